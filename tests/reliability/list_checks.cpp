/*
 * Builds drives that hold an address list, runs rostrim over them, and judges from what is left
 * whether a run stopped before, within or after the two renames that replace the member file.
 * CleanRuns supplies the expected texts; FindReplacement and StageBefore work out the stage from a
 * trace, StageFound from the drive. CheckLeftFiles must come before CheckNextRun, which runs the
 * program again and so changes the drive. The remaining functions run steps and programs under
 * another user's ids and collect addresses, so that lost ones can be named. Checks return text,
 * empty when nothing is wrong.
 */
#include "list_checks.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>

namespace rost::testing {

OtherFileSystem::OtherFileSystem(TempDrive& drive, const std::string& relative) {
  std::string pattern = "/dev/shm/rostshm-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return;
  // Set only once the directory exists, so the destructor has nothing to remove after a failed
  // mkdtemp, and still cleans up after the later early return.
  path_ = pattern;
  struct stat here, there;
  // With equal device numbers a rename between the two places would not need to copy, so ready_
  // stays false.
  if (stat(drive.Root().c_str(), &here) != 0 || stat(path_.c_str(), &there) != 0 || here.st_dev == there.st_dev)
    return;
  std::error_code error;
  std::filesystem::create_directory_symlink(path_, drive.Host(relative), error);
  ready_ = !error;
  drive.SetMappedRoot("/");
}

OtherFileSystem::~OtherFileSystem() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

void ListFiles::WriteTo(const TempDrive& drive) const {
  drive.Write(kMember, member);
  if (!include.empty()) drive.Write(kInclude, include);
  if (!backup.empty()) drive.Write(kBackup, backup);
  if (staleWorkFiles) {
    // These texts differ from what a run writes, so CheckLeftFiles can tell a stale rostrim.tmp
    // from the rewritten file.
    drive.Write(kIndex, "a sort index left by an interrupted run");
    drive.Write(kWork, Crlf("an output work file\nleft by an interrupted run\n"));
  }
  for (int k = 0; k < otherLists; ++k) drive.Write(kOtherList + std::to_string(k) + ".LST", "");
}

// The seed is fixed, so equal counts give equal lists on each drive and results from one drive can
// be compared with another's.
ListFiles ListOf(int addresses) {
  static const char* const kDomains[] = {"site.test", "Other.TEST", "mail.example", "big.list.test", "x.org"};
  ListFiles list;
  list.member = "+ERRORS-TO:=owner@site.test\r\n";
  uint32_t seed = 7;
  for (int k = 0; k < addresses; ++k) {
    seed = seed * 1103515245u + 12345u;
    // True already at k = 0, so even a list of one address has such a line; 1000 addresses give
    // two, at 0 and 997.
    if (k % 997 == 0) list.member += "not an address\r\n";
    list.member += "user" + std::to_string((seed >> 8) % 150000) + "@" + kDomains[(seed >> 4) % 5] + "\r\n";
  }
  list.include = Crlf("dave@site.test\nbob@site.test\n");
  list.backup = Crlf("the backup of an earlier run\n");
  return list;
}

ListDrive::ListDrive(const ListFiles& list, bool otherFileSystem) {
  // The link must be made before the list is written, because it takes the name LISTS and the
  // files must land behind it.
  if (otherFileSystem) other_ = std::make_unique<OtherFileSystem>(drive_, "LISTS");
  list.WriteTo(drive_);
}

CleanResults CleanRuns(const ListFiles& list, const std::vector<std::string>& args, bool otherFileSystem) {
  ListDrive listDrive(list, otherFileSystem);
  const TempDrive& drive = listDrive.Drive();
  Launch clean{ReleaseProgram("rostrim"), args, "", "", ""};
  CleanResults results;
  if (RunToEnd(clean, drive).status != 0) return results;
  results.rewritten = drive.Read(kMember);
  // A fresh object drops the first run's text, so callers get both texts or neither.
  if (RunToEnd(clean, drive).status != 0) return CleanResults();
  results.again = drive.Read(kMember);
  return results;
}

// For the trace open, write, flush, rename, rename, open, read, write, flush the renames are 3 and
// 4, an open follows at 5, and the result is firstRename 3, secondRenameEnd 8. The fields mean
// something only when this returns true, since firstRename is set before the last check.
bool FindReplacement(const std::vector<std::string>& trace, Replacement& replacement) {
  std::vector<size_t> renames = RenamesOf(trace);
  if (renames.size() != 2) return false;
  replacement.firstRename = renames[0];
  size_t end = renames[1];
  if (end + 1 < trace.size() && trace[end + 1] == "open") {
    while (end < trace.size() && trace[end] != "flush") ++end;
    if (end == trace.size()) return false;
  }
  replacement.secondRenameEnd = end;
  return true;
}

// The operation itself has not taken effect, hence the inclusive bounds. With renames at 3 and an
// end of 8, operation 3 is still before the replacement, 4 to 8 lie between the renames, and 9
// comes after.
Stage StageBefore(size_t operation, const Replacement& replacement) {
  if (operation <= replacement.firstRename) return Stage::BeforeReplacement;
  if (operation <= replacement.secondRenameEnd) return Stage::BetweenRenames;
  return Stage::AfterReplacement;
}

std::vector<size_t> RenamesOf(const std::vector<std::string>& trace) {
  std::vector<size_t> renames;
  for (size_t k = 0; k < trace.size(); ++k)
    if (trace[k] == "rename") renames.push_back(k);
  return renames;
}

Stage StageFound(const TempDrive& drive, const ListFiles& list) {
  if (!drive.Exists(kMember)) return Stage::BetweenRenames;
  // Only the old text is compared here; CheckLeftFiles then holds any other content against the
  // rewritten text.
  if (drive.Read(kMember) == list.member) return Stage::BeforeReplacement;
  return Stage::AfterReplacement;
}

std::string CheckLeftFiles(const TempDrive& drive, Stage stage, const ListFiles& list, const CleanResults& results,
                           bool killed) {
  std::string problems;
  // Collects every problem instead of stopping at the first, so one report shows the whole state.
  auto expect = [&](bool ok, const std::string& what) {
    if (!ok) problems += " " + what + ";";
  };
  if (!list.include.empty()) expect(drive.Read(kInclude) == list.include, "include file changed");
  switch (stage) {
    case Stage::BeforeReplacement:
      expect(drive.Exists(kMember) && drive.Read(kMember) == list.member, "member file not the old one");
      // A missing backup passes even if the list had one, but a backup that exists must hold the
      // old text; for a list without one, any backup is a problem.
      expect(!drive.Exists(kBackup) || (!list.backup.empty() && drive.Read(kBackup) == list.backup),
             "old backup changed");
      break;
    case Stage::BetweenRenames:
      expect(!drive.Exists(kMember), "member name taken");
      expect(drive.Exists(kBackup) && drive.Read(kBackup) == list.member, "backup not the old member file");
      expect(drive.Exists(kWork) && drive.Read(kWork) == results.rewritten,
             "rostrim.tmp not the complete rewritten file");
      break;
    case Stage::AfterReplacement:
      expect(drive.Read(kMember) == results.rewritten, "member file not the rewritten one");
      expect(drive.Read(kBackup) == list.member, "backup not the old member file");
      break;
  }
  // A file that a killed run had begun under a hidden name (one that the tools never
  // see: a copy beside the list, a work file or the record beside the work files
  // before it took its name) may stay behind. The record of the replacement stays once the member file
  // has left its name, and after a kill also from just before.
  bool recordMayStay = stage != Stage::BeforeReplacement || killed;
  // A name is stray only when every exemption fails. The lock and hidden names in the root are
  // excused only after a kill, hidden names in LISTS in either case, and the other lists only
  // while they are still empty.
  for (const auto& [name, bytes] : EntriesOf(drive))
    if (name != kMember && name != kBackup && name != kInclude && name != kIndex && name != kWork &&
        (name != kLock || !killed) && (name != kRecord || !recordMayStay) && name != "LISTS/" &&
        name.rfind("LISTS/.", 0) != 0 && (name.rfind(".", 0) != 0 || !killed) &&
        (name.rfind(kOtherList, 0) != 0 || !bytes.empty()))
      problems += " stray file " + name + ";";
  return problems;
}

// When the member file is only under the backup name the next run finishes the
// replacement (the record tells it where the lists are) and goes on. Its result is
// that of a clean run over the member file it finds: a replaced member file takes
// the include file in once more.
std::string CheckNextRun(const TempDrive& drive, Stage stage, const std::vector<std::string>& args,
                         const CleanResults& results) {
  Launch clean{ReleaseProgram("rostrim"), args, "", "", ""};
  std::string problems;
  RunResult next = RunToEnd(clean, drive);
  if (next.status != 0) problems += " next run failed: " + next.out + next.screen + ";";
  if (stage == Stage::BetweenRenames && next.out.find("* Finished the replacement of ") == std::string::npos)
    problems += " next run did not finish the replacement;";
  const std::string& expected = stage == Stage::BeforeReplacement ? results.rewritten : results.again;
  if (drive.Read(kMember) != expected) problems += " next run gave another result;";
  // The lock and the record, which CheckLeftFiles may tolerate, have to be gone once a run has
  // completed.
  if (drive.Exists(kIndex) || drive.Exists(kWork) || drive.Exists(kLock) || drive.Exists(kRecord))
    problems += " next run left work files;";
  // What the killed run left under a hidden name beside a file it made goes too.
  for (const auto& [name, bytes] : EntriesOf(drive))
    if (name.rfind(".", 0) == 0 || name.rfind("LISTS/.", 0) == 0) problems += " next run left " + name + ";";
  return problems;
}

// ---- a hostile local user and a live list server

bool AttackerIds(uid_t& uid, gid_t& gid) {
  uid = getuid();
  gid = getgid();
  if (uid != 0) return true;
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return false;
  uid = nobody->pw_uid;
  gid = nobody->pw_gid;
  return true;
}

RunResult RunAsAttacker(const std::string& program, const std::vector<std::string>& args, const TempDrive& drive,
                        const std::string& cwd) {
  RunResult result;
  uid_t uid;
  gid_t gid;
  // A copy in a directory of its own: the build may lie where the attacker may not go.
  char programDir[] = "/tmp/rostprog-XXXXXX";
  if (!AttackerIds(uid, gid) || mkdtemp(programDir) == nullptr) return result;
  // mkdtemp gives the directory to its owner alone, so without this the other user could not reach
  // the copy.
  chmod(programDir, 0755);
  const std::string copy = std::string(programDir) + "/" + program;
  std::filesystem::copy_file(ReleaseProgram(program), copy);
  chmod(copy.c_str(), 0755);
  char outName[] = "/tmp/rostout-XXXXXX";
  char screenName[] = "/tmp/rostscr-XXXXXX";
  // The child inherits these open descriptors, so it can write its output without any rights to
  // the files themselves.
  int out = mkstemp(outName), screen = mkstemp(screenName);
  const std::string dir = drive.Host(cwd);
  pid_t child = fork();
  if (child == 0) {
    // A new session has no controlling terminal, so the program cannot reach the tests' terminal
    // through /dev/tty.
    setsid();
    dup2(out, 1);
    dup2(screen, 2);
    // The order matters: after setuid the process may no longer change its groups. A failed step
    // ends the child, so the program never starts with root's rights.
    if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
    if (chdir(dir.c_str()) != 0) _exit(126);
    // Clears drive mappings inherited from the tests' environment, leaving only C, set next.
    for (char letter = 'A'; letter <= 'Z'; ++letter) unsetenv((std::string("DOS_DRIVE_") + letter).c_str());
    setenv("DOS_DRIVE_C", drive.Root().c_str(), 1);
    std::vector<char*> argv = {const_cast<char*>(copy.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(copy.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  close(out);
  close(screen);
  // A run ended by a signal gives -1 too.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadWholeFile(outName);
  result.screen = ReadWholeFile(screenName);
  unlink(outName);
  unlink(screenName);
  std::filesystem::remove_all(programDir);
  return result;
}

bool AsAttacker(const std::function<bool()>& steps) {
  uid_t uid;
  gid_t gid;
  if (!AttackerIds(uid, gid)) return false;
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
    // The steps work on a copy of the parent's memory: only their verdict and their changes to
    // files survive. _exit skips the destructors of the copied test objects, whose clean-up
    // belongs to the parent.
    _exit(steps() ? 0 : 1);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void GiveDriveToAttacker(const TempDrive& drive) {
  uid_t uid;
  gid_t gid;
  if (!AttackerIds(uid, gid)) return;
  for (const std::string& relative : {std::string(), std::string("LISTS")}) {
    std::string dir = drive.Host(relative);
    // lchown acts on the name itself, so when LISTS is a symbolic link the link changes owner, not
    // the directory behind it.
    if (lchown(dir.c_str(), uid, gid) != 0) continue;
    // A file that cannot be given stays the superuser's, as the directory's would.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.is_regular_file() && lchown(entry.path().c_str(), uid, gid) != 0) continue;
  }
}

bool AppendAsServer(const std::string& hostPath, const std::string& line) {
  int fd = open(hostPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // close comes first in the condition so that the descriptor is released even after a short
  // write, which counts as failure.
  return close(fd) == 0 && written;
}

std::set<std::string> AddressesOf(const std::string& bytes) {
  std::set<std::string> addresses;
  size_t start = 0;
  while (start < bytes.size()) {
    // Either character ends a line, so CR LF yields an empty line in between, which the blank
    // check skips.
    size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    start = end + 1;
    size_t first = line.find_first_not_of(' ');
    size_t last = line.find_last_not_of(' ');
    if (first == std::string::npos) continue;
    line = line.substr(first, last - first + 1);
    size_t at = line.find('@');
    if (at == std::string::npos) continue;
    std::string domain = line.substr(at + 1);
    for (char& c : domain)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    addresses.insert(line.substr(0, at) + "@" + domain);
  }
  return addresses;
}

std::set<std::string> AddressesOnDrive(const TempDrive& drive) {
  std::set<std::string> addresses;
  // Backups, work files and hidden files are searched as well, so an address counts as kept
  // wherever it lies.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           drive.Root(), std::filesystem::directory_options::follow_directory_symlink))
    if (entry.is_regular_file() && !entry.is_symlink()) {
      std::set<std::string> found = AddressesOf(ReadWholeFile(entry.path().string()));
      addresses.insert(found.begin(), found.end());
    }
  return addresses;
}

// Works one way only: addresses in found that were not wanted are ignored.
std::string MissingAddresses(const std::set<std::string>& wanted, const std::set<std::string>& found) {
  std::string missing;
  for (const std::string& address : wanted)
    if (found.count(address) == 0) missing += " lost " + address + ";";
  return missing;
}

std::string SetIdFilesOnDrive(const TempDrive& drive) {
  std::string found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           drive.Root(), std::filesystem::directory_options::follow_directory_symlink)) {
    struct stat info;
    // Mode 04755 masked with 07000 leaves 04000 and is reported, while 0644 leaves 0. lstat looks
    // at a link itself, so links are passed over.
    if (lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 07000) != 0)
      found += " set-id bits on " + entry.path().string() + ";";
  }
  return found;
}

ProgramForEveryone::ProgramForEveryone() {
  char dir[] = "/tmp/rostprog-XXXXXX";
  if (mkdtemp(dir) == nullptr) return;
  dir_ = dir;
  chmod(dir_.c_str(), 0755);
  path_ = dir_ + "/rostrim";
  std::error_code error;
  std::filesystem::copy_file(FaultProgram("rostrim"), path_, error);
  // An empty path_ signals failure, while dir_ stays set so that the destructor still removes the
  // directory.
  if (error || chmod(path_.c_str(), 0755) != 0) path_.clear();
}

ProgramForEveryone::~ProgramForEveryone() {
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

// The path is captured by value, so the function may outlive the caller's string. It drops groups
// whatever the current user is, so the process that calls it needs root's rights; otherwise it
// returns 126.
std::function<int(int, char**)> RunsAsUser(const std::string& path, uid_t uid, gid_t gid) {
  return [path, uid, gid](int, char** argv) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) return 126;
    std::string program = path;
    // program must stay alive until execv, as argv[0] points into it.
    argv[0] = program.data();
    execv(program.c_str(), argv);
    return 127;
  };
}

}  // namespace rost::testing
