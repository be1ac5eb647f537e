// The list optimizer as installed: on the POSIX host.
#include "host/host.h"
#include "rostrim.h"

int main(int argc, char** argv) {
  auto process = rost::host::MakePosixProcess();
  auto disk = rost::host::MakePosixDisk();
  rost::rostrim::RunRostrim(*process, *disk, argc, argv);
}
