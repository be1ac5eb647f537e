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
  Error error = ResolveNameToFind(disk, name, entry);
  if (Failed(error) || !entry.exists || entry.name.empty()) return FileIdentity();
  FileIdentity found;
  if (Failed(error = Tables::HostOf(disk).IdentifyHostEntry(entry, host::Links::AsThemselves, found)))
    Fail(error, "FindFile", name);
  return found;
}

void TakeAccessOf(File& file, const FileIdentity& model) {
  OpenState& state = StateOf(file, "WriteText");
  if (Error error = state.host->GiveAccess(state.handle, model.mode, model.owner, model.group); Failed(error))
    Fail(error, "WriteText", state.name);
}

}  // namespace rost
