// Fault injection for the test build of the host layer (ROST_FAULT_INJECTION).
//
// Two environment variables, read once at the first host operation:
//
//   ROST_FAULT=<kind>:<n>[+]:<action>
//     kind    open, read, write, flush, rename, delete, length, console, access, lock,
//             or any
//             (every host operation counts, whatever its kind)
//     n       the operation of that kind, counted from 1 in the run; with "+" that
//             one and every later one (a disk that stays full)
//     action  an error number (61, 72, ...) that the operation gives instead of
//             doing anything; "short": a write takes only half of its bytes (the
//             disk filled during it); "stop": the process stops itself (SIGSTOP)
//             just before the operation and carries on when continued; "kill":
//             the process kills itself (SIGKILL) just before the operation
//
//   ROST_FAULT_TRACE=<host path>
//     one line per host operation, its kind, appended as it happens, so that a
//     test can count the operations of a run (also of a run that was killed)
//
// A malformed ROST_FAULT ends the process with status 99, so that a test cannot
// believe it injected a fault that it never did.
#include "host/fault.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace rost::host::fault {

namespace {

constexpr int kBadConfiguration = 99;
constexpr const char* kKindNames[] = {"open",   "read",    "write",  "flush", "rename",
                                      "delete", "length", "console", "access", "lock"};
constexpr int kKindCount = static_cast<int>(Kind::Count);
static_assert(std::size(kKindNames) == kKindCount);

enum class Action { None, Fail, ShortWrite, Stop, Kill };

struct Plan {
  bool loaded = false;
  int kind = -1;          // index into kKindNames, or kKindCount for any kind
  long nth = 0;
  bool onward = false;
  Action action = Action::None;
  int error = 0;
  int trace = -1;
  long seen[kKindCount + 1] = {};
};
Plan gPlan;

[[noreturn]] void BadConfiguration(const char* text) {
  std::fprintf(stderr, "ROST_FAULT: cannot use \"%s\"\n", text);
  _exit(kBadConfiguration);
}

void ParsePlan(const char* text) {
  std::string setting = text;
  size_t first = setting.find(':');
  size_t second = first == std::string::npos ? std::string::npos : setting.find(':', first + 1);
  if (second == std::string::npos) BadConfiguration(text);
  std::string kind = setting.substr(0, first);
  std::string nth = setting.substr(first + 1, second - first - 1);
  std::string action = setting.substr(second + 1);
  for (int k = 0; k < kKindCount; ++k)
    if (kind == kKindNames[k]) gPlan.kind = k;
  if (kind == "any") gPlan.kind = kKindCount;
  if (gPlan.kind < 0) BadConfiguration(text);
  if (!nth.empty() && nth.back() == '+') {
    gPlan.onward = true;
    nth.pop_back();
  }
  char* end = nullptr;
  gPlan.nth = std::strtol(nth.c_str(), &end, 10);
  if (nth.empty() || *end != '\0' || gPlan.nth < 1) BadConfiguration(text);
  if (action == "short") {
    gPlan.action = Action::ShortWrite;
  } else if (action == "stop") {
    gPlan.action = Action::Stop;
  } else if (action == "kill") {
    gPlan.action = Action::Kill;
  } else {
    gPlan.error = static_cast<int>(std::strtol(action.c_str(), &end, 10));
    if (action.empty() || *end != '\0' || gPlan.error < 1 || gPlan.error > 255) BadConfiguration(text);
    gPlan.action = Action::Fail;
  }
  if (gPlan.action == Action::ShortWrite && kind != "write") BadConfiguration(text);
}

Plan& ThePlan() {
  if (gPlan.loaded) return gPlan;
  gPlan.loaded = true;
  if (const char* text = std::getenv("ROST_FAULT"); text != nullptr && *text != '\0') ParsePlan(text);
  if (const char* path = std::getenv("ROST_FAULT_TRACE"); path != nullptr && *path != '\0') {
    gPlan.trace = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (gPlan.trace < 0) BadConfiguration(path);
  }
  return gPlan;
}

// Counts the operation and tells what to do with it.
Action Next(Kind kind) {
  Plan& plan = ThePlan();
  int k = static_cast<int>(kind);
  if (plan.trace >= 0) {
    std::string line = std::string(kKindNames[k]) + "\n";
    if (write(plan.trace, line.data(), line.size()) < 0) BadConfiguration("ROST_FAULT_TRACE");
  }
  long count = ++plan.seen[k];
  long any = ++plan.seen[kKindCount];
  if (plan.action == Action::None) return Action::None;
  long position = plan.kind == kKindCount ? any : plan.kind == k ? count : 0;
  if (position == 0) return Action::None;
  if (position == plan.nth || (plan.onward && position > plan.nth)) return plan.action;
  return Action::None;
}

int Carry(Action action, size_t* allowed) {
  switch (action) {
    case Action::None: return 0;
    case Action::Fail: return gPlan.error;
    case Action::ShortWrite:
      if (allowed != nullptr) *allowed /= 2;
      return 0;
    case Action::Stop: raise(SIGSTOP); return 0;
    case Action::Kill: raise(SIGKILL); return 0;
  }
  return 0;
}

}  // namespace

int Check(Kind kind) { return Carry(Next(kind), nullptr); }

int CheckWrite(size_t count, size_t& allowed) {
  allowed = count;
  return Carry(Next(Kind::Write), &allowed);
}

}  // namespace rost::host::fault
