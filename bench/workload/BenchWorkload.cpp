// The workload generator and the shared helpers of the bench programs.
#include "bench/workload/BenchWorkload.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/index/QdDBFNTX.h"
#include "platform/db/Fields.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"

namespace bench {

namespace {

// One column of a table to create: Type is the dBASE type letter ('C' text, 'N' number), Len the
// width in characters, Dec the decimals within it.
struct Column {
  const char* Name;
  char Type;
  std::uint16_t Len, Dec;
};

// WriteRisks fills these by position (t[0] is COD_SEG, t[8] is PREMIO), so moving a row here means
// changing the indexes there. The same holds for kClaimColumns and WriteClaims.
const Column kRiskColumns[] = {
    {"COD_SEG", 'C', 5, 0}, {"APOLICE", 'C', 10, 0}, {"ITEM", 'C', 4, 0},      {"INICIO_VIG", 'C', 8, 0},
    {"TIPO", 'N', 1, 0},    {"CLASSE", 'N', 2, 0},   {"COBERTURA", 'N', 4, 0}, {"TIPO_FRANQ", 'C', 1, 0},
    {"PREMIO", 'N', 12, 2},
};

const Column kClaimColumns[] = {
    {"COD_SEG", 'C', 5, 0}, {"APOLICE", 'C', 10, 0}, {"ITEM", 'C', 4, 0},      {"ENDOSSO", 'C', 6, 0},
    {"D_AVISO", 'C', 8, 0}, {"TIPO", 'N', 1, 0},     {"CLASSE", 'N', 2, 0},    {"COBERTURA", 'N', 4, 0},
    {"INDENIZ", 'N', 12, 2}, {"UF", 'C', 2, 0},
};

// The company of the sample rule set: a record of any other code stops the run.
const char* const kCompany = "05231";

// Draws from the fixed-seed generator; modulo keeps the results the same everywhere.
class Random {
 public:
  explicit Random(std::uint32_t Seed) : g_(Seed) {}
  // N must not be 0. Each call uses up one draw, so adding or removing a call changes all the data
  // generated after it.
  std::uint32_t Below(std::uint32_t N) { return static_cast<std::uint32_t>(g_() % N); }
  // True once in every N draws on average.
  bool OneIn(std::uint32_t N) { return Below(N) == 0; }

