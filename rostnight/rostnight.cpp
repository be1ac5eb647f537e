// ROSTNIGHT, the night command: rostgen writes ROSTJOBS.BAT, runbat runs every list
// of it, also after one failed, and the night ends with a dated summary of the
// lists sorted and of each one that was not, with its reason.
#include "rostnight.h"

#include "files.h"

namespace rost::rostnight {

void RunNight(host::Process& process, host::Disk& hostDisk, int argc, char** argv) {
  StartProgram(process, hostDisk, argc, argv);
  Disk disk(hostDisk);
  NightState night(disk);
  ReadCommandLine(night);
  StartLog(night);
  GenerateBatchFile(night);
  if (night.batchWritten) RunBatchFile(night);
  ReportNight(night);
}

}  // namespace rost::rostnight
