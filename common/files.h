// Files, paths, the console, the process and the fatal error report.
//
// Paths are DOS texts: an optional drive prefix ("C:"), "\" separators, names
// matched without regard to letter case (host/host.h tells how they map onto the
// host).
//
// Errors: every failing operation ends the run through FatalError with one of the
// error numbers of errors.h and exit status 1; bytes that a tool has written are in
// the file before the report ends the run. So does a directory that a lookup
// cannot read, in every operation but LookUpFailure and TryOpenInput: nothing can
// be said of the names it may hold. These alone go on, and answer instead:
//  - questions about names, which take a name that cannot be resolved or inspected
//    for one that leads nowhere: FindFile (no match, also when the directory of a
//    search cannot be read), FactsOf (nothing found), PlaceOf (an invalid place),
//    IdentityUnder (Missing), StillLeadsToHeldDirectory (false), ExactStoredName
//    (an entry-less name); DeleteOrdinaryFile does nothing with an entry it cannot
//    inspect, as with one that is no ordinary file;
//  - LookUpFailure and HostEntryOf for a name, which give the lookup's error back;
//  - TryOpenInput and the reading of its file (ReadLine, PeekInput, AtEndOfFile),
//    whose failures come back as error numbers (ReadFailure);
//  - CreateNewFile, which gives a file that is not open when another user's entry
//    stands under the name that the run may not remove (host/host.h,
//    kAnotherUsersEntry);
//  - the direct screen output (ScreenText, ScreenLineEnd), which takes what it can;
//  - a Disk that goes, which closes what is still open in it without a report.
// The operations that a tool builds on the host entries of its names
// (HostEntryOf) say in their own headers where they go on.
//
// The operations sit in files by job: files_process.cpp (the process, the console
// and the fatal error report), files_names.cpp (names and search), files_open.cpp
// (the disks and their open files, opening and closing), files_identity.cpp
// (identities and rights), files_lines.cpp (lines and their buffers), files_raw.cpp
// (raw byte mode); files_table.h is what they share.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "fatal.h"
#include "identity.h"
#include "text.h"

namespace rost {

// RenameFile refuses a name longer than this (error 64).
constexpr size_t kMaxRenameLength = 127;

enum class OpenMode { Input, Output, RawBytes };

namespace host {
class FileServices;
class Process;
struct Resolved;
}  // namespace host

namespace file_table {
struct DiskState;
class Tables;
}  // namespace file_table

// The disk of a run: the host's file operations it works through, the run's open
// files (at most eight at once, error 67 beyond) and the directories it holds
// (HoldDirectoryOf). A tool's run state holds one, built on the host that main
// chose, and hands it to the steps that work on names and files. While it lives,
// the end of the run (EndProgram) and the fatal error report write back and close
// what is still open in it, and remove a replacement that never took its name;
// when it goes, it closes what is still open in it without a report.
class Disk {
 public:
  explicit Disk(host::FileServices& host);
  ~Disk();
  Disk(const Disk&) = delete;
  Disk& operator=(const Disk&) = delete;

