// The rules by which the replacement tells what stands under a name: every check
// takes a file that a rename moved, and the copy that a move to another host file
// system made of it, by one rule, and nothing else.
#include <gtest/gtest.h>

#include "identity_rules.h"

namespace rost::rostrim {
namespace {

FileIdentity File(uint64_t device, uint64_t inode, int64_t size, int64_t modified, uint32_t mode) {
  FileIdentity identity;
  identity.type = EntryType::File;
  identity.device = device;
  identity.inode = inode;
  identity.size = size;
  identity.modified = modified;
  identity.mode = mode;
  return identity;
}

TEST(ReplacementIdentity, AMovedFileOrItsCopyByOneRule) {
  const FileIdentity expected = File(1, 10, 500, 1'000'000'123, 0100644);
  FileIdentity link = expected;
  link.type = EntryType::Link;
  const struct {
    const char* name;
    FileIdentity found;
    bool sameFile, sameData;
  } kCases[] = {
      {"the file itself", expected, true, true},
      {"the file itself, appended to", File(1, 10, 520, 1'000'000'999, 0100644), true, false},
      {"a copy on another device, its time rounded", File(2, 77, 500, 1'000'000'000, 0100644), true, true},
      {"a copy on another mount of the same device, its time kept", File(1, 77, 500, 1'000'000'123, 0100644), true,
       true},
      {"another file of the same device, another time", File(1, 77, 500, 1'000'000'000, 0100644), false, false},
      {"a copy of another size", File(2, 77, 501, 1'000'000'123, 0100644), false, false},
      {"a copy of other rights", File(2, 77, 500, 1'000'000'123, 0100600), false, false},
      {"a link where the file was", link, false, false},
      {"nothing", FileIdentity(), false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SameInodeOrMovedCopy(c.found, expected), c.sameFile);
    EXPECT_EQ(SameInodeUnchangedOrMovedCopy(c.found, expected), c.sameData);
  }
}

}  // namespace
}  // namespace rost::rostrim
