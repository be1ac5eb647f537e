// RUNBAT, the batch runner: runs a batch file such as ROSTJOBS.BAT the way a DOS
// command interpreter does, starting its programs directly, never through a shell.
#include "files.h"
#include "runbat.h"
#include "text.h"

int main(int argc, char** argv) {
  using namespace rost;
  using namespace rost::runbat;
  StartProgram(argc, argv);
  RunState run;
  run.programDirectory = ProgramDirectory();
  BatchFile batch;
  ReadCommandLine(batch);
  Text path = FindBatchFile(batch.name);
  if (path.empty()) Refuse("Bad command or file name");
  ReadBatchLines(run, path, batch);
  RunBatchFile(run, batch);
  EndProgram(run.exitStatus);
}
