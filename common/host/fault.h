// The fault-injection seam of the host layer. Release builds compile every check
// to nothing; a build with ROST_FAULT_INJECTION lets a test make the N-th host
// operation of a kind fail with a chosen error number (fault.cpp explains how).
#pragma once

#include <cstddef>

namespace rost::host::fault {

enum class Kind { Open, Read, Write, Flush, Rename, Delete, Length, Console, Count };

#ifdef ROST_FAULT_INJECTION
int Check(Kind kind);
// For writes: may also cut `allowed` below `count` to act out a disk that takes only part.
int CheckWrite(size_t count, size_t& allowed);
#else
inline int Check(Kind) { return 0; }
inline int CheckWrite(size_t, size_t&) { return 0; }
#endif

}  // namespace rost::host::fault
