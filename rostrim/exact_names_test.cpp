// rostrim's operations on the names of its own files, on a temporary directory that
// is drive C:.
#include "exact_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/unit_drive.h"

namespace rost {
namespace {

namespace fs = std::filesystem;
using testing::UnitDirectory;

class ExactNamesTest : public ::testing::Test {
 protected:
  UnitDirectory dir;
  Disk files{testing::UnitHost()};
};

// Whatever an earlier run left under a work file's name goes, never opened or
// followed, also when read-only; only a directory that is not empty stays.
TEST_F(ExactNamesTest, AStaleWorkFileGoesWhateverItIs) {
  dir.Write("TARGET", "keep");
  for (const testing::PlantedEntry& c : testing::PlantedEntries(dir)) {
    SCOPED_TRACE(c.name);
    c.plant(dir.Host("STALE.TMP"));
    ASSERT_TRUE(DeleteWorkFile(files, dir.Dos("STALE.TMP")));
    EXPECT_EQ(dir.Exists("STALE.TMP"), c.full);
    fs::remove_all(dir.Host("STALE.TMP"));
  }
  ASSERT_TRUE(DeleteWorkFile(files, dir.Dos("STALE.TMP")));  // nothing there: nothing to do
  EXPECT_EQ(dir.Read("TARGET"), "keep");
  EXPECT_FALSE(dir.Exists("NOWHERE"));
}

// A name looked up once is used by the spelling found from then on: a spelling of
// another letter case that appears later is another file, never deleted or taken
// for this one, though it keeps the name from being free.
TEST_F(ExactNamesTest, NamesLookedUpOnceKeepTheirSpelling) {
  dir.Write("Stale.ndx", "stale");
  ExactName stale = ExactNameOf(files, dir.Dos("STALE.NDX"));
  ExactName fresh = ExactNameOf(files, dir.Dos("FRESH.NDX"));
  EXPECT_EQ(StoredName(stale), dir.Dos("Stale.ndx"));
  EXPECT_EQ(StoredName(fresh), dir.Dos("FRESH.NDX"));
  EXPECT_TRUE(NameIsFree(files, fresh));
  EXPECT_FALSE(HasOtherSpelling(files, stale));
  dir.Write("fresh.ndx", "planted");
  dir.Write("STALE.NDX", "another spelling");
  EXPECT_FALSE(NameIsFree(files, fresh));
  EXPECT_TRUE(HasOtherSpelling(files, stale));
  ASSERT_TRUE(DeleteWorkFile(files, stale));
  EXPECT_FALSE(dir.Exists("Stale.ndx"));
  EXPECT_EQ(dir.Read("STALE.NDX"), "another spelling");
  EXPECT_EQ(dir.Read("fresh.ndx"), "planted");
  // One file under two names, and a name with nothing under it.
  dir.Write("Stale.ndx", "new");
  ASSERT_EQ(link(dir.Host("Stale.ndx").c_str(), dir.Host("SECOND").c_str()), 0);
  EXPECT_TRUE(SameFile(files, stale, ExactNameOf(files, dir.Dos("second"))));
  EXPECT_FALSE(SameFile(files, stale, fresh));
  EXPECT_FALSE(SameFile(files, ExactNameOf(files, dir.Dos("NONE")), ExactNameOf(files, dir.Dos("NONE"))));
}

// In a sticky directory, another user's entry that the run may not remove (the
// run is not root and owns neither the entry nor the directory) stops the work file
// before anything is touched: neither made nor deleted.
TEST_F(ExactNamesTest, AnotherUsersEntryInAStickyDirectoryIsLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  const std::string root = fs::path(dir.HostDir()).parent_path().string();
  const fs::perms rootPermissions = fs::status(root).permissions();
  fs::permissions(root, fs::perms::others_exec, fs::perm_options::add);
  ASSERT_EQ(chmod(dir.HostDir().c_str(), 01777), 0);
  dir.Write("FILE.TMP", "root's");
  fs::create_directory(dir.Host("DIR.TMP"));
  fs::create_symlink(dir.Host("FILE.TMP"), dir.Host("LINK.TMP"));
  for (const char* name : {"FILE.TMP", "DIR.TMP", "LINK.TMP"}) {
    SCOPED_TRACE(name);
    pid_t child = fork();
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
      Disk own{testing::UnitHost()};
      bool created = IsOpen(CreateNewFile(own, dir.Dos(name), OpenMode::Output));
      bool deleted = DeleteWorkFile(own, dir.Dos(name));
      bool deletedExactly = DeleteWorkFile(own, ExactNameOf(own, dir.Dos(name)));
      std::exit(created || deleted || deletedExactly ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(dir.Read("FILE.TMP"), "root's");
  EXPECT_TRUE(fs::is_directory(dir.Host("DIR.TMP")));
  EXPECT_TRUE(fs::is_symlink(dir.Host("LINK.TMP")));
  for (const auto& entry : fs::directory_iterator(dir.HostDir()))
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path() << " left beside";
  fs::permissions(root, rootPermissions);
}

}  // namespace
}  // namespace rost
