// File services of the test's own, over a temporary directory of its own: the drive
// table belongs to the object, so no DOS_DRIVE_<L> of the process decides it, and the
// file layer works on whatever file services it is built on, also one that stands in front
// of the real one and fails, which implements the file operations and nothing else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <map>

#include "files.h"
#include "host/host.h"
#include "host/proxy_host.h"
#include "support/temp_drive.h"
#include "support/tool_run.h"
#include "text.h"

namespace rost {
namespace {

host::DriveRoots RootsWithDriveC(const std::string& hostDir) {
  host::DriveRoots roots;
  roots['C' - 'A'] = hostDir;
  return roots;
}

// Sets an environment variable for the life of one test, and puts back what it was.
class VariableInPlace {
 public:
  VariableInPlace(const char* name, const std::string& value) : name_(name) {
    const char* before = getenv(name);
    if (before != nullptr) before_ = before;
    wasSet_ = before != nullptr;
    setenv(name, value.c_str(), 1);
  }
  ~VariableInPlace() {
    if (wasSet_)
      setenv(name_, before_.c_str(), 1);
    else
      unsetenv(name_);
  }
  VariableInPlace(const VariableInPlace&) = delete;
  VariableInPlace& operator=(const VariableInPlace&) = delete;

 private:
  const char* name_;
  std::string before_;
  bool wasSet_ = false;
};

TEST(OwnHost, HasTheDrivesItIsGivenAndNoneOfTheEnvironment) {
  testing::TempDrive drive;
  VariableInPlace driveD("DOS_DRIVE_D", drive.Root());
  VariableInPlace driveC("DOS_DRIVE_C", "");
  std::unique_ptr<host::FileServices> own = host::MakePosixFileServices(RootsWithDriveC(drive.Root()));
  EXPECT_TRUE(own->DriveExists('C'));
  EXPECT_FALSE(own->DriveExists('D'));
  // Its drive C: is chosen, so a run as the superuser goes ahead on it.
  EXPECT_TRUE(own->DriveCChosen());
  EXPECT_FALSE(host::MakePosixFileServices()->DriveCChosen());

  drive.Write("LISTS/Sales.Lst", "a@b.example\r\n");
  host::Resolved entry;
  ASSERT_EQ(own->ResolvePath("C:\\lists\\SALES.LST", entry), Error::kNone);
  EXPECT_TRUE(entry.exists);
  EXPECT_EQ(entry.name, "Sales.Lst");
  EXPECT_EQ(entry.HostPath(), drive.Host("LISTS/Sales.Lst"));
  host::Resolved elsewhere;
  EXPECT_EQ(own->ResolvePath("D:\\SALES.LST", elsewhere), Error::kNoDrive);
}

TEST(OwnHost, CarriesTheFileLayer) {
  testing::TempDrive drive;
  std::unique_ptr<host::FileServices> own = host::MakePosixFileServices(RootsWithDriveC(drive.Root()));
  Disk files(*own);
  File out = OpenFile(files, "C:\\NEW.LST", OpenMode::Output);
  WriteText(out, "x@y.example");
  WriteLineEnd(out);
  CloseFile(out);
  EXPECT_EQ(drive.Read("NEW.LST"), "x@y.example\r\n");
  EXPECT_EQ(FindFile(files, "C:\\new.*"), "NEW.LST");
}

// A DOS name resolved by file services, expected to resolve without an error.
host::Resolved ResolvedOn(host::FileServices& disk, const char* dosName) {
  host::Resolved entry;
  EXPECT_EQ(disk.ResolvePath(dosName, entry), Error::kNone) << dosName;
  return entry;
}

// The host's view of a failure is that of the file services that met it, for the
// fatal report: others of the same process have none, and a new lookup forgets it.
TEST(OwnHost, KeepsItsOwnViewOfItsLastFailure) {
  testing::TempDrive drive;
  std::unique_ptr<host::FileServices> failed = host::MakePosixFileServices(RootsWithDriveC(drive.Root()));
  std::unique_ptr<host::FileServices> other = host::MakePosixFileServices(RootsWithDriveC(drive.Root()));
  host::Resolved missing = ResolvedOn(*failed, "C:\\MISSING.LST");
  int handle = -1;
  EXPECT_EQ(failed->OpenHostFile(missing, host::Access::Read, host::Creation::MustExist, false, handle),
            Error::kFileNotFound);
  EXPECT_EQ(failed->FailureView(Error::kFileNotFound), drive.Host("MISSING.LST") + ": No such file or directory");
  EXPECT_EQ(failed->FailureView(Error::kDiskFull), "");
  EXPECT_EQ(other->FailureView(Error::kFileNotFound), "");
  ResolvedOn(*failed, "C:\\");
  EXPECT_EQ(failed->FailureView(Error::kFileNotFound), "");
}

// A file opened for a started program's output owns its handle: it goes
// back to the host when the file goes, and only once.
TEST(OwnHost, AnOutputFileClosesItsHandleWhenItGoes) {
  testing::TempDrive drive;
  std::unique_ptr<host::FileServices> own = host::MakePosixFileServices(RootsWithDriveC(drive.Root()));
  std::unique_ptr<host::HostFile> file;
  ASSERT_EQ(own->OpenOutputFile(ResolvedOn(*own, "C:\\OUT.LOG"), false, file), Error::kNone);
  ASSERT_TRUE(file);
  int handle = file->Handle();
  EXPECT_GE(fcntl(handle, F_GETFD), 0);
  file->Close();
  EXPECT_EQ(file->Handle(), -1);
  EXPECT_EQ(fcntl(handle, F_GETFD), -1);
  ASSERT_EQ(own->OpenOutputFile(ResolvedOn(*own, "C:\\OUT.LOG"), true, file), Error::kNone);
  handle = file->Handle();
  file.reset();
  EXPECT_EQ(fcntl(handle, F_GETFD), -1);
}

// The entry a DOS name denotes as the directory stores it; "(none)" when absent.
std::string StoredAs(host::FileServices& disk, const char* dosName) {
  host::Resolved entry = ResolvedOn(disk, dosName);
  return entry.exists ? entry.name : std::string("(none)");
}

// Empty files of list-like names that make a directory one of many entries.
void WriteOtherLists(const testing::TempDrive& drive, const std::string& dir, int count) {
  for (int k = 0; k < count; ++k) drive.Write(dir + "/L" + std::to_string(10000 + k) + ".LST", "");
}

// A directory of a few entries, and one of thousands, where a name not spelled as
// stored is looked for otherwise (host_posix_drives.cpp).
constexpr int kManyEntries = 3000;

// A name that is not spelled as stored is looked for in the directory as it stands:
// every entry that comes, goes or changes its name since the last lookup, however
// soon (within one tick of the file system's clock), is seen by the next one, this
// process's own changes too.
TEST(OwnHost, CaseBlindLookupsSeeEveryChangeOfTheDirectory) {
  for (int others : {0, kManyEntries}) {
    SCOPED_TRACE(others);
    testing::TempDrive drive;
    WriteOtherLists(drive, "", others);
    drive.Write("Other.Lst", "");
    std::unique_ptr<host::FileServices> own = host::MakePosixFileServices(RootsWithDriveC(drive.Root()));
    auto storedAs = [&](const char* dosName) { return StoredAs(*own, dosName); };
    EXPECT_EQ(storedAs("C:\\work.ndx"), "(none)");
    EXPECT_EQ(storedAs("C:\\OTHER.LST"), "Other.Lst");
    drive.Write("WORK.NDX", "");
    EXPECT_EQ(storedAs("C:\\work.ndx"), "WORK.NDX");
    std::filesystem::rename(drive.Host("WORK.NDX"), drive.Host("Work.Ndx"));
    EXPECT_EQ(storedAs("C:\\work.ndx"), "Work.Ndx");
    // Two spellings of one name: the first in byte order.
    drive.Write("WORK.ndx", "");
    EXPECT_EQ(storedAs("C:\\work.NDX"), "WORK.ndx");
    std::filesystem::remove(drive.Host("WORK.ndx"));
    EXPECT_EQ(storedAs("C:\\work.NDX"), "Work.Ndx");
    std::filesystem::remove(drive.Host("Work.Ndx"));
    EXPECT_EQ(storedAs("C:\\work.ndx"), "(none)");
    {
      Disk files(*own);
      File out = OpenFile(files, "C:\\Work.Ndx", OpenMode::Output);
      CloseFile(out);
    }
    EXPECT_EQ(storedAs("C:\\WORK.NDX"), "Work.Ndx");
    EXPECT_EQ(storedAs("C:\\other.lst"), "Other.Lst");
  }
}

// Case-blind lookups see the host's own creates, renames and removals, in one
// directory, between two handles of it and from one directory to another, and a
// change of someone else's right after them.
TEST(OwnHost, CaseBlindLookupsFollowTheHostsOwnChanges) {
  testing::TempDrive drive;
  drive.Write("LISTS/Other.Lst", "");
  std::unique_ptr<host::FileServices> own = host::MakePosixFileServices(RootsWithDriveC(drive.Root()));
  auto resolve = [&](const char* dosName) { return ResolvedOn(*own, dosName); };
  struct Lookup {
    const char* dosName;
    const char* stored;
  };
  struct Change {
    const char* what;
    std::function<void()> make;
    std::vector<Lookup> then;
  };
  const Change changes[] = {
      {"nothing yet", [] {}, {{"C:\\LISTS\\work.ndx", "(none)"}, {"C:\\moved.tmp", "(none)"}}},
      {"a new file",
       [&] {
         int handle = -1;
         ASSERT_EQ(own->OpenHostFile(resolve("C:\\LISTS\\Work.Ndx"), host::Access::Write, host::Creation::MustBeNew,
                                     false, handle),
                   Error::kNone);
         own->CloseHostFile(handle);
       },
       {{"C:\\LISTS\\WORK.NDX", "Work.Ndx"}, {"C:\\LISTS\\other.lst", "Other.Lst"}}},
      {"a rename in the directory",
       [&] {
         ASSERT_EQ(own->RenameHostFile(resolve("C:\\LISTS\\Work.Ndx"), resolve("C:\\LISTS\\Sorted.Tmp")), Error::kNone);
       },
       {{"C:\\LISTS\\work.ndx", "(none)"}, {"C:\\LISTS\\SORTED.TMP", "Sorted.Tmp"}}},
      {"a move to another directory",
       [&] {
         ASSERT_EQ(own->RenameHostFile(resolve("C:\\LISTS\\Sorted.Tmp"), resolve("C:\\Moved.Tmp")), Error::kNone);
       },
       {{"C:\\LISTS\\sorted.tmp", "(none)"}, {"C:\\MOVED.TMP", "Moved.Tmp"}}},
      {"a removal", [&] { ASSERT_EQ(own->DeleteHostFile(resolve("C:\\Moved.Tmp")), Error::kNone); },
       {{"C:\\moved.tmp", "(none)"}}},
      {"another's file right after the host's own",
       [&] {
         int handle = -1;
         ASSERT_EQ(own->OpenHostFile(resolve("C:\\LISTS\\Own.Ndx"), host::Access::Write, host::Creation::MustBeNew,
                                     false, handle),
                   Error::kNone);
         own->CloseHostFile(handle);
         drive.Write("LISTS/EXTRA.LST", "");
       },
       {{"C:\\LISTS\\own.ndx", "Own.Ndx"}, {"C:\\LISTS\\extra.lst", "EXTRA.LST"}}},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    change.make();
    for (const Lookup& lookup : change.then) EXPECT_EQ(StoredAs(*own, lookup.dosName), lookup.stored) << lookup.dosName;
  }
}

// Counts the steps that lookups ask about: how a name not spelled as stored was
// looked for (List: the directory read; Probe: its spellings looked up one by one).
class StepCounter final : public host::StepHook {
 public:
  Error Check(host::Step step) override {
    ++counts_[step];
    return Error::kNone;
  }
  int Of(host::Step step) const { return counts_.count(step) == 0 ? 0 : counts_.at(step); }
  void Clear() { counts_.clear(); }