 private:
  std::mt19937 g_;
};

// The SplitMix64 step: each operation can be undone, so distinct inputs give distinct outputs,
// while neighbouring inputs end up far apart.
std::uint64_t Mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// What both files must agree on is a function of the policy and item, not of the draws.
std::uint64_t Hash(long Policy, int Item, std::uint64_t Salt) {
  // The factor 8 leaves room for items 0 to 7, so no two policy and item pairs share an input. The
  // salt gives independent answers for the same pair: 1 for the item count, 2 for deletion, 3 for
  // the short item text.
  return Mix(Mix(static_cast<std::uint64_t>(Policy) * 8 + static_cast<std::uint64_t>(Item)) ^ Salt);
}

// One to three items, two on average, so a million risks take about half a million policies. Item
// 0 stands for the policy as a whole.
int ItemsOf(long Policy) { return 1 + static_cast<int>(Hash(Policy, 0, 1) % 3); }
bool RiskDeleted(long Policy, int Item) { return Hash(Policy, Item, 2) % 200 == 0; }

// Policy numbers: a bijection of [0, 10^10), so distinct policies never share a number and
// consecutive ones land all over the key order.
std::string PolicyText(long Policy) {
  // The multiplier ends in 1 and so shares no factor with 10^10, which is what makes the mapping
  // one to one. Policy 0 gives 1234567891, policy 1 gives 4721352292, and policy 3 wraps round to
  // 1694921094.
  constexpr std::uint64_t kSpace = 10000000000ull;
  const std::uint64_t n = (static_cast<std::uint64_t>(Policy) * 3486784401ull + 1234567891ull) % kSpace;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%010llu", static_cast<unsigned long long>(n));
  return buf;
}

// One item in a thousand is written with three digits, which its exact-length test fails.
std::string ItemText(long Policy, int Item) {
  // Item 2 becomes "0002", or "002" in the rare case. The choice hangs on the pair alone, so a
  // claim spells the item just as its risk does.
  char buf[8];
  std::snprintf(buf, sizeof buf, Hash(Policy, Item, 3) % 1000 == 0 ? "%03d" : "%04d", Item);
  return buf;
}

// A date as the files hold it; one in a hundred invalid, most of those calendar dates that do
// not exist (the run shows a box for each), the others blank or before 1900.
std::string DateText(Random& r, int FirstYear) {
  if (r.OneIn(100)) {
    static const char* const kBad[] = {"20230230", "20231315", "20230431", "20230632", "20221301",
                                       "20230229", "20230931", "20231100", "        ", "18991231"};
    return kBad[r.Below(10)];
  }
  const std::uint32_t y = r.Below(100);
  const int year = FirstYear + (y < 12 ? 0 : y < 90 ? 1 : 2);
  char buf[40];  // room for any int, so the compiler sees no truncation
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", year, 1 + static_cast<int>(r.Below(12)),
                1 + static_cast<int>(r.Below(28)));
  return buf;
}

// Type, class and coverage: the allowed pairs of the sample rules, a few catch-alls (class 99,
// coverage 9999) and a few values no rule allows.
struct Kind {
  int Type, Class, Coverage;
};

Kind KindOf(Random& r) {
  static const int kCoverages[] = {170, 180, 210, 290, 360, 630, 640, 670, 790, 800,
                                   810, 890, 910, 920, 860, 870, 930, 1060, 100, 500};
  Kind k{};
  const std::uint32_t t = r.Below(1000);
  // Out of 1000 draws about 2 give type 4, 498 type 1, 300 type 2 and 200 type 3.
  k.Type = t < 2 ? 4 : t < 500 ? 1 : t < 800 ? 2 : 3;
  const std::uint32_t c = r.Below(1000);
  // About 1% get class 99 and 0.3% class 7, whatever the type. The rest take a class that depends
  // on the type drawn above, so the type has to be settled first.
  if (c < 10) {
    k.Class = 99;
  } else if (c < 13) {
    k.Class = 7;
  } else {
    switch (k.Type) {
      case 1: k.Class = 1 + static_cast<int>(r.Below(3)); break;
      case 2: k.Class = 3 + static_cast<int>(r.Below(2)); break;
      case 3: k.Class = 5; break;
      default: k.Class = 1; break;
    }
  }
  k.Coverage = r.OneIn(200) ? 9999 : kCoverages[r.Below(std::size(kCoverages))];
  return k;
}

// Money with two decimals between Low and Low + Span cents; one in a thousand blank (null).
void SetMoney(TField* Field, Random& r, std::uint32_t LowCents, std::uint32_t SpanCents) {
  // The upper end is not reached: 10000 and 5000000 give 100.00 to 50099.99. Working in whole
  // cents until the division keeps the amounts at two decimals.
  if (r.OneIn(1000))
    Field->Clear();
  else
    Field->SetAsFloat(static_cast<double>(LowCents + r.Below(SpanCents)) / 100.0);
}

// The header date is the one byte group a table takes from the clock.
struct FixedClock : TFixedClock {
  FixedClock() : TFixedClock(EncodeDate(2024, 1, 31)) {}
};

// A new table of the columns, open for appending; closed whatever ends the writing.
class NewTable {
 public:
  template <std::size_t N>
  NewTable(const std::string& Path, const Column (&Columns)[N]) : t_(nullptr) {
    t_.SetDBFFileName(Path);
    t_.SetDbfVersion(xBaseIII);
    t_.SetSetDeleted(false);
    for (const Column& c : Columns) {
      TQdDBFFieldDef* d = t_.DBFFieldDefs()->Add();
      d->SetName(c.Name);
      d->Setfield_type(c.Type);
      d->Setlen(c.Len);
      d->Setdec(c.Dec);
    }
    t_.CreateTable();
    t_.AccessMode()->SetAccessMode(2 + 16);  // read-write, exclusive
    // No fast post: a record posted that way cannot be deleted right after (empty dataset).
    t_.Open();
    // Fields are fetched once, after Open, in column order; operator[] then hands them out without
    // a search by name for every record.
    for (std::size_t i = 0; i < N; ++i) fields_.push_back(t_.Fields()->Fields(static_cast<int>(i)));
  }
  ~NewTable() {
    // A destructor that throws while another exception is unwinding would end the program, so
    // failures are swallowed here. The writers call Close themselves at the end, where a failure
    // still reaches the caller.
    try {
      t_.Close();
    } catch (...) {
      // The failure that ended the writing is the one to report.
    }
  }
  // A copy would hold field pointers into the other object's table.
  NewTable(const NewTable&) = delete;
  NewTable& operator=(const NewTable&) = delete;
  TQdSmartDBF& Table() { return t_; }
  TField* operator[](std::size_t i) const { return fields_[i]; }
  void Close() { t_.Close(); }

