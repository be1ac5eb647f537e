// DOS path texts: pure functions, no disk, no host.
#include "dospath.h"

#include <algorithm>

namespace rost {

bool SameIgnoringCase(std::string_view left, std::string_view right) {
  return std::ranges::equal(left, right, [](char a, char b) { return UpperCaseLetter(a) == UpperCaseLetter(b); });
}

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

bool HasWildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

bool HasDrivePrefix(std::string_view path) { return path.size() >= 2 && path[1] == ':'; }

bool EndsInDirectory(std::string_view pattern) {
  return !pattern.empty() && (pattern.back() == ':' || pattern.back() == '\\');
}

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*") return true;
  // p and n walk the pattern and the name. starP and starN remember the latest "*" and where the
  // text it covers ends so far, so that a failed try can resume there without recursion.
  size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || UpperCaseLetter(pattern[p]) == UpperCaseLetter(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      // The latest "*" takes one more byte and the pattern behind it is tried again. With "A*B"
      // against "AXBXC" the "*" first takes "X" and "B" matches, but "XC" is left over; the
      // retries then run to the end of the name with "B" unmatched, and the answer is false.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string> SplitComponents(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = text.find_first_not_of("\\/");
  while (start != std::string_view::npos) {
    // The last component may have no separator after it. Clamping npos to the size gives its end,
    // and the next search from there finds nothing and ends the loop.
    size_t end = std::min(text.find_first_of("\\/", start), text.size());
    parts.emplace_back(text.substr(start, end - start));
    start = text.find_first_not_of("\\/", end);
  }
  return parts;
}

std::string JoinDosComponents(const std::vector<std::string>& parts) {
  std::string dos;
  for (const std::string& part : parts) {
    if (!dos.empty()) dos += '\\';
    dos += part;
  }
  return dos;
}

DosPath SplitDosPath(std::string_view path) {
  DosPath split;
  std::string_view rest = path;
  if (HasDrivePrefix(path)) {
    split.namesDrive = true;
    split.drive = UpperCaseLetter(path[0]);
    rest = path.substr(2);
  }
  split.fromRoot = !rest.empty() && IsPathSeparator(rest.front());
  split.directories = SplitComponents(rest);
  // The order of the tests matters: back() may be called only once the text and the list are known
  // not to be empty. A final "." or ".." is a directory too, so "a\." keeps both components and
  // leaves last empty.
  bool endsInDirectory = rest.empty() || IsPathSeparator(rest.back()) || split.directories.empty() ||
                         StepOf(split.directories.back()) != PathStep::Down;
  if (!endsInDirectory) {
    split.last = split.directories.back();
    split.directories.pop_back();
  }
  return split;
}

PathStep StepOf(std::string_view component) {
  if (component == ".") return PathStep::Stay;
  if (component == "..") return PathStep::Up;
  return PathStep::Down;
}

PathParts SplitLastComponent(std::string_view path) {
  size_t cut = path.find_last_of("\\/");
  // Index 1 is the colon, so "C:X.LST" gives "C:" and "X.LST". When a separator is present the cut
  // falls there, and the prefix stays in the directory part.
  if (cut == std::string_view::npos && HasDrivePrefix(path)) cut = 1;
  if (cut == std::string_view::npos) return {"", std::string(path)};
  return {std::string(path.substr(0, cut + 1)), std::string(path.substr(cut + 1))};
}

// The "." is looked for in the last component alone, never in the directory part
// (a drive prefix included, as in "C:SALES.LST").
std::string BackupNameOf(std::string_view member) {
  PathParts parts = SplitLastComponent(member);
  size_t dot = parts.last.find('.');
  std::string backup = dot != std::string::npos ? parts.last.substr(0, dot + 1) + "bak" : parts.last + ".bak";
  return parts.directory + backup;
}

}  // namespace rost
