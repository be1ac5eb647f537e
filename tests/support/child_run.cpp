/*
 * Starts a child process with its standard streams on files, waits for it through waitpid and
 * turns the wait status and the files' bytes into a RunResult. Start prepares the temporary files,
 * arguments and environment, then hands over to Spawn or forks and sets the child up step by step.
 * WaitStopped and Finish share ended_ and status_: whichever sees the end first records it,
 * because a child can be reaped only once. The destructor ends a run still going and removes the
 * temporary files.
 */
#include "support/child_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace fs = std::filesystem;

namespace rost::testing {

namespace {

// Status of a child that could not enter its directory or start its program.
constexpr int kNoDirectoryStatus = 126;
// Also the status when a standard stream cannot be opened or the user cannot be changed.
constexpr int kNoProgramStatus = 127;

// The programs must cope with the host's usual handling of these, whatever the
// test process inherited.
constexpr int kDefaultSignals[] = {SIGPIPE, SIGXFSZ, SIGXCPU};

// mkstemp fills in the X's in place and creates the file, so threads starting runs at once get
// different names. The caller has to delete the file.
std::string TempFile(const char* stem, const std::string& bytes = "") {
  std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  int fd = mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  if (!bytes.empty()) std::ofstream(pattern, std::ios::binary) << bytes;
  return pattern;
}

// Cuts at the first '=', so "A=B=C" gives "A"; without '=' the whole text is the name.
std::string NameOf(const std::string& variable) { return variable.substr(0, variable.find('=')); }

// Drive mappings and fault settings come from the run alone; its own variables
// take the place of ours.
bool SetByTheRun(const std::string& variable, const RunOptions& options) {
  // rfind from position 0 matches only at the start, so this is a prefix test: ROST_FAULT_X=1 is
  // dropped too, but MY_ROST_FAULT=1 stays.
  if (variable.rfind("DOS_DRIVE_", 0) == 0 || variable.rfind("ROST_FAULT", 0) == 0) return true;
  for (const auto& [name, value] : options.env)
    if (NameOf(variable) == name) return true;
  return false;
}

// "DEVICE:INODE" of a file, as JOURNAL_STREAM gives the journal's stream.
std::string StreamOf(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) throw std::runtime_error("stat " + path);
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

std::vector<std::string> EnvironmentFor(const TempDrive& drive, const RunOptions& options, const std::string& outPath) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (!SetByTheRun(*entry, options) && NameOf(*entry) != "JOURNAL_STREAM") env.push_back(*entry);
  // The child opens this same file without replacing it, so the device and inode taken here still
  // hold for its standard output.
  if (options.journal) env.push_back("JOURNAL_STREAM=" + StreamOf(outPath));
  if (options.mapDriveC) env.push_back("DOS_DRIVE_C=" + drive.MappedRoot());
  if (!options.fault.empty()) env.push_back("ROST_FAULT=" + options.fault);
  for (const auto& [name, value] : options.env) env.push_back(name + "=" + value);
  return env;
}

// The pointers lead into the strings of texts, which must stay alive and unchanged while they are
// in use. The null at the end is how exec finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// For the forked child only: _exit leaves without flushing output buffers copied from the parent.
// When open already returns fd, closing it would lose the stream.
void OpenAs(int fd, const char* path, int flags) {
  int opened = open(path, flags);
  if (opened < 0) _exit(kNoProgramStatus);
  if (opened != fd) {
    dup2(opened, fd);
    close(opened);
  }
}

}  // namespace

ChildRun::ChildRun(const std::string& programPath, const std::vector<std::string>& args, const TempDrive& drive,
                   const RunOptions& options) {
  Start(nullptr, programPath, args, drive, options);
}

ChildRun::ChildRun(const ToolMain& toolMain, const std::string& program, const std::vector<std::string>& args,
                   const TempDrive& drive, const RunOptions& options) {
  Start(&toolMain, program, args, drive, options);
}

