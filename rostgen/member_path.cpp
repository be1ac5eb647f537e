/*
 * Resolves a name to its host entry and judges that entry, each function choosing which errors end
 * the run.
 */
#include "member_path.h"

#include "host/host.h"
#include "text.h"

namespace rost {

bool LeadsThroughForeignLink(Disk& disk, std::string_view name) {
  host::Resolved entry;
  // Any other error returned is let pass, and the answer comes from what the lookup left in the
  // entry.
  if (Error error = HostEntryOf(disk, name, entry, "FindFile"); error == Error::kNoDrive)
    FatalError(error, Concat({"FindFile ", name}));
  return entry.foreignLink;
}

bool OwnerMayChange(Disk& disk, std::string_view name, uint32_t owner) {
  host::FileServices& host = HostOf(disk);
  // Asked before the lookup, so a trusted owner gets true even for a name that does not resolve.
  if (host.TrustsOwner(owner)) return true;
  host::Resolved entry;
  if (Failed(HostEntryOf(disk, name, entry, "FindFile"))) return false;
  bool mayChange = false;
  if (Error error = host.JudgeUserRights(entry, owner, mayChange); Failed(error))
    FatalError(error, Concat({"FindFile ", name}));
  return mayChange;
}

}  // namespace rost
