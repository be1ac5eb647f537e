#include "fuzz_run.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "host/fault.h"
#include "host/proxy_host.h"

// The coverage counters of the whole program (one section, laid out by the
// linker), and the sanitizers' last call.
extern "C" {
extern uint8_t __start___sancov_cntrs[] __attribute__((weak, visibility("hidden")));
extern uint8_t __stop___sancov_cntrs[] __attribute__((weak, visibility("hidden")));
void __sanitizer_set_death_callback(void (*callback)(void));
}

namespace rost::fuzz {

namespace {

// A child that a sanitizer stopped ends with this status (never one of a tool's own).
constexpr int kSanitizerStatus = 86;
constexpr unsigned kChildSeconds = 30;

uint8_t* gSharedCounters = nullptr;  // seen by the parent and its children alike

size_t CounterCount() { return static_cast<size_t>(__stop___sancov_cntrs - __start___sancov_cntrs); }

void ShareCounters() {
  if (gSharedCounters == nullptr && CounterCount() > 0) {
    void* shared = mmap(nullptr, CounterCount(), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) std::abort();
    gSharedCounters = static_cast<uint8_t*>(shared);
  }
  if (gSharedCounters != nullptr) std::memset(gSharedCounters, 0, CounterCount());
}

void PassCoverageBack() {
  if (gSharedCounters != nullptr) std::memcpy(gSharedCounters, __start___sancov_cntrs, CounterCount());
}

void TakeChildCoverage() {
  if (gSharedCounters == nullptr) return;
  for (size_t k = 0; k < CounterCount(); ++k)
    __start___sancov_cntrs[k] = std::max(__start___sancov_cntrs[k], gSharedCounters[k]);
}

void ChildDied() { _exit(kSanitizerStatus); }

// In the child, before the tool: a sanitizer's stop and a hang end it with a status
// the parent knows.
void EnterChild() {
  __sanitizer_set_death_callback(ChildDied);
  signal(SIGALRM, SIG_DFL);
  alarm(kChildSeconds);
}

// The process of a tool in a child run: its end passes the child's coverage back
// to the fuzzer first, and the fuzzer's own exit handlers, which belong to the
// parent, never run.
class ChildProcess final : public host::ProxyProcess {
 public:
  using ProxyProcess::ProxyProcess;
  [[noreturn]] void ExitProcess(int status) override {
    PassCoverageBack();
    _exit(status);
  }
};

}  // namespace

testing::RunResult RunInChild(ToolSteps steps, const std::string& program, const std::vector<std::string>& args,
                              const testing::TempDrive& drive, const testing::RunOptions& options) {
  ShareCounters();
  testing::ToolMain inChild = [steps](int argc, char** argv) {
    EnterChild();
    host::FaultHost fault;
    ChildProcess process(fault.TheProcess());
    steps(process, fault.TheFileServices(), argc, argv);
    return 0;
  };
  testing::RunResult result = testing::ChildRun(inChild, program, args, drive, options).Finish();
  TakeChildCoverage();
  if (result.signal != 0) Finding("the tool died by signal " + std::to_string(result.signal), result);
  if (result.status == kSanitizerStatus) Finding("a sanitizer stopped the tool", result);
  return result;
}

std::string FaultFromBytes(uint8_t how, uint8_t which) {
  static const char* const kinds[] = {"open",   "read",    "write",  "flush", "rename", "delete",
                                      "length", "console", "access", "lock",  "any"};
  static const char* const actions[] = {"61", "72", "75", "70", "57", "53", "76", "short"};
  constexpr unsigned kKinds = std::size(kinds);
  std::string kind = kinds[how % kKinds];
  std::string action = actions[(how / kKinds) % 8];
  if (action == "short" && kind != "write") action = "61";
  // A disk that stays full: that write and every later one.
  std::string onward = kind == "write" && (how & 0x80) ? "+" : "";
  return kind + ":" + std::to_string(1 + which % 64) + onward + ":" + action;
}

void Finding(const std::string& what, const testing::RunResult& result) {
  std::fprintf(stderr, "\n==== finding: %s\n---- exit status %d\n---- standard output:\n%s\n---- screen output:\n%s\n",
               what.c_str(), result.status, result.out.c_str(), result.screen.c_str());
  std::abort();
}

}  // namespace rost::fuzz
