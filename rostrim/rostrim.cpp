// ROSTRIM, the list optimizer: tidies one member file of a list server.
#include "rostrim.h"

#include "files.h"
#include "text.h"

namespace rost::rostrim {

void RunRostrim(host::Process& process, host::FileServices& hostFiles, int argc, char** argv, size_t sortMemory) {
  StartProgram(process, hostFiles, argc, argv);
  Disk disk(hostFiles);
  RunState run(disk, sortMemory);
  ReadCommandLine(run);
  do {
    ScanInputFiles(run);
    PrintText(", Sorting");
    SortIndexFile(run);
    RewriteMemberFile(run);
  } while (!ReplaceMemberFile(run));
  PrintLine(", Done.");
  EndProgram(0);
}

}  // namespace rost::rostrim
