// What rostgen asks of a member file's path, as the batch line will give it to
// rostrim, before it writes the list's line: whether a link of another user stands
// in the way, and whether the list's owner could change the file with their own
// rights.
//
// Errors as in files.h. Both are questions that go on for a name that cannot be
// resolved, LeadsThroughForeignLink answering from what the lookup met and
// OwnerMayChange false; they end the run for a directory that the lookup cannot
// read, a missing drive (LeadsThroughForeignLink) and rights that cannot be judged
// (OwnerMayChange).
#pragma once

#include <cstdint>
#include <string_view>

#include "files.h"

namespace rost {

// True when a symbolic link of another user stands in the path of `name` or under
// it (host/host.h): such a link is never followed. Error 68 when the name's drive
// does not exist: whether the file exists or not, no such path can be walked.
bool LeadsThroughForeignLink(Disk& disk, std::string_view name);
// True when the user `owner` could change the file `name` with their own rights:
// write it, or replace it in its directory (host/host.h, JudgeUserRights). Always
// true for the run's own user and the superuser; false when the name does not
// resolve.
bool OwnerMayChange(Disk& disk, std::string_view name, uint32_t owner);

}  // namespace rost
