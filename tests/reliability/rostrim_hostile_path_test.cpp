// A list owner who may write the list directory attacks rostrim through names:
// links that lead out of the drive (absolute, by "..", to a directory), and a
// directory of the member file's path swapped for such a link while a run is held
// stopped. Whatever they do, no file outside the drive is read or written, and
// the list is never lost. When the tests run as root, the attacker's steps run as
// the user nobody, who owns the list directory.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "fault_run.h"

namespace fs = std::filesystem;

namespace rost::testing {
namespace {

const std::string kHead = Crlf("\nTamsek's ORVA List Server Optimizer version 20040705\n");
const std::string kMemberBytes = Crlf("bob@site.test\nann@site.test\n");
const std::string kSortedBytes = Crlf("ann@site.test\nbob@site.test\n");
const std::string kVictimBytes = Crlf("zed@victim.test\nroot@victim.test\n");
const std::string kSecretBytes = Crlf("secret@root-only.test\n");

std::string Reading(const std::string& name) { return "* Reading input file: " + name + "\r\n"; }
std::string NotFound(const std::string& name) { return "*Error: File not found \"" + name + "\"\r\n"; }

// A directory outside every drive holding what the attacker is after: a list to
// overwrite and a file only root may read.
class Outside {
 public:
  Outside() {
    std::string pattern = (fs::temp_directory_path() / "rostoutside-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    chmod(path_.c_str(), 0755);
    Write("SALES.LST", kVictimBytes);
    Write("SALES.bak", kVictimBytes);
    Write("SECRET", kSecretBytes);
    chmod(File("SECRET").c_str(), 0600);
  }
  ~Outside() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Outside(const Outside&) = delete;
  Outside& operator=(const Outside&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Every entry with its bytes and its change time: a file read in place shows
  // nothing, but one written, replaced or given away does.
  std::map<std::string, std::string> State() const {
    std::map<std::string, std::string> state;
    for (const auto& entry : fs::directory_iterator(path_)) {
      struct stat info;
      lstat(entry.path().c_str(), &info);
      state[entry.path().filename().string()] =
          ReadWholeFile(entry.path().string()) + "|" + std::to_string(info.st_mode) + "|" +
          std::to_string(info.st_uid) + "|" + std::to_string(info.st_ctim.tv_sec) + "." +
          std::to_string(info.st_ctim.tv_nsec);
    }
    return state;
  }

 private:
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(File(name), std::ios::binary);
    out << bytes;
  }
  std::string path_;
};

// The user the attacker's steps run as: nobody when the tests run as root,
// otherwise the tests' own user.
struct Attacker {
  uid_t uid = getuid();
  gid_t gid = getgid();
  bool ready = true;
  Attacker() {
    if (getuid() != 0) return;
    const passwd* nobody = getpwnam("nobody");
    ready = nobody != nullptr;
    if (ready) {
      uid = nobody->pw_uid;
      gid = nobody->pw_gid;
    }
  }
  // Runs the steps in a process of the attacker's own; false when one failed.
  bool Do(const std::function<bool()>& steps) const {
    pid_t child = fork();
    if (child == 0) {
      if (getuid() == 0 && (setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
      _exit(steps() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

// The drive: LISTS belongs to the attacker, the member file LISTS/OWN/SALES.LST
// (in a directory of the attacker's too) and everything else to the server.
bool MakeListDrive(const TempDrive& drive, const Attacker& attacker) {
  drive.Write("LISTS/OWN/SALES.LST", kMemberBytes);
  drive.Write("DATA/REAL.LST", kMemberBytes);
  chmod(drive.Root().c_str(), 0755);
  for (const char* dir : {"LISTS", "LISTS/OWN"})
    if (chmod(drive.Host(dir).c_str(), 0755) != 0 || chown(drive.Host(dir).c_str(), attacker.uid, attacker.gid) != 0)
      return false;
  return true;
}

bool Link(const std::string& target, const std::string& at) {
  std::error_code error;
  fs::create_symlink(target, at, error);
  return !error;
}

// Every file of the drive whose bytes are the old member file: it must never be lost.
bool OldListKept(const TempDrive& drive) {
  for (const auto& [name, bytes] : drive.Snapshot())
    if (bytes == kMemberBytes && name != "DATA/REAL.LST") return true;
  return false;
}

struct Outcome {
  int status;
  std::string out;  // after the banner lines
  std::string screen;
};

struct PlantedCase {
  const char* name;
  // The attacker's steps before the run, given the drive and the outside directory.
  std::function<bool(const TempDrive&, const Outside&)> plant;
  std::vector<std::string> args;
  Outcome outcome;
  // When the attacker is another user than the run's (the tests run as root), a
  // link of theirs is never followed: the outcome, where it differs.
  std::optional<Outcome> foreignOutcome = std::nullopt;
};

std::string ForeignLink(const std::string& name) {
  return "* Error: \"" + name + "\" leads through a symbolic link of another user, which is not followed.\r\n";
}
const std::string kLinkRefused = "* Error: The member file is a symbolic link; give the name of the file itself.\r\n";

const std::string kMemberArg = "C:\\LISTS\\OWN\\SALES.LST";

std::vector<PlantedCase> PlantedCases() {
  const std::string member = "LISTS/OWN/SALES.LST";
  return {
      {"the member file an absolute link to a list outside",
       [member](const TempDrive& d, const Outside& o) {
         return fs::remove(d.Host(member)), Link(o.File("SALES.LST"), d.Host(member));
       },
       {kMemberArg}, {1, kLinkRefused, ""}},
      {"the member file a \"..\" link to a list outside",
       [member](const TempDrive& d, const Outside& o) {
         return fs::remove(d.Host(member)), Link("../../../../../../../.." + o.File("SALES.LST"), d.Host(member));
       },
       {kMemberArg}, {1, kLinkRefused, ""}},
      {"the member file an absolute link to its own host path",
       [member](const TempDrive& d, const Outside&) {
         d.Write("DATA/OTHER.LST", kMemberBytes);
         return fs::remove(d.Host(member)), Link(d.Host("DATA/OTHER.LST"), d.Host(member));
       },
       {kMemberArg}, {1, kLinkRefused, ""}},
      {"a link in the list directory to a directory outside",
       [](const TempDrive& d, const Outside& o) { return Link(o.Path(), d.Host("LISTS/OUT")); },
       {"C:\\LISTS\\OUT\\SALES.LST"}, {1, NotFound("C:\\LISTS\\OUT\\SALES.LST"), ""},
       Outcome{1, ForeignLink("C:\\LISTS\\OUT\\SALES.LST"), ""}},
      {"the include file a link to a file only root may read",
       [](const TempDrive& d, const Outside& o) { return Link(o.File("SECRET"), d.Host("LISTS/OWN/INCL.LST")); },
       {kMemberArg, "C:\\LISTS\\OWN\\INCL.LST"}, {1, NotFound("C:\\LISTS\\OWN\\INCL.LST"), ""},
       Outcome{1, ForeignLink("C:\\LISTS\\OWN\\INCL.LST"), ""}},
      // The run's own link is looked at as any old backup: it leads to no file of
      // the drive, so it stays and takes the name. Another user's link is never
      // followed, not even to look: it goes, as a link, and the run goes on.
      {"the backup name a link to a list outside",
       [](const TempDrive& d, const Outside& o) { return Link(o.File("SALES.bak"), d.Host("LISTS/OWN/SALES.bak")); },
       {kMemberArg}, {1, Reading(kMemberArg) + "* 2 Addresses, Sorting, Writing", "\r\nError 58 in RenameFile"},
       Outcome{0, Reading(kMemberArg) + "* 2 Addresses, Sorting, Writing, Done.\r\n", ""}},
  };
}

TEST(RostrimHostilePath, LinksOutOfTheDriveLeadNowhere) {
  Attacker attacker;
  if (!attacker.ready) GTEST_SKIP() << "running as root and there is no user nobody to attack as";
  for (const PlantedCase& c : PlantedCases()) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    Outside outside;
    ASSERT_TRUE(MakeListDrive(drive, attacker));
    ASSERT_TRUE(attacker.Do([&] { return c.plant(drive, outside); }));
    auto outsideBefore = outside.State();
    auto before = EntriesOf(drive);
    RunResult run = RunToEnd({ReleaseProgram("rostrim"), c.args, "", "", ""}, drive);
    const Outcome& expected = attacker.uid != getuid() && c.foreignOutcome ? *c.foreignOutcome : c.outcome;
    EXPECT_EQ(run.status, expected.status);
    EXPECT_EQ(run.out, kHead + expected.out);
    EXPECT_EQ(run.screen.substr(0, expected.screen.size()), expected.screen) << run.screen;
    EXPECT_EQ(SnapshotDifference(outsideBefore, outside.State()), "");
    auto after = EntriesOf(drive);
    after.erase("rostrim.ndx");
    after.erase("rostrim.tmp");
    if (expected.status == 0) {
      EXPECT_EQ(after["LISTS/OWN/SALES.LST"], kSortedBytes);
      EXPECT_EQ(after["LISTS/OWN/SALES.bak"], kMemberBytes);
      for (auto* files : {&before, &after}) {
        files->erase("LISTS/OWN/SALES.LST");
        files->erase("LISTS/OWN/SALES.bak");
      }
    }
    EXPECT_EQ(SnapshotDifference(before, after), "");
  }
}

// The batch file and the log, planted in the current directory as links to lists
// outside the drive: rostgen replaces the one, never writing through it, runbat
// refuses to redirect through the other ("File creation error"), and nothing
// outside changes.
TEST(RostrimHostilePath, BatchFileAndLogLinksLeadNowhere) {
  Attacker attacker;
  if (!attacker.ready) GTEST_SKIP() << "running as root and there is no user nobody to attack as";
  TempDrive drive;
  Outside outside;
  ASSERT_TRUE(MakeListDrive(drive, attacker));
  drive.Write("ORVA/ORVA.CTL", Crlf("MAIL_AUTH \\ORVA\\AUTH.TXT\n"));
  drive.Write("ORVA/AUTH.TXT", Crlf("LIST SALES \\ORVA\\SALES.CTL\n"));
  drive.Write("ORVA/SALES.CTL", Crlf("ADDRESSES=C:\\LISTS\\OWN\\SALES.LST\n"));
  drive.Write("LISTS/JOBS.BAT", Crlf("ROSTRIM C:\\LISTS\\OWN\\SALES.LST >> rostrim.log\n"));
  ASSERT_TRUE(attacker.Do([&] {
    return Link(outside.File("SALES.LST"), drive.Host("LISTS/ROSTJOBS.BAT")) &&
           Link(outside.File("SALES.bak"), drive.Host("LISTS/rostrim.log"));
  }));
  auto outsideBefore = outside.State();
  RunResult generated = RunToEnd({ReleaseProgram("rostgen"), {"C:\\ORVA\\ORVA.CTL"}, "LISTS", "", ""}, drive);
  // The planted batch-file link is replaced by the new batch file, never written through.
  EXPECT_EQ(generated.status, 0) << generated.out << generated.screen;
  EXPECT_FALSE(fs::is_symlink(drive.Host("LISTS/ROSTJOBS.BAT")));
  EXPECT_NE(drive.Read("LISTS/ROSTJOBS.BAT").find("ROSTRIM %1 C:\\LISTS\\OWN\\SALES.LST"), std::string::npos);
  RunResult batch = RunToEnd({ReleaseProgram("runbat"), {"JOBS.BAT"}, "LISTS", "", ""}, drive);
  EXPECT_EQ(batch.status, 1);
  EXPECT_NE(batch.out.find("File creation error"), std::string::npos) << batch.out;
  EXPECT_EQ(drive.Read("LISTS/OWN/SALES.LST"), kMemberBytes);
  EXPECT_EQ(SnapshotDifference(outsideBefore, outside.State()), "");
  EXPECT_FALSE(fs::exists(drive.Host("tmp")));
}

// A link that stays inside the drive keeps working, also when its target is
// absolute: it counts from the drive's root. An include file may be such a link;
// a member file may lie behind a linked directory, but may not be a link itself
// (the replacement would rename the link, not the list it leads to).
TEST(RostrimHostilePath, LinksInsideTheDriveWork) {
  TempDrive drive;
  drive.Write("DATA/REAL.LST", kMemberBytes);
  drive.Write("DATA/JOIN.LST", Crlf("cat@site.test\n"));
  drive.MakeDirectory("LISTS");
  ASSERT_TRUE(Link("/DATA/REAL.LST", drive.Host("LISTS/SALES.LST")));
  ASSERT_TRUE(Link("/DATA/JOIN.LST", drive.Host("LISTS/JOIN.LST")));
  ASSERT_TRUE(Link("../DATA", drive.Host("LISTS/SUB")));
  drive.Write("DATA/OTHER.LST", kMemberBytes);
  RunResult run = RunToEnd({ReleaseProgram("rostrim"), {"C:\\LISTS\\SALES.LST"}, "", "", ""}, drive);
  EXPECT_EQ(run.status, 1) << run.out << run.screen;
  EXPECT_NE(run.out.find("* Error: The member file is a symbolic link"), std::string::npos) << run.out;
  EXPECT_TRUE(fs::is_symlink(drive.Host("LISTS/SALES.LST")));
  EXPECT_EQ(drive.Read("DATA/REAL.LST"), kMemberBytes);
  drive.Write("LISTS/NEWS.LST", kMemberBytes);
  run = RunToEnd({ReleaseProgram("rostrim"), {"C:\\LISTS\\NEWS.LST", "C:\\LISTS\\JOIN.LST"}, "", "", ""}, drive);
  EXPECT_EQ(run.status, 0) << run.out << run.screen;
  EXPECT_NE(drive.Read("LISTS/NEWS.LST").find("cat@site.test"), std::string::npos);
  run = RunToEnd({ReleaseProgram("rostrim"), {"C:\\LISTS\\SUB\\OTHER.LST"}, "", "", ""}, drive);
  EXPECT_EQ(run.status, 0) << run.out << run.screen;
  EXPECT_EQ(drive.Read("DATA/OTHER.LST"), kSortedBytes);
  EXPECT_EQ(drive.Read("DATA/OTHER.bak"), kMemberBytes);
}

// The run is held stopped at a host operation; the attacker moves the member
// file's directory away and puts a link to the outside directory (which holds a
// list and a backup of the same names) in its place; the run goes on. Each host
// operation acts in the directory it resolved, and every later name resolves
// beneath the drive's root, where the link leads nowhere.
// The include file is read as the command line checked it: a spelling of its name
// made during the scan, one that a lookup of the name would find first, is another file.
TEST(RostrimHostilePath, TheIncludeFileIsReadAsChecked) {
  TempDrive drive;
  drive.Write("SALES.LST", kMemberBytes);
  drive.Write("more.lst", Crlf("carl@site.test\n"));
  Child child({FaultProgram("rostrim"), {"SALES.LST", "More.lst"}, "", "open:2:stop", ""}, drive);
  ASSERT_TRUE(child.WaitStopped());
  drive.Write("MORE.LST", kSecretBytes);
  child.Continue();
  RunResult run = child.Finish();
  EXPECT_EQ(run.status, 0) << run.out << run.screen;
  EXPECT_EQ(drive.Read("SALES.LST"), Crlf("ann@site.test\nbob@site.test\ncarl@site.test\n"));
  EXPECT_EQ(drive.Read("MORE.LST"), kSecretBytes);
}

TEST(RostrimHostilePath, DirectorySwappedForALinkDuringTheRun) {
  Attacker attacker;
  if (!attacker.ready) GTEST_SKIP() << "running as root and there is no user nobody to attack as";
  ScratchDirectory scratch;
  TempDrive reference;
  ASSERT_TRUE(MakeListDrive(reference, attacker));
  ASSERT_EQ(RunToEnd({FaultProgram("rostrim"), {kMemberArg}, "", "", scratch.File("trace")}, reference).status, 0);
  std::vector<std::string> trace = ReadTrace(scratch.File("trace"));
  // Every operation but the many reads, writes and console lines: the opens of the
  // scan, the flushes, the deletes and both renames of the replacement.
  std::map<std::string, int> seen;
  std::vector<std::string> stops;
  for (const std::string& kind : trace) {
    int nth = ++seen[kind];
    if (kind != "console" && kind != "read" && kind != "write") stops.push_back(kind + ":" + std::to_string(nth) + ":stop");
  }
  ASSERT_GT(stops.size(), 4u);
  for (const std::string& stop : stops) {
    SCOPED_TRACE(stop);
    TempDrive drive;
    Outside outside;
    ASSERT_TRUE(MakeListDrive(drive, attacker));
    auto outsideBefore = outside.State();
    Child run({FaultProgram("rostrim"), {kMemberArg}, "", stop, ""}, drive);
    ASSERT_TRUE(run.WaitStopped());
    ASSERT_TRUE(attacker.Do([&] {
      std::error_code error;
      fs::rename(drive.Host("LISTS/OWN"), drive.Host("LISTS/OWN.OLD"), error);
      return !error && Link(outside.Path(), drive.Host("LISTS/OWN"));
    }));
    run.Continue();
    RunResult result = run.Finish();
    EXPECT_TRUE(result.status == 0 || result.status == 1) << result.status;
    if (result.status == 0) {
      EXPECT_EQ(result.out.substr(result.out.size() - 9), ", Done.\r\n");
      EXPECT_EQ(drive.Read("LISTS/OWN.OLD/SALES.LST"), kSortedBytes);
    } else {
      EXPECT_EQ(result.out.find("Done."), std::string::npos) << result.out;
      EXPECT_TRUE(result.out.find(NotFound(kMemberArg)) != std::string::npos ||
                  result.out.find("was changed by another process during the replacement") != std::string::npos ||
                  result.screen.find("\r\nError ") == 0)
          << result.out << result.screen;
    }
    EXPECT_EQ(SnapshotDifference(outsideBefore, outside.State()), "");
    EXPECT_TRUE(OldListKept(drive));
    EXPECT_FALSE(fs::exists(drive.Host("tmp")));
  }
}

}  // namespace
}  // namespace rost::testing
