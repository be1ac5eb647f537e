// DOS path texts, taken apart without the disk: separators, the drive prefix,
// "." and "..", wildcards, and the names derived from a member file's name.
// The host layer and the file layer decide with these what a path means before
// they look anything up, so the rules stay the same in every place and can be
// tried in a table.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace rost {

// Letter case as DOS has it: A to Z and seven code page 437 letter pairs; every
// other byte has one case. The one table of letter case: texts are folded with it
// (text.h), and host names are matched case-blind by it.
struct LetterCases {
  std::array<char, 256> upper{};
  std::array<char, 256> lower{};
};
constexpr LetterCases MakeLetterCases() {
  LetterCases cases;
  for (int k = 0; k < 256; ++k) cases.upper[k] = cases.lower[k] = static_cast<char>(k);
  for (int k = 'a'; k <= 'z'; ++k) {
    cases.upper[k] = static_cast<char>(k - 32);
    cases.lower[k - 32] = static_cast<char>(k);
  }
  // The code page 437 pairs, upper case first: Ç ç, Ä ä, Å å, É é, Ö ö, Ü ü, Ñ ñ.
  constexpr unsigned char kPairs[][2] = {{0x80, 0x87}, {0x8E, 0x84}, {0x8F, 0x86}, {0x90, 0x82},
                                         {0x99, 0x94}, {0x9A, 0x81}, {0xA5, 0xA4}};
  for (const auto& pair : kPairs) {
    cases.upper[pair[1]] = static_cast<char>(pair[0]);
    cases.lower[pair[0]] = static_cast<char>(pair[1]);
  }
  return cases;
}
inline constexpr LetterCases kLetterCases = MakeLetterCases();

inline char UpperCaseLetter(char c) { return kLetterCases.upper[static_cast<unsigned char>(c)]; }
inline char LowerCaseLetter(char c) { return kLetterCases.lower[static_cast<unsigned char>(c)]; }
// The letter in its other case; any other byte as it is.
inline char OtherCase(char c) { return UpperCaseLetter(c) != c ? UpperCaseLetter(c) : LowerCaseLetter(c); }
bool SameIgnoringCase(std::string_view left, std::string_view right);

// "\" and "/" both separate components: the host takes either.
bool IsPathSeparator(char c);
bool HasWildcard(std::string_view name);
// "X:" at the start names the drive.
bool HasDrivePrefix(std::string_view path);
// A search pattern ending in ":" or "\" names a directory, and searches all of it.
bool EndsInDirectory(std::string_view pattern);
// "*" matches any run of characters, "?" one character, ignoring letter case;
// "*.*" matches every name, also names without a dot.
bool MatchesPattern(std::string_view pattern, std::string_view name);

// The components of a text split on "\" and "/", empty ones dropped.
std::vector<std::string> SplitComponents(std::string_view text);
// Components joined by "\", as a DOS directory below a drive's root.
std::string JoinDosComponents(const std::vector<std::string>& parts);

// A DOS path taken apart for the walk from a drive's root or current directory.
struct DosPath {
  bool namesDrive = false;               // it starts with a drive prefix
  char drive = 0;                        // the prefix's letter, upper case
  bool fromRoot = false;                 // the path below the drive starts with a separator
  std::vector<std::string> directories;  // the components before the last, "." and ".." kept
  std::string last;                      // empty when the path ends in a directory
};
DosPath SplitDosPath(std::string_view path);

// What one directory component does to the walk: nothing ("."), back to the
// directory before (".."; at the root nothing, so that no path climbs above it),
// or down into the entry of that name.
enum class PathStep { Stay, Up, Down };
PathStep StepOf(std::string_view component);

// The directory part of a path, as given and with its last separator (or drive
// prefix), and its last component.
struct PathParts {
  std::string directory;
  std::string last;
};
PathParts SplitLastComponent(std::string_view path);

// C:\LISTS\SALES.LST gives C:\LISTS\SALES.bak; only the first "." of the last
// component counts. The backup lies beside the member file, also when "/"
// separates the components, never in a directory above it.
std::string BackupNameOf(std::string_view member);

}  // namespace rost
