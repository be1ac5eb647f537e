// The fault build's host: a host in front of the real one that counts every host
// operation and makes the ones a test names fail. Linked into the fault programs
// and the fuzz targets only, whose main builds it (fault.h); the real file services ask it
// before each step of an operation made of several (a move by copy, a directory
// read or the spellings of a lookup).
//
// There is no kind for positioning: raw byte mode keeps the byte position in the
// open file and hands it to every read and write, so the host never sees a seek.
// A failure where a seek would fail is a failure of the read or write at that
// position, and the Read and Write kinds cover it.
//
// Two environment variables, read once at the first host operation:
//
//   ROST_FAULT=<kind>:<n>[+]:<action>[,<kind>:<n>[+]:<action>...]
//     kind    open, read, write, flush, rename, delete, length, console, access,
//             lock, list (a directory read of a lookup), probe (a lookup of a
//             name's spellings one by one), rights, or any (every host operation
//             counts, whatever its kind)
//     n       the operation of that kind, counted from 1 in the run; with "+" that
//             one and every later one (a disk that stays full)
//     action  an error number (61, 72, ...) that the operation gives instead of
//             doing anything; "short": a write takes only half of its bytes (the
//             disk filled during it); "stop": the process stops itself (SIGSTOP)
//             just before the operation and carries on when continued; "kill":
//             the process kills itself (SIGKILL) just before the operation
//     Several faults, separated by ",", all count the same operations; the first
//     that falls on an operation decides (a stop for a test's own step, then a
//     failure later in the run).
//
//   ROST_FAULT_TRACE=<host path>
//     one line per host operation, its kind, appended as it happens, so that a
//     test can count the operations of a run (also of a run that was killed)
//
// A malformed ROST_FAULT ends the process with status 99, so that a test cannot
// believe it injected a fault that it never did.
#include "host/fault.h"

#include "host/proxy_host.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace rost::host {

