// Two rostrim runs in one current directory share the work files. While a first
// run holds them (it is held stopped at one of its host operations), a second run
// refuses with exit status 1 and touches nothing, and the first run then ends as if
// it had been alone.
#include <gtest/gtest.h>

#include "fault_run.h"
#include "list_checks.h"

namespace rost::testing {
namespace {

const ListFiles kList = {
    Crlf("+ERRORS-TO:=owner@site.test\nbob@Site.TEST\nann@site.test\nAnn@site.test\ncarl@other.test\n"),
    Crlf("dave@site.test\n"), Crlf("the backup of an earlier run\n")};
const std::string kOther = "LISTS/OTHER.LST";
const std::string kOtherBytes = Crlf("zed@site.test\namy@site.test\n");
const std::vector<std::string> kArgs = {"C:\\LISTS\\SALES.LST", "C:\\INCL.LST"};
const std::string kRefusal = Crlf("* Error: Another ROSTRIM run is using the work files.\n");

TEST(RostrimOverlap, SecondRunRefusesWhileTheFirstHoldsTheWorkFiles) {
  CleanResults results = CleanRuns(kList, kArgs);
  ASSERT_NE(results.rewritten, "");
  ScratchDirectory scratch;
  TempDrive reference;
  kList.WriteTo(reference);
  ASSERT_EQ(RunToEnd({FaultProgram("rostrim"), kArgs, "", "", scratch.File("trace")}, reference).status, 0);
  std::vector<std::string> trace = ReadTrace(scratch.File("trace"));
  std::vector<size_t> renames = RenamesOf(trace);
  ASSERT_EQ(renames.size(), 2u);
  size_t firstOpen = 0, firstWrite = 0;
  while (trace[firstOpen] != "open") ++firstOpen;
  while (trace[firstWrite] != "write") ++firstWrite;

  // From the first open (the lock is taken before it) to the last operation: the
  // scan, the sort, just before each rename, and after the replacement.
  const struct {
    const char* name;
    size_t operation;
  } kMoments[] = {{"scan begins", firstOpen}, {"sort index written", firstWrite},
                  {"midway", trace.size() / 2}, {"before the first rename", renames[0]},
                  {"between the renames", renames[1]}, {"after the replacement", renames[1] + 1},
                  {"last operation", trace.size() - 1}};
  for (const auto& moment : kMoments) {
    SCOPED_TRACE(moment.name);
    TempDrive drive;
    kList.WriteTo(drive);
    drive.Write(kOther, kOtherBytes);
    std::string stop = "any:" + std::to_string(moment.operation + 1) + ":stop";
    Child first({FaultProgram("rostrim"), kArgs, "", stop, ""}, drive);
    ASSERT_TRUE(first.WaitStopped());

    auto held = drive.Snapshot();
    RunResult other = RunToEnd({ReleaseProgram("rostrim"), {"C:\\LISTS\\OTHER.LST"}, "", "", ""}, drive);
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.out.find(kRefusal), std::string::npos) << other.out;
    RunResult same = RunToEnd({ReleaseProgram("rostrim"), kArgs, "", "", ""}, drive);
    // Between the renames the member file is missing, which the second run reports first.
    EXPECT_EQ(same.status, 1);
    EXPECT_TRUE(same.out.find(kRefusal) != std::string::npos ||
                (moment.operation == renames[1] && same.out.find("*Error: File not found") != std::string::npos))
        << same.out;
    EXPECT_EQ(SnapshotDifference(held, drive.Snapshot()), "");

    first.Continue();
    RunResult finished = first.Finish();
    EXPECT_EQ(finished.status, 0) << finished.out << finished.screen;
    EXPECT_EQ(drive.Read(kMember), results.rewritten);
    EXPECT_EQ(drive.Read(kBackup), kList.member);
    EXPECT_FALSE(drive.Exists(kIndex));
    EXPECT_FALSE(drive.Exists(kWork));
    EXPECT_EQ(drive.Read(kOther), kOtherBytes);

    // Once the first run has ended, the work files are free again.
    EXPECT_EQ(RunToEnd({ReleaseProgram("rostrim"), {"C:\\LISTS\\OTHER.LST"}, "", "", ""}, drive).status, 0);
    EXPECT_EQ(drive.Read(kOther), Crlf("amy@site.test\nzed@site.test\n"));
  }
}

}  // namespace
}  // namespace rost::testing
