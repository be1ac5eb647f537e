// The error numbers of the fatal error report, below every layer that produces
// them: the host layer returns them, the file and text layers end the run with
// them. The numbers are the ones the report shows, and stay as they are.
#pragma once

#include <string_view>

namespace rost {

enum class Error : int {
  kNone = 0,               // no error
  kBadValue = 5,           // impossible count, position or value; empty delete pattern
  kOverflow = 6,           // a number does not fit its integer
  kNoMemory = 7,
  kTextTooLong = 15,
  kSystem = 51,            // unexpected failure reported by the system
  kFileNotFound = 53,
  kDevice = 57,            // general failure of a device
  kNameExists = 58,        // a name that must be new is taken; every refused rename
  kDiskFull = 61,
  kNoLineLeft = 62,
  kNegativePosition = 63,
  kBadFileName = 64,
  kTooManyFiles = 67,
  kNoDrive = 68,
  kLocked = 70,            // write-protected, or locked by another process
  kNotReady = 71,
  kMediaFailure = 72,
  kOtherDrive = 74,        // a rename between drives, or a move of something no regular file can copy
  kAccessRefused = 75,     // a directory, a read-only file, an entry that is no regular file
  kPathNotFound = 76,      // a directory of the path is missing
  kNestingTooDeep = 201,
  // Never shown as a number: the entry under a work file's name belongs to another
  // user in a sticky directory, so this process may not remove it; the tool names
  // the entry and says why instead.
  kAnotherUsersEntry = 202,
};

[[nodiscard]] constexpr bool Failed(Error error) { return error != Error::kNone; }
[[nodiscard]] constexpr int NumberOf(Error error) { return static_cast<int>(error); }

// What an error number means, in the manual's words, for a line that names the
// failure of one file while the run goes on without it.
[[nodiscard]] constexpr std::string_view ReasonOf(Error error) {
  switch (error) {
    case Error::kNone: return "no error";
    case Error::kBadValue: return "impossible value";
    case Error::kOverflow: return "number too large";
    case Error::kNoMemory: return "no memory left";
    case Error::kTextTooLong: return "line longer than 32750 bytes";
    case Error::kFileNotFound: return "file not found";
    case Error::kDevice: return "general failure of a device";
    case Error::kNameExists: return "name already exists";
    case Error::kDiskFull: return "disk full";
    case Error::kNoLineLeft: return "no line left";
    case Error::kNegativePosition: return "negative byte position";
    case Error::kBadFileName: return "bad file name";
    case Error::kTooManyFiles: return "too many open files";
    case Error::kNoDrive: return "drive does not exist";
    case Error::kLocked: return "write-protected, locked or in use";
    case Error::kNotReady: return "drive not ready";
    case Error::kMediaFailure: return "disk media failure";
    case Error::kOtherDrive: return "another drive";
    case Error::kAccessRefused: return "access refused";
    case Error::kPathNotFound: return "path not found";
    default: return "unexpected failure reported by the system";
  }
}

}  // namespace rost
