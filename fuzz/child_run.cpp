/*
 * Forks the fuzzer for each tool run, lets the child call the tool's main, and collects its
 * output, exit status and coverage counters. Output travels through two temporary files and the
 * counters through one shared mapping, which must exist before the fork. The child's way out is
 * the wrapped exit(), which copies its counters into the mapping; the parent waits, merges them
 * into its own, then turns a signal or the sanitizer status into an abort.
 */
#include "child_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

// The coverage counters of the whole program (one section, laid out by the
// linker), the real exit() behind the wrapper, and the sanitizers' last call.
extern "C" {
// Weak, so a build without these counters still links; both addresses are then null, the count is
// 0 and the coverage steps do nothing.
extern uint8_t __start___sancov_cntrs[] __attribute__((weak, visibility("hidden")));
extern uint8_t __stop___sancov_cntrs[] __attribute__((weak, visibility("hidden")));
[[noreturn]] void __real_exit(int status);
void __sanitizer_set_death_callback(void (*callback)(void));
}

namespace rost::fuzz {

namespace {

// A child that a sanitizer stopped ends with this status (never one of a tool's own).
constexpr int kSanitizerStatus = 86;
constexpr unsigned kChildSeconds = 30;

// Set only in the forked copy, so __wrap_exit can tell a tool's exit from the fuzzer's own.
bool gInChild = false;
uint8_t* gSharedCounters = nullptr;  // seen by the parent and its children alike

size_t CounterCount() { return static_cast<size_t>(__stop___sancov_cntrs - __start___sancov_cntrs); }

void PassCoverageBack() {
  if (gSharedCounters != nullptr) std::memcpy(gSharedCounters, __start___sancov_cntrs, CounterCount());
}

// Keeps the larger of each pair, so counts the parent already had survive. A child that ended
// without passing its counters back leaves zeros here, which change nothing.
void TakeChildCoverage() {
  if (gSharedCounters == nullptr) return;
  for (size_t k = 0; k < CounterCount(); ++k)
    __start___sancov_cntrs[k] = std::max(__start___sancov_cntrs[k], gSharedCounters[k]);
}

void ChildDied() { _exit(kSanitizerStatus); }

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// mkstemp replaces the X's inside `name`, so the caller gets the real path back along with the
// open descriptor.
int TempFile(std::string& name) {
  name = (fs::temp_directory_path() / "rostfuzz-io-XXXXXX").string();
  int fd = mkstemp(name.data());
  if (fd < 0) std::abort();
  return fd;
}

[[noreturn]] void RunChild(ToolMain toolMain, const std::string& program, const std::vector<std::string>& args,
                           const FuzzDrive& drive, const ChildOptions& options, int outFd, int screenFd) {
  gInChild = true;
  __sanitizer_set_death_callback(ChildDied);
  // With the default action a timeout kills the child by SIGALRM, which the parent reports as a
  // death by signal.
  signal(SIGALRM, SIG_DFL);
  alarm(kChildSeconds);
  setsid();  // no controlling terminal: the screen output goes to standard error
  int nothing = open("/dev/null", O_RDONLY);
  dup2(nothing, 0);
  dup2(outFd, 1);
  dup2(screenFd, 2);
  // Drive mappings inherited from the fuzzer's environment go first, leaving C: as the only one
  // set.
  for (char letter = 'A'; letter <= 'Z'; ++letter) unsetenv((std::string("DOS_DRIVE_") + letter).c_str());
  setenv("DOS_DRIVE_C", drive.Host("").c_str(), 1);
  if (!options.fault.empty()) setenv("ROST_FAULT", options.fault.c_str(), 1);
  if (options.fileSizeLimit >= 0) {
    // The limit covers every file the child writes, the two capture files included.
    struct rlimit limit = {static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
    setrlimit(RLIMIT_FSIZE, &limit);
    // Ignored, an oversized write fails with an error the tool can handle; otherwise the signal
    // would kill the child and count as a finding.
    signal(SIGXFSZ, SIG_IGN);
  }
  if (chdir(drive.Host(options.cwd).c_str()) != 0) _exit(126);
  std::vector<std::string> copies;
  copies.push_back(program);
  copies.insert(copies.end(), args.begin(), args.end());
  // The pointers are taken only once `copies` is complete, since a growing vector may move its
  // strings.
  std::vector<char*> argv;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  exit(toolMain(static_cast<int>(copies.size()), argv.data()));
}

}  // namespace

FuzzDrive::FuzzDrive() {
  std::string pattern = (fs::temp_directory_path() / "rostfuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  // Resolves symbolic links in the temporary path, so root_ is the directory's real path.
  root_ = fs::canonical(pattern).string();
}

FuzzDrive::~FuzzDrive() {
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void FuzzDrive::Write(const std::string& relative, const std::string& bytes) const {
  fs::path path = Host(relative);
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool FuzzDrive::Exists(const std::string& relative) const {
  std::error_code ignored;
  // Looks at the link itself, so a dangling symbolic link counts as existing; a failed lookup
  // gives false.
  return fs::exists(fs::symlink_status(Host(relative), ignored));
}

std::string FuzzDrive::Read(const std::string& relative) const { return Slurp(Host(relative)); }

std::vector<std::string> FuzzDrive::List(const std::string& relative) const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Host(relative))) names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order; sorting makes results comparable between runs.
  std::sort(names.begin(), names.end());
  return names;
}

ChildResult RunInChild(ToolMain toolMain, const std::string& program, const std::vector<std::string>& args,
                       const FuzzDrive& drive, const ChildOptions& options) {
  if (gSharedCounters == nullptr && CounterCount() > 0) {
    void* shared = mmap(nullptr, CounterCount(), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) std::abort();
    gSharedCounters = static_cast<uint8_t*>(shared);
  }
  // Cleared before each fork, or a child that passes nothing back would be credited with the
  // previous child's counts.
  if (gSharedCounters != nullptr) std::memset(gSharedCounters, 0, CounterCount());
  std::string outName, screenName;
  int outFd = TempFile(outName);
  int screenFd = TempFile(screenName);
  pid_t child = fork();
  if (child < 0) std::abort();
  if (child == 0) RunChild(toolMain, program, args, drive, options, outFd, screenFd);
  int status = 0;
  // A signal arriving in the parent can interrupt the wait, so EINTR just waits again.
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) std::abort();
  TakeChildCoverage();
  ChildResult result;
  // Read by name through a fresh stream, because outFd shares its file offset with the child and
  // stands wherever the writes ended.
  result.out = Slurp(outName);
  result.screen = Slurp(screenName);
  close(outFd);
  close(screenFd);
  // Both files are removed before the checks below, as Finding aborts and would leave them behind.
  unlink(outName.c_str());
  unlink(screenName.c_str());
  // WEXITSTATUS has meaning only after a normal exit, so this check comes first; such a report
  // shows status -1.
  if (WIFSIGNALED(status)) Finding("the tool died by signal " + std::to_string(WTERMSIG(status)), result);
  result.status = WEXITSTATUS(status);
  if (result.status == kSanitizerStatus) Finding("a sanitizer stopped the tool", result);
  return result;
}

// For example, how = 200 and which = 70 give "write:7+:76": 200 % 9 = 2 is write, 22 % 8 = 6 is
// "76", the high bit adds "+", and 1 + 70 % 64 = 7.
std::string FaultFromBytes(uint8_t how, uint8_t which) {
  static const char* const kinds[] = {"open", "read", "write", "flush", "rename", "delete", "length", "console", "any"};
  static const char* const actions[] = {"61", "72", "75", "70", "57", "53", "76", "short"};
  std::string kind = kinds[how % 9];
  std::string action = actions[(how / 9) % 8];
  // Only a write can be short: how = 63 picks open with "short" and becomes "61", while how = 65
  // stays a short write.
  if (action == "short" && kind != "write") action = "61";
  // A disk that stays full: that write and every later one.
  std::string onward = kind == "write" && (how & 0x80) ? "+" : "";
  return kind + ":" + std::to_string(1 + which % 64) + onward + ":" + action;
}

void Finding(const std::string& what, const ChildResult& result) {
  std::fprintf(stderr, "\n==== finding: %s\n---- exit status %d\n---- standard output:\n%s\n---- screen output:\n%s\n",
               what.c_str(), result.status, result.out.c_str(), result.screen.c_str());
  std::abort();
}

}  // namespace rost::fuzz

// The tools end their process through exit(). In a child run the child's
// coverage goes back to the fuzzer first, and the fuzzer's own exit handlers,
// which belong to the parent, never run.
extern "C" [[noreturn]] void __wrap_exit(int status) {
  if (rost::fuzz::gInChild) {
    rost::fuzz::PassCoverageBack();
    _exit(status);
  }
  __real_exit(status);
}
