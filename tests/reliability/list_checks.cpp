#include "list_checks.h"

#include <filesystem>

namespace rost::testing {

void ListFiles::WriteTo(const TempDrive& drive) const {
  drive.Write(kMember, member);
  if (!include.empty()) drive.Write(kInclude, include);
  if (!backup.empty()) drive.Write(kBackup, backup);
}

CleanResults CleanRuns(const ListFiles& list, const std::vector<std::string>& args) {
  TempDrive drive;
  list.WriteTo(drive);
  Launch clean{ReleaseProgram("rostrim"), args, "", "", ""};
  CleanResults results;
  if (RunToEnd(clean, drive).status != 0) return results;
  results.rewritten = drive.Read(kMember);
  if (RunToEnd(clean, drive).status != 0) return CleanResults();
  results.again = drive.Read(kMember);
  return results;
}

Stage StageBefore(size_t operation, const std::vector<size_t>& renames) {
  if (operation <= renames.at(0)) return Stage::BeforeReplacement;
  if (operation <= renames.at(1)) return Stage::BetweenRenames;
  return Stage::AfterReplacement;
}

std::vector<size_t> RenamesOf(const std::vector<std::string>& trace) {
  std::vector<size_t> renames;
  for (size_t k = 0; k < trace.size(); ++k)
    if (trace[k] == "rename") renames.push_back(k);
  return renames;
}

Stage StageFound(const TempDrive& drive, const ListFiles& list) {
  if (!drive.Exists(kMember)) return Stage::BetweenRenames;
  if (drive.Read(kMember) == list.member) return Stage::BeforeReplacement;
  return Stage::AfterReplacement;
}

std::string CheckLeftFiles(const TempDrive& drive, Stage stage, const ListFiles& list, const CleanResults& results) {
  std::string problems;
  auto expect = [&](bool ok, const std::string& what) {
    if (!ok) problems += " " + what + ";";
  };
  if (!list.include.empty()) expect(drive.Read(kInclude) == list.include, "include file changed");
  switch (stage) {
    case Stage::BeforeReplacement:
      expect(drive.Exists(kMember) && drive.Read(kMember) == list.member, "member file not the old one");
      expect(!drive.Exists(kBackup) || (!list.backup.empty() && drive.Read(kBackup) == list.backup),
             "old backup changed");
      break;
    case Stage::BetweenRenames:
      expect(!drive.Exists(kMember), "member name taken");
      expect(drive.Exists(kBackup) && drive.Read(kBackup) == list.member, "backup not the old member file");
      expect(drive.Exists(kWork) && drive.Read(kWork) == results.rewritten,
             "rostrim.tmp not the complete rewritten file");
      break;
    case Stage::AfterReplacement:
      expect(drive.Read(kMember) == results.rewritten, "member file not the rewritten one");
      expect(drive.Read(kBackup) == list.member, "backup not the old member file");
      break;
  }
  for (const auto& [name, bytes] : drive.Snapshot())
    if (name != kMember && name != kBackup && name != kInclude && name != kIndex && name != kWork && name != "LISTS/")
      problems += " stray file " + name + ";";
  return problems;
}

// When the member file is only under the backup name the next run refuses (file
// not found) and touches nothing. Its result is that of a clean run over the member
// file it finds: a replaced member file takes the include file in once more.
std::string CheckNextRun(const TempDrive& drive, Stage stage, const std::vector<std::string>& args,
                         const CleanResults& results) {
  Launch clean{ReleaseProgram("rostrim"), args, "", "", ""};
  std::string problems;
  if (stage == Stage::BetweenRenames) {
    auto before = drive.Snapshot();
    RunResult refused = RunToEnd(clean, drive);
    if (refused.status != 1 || refused.out.find("*Error: File not found") == std::string::npos)
      problems += " next run did not refuse the missing member file;";
    std::string changed = SnapshotDifference(before, drive.Snapshot());
    if (!changed.empty()) problems += " next run changed files:" + changed;
    std::filesystem::rename(drive.Host(kWork), drive.Host(kMember));
  }
  RunResult next = RunToEnd(clean, drive);
  if (next.status != 0) problems += " next run failed: " + next.out + next.screen + ";";
  const std::string& expected = stage == Stage::BeforeReplacement ? results.rewritten : results.again;
  if (drive.Read(kMember) != expected) problems += " next run gave another result;";
  if (drive.Exists(kIndex) || drive.Exists(kWork)) problems += " next run left work files;";
  return problems;
}

}  // namespace rost::testing