namespace {

constexpr int kBadConfiguration = 99;
constexpr const char* kKindNames[] = {"open",   "read",    "write",  "flush", "rename", "delete",
                                      "length", "console", "access", "lock",  "list",   "probe",  "rights"};
constexpr int kKindCount = static_cast<int>(Step::Count);
static_assert(std::size(kKindNames) == kKindCount);

enum class Action { Fail, ShortWrite, Stop, Kill };

// One fault of the setting.
struct Fault {
  int kind = -1;          // index into kKindNames, or kKindCount for any kind
  long nth = 0;
  bool onward = false;
  Action action = Action::Fail;
  int error = 0;
};

struct Plan {
  bool loaded = false;
  std::vector<Fault> faults;
  int trace = -1;
  long seen[kKindCount + 1] = {};
};

[[noreturn]] void BadConfiguration(const char* text) {
  std::fprintf(stderr, "ROST_FAULT: cannot use \"%s\"\n", text);
  _exit(kBadConfiguration);
}

Fault ParseFault(const std::string& setting) {
  const char* text = setting.c_str();
  Fault fault;
  size_t first = setting.find(':');
  size_t second = first == std::string::npos ? std::string::npos : setting.find(':', first + 1);
  if (second == std::string::npos) BadConfiguration(text);
  std::string kind = setting.substr(0, first);
  std::string nth = setting.substr(first + 1, second - first - 1);
  std::string action = setting.substr(second + 1);
  for (int k = 0; k < kKindCount; ++k)
    if (kind == kKindNames[k]) fault.kind = k;
  if (kind == "any") fault.kind = kKindCount;
  if (fault.kind < 0) BadConfiguration(text);
  if (!nth.empty() && nth.back() == '+') {
    fault.onward = true;
    nth.pop_back();
  }
  char* end = nullptr;
  fault.nth = std::strtol(nth.c_str(), &end, 10);
  if (nth.empty() || *end != '\0' || fault.nth < 1) BadConfiguration(text);
  if (action == "short") {
    fault.action = Action::ShortWrite;
  } else if (action == "stop") {
    fault.action = Action::Stop;
  } else if (action == "kill") {
    fault.action = Action::Kill;
  } else {
    fault.error = static_cast<int>(std::strtol(action.c_str(), &end, 10));
    if (action.empty() || *end != '\0' || fault.error < 1 || fault.error > 255) BadConfiguration(text);
  }
  if (fault.action == Action::ShortWrite && kind != "write") BadConfiguration(text);
  return fault;
}

void ParsePlan(const std::string& text, Plan& plan) {
  // The last fault runs to the end of the text: substr stops there.
  for (size_t start = 0, comma = 0; comma != std::string::npos; start = comma + 1) {
    comma = text.find(',', start);
    plan.faults.push_back(ParseFault(text.substr(start, comma - start)));
  }
}

void LoadPlan(Plan& plan) {
  plan.loaded = true;
  if (const char* text = std::getenv("ROST_FAULT"); text != nullptr && *text != '\0') ParsePlan(text, plan);
  if (const char* path = std::getenv("ROST_FAULT_TRACE"); path != nullptr && *path != '\0') {
    plan.trace = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (plan.trace < 0) BadConfiguration(path);
  }
}

// Counts the operation and tells what to do with it: the first fault of the
// setting that falls on it decides.
const Fault* Next(Plan& plan, Step kind) {
  if (!plan.loaded) LoadPlan(plan);
  int k = static_cast<int>(kind);
  if (plan.trace >= 0) {
    std::string line = std::string(kKindNames[k]) + "\n";
    if (write(plan.trace, line.data(), line.size()) < 0) BadConfiguration("ROST_FAULT_TRACE");
  }
  long count = ++plan.seen[k];
  long any = ++plan.seen[kKindCount];
  for (const Fault& fault : plan.faults) {
    long position = fault.kind == kKindCount ? any : fault.kind == k ? count : 0;
    if (position != 0 && (position == fault.nth || (fault.onward && position > fault.nth))) return &fault;
  }
  return nullptr;
}

// A failure gives the error number of the setting as it stands, also one that no
// name of errors.h carries: a test may ask for any number the report can show.
Error Carry(const Fault* fault, size_t* allowed) {
  if (fault == nullptr) return Error::kNone;
  switch (fault->action) {
    case Action::Fail: return static_cast<Error>(fault->error);
    case Action::ShortWrite:
      if (allowed != nullptr) *allowed /= 2;
      return Error::kNone;
    case Action::Stop: raise(SIGSTOP); return Error::kNone;
    case Action::Kill: raise(SIGKILL); return Error::kNone;
  }
  return Error::kNone;
}

// The count of a run's host operations, which the file services and the process
// share (kind "any" counts both), and the hook that the real file services ask.
class Counter final : public StepHook {
 public:
  // Counts a step and tells what becomes of it.
  Error Check(Step step) override { return Carry(Next(plan_, step), nullptr); }
  Error CheckWrite(size_t count, size_t& allowed) override {
    allowed = count;
    return Carry(Next(plan_, Step::Write), &allowed);
  }
  // An operation of the file services or the process that counts: it asks first,
  // as the real file services do before the steps of a move by copy, and reaches the real host only
  // when no fault fails it.
  template <typename Operation>
  Error Counted(Step step, Operation operation) {
    if (Error fault = Check(step); Failed(fault)) return fault;
    return operation();
  }

 private:
  Plan plan_;
};

class FaultFileServices final : public ProxyFileServices {
 public:
  FaultFileServices(FileServices& real, Counter& counter) : ProxyFileServices(real), counter_(counter) {}

