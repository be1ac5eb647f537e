// Unit tests of the text and file operations run in the test process itself, on a
// temporary directory that is the root of drive C: (and a second one for drive D:).
// Drive H: is the whole host, for the few tests that must reach past a drive's root
// (another host file system under /dev/shm); no other test names it.
// The host layer reads DOS_DRIVE_<L> once, at its first call, so the variables are
// set before main; each test then works in a fresh directory of its own below the
// root, found through the host layer so that it is always on the drive in use.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "host/host.h"

namespace rost::testing {

namespace unit_drive_detail {

struct Root {
  std::string path;
  pid_t owner = 0;
};

inline Root& TheRoot() {
  static Root root;
  return root;
}

// Only the process that made the root removes it: a death test's child shares it.
inline void RemoveRoot() {
  if (TheRoot().owner != getpid()) return;
  std::error_code ignored;
  std::filesystem::remove_all(TheRoot().path, ignored);
}

inline bool SetDrives() {
  std::string pattern = (std::filesystem::temp_directory_path() / "rostunit-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return false;
  std::filesystem::create_directories(pattern + "/ddrive");
  setenv("DOS_DRIVE_C", pattern.c_str(), 1);
  setenv("DOS_DRIVE_D", (pattern + "/ddrive").c_str(), 1);
  setenv("DOS_DRIVE_H", "/", 1);
  TheRoot() = {pattern, getpid()};
  std::atexit(RemoveRoot);
  return true;
}

inline const bool kDrivesSet = SetDrives();

}  // namespace unit_drive_detail

// A fresh directory below the root of drive C:, removed again at the end of the test.
class UnitDirectory {
 public:
  UnitDirectory() {
    host::Resolved root;
    if (host::ResolvePath("C:\\", root) != 0) throw std::runtime_error("no drive C:");
    std::string pattern = root.hostDir + "/u-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    host_ = pattern;
    dos_ = "C:\\" + std::filesystem::path(pattern).filename().string();
  }
  ~UnitDirectory() {
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(host_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(host_, ignored);
  }
  UnitDirectory(const UnitDirectory&) = delete;
  UnitDirectory& operator=(const UnitDirectory&) = delete;

  // DOS name of an entry of the directory ("C:\u-abc123\SALES.LST").
  std::string Dos(const std::string& name) const { return dos_ + "\\" + name; }
  // The same entry as a name on drive H:, the whole host.
  std::string OnWholeHost(const std::string& name) const {
    std::string path = "H:" + host_ + "/" + name;
    for (char& c : path)
      if (c == '/') c = '\\';
    return path;
  }
  const std::string& DosDir() const { return dos_; }
  std::string Host(const std::string& name) const { return host_ + "/" + name; }
  const std::string& HostDir() const { return host_; }

  void Write(const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(Host(name)).parent_path());
    std::ofstream out(Host(name), std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Host(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Exists(const std::string& name) const {
    std::error_code ignored;
    return std::filesystem::symlink_status(Host(name), ignored).type() != std::filesystem::file_type::not_found;
  }

 private:
  std::string host_, dos_;
};

}  // namespace rost::testing
