#include "fault_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace rost::testing {

namespace {

std::string TempFile(const char* stem) {
  std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  int fd = mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  return pattern;
}

// The environment of a run: ours without drive mappings or fault settings, then
// drive C: at the temporary drive's mapped root and the run's own fault settings.
std::vector<std::string> EnvironmentFor(const Launch& launch, const TempDrive& drive) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    if (text.rfind("DOS_DRIVE_", 0) == 0 || text.rfind("ROST_FAULT", 0) == 0) continue;
    env.push_back(text);
  }
  env.push_back("DOS_DRIVE_C=" + drive.MappedRoot());
  if (!launch.fault.empty()) env.push_back("ROST_FAULT=" + launch.fault);
  if (!launch.trace.empty()) env.push_back("ROST_FAULT_TRACE=" + launch.trace);
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::string ReleaseProgram(const std::string& program) { return std::string(ROST_BIN_DIR) + "/" + program; }
std::string FaultProgram(const std::string& program) { return std::string(ROST_FAULT_BIN_DIR) + "/" + program; }

// posix_spawn rather than fork, so that runs can start from several threads at once.
Child::Child(const Launch& launch, const TempDrive& drive) {
  outPath_ = TempFile("rostout");
  screenPath_ = TempFile("rostscr");
  std::vector<std::string> argv = {launch.program};
  argv.insert(argv.end(), launch.args.begin(), launch.args.end());
  std::vector<std::string> env = EnvironmentFor(launch, drive);
  std::vector<char*> argvPointers = Pointers(argv), envPointers = Pointers(env);
  std::string cwd = drive.Host(launch.cwd);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, screenPath_.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // No controlling terminal: the screen output goes to standard error.
  // The host's usual handling of the signals that limits and pipes raise.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signalNumber : {SIGPIPE, SIGXFSZ, SIGXCPU}) sigaddset(&defaults, signalNumber);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
  int error = posix_spawn(&pid_, launch.program.c_str(), &actions, &attributes, argvPointers.data(),
                          envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) throw std::runtime_error("cannot start " + launch.program);
}

Child::~Child() {
  if (!ended_) {
    Kill();
    Finish();
  }
  unlink(outPath_.c_str());
  unlink(screenPath_.c_str());
}

bool Child::WaitStopped() {
  if (ended_) return false;
  int status = 0;
  while (waitpid(pid_, &status, WUNTRACED) < 0)
    if (errno != EINTR) throw std::runtime_error("waitpid");
  if (WIFSTOPPED(status)) return true;
  ended_ = true;
  status_ = status;
  return false;
}

void Child::Continue() { kill(pid_, SIGCONT); }

void Child::Send(int signalNumber) {
  if (!ended_) kill(pid_, signalNumber);
}

void Child::Kill() {
  if (!ended_) kill(pid_, SIGKILL);
}

RunResult Child::Finish() {
  while (!ended_) {
    int status = 0;
    if (waitpid(pid_, &status, 0) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("waitpid");
    }
    ended_ = true;
    status_ = status;
  }
  RunResult result;
  result.status = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  result.out = ReadWholeFile(outPath_);
  result.screen = ReadWholeFile(screenPath_);
  return result;
}

RunResult RunToEnd(const Launch& launch, const TempDrive& drive) {
  Child child(launch, drive);
  return child.Finish();
}

std::vector<std::string> ReadTrace(const std::string& path) {
  std::vector<std::string> kinds;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) kinds.push_back(line);
  return kinds;
}

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (fs::temp_directory_path() / "rostscratch-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::vector<Fault> FaultsFor(const std::vector<std::string>& trace) {
  static const std::map<std::string, int> kErrors = {
      {"open", 72}, {"read", 72}, {"write", 61}, {"flush", 72},
      {"rename", 70}, {"delete", 75}, {"length", 51}, {"console", 57}, {"access", 75},
      {"lock", 75}};
  std::vector<Fault> faults;
  std::map<std::string, int> seen;
  for (size_t k = 0; k < trace.size(); ++k) {
    const std::string& kind = trace[k];
    int error = kErrors.at(kind);
    std::string nth = std::to_string(++seen[kind]);
    faults.push_back({kind + ":" + nth + ":" + std::to_string(error), error, k});
    if (kind == "open") faults.push_back({kind + ":" + nth + "+:70", 70, k});
    if (kind == "write") {
      faults.push_back({kind + ":" + nth + ":short", 61, k});
      faults.push_back({kind + ":" + nth + "+:61", 61, k});
    }
  }
  return faults;
}

void RunInParallel(int count, const std::function<void(int)>& job) {
  std::atomic<int> next{0};
  unsigned workers = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
  std::vector<std::thread> threads;
  for (unsigned k = 0; k < workers; ++k)
    threads.emplace_back([&] {
      for (int n = next++; n < count; n = next++) job(n);
    });
  for (std::thread& thread : threads) thread.join();
}

std::map<std::string, std::string> EntriesOf(const TempDrive& drive) {
  std::map<std::string, std::string> entries;
  for (const auto& entry :
       fs::recursive_directory_iterator(drive.Root(), fs::directory_options::follow_directory_symlink)) {
    std::string relative = entry.path().lexically_relative(drive.Root()).string();
    if (entry.is_directory())
      entries[relative + "/"] = "";
    else if (entry.is_regular_file())
      entries[relative] = ReadWholeFile(entry.path().string());
    else
      entries[relative] = "<other>";
  }
  return entries;
}

std::string SnapshotDifference(const std::map<std::string, std::string>& expected,
                               const std::map<std::string, std::string>& actual) {
  std::string difference;
  for (const auto& [name, bytes] : expected) {
    auto found = actual.find(name);
    if (found == actual.end())
      difference += " missing " + name + ";";
    else if (found->second != bytes)
      difference += " changed " + name + ";";
  }
  for (const auto& [name, bytes] : actual)
    if (expected.count(name) == 0) difference += " new " + name + ";";
  return difference;
}

}  // namespace rost::testing
