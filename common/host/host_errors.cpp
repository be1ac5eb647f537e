// The host's error codes as the error numbers of errors.h: the one table, with
// its default visible, so that every host operation names a failure the same way.
#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "host/host_posix.h"

namespace rost::host {

namespace {

// The host's view of the last failure, for the fatal error report: which host path
// the operation at hand works on (given by the operation, or by the open file it
// works on), and what the host said when it failed there. One process runs one
// host, so one record serves it.
struct FailureRecord {
  std::string subject;
  int subjectHandle = -1;
  std::map<int, std::string> openFiles;  // host paths of the open files, by handle
  Error number = Error::kNone;
  std::string path;
  int hostError = 0;
  std::string reason;  // the host's own words when no host error code says it
};
FailureRecord gRecord;

Error MapHostError(int hostError) {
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

}  // namespace

void NoteSubject(std::string hostPath) {
  gRecord.subject = std::move(hostPath);
  gRecord.subjectHandle = -1;
}

void NoteSubject(int handle) { gRecord.subjectHandle = handle; }

void NoteOpened(int handle, std::string hostPath) { gRecord.openFiles[handle] = std::move(hostPath); }

void NoteClosed(int handle) { gRecord.openFiles.erase(handle); }

void ForgetFailure() {
  gRecord.number = Error::kNone;
  gRecord.subject.clear();
  gRecord.subjectHandle = -1;
}

void NoteMissingDrive(char letter) {
  gRecord.number = Error::kNoDrive;
  gRecord.path = std::string("DOS_DRIVE_") + letter;
  gRecord.reason = "not set, or names no directory";
}

void NoteOutsideDrives(std::string workingDirectory) {
  gRecord.number = Error::kPathNotFound;
  gRecord.path = std::move(workingDirectory);
  gRecord.reason = "the working directory lies outside every drive";
}

std::string FailureView(Error number) {
  if (gRecord.number != number || gRecord.path.empty()) return "";
  return gRecord.path + ": " + (gRecord.reason.empty() ? std::strerror(gRecord.hostError) : gRecord.reason);
}

// A host error that no row names is an unexpected system failure.
Error ErrorFromHost(int hostError) {
  Error number = MapHostError(hostError);
  if (number != Error::kNone) {
    auto open = gRecord.openFiles.find(gRecord.subjectHandle);
    gRecord.path = open != gRecord.openFiles.end() ? open->second : gRecord.subject;
    gRecord.number = number;
    gRecord.hostError = hostError;
    gRecord.reason.clear();
  }
  return number;
}

}  // namespace rost::host
