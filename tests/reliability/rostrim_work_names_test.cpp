// rostrim with its work files in a directory that others may write but not clean
// (sticky and world-writable, as /tmp is): another user plants a directory, a file,
// a link or a fifo under rostrim.lck, rostrim.ndx or rostrim.tmp, before the run or
// while it is held stopped. Nothing planted is followed, read or written; a run of
// root puts it aside and tidies the list; a run that may not remove it (not root,
// and the entry is neither its own nor in its own directory) names it and stops
// with the member file as it was. A user who plants the lock file's name again and
// again never makes a run say that another run holds it. And how often a run asks
// the directory for the names it works with.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fault_run.h"
#include "list_checks.h"

namespace rost::testing {
namespace {

namespace fs = std::filesystem;

const std::string kList = Crlf("+ERRORS-TO:=owner@site.test\nbob@Site.TEST\nann@site.test\ncarl@other.test\n");
const std::string kSorted = Crlf("+ERRORS-TO:=owner@site.test\ncarl@other.test\nann@site.test\nbob@site.test\n");
const std::vector<std::string> kArgs = {"C:\\LISTS\\SALES.LST"};
// A file of the run's user in the work files' directory, where a planted link leads.
const std::string kVictim = "VICTIM.LST";
const std::string kVictimBytes = Crlf("root@victim.test\n");
const std::string kInside = "INSIDE";  // the file in a full directory that is planted
const std::string kDone = ", Done.\r\n";

std::string AnotherUsersEntry(const std::string& name) {
  return "* Error: C:" + name + " belongs to another user, and only they may remove it from this directory.\r\n";
}

enum class Plant { EmptyDirectory, FullDirectory, File, Link, Fifo };

struct PlantKind {
  const char* name;
  Plant plant;
};
const PlantKind kPlants[] = {{"an empty directory", Plant::EmptyDirectory},
                             {"a full directory", Plant::FullDirectory},
                             {"a file", Plant::File},
                             {"a link to a file of the run's user", Plant::Link},
                             {"a fifo", Plant::Fifo}};

// Made the way the other user would make it, as that user.
bool PlantUnder(const TempDrive& drive, const std::string& name, Plant plant) {
  const std::string path = drive.Host(name);
  switch (plant) {
    case Plant::EmptyDirectory: return mkdir(path.c_str(), 0777) == 0;
    case Plant::FullDirectory:
      return mkdir(path.c_str(), 0777) == 0 && (std::ofstream(path + "/" + kInside) << "keep").good();
    case Plant::File: return (std::ofstream(path) << "planted").good();
    case Plant::Link: return symlink(kVictim.c_str(), path.c_str()) == 0;
    case Plant::Fifo: return mkfifo(path.c_str(), 0666) == 0;
  }
  return false;
}

// A drive whose root, the current directory and the work files' directory, is
// sticky and world-writable and root's; the list directory is root's too.
void MakeStickyWorkDirectory(const TempDrive& drive) {
  drive.Write("LISTS/SALES.LST", kList);
  drive.Write(kVictim, kVictimBytes);
  ASSERT_EQ(chmod(drive.Root().c_str(), 01777), 0);
  ASSERT_EQ(chmod(drive.Host("LISTS").c_str(), 0755), 0);
}

// The names in the drive's root other than LISTS and the victim: for a full
// directory, the hidden name it was put aside under.
std::vector<std::string> OthersInRoot(const TempDrive& drive) {
  std::vector<std::string> others;
  for (const std::string& name : drive.List(""))
    if (name != "LISTS" && name != kVictim) others.push_back(name);
  return others;
}

// What a planted full directory leaves: itself, with what it holds, under a
// hidden name beside the work file's, and nothing else.
void ExpectPutAside(const TempDrive& drive, const std::string& name, bool fullDirectory) {
  std::vector<std::string> others = OthersInRoot(drive);
  if (!fullDirectory) {
    EXPECT_TRUE(others.empty()) << others.front();
    return;
  }
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0].rfind("." + name + ".", 0), 0u) << others[0];
  EXPECT_EQ(others[0].size(), name.size() + 8) << others[0];
  EXPECT_EQ(drive.Read(others[0] + "/" + kInside), "keep");
}

struct Moment {
  const char* name;
  std::string workName;  // the name planted
  std::string stop;      // the run is held stopped before this host operation; empty: before the run
};

