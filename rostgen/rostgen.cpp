// ROSTGEN, the batch-file generator: writes ROSTJOBS.BAT, which runs ROSTRIM over
// the member file of every list server the ORVA hosts.
#include "rostgen.h"

#include "files.h"

namespace rost::rostgen {

void RunRostgen(host::Process& process, host::Disk& hostDisk, int argc, char** argv) {
  StartProgram(process, hostDisk, argc, argv);
  Disk disk(hostDisk);
  RunState run(disk);
  ShowBanner();
  ReadCommandLine(run);
  FindMailAuthority(run);
  WriteBatchFile(run);
  ReportResult(run);
}

}  // namespace rost::rostgen
