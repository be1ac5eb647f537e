// ROSTGEN, the batch-file generator: writes ROSTJOBS.BAT, which runs ROSTRIM over
// the member file of every list server the ORVA hosts.
#include "rostgen.h"

#include "files.h"

namespace rost::rostgen {

void RunRostgen(host::Process& process, host::FileServices& hostFiles, int argc, char** argv) {
  StartProgram(process, hostFiles, argc, argv);
  Disk disk(hostFiles);
  RunState run(disk);
  ShowBanner();
  ReadCommandLine(run);
  FindMailAuthority(run);
  WriteBatchFile(run);
  ReportResult(run);
}

}  // namespace rost::rostgen