 private:
  std::map<host::Step, int> counts_;
};

// Entries that spell one name in several letter cases, by ASCII letters and by the
// code page 437 pairs: whichever way the directory is asked (a small one is read, a
// crowded one asked for each spelling, a name of few letters looked up spelling by
// spelling in either), the entry is the first of them in byte order, and the
// first other spelling beside it is the next.
TEST(OwnHost, CaseBlindLookupsFindTheFirstSpellingInByteOrderEitherWay) {
  struct Case {
    const char* what;
    std::vector<std::string> stored;
    std::string name;   // looked up in LISTS
    std::string entry;  // "(none)" when no entry is that name
    bool fewLetters;
    std::string other = "";  // the first other spelling beside the entry, in byte order
  };
  const Case cases[] = {
      {"ASCII letters", {"Work.Ndx", "work.NDX", "WORK.ndx"}, "work.ndx", "WORK.ndx", false, "Work.Ndx"},
      {"a name of four letters", {"m.Bak", "M.bak", "m.bak"}, "m.BAK", "M.bak", true, "m.Bak"},
      // Ü is 9Ah, ü 81h: here the lower case comes first in byte order.
      {"a code page 437 pair", {"\x9ax.LST", "\x81X.LST"}, "\x9aX.lst", "\x81X.LST", false, "\x9ax.LST"},
      {"a name that rostgen upper-cased", {"m\x81ller.lst"}, "M\x9aLLER.LST", "m\x81ller.lst", false},
      {"upper case stored, lower case asked", {"\x80\x8e\x8f\x90\x99\xa5.LST"}, "\x87\x84\x86\x82\x94\xa4.lst",
       "\x80\x8e\x8f\x90\x99\xa5.LST", false},
      {"few letters in code page 437", {"\x81.\x90"}, "\x9a.\x82", "\x81.\x90", true},
      {"an accented letter without a pair", {"\x83X.LST"}, "\x8eX.LST", "(none)", false},
      {"the 0x20 bit of a byte that is no letter", {"\x81X.LST"}, "\xa1X.LST", "(none)", true},
  };
  for (int others : {0, kManyEntries}) {
    testing::TempDrive drive;
    WriteOtherLists(drive, "LISTS", others);
    StepCounter steps;
    std::unique_ptr<host::FileServices> own = host::MakePosixFileServices(RootsWithDriveC(drive.Root()), &steps);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (others > 0 ? ", among many entries" : ", in a small directory"));
      for (const std::string& name : c.stored) drive.Write("LISTS/" + name, "");
      steps.Clear();
      EXPECT_EQ(StoredAs(*own, ("C:\\LISTS\\" + c.name).c_str()), c.entry);
      EXPECT_EQ(steps.Of(host::Step::Probe), c.fewLetters || others > 0 ? 1 : 0);
      EXPECT_EQ(steps.Of(host::Step::List), c.fewLetters ? 0 : 1);
      if (c.entry != "(none)") {
        std::string other = "(not asked)";
        EXPECT_EQ(own->FindOtherSpelling(ResolvedOn(*own, ("C:\\LISTS\\" + c.entry).c_str()), other), Error::kNone);
        EXPECT_EQ(other, c.other);
      }
      for (const std::string& name : c.stored) std::filesystem::remove(drive.Host("LISTS/" + name));
    }
  }
}

