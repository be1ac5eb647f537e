/*
 * Makes a uniquely named host directory, does a test's file work below it and deletes the tree on
 * destruction. The constructors settle the root path once, and the other methods turn their
 * relative paths into host paths through Host or walk down from that root. Write makes missing
 * parent directories first, so tests need no set-up order. Snapshot and Read share one whole-file
 * reader.
 */
#include "support/temp_drive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

TempDrive::TempDrive() : TempDrive(fs::temp_directory_path().string(), "rostdrive") {}

TempDrive::TempDrive(const std::string& parent, const std::string& stem) : owner_(getpid()) {
  // mkdtemp overwrites the six X's in place, so afterwards this string holds the real name.
  std::string pattern = parent + "/" + stem + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + parent);
  // canonical needs an existing path, hence after mkdtemp; it also resolves links in the parent.
  root_ = fs::canonical(pattern).string();
}

TempDrive::~TempDrive() {
  if (getpid() != owner_) return;
  // Errors go into this code because an exception leaving a destructor would end the process.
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
  // lstat does not follow links, so a dangling link still counts as existing.
  return lstat(Host(relative).c_str(), &info) == 0;
}

void TempDrive::MakeDirectory(const std::string& relative) const { fs::create_directories(Host(relative)); }

void TempDrive::MakeReadOnly(const std::string& relative) const { chmod(Host(relative).c_str(), 0444); }

std::vector<std::string> TempDrive::List(const std::string& relative) const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Host(relative))) names.push_back(entry.path().filename().string());
  // Directory iteration has no specified order.
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, std::string> TempDrive::Snapshot() const {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    std::string relative = fs::relative(entry.path(), root_).string();
    // The slash keeps an empty directory "A/" distinct from an empty file "A".
    if (entry.is_directory())
      files[relative + "/"] = "";
    else
      files[relative] = ReadWholeFile(entry.path().string());
  }
  return files;
}

}  // namespace rost::testing