 private:
  friend class file_table::Tables;
  host::FileServices& host_;
  std::unique_ptr<file_table::DiskState> state_;
};

// An open file: a slot of the disk that opened it, which must outlive it. A
// default File is not open.
struct File {
  Disk* disk = nullptr;
  int slot = -1;
};

inline bool IsOpen(const File& file) { return file.disk != nullptr; }

// ---- the process
// The process of the run is `process` from here on: the console, the arguments and
// the end of the run go through it. Also readies the host's signals (host.h,
// PrepareSignals). A process of the superuser whose `files` have no chosen drive C:
// (DOS_DRIVE_C unset or empty) ends here, before anything else, with one line on
// standard output and exit status 1: DOS_DRIVE_C=/ asks for the whole host as
// drive C: on purpose.
void StartProgram(host::Process& process, host::FileServices& files, int argc, char** argv);
// Only makes `process` the process of the run, for a run that starts no program
// (a unit test's): nothing of the file layer works before a run has a process.
void UseProcess(host::Process& process);
Text CommandTail();
// The usual flags (--help or -h, --version), which count only as the whole command
// tail, so that a file named like one is still reached as .\--help.
enum class UsualFlag { None, Help, Version };
UsualFlag UsualFlagOf(std::string_view tail);
// The answer to --version: the program, the package and the release on the first
// line, then the copyright and the licence; exit status 0.
[[noreturn]] void ShowVersion(std::string_view program);
// Writes back and closes every open file, then ends the process with `status`.
[[noreturn]] void EndProgram(int status);
// A tool's own check that fails: its message on standard output, exit status 1.
// New files that the fatal error report would remove (CreateNewFile) go too.
// Both show the message's control bytes in caret form (text.h, VisibleText).
[[noreturn]] void Refuse(std::string_view message);

// ---- the console
void PrintText(std::string_view text);
void PrintLineEnd();
void PrintLine(std::string_view text);  // PrintText, then PrintLineEnd
// The direct screen output (host.h, WriteScreen): a text that would not fit in
// what is left of the screen line, but fits in a line, starts on the next.
void ScreenText(std::string_view text);
void ScreenLineEnd();

// ---- the host under the run
// For a tool's own operations on the host (runbat's commands, which start host
// programs and hand them host files; rostrim's and rostgen's operations on the
// names of their files): the process of the run, the host that a disk works
// through, and the host entry that a name leads to, looked up as every operation on
// names looks it up (in a directory the run holds, HoldDirectoryOf). Error::kNone
// or the lookup's error; a directory that the lookup cannot read ends the run with
// the fatal error report, as an error in "OPERATION NAME".
host::Process& ProcessOfRun();
host::FileServices& HostOf(Disk& disk);
[[nodiscard]] Error HostEntryOf(Disk& disk, std::string_view name, host::Resolved& entry, const char* operation);

// ---- names
Text CurrentDirectory(Disk& disk, std::string_view drive);
// The drive prefix ("C:") of a name: its own, or the current drive's.
Text DrivePrefixOf(Disk& disk, std::string_view name);
Text FindFile(Disk& disk, std::string_view pattern);
void DeleteFiles(Disk& disk, std::string_view pattern);
void RenameFile(Disk& disk, std::string_view oldName, std::string_view newName);
// Where a name leads on the host, to tell whether two names denote one file, also
// one that does not exist yet: the directory that holds the last component, that
// component (ASCII upper-cased), and the file under it when there is one (links
// followed). Not valid when the name does not resolve.
struct HostPlace {
  bool valid = false;
  FileIdentity directory;
  Text name;
  FileIdentity file;  // Missing when nothing is under the name
};
HostPlace PlaceOf(Disk& disk, std::string_view name);
// True when two places are one existing host file, or one name in one directory.
bool SamePlace(const HostPlace& left, const HostPlace& right);
// From now on until the end of the run, every name whose directory part is spelled
// as that of `name` is looked up in the directory that this part leads to now, held
// open: whatever becomes of the path meanwhile (a directory renamed, a link put in
// its place), the run stays in the directory it began in. Error 76 (or 75, for a
// link of another user) when the directory cannot be found.
void HoldDirectoryOf(Disk& disk, std::string_view name);
// True when the directory part of `name`, looked up anew along its path, still
// leads to the directory held for it (or when none is held).
bool StillLeadsToHeldDirectory(Disk& disk, std::string_view name);
// Error::kNone when `name` can be looked up, whether or not anything stands under
// it; otherwise the error of a directory of its path that the lookup could not read
// (which the other operations on names end the run with).
Error LookUpFailure(Disk& disk, std::string_view name);
// What a name leads to now, from one lookup: what FindFile and IdentityUnder would
// each say of it, and whether a symbolic link of another user stands in its path or
// under it (host/host.h): such a link is never followed.
struct NameFacts {
  bool ordinaryFile = false;  // FindFile finds it
  bool link = false;          // a symbolic link stands under it
  bool foreignLink = false;   // a link of another user in the way
};
NameFacts FactsOf(Disk& disk, std::string_view name);

// ---- names the run made or checked
// The entry that a name led to when the run made or checked it, in the directory
// the run holds, by its exact host spelling. Every operation on it acts on that
// entry alone: an entry of another letter case planted under the name later is
// another file, and no lookup ever takes it for this one.
struct ExactName {
  Text name;                                    // the DOS name, for messages
  std::shared_ptr<const host::Resolved> entry;  // null when not resolved
};
// What `name` leads to now (links in the last component not followed): the entry
// as stored when one exists under any letter case, otherwise the name as spelled.
// Error 76 when its directory cannot be found.
ExactName ExactNameOf(Disk& disk, std::string_view name);
// `name`'s last component exactly as spelled, in the directory its directory part
// leads to: never another letter case's entry. For a name recorded as stored.
// An entry-less name, which leads nowhere, when its directory cannot be found.
ExactName ExactStoredName(Disk& disk, std::string_view name);
// The entry that CreateNewFile made for `file`.
ExactName ExactNameOf(File& file);
// The host entry of an exact name, for a tool's own operations on it: a name that
// was never resolved, or that names a directory itself, is the caller's fault and
// ends the run with error 64, as an error in "OPERATION NAME".
const host::Resolved& HostEntryOf(const ExactName& name, const char* operation);
// Missing for a name that leads nowhere.
FileIdentity IdentityUnder(Disk& disk, const ExactName& name);
// Deletes the ordinary file under the entry (a regular file, or a link to one
// inside the drive, whose name does not begin with "."), as DeleteFiles deletes
// one it finds: error 75 when it is read-only. Nothing when none stands there.
void DeleteOrdinaryFile(Disk& disk, const ExactName& name);
// CreateNewFile by the entry's exact spelling: a name that the run looked up once
// (a stale work file under another letter case removed) and makes its file under
// from then on, never looked up again.
File CreateNewFile(Disk& disk, const ExactName& name, OpenMode mode);
// Opens the entry in input mode; error 53 when it holds nothing.
File OpenFile(Disk& disk, const ExactName& name);

// ---- open files
File OpenFile(Disk& disk, std::string_view name, OpenMode mode);
// Opens an ordinary file (one that FindFile finds) in input mode for a reader whose
// run goes on without it, such as a list owner's file: nothing here ends the run.
// Error::kFileNotFound when FindFile would find nothing under the name (also when a
// directory of the path is missing), another error number when the name cannot be
// looked up or the file cannot be opened; `file` is then not open. A failure while
// the file is read (ReadLine, PeekInput, AtEndOfFile) ends the file there instead
// of the run, and ReadFailure tells which it was.
[[nodiscard]] Error TryOpenInput(Disk& disk, std::string_view name, File& file);
// Error::kNone, or the failure that ended the reading of a file from TryOpenInput.
Error ReadFailure(File& file);
// Like OpenFile in output or raw byte mode, but always a new file, readable and
// writable by the run's user alone, that takes the name whatever stands there (a
// file, a link, a fifo, a directory): that is never opened or followed, but swapped
// out and removed (a directory that is not empty stays under a hidden name beside,
// ".NAME.XXXXXX"). A file that is not open when another user's entry stands there
// that the run may not remove (host/host.h, kAnotherUsersEntry).
// A run that ends with the fatal error report removes such a file (through its
// name, while the name still holds it) unless it was kept.
File CreateNewFile(Disk& disk, std::string_view name, OpenMode mode);
// A file from CreateNewFile stays when the run ends with the fatal error report:
// from now on it may hold the only copy of something.
void KeepFile(File& file);
// Opens a file in output mode that is to take the place of `name` whole: it is
// written under a hidden name beside it (".NAME.XXXXXX"), made exclusively and
// never through an existing entry, and removed when the run ends before
// ReplaceFile. Error 75 when `name` is a directory or a read-only file; a symbolic
// link under `name` is replaced, never followed.
File CreateReplacement(Disk& disk, std::string_view name);
// Puts a file from CreateReplacement on stable storage, renames it over its name
// (replacing what stands there) and closes it.
void ReplaceFile(File& file);
// Raw byte mode: reads and writes between a block of the caller's and the file at
// a position, such as the sort index's runs, each read or written as one block.
// ReadBlockAt gives the number of bytes read, fewer than `count` only at the end of
// the file; a write past the end leaves a gap that reads as zero bytes.
size_t ReadBlockAt(File& file, int64_t position, char* bytes, size_t count);
void WriteBlockAt(File& file, int64_t position, std::string_view bytes);
// The file's length now, with what is buffered written back; the position stays.
int64_t FileLength(File& file);
// Hands what was written to the file to the host, not yet to stable storage: its
// identity (length, time) is then final.
void WriteBackFile(File& file);
// Puts what was written to the file on stable storage.
void CommitFile(File& file);
void CloseFile(File& file);
void CloseAllFiles(Disk& disk);
std::string_view FileName(const File& file);
// Input mode: the bytes the next line reads begin with, without taking them; up to
// `count` of them (at most one block), fewer at the end of the file.
std::string_view PeekInput(File& file, int count);
// Input mode: the next line read is the first line of the file again.
void RewindFile(File& file);

// ---- identities
// Identities: identity.h.
FileIdentity IdentityOf(File& file);
// What stands under a name, a link taken as the link itself; Missing also when a
// directory of the path does not exist. Error 68 when its drive does not exist;
// error 76 for a name that counts from the current directory while the working
// directory lies outside every drive, when nothing stands under it.
FileIdentity IdentityUnder(Disk& disk, std::string_view name);
// Gives a file the permission bits (never the set-id or sticky bits) of `model`,
// and its owner and group where the run may give them.
void TakeAccessOf(File& file, const FileIdentity& model);

// ---- lines, in input and output mode
// Error 62 for ReadLine at the end of the data.
Text ReadLine(File& file);
// ReadLine into `line`, reusing its storage.
void ReadLineInto(File& file, Text& line);
bool AtEndOfFile(File& file);
void WriteText(File& file, std::string_view text);
void WriteLineEnd(File& file);
// The buffers below the line operations, for a reader or writer of many lines that
// looks at whole lines where they lie.
std::string_view InputAhead(File& file);   // buffered bytes not yet taken; empty at the end
void TakeInput(File& file, size_t count);
// InputAhead with at least `count` bytes buffered (at most a block's worth), fewer
// only when the file ends sooner: for a look at a whole line before it is read.
std::string_view InputAheadAtLeast(File& file, size_t count);
// Room at the end of the output block for at least `count` bytes (at most a block's
// worth), the block written out first when less is left: a writer of many short
// lines puts them there and then takes as many bytes as it put with TakeOutput,
// before any other output to the file.
std::span<char> OutputRoom(File& file, size_t count);
void TakeOutput(File& file, size_t count);

}  // namespace rost
