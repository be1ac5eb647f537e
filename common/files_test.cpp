// The file operations, on a temporary directory that is drive C:.
#include "files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "host/host.h"
#include "support/tool_run.h"
#include "support/unit_drive.h"
#include "text.h"

namespace rost {
namespace {

namespace fs = std::filesystem;
using testing::DetachFromTerminal;
using testing::UnitDirectory;

// The bytes of a file in raw byte mode from `position` on, up to `count` of them.
std::string ReadAt(File& file, int64_t position, size_t count) {
  std::string bytes(count, '\0');
  bytes.resize(ReadBlockAt(file, position, bytes.data(), count));
  return bytes;
}

// Each case ends the run with its fatal error report: exit status 1 and the
// case's `report` on the screen, after `run` has done what the case names.
template <typename Case, size_t N, typename Run>
void ExpectEachEndsTheRun(const Case (&cases)[N], Run run) {
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          DetachFromTerminal();
          run(c);
        },
        ::testing::ExitedWithCode(1), c.report)
        << c.name;
  }
}

class FilesTest : public ::testing::Test {
 protected:
  UnitDirectory dir;
  Disk files{testing::UnitHost()};
};

// ---- the existence test

TEST_F(FilesTest, FindFileSeesOrdinaryFilesOnly) {
  dir.Write("SALES.LST", "a");
  dir.Write("README", "a");
  dir.Write(".hidden", "a");
  dir.Write("SUB/INNER.TXT", "a");
  dir.Write("RO.LST", "a");
  chmod(dir.Host("RO.LST").c_str(), 0444);
  fs::create_directories(dir.Host("EMPTY"));
  fs::create_directories(dir.Host("DIR.LST"));
  fs::create_symlink("SALES.LST", dir.Host("LINK.LST"));
  fs::create_symlink("NOWHERE", dir.Host("DANGLING"));
  fs::create_symlink("SUB", dir.Host("DIRLINK"));
  mkfifo(dir.Host("PIPE").c_str(), 0644);
  struct Case {
    std::string pattern, found;
  };
  const Case cases[] = {
      {dir.Dos("SALES.LST"), "SALES.LST"},
      {dir.Dos("sales.lst"), "SALES.LST"},
      {dir.Dos("README"), "README"},
      {dir.Dos("RO.LST"), "RO.LST"},
      {dir.Dos("LINK.LST"), "LINK.LST"},
      {dir.Dos("SUB"), ""},
      {dir.Dos("SUB\\"), "INNER.TXT"},
      {dir.Dos("sub\\inner.txt"), "INNER.TXT"},
      {dir.Dos("EMPTY\\"), ""},
      {dir.Dos("DIR.LST"), ""},
      {dir.Dos(".hidden"), ""},
      {dir.Dos("DANGLING"), ""},
      {dir.Dos("DIRLINK"), ""},
      {dir.Dos("PIPE"), ""},
      {dir.Dos("*.LST"), "LINK.LST"},  // the first in byte order; DIR.LST is a directory
      {dir.Dos("s?les.*"), "SALES.LST"},
      {dir.Dos("*.*"), "LINK.LST"},
      {dir.Dos("READ*"), "README"},
      {dir.Dos("*E"), "README"},
      {dir.DosDir() + "/SUB/INNER.TXT", "INNER.TXT"},
      {dir.Dos("NOPE\\SALES.LST"), ""},
      {dir.Dos("SALES.LST\\X"), ""},
      {dir.Dos("MISSING"), ""},
      {"", ""},
      {"Q:SALES.LST", ""},
      {"Q:\\", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FindFile(files, c.pattern), c.found) << c.pattern;
}

TEST_F(FilesTest, NamesMatchIgnoringCaseExactSpellingFirst) {
  dir.Write("abc", "lower");
  dir.Write("ABC", "upper");
  dir.Write("Abc", "mixed");
  EXPECT_EQ(FindFile(files, dir.Dos("abc")), "abc");
  EXPECT_EQ(FindFile(files, dir.Dos("ABC")), "ABC");
  EXPECT_EQ(FindFile(files, dir.Dos("aBC")), "ABC");  // none exact: the first in byte order
  File file = OpenFile(files, dir.Dos("aBc"), OpenMode::Input);
  EXPECT_EQ(ReadLine(file), "upper");
  CloseFile(file);
}

TEST_F(FilesTest, CurrentDirectoryAndRelativeNames) {
  dir.Write("SUB/X.TXT", "x");
  std::string saved = fs::current_path().string();
  host::Resolved root;
  ASSERT_EQ(testing::UnitHost().ResolvePath("C:\\", root), Error::kNone);
  fs::current_path(root.hostDir);
  EXPECT_EQ(CurrentDirectory(files, ""), "C:\\");
  fs::current_path(dir.Host("SUB"));
  EXPECT_EQ(CurrentDirectory(files, ""), dir.DosDir() + "\\SUB");
  EXPECT_EQ(CurrentDirectory(files, "c"), dir.DosDir() + "\\SUB");
  EXPECT_EQ(CurrentDirectory(files, "D"), "D:\\");
  EXPECT_EQ(FindFile(files, "x.txt"), "X.TXT");
  EXPECT_EQ(FindFile(files, "C:x.txt"), "X.TXT");
  EXPECT_EQ(FindFile(files, "..\\SUB\\X.TXT"), "X.TXT");
  // ".." leaves only a directory that exists, and stops at the root of the drive.
  EXPECT_EQ(FindFile(files, "NOPE\\..\\X.TXT"), "");
  // The paths are built by appending: GCC 12 at -O3 takes a literal put in front of a
  // temporary string for an overlapping copy (-Wrestrict) that never happens.
  const std::string below = dir.DosDir().substr(3) + "\\SUB\\X.TXT";
  EXPECT_EQ(FindFile(files, std::string("..\\..\\..\\..\\..\\..\\..\\..\\") + below), "X.TXT");
  EXPECT_EQ(FindFile(files, std::string("\\") + below), "X.TXT");
  fs::current_path(saved);
  EXPECT_EXIT(
      {
        DetachFromTerminal();
        CurrentDirectory(files, "Q");
      },
      ::testing::ExitedWithCode(1), "Error 68 in CurrentDirectory");
}

TEST(CommandTail, ArgumentsJoinedByBlanksLeadingBlanksRemoved) {
  struct Case {
    std::vector<std::string> args;
    std::string tail;
  };
  const Case cases[] = {
      {{}, ""},
      {{"   "}, ""},
      {{"  Sales.Lst  "}, "Sales.Lst  "},
      {{"/nd", "SALES.LST"}, "/nd SALES.LST"},
      {{"", "A", "", "B"}, "A  B"},
      {{"A\tB"}, "A\tB"},
  };
  static host::Process* const process = host::MakePosixProcess().release();  // the run's from here on
  for (const Case& c : cases) {
    std::vector<std::string> copies = c.args;
    std::vector<char*> argv{const_cast<char*>("rostrim")};
    for (std::string& arg : copies) argv.push_back(arg.data());
    StartProgram(*process, testing::UnitHost(), static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(CommandTail(), c.tail);
  }
}

// ---- deleting and renaming

TEST_F(FilesTest, DeleteFilesDeletesEveryMatch) {
  dir.Write("A.NDX", "a");
  dir.Write("b.ndx", "b");
  dir.Write("C.TMP", "c");
  fs::create_directories(dir.Host("D.NDX"));
  DeleteFiles(files, dir.Dos("*.ndx"));
  EXPECT_FALSE(dir.Exists("A.NDX"));
  EXPECT_FALSE(dir.Exists("b.ndx"));
  EXPECT_TRUE(dir.Exists("C.TMP"));
  EXPECT_TRUE(dir.Exists("D.NDX"));
  DeleteFiles(files, dir.Dos("c.tmp"));
  EXPECT_FALSE(dir.Exists("C.TMP"));
}

TEST_F(FilesTest, DeleteFilesErrors) {
  dir.Write("A.LST", "a");
  dir.Write("B.LST", "b");
  dir.Write("C.LST", "c");
  chmod(dir.Host("B.LST").c_str(), 0444);
  fs::create_directories(dir.Host("SUB"));
  struct Case {
    const char* name;
    std::string pattern, report;
  };
  const Case cases[] = {
      {"empty pattern", "", "Error 5 in DeleteFiles"},
      {"no match", dir.Dos("NONE.*"), "Error 53 in DeleteFiles"},
      {"a directory is no match", dir.Dos("SUB"), "Error 53 in DeleteFiles"},
      {"missing directory", dir.Dos("NODIR\\A.LST"), "Error 76 in DeleteFiles"},
      {"read-only, also as root", dir.Dos("B.LST"), "Error 75 in DeleteFiles"},
  };
  ExpectEachEndsTheRun(cases, [&](const Case& c) { DeleteFiles(files, c.pattern); });
  EXPECT_TRUE(dir.Exists("A.LST"));
  // A read-only match ends the run at once; the matches before it stay deleted.
  EXPECT_EXIT(
      {
        DetachFromTerminal();
        DeleteFiles(files, dir.Dos("*.LST"));
      },
      ::testing::ExitedWithCode(1), "Error 75 in DeleteFiles");
  EXPECT_FALSE(dir.Exists("A.LST"));
  EXPECT_TRUE(dir.Exists("B.LST"));
  EXPECT_TRUE(dir.Exists("C.LST"));
}

TEST_F(FilesTest, RenameMovesWithinTheDrive) {
  dir.Write("A.TMP", "data");
  fs::create_directories(dir.Host("LISTS"));
  RenameFile(files, dir.Dos("a.tmp"), dir.Dos("lists\\Sales.Lst"));
  EXPECT_FALSE(dir.Exists("A.TMP"));
  EXPECT_EQ(dir.Read("LISTS/Sales.Lst"), "data");  // created as spelled, in the existing directory
  fs::create_directories(dir.Host("OLD"));
  RenameFile(files, dir.Dos("OLD"), dir.Dos("NEW"));  // any kind of entry may be renamed
  EXPECT_TRUE(fs::is_directory(dir.Host("NEW")));
}

TEST_F(FilesTest, RenameErrors) {
  dir.Write("A.LST", "a");
  dir.Write("B.LST", "b");
  fs::create_directories(dir.Host("SUB"));
  fs::create_symlink("NOWHERE", dir.Host("DANGLING"));
  struct Case {
    const char* name;
    std::string from, to, report;
  };
  const Case cases[] = {
      {"onto an existing name", dir.Dos("A.LST"), dir.Dos("B.LST"), "Error 58 in RenameFile"},
      {"onto it in another case", dir.Dos("A.LST"), dir.Dos("b.lst"), "Error 58 in RenameFile"},
      {"onto a directory", dir.Dos("A.LST"), dir.Dos("SUB"), "Error 58 in RenameFile"},
      {"onto a dangling link", dir.Dos("A.LST"), dir.Dos("DANGLING"), "Error 58 in RenameFile"},
      {"onto another drive", dir.Dos("A.LST"), "D:\\A.LST", "Error 74 in RenameFile"},
      {"missing old name", dir.Dos("NONE.LST"), dir.Dos("C.LST"), "Error 53 in RenameFile"},
      {"missing directory in the new name", dir.Dos("A.LST"), dir.Dos("NODIR\\C.LST"), "Error 76 in RenameFile"},
      {"wildcard", dir.Dos("*.LST"), dir.Dos("C.LST"), "Error 64 in RenameFile"},
      {"name over 127", dir.Dos("A.LST"), dir.Dos(std::string(130, 'n')), "Error 64 in RenameFile"},
  };
  ExpectEachEndsTheRun(cases, [&](const Case& c) { RenameFile(files, c.from, c.to); });
  EXPECT_EQ(dir.Read("A.LST"), "a");
  EXPECT_EQ(dir.Read("B.LST"), "b");
}

// A rename within one drive whose directories lie on different host file systems
// moves the file by copying it, as mv does. A link never leads out of a drive, so
// this goes through the drive that is the whole host.
TEST_F(FilesTest, RenameAcrossHostFileSystems) {
  std::string other = "/dev/shm/rostshm-XXXXXX";
  if (!fs::is_directory("/dev/shm") || mkdtemp(other.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
  struct Cleanup {
    std::string path;
    ~Cleanup() { fs::remove_all(path); }
  } cleanup{other};
  fs::create_directory_symlink(other, dir.Host("SHM"));
  dir.Write("A.TMP", "moved bytes");
  chmod(dir.Host("A.TMP").c_str(), 0640);
  dir.Write("SHM/B.LST", "kept");
  // Seen through drive C:, the link leads to the same path below the drive's root.
  EXPECT_EQ(FindFile(files, dir.Dos("SHM\\B.LST")), "");
  RenameFile(files, dir.OnWholeHost("a.tmp"), dir.OnWholeHost("shm\\A.LST"));
  EXPECT_FALSE(dir.Exists("A.TMP"));
  EXPECT_EQ(dir.Read("SHM/A.LST"), "moved bytes");
  EXPECT_EQ(fs::status(dir.Host("SHM/A.LST")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  dir.Write("C.TMP", "c");
  EXPECT_EXIT(
      {
        DetachFromTerminal();
        RenameFile(files, dir.OnWholeHost("C.TMP"), dir.OnWholeHost("SHM\\b.lst"));
      },
      ::testing::ExitedWithCode(1), "Error 58 in RenameFile");
  EXPECT_EQ(dir.Read("SHM/B.LST"), "kept");
  EXPECT_EQ(dir.Read("C.TMP"), "c");
}

// ---- the three open modes

TEST_F(FilesTest, OutputModeEmptiesBeforeTheFirstWrite) {
  dir.Write("OLD.TXT", std::string(1000, 'o'));
  File file = OpenFile(files, dir.Dos("old.txt"), OpenMode::Output);
  EXPECT_EQ(fs::file_size(dir.Host("OLD.TXT")), 0u);
  WriteText(file, "new");
  CloseFile(file);
  CloseFile(file);  // a file that is not open is ignored
  EXPECT_EQ(dir.Read("OLD.TXT"), "new");
  File created = OpenFile(files, dir.Dos("New.Txt"), OpenMode::Output);
  CloseFile(created);
  EXPECT_TRUE(dir.Exists("New.Txt"));
  EXPECT_EQ(dir.Read("New.Txt"), "");
}

// A look at a whole line before it is read may reach into the next block: it shows
// the file's bytes from the first one not taken, and reading goes on as before.
TEST_F(FilesTest, InputAheadAtLeastReachesIntoTheNextBlock) {
  std::string bytes;
  std::mt19937 random(7);
  while (bytes.size() < 700 * 1024) bytes += std::string(random() % 200, static_cast<char>('a' + random() % 26)) + "\r\n";
  dir.Write("LONG.LST", bytes);
  File file = OpenFile(files, dir.Dos("LONG.LST"), OpenMode::Input);
  size_t taken = 0;
  for (int k = 0; !AtEndOfFile(file); ++k) {
    size_t wanted = k % 100 == 0 ? SIZE_MAX : 40000;  // more than a block: as much as a block holds
    std::string_view ahead = InputAheadAtLeast(file, wanted);
    ASSERT_GE(ahead.size(), std::min<size_t>(40000, bytes.size() - taken));
    ASSERT_EQ(ahead, std::string_view(bytes).substr(taken, ahead.size()));
    Text line = ReadLine(file);
    ASSERT_EQ(line, bytes.substr(taken, line.size()));
    taken += line.size() + 2;
  }
  EXPECT_EQ(taken, bytes.size());
  EXPECT_EQ(InputAheadAtLeast(file, 40000), "");
  CloseFile(file);
}

TEST_F(FilesTest, OpenErrors) {
  dir.Write("RO.TXT", "keep");
  chmod(dir.Host("RO.TXT").c_str(), 0444);
  fs::create_directories(dir.Host("SUB"));
  dir.Write("EXISTS.TXT", "keep");
  // Cut at 255 characters, the name below would be LLL...\EXISTS.TXT.
  const std::string longDir(255 - dir.Dos("").size() - std::string_view("\\EXISTS.TXT").size(), 'L');
  ASSERT_EQ(dir.Dos(longDir + "\\EXISTS.TXT").size(), 255u);
  dir.Write(longDir + "/EXISTS.TXT", "another list");
  struct Case {
    const char* name;
    std::function<void()> open;
    std::string report;
  };
  const Case cases[] = {
      {"input, missing file", [&] { OpenFile(files, dir.Dos("NONE.TXT"), OpenMode::Input); }, "Error 53 in OpenFile"},
      {"input, missing directory", [&] { OpenFile(files, dir.Dos("NODIR\\A.TXT"), OpenMode::Input); },
       "Error 76 in OpenFile"},
      {"output, missing directory", [&] { OpenFile(files, dir.Dos("NODIR\\A.TXT"), OpenMode::Output); },
       "Error 76 in OpenFile"},
      {"input, a directory", [&] { OpenFile(files, dir.Dos("SUB"), OpenMode::Input); }, "Error 75 in OpenFile"},
      {"output, read-only file as root", [&] { OpenFile(files, dir.Dos("RO.TXT"), OpenMode::Output); },
       "Error 75 in OpenFile"},
      {"empty name", [&] { OpenFile(files, "", OpenMode::Input); }, "Error 64 in OpenFile"},
      {"wildcard", [&] { OpenFile(files, dir.Dos("*.TXT"), OpenMode::Input); }, "Error 64 in OpenFile"},
      {"no such drive", [&] { OpenFile(files, "Q:\\A.TXT", OpenMode::Input); }, "Error 68 in OpenFile"},
      {"name over 255 names another file once cut",
       [&] { OpenFile(files, dir.Dos(longDir + "\\EXISTS.TXT.EXTRA"), OpenMode::Input); },
       "Error 64 in OpenFile"},
  };
  ExpectEachEndsTheRun(cases, [&](const Case& c) { c.open(); });
  EXPECT_EQ(dir.Read("RO.TXT"), "keep");
  EXPECT_EQ(dir.Read("EXISTS.TXT"), "keep");
}

// Linux's protected-regular rule, for root too: no open for writing reaches another
// user's file in a sticky directory that everyone may write, also through a link of
// the run's own from a directory without the rule. Raw byte mode then reads it only.
TEST_F(FilesTest, WritesNeverOpenAnotherUsersFileInAStickyDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's file";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  ASSERT_EQ(chmod(dir.HostDir().c_str(), 01777), 0);
  dir.Write("PLANTED.TXT", "keep");
  ASSERT_EQ(chown(dir.Host("PLANTED.TXT").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(chmod(dir.Host("PLANTED.TXT").c_str(), 0666), 0);
  fs::create_directories(dir.Host("SUB"));
  fs::create_symlink("../PLANTED.TXT", dir.Host("SUB/LINK.TXT"));
  struct Case {
    const char* name;
    std::function<void()> open;
    std::string report;
  };
  const Case cases[] = {
      {"output", [&] { OpenFile(files, dir.Dos("planted.txt"), OpenMode::Output); }, "Error 75 in OpenFile"},
      {"output through the run's link", [&] { OpenFile(files, dir.Dos("SUB\\LINK.TXT"), OpenMode::Output); },
       "Error 75 in OpenFile"},
      {"raw bytes, then a write", [&] {
         File file = OpenFile(files, dir.Dos("PLANTED.TXT"), OpenMode::RawBytes);
         if (ReadAt(file, 0, 4) == "keep") WriteBlockAt(file, 0, "lost");
         CommitFile(file);
       }, "Error 75 in WriteBytes"},
  };
  ExpectEachEndsTheRun(cases, [&](const Case& c) { c.open(); });
  EXPECT_EQ(dir.Read("PLANTED.TXT"), "keep");
  // The run's own file in the same directory is written.
  dir.Write("OWN.TXT", "old");
  File own = OpenFile(files, dir.Dos("OWN.TXT"), OpenMode::Output);
  WriteText(own, "new");
  CloseFile(own);
  EXPECT_EQ(dir.Read("OWN.TXT"), "new");
}

// ---- a file that takes another's place whole

std::vector<std::string> HiddenNamesIn(const UnitDirectory& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.HostDir()))
    if (entry.path().filename().string()[0] == '.') names.push_back(entry.path().filename().string());
  return names;
}

TEST_F(FilesTest, ReplacementTakesTheNameOnlyWhenWhole) {
  dir.Write("JOBS.BAT", "old");
  File file = CreateReplacement(files, dir.Dos("jobs.bat"));
  WriteText(file, "new");
  WriteLineEnd(file);
  std::vector<std::string> hidden = HiddenNamesIn(dir);
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(hidden[0].rfind(".JOBS.BAT.", 0), 0u) << hidden[0];
  EXPECT_EQ(fs::status(dir.Host(hidden[0])).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(dir.Read("JOBS.BAT"), "old");
  ReplaceFile(file);
  EXPECT_EQ(dir.Read("JOBS.BAT"), "new\r\n");
  EXPECT_TRUE(HiddenNamesIn(dir).empty());

  // Closed without ReplaceFile: nothing of it stays.
  File dropped = CreateReplacement(files, dir.Dos("JOBS.BAT"));
  WriteText(dropped, "dropped");
  CloseFile(dropped);
  EXPECT_EQ(dir.Read("JOBS.BAT"), "new\r\n");
  EXPECT_TRUE(HiddenNamesIn(dir).empty());

  // A new name, and a planted link that is replaced, never written through.
  dir.Write("TARGET.TXT", "target");
  fs::create_symlink("TARGET.TXT", dir.Host("LINK.BAT"));
  for (const char* name : {"NEW.BAT", "LINK.BAT"}) {
    File created = CreateReplacement(files, dir.Dos(name));
    WriteText(created, name);
    ReplaceFile(created);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.Host(name)))) << name;
    EXPECT_EQ(dir.Read(name), name);
  }
  EXPECT_EQ(dir.Read("TARGET.TXT"), "target");
}

TEST_F(FilesTest, ReplacementFailures) {
  dir.Write("JOBS.BAT", "old");
  dir.Write("RO.BAT", "read-only");
  chmod(dir.Host("RO.BAT").c_str(), 0444);
  fs::create_directories(dir.Host("SUB.BAT"));
  struct Case {
    const char* name;
    std::function<void()> run;
    std::string report;
  };
  const Case cases[] = {
      {"a read-only file, also for root", [&] { CreateReplacement(files, dir.Dos("RO.BAT")); }, "Error 75 in OpenFile"},
      {"a directory", [&] { CreateReplacement(files, dir.Dos("SUB.BAT")); }, "Error 75 in OpenFile"},
      {"a missing directory", [&] { CreateReplacement(files, dir.Dos("NODIR\\JOBS.BAT")); }, "Error 76 in OpenFile"},
      {"a fatal error before the replacement",
       [&] {
         File file = CreateReplacement(files, dir.Dos("JOBS.BAT"));
         WriteText(file, "new");
         OpenFile(files, dir.Dos("NONE.TXT"), OpenMode::Input);
       },
       "Error 53 in OpenFile"},
  };
  ExpectEachEndsTheRun(cases, [&](const Case& c) { c.run(); });
  EXPECT_EQ(dir.Read("JOBS.BAT"), "old");
  EXPECT_EQ(dir.Read("RO.BAT"), "read-only");
  EXPECT_TRUE(HiddenNamesIn(dir).empty());
}

// ---- places of names

TEST_F(FilesTest, PlacesOfNames) {
  dir.Write("LISTS/AUTH.TXT", "authority");
  dir.Write("OTHER/AUTH.TXT", "another file of that name");
  fs::create_symlink("AUTH.TXT", dir.Host("LISTS/LINK.LST"));
  fs::create_hard_link(dir.Host("LISTS/AUTH.TXT"), dir.Host("LISTS/HARD.LST"));
  const std::string auth = dir.Dos("LISTS\\AUTH.TXT");
  struct Case {
    const char* name;
    std::string left, right;
    bool same;
  };
  const Case cases[] = {
      {"letter case and slashes", auth, dir.Dos("lists/auth.txt"), true},
      {"\"..\"", auth, dir.Dos("OTHER\\..\\LISTS\\AUTH.TXT"), true},
      {"a link", auth, dir.Dos("LISTS\\LINK.LST"), true},
      {"a hard link", auth, dir.Dos("LISTS\\HARD.LST"), true},
      {"a name that does not exist yet, in two spellings", dir.Dos("LISTS\\NEW.LOG"), dir.Dos("lists\\new.log"),
       true},
      {"the same name in another directory", auth, dir.Dos("OTHER\\AUTH.TXT"), false},
      {"another name that does not exist", dir.Dos("LISTS\\NEW.LOG"), dir.Dos("LISTS\\OLD.LOG"), false},
      {"a missing directory", auth, dir.Dos("NODIR\\..\\LISTS\\AUTH.TXT"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(SamePlace(PlaceOf(files, c.left), PlaceOf(files, c.right)), c.same) << c.name;
}

// The length counts what is still buffered, and writing goes on where it was.
TEST_F(FilesTest, FileLengthCountsWhatIsBuffered) {
  File out = OpenFile(files, dir.Dos("OUT.TXT"), OpenMode::Output);
  WriteText(out, "abc");
  WriteLineEnd(out);
  EXPECT_EQ(FileLength(out), 5);
  WriteText(out, "d");
  CloseFile(out);
  EXPECT_EQ(dir.Read("OUT.TXT"), "abc\r\nd");
}

TEST_F(FilesTest, RawByteModeOnAReadOnlyFileReadsButRefusesWrites) {
  dir.Write("RO.NDX", "0123456789");
  chmod(dir.Host("RO.NDX").c_str(), 0444);
  File file = OpenFile(files, dir.Dos("RO.NDX"), OpenMode::RawBytes);
  EXPECT_EQ(FileLength(file), 10);
  EXPECT_EQ(ReadAt(file, 0, 4), "0123");
  EXPECT_EXIT(
      {
        DetachFromTerminal();
        WriteBlockAt(file, 0, "x");
      },
      ::testing::ExitedWithCode(1), "Error 75 in WriteBytes");
  CloseFile(file);
  EXPECT_EQ(dir.Read("RO.NDX"), "0123456789");
}

// Raw byte mode falls back to write-only access when reading is refused; writes
// over the bytes of the file must still work. Root may read anything, so the
// opening side runs as an ordinary user.
TEST_F(FilesTest, RawByteModeWriteOnlyWritesOverTheFile) {
  dir.Write("WO.NDX", "abc");
  chmod(dir.Host("WO.NDX").c_str(), 0222);
  chmod(fs::path(dir.HostDir()).parent_path().c_str(), 0711);
  chmod(dir.HostDir().c_str(), 0777);
  EXPECT_EXIT(
      {
        DetachFromTerminal();
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::exit(2);
        File file = OpenFile(files, dir.Dos("WO.NDX"), OpenMode::RawBytes);
        WriteBlockAt(file, 1, "X");
        WriteBlockAt(file, 4, "Z");
        CloseFile(file);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  chmod(dir.Host("WO.NDX").c_str(), 0644);
  EXPECT_EQ(dir.Read("WO.NDX"), std::string("aXc\0Z", 5));
}

TEST_F(FilesTest, RawByteBlocksAtPositions) {
  dir.Write("A.DAT", std::string(100, 'a'));
  File file = OpenFile(files, dir.Dos("A.DAT"), OpenMode::RawBytes);
  EXPECT_EQ(ReadAt(file, 0, 16384), std::string(100, 'a'));
  EXPECT_EQ(ReadAt(file, 100, 16384), "");
  EXPECT_EQ(ReadAt(file, 1000, 1), "");
  EXPECT_EQ(ReadAt(file, 98, 5), "aa");
  WriteBlockAt(file, 10, "xyz");
  EXPECT_EQ(ReadAt(file, 9, 5), "axyza");
  EXPECT_EQ(FileLength(file), 100);
  WriteBlockAt(file, 105, "end");  // past the end: the gap reads as zero bytes
  EXPECT_EQ(FileLength(file), 108);
  EXPECT_EQ(ReadAt(file, 99, 20), std::string("a") + std::string(5, '\0') + "end");
  EXPECT_EXIT(
      {
        DetachFromTerminal();
        ReadAt(file, -128, 1);
      },
      ::testing::ExitedWithCode(1), "Error 63 in SetPosition");
  CloseFile(file);
  EXPECT_EQ(dir.Read("A.DAT"),
            std::string(10, 'a') + "xyz" + std::string(87, 'a') + std::string(5, '\0') + "end");
  // A file created anew for blocks only, as the sort index is.
  File created = CreateNewFile(files, dir.Dos("NEW.NDX"), OpenMode::RawBytes);
  EXPECT_EQ(FileLength(created), 0);
  EXPECT_EQ(ReadAt(created, 0, 128), "");
  WriteBlockAt(created, 1026970, "");  // no bytes past the end: the file stays as long as it is
  EXPECT_EQ(FileLength(created), 0);
  WriteBlockAt(created, 0, "runs");
  EXPECT_EQ(ReadAt(created, 2, 8), "ns");
  CloseFile(created);
  EXPECT_EQ(dir.Read("NEW.NDX"), "runs");
}

// Random block writes and reads, in the file and past its end, against a plain copy
// of the file in memory, before and after closing.
TEST_F(FilesTest, RawByteBlocksKeepTheFileExact) {
  std::mt19937 random(20040705);
  constexpr size_t kSpan = 1 << 20;
  std::string model(kSpan + 77, 'm');
  dir.Write("B.DAT", model);
  File file = OpenFile(files, dir.Dos("B.DAT"), OpenMode::RawBytes);
  for (int step = 0; step < 2000; ++step) {
    int64_t at = static_cast<int64_t>(random() % (kSpan + kSpan / 2));
    size_t count = random() % 70000;
    if (random() % 2 == 0) {
      std::string bytes(count, '\0');
      for (char& c : bytes) c = static_cast<char>(random());
      WriteBlockAt(file, at, bytes);
      if (count > 0 && model.size() < at + count) model.resize(static_cast<size_t>(at) + count, '\0');
      model.replace(static_cast<size_t>(at), count, bytes);
    } else {
      std::string expected = static_cast<size_t>(at) < model.size() ? model.substr(static_cast<size_t>(at), count) : "";
      ASSERT_EQ(ReadAt(file, at, count), expected) << "step " << step;
    }
    ASSERT_EQ(FileLength(file), static_cast<int64_t>(model.size())) << "step " << step;
  }
  CloseFile(file);
  EXPECT_TRUE(dir.Read("B.DAT") == model);
}

// ---- what a fatal error leaves

TEST_F(FilesTest, BytesWrittenBeforeAFatalErrorAreInTheFiles) {
  EXPECT_EXIT(
      {
        DetachFromTerminal();
        File out = OpenFile(files, dir.Dos("OUT.TXT"), OpenMode::Output);
        WriteText(out, "header");
        WriteLineEnd(out);
        // The report reaches every table that lives, not only the one that failed.
        Disk other{testing::UnitHost()};
        File raw = OpenFile(other, dir.Dos("RAW.NDX"), OpenMode::RawBytes);
        WriteBlockAt(raw, 998, "abcd");
        OpenFile(files, dir.Dos("NONE.TXT"), OpenMode::Input);
      },
      ::testing::ExitedWithCode(1), "Error 53 in OpenFile");
  EXPECT_EQ(dir.Read("OUT.TXT"), "header\r\n");
  EXPECT_EQ(dir.Read("RAW.NDX"), std::string(998, '\0') + "abcd");
}

// ---- tables of open files

TEST_F(FilesTest, EachTableHoldsEightOpenFiles) {
  dir.Write("IN.TXT", "line\r\n");
  std::vector<File> open;
  for (int k = 0; k < 8; ++k) open.push_back(OpenFile(files, dir.Dos("IN.TXT"), OpenMode::Input));
  EXPECT_EXIT(
      {
        DetachFromTerminal();
        OpenFile(files, dir.Dos("IN.TXT"), OpenMode::Input);
      },
      ::testing::ExitedWithCode(1), "Error 67 in OpenFile");
  // A table of its own is not full, and a closed slot is free again.
  Disk other{testing::UnitHost()};
  File elsewhere = OpenFile(other, dir.Dos("IN.TXT"), OpenMode::Input);
  EXPECT_EQ(ReadLine(elsewhere), "line");
  CloseFile(open[3]);
  File again = OpenFile(files, dir.Dos("IN.TXT"), OpenMode::Input);
  EXPECT_EQ(ReadLine(again), "line");
  // A closed file names no file any more.
  EXPECT_EQ(FileName(open[3]), "");
}

TEST_F(FilesTest, TheEndOfTheRunWritesBackEveryTable) {
  EXPECT_EXIT(
      {
        DetachFromTerminal();
        Disk other{testing::UnitHost()};
        File first = OpenFile(files, dir.Dos("ONE.TXT"), OpenMode::Output);
        File second = OpenFile(other, dir.Dos("TWO.TXT"), OpenMode::Output);
        WriteText(first, "one");
        WriteText(second, "two");
        EndProgram(3);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EQ(dir.Read("ONE.TXT"), "one");
  EXPECT_EQ(dir.Read("TWO.TXT"), "two");
}

TEST_F(FilesTest, ATableThatGoesClosesItsFiles) {
  dir.Write("JOBS.BAT", "old");
  {
    Disk scoped{testing::UnitHost()};
    File out = OpenFile(scoped, dir.Dos("OUT.TXT"), OpenMode::Output);
    WriteText(out, "kept");
    File replacement = CreateReplacement(scoped, dir.Dos("JOBS.BAT"));
    WriteText(replacement, "never whole");
  }
  EXPECT_EQ(dir.Read("OUT.TXT"), "kept");
  EXPECT_EQ(dir.Read("JOBS.BAT"), "old");
  EXPECT_TRUE(HiddenNamesIn(dir).empty());
}

TEST_F(FilesTest, FullDiskIsError61) {
  // A file size limit stands in for a full disk.
  auto limit = [] {
    struct rlimit small = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &small);
    signal(SIGXFSZ, SIG_IGN);
  };
  EXPECT_EXIT(
      {
        DetachFromTerminal();
        limit();
        File out = OpenFile(files, dir.Dos("OUT.TXT"), OpenMode::Output);
        for (int k = 0; k < 1000; ++k) WriteText(out, "0123456789");
        CloseFile(out);
      },
      ::testing::ExitedWithCode(1), "Error 61 in (WriteText|CloseFile) " + std::string("C:\\\\u-"));
  EXPECT_EQ(fs::file_size(dir.Host("OUT.TXT")), 4096u);
  EXPECT_EXIT(
      {
        DetachFromTerminal();
        limit();
        File raw = OpenFile(files, dir.Dos("RAW.NDX"), OpenMode::RawBytes);
        for (int k = 0; k < 100; ++k) WriteBlockAt(raw, k * 128, std::string(128, 'r'));
        CloseFile(raw);
      },
      ::testing::ExitedWithCode(1), "Error 61 in WriteBytes");
}

// ---- identities and rights

TEST_F(FilesTest, IdentitiesOfOpenFilesAndOfNames) {
  dir.Write("SALES.LST", "a@b\r\n");
  ASSERT_EQ(chmod(dir.Host("SALES.LST").c_str(), 06754), 0);
  fs::create_symlink(dir.Host("SALES.LST"), dir.Host("LINK.LST"));
  fs::create_directory(dir.Host("SUB"));
  File member = OpenFile(files, dir.Dos("SALES.LST"), OpenMode::Input);
  FileIdentity opened = IdentityOf(member);
  CloseFile(member);
  EXPECT_EQ(opened.type, EntryType::File);
  EXPECT_EQ(opened.size, 5);
  EXPECT_EQ(opened.mode, 06754u);
  FileIdentity named = IdentityUnder(files, dir.Dos("sales.lst"));
  EXPECT_EQ(named.type, EntryType::File);
  EXPECT_EQ(named.device, opened.device);
  EXPECT_EQ(named.inode, opened.inode);
  EXPECT_EQ(named.modified, opened.modified);
  EXPECT_EQ(IdentityUnder(files, dir.Dos("LINK.LST")).type, EntryType::Link);
  EXPECT_NE(IdentityUnder(files, dir.Dos("LINK.LST")).inode, opened.inode);
  EXPECT_EQ(IdentityUnder(files, dir.Dos("SUB")).type, EntryType::Directory);
  EXPECT_EQ(IdentityUnder(files, dir.Dos("NONE.LST")).type, EntryType::Missing);
  EXPECT_EQ(IdentityUnder(files, dir.Dos("NODIR\\NONE.LST")).type, EntryType::Missing);
}

// Whatever stands under a work file's name is never opened or followed: the new
// file takes the name, what stood there is swapped out and removed, a directory only
// when empty (a full one stays beside, under a hidden name, with all it holds).
TEST_F(FilesTest, NewFileTakesTheNameWhateverStandsThere) {
  dir.Write("TARGET", "keep");
  for (const testing::PlantedEntry& c : testing::PlantedEntries(dir)) {
    SCOPED_TRACE(c.name);
    for (OpenMode mode : {OpenMode::Output, OpenMode::RawBytes}) {
      c.plant(dir.Host("WORK.TMP"));
      File work = CreateNewFile(files, dir.Dos("WORK.TMP"), mode);
      ASSERT_TRUE(IsOpen(work));
      if (mode == OpenMode::Output) WriteText(work, "new");
      else WriteBlockAt(work, 0, "new");
      CloseFile(work);
      struct stat info;
      ASSERT_EQ(lstat(dir.Host("WORK.TMP").c_str(), &info), 0);
      EXPECT_TRUE(S_ISREG(info.st_mode));
      EXPECT_EQ(info.st_mode & 07777, 0600u);
      EXPECT_EQ(dir.Read("WORK.TMP"), "new");
      std::vector<std::string> beside;
      for (const auto& entry : fs::directory_iterator(dir.HostDir()))
        if (entry.path().filename().string().rfind(".WORK.TMP.", 0) == 0) beside.push_back(entry.path());
      ASSERT_EQ(beside.size(), c.full ? 1u : 0u);
      if (c.full) {
        EXPECT_EQ(testing::ReadWholeFile(beside[0] + "/INSIDE"), "keep");
        fs::remove_all(beside[0]);
      }
      ASSERT_TRUE(fs::remove(dir.Host("WORK.TMP")));
    }
  }
  EXPECT_EQ(dir.Read("TARGET"), "keep");
  EXPECT_FALSE(dir.Exists("NOWHERE"));
}

// A name looked up once is used by the spelling found from then on: a spelling of
// another letter case that appears later is another file, never made or taken for
// this one.
TEST_F(FilesTest, NamesLookedUpOnceKeepTheirSpelling) {
  dir.Write("Stale.ndx", "stale");
  ExactName stale = ExactNameOf(files, dir.Dos("STALE.NDX"));
  ExactName fresh = ExactNameOf(files, dir.Dos("FRESH.NDX"));
  dir.Write("fresh.ndx", "planted");
  ASSERT_TRUE(fs::remove(dir.Host("Stale.ndx")));
  File made = CreateNewFile(files, stale, OpenMode::RawBytes);
  ASSERT_TRUE(IsOpen(made));
  WriteBlockAt(made, 0, "new");
  CloseFile(made);
  EXPECT_EQ(dir.Read("Stale.ndx"), "new");
  // Made under its own spelling, beside the other.
  made = CreateNewFile(files, fresh, OpenMode::Output);
  ASSERT_TRUE(IsOpen(made));
  CloseFile(made);
  EXPECT_TRUE(dir.Exists("FRESH.NDX"));
  EXPECT_EQ(dir.Read("fresh.ndx"), "planted");
}

TEST_F(FilesTest, AnOrdinaryFileDeletedWhereItWasFound) {
  dir.Write("OLD.BAK", "old");
  ExactName old = ExactNameOf(files, dir.Dos("old.bak"));
  dir.Write("old.bak", "another spelling");
  DeleteOrdinaryFile(files, old);
  EXPECT_FALSE(dir.Exists("OLD.BAK"));
  EXPECT_EQ(dir.Read("old.bak"), "another spelling");
  // Nothing there, or no ordinary file: nothing done.
  DeleteOrdinaryFile(files, old);
  fs::create_directories(dir.Host("SUB.BAK"));
  DeleteOrdinaryFile(files, ExactNameOf(files, dir.Dos("SUB.BAK")));
  EXPECT_TRUE(dir.Exists("SUB.BAK"));
  dir.Write("RO.BAK", "read-only");
  chmod(dir.Host("RO.BAK").c_str(), 0444);
  EXPECT_EXIT(
      {
        DetachFromTerminal();
        DeleteOrdinaryFile(files, ExactNameOf(files, dir.Dos("RO.BAK")));
      },
      ::testing::ExitedWithCode(1), "Error 75 in DeleteFiles");
  EXPECT_TRUE(dir.Exists("RO.BAK"));
}

// A new work file is the run's user's alone; given the rights of a member file it
// takes its permission bits but never a set-id or sticky bit.
TEST_F(FilesTest, RightsWithoutSetIdBits) {
  dir.Write("SALES.LST", "a@b\r\n");
  ASSERT_EQ(chmod(dir.Host("SALES.LST").c_str(), 07754), 0);
  File member = OpenFile(files, dir.Dos("SALES.LST"), OpenMode::Input);
  FileIdentity model = IdentityOf(member);
  CloseFile(member);
  File work = CreateNewFile(files, dir.Dos("WORK.TMP"), OpenMode::Output);
  struct stat info;
  ASSERT_EQ(stat(dir.Host("WORK.TMP").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  TakeAccessOf(work, model);
  ASSERT_EQ(stat(dir.Host("WORK.TMP").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0754u);
  CloseFile(work);
}

TEST_F(FilesTest, PeekAndRewindAnInputFile) {
  dir.Write("LINES.TXT", "CLOSED\r\nb@x\r\n");
  File file = OpenFile(files, dir.Dos("LINES.TXT"), OpenMode::Input);
  EXPECT_EQ(PeekInput(file, 4), "CLOS");
  EXPECT_EQ(PeekInput(file, 100), "CLOSED\r\nb@x\r\n");
  EXPECT_EQ(ReadLine(file), "CLOSED");
  EXPECT_EQ(ReadLine(file), "b@x");
  RewindFile(file);
  EXPECT_EQ(ReadLine(file), "CLOSED");
  CloseFile(file);
}

// ---- the lock file

// Takes the lock in a child process, which ends (removing its lock file) with 0
// when it took the lock, 1 when a live run holds it, or the error number.
int LockInChild(const std::string& dosName, bool asNobody = false) {
  pid_t child = fork();
  if (child == 0) {
    if (asNobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
    bool taken = false;
    host::Resolved entry;
    Error error = testing::UnitHost().ResolvePath(dosName, entry);
    if (!Failed(error)) error = testing::UnitHost().LockHostFile(entry, taken);
    testing::UnitHost().ReleaseLocks();
    std::exit(Failed(error) ? NumberOf(error) : taken ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(FilesTest, LockFileOfTheRunsUserAlone) {
  const std::string lock = dir.Host("rostrim.lck");
  const std::string lockName = dir.Dos("rostrim.lck");
  // Taken and removed at the end.
  EXPECT_EQ(LockInChild(lockName), 0);
  EXPECT_FALSE(dir.Exists("rostrim.lck"));
  // Left by a killed run: taken over.
  dir.Write("rostrim.lck", "");
  ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
  EXPECT_EQ(LockInChild(lockName), 0);
  EXPECT_FALSE(dir.Exists("rostrim.lck"));
  // Held by a live run.
  int held = open(lock.c_str(), O_RDONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(LockInChild(lockName), 1);
  EXPECT_TRUE(dir.Exists("rostrim.lck"));
  close(held);
  fs::remove(lock);
  // A planted link is removed, never followed; its target stays as it was.
  dir.Write("TARGET", "keep");
  fs::create_symlink(dir.Host("TARGET"), lock);
  EXPECT_EQ(LockInChild(lockName), 0);
  EXPECT_FALSE(dir.Exists("rostrim.lck"));
  EXPECT_EQ(dir.Read("TARGET"), "keep");
  // A second name of another file is no lock file either.
  fs::create_hard_link(dir.Host("TARGET"), lock);
  EXPECT_EQ(LockInChild(lockName), 0);
  EXPECT_FALSE(dir.Exists("rostrim.lck"));
  EXPECT_EQ(dir.Read("TARGET"), "keep");
}

// Another user's file under the name in a sticky directory: the run may not remove it.
TEST_F(FilesTest, LockFileOfAnotherUserThatCannotBeRemoved) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  // The drive's root, made by the tests, lets the other user pass for this test.
  const std::string root = fs::path(dir.HostDir()).parent_path().string();
  const fs::perms rootPermissions = fs::status(root).permissions();
  fs::permissions(root, fs::perms::others_exec, fs::perm_options::add);
  ASSERT_EQ(chmod(dir.HostDir().c_str(), 01777), 0);
  dir.Write("rostrim.lck", "");
  ASSERT_EQ(chmod(dir.Host("rostrim.lck").c_str(), 0600), 0);
  EXPECT_EQ(LockInChild(dir.Dos("rostrim.lck"), true), NumberOf(Error::kAnotherUsersEntry));
  EXPECT_TRUE(dir.Exists("rostrim.lck"));
  fs::permissions(root, rootPermissions);
}

TEST(ErrorFromHost, TheTable) {
  struct Case {
    int hostError, number;
  };
  const Case cases[] = {
      {0, 0},        {ENOENT, 53},  {ENOTDIR, 76}, {EACCES, 75}, {EPERM, 75},    {ENOSPC, 61},
      {EDQUOT, 61},  {EFBIG, 61},   {EROFS, 70},   {EAGAIN, 70}, {EBUSY, 70},    {EIO, 72},
      {EMFILE, 67},  {ENFILE, 67},  {EXDEV, 74},   {EEXIST, 58}, {ENOMEM, 7},    {ENXIO, 71},
      {EBADF, 51},   {EINVAL, 51},  {ENAMETOOLONG, 64},
  };
  for (const Case& c : cases) EXPECT_EQ(NumberOf(host::ErrorFromHost(c.hostError)), c.number) << c.hostError;
}

}  // namespace
}  // namespace rost