 private:
  TQdSmartDBF t_;
  std::vector<TField*> fields_;
};

// Writes whole policies, item by item, until Records is reached; the last policy may be cut short.
// Deleted risks count towards Records. Out receives the number of policies begun, which
// WriteClaims needs.
void WriteRisks(const std::string& Path, long Records, WorkloadFiles& Out) {
  NewTable t(Path, kRiskColumns);
  Random r(20240131);
  static const char* const kDeductibles[] = {"1", "2", "3", "4", "A"};
  long written = 0;
  long policy = 0;
  for (; written < Records; ++policy) {
    const std::string number = PolicyText(policy);
    const int items = ItemsOf(policy);
    for (int item = 1; item <= items && written < Records; ++item, ++written) {
      t.Table().Append();
      t[0]->SetAsString(kCompany);
      t[1]->SetAsString(number);
      t[2]->SetAsString(ItemText(policy, item));
      t[3]->SetAsString(DateText(r, 2022));
      const Kind k = KindOf(r);
      t[4]->SetAsInteger(k.Type);
      t[5]->SetAsInteger(k.Class);
      t[6]->SetAsInteger(k.Coverage);
      const std::uint32_t f = r.Below(1000);
      // About 0.2% get "X" and 2% get "5"; the others are spread evenly over the list. The extra
      // draw is made only for those others.
      t[7]->SetAsString(f < 2 ? "X" : f < 22 ? "5" : kDeductibles[r.Below(5)]);
      SetMoney(t[8], r, 10000, 5000000);
      t.Table().Post();
      // The record has to be posted before it can be deleted. The decision comes from the hash, so
      // WriteClaims can repeat it without reading this file.
      if (RiskDeleted(policy, item)) {
        t.Table().Delete();
        ++Out.DeletedRisks;
      }
    }
  }
  t.Close();
  Out.Policies = policy;
}

// Has to run after WriteRisks with the same Out: Policies sets the range of numbers drawn here and
// must be above 0. RiskRecords must be the count that was passed to WriteRisks.
void WriteClaims(const std::string& Path, long Records, long RiskRecords, WorkloadFiles& Out) {
  NewTable t(Path, kClaimColumns);
  Random r(20240229);
  const auto policies = static_cast<std::uint32_t>(Out.Policies);
  // The last policy may have been cut short by the record count.
  long before = 0;
  // With policies of 2, 3 and 2 items and 6 risk records, before is 5 and lastItems is 1. Without
  // this, a claim could be counted as having a risk that was never written.
  for (long p = 0; p + 1 < Out.Policies; ++p) before += ItemsOf(p);
  const int lastItems = static_cast<int>(RiskRecords - before);
  for (long n = 0; n < Records; ++n) {
    long policy;
    int item;
    // Nine claims in ten point at a written risk; it counts as live unless that risk was deleted.
    if (r.Below(10) < 9) {
      policy = static_cast<long>(r.Below(policies));
      const int items = policy + 1 == Out.Policies ? lastItems : ItemsOf(policy);
      item = 1 + static_cast<int>(r.Below(static_cast<std::uint32_t>(items)));
      if (!RiskDeleted(policy, item)) ++Out.ClaimsOfLiveRisks;
    } else {
      // Numbers from Policies upwards were never used for a risk, and PolicyText gives distinct
      // policies distinct texts, so these claims cannot match one.
      policy = Out.Policies + static_cast<long>(r.Below(10 * policies));
      item = 1 + static_cast<int>(r.Below(3));
    }
    t.Table().Append();
    t[0]->SetAsString(kCompany);
    t[1]->SetAsString(PolicyText(policy));
    t[2]->SetAsString(ItemText(policy, item));
    char endorsement[8];
    std::snprintf(endorsement, sizeof endorsement, "%06u", r.Below(1000));
    t[3]->SetAsString(endorsement);
    t[4]->SetAsString(DateText(r, 2023));
    const Kind k = KindOf(r);
    t[5]->SetAsInteger(k.Type);
    t[6]->SetAsInteger(k.Class);
    t[7]->SetAsInteger(k.Coverage);
    SetMoney(t[8], r, 10000, 2000000);
    const std::uint32_t u = r.Below(1000);
    // The steps are cumulative: about 0.3% BA, 0.2% XX, 39.5% SP and 20% each for PR, RJ and MG.
    t[9]->SetAsString(u < 3 ? "BA" : u < 5 ? "XX" : u < 400 ? "SP" : u < 600 ? "PR" : u < 800 ? "RJ" : "MG");
    t.Table().Post();
  }
  t.Close();
}

}  // namespace

