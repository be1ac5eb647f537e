// The batch-file generator as installed: on the POSIX host.
#include "host/host.h"
#include "rostgen.h"

int main(int argc, char** argv) {
  auto process = rost::host::MakePosixProcess();
  auto files = rost::host::MakePosixFileServices();
  rost::rostgen::RunRostgen(*process, *files, argc, argv);
}
