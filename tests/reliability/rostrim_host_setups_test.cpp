// rostrim on hosts as they are set up in practice: a list directory that is another
// mount of the file system that holds the work files (a bind mount, as a service
// manager's ReadWritePaths= or a container volume makes it), and a list directory
// that the run's user may enter but not read.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fault_run.h"
#include "list_checks.h"

namespace rost::testing {
namespace {

const std::string kList = Crlf("+ERRORS-TO:=owner@site.test\nbob@Site.TEST\nann@site.test\ncarl@other.test\n");
const std::string kSorted = Crlf("+ERRORS-TO:=owner@site.test\ncarl@other.test\nann@site.test\nbob@site.test\n");

// LISTS is a bind mount of REAL, in the same drive; unmounted when it goes.
class BoundListDirectory {
 public:
  explicit BoundListDirectory(const TempDrive& drive) : target_(drive.Host("LISTS")) {
    drive.MakeDirectory("REAL");
    drive.MakeDirectory("LISTS");
    mounted_ = mount(drive.Host("REAL").c_str(), target_.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~BoundListDirectory() {
    if (mounted_) umount2(target_.c_str(), MNT_DETACH);
  }
  BoundListDirectory(const BoundListDirectory&) = delete;
  BoundListDirectory& operator=(const BoundListDirectory&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::string target_;
  bool mounted_ = false;
};

// No rename crosses the mount, although both lie on one device: rostrim moves the
// rewritten file by copy, as to another file system, and the run ends as any other.
TEST(RostrimBindMount, ListDirectoryAnotherMountOfTheSameFileSystem) {
  if (getuid() != 0) GTEST_SKIP() << "a bind mount needs a run as root";
  TempDrive drive;
  BoundListDirectory lists(drive);
  if (!lists.Mounted()) GTEST_SKIP() << "this host refuses bind mounts";
  drive.Write("LISTS/SALES.LST", kList);
  const std::vector<std::vector<std::string>> runs = {{"C:\\LISTS\\SALES.LST"}, {"/ND", "C:\\LISTS\\SALES.LST"}};
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args.front());
    RunResult run = RunToEnd({ReleaseProgram("rostrim"), args, "", "", ""}, drive);
    EXPECT_EQ(run.status, 0) << run.out << run.screen;
    EXPECT_EQ(run.out.substr(run.out.size() - 9), ", Done.\r\n") << run.out;
    EXPECT_EQ(run.screen, "");
    EXPECT_EQ(drive.Read("REAL/SALES.LST"), kSorted);
    EXPECT_FALSE(drive.Exists("rostrim.ndx") || drive.Exists("rostrim.tmp") || drive.Exists("rostrim.lck"));
    for (const std::string& name : drive.List("REAL")) EXPECT_NE(name[0], '.') << name;
  }
  EXPECT_EQ(drive.Read("REAL/SALES.bak"), kSorted);
}

// Runs rostrim as the user nobody, in the drive's root, which is the current directory.
RunResult RunAsNobody(const TempDrive& drive, const std::vector<std::string>& args) {
  return RunAsAttacker("rostrim", args, drive, "");
}

// A list directory that the run's user may enter but not read: a name that is not
// spelled as stored cannot be looked for there. The run ends with the fatal error
// report (error 75, access refused) before it changes anything, never with "File
// not found", and never puts the list under another spelling.
TEST(RostrimUnreadableDirectory, LookupThatCannotReadTheDirectoryIsAnError) {
  if (getuid() != 0 || getpwnam("nobody") == nullptr) GTEST_SKIP() << "needs a run as root and the user nobody";
  const passwd* nobody = getpwnam("nobody");
  struct Case {
    const char* name;
    std::string member;   // as the command line names it
    std::string where;    // the fatal report names this
  };
  const Case cases[] = {
      {"the member file in another letter case", "C:\\LISTS\\SALES.LST", "C:\\LISTS\\SALES.LST"},
      {"the member file as stored: its backup name is not", "C:\\LISTS\\Sales.lst", "C:\\LISTS\\Sales.bak"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    drive.Write("LISTS/Sales.lst", kList);
    ASSERT_EQ(chown(drive.Host("LISTS/Sales.lst").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(chmod(drive.Root().c_str(), 0777), 0);
    ASSERT_EQ(chmod(drive.Host("LISTS").c_str(), 0333), 0);
    RunResult run = RunAsNobody(drive, {c.member});
    EXPECT_EQ(run.status, 1) << run.out << run.screen;
    EXPECT_EQ(run.out.find("File not found"), std::string::npos) << run.out;
    EXPECT_EQ(run.screen.substr(0, 14), "\r\nError 75 in ") << run.screen;
    EXPECT_NE(run.screen.find(c.where), std::string::npos) << run.screen;
    chmod(drive.Host("LISTS").c_str(), 0755);
    EXPECT_EQ(drive.List("LISTS"), std::vector<std::string>{"Sales.lst"});
    EXPECT_EQ(drive.Read("LISTS/Sales.lst"), kList);
  }
}

// The fatal error report as the host's administrator meets it in a log: the
// report's line ended, the operation named as the manual lists it, and one more
// line on standard error in host terms (the tool, the host path, the system's
// reason): of the file, of a directory the lookup could not read, or of the
// variable that would map a drive that does not exist.
TEST(RostrimFatalReport, HostViewOnStandardError) {
  if (getuid() != 0 || getpwnam("nobody") == nullptr) GTEST_SKIP() << "needs a run as root and the user nobody";
  const passwd* nobody = getpwnam("nobody");
  struct Case {
    const char* name;
    mode_t rootMode, listsMode;
    std::string member;
    std::string cwd;       // relative to the drive's root
    std::string report;    // the screen's report
    std::string hostFile;  // the host path of the line on standard error, relative to the drive
    std::string reason;
  };
  const Case cases[] = {
      {"a current directory the user may not write: the lock file", 0755, 0777, "C:\\LISTS\\SALES.LST", "",
       "\r\nError 75 in OpenFile C:rostrim.lck", "rostrim.lck", "Permission denied"},
      {"a list directory the user may not read", 0777, 0333, "C:\\LISTS\\SALES.LST", "",
       "\r\nError 75 in FindFile C:\\LISTS\\SALES.LST", "LISTS", "Permission denied"},
      {"a drive without DOS_DRIVE_", 0777, 0755, "D:\\LISTS\\SALES.LST", "",
       "\r\nError 68 in FindFile D:\\LISTS\\SALES.LST", "", "not set, or names no directory"},
      {"a name from a working directory outside every drive", 0777, 0755, "SALES.LST", "..",
       "\r\nError 76 in FindFile SALES.LST", "..", "the working directory lies outside every drive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    drive.Write("LISTS/Sales.lst", kList);
    ASSERT_EQ(chown(drive.Host("LISTS/Sales.lst").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(chmod(drive.Root().c_str(), c.rootMode), 0);
    ASSERT_EQ(chmod(drive.Host("LISTS").c_str(), c.listsMode), 0);
    RunResult run = RunAsAttacker("rostrim", {c.member}, drive, c.cwd);
    EXPECT_EQ(run.status, 1) << run.out << run.screen;
    std::string where = c.hostFile.empty()  ? "DOS_DRIVE_D"
                        : c.hostFile == ".." ? std::filesystem::path(drive.Root()).parent_path().string()
                                             : drive.Host(c.hostFile);
    std::string view = "\r\nrostrim: " + where + ": " + c.reason + "\n";
    EXPECT_EQ(run.screen, c.report + view);
    chmod(drive.Host("LISTS").c_str(), 0755);
    EXPECT_EQ(drive.Read("LISTS/Sales.lst"), kList);
  }
}

}  // namespace
}  // namespace rost::testing
