// ROSTNIGHT, the night command: rostgen writes ROSTJOBS.BAT, runbat runs every list
// of it, also after one failed, and the night ends with a dated summary of the
// lists sorted and of each one that was not, with its reason.
#include "rostnight.h"

#include "files.h"

namespace rost::rostnight {

void RunNight(host::Process& process, host::FileServices& hostFiles, int argc, char** argv) {
  StartProgram(process, hostFiles, argc, argv);
  Disk disk(hostFiles);
  NightState night(disk);
  ReadCommandLine(night);
  StartLog(night);
  GenerateBatchFile(night);
  if (night.batchWritten) RunBatchFile(night);
  ReportNight(night);
}

}  // namespace rost::rostnight
