// Hosts that hand every operation on to another: the base of a host that stands in
// front of the real one and changes a few operations (the fault build's host, a
// test's failing file services), as the rest go on unchanged.
#pragma once

#include <cstdlib>

#include "host/host.h"

namespace rost::host {

// Each override calls the operation of the same name on the wrapped object and gives its result
// back unchanged; out parameters go through by reference, so the wrapped object writes straight
// into the caller's variables. The classes hold no state beyond that one reference. A derived
// class overrides the few operations it wants to change and reaches the normal behaviour through
// real_. Calls that the wrapped object makes on itself do not come back through the proxy, so an
// override affects only callers that hold the proxy.
class ProxyProcess : public Process {
 public:
  // Only the reference is kept, without ownership: `real` must outlive this object.
  explicit ProxyProcess(Process& real) : real_(real) {}

  void SetArguments(int argc, char** argv) override { real_.SetArguments(argc, argv); }
  void PrepareSignals() override { real_.PrepareSignals(); }
  bool RunsAsSuperuser() override { return real_.RunsAsSuperuser(); }
  // No copy is made here: the reference is the one the wrapped process returns, so how long it
  // stays valid is decided there.
  const std::vector<std::string>& Arguments() override { return real_.Arguments(); }
  std::string ProgramDirectory() override { return real_.ProgramDirectory(); }
  [[noreturn]] void ExitProcess(int status) override {
    real_.ExitProcess(status);
    // Returning from a [[noreturn]] function is undefined behaviour, so the process ends here even
    // if the call above came back.
    std::abort();  // never reached
  }
  // Two results travel separately: the returned Error and exitStatus. An override that fails
  // without calling real_ leaves exitStatus as the caller had it unless it sets it.
  Error RunProgram(const std::string& hostProgram, const std::vector<std::string>& args, const HostFile* output,
                   const HostFile* screen, int& exitStatus) override {
    return real_.RunProgram(hostProgram, args, output, screen, exitStatus);
  }
  std::string FindProgram(const std::string& name, const std::string& extraDir) override {
    return real_.FindProgram(name, extraDir);
  }
  bool IsProgram(const std::string& hostPath) override { return real_.IsProgram(hostPath); }
  Error WriteStandardOutput(const char* bytes, size_t count) override {
    return real_.WriteStandardOutput(bytes, count);
  }
  bool StandardOutputIsJournal() override { return real_.StandardOutputIsJournal(); }
  void WriteScreen(const char* bytes, size_t count) override { real_.WriteScreen(bytes, count); }
  // The answer comes from the wrapped process, which cannot count text that an overridden
  // WriteScreen keeps back; such a class needs its own column too.
  int ScreenColumn() override { return real_.ScreenColumn(); }
  void EndFatalReport(const std::string& hostView) override {
    real_.EndFatalReport(hostView);
  }

 protected:
  Process& real_;
};

// Handles pass through as plain numbers with no translation. A derived class that gives out its
// own must therefore override every method that takes or returns one, the replacement file methods
// included.
class ProxyFileServices : public FileServices {
 public:
  explicit ProxyFileServices(FileServices& real) : real_(real) {}

