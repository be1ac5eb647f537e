// The speed and memory benchmark of rostrim: member files made from a seed, then
// rostrim, rostrim /ND, the shell pipeline an administrator would use instead
// (with sort -u for /ND) and cat as the floor, each run several times, taking
// turns, on a fresh copy of the member file in a temporary directory mapped as
// drive C:. Prints the median wall time and the peak resident memory of each as
// a Markdown table, with the median of the rounds' ratios to the pipeline, and
// fails when rostrim's member file differs from the pipeline's result (the
// pipeline's lines with the domain lower-cased). Then a list of one address in an
// empty directory and in one of 20,000 other entries, taking turns, with the work
// files beside the list and as a night has them, in a small directory of their
// own, and the backup of the night before beside the list (also without it, as on a
// list's first night). With --before,
// another build of rostrim runs beside this one in every round.
//
//   rostbench [--large] [--huge] [--sizes N,N,...] [--runs N] [--seed N] [--dir PATH]
//             [--before ROSTRIM]
//   rostbench --make FILE [--sizes N] [--seed N]   only writes the member file
//   rostbench --night [--sizes N,N,...] [--runs N] [--seed N] [--dir PATH] [--before ROSTRIM]
//
// --night times whole nights instead: a server tree of N lists of 100 addresses,
// rostgen then runbat ROSTJOBS.BAT /ND against the shell loop over the member
// files, taking turns, with the cost of a list at each N (--sizes counts lists).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kDomainCount = 20000;
constexpr double kDomainSkew = 1.0;         // Zipf exponent of the domain distribution
constexpr double kRepeatShare = 0.05;
constexpr double kBlankShare = 0.001;
constexpr double kTextShare = 0.001;
constexpr size_t kRecentAddresses = 65536;  // repeats are taken from these
constexpr size_t kIoBlock = 1 << 20;
constexpr double kRssTargetMiB = 8.0;
constexpr int kDirectoryEntries = 20000;     // beside the list in the big directory
constexpr int kDirectoryRounds = 15;
constexpr double kDirectoryTarget = 1.2;     // big directory against the empty one
constexpr const char* kMemberName = "MEMBERS.LST";
constexpr const char* kBackupName = "MEMBERS.bak";
// The layout of a night: drive L: is the benchmark's temporary directory, which
// holds the empty directory and the big one, and a list of either has its work
// files in L:'s current directory, its small root. The list has a name of a few
// letters, as many lists do.
constexpr const char* kNightList = "L0250.LST";
constexpr const char* kNightListInEmpty = "L:\\drive\\L0250.LST";
constexpr const char* kNightListInBig = "L:\\big\\L0250.LST";
constexpr const char* kPipelineOut = "SORTED.LST";
constexpr const char* kCatOut = "COPY.LST";

[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "rostbench: %s\n", message.c_str());
  std::exit(1);
}

// ---- member files from a seed

// splitmix64: the same stream for a seed on every machine.
struct Random {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(((Next() >> 32) * n) >> 32); }
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  bool Chance(double p) { return Unit() < p; }
};

const char* const kTopLevels[] = {"com", "net", "org", "de", "co.uk", "com.au", "fr", "nl", "edu", "io", "ch", "it"};
const char* const kSubdomains[] = {"mail.", "lists.", "eu.", "uk.", "post."};
const char* const kFirstNames[] = {"anna", "ben", "carla", "dave", "eva", "frank", "gina", "hugo", "iris", "jack",
                                   "kim", "leo", "mia", "nils", "olga", "paul", "rosa", "sam", "tina", "uwe",
                                   "vera", "will", "yann", "zoe", "alex", "bruno", "chris", "dora", "emil", "fay"};
const char* const kLastNames[] = {"smith", "miller", "jones", "brown", "meyer", "schulz", "martin", "bernard",
                                  "rossi", "russo", "jansen", "devries", "garcia", "lopez", "nowak", "kowalski",
                                  "novak", "horvat", "berg", "lund", "nielsen", "hansen", "murphy", "kelly"};
const char* const kTextLines[] = {"Members of the list", "imported from the old server", "--", "Sales team",
                                  "new members below", "(end of import)"};

template <typename T, size_t N>
const char* Pick(Random& random, T (&table)[N]) {
  return table[random.Below(static_cast<uint32_t>(N))];
}

std::string RandomLabel(Random& random, int shortest, int longest) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
  int length = shortest + static_cast<int>(random.Below(static_cast<uint32_t>(longest - shortest + 1)));
  std::string label;
  for (int k = 0; k < length; ++k) {
    if (k > 0 && k < length - 1 && random.Chance(0.05))
      label += random.Chance(0.5) ? '-' : static_cast<char>('0' + random.Below(10));
    else
      label += kLetters[random.Below(26)];
  }
  return label;
}

bool HoldsClosedMarker(std::string_view text) {
  static const char kMarker[] = "CLOSED";
  for (size_t k = 0; k + 6 <= text.size(); ++k) {
    size_t n = 0;
    while (n < 6 && std::toupper(static_cast<unsigned char>(text[k + n])) == kMarker[n]) ++n;
    if (n == 6) return true;
  }
  return false;
}

// Letter case of a domain or local part: mostly lower, some capitalised, some upper.
std::string InCase(Random& random, const std::string& text, double capitalised, double upper) {
  double roll = random.Unit();
  std::string result = text;
  if (roll < upper) {
    for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  } else if (roll < upper + capitalised) {
    bool start = true;
    for (char& c : result) {
      if (start) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      start = c == '.' || c == '-' || c == '_';
    }
  }
  return result;
}

// Name-like local parts, mostly with a number, so that members at a big domain
// seldom meet by chance: the repeats are the ones made on purpose.
std::string RandomLocalPart(Random& random) {
  if (random.Chance(0.25)) return RandomLabel(random, 5, 12);
  std::string first = Pick(random, kFirstNames), last = Pick(random, kLastNames);
  std::string name;
  switch (random.Below(4)) {
    case 0: name = first + "." + last; break;
    case 1: name = first + last; break;
    case 2: name = first.substr(0, 1) + "." + last; break;
    default: name = first + "_" + last; break;
  }
  if (random.Chance(0.95)) name += std::to_string(random.Below(100000));
  return name;
}

