// ROSTRIM, the list optimizer: tidies one member file of a list server.
#include "files.h"
#include "rostrim.h"
#include "text.h"

// The fault programs and the fuzz targets sort in a small memory, so that lists
// of a few thousand addresses form several runs and are merged in several passes.
#ifdef ROST_SMALL_SORT_MEMORY
constexpr size_t kSortMemory = 128 * 1024;
#else
constexpr size_t kSortMemory = 4 * 1024 * 1024;
#endif

int main(int argc, char** argv) {
  using namespace rost;
  using namespace rost::rostrim;
  StartProgram(argc, argv);
  RunState run(kSortMemory);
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
