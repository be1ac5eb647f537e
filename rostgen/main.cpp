// ROSTGEN, the batch-file generator: writes ROSTJOBS.BAT, which runs ROSTRIM over
// the member file of every list server the ORVA hosts.
#include "files.h"
#include "rostgen.h"

int main(int argc, char** argv) {
  using namespace rost;
  using namespace rost::rostgen;
  StartProgram(argc, argv);
  RunState run;
  ShowBanner(run);
  ReadCommandLine(run);
  FindMailAuthority(run);
  WriteBatchFile(run);
  ReportResult(run);
}
