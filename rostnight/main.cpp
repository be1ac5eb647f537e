// The night command as installed: on the POSIX host.
#include "host/host.h"
#include "rostnight.h"

int main(int argc, char** argv) {
  auto process = rost::host::MakePosixProcess();
  auto disk = rost::host::MakePosixDisk();
  rost::rostnight::RunNight(*process, *disk, argc, argv);
}
