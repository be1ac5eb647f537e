#include "support/tool_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace rost::testing {

std::string ReadWholeFile(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TempDrive::TempDrive() {
  std::string pattern = (fs::temp_directory_path() / "rostdrive-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = fs::canonical(pattern).string();
}

TempDrive::~TempDrive() {
  std::error_code ignored;
  // Read-only files and directories must not keep the clean-up from working.
  for (auto it = fs::recursive_directory_iterator(root_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(root_, ignored);
}

std::string TempDrive::Host(const std::string& relative) const {
  return relative.empty() ? root_ : root_ + "/" + relative;
}

void TempDrive::Write(const std::string& relative, const std::string& bytes) const {
  fs::path path = Host(relative);
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string TempDrive::Read(const std::string& relative) const { return ReadWholeFile(Host(relative)); }

bool TempDrive::Exists(const std::string& relative) const {
  struct stat info;
  return lstat(Host(relative).c_str(), &info) == 0;
}

void TempDrive::MakeDirectory(const std::string& relative) const { fs::create_directories(Host(relative)); }

void TempDrive::MakeReadOnly(const std::string& relative) const { chmod(Host(relative).c_str(), 0444); }

std::map<std::string, std::string> TempDrive::Snapshot() const {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    std::string relative = fs::relative(entry.path(), root_).string();
    if (entry.is_directory())
      files[relative + "/"] = "";
    else
      files[relative] = ReadWholeFile(entry.path().string());
  }
  return files;
}

std::string ProgramPath(const std::string& program) { return std::string(ROST_BIN_DIR) + "/" + program; }

RunResult RunTool(const std::string& program, const std::vector<std::string>& args, const TempDrive& drive,
                  const RunOptions& options) {
  char outName[] = "/tmp/rostout-XXXXXX";
  char screenName[] = "/tmp/rostscr-XXXXXX";
  char inName[] = "/tmp/rostin-XXXXXX";
  int outFd = mkstemp(outName);
  int screenFd = mkstemp(screenName);
  int inFd = mkstemp(inName);
  if (write(inFd, options.stdinBytes.data(), options.stdinBytes.size()) < 0) throw std::runtime_error("stdin");
  lseek(inFd, 0, SEEK_SET);
  std::string path = ProgramPath(program);
  std::vector<char*> argv;
  argv.push_back(path.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    setsid();  // no controlling terminal: the screen output goes to standard error
    dup2(inFd, 0);
    dup2(outFd, 1);
    dup2(screenFd, 2);
    for (char letter = 'A'; letter <= 'Z'; ++letter) unsetenv((std::string("DOS_DRIVE_") + letter).c_str());
    if (options.mapDriveC) setenv("DOS_DRIVE_C", drive.MappedRoot().c_str(), 1);
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    if (options.fileSizeLimit >= 0) {
      struct rlimit limit = {static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The programs must cope with the host's usual handling of the signals that
    // limits and pipes raise, whatever this process inherited.
    for (int signalNumber : {SIGPIPE, SIGXFSZ, SIGXCPU}) signal(signalNumber, SIG_DFL);
    if (chdir(drive.Host(options.cwd).c_str()) != 0) _exit(126);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  RunResult result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadWholeFile(outName);
  result.screen = ReadWholeFile(screenName);
  close(outFd);
  close(screenFd);
  close(inFd);
  unlink(outName);
  unlink(screenName);
  unlink(inName);
  return result;
}

void DetachFromTerminal() { setsid(); }

std::string Crlf(const std::string& text) {
  std::string result;
  for (char c : text) {
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
}

}  // namespace rost::testing
