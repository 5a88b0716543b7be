// The benchmarks' workload and the small things every bench program shares.
//
// The workload is a risks file and a claims file in the layouts the sample rule set checks,
// written through the DBF engine. Every byte follows from the sizes: the random numbers come
// from a fixed-seed std::mt19937 used only through the helpers here (no library distribution,
// whose results may differ between standard libraries), per-record decisions that another
// file must agree with come from a hash of the policy and item, and the clock is fixed while
// the files are written, so the header date is the same on every run.
//
// Risks: one to three items per policy (about two), policy numbers scrambled so the file is
// in no key order, 0.5% of the records deleted, 1% of the start dates invalid (most of them
// calendar dates that do not exist, each of which makes the run show a box). Claims: 90%
// carry the policy and item of a risk, the rest a policy no risk has; 1% invalid notice
// dates. The other values are mostly those the sample rules accept, with a few of each
// failure the rules count.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

class TQdDBFNTX;
class TQdNTXIndex;

namespace bench {

struct WorkloadSize {
  long Risks = 1000000;
  long Claims = 200000;
};

// What the generator wrote, with the counts a bench checks its results against.
struct WorkloadFiles {
  std::string Risks, Claims;  // riscos.dbf and sinistros.dbf in the folder
  long Policies = 0;
  long DeletedRisks = 0;
  long ClaimsOfLiveRisks = 0;  // claims whose policy and item a live risk has
};

// Writes riscos.dbf and sinistros.dbf (the names the sample set uses) into Folder, replacing
// files of the same names. Claims 0 writes no claims file (for the benches of the risks file
// alone); Risks below 1 or negative Claims are an error (std::invalid_argument).
WorkloadFiles WriteWorkload(const std::string& Folder, const WorkloadSize& Size);

// A table set up as the program's window sets up its data tables: read-only and exclusive,
// deleted records hidden, C values untrimmed, dBASE III. The file name is left to the caller.
void ConfigureLikeTheRun(TQdDBFNTX& Table);

// The cross-check's index ("apolice+item" in NtxFile) added to an open table, not yet built;
// DropIndex takes it away again as the run does (the file stays for the caller).
TQdNTXIndex* AddIndex(TQdDBFNTX& Table, const std::string& NtxFile);
void DropIndex(TQdDBFNTX& Table);

// Runs Body in a forked child and answers its exit code (Body's result; 1 when it threw, with
// the error on stderr; 128 + the signal when it was killed). The child leaves by _exit, so
// nothing of the parent is destroyed or flushed twice.
int InChild(const std::function<int()>& Body);
// InChild, with the child's peak resident memory in MiB (the parent's pages it still shares
// count: call it while the parent is small); raises when Body did not answer 0.
double PeakMiBInChild(const std::function<int()>& Body);

// A fresh folder under the temporary directory, removed with all it holds on destruction
// (only by the process that made it: a forked child leaves it to its parent).
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& Name) const { return path_ + "/" + Name; }

 private:
  std::string path_;
  int owner_pid_;
};

// Seconds of a plain read() loop over the files in 64 KiB blocks: the floor for the bytes.
double ReadFloor(const std::vector<std::string>& Paths);

// The command line: name=value options after the program name (e.g. records=500000). An
// argument of another form, a name not among Known (a typo would silently run the default),
// or a value that is not a whole number, is an error (std::invalid_argument) naming it.
class Options {
 public:
  Options(int argc, char** argv, std::initializer_list<const char*> Known);
  long Get(const char* Name, long Default) const;

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// One figure line, "name: value unit", flushed at once so that a long run shows progress.
void Figure(const std::string& Name, double Value, const char* Unit, int Decimals = 0);

// FNV-1a over a file's bytes (0 when it cannot be read): shows two builds wrote the same bytes.
std::uint64_t FileHash(const std::string& Path);

// The resident set of this process now, in MiB.
double ResidentMiB();

}  // namespace bench
