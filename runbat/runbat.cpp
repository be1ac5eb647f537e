// RUNBAT, the batch runner: runs a batch file such as ROSTJOBS.BAT the way a DOS
// command interpreter does, starting its programs directly, never through a shell.
#include "runbat.h"

#include "files.h"
#include "text.h"

namespace rost::runbat {

void RunBatchRunner(host::Process& process, host::FileServices& hostFiles, int argc, char** argv) {
  StartProgram(process, hostFiles, argc, argv);
  Disk disk(hostFiles);
  RunState run(disk);
  run.programDirectory = ProgramDirectory();
  BatchFile batch = ReadCommandLine(run);
  Text path = FindBatchFile(run, batch.name);
  if (path.empty()) Refuse("Bad command or file name");
  ReadBatchLines(run, path, batch);
  RunBatchFile(run, batch);
  // The last line of a run that went on after failures, so that a reader of its
  // output can tell that it came to the end of the batch file.
  if (run.failedCommands > 0) PrintLine(Concat({"* Commands failed: ", Text(std::to_string(run.failedCommands))}));
  EndProgram(run.failedCommands > 0 ? 1 : run.exitStatus);
}

}  // namespace rost::runbat
