// How the replacement tells what stands under a name: the rules below, and
// SameInode (identity.h) for a file that never moved. `found` is what stands under
// the name now, `expected` the file this run holds or found there.
#pragma once

#include "identity.h"

namespace rost::rostrim {

// The same inode, not written to since: every write changes the size or the
// modification time. The change time is left out, as a rename changes it too.
bool SameInodeUnchanged(const FileIdentity& found, const FileIdentity& expected);
// The same inode, neither written to nor renamed nor given other rights since: the
// member file as the scan opened it, before the replacement moves it.
bool SameInodeUntouched(const FileIdentity& found, const FileIdentity& expected);
// The file a rename of the replacement moved, written to or not, or the copy that
// a move to another host file system made of it: one rule for every name a rename
// may have moved it to.
bool SameInodeOrMovedCopy(const FileIdentity& found, const FileIdentity& expected);
// The same, and not written to since.
bool SameInodeUnchangedOrMovedCopy(const FileIdentity& found, const FileIdentity& expected);

}  // namespace rost::rostrim