struct Domains {
  std::vector<std::string> names;
  std::vector<double> cumulative;  // skewed weights, summed

  explicit Domains(Random& random) {
    double total = 0;
    while (names.size() < static_cast<size_t>(kDomainCount)) {
      std::string name = RandomLabel(random, 3, 12) + "." + Pick(random, kTopLevels);
      if (random.Chance(0.15)) name = Pick(random, kSubdomains) + name;
      if (HoldsClosedMarker(name)) continue;
      names.push_back(name);
      total += 1.0 / std::pow(static_cast<double>(names.size()), kDomainSkew);
      cumulative.push_back(total);
    }
  }
  size_t Draw(Random& random) const {
    double at = random.Unit() * cumulative.back();
    size_t k = static_cast<size_t>(std::upper_bound(cumulative.begin(), cumulative.end(), at) - cumulative.begin());
    return std::min(k, names.size() - 1);
  }
};

struct Address {
  std::string local;
  size_t domain = 0;
};

// Writes `addresses` address lines (CR LF), ~5% of them repeats of an earlier
// member, plus a few blank and text lines. No line has trailing blanks, a second
// "@", blanks beside the "@", a leading "+" or the closed-list marker: on these
// files rostrim and the pipeline do the same job.
void MakeMemberFile(const std::string& path, long addresses, uint64_t seed) {
  Random random{seed};
  Domains domains(random);
  std::vector<Address> recent;
  recent.reserve(kRecentAddresses);
  std::string block;
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) Die("cannot create " + path);
  auto flush = [&] {
    if (std::fwrite(block.data(), 1, block.size(), out) != block.size()) Die("cannot write " + path);
    block.clear();
  };
  for (long n = 0; n < addresses;) {
    if (random.Chance(kBlankShare)) {
      block += "\r\n";
      continue;
    }
    if (random.Chance(kTextShare)) {
      block += Pick(random, kTextLines);
      block += "\r\n";
      continue;
    }
    Address address;
    if (!recent.empty() && random.Chance(kRepeatShare)) {
      address = recent[random.Below(static_cast<uint32_t>(recent.size()))];
    } else {
      address.local = InCase(random, RandomLocalPart(random), 0.10, 0.05);
      address.domain = domains.Draw(random);
      if (HoldsClosedMarker(address.local)) continue;
      if (recent.size() < kRecentAddresses)
        recent.push_back(address);
      else
        recent[random.Below(static_cast<uint32_t>(kRecentAddresses))] = address;
    }
    block += address.local;
    block += '@';
    block += InCase(random, domains.names[address.domain], 0.12, 0.08);
    block += "\r\n";
    ++n;
    if (block.size() >= kIoBlock) flush();
  }
  flush();
  if (std::fclose(out) != 0) Die("cannot write " + path);
}

// ---- files

void CopyFile(const std::string& from, const std::string& to) {
  std::error_code error;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  if (error) Die("cannot copy " + from + " to " + to + ": " + error.message());
}

void ClearDirectory(const std::string& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
}

// A line of the pipeline's result as rostrim writes it: the domain (after the
// first "@", to the end of the line) lower-cased.
void LowerCaseDomain(std::string& text, size_t from, size_t end) {
  size_t at = text.find('@', from);
  if (at >= end) return;
  for (size_t k = at + 1; k < end; ++k) text[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[k])));
}

void LowerCaseDomains(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!in || !out) Die("cannot read " + from + " or write " + to);
  std::string line;
  while (std::getline(in, line)) {
    LowerCaseDomain(line, 0, line.size());
    out << line << '\n';
  }
  if (!out) Die("cannot write " + to);
}

// 0 when both files hold the same bytes, otherwise the number of the first line that differs.
long FirstDifferingLine(const std::string& left, const std::string& right) {
  std::ifstream a(left, std::ios::binary), b(right, std::ios::binary);
  if (!a || !b) return 1;
  std::string lineA, lineB;
  for (long number = 1;; ++number) {
    bool moreA = static_cast<bool>(std::getline(a, lineA));
    bool moreB = static_cast<bool>(std::getline(b, lineB));
    if (!moreA && !moreB) return (a.eof() && b.eof()) ? 0 : number;
    if (moreA != moreB || lineA != lineB || a.eof() != b.eof()) return number;
  }
}

std::string LineOf(const std::string& path, long number) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  for (long k = 0; k < number && std::getline(in, line); ++k) {
  }
  return line;
}

// ---- running the jobs

struct Job {
  std::string name;
  std::vector<std::string> argv;
  std::string stdoutName;  // file in the drive's root that takes standard output
  std::string dir{};       // the directory of the drive that the job runs in; empty: its root
  // A file in the drive's root that takes the direct screen output, the job started
  // without a terminal; empty: the benchmark's own terminal and standard error.
  std::string screenName{};
};

struct Outcome {
  double seconds = 0;
  double peakMiB = 0;  // the largest resident set of the job's processes
  double processorSeconds = 0;  // user and system time of the job's processes
  int status = -1;
};

double Now() {
  timespec at;
  clock_gettime(CLOCK_MONOTONIC, &at);
  return static_cast<double>(at.tv_sec) + static_cast<double>(at.tv_nsec) * 1e-9;
}

