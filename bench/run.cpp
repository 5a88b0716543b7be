// The whole validation run: the sample rule set with a generated risks and claims file, the
// program's window made under Qt's offscreen platform and its run button pressed, each run in
// a child process of its own. At least two runs: their reports must be the same line for line
// (the run is deterministic), and the cross-check must miss exactly the claims the generator
// wrote without a live risk, else the program fails. Time and peak resident memory are those
// of the run; the floor reads both data files once.
//
//   bench_run [records=1000000] [claims=records/5] [repeat=2]   (the best time is printed)
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "bench/workload/BenchRun.h"

int main(int argc, char** argv) {
  // Before anything can start Qt: the window is made headless in the children.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  try {
    const bench::Options options(argc, argv, {"records", "claims", "repeat"});
    const long records = options.Get("records", 1000000);
    const long claims = options.Get("claims", std::max(1L, records / 5));
    const long repeat = std::max(2L, options.Get("repeat", 2));
    bench::TempFolder folder;
    const std::string data = folder.File("data");
    std::filesystem::create_directory(data);
    const bench::RunFolder written = bench::WriteRunFolderInChild(data, {records, claims});
    bench::Figure("run_generate_time", written.Seconds, "s", 2);
    bench::Figure("run_parent_rss", bench::ResidentMiB(), "MiB", 1);

    const std::string first = folder.File("report_1.txt");
    bench::RunOutcome best;
    bool deterministic = true;
    for (long i = 1; i <= repeat; ++i) {
      const std::string report = folder.File("report_" + std::to_string(i) + ".txt");
      const bench::RunOutcome r = bench::RunInChild(data, report);
      std::printf("run_%ld_time: %.3f s\n", i, r.Seconds);
      if (i == 1) {
        best = r;
        continue;
      }
      best.Seconds = std::min(best.Seconds, r.Seconds);
      best.PeakMiB = std::max(best.PeakMiB, r.PeakMiB);
      const std::string difference = bench::CompareReports(first, report);
      if (!difference.empty()) {
        std::fprintf(stderr, "bench_run: report %ld differs from the first at %s\n", i, difference.c_str());
        deterministic = false;
      }
    }
    bench::Figure("run_time", best.Seconds, "s", 3);
    bench::Figure("run_peak_rss", best.PeakMiB, "MiB", 1);
    bench::Figure("run_floor", bench::ReadFloor({data + "/riscos.dbf", data + "/sinistros.dbf"}), "s", 3);
    bench::Figure("run_report_lines", static_cast<double>(best.Lines), "lines");
    bench::Figure("run_date_boxes", static_cast<double>(best.DateBoxes), "boxes");
    bench::Figure("run_claims_not_found", static_cast<double>(best.ClaimsNotFound), "claims");
    bench::Figure("run_deterministic", deterministic ? 1 : 0, "bool");
    if (const char* keep = std::getenv("QD_BENCH_KEEP_REPORT"))
      std::filesystem::copy_file(first, keep, std::filesystem::copy_options::overwrite_existing);
    const long expected = claims - written.ClaimsOfLiveRisks;
    if (best.ClaimsNotFound != expected) {
      std::fprintf(stderr, "bench_run: %ld claims not found, the workload has %ld without a live risk\n",
                   best.ClaimsNotFound, expected);
      return 1;
    }
    return deterministic ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_run: %s\n", e.what());
    return 1;
  }
}
