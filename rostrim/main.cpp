// The list optimizer as installed: on the POSIX host, sorting in 4 MiB.
#include "host/host.h"
#include "rostrim.h"

int main(int argc, char** argv) {
  constexpr size_t kSortMemory = 4 * 1024 * 1024;
  auto process = rost::host::MakePosixProcess();
  auto files = rost::host::MakePosixFileServices();
  rost::rostrim::RunRostrim(*process, *files, argc, argv, kSortMemory);
}
