// The night command as installed: on the POSIX host.
#include "host/host.h"
#include "rostnight.h"

int main(int argc, char** argv) {
  auto process = rost::host::MakePosixProcess();
  auto files = rost::host::MakePosixFileServices();
  rost::rostnight::RunNight(*process, *files, argc, argv);
}
