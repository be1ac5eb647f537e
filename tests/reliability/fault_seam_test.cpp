// The fault build itself: it injects what it is told, and the release programs
// carry none of it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fault_run.h"

namespace rost::testing {
namespace {

TEST(FaultSeam, ReleaseProgramsCarryNoFaultInjection) {
  for (const char* program : {"rostrim", "rostgen"}) {
    std::ifstream in(ReleaseProgram(program), std::ios::binary);
    ASSERT_TRUE(in) << program;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str().find("ROST_FAULT"), std::string::npos) << program;
  }
}

}  // namespace
}  // namespace rost::testing
