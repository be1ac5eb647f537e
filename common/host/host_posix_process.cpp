// The POSIX host's process: arguments, signals, environment, the end of the
// process and the programs a batch starts; and the making of the POSIX host.
#include "host/host_posix.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>

namespace rost::host {

namespace {

// 1 once the host signals that the process used up its soft CPU-time limit, 2
// once a host operation has reported it.
volatile sig_atomic_t gCpuLimitReached = 0;

void NoteCpuLimit(int) {
  if (gCpuLimitReached == 0) gCpuLimitReached = 1;
}

// In a started program, before it replaces this one: an ignored signal stays
// ignored across the start, so the handling this process inherited goes back.
void RestoreSignals(const InheritedSignals& signals) {
  if (!signals.prepared) return;
  for (size_t k = 0; k < std::size(kLimitSignals); ++k) {
    struct sigaction inherited = signals.handling[k];
    if (inherited.sa_handler != SIG_IGN) inherited.sa_handler = SIG_DFL;
    sigaction(kLimitSignals[k], &inherited, nullptr);
  }
}

// A program started in a session of its own gets no signal from the terminal: the
// ones that end a run are passed on to it, and end this process too once it is
// gone, as they would have without it.
constexpr int kPassedOnSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
volatile sig_atomic_t gPassedOn = 0;

void NotePassedOn(int signalNumber) { gPassedOn = signalNumber; }

class PassedOnSignals {
 public:
  PassedOnSignals() {
    gPassedOn = 0;
    for (size_t k = 0; k < std::size(kPassedOnSignals); ++k) {
      struct sigaction action {};
      sigemptyset(&action.sa_mask);
      action.sa_handler = NotePassedOn;  // no SA_RESTART: the wait returns to pass it on
      sigaction(kPassedOnSignals[k], &action, &saved_[k]);
      // A signal this process ignores (nohup) stays ignored.
      if (saved_[k].sa_handler == SIG_IGN) sigaction(kPassedOnSignals[k], &saved_[k], nullptr);
    }
  }
  ~PassedOnSignals() {
    for (size_t k = 0; k < std::size(kPassedOnSignals); ++k) sigaction(kPassedOnSignals[k], &saved_[k], nullptr);
    if (gPassedOn != 0) raise(gPassedOn);
  }
  PassedOnSignals(const PassedOnSignals&) = delete;
  PassedOnSignals& operator=(const PassedOnSignals&) = delete;

  // Waits for the child, passing on to its session each signal that comes meanwhile.
  static pid_t Wait(pid_t child, int& status) {
    for (;;) {
      pid_t ended = waitpid(child, &status, 0);
      if (ended >= 0 || errno != EINTR) return ended;
      // Before its setsid, the child has no group of its own yet.
      if (gPassedOn != 0 && kill(-child, gPassedOn) != 0) kill(child, gPassedOn);
    }
  }

 private:
  struct sigaction saved_[std::size(kPassedOnSignals)] = {};
};

}  // namespace

Error LimitReached() {
  if (gCpuLimitReached != 1) return Error::kNone;
  gCpuLimitReached = 2;
  return Error::kSystem;
}

void PosixProcess::SetArguments(int argc, char** argv) {
  arguments_.clear();
  for (int k = 1; k < argc; ++k) arguments_.emplace_back(argv[k]);
}

void PosixProcess::PrepareSignals() {
  // A write beyond a file-size limit then fails with EFBIG, and a write to a pipe
  // whose reader has gone with EPIPE, each reported by the operation that met it.
  for (size_t k = 0; k < std::size(kLimitSignals); ++k) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = kLimitSignals[k] == SIGXCPU ? NoteCpuLimit : SIG_IGN;
    action.sa_flags = SA_RESTART;
    sigaction(kLimitSignals[k], &action, &inherited_.handling[k]);
  }
  inherited_.prepared = true;
}

bool PosixProcess::RunsAsSuperuser() { return geteuid() == 0; }

std::string ProgramPath() {
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return "";
  return std::string(buffer, static_cast<size_t>(length));
}

std::string PosixProcess::ProgramDirectory() {
  std::string path = ProgramPath();
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) return "";
  return cut == 0 ? "/" : path.substr(0, cut);
}

void PosixProcess::ExitProcess(int status) {
  if (screen_.fd > 2) close(screen_.fd);
  screen_.fd = 2;
  std::exit(status);
}

Error PosixProcess::RunProgram(const std::string& hostProgram, const std::vector<std::string>& args,
                               const HostFile* output, const HostFile* screen, int& exitStatus) {
  int stdoutHandle = output != nullptr ? output->Handle() : -1;
  int stderrHandle = screen != nullptr ? screen->Handle() : -1;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(hostProgram.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  bool ownSession = stderrHandle >= 0;
  std::optional<PassedOnSignals> passedOn;
  if (ownSession) passedOn.emplace();
  pid_t child = fork();
  if (child < 0) return ErrorFromHost(errno);
  if (child == 0) {
    RestoreSignals(inherited_);
    if (stdoutHandle >= 0) dup2(stdoutHandle, 1);
    if (ownSession) {
      dup2(stderrHandle, 2);
      setsid();  // no controlling terminal: the screen output follows standard error
    }
    execv(hostProgram.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  pid_t ended = ownSession ? PassedOnSignals::Wait(child, status) : Retry([&] { return waitpid(child, &status, 0); });
  if (ended < 0) return ErrorFromHost(errno);
  exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
  return Error::kNone;
}

std::string PosixProcess::FindProgram(const std::string& name, const std::string& extraDir) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return "";
  std::vector<std::string> dirs;
  if (!extraDir.empty()) dirs.push_back(extraDir);
  if (const char* variable = std::getenv("PATH"); variable != nullptr) {
    std::string_view path = variable;
    for (size_t start = 0; start <= path.size();) {
      size_t colon = std::min(path.find(':', start), path.size());
      if (colon > start) dirs.emplace_back(path.substr(start, colon - start));
      start = colon + 1;
    }
  }
  for (const std::string& dir : dirs) {
    Descriptor dirHandle(Retry([&] { return open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (dirHandle.fd < 0) continue;
    std::string entry;
    struct stat info;
    StepHook noSteps;
    // A directory on PATH lies on no drive; one that cannot be read holds no program to be found.
    Error unread = MatchEntry(dirHandle.fd, name, entry, info, noSteps);
    if (Failed(unread) || entry.empty()) continue;
    std::string full = JoinHost(dir, entry);
    if (IsProgram(full)) return full;
  }
  return "";
}

bool PosixProcess::IsProgram(const std::string& hostPath) {
  struct stat info;
  return stat(hostPath.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(hostPath.c_str(), X_OK) == 0;
}

std::unique_ptr<Process> MakePosixProcess() { return std::make_unique<PosixProcess>(); }

std::unique_ptr<FileServices> MakePosixFileServices(StepHook* steps) {
  return std::make_unique<PosixFileServices>(std::nullopt, steps);
}

std::unique_ptr<FileServices> MakePosixFileServices(const DriveRoots& roots, StepHook* steps) {
  return std::make_unique<PosixFileServices>(roots, steps);
}

}  // namespace rost::host