// A name as long as the host allows is found in any letter case: its spellings are
// too many to look up, so the directory is read, a crowded one too. A longer name
// is in no directory: looking for it neither reads the directory nor looks up a
// spelling, and a directory of such a name is a path not found.
TEST(OwnHost, NamesAsLongAsTheHostAllowsAndLonger) {
  const std::string longest = std::string(NAME_MAX - 4, 'n') + ".lst";
  const std::string longestUpper = std::string(NAME_MAX - 4, 'N') + ".LST";
  const std::string tooLong = std::string(NAME_MAX + 1, 'N');
  for (int others : {0, kManyEntries}) {
    SCOPED_TRACE(others);
    testing::TempDrive drive;
    WriteOtherLists(drive, "", others);
    drive.Write(longest, "");
    StepCounter steps;
    std::unique_ptr<host::FileServices> own = host::MakePosixFileServices(RootsWithDriveC(drive.Root()), &steps);
    EXPECT_EQ(StoredAs(*own, ("C:\\" + longestUpper).c_str()), longest);
    EXPECT_EQ(steps.Of(host::Step::List), 1);
    EXPECT_EQ(steps.Of(host::Step::Probe), 0);
    steps.Clear();
    EXPECT_EQ(StoredAs(*own, ("C:\\" + tooLong).c_str()), "(none)");
    host::Resolved below;
    EXPECT_EQ(own->ResolvePath("C:\\" + tooLong + "\\SALES.LST", below), Error::kPathNotFound);
    EXPECT_EQ(steps.Of(host::Step::List) + steps.Of(host::Step::Probe), 0);
  }
}

