// The fault-injection seam of the host layer. Release builds compile every check
// to nothing; a build with ROST_FAULT_INJECTION lets a test make the N-th host
// operation of a kind fail with a chosen error number (fault.cpp explains how).
//
// There is no kind for positioning: raw byte mode keeps the byte position in the
// open file and hands it to every read and write, so the host never sees a seek.
// A failure where a seek would fail is a failure of the read or write at that
// position, and the Read and Write kinds cover it.
#pragma once

#include <cstddef>

#include "errors.h"

namespace rost::host::fault {

// Access: a file is given permissions and owner. Lock: the lock file is taken.
enum class Kind { Open, Read, Write, Flush, Rename, Delete, Length, Console, Access, Lock, Count };

#ifdef ROST_FAULT_INJECTION
[[nodiscard]] Error Check(Kind kind);
// For writes: may also cut `allowed` below `count` to act out a disk that takes only part.
[[nodiscard]] Error CheckWrite(size_t count, size_t& allowed);
#else
[[nodiscard]] inline Error Check(Kind) { return Error::kNone; }
[[nodiscard]] inline Error CheckWrite(size_t, size_t&) { return Error::kNone; }
#endif

}  // namespace rost::host::fault