Outcome Run(const Job& job, const std::string& drive) {
  std::vector<char*> argv;
  for (const std::string& arg : job.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::string outPath = drive + "/" + job.stdoutName;
  std::fflush(nullptr);
  double start = Now();
  pid_t child = fork();
  if (child < 0) Die("fork failed");
  if (child == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0 || chdir((drive + "/" + job.dir).c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    if (!job.screenName.empty()) {
      int screen = open((drive + "/" + job.screenName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (screen < 0 || setsid() < 0) _exit(126);
      dup2(screen, 2);
    }
    setenv("DOS_DRIVE_C", drive.c_str(), 1);
    setenv("TMPDIR", drive.c_str(), 1);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0)
    if (errno != EINTR) Die("wait4 failed");
  Outcome outcome;
  outcome.seconds = Now() - start;
  outcome.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss counts KiB
  outcome.processorSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

// Jobs are started from a small process forked before the benchmark grows: a
// child's peak resident memory (ru_maxrss) includes what it held as a copy of
// its parent before exec, so children forked from the benchmark itself would
// show the benchmark's own memory.
struct Launcher {
  int request = -1, result = -1;
  pid_t pid = -1;
};

Launcher StartLauncher(const std::vector<Job>& jobs, const std::string& drive) {
  int toLauncher[2], fromLauncher[2];
  if (pipe2(toLauncher, O_CLOEXEC) != 0 || pipe2(fromLauncher, O_CLOEXEC) != 0) Die("pipe failed");
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) Die("fork failed");
  if (pid == 0) {
    close(toLauncher[1]);
    close(fromLauncher[0]);
    int index = 0;
    while (read(toLauncher[0], &index, sizeof index) == sizeof index) {
      Outcome outcome = Run(jobs[static_cast<size_t>(index)], drive);
      if (write(fromLauncher[1], &outcome, sizeof outcome) != sizeof outcome) _exit(1);
    }
    _exit(0);
  }
  close(toLauncher[0]);
  close(fromLauncher[1]);
  return {toLauncher[1], fromLauncher[0], pid};
}

Outcome RunInLauncher(const Launcher& launcher, int index) {
  Outcome outcome;
  if (write(launcher.request, &index, sizeof index) != sizeof index ||
      read(launcher.result, &outcome, sizeof outcome) != sizeof outcome)
    Die("the process that starts the jobs has gone");
  return outcome;
}

void StopLauncher(Launcher& launcher) {
  close(launcher.request);
  close(launcher.result);
  int status = 0;
  waitpid(launcher.pid, &status, 0);
}

// The shell pipeline: awk puts rostrim's sort key (lower-cased domain, "@", local
// part) and a tab in front of every address line, sort orders the whole lines
// byte by byte (equal keys stay together; with -u only the key counts and one
// line of each key is kept), awk takes the key off again. CR LF line ends stay.
std::string SortedByKey(const std::string& file, bool removeRepeats) {
  std::string addKey =
      "awk '{ sub(/\\r$/, \"\"); sub(/^ +/, \"\"); p = index($0, \"@\"); if (p == 0) next;"
      " print tolower(substr($0, p + 1)) \"@\" substr($0, 1, p - 1) \"\\t\" $0 \"\\r\" }'";
  std::string sort = removeRepeats ? "sort -u -t '\t' -k1,1" : "sort";
  std::string dropKey = "awk '{ sub(/^[^\\t]*\\t/, \"\"); print }'";
  return addKey + " " + file + " | " + sort + " | " + dropKey;
}

std::string PipelineScript(bool removeRepeats) {
  return std::string("export LC_ALL=C; ") + SortedByKey(kMemberName, removeRepeats) + " > " + kPipelineOut;
}

// ---- the report

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Grouped(long value) {
  std::string digits = std::to_string(value), result;
  for (size_t k = 0; k < digits.size(); ++k) {
    if (k > 0 && (digits.size() - k) % 3 == 0) result += ',';
    result += digits[k];
  }
  return result;
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Seconds(double value) { return Fixed(value, value < 0.1 ? 3 : 2); }

std::string ReadFirstLine(const std::string& path, const std::string& prefix) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
  return "";
}

std::string Trimmed(std::string text) {
  size_t start = text.find_first_not_of(" \t:");
  size_t end = text.find_last_not_of(" \t");
  return start == std::string::npos ? "" : text.substr(start, end - start + 1);
}

// The load average of the last minute.
std::string LoadAverage() {
  std::ifstream loadFile("/proc/loadavg");
  std::string load;
  loadFile >> load;
  return load;
}

std::string MachineLine(const std::string& dir) {
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  std::string cpu = Trimmed(ReadFirstLine("/proc/cpuinfo", "model name"));
  double memoryGiB = std::atof(Trimmed(ReadFirstLine("/proc/meminfo", "MemTotal")).c_str()) / (1024.0 * 1024.0);
  struct statvfs disk{};
  statvfs(dir.c_str(), &disk);
  double sizeGiB = static_cast<double>(disk.f_blocks) * static_cast<double>(disk.f_frsize) / (1 << 30);
  double freeGiB = static_cast<double>(disk.f_bavail) * static_cast<double>(disk.f_frsize) / (1 << 30);
  return "Machine: " + std::to_string(cores) + " cores (" + cpu + "), " + Fixed(memoryGiB, 1) +
         " GiB memory; work files in " + dir + " on a " + Fixed(sizeGiB, 0) + " GiB file system (" +
         Fixed(freeGiB, 0) + " GiB free); load average " + LoadAverage() + " at the start.";
}

const std::vector<long> kNightSizes{500, 2000, 5000, 10000};  // lists

struct Options {
  std::vector<long> sizes{10000, 100000, 1000000};  // addresses; with --night lists
  bool night = false;
  bool sizesGiven = false;
  std::string before;  // another rostrim to run beside this one
  int runs = 0;  // 0: 5 runs, 3 for sizes of 10,000,000 and more; nights: 2 up to 2,000 lists, else 1
  uint64_t seed = 1;
  std::string dir;
  std::string make;  // only write the member file of the first size there
};

Options ReadOptions(int argc, char** argv) {
  Options options;
  const char* tmp = std::getenv("TMPDIR");
  options.dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  for (int k = 1; k < argc; ++k) {
    std::string arg = argv[k];
    auto value = [&]() -> std::string {
      if (k + 1 >= argc) Die(arg + " needs a value");
      return argv[++k];
    };
    if (arg == "--large") {
      options.sizes.push_back(10000000);
    } else if (arg == "--huge") {
      options.sizes.push_back(30000000);
    } else if (arg == "--before") {
      options.before = value();
    } else if (arg == "--night") {
      options.night = true;
    } else if (arg == "--sizes") {
      options.sizesGiven = true;
      options.sizes.clear();
      std::string list = value();
      for (size_t from = 0; from <= list.size();) {
        size_t comma = list.find(',', from);
        if (comma == std::string::npos) comma = list.size();
        long size = std::atol(list.substr(from, comma - from).c_str());
        if (size <= 0) Die("bad size in " + list);
        options.sizes.push_back(size);
        from = comma + 1;
      }
    } else if (arg == "--runs") {
      options.runs = std::atoi(value().c_str());
      if (options.runs < 1) Die("--runs needs a number of at least 1");
    } else if (arg == "--seed") {
      options.seed = std::strtoull(value().c_str(), nullptr, 10);
    } else if (arg == "--dir") {
      options.dir = value();
    } else if (arg == "--make") {
      options.make = value();
    } else {
      Die("usage: rostbench [--night] [--large] [--huge] [--sizes N,N,...] [--runs N] [--seed N] [--dir PATH] "
          "[--before ROSTRIM] [--make FILE]");
    }
  }
  if (options.night && !options.sizesGiven) options.sizes = kNightSizes;
  return options;
}

struct Row {
  long size = 0;
  double megabytes = 0;
  std::map<std::string, std::vector<Outcome>> outcomes;  // by job, one per round
};

enum Kind {
  kCat, kRostrim, kRostrimNoRepeats, kPipeline, kPipelineNoRepeats, kBefore, kBeforeNoRepeats,
  // A list of a night's layout (kNightList), in the empty directory and in the big one.
  kNightInEmpty, kNightInBig, kBeforeNightInEmpty, kBeforeNightInBig
};

bool IsRostrim(Kind kind) { return kind == kRostrim || kind == kRostrimNoRepeats || kind >= kBefore; }
bool RemovesRepeats(Kind kind) {
  return kind == kRostrimNoRepeats || kind == kPipelineNoRepeats || kind == kBeforeNoRepeats;
}
Kind PipelineFor(Kind kind) { return RemovesRepeats(kind) ? kPipelineNoRepeats : kPipeline; }

double PeakOf(const std::vector<Outcome>& outcomes) {
  double peak = 0;
  for (const Outcome& outcome : outcomes) peak = std::max(peak, outcome.peakMiB);
  return peak;
}

std::vector<double> SecondsOf(const std::vector<Outcome>& outcomes) {
  std::vector<double> times;
  for (const Outcome& outcome : outcomes) times.push_back(outcome.seconds);
  return times;
}

std::vector<double> ProcessorSecondsOf(const std::vector<Outcome>& outcomes) {
  std::vector<double> times;
  for (const Outcome& outcome : outcomes) times.push_back(outcome.processorSeconds);
  return times;
}

// The median of the rounds' ratios: a slow spell of the machine touches both jobs
// of a round alike, and no other round.
double MedianRatio(const std::vector<Outcome>& ours, const std::vector<Outcome>& theirs) {
  std::vector<double> ratios;
  for (size_t k = 0; k < ours.size() && k < theirs.size(); ++k) ratios.push_back(ours[k].seconds / theirs[k].seconds);
  return Median(ratios);
}

// Where a list of the directory measurement lies and where its work files go, and
// the jobs that run it in the empty directory and in the big one.
struct DirectoryLayout {
  const char* name;
  const char* member;  // the list's host name
  bool workApart;      // the work files in a small directory of their own, else beside the list
  std::pair<Kind, Kind> tool, before;
  const char* backup;  // the backup of the night before beside the list, as on every night but
                       // a list's first; none when null
};

struct Bench {
  Options options;
  std::string root;      // the temporary directory
  std::string drive;     // its subdirectory mapped as drive C:
  std::string bigDrive;  // the same, beside kDirectoryEntries other entries
  std::vector<Job> jobs;
  std::vector<Kind> kinds;  // the jobs run, in the order of a round
  Launcher launcher, bigLauncher;
  int failures = 0;

  void Fail(const std::string& what) {
    std::fprintf(stderr, "rostbench: FAILED: %s\n", what.c_str());
    ++failures;
  }

  void Expect(const std::string& what, const std::string& got, const std::string& want) {
    long line = FirstDifferingLine(got, want);
    if (line != 0)
      Fail(what + ": line " + std::to_string(line) + " is \"" + LineOf(got, line) + "\", expected \"" +
           LineOf(want, line) + "\"");
  }

  Row Measure(long size) {
    Row row;
    row.size = size;
    std::string source = root + "/source.lst";
    MakeMemberFile(source, size, options.seed);
    row.megabytes = static_cast<double>(fs::file_size(source)) / 1e6;
    std::string expected[2] = {root + "/expected.lst", root + "/expected-nd.lst"};
    int runs = options.runs > 0 ? options.runs : size >= 10000000 ? 3 : 5;
    // Each round runs every job once, in turn, so that a slow spell of the machine
    // touches all of them alike; each round starts with another job. The pipelines
    // come first in the first round: their results are what the others must give.
    for (int round = 0; round < runs; ++round) {
      for (size_t turn = 0; turn < kinds.size(); ++turn) {
        Kind kind = kinds[(turn + static_cast<size_t>(round)) % kinds.size()];
        const Job& job = jobs[kind];
        ClearDirectory(drive);
        CopyFile(source, drive + "/" + kMemberName);
        sync();  // nothing of an earlier run is left for this one to write out
        Outcome outcome = RunInLauncher(launcher, kind);
        std::string what = job.name + " at " + Grouped(size) + ", round " + std::to_string(round + 1);
        if (outcome.status != 0) Fail(what + ": exit status " + std::to_string(outcome.status));
        row.outcomes[job.name].push_back(outcome);
        CheckResult(kind, what, source, expected, round == 0);
      }
    }
    ClearDirectory(drive);
    fs::remove(source);
    for (const std::string& path : expected) fs::remove(path);
    return row;
  }

  void CheckResult(Kind kind, const std::string& what, const std::string& source, const std::string expected[2],
                   bool firstRound) {
    const int mode = RemovesRepeats(kind) ? 1 : 0;
    if (kind == kPipeline || kind == kPipelineNoRepeats) {
      if (firstRound) {
        LowerCaseDomains(drive + "/" + kPipelineOut, expected[mode]);
      } else {
        LowerCaseDomains(drive + "/" + kPipelineOut, root + "/again.lst");
        Expect(what + " (against its first round)", root + "/again.lst", expected[mode]);
        fs::remove(root + "/again.lst");
      }
    } else if (IsRostrim(kind)) {
      Expect(what + " (against the pipeline)", drive + "/" + kMemberName, expected[mode]);
      if (firstRound) Expect(what + " (backup)", drive + "/" + kBackupName, source);
      CheckDone(what, drive);
    } else if (firstRound) {
      Expect(what, drive + "/" + kCatOut, source);
    }
  }

  void CheckDone(const std::string& what, const std::string& dir) {
    std::ifstream log(dir + "/rostrim.log", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    if (text.find(", Done.") == std::string::npos) Fail(what + ": no \", Done.\" on its output");
  }

  void PrintTable(const std::vector<Row>& rows) {
    std::printf("| addresses | file MB | job | median wall s | vs pipeline | peak RSS MiB |\n");
    std::printf("|---:|---:|---|---:|---:|---:|\n");
    for (const Row& row : rows) {
      for (Kind kind : kinds) {
        const Job& job = jobs[kind];
        const std::vector<Outcome>& outcomes = row.outcomes.at(job.name);
        std::string ratio;
        if (IsRostrim(kind)) ratio = Fixed(MedianRatio(outcomes, row.outcomes.at(jobs[PipelineFor(kind)].name)), 2);
        std::printf("| %s | %s | %s | %s | %s | %s |\n", Grouped(row.size).c_str(), Fixed(row.megabytes, 1).c_str(),
                    job.name.c_str(), Seconds(Median(SecondsOf(outcomes))).c_str(), ratio.c_str(),
                    Fixed(PeakOf(outcomes), 1).c_str());
      }
    }
  }

  // The targets: rostrim (and rostrim /ND against sort -u) at most 0.35 of the
  // pipeline's time at 100,000 addresses, 0.16 at 1,000,000 and 10,000,000, and
  // 0.20 from 30,000,000 on, and at most 8 MiB resident at every size.
  void PrintTargets(const std::vector<Row>& rows) {
    std::printf("\nTargets:\n");
    for (const Row& row : rows) {
      for (Kind kind : {kRostrim, kRostrimNoRepeats}) {
        const std::vector<Outcome>& ours = row.outcomes.at(jobs[kind].name);
        double ratio = MedianRatio(ours, row.outcomes.at(jobs[PipelineFor(kind)].name));
        double peak = PeakOf(ours);
        std::string line = "- " + Grouped(row.size) + ", " + jobs[kind].name + ": peak RSS " + Fixed(peak, 1) +
                           " MiB " + (peak <= kRssTargetMiB ? "(met)" : "(MISSED)");
        double limit = row.size >= 30000000 ? 0.20 : row.size >= 1000000 ? 0.16 : row.size >= 100000 ? 0.35 : 0;
        if (limit > 0)
          line += ", time ratio " + Fixed(ratio, 2) + " of at most " + Fixed(limit, 2) +
                  (ratio <= limit ? " (met)" : " (MISSED)");
        std::printf("%s\n", line.c_str());
      }
    }
  }

  // The other entries of the big directory: empty files of list-like names.
  void FillBigDirectory() {
    for (int k = 0; k < kDirectoryEntries; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "/L%05d.LST", k);
      std::FILE* file = std::fopen((bigDrive + name).c_str(), "wb");
      if (file == nullptr || std::fclose(file) != 0) Die("cannot fill " + bigDrive);
    }
  }

  // Removes what a run left in the big directory, keeping its other entries.
  void ClearBigDirectory() {
    for (const auto& entry : fs::directory_iterator(bigDrive)) {
      std::string name = entry.path().filename().string();
      if (!(name.size() == 10 && name[0] == 'L' && name.compare(6, 4, ".LST") == 0)) fs::remove_all(entry.path());
    }
  }

  // rostrim over a list of one address, in an empty directory and in the big one,
  // taking turns; the median of the rounds' ratios of big to empty. With the work
  // files beside the list (MEMBERS.LST, rostrim run in its directory), with and
  // without the backup of the night before, and in a night's layout (kNightList, the
  // work files in a small directory of their own).
  // Beside the wall time, the processor time that the runs took: on a busy machine
  // a run of a few milliseconds waits for a core as long as it works, which narrows
  // the ratio of wall times.
  void MeasureDirectorySize() {
    const DirectoryLayout layouts[] = {
        {"work files beside the list", kMemberName, false, {kRostrim, kRostrim}, {kBefore, kBefore}, "MEMBERS.bak"},
        {"work files beside the list, its first night", kMemberName, false, {kRostrim, kRostrim}, {kBefore, kBefore},
         nullptr},
        {"a night's layout", kNightList, true, {kNightInEmpty, kNightInBig}, {kBeforeNightInEmpty, kBeforeNightInBig},
         "L0250.bak"}};
    std::printf("\nA list of one address, in an empty directory and in one of %s other entries (%d rounds):\n\n",
                Grouped(kDirectoryEntries).c_str(), kDirectoryRounds);
    std::printf("| job | empty: median wall s | big: median wall s | big vs empty | empty: median processor ms | "
                "big: median processor ms |\n|---|---:|---:|---:|---:|---:|\n");
    std::vector<double> targetRatios;
    for (const DirectoryLayout& layout : layouts) {
      std::vector<std::pair<Kind, Kind>> tools = {layout.tool};
      if (!options.before.empty()) tools.push_back(layout.before);
      std::map<Kind, std::vector<Outcome>> empty, big;
      for (int round = 0; round < kDirectoryRounds; ++round)
        for (auto [inEmpty, inBig] : tools)
          for (bool bigTurn : {round % 2 == 0, round % 2 != 0})
            (bigTurn ? big : empty)[inBig].push_back(RunOneAddress(layout, bigTurn ? inBig : inEmpty, bigTurn, round));
      for (auto [inEmpty, inBig] : tools) {
        double ratio = MedianRatio(big[inBig], empty[inBig]);
        if (inBig == layout.tool.second) targetRatios.push_back(ratio);
        std::printf("| %s, %s | %s | %s | %s | %s | %s |\n", jobs[inBig].name.c_str(), layout.name,
                    Seconds(Median(SecondsOf(empty[inBig]))).c_str(), Seconds(Median(SecondsOf(big[inBig]))).c_str(),
                    Fixed(ratio, 2).c_str(), Fixed(1000 * Median(ProcessorSecondsOf(empty[inBig])), 1).c_str(),
                    Fixed(1000 * Median(ProcessorSecondsOf(big[inBig])), 1).c_str());
      }
    }
    std::printf("\nTarget: the big directory at most %s times the empty one:", Fixed(kDirectoryTarget, 1).c_str());
    for (size_t k = 0; k < targetRatios.size(); ++k)
      std::printf(" %s, %s %s%s", layouts[k].name, Fixed(targetRatios[k], 2).c_str(),
                  targetRatios[k] <= kDirectoryTarget ? "(met)" : "(MISSED)", k + 1 < targetRatios.size() ? ";" : "\n");
    ClearDirectory(drive);
  }

  // One run over a list of one address in the empty directory or in the big one.
  Outcome RunOneAddress(const DirectoryLayout& layout, Kind kind, bool inBig, int round) {
    const std::string member = "ann@Example.COM\r\n", rewritten = "ann@example.com\r\n";
    const std::string& listDir = inBig ? bigDrive : drive;
    bool besideTheList = inBig && !layout.workApart;  // run in the big directory
    ClearBigDirectory();
    ClearDirectory(drive);
    std::ofstream(listDir + "/" + layout.member, std::ios::binary) << member;
    if (layout.backup != nullptr) std::ofstream(listDir + "/" + layout.backup, std::ios::binary) << member;
    sync();
    Outcome outcome = RunInLauncher(besideTheList ? bigLauncher : launcher, kind);
    std::string what = jobs[kind].name + ", " + layout.name + (inBig ? ", in the big directory" : ", in an empty directory") +
                       ", round " + std::to_string(round + 1);
    if (outcome.status != 0) Fail(what + ": exit status " + std::to_string(outcome.status));
    std::ifstream in(listDir + "/" + layout.member, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (got != rewritten) Fail(what + ": the list is \"" + got + "\"");
    CheckDone(what, besideTheList ? bigDrive : drive);
    return outcome;
  }
};

// The benchmark's temporary directory, in `dir`.
std::string MakeWorkDirectory(const std::string& dir) {
  std::string pattern = dir + "/rostbench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) Die("cannot make a directory in " + dir);
  return fs::canonical(pattern).string();
}

// The last lines of a benchmark, its temporary directory removed; the exit status.
int EndBenchmark(const std::string& root, int failures, const char* failed, const char* passed) {
  std::printf("\nLoad average %s at the end.\n", LoadAverage().c_str());
  fs::remove_all(root);
  if (failures > 0) {
    std::printf("\n%d check(s) FAILED: %s.\n", failures, failed);
    return 1;
  }
  std::printf("\n%s.\n", passed);
  return 0;
}

// ---- the night: rostgen and runbat over a server of many lists, against the shell loop

constexpr long kNightListAddresses = 100;
constexpr const char* kNightTools = "rostgen + runbat";
constexpr const char* kNightBefore = "before: rostgen + runbat";
constexpr const char* kNightLoop = "shell loop";
constexpr const char* kBatchComplete = "* Batch file creation is complete (ROSTJOBS.BAT)";
constexpr const char* kNightOutput = "Sorting list server member files.\r\nList sorting is complete.\r\n";

// What an administrator would write instead of the tools, run in the lists'
// directory: for each member file the pipeline with sort -u, the old file copied
// to the backup with its times and rights, the sorted one moved into place.
std::string NightLoopScript() {
  return "export LC_ALL=C; for f in *.LST; do b=${f%.LST}; " + SortedByKey("\"$f\"", true) +
         " > \"$b.new\" && cp -p \"$f\" \"$b.bak\" && mv \"$b.new\" \"$f\" || exit 1; done";
}

// L00001 to L99999: names of eight letters at most, as DOS takes them.
std::string ListName(long number) {
  std::string digits = std::to_string(number + 1);
  return "L" + std::string(digits.size() < 5 ? 5 - digits.size() : 0, '0') + digits;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteWhole(const std::string& path, std::string_view text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fclose(file) != 0)
    Die("cannot write " + path);
}

size_t Count(std::string_view text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The member files of `lists` lists of kNightListAddresses addresses each: one
// member file made from the seed, cut after every hundredth address line.
std::vector<std::string> MakeNightLists(const std::string& root, long lists, uint64_t seed) {
  std::string source = root + "/night-source.lst";
  MakeMemberFile(source, lists * kNightListAddresses, seed);
  std::string text = ReadWhole(source);
  fs::remove(source);
  std::vector<std::string> members(1);
  long addresses = 0;
  for (size_t from = 0; from < text.size();) {
    size_t end = text.find('\n', from) + 1;
    std::string_view line(text.data() + from, end - from);
    bool address = line.find('@') != std::string_view::npos;
    if (address && addresses == kNightListAddresses) {
      members.emplace_back();
      addresses = 0;
    }
    members.back() += line;
    addresses += address ? 1 : 0;
    from = end;
  }
  return members;
}

struct NightRow {
  long lists = 0;
  std::map<std::string, std::vector<Outcome>> outcomes;  // by night, one per round, its jobs' summed
  std::vector<Outcome> rostgen;
};

struct NightBench {
  Options options;
  std::string root, drive;
  std::vector<Job> jobs;  // rostgen, runbat, the loop, and the build before's rostgen and runbat
  Launcher launcher;
  int failures = 0;

  void Fail(const std::string& what) {
    std::fprintf(stderr, "rostbench: FAILED: %s\n", what.c_str());
    ++failures;
  }

  // The server tree as it stands before a night: ORVA.CTL and the mail authority
  // file in ORVA, every list's control file and member file in LISTS.
  void MakeTree(const std::vector<std::string>& members) {
    ClearDirectory(drive);
    fs::create_directory(drive + "/ORVA");
    fs::create_directory(drive + "/LISTS");
    WriteWhole(drive + "/ORVA/ORVA.CTL", "; control file of the server\r\nMAIL_AUTH \\ORVA\\AUTH.TXT\r\n");
    std::string authority;
    for (size_t k = 0; k < members.size(); ++k) {
      std::string name = ListName(static_cast<long>(k));
      std::string control = "C:\\LISTS\\" + name + ".CTL";
      authority += "LIST " + name + " " + control + "\r\n";
      WriteWhole(drive + "/LISTS/" + name + ".CTL", "NAME=" + name + "\r\nADDRESSES=C:\\LISTS\\" + name + ".LST\r\n");
      WriteWhole(drive + "/LISTS/" + name + ".LST", members[k]);
    }
    WriteWhole(drive + "/ORVA/AUTH.TXT", authority);
    sync();  // nothing of the tree is left for the night to write out
  }

  // The member files after a night, each as rostrim writes it (the loop's with
  // its domains lower-cased).
  std::vector<std::string> ReadLists(size_t count, bool fromLoop) {
    std::vector<std::string> lists;
    for (size_t k = 0; k < count; ++k) {
      std::string text = ReadWhole(drive + "/LISTS/" + ListName(static_cast<long>(k)) + ".LST");
      for (size_t from = 0; fromLoop && from < text.size();) {
        size_t end = std::min(text.find('\n', from), text.size());
        LowerCaseDomain(text, from, end);
        from = end + 1;
      }
      lists.push_back(std::move(text));
    }
    return lists;
  }

  Outcome Night(size_t first, size_t count, const std::string& what, std::vector<Outcome>* rostgen) {
    Outcome night;
    for (size_t k = first; k < first + count; ++k) {
      Outcome outcome = RunInLauncher(launcher, static_cast<int>(k));
      if (outcome.status != 0)
        Fail(what + ": " + jobs[k].name + " ended with exit status " + std::to_string(outcome.status) + ", saying \"" +
             ReadWhole(drive + "/" + jobs[k].screenName) + "\"");
      if (rostgen != nullptr && k == first) rostgen->push_back(outcome);
      night.seconds += outcome.seconds;
      night.processorSeconds += outcome.processorSeconds;
    }
    return night;
  }

  // Every list sorted: rostgen wrote the batch file, runbat ran it to its end,
  // rostrim said ", Done." once for each list and kept the first list's backup.
  void CheckToolsNight(const std::string& what, const std::string& firstMembers, size_t lists) {
    if (ReadWhole(drive + "/ORVA/rostgen.out").find(kBatchComplete) == std::string::npos)
      Fail(what + ": rostgen did not complete the batch file");
    if (ReadWhole(drive + "/ORVA/runbat.out") != kNightOutput) Fail(what + ": runbat did not complete the batch file");
    size_t done = Count(ReadWhole(drive + "/ORVA/rostrim.log"), ", Done.");
    if (done != lists) Fail(what + ": " + std::to_string(done) + " lists done of " + std::to_string(lists));
    if (ReadWhole(drive + "/LISTS/" + ListName(0) + ".bak") != firstMembers) Fail(what + ": the first list's backup");
  }

  // Each night's member files equal the first shell loop's of its size, list by list.
  void Compare(const std::string& what, const std::vector<std::string>& got, const std::vector<std::string>& want) {
    for (size_t k = 0; k < got.size() && k < want.size(); ++k)
      if (got[k] != want[k]) return Fail(what + ": " + ListName(static_cast<long>(k)) + ".LST differs from the shell loop's");
  }

  // Rounds of a night of the tools and one of the loop, taking turns as to which
  // goes first (and the build before's night after the tools'), each on the tree as
  // it was before any night.
  NightRow Measure(long lists, size_t sizeIndex) {
    NightRow row;
    row.lists = lists;
    std::vector<std::string> members = MakeNightLists(root, lists, options.seed);
    int runs = options.runs > 0 ? options.runs : lists <= 2000 ? 2 : 1;
    std::vector<std::string> reference;  // the first loop night's lists
    std::vector<std::pair<std::string, std::vector<std::string>>> unchecked;  // tools nights before it
    for (int round = 0; round < runs; ++round) {
      bool toolsFirst = (static_cast<size_t>(round) + sizeIndex) % 2 == 0;
      std::vector<const char*> order = {kNightTools, kNightLoop};
      if (!toolsFirst) std::swap(order[0], order[1]);
      if (jobs.size() > 3) order.insert(order.begin() + (toolsFirst ? 1 : 2), kNightBefore);
      for (const char* night : order) {
        std::string what = std::string(night) + " at " + Grouped(lists) + " lists, round " + std::to_string(round + 1);
        MakeTree(members);
        bool loop = night == kNightLoop;
        Outcome outcome = loop ? Night(2, 1, what, nullptr)
                               : Night(night == kNightTools ? 0 : 3, 2, what, night == kNightTools ? &row.rostgen : nullptr);
        row.outcomes[night].push_back(outcome);
        if (!loop) CheckToolsNight(what, members[0], members.size());
        std::vector<std::string> sorted = ReadLists(members.size(), loop);
        if (!reference.empty()) {
          Compare(what, sorted, reference);
        } else if (loop) {
          reference = std::move(sorted);
          for (const auto& [earlier, got] : unchecked) Compare(earlier, got, reference);
          unchecked.clear();
        } else {
          unchecked.emplace_back(what, std::move(sorted));
        }
      }
    }
    ClearDirectory(drive);
    return row;
  }

  // Each night's median wall time, what it makes a list, and the processor time
  // (user and system, of every process of the night) that it makes a list: on a
  // busy machine a run of a few milliseconds waits for a core about as long as it
  // works. The ratio is the median of the rounds' ratios to the loop's night. A
  // row is printed as soon as its nights are done.
  void PrintHeader() {
    bool before = jobs.size() > 3;
    std::printf("| lists | rostgen + runbat s | a list ms | a list: processor ms | of it rostgen s | shell loop s | "
                "a list ms | a list: processor ms | tools vs loop |%s\n",
                before ? " before: s | before: a list ms | before: processor ms | before vs loop |" : "");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|%s\n", before ? "---:|---:|---:|---:|" : "");
  }

  void PrintRow(const NightRow& row) {
    auto columns = [&](const char* night, bool ratio) {
      const std::vector<Outcome>& outcomes = row.outcomes.at(night);
      double lists = static_cast<double>(row.lists);
      std::string text = " " + Seconds(Median(SecondsOf(outcomes))) + " | " +
                         Fixed(1000 * Median(SecondsOf(outcomes)) / lists, 2) + " | " +
                         Fixed(1000 * Median(ProcessorSecondsOf(outcomes)) / lists, 2) + " |";
      if (ratio) text += " " + Fixed(MedianRatio(outcomes, row.outcomes.at(kNightLoop)), 2) + " |";
      return text;
    };
    std::printf("| %s |%s %s |%s %s |%s\n", Grouped(row.lists).c_str(), columns(kNightTools, false).c_str(),
                Seconds(Median(SecondsOf(row.rostgen))).c_str(), columns(kNightLoop, false).c_str(),
                Fixed(MedianRatio(row.outcomes.at(kNightTools), row.outcomes.at(kNightLoop)), 2).c_str(),
                jobs.size() > 3 ? columns(kNightBefore, true).c_str() : "");
    std::fflush(stdout);
  }
};

// A night at each number of lists of --sizes: every list's member file sorted
// and rid of repeats by the tools (rostgen, then runbat ROSTJOBS.BAT /ND) and by
// the shell loop, taking turns. With --before, that build's rostgen and runbat
// (beside its rostrim) have a night of their own in every round.
int RunNights(const Options& options) {
  NightBench bench;
  bench.options = options;
  std::string bin = ROST_BIN_DIR;
  std::vector<std::string> builds = {bin};
  if (!options.before.empty()) builds.push_back(fs::path(options.before).parent_path().string());
  for (const std::string& dir : builds)
    for (const char* program : {"rostgen", "runbat", "rostrim"})
      if (access((dir + "/" + program).c_str(), X_OK) != 0) Die(std::string("no ") + program + " in " + dir);
  bench.root = MakeWorkDirectory(options.dir);
  bench.drive = bench.root + "/night";
  fs::create_directory(bench.drive);
  for (size_t k = 0; k < builds.size(); ++k) {
    bench.jobs.push_back({"rostgen", {builds[k] + "/rostgen", "ORVA.CTL"}, "ORVA/rostgen.out", "ORVA", "screen.out"});
    bench.jobs.push_back({"runbat", {builds[k] + "/runbat", "ROSTJOBS.BAT", "/ND"}, "ORVA/runbat.out", "ORVA",
                          "screen.out"});
    if (k == 0) bench.jobs.push_back({kNightLoop, {"/bin/sh", "-c", NightLoopScript()}, "loop.out", "LISTS", "screen.out"});
  }
  bench.launcher = StartLauncher(bench.jobs, bench.drive);
  std::printf("%s\n\n", MachineLine(bench.root).c_str());
  std::printf("Nights of lists of %ld addresses each, rostgen then runbat ROSTJOBS.BAT /ND against the shell loop:\n\n",
              kNightListAddresses);
  bench.PrintHeader();
  for (size_t k = 0; k < options.sizes.size(); ++k) {
    std::fprintf(stderr, "rostbench: a night of %s lists...\n", Grouped(options.sizes[k]).c_str());
    bench.PrintRow(bench.Measure(options.sizes[k], k));
  }
  StopLauncher(bench.launcher);
  return EndBenchmark(bench.root, bench.failures, "a night left a list unlike the shell loop's",
                      "Every night sorted every list as the shell loop did, domains lower-cased");
}

}  // namespace

int main(int argc, char** argv) {
  Bench bench;
  bench.options = ReadOptions(argc, argv);
  if (bench.options.night) return RunNights(bench.options);
  if (!bench.options.make.empty()) {
    MakeMemberFile(bench.options.make, bench.options.sizes.front(), bench.options.seed);
    return 0;
  }
  std::string rostrim = std::string(ROST_BIN_DIR) + "/rostrim";
  if (access(rostrim.c_str(), X_OK) != 0) Die("no rostrim at " + rostrim);
  std::string before = bench.options.before;
  if (!before.empty()) {
    std::error_code error;
    before = fs::canonical(before, error).string();
    if (error || access(before.c_str(), X_OK) != 0) Die("no rostrim at " + bench.options.before);
  }
  bench.root = MakeWorkDirectory(bench.options.dir);
  bench.drive = bench.root + "/drive";
  bench.bigDrive = bench.root + "/big";
  fs::create_directory(bench.drive);
  fs::create_directory(bench.bigDrive);
  bench.jobs = {
      {"cat", {"cat", kMemberName}, kCatOut},
      {"rostrim", {rostrim, kMemberName}, "rostrim.log"},
      {"rostrim /ND", {rostrim, "/ND", kMemberName}, "rostrim.log"},
      {"pipeline", {"/bin/sh", "-c", PipelineScript(false)}, "pipeline.log"},
      {"pipeline sort -u", {"/bin/sh", "-c", PipelineScript(true)}, "pipeline.log"},
      {"before: rostrim", {before, kMemberName}, "rostrim.log"},
      {"before: rostrim /ND", {before, "/ND", kMemberName}, "rostrim.log"},
      {"rostrim", {rostrim, kNightListInEmpty}, "rostrim.log"},
      {"rostrim", {rostrim, kNightListInBig}, "rostrim.log"},
      {"before: rostrim", {before, kNightListInEmpty}, "rostrim.log"},
      {"before: rostrim", {before, kNightListInBig}, "rostrim.log"},
  };
  bench.kinds = {kPipeline, kRostrim, kPipelineNoRepeats, kRostrimNoRepeats, kCat};
  if (!before.empty()) bench.kinds.insert(bench.kinds.end(), {kBefore, kBeforeNoRepeats});

  // Drive L: for the lists of the big directory whose work files are apart.
  setenv("DOS_DRIVE_L", bench.root.c_str(), 1);
  bench.launcher = StartLauncher(bench.jobs, bench.drive);
  bench.bigLauncher = StartLauncher(bench.jobs, bench.bigDrive);
  std::printf("%s\n\n", MachineLine(bench.root).c_str());
  std::fflush(stdout);
  bench.FillBigDirectory();
  std::vector<Row> rows;
  for (long size : bench.options.sizes) {
    std::fprintf(stderr, "rostbench: %s addresses...\n", Grouped(size).c_str());
    rows.push_back(bench.Measure(size));
  }
  bench.PrintTable(rows);
  bench.PrintTargets(rows);
  std::fflush(stdout);
  std::fprintf(stderr, "rostbench: the directory of %s entries...\n", Grouped(kDirectoryEntries).c_str());
  bench.MeasureDirectorySize();
  // The second launcher holds a copy of the first one's request pipe: it goes first.
  StopLauncher(bench.bigLauncher);
  StopLauncher(bench.launcher);
  return EndBenchmark(bench.root, bench.failures, "a result differs from what it must be",
                      "Every rostrim result equals the pipeline's, domains lower-cased");
}