  bool DriveExists(char letter) override { return real_.DriveExists(letter); }
  bool DriveCChosen() override { return real_.DriveCChosen(); }
  char CurrentDrive() override { return real_.CurrentDrive(); }
  std::string CurrentDirectoryOf(char letter) override { return real_.CurrentDirectoryOf(letter); }
  Error ResolvePath(const std::string& dosPath, Resolved& out) override { return real_.ResolvePath(dosPath, out); }
  Error FindOtherSpelling(const Resolved& entry, std::string& other) override {
    return real_.FindOtherSpelling(entry, other);
  }
  Error ResolveEntry(const Resolved& where, const std::string& name, Resolved& out) override {
    return real_.ResolveEntry(where, name, out);
  }
  Error ListDirectory(const Resolved& where, std::vector<std::string>& names) override {
    return real_.ListDirectory(where, names);
  }
  Error IdentifyHostFile(int handle, Identity& identity) override { return real_.IdentifyHostFile(handle, identity); }
  Error IdentifyHostEntry(const Resolved& entry, Links links, Identity& identity) override {
    return real_.IdentifyHostEntry(entry, links, identity);
  }
  uint32_t ProcessUser() override { return real_.ProcessUser(); }
  std::string FailureView(Error number) override { return real_.FailureView(number); }
  bool TrustsOwner(uint32_t owner) override { return real_.TrustsOwner(owner); }
  Error JudgeUserRights(const Resolved& entry, uint32_t user, bool& mayChange) override {
    return real_.JudgeUserRights(entry, user, mayChange);
  }
  Error MayReplaceEntry(const Resolved& entry) override { return real_.MayReplaceEntry(entry); }
  Error OpenHostFile(const Resolved& entry, Access access, Creation creation, bool truncate, int& handle) override {
    return real_.OpenHostFile(entry, access, creation, truncate, handle);
  }
  // The offset comes with each call, so no file position has to be kept in step here. The byte
  // count comes back in `got`, apart from the Error.
  Error ReadHostFile(int handle, int64_t offset, char* bytes, size_t count, size_t& got) override {
    return real_.ReadHostFile(handle, offset, bytes, count, got);
  }
  Error WriteHostFile(int handle, int64_t offset, const char* bytes, size_t count, size_t& put) override {
    return real_.WriteHostFile(handle, offset, bytes, count, put);
  }
  Error FlushHostFile(int handle) override { return real_.FlushHostFile(handle); }
  Error HostFileLength(int handle, int64_t& length) override { return real_.HostFileLength(handle, length); }
  Error GiveAccess(int handle, uint32_t mode, uint32_t owner, uint32_t group) override {
    return real_.GiveAccess(handle, mode, owner, group);
  }
  void CloseHostFile(int handle) override { real_.CloseHostFile(handle); }
  Error DeleteHostFile(const Resolved& entry) override { return real_.DeleteHostFile(entry); }
  Error DeleteWorkEntry(const Resolved& entry) override { return real_.DeleteWorkEntry(entry); }
  Error RenameHostFile(const Resolved& from, const Resolved& to) override { return real_.RenameHostFile(from, to); }
  Error FlushHostDirectory(const Resolved& where) override { return real_.FlushHostDirectory(where); }
  // Gives out both hiddenName and handle, which the next two methods take in again; an override
  // that alters either must map it back in both.
  Error CreateReplacementFile(const Resolved& entry, std::string& hiddenName, int& handle) override {
    return real_.CreateReplacementFile(entry, hiddenName, handle);
  }
  Error ReplaceHostFile(int handle, const Resolved& entry, const std::string& hiddenName) override {
    return real_.ReplaceHostFile(handle, entry, hiddenName);
  }
  Error DeleteReplacementFile(int handle, const Resolved& entry, const std::string& hiddenName) override {
    return real_.DeleteReplacementFile(handle, entry, hiddenName);
  }
  Error LockHostFile(const Resolved& entry, bool& taken) override { return real_.LockHostFile(entry, taken); }
  // Names no entry, so a lock that an override of LockHostFile grants without calling real_ is
  // unknown to the wrapped object and has to be released by the derived class.
  void ReleaseLocks() override { real_.ReleaseLocks(); }
  Error DeleteLeftoverBeside(const Resolved& entry) override { return real_.DeleteLeftoverBeside(entry); }
  // Ownership of the opened file goes to the caller through `file`. Its later writes do not pass
  // through WriteHostFile of this proxy; a derived class that wants to change them has to wrap the
  // file here.
  Error OpenOutputFile(const Resolved& entry, bool append, std::unique_ptr<HostFile>& file) override {
    return real_.OpenOutputFile(entry, append, file);
  }

 protected:
  // Protected so that an override can still call the real operation, before or after its own step;
  // calling its own method instead would recurse.
  FileServices& real_;
};

}  // namespace rost::host
