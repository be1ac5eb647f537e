// The fault build's host (fault.cpp): the real POSIX host behind a process and
// file services that count every host operation and fail, stop or kill the one that
// ROST_FAULT names. A fault program's or fuzz target's main builds one and hands its
// parts to the tool; the programs in bin/ carry none of it.
#pragma once

#include <memory>

#include "host/host.h"

namespace rost::host {

class FaultHost {
 public:
  FaultHost();
  ~FaultHost();
  Process& TheProcess();
  FileServices& TheFileServices();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace rost::host
