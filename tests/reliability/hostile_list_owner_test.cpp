// The nightly run (rostgen, then runbat over ROSTJOBS.BAT) against a list owner who
// owns a directory of the server tree and writes their own list control file: paths
// whose spelling, letter case or code page 437 pair leads elsewhere than what rostgen
// checked, and a directory of the member path swapped for a link after rostgen ran
// or while rostrim sorts. No case may change a file of the server's own.
//
// The attacker must be another user than the run's: the tests run as root and the
// attacker's steps as nobody; otherwise they are skipped.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fault_run.h"
#include "list_checks.h"

namespace fs = std::filesystem;

namespace rost::testing {
namespace {

const std::string kOrvaCtl = Crlf("MAIL_AUTH \\ORVA\\AUTH.TXT\n");
const std::string kAuth = Crlf("LIST HOLD C:\\ORVA\\LISTS\\HOLD.CTL\nLIST NEWS C:\\ORVA\\NEWS.CTL\n");
const std::string kNewsMembers = Crlf("b@news.test\na@news.test\n");
const std::string kNewsSorted = Crlf("a@news.test\nb@news.test\n");
const std::string kOwnList = Crlf("zed@owner.test\namy@owner.test\n");
const std::string kNewsLine = "ROSTRIM %1 C:\\LISTS\\NEWS.LST >> rostrim.log\r\n";

// The server tree: ORVA.CTL, the mail authority file and the list NEWS are root's;
// C:\ORVA\LISTS, which holds the list control file HOLD.CTL, is the attacker's.
// rostgen and runbat run in C:\TOOLS.
void WriteServer(const TempDrive& drive) {
  drive.Write("ORVA/ORVA.CTL", kOrvaCtl);
  drive.Write("ORVA/AUTH.TXT", kAuth);
  drive.Write("ORVA/NEWS.CTL", Crlf("ADDRESSES=C:\\LISTS\\NEWS.LST\n"));
  drive.Write("LISTS/NEWS.LST", kNewsMembers);
  drive.MakeDirectory("ORVA/LISTS");
  drive.MakeDirectory("TOOLS");
  chmod(drive.Root().c_str(), 0755);
  uid_t uid;
  gid_t gid;
  ASSERT_TRUE(AttackerIds(uid, gid));
  ASSERT_EQ(chown(drive.Host("ORVA/LISTS").c_str(), uid, gid), 0);
}

bool ServerFilesUnchanged(const TempDrive& drive) {
  return drive.Read("ORVA/ORVA.CTL") == kOrvaCtl && drive.Read("ORVA/AUTH.TXT") == kAuth;
}

bool WriteAs(const std::string& hostPath, const std::string& bytes) {
  FILE* out = std::fopen(hostPath.c_str(), "wb");
  if (out == nullptr) return false;
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && written;
}

RunResult RunRostgen(const TempDrive& drive) {
  return RunToEnd({ReleaseProgram("rostgen"), {"C:\\ORVA\\ORVA.CTL"}, "TOOLS", "", ""}, drive);
}

RunResult RunBatchFile(const TempDrive& drive) {
  return RunToEnd({ReleaseProgram("runbat"), {"ROSTJOBS.BAT"}, "TOOLS", "", ""}, drive);
}

bool SkipWithoutOtherUser() {
  uid_t uid;
  gid_t gid;
  return getuid() != 0 || !AttackerIds(uid, gid);
}

// The attacker's ADDRESSES= line names a directory of theirs that holds no server
// file, beside a link of theirs to C:\ORVA under the spelling that the batch line
// (upper case) gives rostrim. rostgen checks the path as rostrim will be given it.
TEST(HostileListOwner, SpellingsThatLeadElsewhereAreCheckedAsRostrimSeesThem) {
  if (SkipWithoutOtherUser()) GTEST_SKIP() << "needs a run as root and the user nobody as the attacker";
  struct Case {
    const char* name;
    std::string directory;  // the attacker's own directory, as the ADDRESSES= line spells it
    std::string link;       // the attacker's link to \ORVA, under the upper-case spelling
    std::string file;       // the server file named through them
  };
  const Case cases[] = {
      {"ASCII letter case", "sub", "SUB", "ORVA.CTL"},
      {"a code page 437 pair (0x81, upper case 0x9A)", "\x81", "\x9A", "AUTH.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    WriteServer(drive);
    std::string path = "C:\\ORVA\\LISTS\\" + c.directory + "\\" + c.file;
    ASSERT_TRUE(AsAttacker([&] {
      return WriteAs(drive.Host("ORVA/LISTS/HOLD.CTL"), "ADDRESSES=" + path + "\r\n") &&
             mkdir(drive.Host("ORVA/LISTS/" + c.directory).c_str(), 0755) == 0 &&
             symlink("/ORVA", drive.Host("ORVA/LISTS/" + c.link).c_str()) == 0;
    }));

    RunResult generated = RunRostgen(drive);
    EXPECT_EQ(generated.status, 1);
    EXPECT_EQ(generated.out,
              Crlf("* Reading C:\\ORVA\\ORVA.CTL\n* Found C:\\LISTS\\NEWS.LST\n"
                   "* Batch file creation is complete (ROSTJOBS.BAT)\n"
                   "The following errors were detected.\n\n") +
                  "* Error: Member file path leads through a symbolic link of another user (" + path + ")\r\n");
    std::string batch = drive.Read("TOOLS/ROSTJOBS.BAT");
    EXPECT_NE(batch.find(kNewsLine), std::string::npos) << batch;
    EXPECT_EQ(batch.find("ORVA\\LISTS"), std::string::npos) << batch;

    RunResult batchRun = RunBatchFile(drive);
    EXPECT_EQ(batchRun.status, 0) << batchRun.out;
    EXPECT_EQ(drive.Read("LISTS/NEWS.LST"), kNewsSorted);
    EXPECT_TRUE(ServerFilesUnchanged(drive));
  }
}

// The member path names a list of the attacker's own, which rostgen rightly
// accepts. Then the attacker renames its directory away and puts a link to
// C:\ORVA in its place: after rostgen ran, or while rostrim is held stopped after
// the scan, with a line appended to the list so that the run must start over. The
// link is never followed, and a restart stays in the directory the run began in.
TEST(HostileListOwner, MemberDirectorySwappedForALink) {
  if (SkipWithoutOtherUser()) GTEST_SKIP() << "needs a run as root and the user nobody as the attacker";
  const std::string member = "C:\\ORVA\\LISTS\\SUB\\ORVA.CTL";
  auto plantList = [](const TempDrive& drive) {
    return AsAttacker([&] {
      return WriteAs(drive.Host("ORVA/LISTS/HOLD.CTL"), Crlf("ADDRESSES=C:\\ORVA\\LISTS\\SUB\\ORVA.CTL\n")) &&
             mkdir(drive.Host("ORVA/LISTS/SUB").c_str(), 0755) == 0 &&
             WriteAs(drive.Host("ORVA/LISTS/SUB/ORVA.CTL"), kOwnList);
    });
  };
  auto swap = [](const TempDrive& drive, const std::string& append) {
    return AsAttacker([&] {
      return rename(drive.Host("ORVA/LISTS/SUB").c_str(), drive.Host("ORVA/LISTS/OLD").c_str()) == 0 &&
             symlink("/ORVA", drive.Host("ORVA/LISTS/SUB").c_str()) == 0 &&
             (append.empty() || AppendAsServer(drive.Host("ORVA/LISTS/OLD/ORVA.CTL"), append));
    });
  };

  {
    SCOPED_TRACE("swapped between rostgen and runbat");
    TempDrive drive;
    WriteServer(drive);
    ASSERT_TRUE(plantList(drive));
    RunResult generated = RunRostgen(drive);
    ASSERT_EQ(generated.status, 0) << generated.out;
    ASSERT_TRUE(swap(drive, ""));
    RunResult batchRun = RunBatchFile(drive);
    EXPECT_EQ(batchRun.out, Crlf("Sorting list server member files.\n"));
    std::string log = drive.Read("TOOLS/rostrim.log");
    EXPECT_NE(log.find("* Error: \"" + member + "\" leads through a symbolic link of another user, which is not "
                       "followed.\r\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(ServerFilesUnchanged(drive));
    EXPECT_EQ(drive.Read("ORVA/LISTS/OLD/ORVA.CTL"), kOwnList);
  }
  {
    SCOPED_TRACE("swapped while rostrim sorts, with a line appended");
    TempDrive drive;
    WriteServer(drive);
    ASSERT_TRUE(plantList(drive));
    // Held stopped once the scan is done, before the rewrite.
    Child run({FaultProgram("rostrim"), {member}, "TOOLS", "console:6:stop", ""}, drive);
    ASSERT_TRUE(run.WaitStopped());
    const std::string appended = "new@owner.test\r\n";
    EXPECT_TRUE(swap(drive, appended));
    run.Continue();
    RunResult result = run.Finish();
    EXPECT_EQ(result.status, 1) << result.out << result.screen;
    EXPECT_NE(result.out.find(", Changed.\r\n* Error: The member file changed while it was being sorted.\r\n"),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(ServerFilesUnchanged(drive));
    EXPECT_EQ(drive.Read("ORVA/LISTS/OLD/ORVA.CTL"), kOwnList + appended);
    EXPECT_FALSE(drive.Exists("TOOLS/rostrim.ndx") || drive.Exists("TOOLS/rostrim.tmp"));
  }
}

RunResult RunBatchFileRemovingRepeats(const TempDrive& drive) {
  return RunToEnd({ReleaseProgram("runbat"), {"ROSTJOBS.BAT", "/ND"}, "TOOLS", "", ""}, drive);
}

const std::string kUnsorted = Crlf("b@x.test\nno address here\na@x.test\na@x.test\n");
const std::string kSortedOnce = Crlf("a@x.test\nb@x.test\n");

// Who owns an entry of the member path, and its mode.
struct Entry {
  std::string path;  // below the drive's root; a directory ends in "/"
  bool attackers;    // the list owner's, not root's
  mode_t mode;
  bool ownersGroup = false;  // of the list owner's group, not root's
};

// The list owner's control file names a member file that the night, which runs as
// root, could change, but that the owner may or may not change with their own
// rights. rostgen writes batch lines only for a file the owner could write, or
// replace in its directory; any other gets an error line, and after rostgen and
// runbat ROSTJOBS.BAT /ND, twice, not a byte of it or beside it has changed.
TEST(HostileListOwner, MemberFilesOnlyTheOwnerCouldChange) {
  if (SkipWithoutOtherUser()) GTEST_SKIP() << "needs a run as root and the user nobody as the attacker";
  struct Case {
    const char* name;
    std::string member;          // the ADDRESSES= value, and the upper-case spelling that exists
    std::vector<Entry> entries;  // made in order, the last one the member file
    bool accepted;
  };
  const Case cases[] = {
      {"a root file of mode 0600 inside the drive", "C:\\ORVA\\MAIL\\USERS.TXT",
       {{"ORVA/MAIL/", false, 0755}, {"ORVA/MAIL/USERS.TXT", false, 0600}}, false},
      {"a root file that anyone may read", "C:\\ORVA\\MAIL\\USERS.TXT",
       {{"ORVA/MAIL/", false, 0755}, {"ORVA/MAIL/USERS.TXT", false, 0644}}, false},
      {"the owner's own file in a root directory", "C:\\ORVA\\MAIL\\OWN.LST",
       {{"ORVA/MAIL/", false, 0755}, {"ORVA/MAIL/OWN.LST", true, 0644}}, true},
      {"the owner's own file in their directory", "C:\\ORVA\\LISTS\\OWN.LST",
       {{"ORVA/LISTS/OWN.LST", true, 0600}}, true},
      {"the list server's file in the owner's directory", "C:\\ORVA\\LISTS\\SERVER.LST",
       {{"ORVA/LISTS/SERVER.LST", false, 0600}}, true},
      {"a root file that anyone may write", "C:\\ORVA\\MAIL\\OPEN.LST",
       {{"ORVA/MAIL/", false, 0755}, {"ORVA/MAIL/OPEN.LST", false, 0666}}, true},
      {"a root file that the owner's group may write", "C:\\ORVA\\MAIL\\GROUP.LST",
       {{"ORVA/MAIL/", false, 0755}, {"ORVA/MAIL/GROUP.LST", false, 0660, true}}, true},
      {"a root file that others may write but the owner's group may not", "C:\\ORVA\\MAIL\\GROUP.LST",
       {{"ORVA/MAIL/", false, 0755}, {"ORVA/MAIL/GROUP.LST", false, 0646, true}}, false},
      {"a file anyone may write, in a directory the owner may not search", "C:\\ORVA\\SAFE\\OPEN.LST",
       {{"ORVA/SAFE/", false, 0700}, {"ORVA/SAFE/OPEN.LST", false, 0666}}, false},
      {"a root file in a directory that anyone may write", "C:\\SHARED\\ROOT.LST",
       {{"SHARED/", false, 0777}, {"SHARED/ROOT.LST", false, 0600}}, true},
      {"a root file in a sticky directory that anyone may write", "C:\\SHARED\\ROOT.LST",
       {{"SHARED/", false, 01777}, {"SHARED/ROOT.LST", false, 0600}}, false},
      {"the owner's file in a sticky directory", "C:\\SHARED\\OWN.LST",
       {{"SHARED/", false, 01777}, {"SHARED/OWN.LST", true, 0600}}, true},
      {"a root file in the owner's sticky directory", "C:\\SHARED\\ROOT.LST",
       {{"SHARED/", true, 01755}, {"SHARED/ROOT.LST", false, 0600}}, true},
  };
  uid_t uid;
  gid_t gid;
  ASSERT_TRUE(AttackerIds(uid, gid));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    WriteServer(drive);
    for (const Entry& entry : c.entries) {
      if (entry.path.back() == '/')
        drive.MakeDirectory(entry.path);
      else
        drive.Write(entry.path, kUnsorted);
      std::string host = drive.Host(entry.path);
      ASSERT_EQ(chown(host.c_str(), entry.attackers ? uid : 0, entry.ownersGroup ? gid : 0), 0);
      ASSERT_EQ(chmod(host.c_str(), entry.mode), 0);
    }
    ASSERT_TRUE(AsAttacker(
        [&] { return WriteAs(drive.Host("ORVA/LISTS/HOLD.CTL"), "ADDRESSES=" + c.member + "\r\n"); }));
    const std::string file = c.entries.back().path;
    const std::string directory = file.substr(0, file.rfind('/') + 1);
    auto before = EntriesOf(drive);

    RunResult generated = RunRostgen(drive);
    std::string found = Crlf("* Found " + c.member + "\n* Found C:\\LISTS\\NEWS.LST\n");
    std::string refused = Crlf("* Found C:\\LISTS\\NEWS.LST\n");
    std::string summary = Crlf("The following errors were detected.\n\n") +
                          "* Error: Member file is not the list owner's to change (" + c.member + ")\r\n";
    EXPECT_EQ(generated.status, c.accepted ? 0 : 1);
    EXPECT_EQ(generated.out, Crlf("* Reading C:\\ORVA\\ORVA.CTL\n") + (c.accepted ? found : refused) +
                                 Crlf("* Batch file creation is complete (ROSTJOBS.BAT)\n") +
                                 (c.accepted ? "" : summary));
    for (int night = 0; night < 2; ++night) {
      RunResult batchRun = RunBatchFileRemovingRepeats(drive);
      EXPECT_EQ(batchRun.status, 0) << batchRun.out << drive.Read("TOOLS/rostrim.log");
    }
    EXPECT_EQ(drive.Read("LISTS/NEWS.LST"), kNewsSorted);
    EXPECT_TRUE(ServerFilesUnchanged(drive));
    if (c.accepted) {
      EXPECT_EQ(drive.Read(file), kSortedOnce);
      continue;
    }
    auto after = EntriesOf(drive);
    for (auto* files : {&before, &after})
      std::erase_if(*files, [&](const auto& entry) {
        return entry.first.rfind(directory, 0) != 0 || entry.first == directory + "HOLD.CTL";
      });
    EXPECT_EQ(SnapshotDifference(before, after), "");
  }
}

// A list control file that cannot be opened or read, whatever its owner did to it,
// or a member path through a directory that the run may not read, leaves out its
// own list alone: an error line that says why, exit status 1, and the batch lines
// of every other list, which the batch file then sorts.
TEST(HostileListOwner, ListControlFileThatCannotBeReadStopsOnlyItsOwnList) {
  if (SkipWithoutOtherUser()) GTEST_SKIP() << "needs a run as root and the user nobody as the attacker";
  struct Case {
    const char* name;
    std::function<bool(const TempDrive&)> attack;  // as the list owner
    bool runAsOtherUser;                           // rostgen runs as a user who is not root
    std::string error;
    std::string path = "C:\\ORVA\\LISTS\\HOLD.CTL";  // as the error line shows it
  };
  const Case cases[] = {
      {"mode 000, and rostgen runs as another user than root", [](const TempDrive& d) {
         return WriteAs(d.Host("ORVA/LISTS/HOLD.CTL"), Crlf("ADDRESSES=C:\\ORVA\\LISTS\\OWN.LST\n")) &&
                chmod(d.Host("ORVA/LISTS/HOLD.CTL").c_str(), 0) == 0;
       },
       true, "List control file cannot be read: error 75, access refused"},
      {"a link of the owner's to a root file", [](const TempDrive& d) {
         return symlink("/ORVA/NEWS.CTL", d.Host("ORVA/LISTS/HOLD.CTL").c_str()) == 0;
       },
       false, "List control file cannot be read: error 75, access refused"},
      {"LF line ends", [](const TempDrive& d) {
         return WriteAs(d.Host("ORVA/LISTS/HOLD.CTL"), "NAME=Hold\nADDRESSES=C:\\ORVA\\LISTS\\OWN.LST\n");
       },
       false, "List control file has LF line ends, not CR LF; save it with CR LF line ends"},
      {"in a directory the run may not read, spelled not as stored", [](const TempDrive& d) {
         return WriteAs(d.Host("ORVA/LISTS/hold.ctl"), Crlf("ADDRESSES=C:\\ORVA\\LISTS\\OWN.LST\n")) &&
                chmod(d.Host("ORVA/LISTS").c_str(), 0311) == 0;
       },
       true, "List control file cannot be read: error 75, access refused"},
      // SUBLISTS has too many letters to be found by its spellings: the directory must be read.
      {"a member path through a directory the run may not read, spelled not as stored",
       [](const TempDrive& d) {
         return WriteAs(d.Host("ORVA/LISTS/HOLD.CTL"), Crlf("ADDRESSES=C:\\ORVA\\LISTS\\SUBLISTS\\OWN.LST\n")) &&
                mkdir(d.Host("ORVA/LISTS/sublists").c_str(), 0755) == 0 &&
                WriteAs(d.Host("ORVA/LISTS/sublists/OWN.LST"), kOwnList) &&
                chmod(d.Host("ORVA/LISTS").c_str(), 0311) == 0;
       },
       true, "Member file cannot be looked up: error 75, access refused", "C:\\ORVA\\LISTS\\SUBLISTS\\OWN.LST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    WriteServer(drive);
    uid_t uid;
    gid_t gid;
    ASSERT_TRUE(AttackerIds(uid, gid));
    if (c.runAsOtherUser) {
      // The server's own files belong to the user the night runs as.
      for (const char* dir : {"TOOLS", "LISTS", "LISTS/NEWS.LST"})
        ASSERT_EQ(chown(drive.Host(dir).c_str(), uid, gid), 0);
    }
    ASSERT_TRUE(AsAttacker([&] { return c.attack(drive); }));

    RunResult generated =
        c.runAsOtherUser ? RunAsAttacker("rostgen", {"C:\\ORVA\\ORVA.CTL"}, drive, "TOOLS") : RunRostgen(drive);
    EXPECT_EQ(generated.status, 1) << generated.screen;
    EXPECT_EQ(generated.out, Crlf("* Reading C:\\ORVA\\ORVA.CTL\n* Found C:\\LISTS\\NEWS.LST\n"
                                  "* Batch file creation is complete (ROSTJOBS.BAT)\n"
                                  "The following errors were detected.\n\n") +
                                 "* Error: " + c.error + " (" + c.path + ")\r\n");
    std::string batch = drive.Read("TOOLS/ROSTJOBS.BAT");
    EXPECT_NE(batch.find(kNewsLine), std::string::npos) << batch;
    EXPECT_EQ(batch.find("ORVA\\LISTS"), std::string::npos) << batch;
    RunResult batchRun = RunBatchFile(drive);
    EXPECT_EQ(batchRun.status, 0) << batchRun.out;
    EXPECT_EQ(drive.Read("LISTS/NEWS.LST"), kNewsSorted);
  }
}

}  // namespace
}  // namespace rost::testing
