// The batch-file generator's run state, its stages in the order RunRostgen runs
// them, and what they share.
#pragma once

#include <vector>

#include "files.h"
#include "text.h"

namespace rost::rostgen {

struct RunState {
  explicit RunState(Disk& runDisk) : disk(runDisk) {}
  Disk& disk;  // the run's names and open files
  // Empty, or one CR LF and one error line per error, in the order found.
  Text errorList;
  // Set by the control-file resolution and only read afterwards.
  Text argument;       // the command tail as typed
  Text drivePrefix;    // upper case, e.g. "C:"
  Text mailAuthority;  // normalised to the drive prefix and tested
  // Set by the batch-file generation before the first list is treated: the list
  // control paths of the LIST lines, in order, normalised, and for each the error of
  // a directory of its path that could not be read when it was looked up, if any.
  struct ListLine {
    Text controlPath;
    Error lookUp = Error::kNone;
  };
  std::vector<ListLine> lists;
  // ORVA.CTL, the mail authority file, the list control files, ROSTJOBS.BAT and
  // rostrim.log: files that no batch line may give to ROSTRIM.
  std::vector<HostPlace> serverFiles;
};

void ShowBanner();
void ReadCommandLine(RunState& run);
void FindMailAuthority(RunState& run);
void WriteBatchFile(RunState& run);
[[noreturn]] void ReportResult(const RunState& run);

// Moves a path onto the run's drive: every path read from the ORVA's files
// begins with the drive prefix afterwards, the rest kept as it is.
Text NormaliseDrive(const RunState& run, const Text& path);

// The line before its first ";": the rest is a comment in ORVA.CTL and in the
// mail authority file.
Text CutComment(const Text& line);

// How a line of the ORVA's files is read: in ORVA.CTL it may be indented and end in
// a comment; a list control file's is taken as written.
enum class LineForm { AsWritten, IndentedWithComment };
// What follows `key` (upper case; the line's in any letter case) on the first line
// of the open file that begins with it, also when that is nothing; empty when no
// line does.
Text FirstValueOf(File& file, std::string_view key, LineForm form);

// True when an open file's lines end in LF alone, without a CR: saved so, by an
// editor that writes LF line ends, the whole file would be read as one line.
bool HasLfLineEnds(File& file);
// The message for such a file, `what` naming it ("List control file").
Text LfLineEndsMessage(std::string_view what);

// True when a text holds a byte below 32. Lines read from the ORVA's files never
// hold a CR, but may hold a line feed, which the command interpreter takes as the
// end of a batch line.
bool HoldsControlByte(std::string_view text);

// The batch-file generator's steps, from the start of the process to its end, on
// the host that main chose.
[[noreturn]] void RunRostgen(host::Process& process, host::FileServices& hostFiles, int argc, char** argv);

}  // namespace rost::rostgen