WorkloadFiles WriteWorkload(const std::string& Folder, const WorkloadSize& Size) {
  // The upper limit also keeps the arithmetic in range: at most 10^8 policies make 10 * policies
  // 10^9, which fits 32 bits, and the product in PolicyText stays below 2^64.
  if (Size.Risks < 1 || Size.Claims < 0 || Size.Risks > 100000000 || Size.Claims > 100000000)
    throw std::invalid_argument("the workload needs 1 to 100000000 risks and 0 to 100000000 claims");
  // Has to be in place before the first table is created and stay until the last is closed, hence
  // a local of this function.
  FixedClock clock;
  WorkloadFiles out;
  out.Risks = Folder + "/riscos.dbf";
  WriteRisks(out.Risks, Size.Risks, out);
  // With no claims no file is written and Claims stays an empty path, as it does when
  // PrepareWorkload reuses kept files.
  if (Size.Claims > 0) {
    out.Claims = Folder + "/sinistros.dbf";
    WriteClaims(out.Claims, Size.Claims, Size.Risks, out);
  }
  return out;
}

// Sets options only; the caller still names the file and opens the table, as ScanOnce does after
// this call.
void ConfigureLikeTheRun(TQdDBFNTX& Table) {
  Table.SetStorageType(pstFile);
  Table.AccessMode()->SetAccessMode(16);  // read, exclusive
  Table.SetBufferSize(4096);
  Table.SetDbfVersion(xBaseIII);
  Table.SetLockProtocol(lpClipperLock);
  Table.SetTrimCType(false);
  Table.SetTrimInLocate(false);
  Table.SetFastPostRecord(false);
  Table.SetSetDeleted(true);
}

TQdNTXIndex* AddIndex(TQdDBFNTX& Table, const std::string& NtxFile) {
  auto* index = dynamic_cast<TQdNTXIndex*>(Table.Indexes()->Add("apolice"));
  if (!index) throw std::runtime_error("the table made an index that is not an NTX index");
  // The key joins the 10 characters of the policy and the 4 of the item, so entries sort by policy
  // first, then by item.
  index->SetKeyExpresion("apolice+item");
  index->SetNTXFileName(NtxFile);
  return index;
}

// Removes the first index and the first definition, each only if there is one, so calling it on a
// table without an index does nothing.
void DropIndex(TQdDBFNTX& Table) {
  if (Table.Indexes()->Count() > 0) Table.Indexes()->Delete(0);
  if (Table.DBFIndexDefs()->Count() > 0) Table.DBFIndexDefs()->Delete(0);
}

