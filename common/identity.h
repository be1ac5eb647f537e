// Which file an open file or an entry is, and its state when asked: the one
// identity of a file, shared by the host and the file layer.
#pragma once

#include <cstdint>

namespace rost {

// The permission bits of a mode, and those with the set-id and sticky bits.
constexpr uint32_t kPermissionBits = 0777;
constexpr uint32_t kModeBits = 07777;

enum class EntryType { Missing, File, Directory, Link, Other };

struct FileIdentity {
  EntryType type = EntryType::Missing;  // Link only where links are not followed
  uint64_t device = 0, inode = 0;
  int64_t size = 0;
  int64_t modified = 0, changed = 0;  // when its data, and its entry, last changed (nanoseconds)
  uint32_t mode = 0;                  // permission bits, with the set-id and sticky bits
  uint32_t owner = 0, group = 0;
};

// Read-only means no write permission bit at all, also for a process that could
// write it anyway.
inline bool HasWriteBit(const FileIdentity& identity) { return (identity.mode & 0222) != 0; }
// One existing file: the same device, inode and type (a link that stands where the
// file stood is another entry).
inline bool SameInode(const FileIdentity& left, const FileIdentity& right) {
  return left.type != EntryType::Missing && left.type == right.type && left.device == right.device &&
         left.inode == right.inode;
}

}  // namespace rost