std::vector<Moment> Moments() {
  return {
      {"before the run", "rostrim.lck", ""},
      {"just before the lock is taken", "rostrim.lck", "lock:1:stop"},
      {"before the run", "rostrim.ndx", ""},
      {"after the stale work files went, before the sort index is made", "rostrim.ndx", "open:2:stop"},
      {"before the run", "rostrim.tmp", ""},
      {"during the scan", "rostrim.tmp", "open:2:stop"},
      {"after the sort, just before the rewrite", "rostrim.tmp", "console:8:stop"},
  };
}

RunResult RunPlanting(const TempDrive& drive, const Moment& moment, Plant plant) {
  if (moment.stop.empty()) {
    EXPECT_TRUE(AsAttacker([&] { return PlantUnder(drive, moment.workName, plant); }));
    return RunToEnd({FaultProgram("rostrim"), kArgs, "", "", ""}, drive);
  }
  Child child({FaultProgram("rostrim"), kArgs, "", moment.stop, ""}, drive);
  EXPECT_TRUE(child.WaitStopped());
  EXPECT_FALSE(drive.Exists(moment.workName)) << "the name is taken at the stop";
  EXPECT_TRUE(AsAttacker([&] { return PlantUnder(drive, moment.workName, plant); }));
  child.Continue();
  return child.Finish();
}

TEST(RostrimWorkNames, PlantedNamesArePutAsideAndTheListTidied) {
  uid_t uid;
  gid_t gid;
  if (getuid() != 0 || !AttackerIds(uid, gid)) GTEST_SKIP() << "needs root to act as the user nobody";
  std::string cleanOut;
  {
    TempDrive drive;
    MakeStickyWorkDirectory(drive);
    RunResult clean = RunToEnd({FaultProgram("rostrim"), kArgs, "", "", ""}, drive);
    ASSERT_EQ(clean.status, 0) << clean.out << clean.screen;
    cleanOut = clean.out;
  }
  for (const Moment& moment : Moments()) {
    for (const PlantKind& kind : kPlants) {
      SCOPED_TRACE(std::string(kind.name) + " under " + moment.workName + " " + moment.name);
      TempDrive drive;
      MakeStickyWorkDirectory(drive);
      RunResult run = RunPlanting(drive, moment, kind.plant);
      EXPECT_EQ(run.status, 0) << run.out << run.screen;
      EXPECT_EQ(run.out, cleanOut);
      EXPECT_EQ(run.screen, "");
      EXPECT_EQ(drive.Read("LISTS/SALES.LST"), kSorted);
      EXPECT_EQ(drive.Read("LISTS/SALES.bak"), kList);
      EXPECT_EQ(drive.Read(kVictim), kVictimBytes);
      ExpectPutAside(drive, moment.workName, kind.plant == Plant::FullDirectory);
    }
  }
}

std::string gThirdUsersProgram;

// Runs that copy of rostrim as the user `daemon`: neither root nor the owner of the
// work files' directory nor of what nobody planted there.
int RunAsThirdUser(int argc, char** argv) {
  const passwd* daemon = getpwnam("daemon");
  if (daemon == nullptr) return 126;
  return RunsAsUser(gThirdUsersProgram, daemon->pw_uid, daemon->pw_gid)(argc, argv);
}