namespace {
int ChildExit(const std::function<int()>& Body, rusage* Usage) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    int rc = 1;
    try {
      rc = Body();
    } catch (const Exception& e) {
      std::fprintf(stderr, "child: %s\n", e.Message().c_str());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
    }
    std::fflush(nullptr);
    _exit(rc);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR) throw std::runtime_error(std::string("wait4: ") + std::strerror(errno));
  if (Usage != nullptr) *Usage = usage;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
}  // namespace

int InChild(const std::function<int()>& Body) { return ChildExit(Body, nullptr); }

double PeakMiBInChild(const std::function<int()>& Body) {
  rusage usage{};
  const int rc = ChildExit(Body, &usage);
  if (rc != 0) throw std::runtime_error("the measured child ended with " + std::to_string(rc));
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on this system
}

// ---- folder, floor, options, output ----

TempFolder::TempFolder() : owner_pid_(getpid()) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qd_benchXXXXXX").string();
  // mkdtemp replaces the six X characters in place, so tmpl holds the real path afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a folder under " + tmpl);
  path_ = tmpl;
}

TempFolder::~TempFolder() {
  // A forked child holds a copy of this object; destroying it there must not remove the folder the
  // parent still uses.
  if (getpid() != owner_pid_) return;
  // The error_code form reports a failure without throwing, which a destructor must not do.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

double ReadFloor(const std::vector<std::string>& Paths) {
  std::vector<char> block(64 * 1024);
  // Started after the buffer is allocated, so only opening, reading and closing are timed.
  Stopwatch w;
  std::uint64_t bytes = 0;
  for (const std::string& p : Paths) {
    const int fd = open(p.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + p);
    for (ssize_t n; (n = read(fd, block.data(), block.size())) > 0;) bytes += static_cast<std::uint64_t>(n);
    close(fd);
  }
  const double s = w.Seconds();
  // An empty input would give a floor that measures nothing.
  if (bytes == 0) throw std::runtime_error("the floor read no bytes");
  return s;
}

Options::Options(int argc, char** argv, std::initializer_list<const char*> Known) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Only the first '=' separates, so "a=b=c" has the value "b=c". An empty value, as in
    // "records=", passes here and is refused by Get.
    const std::size_t eq = a.find('=');
    if (eq == std::string::npos || eq == 0) throw std::invalid_argument("expected name=value, got \"" + a + "\"");
    std::string name = a.substr(0, eq);
    if (std::find(Known.begin(), Known.end(), name) == Known.end())
      throw std::invalid_argument("unknown option \"" + name + "\"");
    values_.emplace_back(std::move(name), a.substr(eq + 1));
  }
}

long Options::Get(const char* Name, long Default) const {
  // The first match wins: "records=5 records=9" gives 5.
  for (const auto& [name, value] : values_) {
    if (name != Name) continue;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(value.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so "12x" leaves end on the x. An empty
    // value needs its own test because end is then already at the terminator; a value too large
    // for long sets errno. Negative numbers pass, so ranges are the caller's concern.
    if (value.empty() || *end != '\0' || errno != 0)
      throw std::invalid_argument(std::string(Name) + "=" + value + " is not a whole number");
    return v;
  }
  return Default;
}

void Figure(const std::string& Name, double Value, const char* Unit, int Decimals) {
  std::printf("%s: %.*f %s\n", Name.c_str(), Decimals, Value, Unit);
  // Flushed at once, so a figure appears even if a later step fails.
  std::fflush(stdout);
}

// Takes in each byte by xor, then multiplies, wrapping at 64 bits, so the order of the bytes
// matters. A file that cannot be opened gives 0; an empty one gives the start value.
std::uint64_t FileHash(const std::string& Path) {
  const int fd = open(Path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  std::uint64_t h = 1469598103934665603ull;
  std::vector<unsigned char> block(64 * 1024);
  for (ssize_t n; (n = read(fd, block.data(), block.size())) > 0;)
    for (ssize_t i = 0; i < n; ++i) h = (h ^ block[static_cast<std::size_t>(i)]) * 1099511628211ull;
  close(fd);
  return h;
}

double ResidentMiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  throw std::runtime_error("no VmRSS in /proc/self/status");
}

}  // namespace bench