// Everything the child needs is made before it starts. A plain program run starts
// through posix_spawn, which is quick however many threads start runs at once; a
// file size limit, another user or a main in this process needs a fork, after which the child
// only calls functions that are safe in a copy of a process with threads.
void ChildRun::Start(const ToolMain* toolMain, const std::string& program, const std::vector<std::string>& args,
                     const TempDrive& drive, const RunOptions& options) {
  if (!options.stdinBytes.empty()) inPath_ = TempFile("rostin", options.stdinBytes);
  outPath_ = TempFile("rostout");
  screenPath_ = TempFile("rostscr");
  std::string inPath = inPath_.empty() ? "/dev/null" : inPath_;
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = EnvironmentFor(drive, options, outPath_);
  std::vector<char*> argvPointers = Pointers(argv), envPointers = Pointers(env);
  std::string cwd = drive.Host(options.cwd);
  // User 0 counts as a user to change to; only a negative uid means none.
  if (toolMain == nullptr && options.fileSizeLimit < 0 && options.uid < 0) {
    Spawn(program, argvPointers, envPointers, inPath, cwd);
    return;
  }
  struct rlimit limit = {static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("cannot start " + program);
  if (pid_ > 0) return;
  setsid();  // no controlling terminal: the screen output goes to standard error
  // The streams are opened before the user changes, since mkstemp made the files accessible to
  // this process's user alone.
  OpenAs(0, inPath.c_str(), O_RDONLY);
  OpenAs(1, outPath_.c_str(), O_WRONLY | O_TRUNC);
  OpenAs(2, screenPath_.c_str(), O_WRONLY | O_TRUNC);
  if (options.fileSizeLimit >= 0) setrlimit(RLIMIT_FSIZE, &limit);
  for (int signalNumber : kDefaultSignals) signal(signalNumber, SIG_DFL);
  // Groups go first and the user last: once setuid has given up root, the process may no longer
  // change its groups.
  if (options.uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.gid)) != 0 ||
                           setuid(static_cast<uid_t>(options.uid)) != 0))
    _exit(kNoProgramStatus);
  if (chdir(cwd.c_str()) != 0) _exit(kNoDirectoryStatus);
  if (toolMain != nullptr) {
    // envPointers lives in this stack frame, which stays valid because exit does not return.
    // Unlike _exit, exit flushes what the tool's main left in its output buffers.
    environ = envPointers.data();
    exit((*toolMain)(static_cast<int>(argv.size()), argvPointers.data()));
  }
  execve(program.c_str(), argvPointers.data(), envPointers.data());
  _exit(kNoProgramStatus);
}

void ChildRun::Spawn(const std::string& program, const std::vector<char*>& argv, const std::vector<char*>& env,
                     const std::string& inPath, const std::string& cwd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, screenPath_.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signalNumber : kDefaultSignals) sigaddset(&defaults, signalNumber);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // No controlling terminal: the screen output goes to standard error.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
  // posix_spawn returns the error number instead of setting errno. A failure it reports throws
  // here, in the parent, while the forked child in Start ends with status 126 or 127.
  int error = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) throw std::runtime_error("cannot start " + program);
}

ChildRun::~ChildRun() {
  if (!ended_) {
    // SIGKILL also ends a stopped run, so the wait in Finish cannot hang on one.
    Kill();
    Finish();
  }
  for (const std::string& path : {inPath_, outPath_, screenPath_})
    if (!path.empty()) unlink(path.c_str());
}

bool ChildRun::WaitStopped() {
  if (ended_) return false;
  int status = 0;
  // WUNTRACED makes waitpid return for a stop as well as for an end; a signal that interrupts the
  // wait only repeats it.
  while (waitpid(pid_, &status, WUNTRACED) < 0)
    if (errno != EINTR) throw std::runtime_error("waitpid");
  if (WIFSTOPPED(status)) return true;
  ended_ = true;
  status_ = status;
  return false;
}

void ChildRun::Continue() { kill(pid_, SIGCONT); }

void ChildRun::Send(int signalNumber) {
  // After the end has been collected, the system may give the process number to another process,
  // so no signal is sent.
  if (!ended_) kill(pid_, signalNumber);
}

void ChildRun::Kill() {
  if (!ended_) kill(pid_, SIGKILL);
}

// A stopped run must be continued or killed first, because this waitpid does not return for a
// stop. When the end is already recorded, the wait is skipped and only the files are read.
RunResult ChildRun::Finish() {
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
  result.signal = WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
  // A run that exits with 3 gives status 3 and signal 0; one killed by SIGKILL, signal 9, gives
  // status 137.
  result.status = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + result.signal;
  result.out = ReadWholeFile(outPath_);
  result.screen = ReadWholeFile(screenPath_);
  return result;
}

}  // namespace rost::testing
