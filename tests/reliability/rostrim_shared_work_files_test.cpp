// rostrim as root beside a list owner (the user nobody) who may write the work
// files' directory, which is shared and sticky (mode 1777, as /tmp). While a run of
// root's is held at a host operation the owner plants names of another letter case
// beside the run's own work files and lock, or forges a record of a replacement;
// a run over the owner's list is cut off in the middle of its replacement. No
// owner's file becomes root's list, no record is trusted for the owner of a name,
// and a cut-off replacement whose files are as it left them is finished.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "fault_run.h"
#include "list_checks.h"

namespace rost::testing {
namespace {

const std::string kList = Crlf("+ERRORS-TO:=owner@site.test\nbob@Site.TEST\nann@site.test\ncarl@other.test\n");
const std::string kSorted = Crlf("+ERRORS-TO:=owner@site.test\ncarl@other.test\nann@site.test\nbob@site.test\n");
// The attacker's list, as long as the sorted one.
const std::string kForged = Crlf("+ERRORS-TO:=owner@site.test\neve1@evil.test\neve2@evil.test\nmal@evil.test\n");
static_assert(sizeof("carl@other.test\nann@site.test\nbob@site.test") ==
              sizeof("eve1@evil.test\neve2@evil.test\nmal@evil.test"));
const std::vector<std::string> kArgs = {"C:\\LISTS\\SALES.LST"};
const std::string kDone = ", Done.\r\n";

bool TwoUsers() {
  uid_t uid;
  gid_t gid;
  return getuid() == 0 && AttackerIds(uid, gid);
}

// Root's list in root's LISTS; the drive's root, the current directory and so the
// work files' directory, root's, sticky and world-writable.
void MakeSharedWorkDirectory(const TempDrive& drive) {
  drive.Write("LISTS/SALES.LST", kList);
  ASSERT_EQ(chmod(drive.Root().c_str(), 01777), 0);
  ASSERT_EQ(chmod(drive.Host("LISTS").c_str(), 0755), 0);
}

// A new file made by the caller (the attacker): the bytes, and the permission bits
// and modification time of the entry `like`, which anyone may look at.
bool MakeLike(const TempDrive& drive, const std::string& name, const std::string& like, const std::string& bytes) {
  struct stat model;
  if (lstat(drive.Host(like).c_str(), &model) != 0) return false;
  int fd = open(drive.Host(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct timespec times[2] = {model.st_atim, model.st_mtim};
  bool made = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
              fchmod(fd, model.st_mode & 0777) == 0 && futimens(fd, times) == 0;
  return close(fd) == 0 && made;
}

bool MakeFile(const TempDrive& drive, const std::string& name, const std::string& bytes) {
  int fd = open(drive.Host(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool made = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && made;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) hex += {kDigits[c >> 4], kDigits[c & 15]};
  return hex;
}

// A record of a replacement of root's list that never happened, whole.
std::string ForgedRecord() {
  return Crlf("ROSTRIM REPLACEMENT\n" + Hex("C:\\LISTS\\SALES.LST") + "\n" + Hex("C:\\LISTS\\SALES.bak") +
              "\n1 2 3 4 33188\n1 2 3 4 33188\n");
}

// A run over root's list, held during the scan ("open:2") and then at `moment`
// when it is not empty.
Launch HeldAtTheScan(const std::string& moment, const std::string& trace) {
  return {FaultProgram("rostrim"), kArgs, "", "open:2:stop" + (moment.empty() ? "" : "," + moment), trace};
}

// The attacker plants `Rostrim.tmp` while the run is held during the scan: another
// file, beside the output work file that the run makes under its own spelling.
void PlantDuringTheScan(Child& child, const TempDrive& drive) {
  ASSERT_TRUE(child.WaitStopped());
  ASSERT_TRUE(AsAttacker([&] { return MakeFile(drive, "Rostrim.tmp", "planted"); }));
  child.Continue();
}

// The moment the second rename looks its names up: the last directory read of a
// lookup but one before it, or the rename itself when no lookup between the renames
// but the check of the member file's name reads a directory.
std::string SecondRenamesLookup(const TempDrive& drive) {
  ScratchDirectory scratch;
  Child child(HeldAtTheScan("", scratch.File("trace")), drive);
  PlantDuringTheScan(child, drive);
  RunResult traced = child.Finish();
  EXPECT_EQ(traced.status, 0) << traced.out << traced.screen;
  std::vector<std::string> trace = ReadTrace(scratch.File("trace"));
  std::vector<size_t> renames = RenamesOf(trace);
  EXPECT_EQ(renames.size(), 2u);
  std::vector<size_t> lookups;
  for (size_t k = renames[0]; k < renames[1]; ++k)
    if (trace[k] == "list") lookups.push_back(k);
  size_t at = lookups.size() >= 2 ? lookups[lookups.size() - 2] : renames[1];
  return "any:" + std::to_string(at + 1) + ":stop";
}

// A name planted during the scan in another spelling of the output work file's
// stays the attacker's; just before a rename the attacker makes their own list
// under a third spelling, one that a case-blind lookup would find first, like the
// run's file in size, rights and time. The run renames its own file, and the
// attacker's stay what they are.
TEST(RostrimSharedWorkFiles, ACaseVariantPlantedAfterTheCheckIsAnotherFile) {
  if (!TwoUsers()) GTEST_SKIP() << "needs root to act as the user nobody";
  std::string lookup;
  {
    TempDrive drive;
    MakeSharedWorkDirectory(drive);
    lookup = SecondRenamesLookup(drive);
  }
  const struct {
    const char* name;
    std::string moment;
  } kMoments[] = {{"before the first rename", "rename:1:stop"}, {"as the second rename looks up its names", lookup}};
  for (const auto& moment : kMoments) {
    SCOPED_TRACE(moment.name);
    TempDrive drive;
    MakeSharedWorkDirectory(drive);
    Child child(HeldAtTheScan(moment.moment, ""), drive);
    PlantDuringTheScan(child, drive);
    ASSERT_TRUE(child.WaitStopped());
    ASSERT_EQ(drive.Read("rostrim.tmp"), kSorted) << "the output work file has its own spelling";
    ASSERT_TRUE(AsAttacker([&] { return MakeLike(drive, "ROSTRIM.TMP", "rostrim.tmp", kForged); }));
    child.Continue();
    RunResult run = child.Finish();
    EXPECT_EQ(run.status, 0) << run.out << run.screen;
    EXPECT_NE(run.out.find(kDone), std::string::npos) << run.out;
    EXPECT_EQ(drive.Read("LISTS/SALES.LST"), kSorted);
    EXPECT_EQ(drive.Read("LISTS/SALES.bak"), kList);
    EXPECT_EQ(drive.Read("ROSTRIM.TMP"), kForged);
    EXPECT_EQ(drive.Read("Rostrim.tmp"), "planted");
    EXPECT_FALSE(drive.Exists("rostrim.tmp"));
  }
}

// A name planted before the run in another spelling of the lock's is no lock; while
// the run is held at its lock the attacker makes a record of a replacement of
// root's list. The record is the attacker's, whoever stands under any spelling of
// the lock's name: a stale work file, and the list is tidied.
TEST(RostrimSharedWorkFiles, ARecordIsTrustedByItsOwnMakerNeverByTheLocksName) {
  if (!TwoUsers()) GTEST_SKIP() << "needs root to act as the user nobody";
  TempDrive drive;
  MakeSharedWorkDirectory(drive);
  ASSERT_TRUE(AsAttacker([&] { return MakeFile(drive, "ROSTRIM.LCK", ""); }));
  Child child({FaultProgram("rostrim"), kArgs, "", "lock:1:stop", ""}, drive);
  ASSERT_TRUE(child.WaitStopped());
  ASSERT_TRUE(AsAttacker([&] { return MakeFile(drive, "rostrim.rpl", ForgedRecord()); }));
  child.Continue();
  RunResult run = child.Finish();
  EXPECT_EQ(run.status, 0) << run.out << run.screen;
  EXPECT_NE(run.out.find(kDone), std::string::npos) << run.out;
  EXPECT_EQ(drive.Read("LISTS/SALES.LST"), kSorted);
  EXPECT_FALSE(drive.Exists("rostrim.rpl"));
  EXPECT_TRUE(drive.Exists("ROSTRIM.LCK"));
}

// Root's run over a list owner's member file is killed between its renames: the
// rewritten file has already taken the owner's rights, and is still exactly the
// file the record names. The next night finishes the replacement.
TEST(RostrimSharedWorkFiles, ACutOffReplacementOfAListOwnersFileIsFinished) {
  uid_t uid;
  gid_t gid;
  if (getuid() != 0 || !AttackerIds(uid, gid)) GTEST_SKIP() << "needs root and the user nobody";
  TempDrive drive;
  drive.Write("LISTS/SALES.LST", kList);
  ASSERT_EQ(chown(drive.Host("LISTS/SALES.LST").c_str(), uid, gid), 0);
  RunResult killed = RunToEnd({FaultProgram("rostrim"), kArgs, "", "rename:2:kill", ""}, drive);
  ASSERT_NE(killed.status, 0);
  ASSERT_EQ(drive.Read("rostrim.tmp"), kSorted);
  ASSERT_FALSE(drive.Exists("LISTS/SALES.LST"));
  for (int night = 0; night < 2; ++night) {
    SCOPED_TRACE(night == 0 ? "the night after" : "the night after that");
    RunResult next = RunToEnd({ReleaseProgram("rostrim"), kArgs, "", "", ""}, drive);
    EXPECT_EQ(next.status, 0) << next.out << next.screen;
    EXPECT_EQ(next.out.find("* Finished the replacement of C:\\LISTS\\SALES.LST") != std::string::npos, night == 0)
        << next.out;
    EXPECT_EQ(drive.Read("LISTS/SALES.LST"), kSorted);
    struct stat info;
    ASSERT_EQ(lstat(drive.Host("LISTS/SALES.LST").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, uid);
    EXPECT_FALSE(drive.Exists("rostrim.rpl") || drive.Exists("rostrim.tmp"));
  }
}

// ---- two users' runs: root's and a list owner's (nobody's) over their own lists

const std::string kOwnList = Crlf("zed@own.test\namy@own.test\n");
const std::string kOwnSorted = Crlf("amy@own.test\nzed@own.test\n");
const std::vector<std::string> kOwnArgs = {"C:\\LISTS\\OWN.LST"};
const std::vector<std::string> kRootArgs = {"C:\\ROOT\\SALES.LST"};

// The owner's list in their LISTS, root's in root's ROOT; the work files' directory
// shared as above, or W1 (the owner's) and W2 (root's) when each has its own.
struct TwoUsersDrive {
  TempDrive drive;
  uid_t uid = 0;
  gid_t gid = 0;
  ProgramForEveryone program;
  bool Ready() { return getuid() == 0 && AttackerIds(uid, gid) && !program.Path().empty(); }
  void Make() {
    drive.Write("LISTS/OWN.LST", kOwnList);
    drive.Write("ROOT/SALES.LST", kList);
    drive.MakeDirectory("W1");
    drive.MakeDirectory("W2");
    ASSERT_EQ(chmod(drive.Root().c_str(), 01777), 0);
    for (const char* owners : {"LISTS", "LISTS/OWN.LST", "W1"})
      ASSERT_EQ(chown(drive.Host(owners).c_str(), uid, gid), 0);
  }
  // A run of the owner's, from `cwd`, with a fault setting.
  std::unique_ptr<ChildRun> OwnersRun(const std::string& fault, const std::string& cwd = "") {
    RunOptions options;
    options.fault = fault;
    options.cwd = cwd;
    return std::make_unique<ChildRun>(RunsAsUser(program.Path(), uid, gid), "rostrim", kOwnArgs, drive, options);
  }
};

// The owner's run is held between its renames, its sorted list only in rostrim.tmp,
// while root's run over root's list comes to the same work files: it is kept out,
// and the owner's run then ends as if alone.
TEST(RostrimSharedWorkFiles, ALiveRunOfAnotherUserKeepsTheWorkFiles) {
  TwoUsersDrive two;
  if (!two.Ready()) GTEST_SKIP() << "needs root to act as the user nobody";
  two.Make();
  auto owners = two.OwnersRun("rename:2:stop");
  ASSERT_TRUE(owners->WaitStopped());
  RunResult roots = RunToEnd({ReleaseProgram("rostrim"), kRootArgs, "", "", ""}, two.drive);
  EXPECT_EQ(roots.status, 1);
  EXPECT_NE(roots.out.find("* Error: Another ROSTRIM run is using the work files."), std::string::npos) << roots.out;
  EXPECT_EQ(two.drive.Read("ROOT/SALES.LST"), kList);
  owners->Continue();
  RunResult owned = owners->Finish();
  EXPECT_EQ(owned.status, 0) << owned.out << owned.screen;
  EXPECT_EQ(two.drive.Read("LISTS/OWN.LST"), kOwnSorted);
  EXPECT_EQ(two.drive.Read("LISTS/OWN.bak"), kOwnList);
  RunResult again = RunToEnd({ReleaseProgram("rostrim"), kRootArgs, "", "", ""}, two.drive);
  EXPECT_EQ(again.status, 0) << again.out << again.screen;
  EXPECT_EQ(two.drive.Read("ROOT/SALES.LST"), kSorted);
}

// The owner's run is killed between its renames. Root's run leaves the owner's
// record and sorted list where they are and says why; the owner's next run
// finishes the replacement, and root's runs go on after it.
TEST(RostrimSharedWorkFiles, ACutOffReplacementOfAnotherUserStaysForThem) {
  TwoUsersDrive two;
  if (!two.Ready()) GTEST_SKIP() << "needs root to act as the user nobody";
  two.Make();
  auto killed = two.OwnersRun("rename:2:kill");
  ASSERT_NE(killed->Finish().status, 0);
  ASSERT_EQ(two.drive.Read("rostrim.tmp"), kOwnSorted);
  for (int night = 0; night < 2; ++night) {
    RunResult roots = RunToEnd({ReleaseProgram("rostrim"), kRootArgs, "", "", ""}, two.drive);
    EXPECT_EQ(roots.status, 1);
    EXPECT_NE(roots.out.find("* Error: C:rostrim.rpl is the record of another user's replacement of "
                             "C:\\LISTS\\OWN.LST, which was cut off; only a run of theirs may finish it.\r\n"),
              std::string::npos)
        << roots.out;
    EXPECT_EQ(two.drive.Read("rostrim.tmp"), kOwnSorted);
    EXPECT_EQ(two.drive.Read("LISTS/OWN.bak"), kOwnList);
    EXPECT_TRUE(two.drive.Exists("rostrim.rpl"));
    EXPECT_EQ(two.drive.Read("ROOT/SALES.LST"), kList);
  }
  RunResult owned = two.OwnersRun("")->Finish();
  EXPECT_EQ(owned.status, 0) << owned.out << owned.screen;
  EXPECT_NE(owned.out.find("* Finished the replacement of C:\\LISTS\\OWN.LST"), std::string::npos) << owned.out;
  EXPECT_EQ(two.drive.Read("LISTS/OWN.LST"), kOwnSorted);
  RunResult roots = RunToEnd({ReleaseProgram("rostrim"), kRootArgs, "", "", ""}, two.drive);
  EXPECT_EQ(roots.status, 0) << roots.out << roots.screen;
  EXPECT_EQ(two.drive.Read("ROOT/SALES.LST"), kSorted);
}

// The owner's run from its own work files (W1) is killed just after its second
// rename, its record left; root's run from other work files (W2) then tidies the
// same list again, its backup the owner's rewritten file. The owner's next night
// takes that replacement for done: every line is in the list.
TEST(RostrimSharedWorkFiles, AReplacementDoneAndReplacedAgainByAnotherUserIsDone) {
  TwoUsersDrive two;
  if (!two.Ready()) GTEST_SKIP() << "needs root to act as the user nobody";
  two.Make();
  std::string afterSecondRename;
  {
    TwoUsersDrive traced;
    ASSERT_TRUE(traced.Ready());
    traced.Make();
    ScratchDirectory scratch;
    ASSERT_EQ(RunToEnd({FaultProgram("rostrim"), kOwnArgs, "W1", "", scratch.File("trace")}, traced.drive).status, 0);
    std::vector<size_t> renames = RenamesOf(ReadTrace(scratch.File("trace")));
    ASSERT_EQ(renames.size(), 2u);
    afterSecondRename = "any:" + std::to_string(renames[1] + 2) + ":kill";
  }
  ASSERT_NE(two.OwnersRun(afterSecondRename, "W1")->Finish().status, 0);
  ASSERT_EQ(two.drive.Read("LISTS/OWN.LST"), kOwnSorted);
  ASSERT_TRUE(two.drive.Exists("W1/rostrim.rpl"));
  RunResult roots = RunToEnd({ReleaseProgram("rostrim"), kOwnArgs, "W2", "", ""}, two.drive);
  ASSERT_EQ(roots.status, 0) << roots.out << roots.screen;
  for (int night = 0; night < 2; ++night) {
    RunResult owned = two.OwnersRun("", "W1")->Finish();
    EXPECT_EQ(owned.status, 0) << owned.out << owned.screen;
    EXPECT_EQ(two.drive.Read("LISTS/OWN.LST"), kOwnSorted);
    EXPECT_FALSE(two.drive.Exists("W1/rostrim.rpl"));
  }
}

}  // namespace
}  // namespace rost::testing
