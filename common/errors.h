// The error numbers of the fatal error report, below every layer that produces
// them: the host layer returns them, the file and text layers end the run with
// them. The numbers are the ones the report shows, and stay as they are.
#pragma once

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

namespace host {
// The one table from host error codes to error numbers; a host error that no row
// names is an unexpected system failure (kSystem). Defined by the host side.
[[nodiscard]] Error ErrorFromHost(int hostError);
}  // namespace host

}  // namespace rost
