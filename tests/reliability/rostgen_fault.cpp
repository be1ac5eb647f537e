// The batch-file generator on the fault build's host (fault-bin/rostgen), for the tests that
// make its host operations fail, stop or kill it (ROST_FAULT).
#include "host/fault.h"
#include "rostgen.h"

int main(int argc, char** argv) {
  rost::host::FaultHost fault;
  rost::rostgen::RunRostgen(fault.TheProcess(), fault.TheFileServices(), argc, argv);
}
