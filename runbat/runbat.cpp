// RUNBAT, the batch runner: runs a batch file such as ROSTJOBS.BAT the way a DOS
// command interpreter does, starting its programs directly, never through a shell.
#include "runbat.h"

#include "files.h"
#include "text.h"

namespace rost::runbat {

void RunBatchRunner(host::Process& process, host::Disk& hostDisk, int argc, char** argv) {
  StartProgram(process, hostDisk, argc, argv);
  Disk disk(hostDisk);
  RunState run(disk);
  run.programDirectory = ProgramDirectory();
  BatchFile batch = ReadCommandLine();
  Text path = FindBatchFile(run, batch.name);
  if (path.empty()) Refuse("Bad command or file name");
  ReadBatchLines(run, path, batch);
  RunBatchFile(run, batch);
  EndProgram(run.exitStatus);
}

}  // namespace rost::runbat
