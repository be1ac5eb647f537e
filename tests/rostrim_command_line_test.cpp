// rostrim's front door as a user meets it.
#include <gtest/gtest.h>

#include "support/tool_run.h"

namespace rost::testing {
namespace {

const std::string kHead = Crlf("\nTamsek's ORVA List Server Optimizer version 20040705\n");

TEST(RostrimCommandLine, NoArgumentsShowsUsage) {
  TempDrive drive;
  RunResult run = RunTool("rostrim", {}, drive);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kHead + Crlf("ROSTRIM is the property of Tamsek; all rights reserved.\n\nSyntax:\n"
                                  "  ROSTRIM [/ND] <listname.lst> [<include.lst>]\n   /ND = Remove duplicate entries\n"));
  EXPECT_EQ(run.screen, "");
}

}  // namespace
}  // namespace rost::testing
