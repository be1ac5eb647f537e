// A disk of the test's own, over a temporary directory of its own: the drive table
// belongs to the disk object, so no DOS_DRIVE_<L> of the process decides it, and the
// file layer works on whatever disk it is built on, also one that stands in front
// of the real one and fails, which implements the file operations and nothing else.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>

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
  std::unique_ptr<host::Disk> own = host::MakePosixDisk(RootsWithDriveC(drive.Root()));
  EXPECT_TRUE(own->DriveExists('C'));
  EXPECT_FALSE(own->DriveExists('D'));
  // Its drive C: is chosen, so a run as the superuser goes ahead on it.
  EXPECT_TRUE(own->DriveCChosen());
  EXPECT_FALSE(host::MakePosixDisk()->DriveCChosen());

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
  std::unique_ptr<host::Disk> own = host::MakePosixDisk(RootsWithDriveC(drive.Root()));
  Disk files(*own);
  File out = OpenFile(files, "C:\\NEW.LST", OpenMode::Output);
  WriteText(out, "x@y.example");
  WriteLineEnd(out);
  CloseFile(out);
  EXPECT_EQ(drive.Read("NEW.LST"), "x@y.example\r\n");
  EXPECT_EQ(FindFile(files, "C:\\new.*"), "NEW.LST");
}

// A DOS name resolved on a disk, expected to resolve without an error.
host::Resolved ResolvedOn(host::Disk& disk, const char* dosName) {
  host::Resolved entry;
  EXPECT_EQ(disk.ResolvePath(dosName, entry), Error::kNone) << dosName;
  return entry;
}

// The entry a DOS name denotes as the directory stores it; "(none)" when absent.
std::string StoredAs(host::Disk& disk, const char* dosName) {
  host::Resolved entry = ResolvedOn(disk, dosName);
  return entry.exists ? entry.name : std::string("(none)");
}

// A name that is not spelled as stored is looked for in a listing of the
// directory: every entry that comes, goes or changes its name since, however soon,
// is seen by the next lookup, this process's own changes too.
TEST(OwnHost, CaseBlindLookupsSeeEveryChangeOfTheDirectory) {
  testing::TempDrive drive;
  drive.Write("Other.Lst", "");
  std::unique_ptr<host::Disk> own = host::MakePosixDisk(RootsWithDriveC(drive.Root()));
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

// The listing that a case-blind lookup read follows the host's own creates,
// renames and removals, in one directory, between two handles of it and from one
// directory to another, and still sees a change of someone else's after them.
TEST(OwnHost, CaseBlindLookupsFollowTheHostsOwnChanges) {
  testing::TempDrive drive;
  drive.Write("LISTS/Other.Lst", "");
  std::unique_ptr<host::Disk> own = host::MakePosixDisk(RootsWithDriveC(drive.Root()));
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

// A disk that takes two writes and fails the third as a full disk.
class ThirdWriteFails final : public host::ProxyDisk {
 public:
  using ProxyDisk::ProxyDisk;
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
  std::unique_ptr<host::Disk> own = host::MakePosixDisk(RootsWithDriveC(drive.Root()));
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
