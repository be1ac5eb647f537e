// A list directory that is another mount of the file system that holds the work
// files (a bind mount, as a service manager's ReadWritePaths= or a container volume
// makes it): no rename crosses the mount, although both lie on one device. rostrim
// moves the rewritten file by copy, as to another file system, and the run ends as
// any other.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fault_run.h"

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

}  // namespace
}  // namespace rost::testing
