// The batch runner as installed: on the POSIX host.
#include "host/host.h"
#include "runbat.h"

int main(int argc, char** argv) {
  auto process = rost::host::MakePosixProcess();
  auto files = rost::host::MakePosixFileServices();
  rost::runbat::RunBatchRunner(*process, *files, argc, argv);
}
