// ROSTRIM, the list optimizer: tidies one member file of a list server.
#include "files.h"
#include "rostrim.h"
#include "text.h"

int main(int argc, char** argv) {
  using namespace rost;
  using namespace rost::rostrim;
  StartProgram(argc, argv);
  RunState run;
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
