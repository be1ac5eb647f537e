// The host's error codes as the error numbers of errors.h: the one table, with
// its default visible, so that every host operation names a failure the same way.
#include <cerrno>

#include "errors.h"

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

}  // namespace rost::host