TEST(RostrimWorkNames, AnotherUsersEntryThatMayNotBeRemovedIsNamed) {
  uid_t uid;
  gid_t gid;
  if (getuid() != 0 || !AttackerIds(uid, gid) || getpwnam("daemon") == nullptr)
    GTEST_SKIP() << "needs root to act as the users nobody and daemon";
  ProgramForEveryone program;
  ASSERT_FALSE(program.Path().empty());
  gThirdUsersProgram = program.Path();
  std::string cleanOut;
  {
    TempDrive drive;
    MakeStickyWorkDirectory(drive);
    RunResult clean = RunToEnd({FaultProgram("rostrim"), kArgs, "", "", ""}, drive);
    ASSERT_EQ(clean.status, 0);
    cleanOut = clean.out;
  }
  const std::string beforeReading = cleanOut.substr(0, cleanOut.find("* Reading input file"));
  const std::string afterReading = cleanOut.substr(0, cleanOut.find("\r\n", beforeReading.size()) + 2);
  const std::string beforeWriting = cleanOut.substr(0, cleanOut.find(kDone)) + "\r\n";
  struct Case {
    const char* name;
    std::string workName;
    std::string stop;  // the plant is made while the run is held here; empty: before the run
    Plant plant;
    std::string out;
  };
  const Case cases[] = {
      {"a file under rostrim.lck", "rostrim.lck", "", Plant::File, beforeReading + AnotherUsersEntry("rostrim.lck")},
      {"a full directory under rostrim.ndx", "rostrim.ndx", "", Plant::FullDirectory,
       beforeReading + AnotherUsersEntry("rostrim.ndx")},
      {"a link under rostrim.tmp", "rostrim.tmp", "", Plant::Link, beforeReading + AnotherUsersEntry("rostrim.tmp")},
      {"a file under rostrim.ndx, after the stale work files went", "rostrim.ndx", "open:2:stop", Plant::File,
       afterReading + AnotherUsersEntry("rostrim.ndx")},
      {"a fifo under rostrim.tmp during the scan", "rostrim.tmp", "open:2:stop", Plant::Fifo,
       beforeWriting + AnotherUsersEntry("rostrim.tmp")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    MakeStickyWorkDirectory(drive);
    // The list directory is the third user's: only the work names stand in their way.
    const passwd* daemon = getpwnam("daemon");
    ASSERT_EQ(chown(drive.Host("LISTS").c_str(), daemon->pw_uid, daemon->pw_gid), 0);
    RunOptions options;
    options.fault = c.stop;
    if (c.stop.empty()) {
      ASSERT_TRUE(AsAttacker([&] { return PlantUnder(drive, c.workName, c.plant); }));
    }
    ChildRun child(RunAsThirdUser, "rostrim", kArgs, drive, options);
    if (!c.stop.empty()) {
      ASSERT_TRUE(child.WaitStopped());
      ASSERT_TRUE(AsAttacker([&] { return PlantUnder(drive, c.workName, c.plant); }));
      child.Continue();
    }
    RunResult run = child.Finish();
    EXPECT_EQ(run.status, 1) << run.out << run.screen;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.screen, "");
    EXPECT_EQ(drive.Read("LISTS/SALES.LST"), kList);
    EXPECT_FALSE(drive.Exists("LISTS/SALES.bak"));
    EXPECT_EQ(drive.Read(kVictim), kVictimBytes);
    // Only what was planted is left, as it was planted.
    EXPECT_EQ(OthersInRoot(drive), std::vector<std::string>{c.workName});
    struct stat info;
    ASSERT_EQ(lstat(drive.Host(c.workName).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, uid);
    if (c.plant == Plant::File) {
      EXPECT_EQ(drive.Read(c.workName), "planted");
    }
    if (c.plant == Plant::FullDirectory) {
      EXPECT_EQ(drive.Read(c.workName + "/" + kInside), "keep");
    }
  }
}

// Attackers that plant rostrim.lck and remove it again, over and over, while
// runs follow one another: no run gives up on the lock.
TEST(RostrimWorkNames, ReplantedLockFileNeverKeepsARunOut) {
  uid_t uid;
  gid_t gid;
  if (getuid() != 0 || !AttackerIds(uid, gid)) GTEST_SKIP() << "needs root to act as the user nobody";
  constexpr int kAttackers = 4;
  constexpr int kRuns = 25;
  TempDrive drive;
  MakeStickyWorkDirectory(drive);
  const std::string lock = drive.Host("rostrim.lck");
  std::vector<pid_t> attackers;
  for (int k = 0; k < kAttackers; ++k) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(126);
      for (;;) {
        int fd = open(lock.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) close(fd);
        unlink(lock.c_str());
      }
    }
    attackers.push_back(child);
  }
  int refused = 0;
  for (int k = 0; k < kRuns; ++k) {
    RunResult run = RunToEnd({ReleaseProgram("rostrim"), kArgs, "", "", ""}, drive);
    if (run.out.find("Another ROSTRIM run") != std::string::npos) ++refused;
    EXPECT_EQ(run.status, 0) << run.out << run.screen;
    EXPECT_NE(run.out.find(kDone), std::string::npos) << run.out;
  }
  for (pid_t attacker : attackers) {
    kill(attacker, SIGKILL);
    waitpid(attacker, nullptr, 0);
  }
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(drive.Read("LISTS/SALES.LST"), kSorted);
  EXPECT_EQ(drive.Read(kVictim), kVictimBytes);
}

// The hidden name that a run of the user `uid` first makes a file under beside
// `name`: ".NAME." and the user's number in six letters of the host's own.
std::string FirstHiddenName(const std::string& name, uid_t uid) {
  static const std::string kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (uint64_t number = uid, k = 0; k < 6; ++k, number /= kLetters.size()) suffix += kLetters[number % kLetters.size()];
  return "." + name + "." + suffix;
}