// A disk that takes two writes and fails the third as a full disk.
class ThirdWriteFails final : public host::ProxyFileServices {
 public:
  using ProxyFileServices::ProxyFileServices;
  Error WriteHostFile(int handle, int64_t offset, const char* bytes, size_t count, size_t& put) override {
    put = 0;
    if (++writes_ == 3) return Error::kDiskFull;
    return real_.WriteHostFile(handle, offset, bytes, count, put);
  }

 private:
  int writes_ = 0;
};

TEST(OwnHost, ADiskThatFailsEndsTheRunThroughTheReport) {
  testing::TempDrive drive;
  std::unique_ptr<host::FileServices> own = host::MakePosixFileServices(RootsWithDriveC(drive.Root()));
  ThirdWriteFails failing(*own);
  EXPECT_EXIT(
      {
        testing::DetachFromTerminal();
        Disk files(failing);
        File raw = OpenFile(files, "C:\\RUNS.NDX", OpenMode::RawBytes);
        WriteBlockAt(raw, 0, "one ");
        WriteBlockAt(raw, 4, "two ");
        WriteBlockAt(raw, 8, "three");
      },
      ::testing::ExitedWithCode(1), "Error 61 in WriteBytes C:.RUNS\\.NDX");
  EXPECT_EQ(drive.Read("RUNS.NDX"), "one two ");
}

}  // namespace
}  // namespace rost
