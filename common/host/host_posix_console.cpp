// The POSIX host's console: standard output, and the screen (the terminal, in code
// page 437 shown as UTF-8 where the terminal's locale uses it).
#include "host/host_posix.h"

#include <langinfo.h>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rost::host {

void OpenScreen(Screen& screen) {
  screen.ready = true;
  int tty = Retry([] { return open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC); });
  if (tty >= 0) screen.fd = tty;
  if (isatty(screen.fd)) {
    setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    if (codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0)) {
      screen.converter = iconv_open("UTF-8", "IBM437");
    }
    setlocale(LC_CTYPE, "C");
  }
}

namespace {

// The screen takes what it can: a report that cannot be shown has nowhere else to go.
void WriteAll(int fd, const char* bytes, size_t count) {
  size_t put = 0;
  (void)WriteAllOf(fd, bytes, count, put);
}

}  // namespace

// The one write-all of this layer, for writes in order: writes until every byte is
// taken, a write fails (its host error code) or takes nothing (0, `put` short).
int WriteAllOf(int fd, const char* bytes, size_t count, size_t& put) {
  put = 0;
  while (put < count) {
    ssize_t n = Retry([&] { return write(fd, bytes + put, count - put); });
    if (n < 0) return errno;
    if (n == 0) return 0;
    put += static_cast<size_t>(n);
  }
  return 0;
}

Error PosixProcess::WriteStandardOutput(const char* bytes, size_t count) {
  if (Error limit = LimitReached(); Failed(limit)) return limit;
  size_t put = 0;
  // A write taken only in part is not reported.
  return ErrorFromHost(WriteAllOf(1, bytes, count, put));
}

// systemd sets JOURNAL_STREAM to "DEVICE:INODE" of the stream it connects to the
// journal; a process whose output was redirected since keeps the variable, so the
// stream itself must be that one.
bool PosixProcess::StandardOutputIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  unsigned long long device = 0, inode = 0;
  char end = 0;
  if (stream == nullptr || std::sscanf(stream, "%llu:%llu%c", &device, &inode, &end) != 2) return false;
  struct stat info;
  return fstat(1, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

// The report itself is the tools' own screen text; the host's view goes to the
// host's own channel, standard error, as host programs write it: LF line end.
void PosixProcess::EndFatalReport(const std::string& view) {
  Screen& screen = TheScreen();
  if (isatty(screen.fd) || (screen.fd == 2 && !view.empty())) WriteScreen("\r\n", 2);
  if (view.empty()) return;
  std::string program = ProgramPath();
  program = program.substr(program.rfind('/') + 1);
  std::string line = program + ": " + view + "\n";
  WriteAll(2, line.data(), line.size());
}

void PosixProcess::WriteScreen(const char* bytes, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    if (bytes[k] == '\r')
      screenColumn_ = 0;
    else if (bytes[k] != '\n')
      screenColumn_ = (screenColumn_ + 1) % kScreenWidth;
  }
  Screen& screen = TheScreen();
  if (screen.converter == reinterpret_cast<iconv_t>(-1)) {
    WriteAll(screen.fd, bytes, count);
    return;
  }
  std::string converted;
  for (size_t k = 0; k < count; ++k) {
    char in = bytes[k];
    if (static_cast<unsigned char>(in) < 128) {
      converted += in;
      continue;
    }
    char out[8];
    char* inPtr = &in;
    size_t inLeft = 1;
    char* outPtr = out;
    size_t outLeft = sizeof out;
    if (iconv(screen.converter, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1))
      converted += '?';
    else
      converted.append(out, sizeof out - outLeft);
  }
  WriteAll(screen.fd, converted.data(), converted.size());
}

}  // namespace rost::host
