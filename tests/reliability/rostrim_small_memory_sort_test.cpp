// The fault build's rostrim sorts in a small memory: lists of a few thousand
// addresses form many sorted runs, more than one merge reads at once, so they are
// merged in several passes first. Its results must be those of a plain sort of
// the blank-filled keys, as the release program's are.
#include <gtest/gtest.h>

#include "fault_run.h"
#include "support/sort_model.h"

namespace rost::testing {
namespace {

void CheckSorted(const char* name, const std::vector<std::string>& lines) {
  std::string member;
  for (const std::string& line : lines) member += line + "\r\n";
  for (bool removeRepeats : {false, true}) {
    TempDrive drive;
    drive.Write("SALES.LST", member);
    std::vector<std::string> args = {"SALES.LST"};
    if (removeRepeats) args.insert(args.begin(), "/ND");
    RunResult run = RunToEnd({FaultProgram("rostrim"), args, "", "", ""}, drive);
    EXPECT_EQ(run.status, 0) << name << run.screen;
    EXPECT_NE(run.out.find(", Sorting, Writing, Done."), std::string::npos) << name;
    EXPECT_TRUE(drive.Read("SALES.LST") == RewrittenLines(lines, removeRepeats))
        << name << (removeRepeats ? " /ND" : "");
    EXPECT_FALSE(drive.Exists("rostrim.ndx")) << name;
  }
}

TEST(RostrimSmallMemorySort, ManyRunsMergedInPasses) {
  CheckSorted("random keys", RandomAddressLines(40000, 705));
  // Records of the longest key fill a run nearly alone and a merge buffer wholly.
  std::vector<std::string> longest = RandomAddressLines(3000, 12);
  for (int k = 0; k < 12; ++k) {
    std::string local(32740 - k, static_cast<char>('a' + k % 3));
    longest.insert(longest.begin() + k * 250, local + "@x" + std::string(static_cast<size_t>(k % 4), ' '));
  }
  CheckSorted("keys of the longest line", longest);
}

// Error-address lines spread over a list that forms many runs: the header block
// reaches the sort index in several parts, between runs, and comes back whole and
// in the order read, ahead of the sorted addresses.
TEST(RostrimSmallMemorySort, HeaderBlockInPartsBetweenRuns) {
  std::vector<std::string> addresses = RandomAddressLines(40000, 1907);
  std::string member, header;
  for (size_t k = 0; k < addresses.size(); ++k) {
    if (k % 40 == 0) {
      std::string line = "+ERRORS-TO:=" + std::to_string(k) + std::string(300, 'e') + "@x\r\n";
      member += line;
      header += line;
    }
    member += addresses[k] + "\r\n";
  }
  TempDrive drive;
  drive.Write("SALES.LST", member);
  RunResult run = RunToEnd({FaultProgram("rostrim"), {"SALES.LST"}, "", "", ""}, drive);
  EXPECT_EQ(run.status, 0) << run.screen;
  EXPECT_TRUE(drive.Read("SALES.LST") == header + RewrittenLines(addresses, false));
  EXPECT_EQ(drive.Read("SALES.bak"), member);
}

}  // namespace
}  // namespace rost::testing
