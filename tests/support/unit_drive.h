// Unit tests of the text and file operations run in the test process itself, on a
// temporary directory that is the root of drive C: (and a second one for drive D:).
// Drive H: is the whole host, for the few tests that must reach past a drive's root
// (another host file system under /dev/shm); no other test names it.
// The drives are those of file services of the tests' own (UnitHost), made before
// main, on which every test of the process builds its Disk, so that no
// DOS_DRIVE_<L> of the environment decides anything; a POSIX process of the tests' own is the process of
// the run, which the console and the fatal error report go through. Each test then
// works in a fresh directory of its own below the root, found through the host
// layer so that it is always on the drive in use.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "files.h"
#include "host/host.h"
#include "support/temp_drive.h"

namespace rost::testing {

namespace unit_drive_detail {

// Lives as long as the test process; a death test's child shares it and leaves it.
// The file services and the process are never deleted: a Disk of a test may reach
// the file services, and the end of a death test's run the process, until the process ends.
struct UnitDrives {
  TempDrive root{std::filesystem::temp_directory_path().string(), "rostunit"};
  host::FileServices* host = nullptr;
  host::Process* process = host::MakePosixProcess().release();
  UnitDrives() {
    UseProcess(*process);
    root.MakeDirectory("ddrive");
    host::DriveRoots roots;
    roots['C' - 'A'] = root.Root();
    roots['D' - 'A'] = root.Host("ddrive");
    roots['H' - 'A'].assign(1, '/');
    host = host::MakePosixFileServices(roots).release();
  }
};

inline const UnitDrives kUnitDrives;

}  // namespace unit_drive_detail

// The file services of the unit tests' drives.
inline host::FileServices& UnitHost() { return *unit_drive_detail::kUnitDrives.host; }

namespace unit_drive_detail {

inline std::string RootOfDriveC() {
  host::Resolved root;
  if (Failed(UnitHost().ResolvePath("C:\\", root))) throw std::runtime_error("no drive C:");
  return root.hostDir;
}

}  // namespace unit_drive_detail

// A fresh directory below the root of drive C:, removed again at the end of the test.
// Its name ("u-" and six letters) is a short DOS name.
class UnitDirectory {
 public:
  UnitDirectory()
      : dir_(unit_drive_detail::RootOfDriveC(), "u"),
        dos_("C:\\" + std::filesystem::path(dir_.Root()).filename().string()) {}

  // DOS name of an entry of the directory ("C:\u-abc123\SALES.LST").
  std::string Dos(const std::string& name) const { return dos_ + "\\" + name; }
  // The same entry as a name on drive H:, the whole host.
  std::string OnWholeHost(const std::string& name) const {
    std::string path = "H:" + HostDir() + "/" + name;
    for (char& c : path)
      if (c == '/') c = '\\';
    return path;
  }
  const std::string& DosDir() const { return dos_; }
  std::string Host(const std::string& name) const { return dir_.Host(name); }
  const std::string& HostDir() const { return dir_.Root(); }

  void Write(const std::string& name, const std::string& bytes) const { dir_.Write(name, bytes); }
  std::string Read(const std::string& name) const { return dir_.Read(name); }
  bool Exists(const std::string& name) const { return dir_.Exists(name); }

 private:
  TempDrive dir_;
  std::string dos_;
};

// What a killed run, or someone else, may have left under a work file's name in
// `dir`: each kind of entry, planted by `plant` at a host path of the directory. The
// links lead to "TARGET" (which the test writes) and to "NOWHERE" (which must never
// come to exist); `full` is a directory that is not empty, which holds "INSIDE".
struct PlantedEntry {
  const char* name;
  std::function<void(const std::string& host)> plant;
  bool full;
};
inline std::vector<PlantedEntry> PlantedEntries(const UnitDirectory& dir) {
  namespace fs = std::filesystem;
  return {
      {"a file", [&dir](const std::string& host) { dir.Write(fs::path(host).filename(), "planted"); }, false},
      {"a read-only file",
       [&dir](const std::string& host) {
         dir.Write(fs::path(host).filename(), "planted");
         fs::permissions(host, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       false},
      {"a link", [&dir](const std::string& host) { fs::create_symlink(dir.Host("TARGET"), host); }, false},
      {"a dangling link", [&dir](const std::string& host) { fs::create_symlink(dir.Host("NOWHERE"), host); }, false},
      {"a fifo",
       [](const std::string& host) {
         if (mkfifo(host.c_str(), 0666) != 0) throw std::runtime_error("no fifo at " + host);
       },
       false},
      {"an empty directory", [](const std::string& host) { fs::create_directory(host); }, false},
      {"a full directory",
       [](const std::string& host) {
         fs::create_directory(host);
         std::ofstream(host + "/INSIDE") << "keep";
       },
       true},
  };
}

}  // namespace rost::testing
