// The batch-file generator as installed: on the POSIX host.
#include "host/host.h"
#include "rostgen.h"

int main(int argc, char** argv) {
  auto process = rost::host::MakePosixProcess();
  auto disk = rost::host::MakePosixDisk();
  rost::rostgen::RunRostgen(*process, *disk, argc, argv);
}
