// rostrim as root over a list directory that a less trusted list owner may write:
// the owner swaps names for links while the run is held stopped at a chosen host
// operation, plants names before it, or holds the lock file. No case may touch a
// file outside the list, leave a set-id bit on a file, or lose an address.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <functional>
#include <memory>

#include "fault_run.h"
#include "list_checks.h"

namespace rost::testing {
namespace {

const std::string kList = Crlf("+ERRORS-TO:=owner@site.test\nbob@Site.TEST\nann@site.test\ncarl@other.test\n");
const std::string kSorted = Crlf("+ERRORS-TO:=owner@site.test\ncarl@other.test\nann@site.test\nbob@site.test\n");
const std::string kOldBackup = Crlf("the backup of an earlier run\n");
const std::vector<std::string> kArgs = {"C:\\LISTS\\SALES.LST"};
// The same list named on a drive that is the whole host, where a link to a file
// outside the temporary directory still leads to it: the name checks must hold
// where drive confinement does not help.
const std::vector<std::string> kMemberOnWholeHost = {"LISTS\\SALES.LST"};
// A setuid-root program outside every drive, whose bytes hold lines with "@".
const std::string kVictimBytes = Crlf("root@victim.test\nsecret@victim.test\n");
constexpr mode_t kVictimMode = 04755;

const std::string kLinkRefused = "* Error: The member file is a symbolic link; give the name of the file itself.\r\n";
std::string ChangedByAnother(const std::string& name, const std::string& where) {
  return "* Error: " + name + " was changed by another process during the replacement; " + where + "\r\n";
}
const std::string kDone = ", Done.\r\n";

// What the attacker's steps work on: the drive, and the victim's host path.
struct Scene {
  const TempDrive& drive;
  std::string victim;
  std::string Host(const std::string& relative) const { return drive.Host(relative); }
  // Puts a link to the victim under a name the way an attacker does it: made
  // beside it, then renamed over it.
  bool LinkOver(const std::string& relative) const {
    std::string made = Host(relative) + ".new";
    return symlink(victim.c_str(), made.c_str()) == 0 && rename(made.c_str(), Host(relative).c_str()) == 0;
  }
  bool Move(const std::string& from, const std::string& to) const {
    return rename(Host(from).c_str(), Host(to).c_str()) == 0;
  }
};

using Steps = std::function<bool(const Scene&)>;

struct HostileUserCase {
  const char* name;
  Steps before;             // the attacker's steps before the run; null for none
  std::string stop;         // the host operation the run is held stopped before; empty for none
  Steps attack;             // the attacker's steps while the run is stopped
  int status;
  std::string out;          // standard output holds this
  std::string screen;       // the screen output begins with this; empty: none
  std::string member;       // the member file afterwards; empty: not checked
  bool otherUser = false;   // needs an attacker who is not the run's user (tests as root)
};

std::vector<HostileUserCase> Cases() {
  return {
      {"the member name swapped for a link to a setuid program after the scan", nullptr, "console:6:stop",
       [](const Scene& s) { return s.Move("LISTS/SALES.LST", "LISTS/MINE.LST") && s.LinkOver("LISTS/SALES.LST"); },
       1, Crlf(" Addresses, Sorting, Writing, Changed.\n") + kLinkRefused, "", ""},
      {"the member name a link to a setuid program before the run",
       [](const Scene& s) { return s.Move("LISTS/SALES.LST", "LISTS/MINE.LST") && s.LinkOver("LISTS/SALES.LST"); },
       "", nullptr, 1, kLinkRefused, "", ""},
      {"a link renamed over rostrim.tmp before the rights are given", nullptr, "access:1:stop",
       [](const Scene& s) { return s.LinkOver("rostrim.tmp"); }, 1,
       Crlf("Writing\n") + ChangedByAnother("C:rostrim.tmp", "the member file is as it was."), "", kList},
      {"a link renamed over rostrim.tmp just before the first rename", nullptr, "rename:1:stop",
       [](const Scene& s) { return s.LinkOver("rostrim.tmp"); }, 1,
       ChangedByAnother("C:rostrim.tmp", "the member file is as it was."), "", kList},
      {"a link renamed over rostrim.lck after its creation", nullptr, "console:4:stop",
       [](const Scene& s) { return s.LinkOver("rostrim.lck"); }, 0, kDone, "", kSorted},
      {"a link planted as rostrim.lck", [](const Scene& s) { return s.LinkOver("rostrim.lck"); }, "", nullptr, 0,
       kDone, "", kSorted},
      {"a planted backup name: a link to the setuid program", [](const Scene& s) { return s.LinkOver("LISTS/SALES.bak"); },
       "", nullptr, 0, kDone, "", kSorted},
      {"a backup name planted between its deletion and the first rename", nullptr, "rename:1:stop",
       [](const Scene& s) { return s.LinkOver("LISTS/SALES.bak"); }, 1, "Writing", "\r\nError 58 in RenameFile",
       kList},
      {"the backup name swapped for a link between the renames", nullptr, "rename:2:stop",
       [](const Scene& s) { return s.Move("LISTS/SALES.bak", "LISTS/MINE.LST") && s.LinkOver("LISTS/SALES.bak"); },
       1, ChangedByAnother("LISTS\\SALES.bak", "the sorted member file is LISTS\\SALES.LST."), "", kSorted},
      {"rostrim.ndx and rostrim.tmp planted as links before the run",
       [](const Scene& s) { return s.LinkOver("rostrim.ndx") && s.LinkOver("rostrim.tmp"); }, "", nullptr, 0, kDone,
       "", kSorted},
  };
}

// The victim, with its bytes and mode, and a drive whose root and list directory
// belong to the attacker; the run is root's (or the tests' user's).
TEST(RostrimHostileUser, NothingOutsideTheListTouchedNothingLost) {
  for (const HostileUserCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    if (c.otherUser && getuid() != 0) continue;
    ScratchDirectory outside;
    const std::string victim = outside.File("victim");
    ASSERT_TRUE(AppendAsServer(victim, kVictimBytes));
    ASSERT_EQ(chmod(victim.c_str(), kVictimMode), 0);
    TempDrive drive;
    drive.Write("LISTS/SALES.LST", kList);
    drive.Write("LISTS/SALES.bak", kOldBackup);
    GiveDriveToAttacker(drive);
    drive.SetMappedRoot("/");
    Scene scene{drive, victim};
    if (c.before) {
      ASSERT_TRUE(AsAttacker([&] { return c.before(scene); }));
    }

    RunResult run;
    if (c.stop.empty()) {
      run = RunToEnd({FaultProgram("rostrim"), kMemberOnWholeHost, "", "", ""}, drive);
    } else {
      Child child({FaultProgram("rostrim"), kMemberOnWholeHost, "", c.stop, ""}, drive);
      ASSERT_TRUE(child.WaitStopped());
      EXPECT_TRUE(AsAttacker([&] { return c.attack(scene); }));
      child.Continue();
      run = child.Finish();
    }

    EXPECT_EQ(run.status, c.status) << run.out << run.screen;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    if (c.screen.empty()) {
      EXPECT_EQ(run.screen, "");
    } else {
      EXPECT_EQ(run.screen.substr(0, c.screen.size()), c.screen) << run.screen;
    }
    struct stat info;
    ASSERT_EQ(lstat(victim.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, kVictimMode);
    EXPECT_EQ(info.st_uid, getuid());
    EXPECT_EQ(ReadWholeFile(victim), kVictimBytes);
    std::set<std::string> onDrive = AddressesOnDrive(drive);
    EXPECT_EQ(onDrive.count("secret@victim.test"), 0u) << "the victim's lines reached the drive";
    EXPECT_EQ(MissingAddresses(AddressesOf(kList), onDrive), "");
    EXPECT_EQ(SetIdFilesOnDrive(drive), "");
    if (!c.member.empty()) {
      EXPECT_EQ(drive.Read("LISTS/SALES.LST"), c.member);
    }
    if (c.status == 0) {
      EXPECT_EQ(drive.Read("LISTS/SALES.bak"), kList);
      EXPECT_FALSE(drive.Exists("rostrim.ndx") || drive.Exists("rostrim.tmp"));
    }
  }
}

// A lock file that another user made and holds is no lock of this run's: it is
// removed, never followed, and the run goes on; its own lock is gone at the end.
TEST(RostrimHostileUser, LockFileOfAnotherUserIsRemoved) {
  uid_t uid;
  gid_t gid;
  if (getuid() != 0 || !AttackerIds(uid, gid)) GTEST_SKIP() << "needs root and the user nobody";
  TempDrive drive;
  drive.Write("LISTS/SALES.LST", kList);
  int held = open(drive.Host("rostrim.lck").c_str(), O_RDONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(fchown(held, uid, gid), 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  RunResult run = RunToEnd({ReleaseProgram("rostrim"), kArgs, "", "", ""}, drive);
  close(held);
  EXPECT_EQ(run.status, 0) << run.out << run.screen;
  EXPECT_EQ(drive.Read("LISTS/SALES.LST"), kSorted);
  EXPECT_FALSE(drive.Exists("rostrim.lck"));
}

// A lock file left by a run that was killed does not keep the next run out.
TEST(RostrimHostileUser, StaleLockFileIsTakenOver) {
  TempDrive drive;
  drive.Write("LISTS/SALES.LST", kList);
  ASSERT_EQ(RunToEnd({FaultProgram("rostrim"), kArgs, "", "console:4:kill", ""}, drive).status, 128 + SIGKILL);
  ASSERT_TRUE(drive.Exists("rostrim.lck"));
  RunResult run = RunToEnd({ReleaseProgram("rostrim"), kArgs, "", "", ""}, drive);
  EXPECT_EQ(run.status, 0) << run.out << run.screen;
  EXPECT_EQ(drive.Read("LISTS/SALES.LST"), kSorted);
  EXPECT_FALSE(drive.Exists("rostrim.lck"));
}

// Rights come from the member file that the scan read: permission bits without
// set-id and sticky bits, owner and group; also when the member file lies on
// another host file system and the rewritten one is copied there. The work files
// are the run's user's alone while they exist.
TEST(RostrimHostileUser, RewrittenFileTakesRightsWithoutSetIdBits) {
  uid_t uid;
  gid_t gid;
  if (!AttackerIds(uid, gid)) GTEST_SKIP() << "running as root and there is no user nobody";
  for (bool otherFileSystem : {false, true}) {
    SCOPED_TRACE(otherFileSystem ? "on another host file system" : "on the work files' file system");
    TempDrive drive;
    // Another host file system is reached through a link, which only a drive that
    // is the whole host follows there; both cases run on such a drive.
    drive.SetMappedRoot("/");
    std::unique_ptr<OtherFileSystem> other;
    if (otherFileSystem) {
      other = std::make_unique<OtherFileSystem>(drive, "LISTS");
      if (!other->Ready()) continue;
    }
    drive.Write("LISTS/SALES.LST", kList);
    const std::string member = drive.Host("LISTS/SALES.LST");
    if (getuid() == 0) {
      ASSERT_EQ(chown(member.c_str(), uid, gid), 0);
    }
    ASSERT_EQ(chmod(member.c_str(), 06754), 0);
    Child child({FaultProgram("rostrim"), kMemberOnWholeHost, "", "access:1:stop", ""}, drive);
    ASSERT_TRUE(child.WaitStopped());
    struct stat info;
    for (const char* work : {"rostrim.ndx", "rostrim.tmp"}) {
      ASSERT_EQ(lstat(drive.Host(work).c_str(), &info), 0) << work;
      EXPECT_EQ(info.st_mode & 07777, 0600u) << work;
    }
    child.Continue();
    RunResult run = child.Finish();
    ASSERT_EQ(run.status, 0) << run.out << run.screen;
    ASSERT_EQ(lstat(member.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0754u);
    EXPECT_EQ(info.st_uid, getuid() == 0 ? uid : getuid());
    EXPECT_EQ(info.st_gid, getuid() == 0 ? gid : getgid());
    EXPECT_EQ(drive.Read("LISTS/SALES.LST"), kSorted);
  }
}

}  // namespace
}  // namespace rost::testing
