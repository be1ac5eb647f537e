// Identities and rights: which file an open file or a name is, and the rights a
// rewritten file takes from the file it stands in for.
#include "files_table.h"

namespace rost {

using namespace file_table;

FileIdentity IdentityOf(File& file) {
  OpenState& state = StateOf(file, "FileLength");
  FileIdentity found;
  if (Error error = state.host->IdentifyHostFile(state.handle, found); Failed(error))
    Fail(error, "FileLength", state.name);
  return found;
}

FileIdentity IdentityUnder(Disk& disk, std::string_view name) {
  host::Resolved entry;
  Error error = ResolveName(disk, name, entry, "FindFile");
  if (error == Error::kNoDrive) Fail(error, "FindFile", name);
  // A name that counts from a working directory outside every drive, and is not
  // found from the drive's root, is not a missing file but a path not found.
  if (!Failed(error) && !entry.exists && entry.outsideDrives) Fail(Error::kPathNotFound, "FindFile", name);
  if (Failed(error) || !entry.exists || entry.name.empty()) return FileIdentity();
  FileIdentity found;
  if (Failed(error = Tables::HostOf(disk).IdentifyHostEntry(entry, host::Links::AsThemselves, found)))
    Fail(error, "FindFile", name);
  return found;
}

bool OwnerMayChange(Disk& disk, std::string_view name, uint32_t owner) {
  host::Disk& host = Tables::HostOf(disk);
  if (host.TrustsOwner(owner)) return true;
  host::Resolved entry;
  if (Failed(ResolveName(disk, name, entry, "FindFile"))) return false;
  bool mayChange = false;
  if (Error error = host.JudgeUserRights(entry, owner, mayChange); Failed(error)) Fail(error, "FindFile", name);
  return mayChange;
}

void TakeAccessOf(File& file, const FileIdentity& model) {
  OpenState& state = StateOf(file, "WriteText");
  if (Error error = state.host->GiveAccess(state.handle, model.mode, model.owner, model.group); Failed(error))
    Fail(error, "WriteText", state.name);
}

}  // namespace rost
