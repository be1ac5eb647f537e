// What a rostrim run that failed, or was killed, may leave of a list, and the
// runs that must follow it.
//
// The member file lies in C:\LISTS, the include file and the work files in the root,
// which is the current directory; the replacement renames the member file to its
// backup name and then rostrim.tmp to the member file's name.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fault_run.h"

namespace rost::testing {

inline const std::string kMember = "LISTS/SALES.LST";
inline const std::string kBackup = "LISTS/SALES.bak";
inline const std::string kOtherList = "LISTS/OTHER";  // and a number: an empty list beside it
inline const std::string kInclude = "INCL.LST";
inline const std::string kIndex = "rostrim.ndx";
inline const std::string kWork = "rostrim.tmp";
// The member file and the include file as runs over the whole host name them.
inline const std::vector<std::string> kArgsOnWholeHost = {"LISTS\\SALES.LST", "INCL.LST"};
inline const std::string kLock = "rostrim.lck";
// The record of a replacement under way, which a cut-off run leaves for the next.
inline const std::string kRecord = "rostrim.rpl";

// Puts a directory of the drive on another host file system (under /dev/shm, by a
// symbolic link), so that renames into it from the drive's root must copy. A link
// never leads out of a drive, so runs then get the whole host as drive C: and
// name the files relative to the drive's root, their current directory.
class OtherFileSystem {
 public:
  OtherFileSystem(TempDrive& drive, const std::string& relative);
  ~OtherFileSystem();
  OtherFileSystem(const OtherFileSystem&) = delete;
  OtherFileSystem& operator=(const OtherFileSystem&) = delete;
  bool Ready() const { return ready_; }  // false when there is no other file system to use

 private:
  std::string path_;
  bool ready_ = false;
};

// The files of a list before a run.
struct ListFiles {
  std::string member, include, backup;  // an empty include file or backup is left out
  bool staleWorkFiles = false;           // work files of an earlier, interrupted run
  int otherLists = 0;                    // empty member files of other lists beside it
  void WriteTo(const TempDrive& drive) const;
};

// A member file with a header line and this many addresses in several domains, in
// mixed case, with repeats and lines that hold no address; an include file and an
// old backup.
ListFiles ListOf(int addresses);

// A temporary drive that holds a list, with LISTS on another host file system when
// asked (and then drive C: the whole host: see OtherFileSystem).
class ListDrive {
 public:
  ListDrive(const ListFiles& list, bool otherFileSystem);
  const TempDrive& Drive() const { return drive_; }
  bool Ready() const { return !other_ || other_->Ready(); }

 private:
  TempDrive drive_;
  std::unique_ptr<OtherFileSystem> other_;
};

// The member file after one clean run over the list, and after a second one.
struct CleanResults {
  std::string rewritten, again;
};
// Both with the release program; empty texts when a clean run fails.
CleanResults CleanRuns(const ListFiles& list, const std::vector<std::string>& args, bool otherFileSystem = false);

// Where a run ended, as far as the list is concerned.
enum class Stage {
  BeforeReplacement,  // the old member file under its name
  BetweenRenames,     // the old member file under the backup name, the rewritten one as rostrim.tmp
  AfterReplacement,   // the rewritten member file under its name, the old one as backup
};
// Where the replacement lies in a clean run's trace: the index of the first rename,
// and of the last operation of the second. When the member file lies on another
// host file system than the work files, the second rename copies: its own
// operations (open, reads and writes, a flush) follow it in the trace.
struct Replacement {
  size_t firstRename = 0, secondRenameEnd = 0;
};
// False when the trace does not hold the two renames.
bool FindReplacement(const std::vector<std::string>& trace, Replacement& replacement);
// The stage of a run that ended just before the operation with this index of a
// clean run's trace took effect, or as it failed.
Stage StageBefore(size_t operation, const Replacement& replacement);
// The renames' indexes in a trace.
std::vector<size_t> RenamesOf(const std::vector<std::string>& trace);
// The stage the files on the drive show, for a run that ended at an unknown moment;
// AfterReplacement also when nothing fits (the check then names what is wrong).
Stage StageFound(const TempDrive& drive, const ListFiles& list);

// A text naming what is wrong with the files left at the stage, empty when nothing is.
// Only a killed run may leave its lock file behind.
std::string CheckLeftFiles(const TempDrive& drive, Stage stage, const ListFiles& list, const CleanResults& results,
                           bool killed = false);
// Runs the release program again (which finishes a replacement cut off between its
// renames) and tells what is wrong with that run, empty when nothing is.
std::string CheckNextRun(const TempDrive& drive, Stage stage, const std::vector<std::string>& args,
                         const CleanResults& results);

// ---- a hostile local user and a live list server

// Runs the steps in a child process: as the user nobody when the tests run as root
// (a list owner who may write the list directory), otherwise as the tests' user.
// False when a step failed (a step gives false) or the user cannot be taken.
bool AsAttacker(const std::function<bool()>& steps);
// The user an attacker's files belong to: nobody when the tests run as root.
bool AttackerIds(uid_t& uid, gid_t& gid);
// Runs a release program (a copy that any user may run) as the attacker, in the
// directory `cwd` below the drive's root, with DOS_DRIVE_C at the drive's root and
// the screen output on standard error; status -1 when the run cannot be made.
RunResult RunAsAttacker(const std::string& program, const std::vector<std::string>& args, const TempDrive& drive,
                        const std::string& cwd);
// Makes the drive's root and its LISTS directory (with the files in it) the
// attacker's, as for a list owner whose list directory is mapped as a drive.
void GiveDriveToAttacker(const TempDrive& drive);
// Appends a line as the list server does: open by name (created when missing),
// append, close.
bool AppendAsServer(const std::string& hostPath, const std::string& line);
// The addresses of a member file's lines (local part @ lower-cased domain, blanks
// trimmed): what no run may lose.
std::set<std::string> AddressesOf(const std::string& bytes);
// The addresses of every regular file below the drive's root (and below links to
// directories, as the member file's directory on another file system), links to
// files not followed.
std::set<std::string> AddressesOnDrive(const TempDrive& drive);
// A text naming the addresses of `wanted` missing from `found`, empty when none is.
std::string MissingAddresses(const std::set<std::string>& wanted, const std::set<std::string>& found);
// Regular files below the drive's root with a set-user-ID, set-group-ID or sticky bit.
std::string SetIdFilesOnDrive(const TempDrive& drive);

// A copy of the fault build's rostrim that every user may run (the build may lie
// below a directory that only root may enter), removed with its directory; the path
// is empty when it could not be made.
class ProgramForEveryone {
 public:
  ProgramForEveryone();
  ~ProgramForEveryone();
  ProgramForEveryone(const ProgramForEveryone&) = delete;
  ProgramForEveryone& operator=(const ProgramForEveryone&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string dir_, path_;
};
// A tool main for ChildRun that runs the program at `path` as the user uid:gid.
std::function<int(int, char**)> RunsAsUser(const std::string& path, uid_t uid, gid_t gid);

}  // namespace rost::testing
