#include "identity_rules.h"

namespace rost::rostrim {

namespace {

// Moved to another host file system, a file is a copy: another regular file of its
// size, permission bits and modification time. The time is kept exactly where the
// copy lies on the same device (another mount of the same file system, a bind
// mount, which no rename may cross either); a file system on another device may
// round it to a coarser clock. A copy that is written to changes its size or its
// time, as the file would.
bool IsMovedCopy(const FileIdentity& found, const FileIdentity& expected) {
  return found.type == EntryType::File && !SameInode(found, expected) &&
         (found.device != expected.device || found.modified == expected.modified) && found.size == expected.size &&
         (found.mode & kPermissionBits) == (expected.mode & kPermissionBits);
}

}  // namespace

bool SameInodeUnchanged(const FileIdentity& found, const FileIdentity& expected) {
  return SameInode(found, expected) && found.size == expected.size && found.modified == expected.modified;
}

bool SameInodeUntouched(const FileIdentity& found, const FileIdentity& expected) {
  return SameInodeUnchanged(found, expected) && found.changed == expected.changed;
}

bool SameInodeOrMovedCopy(const FileIdentity& found, const FileIdentity& expected) {
  return SameInode(found, expected) || IsMovedCopy(found, expected);
}

bool SameInodeUnchangedOrMovedCopy(const FileIdentity& found, const FileIdentity& expected) {
  return SameInodeUnchanged(found, expected) || IsMovedCopy(found, expected);
}

}  // namespace rost::rostrim
