// The list optimizer on the fault build's host (fault-bin/rostrim), for the tests that
// make its host operations fail, stop or kill it (ROST_FAULT).
#include "host/fault.h"
#include "rostrim.h"

int main(int argc, char** argv) {
  rost::host::FaultHost fault;
  rost::rostrim::RunRostrim(fault.TheProcess(), fault.TheDisk(), argc, argv);
}
