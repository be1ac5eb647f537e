// The host's error codes as the error numbers of errors.h: the one table, with
// its default visible, so that every host operation names a failure the same way;
// and the record of the last failure of file services that the fatal error report shows.
#include <cerrno>
#include <cstring>
#include <string>

#include "host/host_posix.h"

namespace rost::host {

// A host error that no row names is an unexpected system failure.
Error ErrorFromHost(int hostError) {
  switch (hostError) {
    case 0: return Error::kNone;
    case ENOENT: return Error::kFileNotFound;
    case ENOTDIR: case ELOOP: return Error::kPathNotFound;
    case EACCES: case EPERM: case EISDIR: return Error::kAccessRefused;
    case ENOSPC: case EDQUOT: case EFBIG: return Error::kDiskFull;
    case EROFS: case EAGAIN: case EBUSY: case ETXTBSY: case EDEADLK: case ENOLCK: return Error::kLocked;
    case EIO: return Error::kMediaFailure;
    case EMFILE: case ENFILE: return Error::kTooManyFiles;
    case EXDEV: return Error::kOtherDrive;
    case EEXIST: case ENOTEMPTY: return Error::kNameExists;
    case ENAMETOOLONG: return Error::kBadFileName;
    case ENOMEM: return Error::kNoMemory;
    case EOVERFLOW: return Error::kOverflow;
    case ENXIO: case ENODEV: case ENOMEDIUM: return Error::kNotReady;
    case EPIPE: case ENOTCONN: return Error::kDevice;
    default: return Error::kSystem;
  }
}

void FailureRecord::NoteSubject(std::string hostPath) {
  subject_ = std::move(hostPath);
  subjectHandle_ = -1;
}

void FailureRecord::NoteSubject(int handle) { subjectHandle_ = handle; }

void FailureRecord::NoteOpened(int handle, std::string hostPath) { openFiles_[handle] = std::move(hostPath); }

void FailureRecord::NoteClosed(int handle) { openFiles_.erase(handle); }

void FailureRecord::Forget() {
  number_ = Error::kNone;
  subject_.clear();
  subjectHandle_ = -1;
}

void FailureRecord::NoteMissingDrive(char letter) {
  number_ = Error::kNoDrive;
  path_ = std::string("DOS_DRIVE_") + letter;
  reason_ = "not set, or names no directory";
}

void FailureRecord::NoteOutsideDrives(std::string workingDirectory) {
  number_ = Error::kPathNotFound;
  path_ = std::move(workingDirectory);
  reason_ = "the working directory lies outside every drive";
}

std::string FailureRecord::View(Error number) const {
  if (number_ != number || path_.empty()) return "";
  return path_ + ": " + (reason_.empty() ? std::strerror(hostError_) : reason_);
}

Error FailureRecord::FromHost(int hostError) {
  Error number = ErrorFromHost(hostError);
  if (number != Error::kNone) {
    auto open = openFiles_.find(subjectHandle_);
    path_ = open != openFiles_.end() ? open->second : subject_;
    number_ = number;
    hostError_ = hostError;
    reason_.clear();
  }
  return number;
}

}  // namespace rost::host