// A run killed as it made one of its files leaves that file under the first hidden
// name beside it: the next run of the same user removes it once it holds the lock,
// beside every work file, the lock, the record, the member file and the backup. A
// live run's (held locked, as a lock file or a copy under way is), another user's,
// and one under a name the run never makes first stay.
TEST(RostrimWorkNames, LeftoversOfTheRunsOwnUserAreRemoved) {
  uid_t uid;
  gid_t gid;
  if (getuid() != 0 || !AttackerIds(uid, gid)) GTEST_SKIP() << "needs root to act as the user nobody";
  TempDrive drive;
  MakeStickyWorkDirectory(drive);
  const std::vector<std::string> leftovers = {
      FirstHiddenName("rostrim.ndx", 0), FirstHiddenName("rostrim.tmp", 0),      FirstHiddenName("rostrim.lck", 0),
      FirstHiddenName("rostrim.rpl", 0), "LISTS/" + FirstHiddenName("SALES.LST", 0),
      "LISTS/" + FirstHiddenName("SALES.bak", 0)};
  for (const std::string& name : leftovers) drive.Write(name, "left by a killed run");
  // Kept: held locked by a live process, another user's, a name of another form, a directory.
  const std::string live = "LISTS/" + FirstHiddenName("SALES.LST", 0);
  drive.Write("LISTS/" + FirstHiddenName("SALES.bak", 0) + "x", "not a hidden name of the run's");
  const std::string others = FirstHiddenName("rostrim.tmp", uid);
  ASSERT_TRUE(AsAttacker([&] { return (std::ofstream(drive.Host(others)) << "theirs").good(); }));
  const std::string randomName = ".rostrim.tmp.Q7xk2P";
  drive.Write(randomName, "a second try's name");
  RunResult run;
  {
    int held = open(drive.Host(live).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    run = RunToEnd({FaultProgram("rostrim"), kArgs, "", "", ""}, drive);
    close(held);
  }
  EXPECT_EQ(run.status, 0) << run.out << run.screen;
  EXPECT_EQ(drive.Read("LISTS/SALES.LST"), kSorted);
  for (const std::string& name : leftovers) EXPECT_EQ(drive.Exists(name), name == live) << name;
  EXPECT_EQ(drive.Read(others), "theirs");
  EXPECT_EQ(drive.Read(randomName), "a second try's name");
  EXPECT_TRUE(drive.Exists("LISTS/" + FirstHiddenName("SALES.bak", 0) + "x"));
}

// Every lookup of a name not spelled as stored asks the directory as it stands,
// which costs what the name's spellings cost (in a directory of many entries, some
// thousand lookups of a ten-letter name's): a run asks for each name once, and
// again only where the directory must be seen as it is at that moment. The work
// names are looked up by their own spelling alone. In a run that makes a backup:
// the backup's name once at the command line (not when the old backup stands under
// it), and the member file's once after the renames (for another spelling beside
// it). A member file stored in another letter case than named is looked up twice
// more: for the checks of the command line, and in the directory the run holds.
TEST(RostrimWorkNames, EachAbsentNameIsAskedOfTheDirectoryOnceOrWhereItMatters) {
  const struct {
    const char* name;
    std::string stored;
    size_t memberLookups;
  } kSpellings[] = {{"stored as named", "SALES.LST", 0}, {"stored in another letter case", "Sales.lst", 2}};
  for (const auto& spelling : kSpellings) {
    TempDrive drive;
    drive.Write("LISTS/" + spelling.stored, kList);
    for (bool backupThere : {false, true}) {
      SCOPED_TRACE(std::string(spelling.name) + (backupThere ? ", the old backup there" : ", no backup yet"));
      ScratchDirectory scratch;
      RunResult run = RunToEnd({FaultProgram("rostrim"), kArgs, "", "", scratch.File("trace")}, drive);
      ASSERT_EQ(run.status, 0) << run.out << run.screen;
      ASSERT_EQ(drive.Read("LISTS/" + spelling.stored), kSorted);
      std::vector<std::string> trace = ReadTrace(scratch.File("trace"));
      size_t lookups = 0;
      for (const std::string& step : trace) lookups += step == "list" ? 1 : 0;
      EXPECT_EQ(lookups, (backupThere ? 1u : 2u) + spelling.memberLookups);
    }
  }
}

}  // namespace
}  // namespace rost::testing