  Error OpenOutputFile(const Resolved& entry, bool append, std::unique_ptr<HostFile>& file) override {
    file.reset();
    return counter_.Counted(Step::Open, [&] { return real_.OpenOutputFile(entry, append, file); });
  }
  Error OpenHostFile(const Resolved& entry, Access access, Creation creation, bool truncate, int& handle) override {
    handle = -1;
    return counter_.Counted(Step::Open, [&] { return real_.OpenHostFile(entry, access, creation, truncate, handle); });
  }
  Error ReadHostFile(int handle, int64_t offset, char* bytes, size_t count, size_t& got) override {
    got = 0;
    return counter_.Counted(Step::Read, [&] { return real_.ReadHostFile(handle, offset, bytes, count, got); });
  }
  // A short write hands the real host only the part the disk is to take.
  Error WriteHostFile(int handle, int64_t offset, const char* bytes, size_t count, size_t& put) override {
    put = 0;
    size_t allowed = count;
    if (Error fault = counter_.CheckWrite(count, allowed); Failed(fault)) return fault;
    return real_.WriteHostFile(handle, offset, bytes, allowed, put);
  }
  Error FlushHostFile(int handle) override {
    return counter_.Counted(Step::Flush, [&] { return real_.FlushHostFile(handle); });
  }
  Error HostFileLength(int handle, int64_t& length) override {
    return counter_.Counted(Step::Length, [&] { return real_.HostFileLength(handle, length); });
  }
  Error GiveAccess(int handle, uint32_t mode, uint32_t owner, uint32_t group) override {
    return counter_.Counted(Step::Access, [&] { return real_.GiveAccess(handle, mode, owner, group); });
  }
  Error JudgeUserRights(const Resolved& entry, uint32_t user, bool& mayChange) override {
    mayChange = false;
    return counter_.Counted(Step::Rights, [&] { return real_.JudgeUserRights(entry, user, mayChange); });
  }
  Error MayReplaceEntry(const Resolved& entry) override {
    return counter_.Counted(Step::Rights, [&] { return real_.MayReplaceEntry(entry); });
  }
  Error DeleteHostFile(const Resolved& entry) override {
    return counter_.Counted(Step::Delete, [&] { return real_.DeleteHostFile(entry); });
  }
  Error DeleteWorkEntry(const Resolved& entry) override {
    return counter_.Counted(Step::Delete, [&] { return real_.DeleteWorkEntry(entry); });
  }
  Error RenameHostFile(const Resolved& from, const Resolved& to) override {
    return counter_.Counted(Step::Rename, [&] { return real_.RenameHostFile(from, to); });
  }
  Error FlushHostDirectory(const Resolved& where) override {
    return counter_.Counted(Step::Flush, [&] { return real_.FlushHostDirectory(where); });
  }
  Error CreateReplacementFile(const Resolved& entry, std::string& hiddenName, int& handle) override {
    handle = -1;
    return counter_.Counted(Step::Open, [&] { return real_.CreateReplacementFile(entry, hiddenName, handle); });
  }
  Error ReplaceHostFile(int handle, const Resolved& entry, const std::string& hiddenName) override {
    return counter_.Counted(Step::Rename, [&] { return real_.ReplaceHostFile(handle, entry, hiddenName); });
  }
  Error DeleteReplacementFile(int handle, const Resolved& entry, const std::string& hiddenName) override {
    return counter_.Counted(Step::Delete, [&] { return real_.DeleteReplacementFile(handle, entry, hiddenName); });
  }
  Error DeleteLeftoverBeside(const Resolved& entry) override {
    return counter_.Counted(Step::Delete, [&] { return real_.DeleteLeftoverBeside(entry); });
  }
  Error LockHostFile(const Resolved& entry, bool& taken) override {
    taken = false;
    return counter_.Counted(Step::Lock, [&] { return real_.LockHostFile(entry, taken); });
  }

 private:
  Counter& counter_;
};

class FaultProcess final : public ProxyProcess {
 public:
  FaultProcess(Process& real, Counter& counter) : ProxyProcess(real), counter_(counter) {}

  Error WriteStandardOutput(const char* bytes, size_t count) override {
    return counter_.Counted(Step::Console, [&] { return real_.WriteStandardOutput(bytes, count); });
  }

 private:
  Counter& counter_;
};

}  // namespace

struct FaultHost::Parts {
  Counter counter;
  std::unique_ptr<Process> realProcess = MakePosixProcess();
  std::unique_ptr<FileServices> realFiles = MakePosixFileServices(&counter);
  FaultProcess process{*realProcess, counter};
  FaultFileServices files{*realFiles, counter};
};

FaultHost::FaultHost() : parts_(new Parts) {}
FaultHost::~FaultHost() = default;
Process& FaultHost::TheProcess() { return parts_->process; }
FileServices& FaultHost::TheFileServices() { return parts_->files; }

}  // namespace rost::host
