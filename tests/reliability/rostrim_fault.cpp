// The list optimizer on the fault build's host (fault-bin/rostrim), for the tests that
// make its host operations fail, stop or kill it (ROST_FAULT); it sorts in a
// small memory.
#include "host/fault.h"
#include "rostrim.h"
#include "support/sort_memory.h"

int main(int argc, char** argv) {
  rost::host::FaultHost fault;
  rost::rostrim::RunRostrim(fault.TheProcess(), fault.TheFileServices(), argc, argv, rost::testing::kSmallSortMemory);
}
