// The validation run in a child process, as app/Inicio_sample_test.cpp presses it.
#include "bench/workload/BenchRun.h"

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "app/Inicio_testing.h"
#include "app/sample/MakeSample.h"
#include "bench/workload/BenchCache.h"
#include "dbf/table/QdDBFDataSet.h"

namespace bench {

namespace {

// A file that cannot be opened reads as an empty string, with no error here. Binary mode keeps the
// CR LF pairs that SplitLines looks for.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Only CR LF ends a line; a lone LF stays inside its line. "a\r\n\r\nb\r\n" gives "a", "" and "b":
// empty lines are kept, but a closing CR LF adds none.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", from)) {
    lines.push_back(text.substr(from, at - from));
    from = at + 2;
  }
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

// The child's side: press the button, write the report and the figures, answer 0 when the
// run went through.
int PressRun(const std::string& folder, const std::string& reportPath) {
  // Qt wants a private runtime folder and complains on stderr without one.
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    const std::string runtime = folder + "-xdg";
    // EEXIST counts as success because repeated runs over one data folder share this name. The
    // folder lies beside the data folder, not in it.
    if (mkdir(runtime.c_str(), 0700) == 0 || errno == EEXIST) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  qd::testing::WindowHarness h;  // pt-BR formats, the clock at 21/12/2026 10:30, boxes answered
  h.form->SetProgramDir(folder);
  h.form->edArqRisco->SetText(folder + "/" + sample::kRiscos);
  h.form->edArqSinistro->SetText(folder + "/" + sample::kSinistros);
  const Stopwatch watch;
  h.form->btnOk->Click();
  const double seconds = watch.Seconds();
  rusage usage{};
  // Taken before the report is copied out and checked, so that work does not raise the peak.
  getrusage(RUSAGE_SELF, &usage);

  const TMemoLines& log = h.form->edLog->Lines();
  {
    // The inner block closes the stream, so the report is complete on disk before the checks
    // below, and stays there when they fail.
    std::ofstream out(reportPath, std::ios::binary);
    out << log.Text();
  }
  // Converted because "á" is one byte in Windows-1252 but two in UTF-8, and the comparison below
  // goes byte by byte.
  const AnsiString datePrefix = Win1252("Data Inválida : ");
  long dateBoxes = 0;
  int rc = 0;
  for (const AnsiString& box : h.Boxes()) {
    if (box.compare(0, datePrefix.size(), datePrefix) == 0) {
      ++dateBoxes;
    } else {
      std::fprintf(stderr, "bench run: unexpected box: %s\n", box.c_str());
      rc = 1;
    }
  }
  bool closed = false;
  // rfind with position 0 matches only at the start of a line, so the same words further along do
  // not count.
  for (int i = 0; i < log.Count(); ++i) closed = closed || log.Strings(i).rfind("Fim do processamento: ", 0) == 0;
  if (!closed) {
    std::fprintf(stderr, "bench run: the report has no closing lines\n");
    rc = 1;
  }
  if (std::filesystem::exists(folder + "/apolice.ntx")) {
    std::fprintf(stderr, "bench run: apolice.ntx left behind\n");
    rc = 1;
  }
  // The child's variables are lost to the parent when it exits, so the figures travel in this
  // file. RunInChild reads them by position: seconds, peak in KiB, date boxes, lines. Keep both
  // sides in step.
  std::ofstream stats(reportPath + ".stats");
  stats << seconds << ' ' << usage.ru_maxrss << ' ' << dateBoxes << ' ' << log.Count() << '\n';
  return rc;
}

}  // namespace

RunFolder WriteRunFolderInChild(const std::string& Folder, const WorkloadSize& Size) {
  const Stopwatch watch;
  const std::string counts = Folder + "/workload.counts";
  const int rc = InChild([&] {
    // Must come before the workload, whose risks and claims files replace the small ones written
    // here.
    sample::WriteSampleSet(Folder);
    // Over the sample's small data files: written there, or copied from a kept workload.
    const WorkloadFiles files = PrepareWorkload(Folder, Size);
    const std::pair<std::string, const char*> data[] = {{files.Risks, sample::kRiscos}, {files.Claims, sample::kSinistros}};
    for (const auto& [from, name] : data) {
      const std::string to = Folder + "/" + name;
      // Equal paths mean the file is already in place; copy_file would fail on copying a file onto
      // itself.
      if (from != to) std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    }
    // Carries the count out of the child. The temporary stream is closed at the end of this
    // statement, before the child answers.
    std::ofstream(counts) << files.ClaimsOfLiveRisks << '\n';
    return 0;
  });
  if (rc != 0) throw std::runtime_error("writing the workload failed");
  RunFolder r;
  r.Seconds = watch.Seconds();
  if (!(std::ifstream(counts) >> r.ClaimsOfLiveRisks)) throw std::runtime_error("no counts from the generator");
  std::filesystem::remove(counts);
  return r;
}

RunOutcome RunInChild(const std::string& Folder, const std::string& ReportPath) {
  const int rc = InChild([&] { return PressRun(Folder, ReportPath); });
  if (rc != 0) throw std::runtime_error("the validation run failed (exit " + std::to_string(rc) + ")");
  RunOutcome r;
  long peakKiB = 0;
  std::ifstream stats(ReportPath + ".stats");
  if (!(stats >> r.Seconds >> peakKiB >> r.DateBoxes >> r.Lines)) throw std::runtime_error("no figures from the run");
  // ru_maxrss is in KiB on Linux: 204800 becomes 200 MiB.
  r.PeakMiB = static_cast<double>(peakKiB) / 1024.0;
  const std::string marker = Win1252(" sinistros sem apólice no período");
  // atol takes the number that opens the line and stops at the blank: "1234 sinistros sem..."
  // gives 1234. With several such lines the last one counts; with none the field keeps its -1.
  for (const std::string& line : SplitLines(ReadAll(ReportPath)))
    if (line.find(marker) != std::string::npos) r.ClaimsNotFound = std::atol(line.c_str());
  return r;
}

std::string CompareReports(const std::string& PathA, const std::string& PathB) {
  const std::vector<std::string> a = SplitLines(ReadAll(PathA));
  const std::vector<std::string> b = SplitLines(ReadAll(PathB));
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) return "line " + std::to_string(i) + ": \"" + a[i] + "\" / \"" + b[i] + "\"";
  if (a.size() != b.size()) return std::to_string(a.size()) + " lines / " + std::to_string(b.size()) + " lines";
  // Two missing or empty reports would otherwise pass as the same.
  if (a.empty()) return "empty reports";
  return "";
}

}  // namespace bench
