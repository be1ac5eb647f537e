// Identities and rights: which file an open file or a name is, and the rights a
// rewritten file takes from the file it stands in for.
#include "files_table.h"

namespace rost {

using namespace file_table;

namespace {

FileIdentity IdentityFrom(const host::Identity& found) {
  FileIdentity identity;
  identity.type = found.link ? EntryType::Link
                  : found.kind == host::EntryKind::Missing ? EntryType::Missing
                  : found.kind == host::EntryKind::Regular ? EntryType::File
                                                           : EntryType::Other;
  identity.device = found.device;
  identity.inode = found.inode;
  identity.size = found.size;
  identity.modified = found.modified;
  identity.changed = found.changed;
  identity.mode = found.mode;
  identity.owner = found.owner;
  identity.group = found.group;
  return identity;
}

}  // namespace

FileIdentity IdentityOf(File& file) {
  OpenState& state = StateOf(file, "IdentityOf");
  host::Identity found;
  if (Error error = host::Current().IdentifyHostFile(state.handle, found); Failed(error))
    Fail(error, "IdentityOf", state.name);
  return IdentityFrom(found);
}

FileIdentity IdentityUnder(std::string_view name) {
  host::Resolved entry;
  if (Failed(ResolveName(name, entry, "IdentityUnder")) || !entry.exists || entry.name.empty())
    return FileIdentity();
  host::Identity found;
  if (Error error = host::Current().IdentifyHostEntry(entry, found); Failed(error)) Fail(error, "IdentityUnder", name);
  return IdentityFrom(found);
}

void TakeAccessOf(File& file, const FileIdentity& model) {
  OpenState& state = StateOf(file, "TakeAccessOf");
  if (Error error = host::Current().GiveAccess(state.handle, model.mode, model.owner, model.group); Failed(error))
    Fail(error, "TakeAccessOf", state.name);
}

}  // namespace rost
