// Growth of the whole run's time and memory with the size of the files: six sizes, each twice
// the last, up to the largest (risks; claims a fifth of the risks), one fresh folder per size.
// Prints each run's time and peak resident memory, per doubling the ratio of the times and the
// step (the ratio of the times per record: time(2n) / (2 * time(n)), 1.0 when the time grows
// linearly), and the largest of each.
//
//   bench_growth [max=4000000] [steps=6] [repeat=1]   (the best time of the repeats is used)
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "bench/workload/BenchRun.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);  // before anything can start Qt
  try {
    const bench::Options options(argc, argv, {"max", "steps", "repeat"});
    const long largest = options.Get("max", 4000000);
    const long steps = options.Get("steps", 6);
    const long repeat = options.Get("repeat", 1);
    std::vector<long> sizes;
    for (long s = largest, i = 0; i < steps && s > 0; ++i, s /= 2) sizes.insert(sizes.begin(), s);

    double previous = 0, worst = 0, worstRatio = 0;
    long previousSize = 0;
    for (long records : sizes) {
      bench::TempFolder folder;
      const std::string data = folder.File("data");
      std::filesystem::create_directory(data);
      const long claims = std::max(1L, records / 5);
      const bench::RunFolder written = bench::WriteRunFolderInChild(data, {records, claims});
      double best = 0, peak = 0;
      for (long i = 0; i < repeat; ++i) {
        const bench::RunOutcome r = bench::RunInChild(data, folder.File("report.txt"));
        if (r.ClaimsNotFound != claims - written.ClaimsOfLiveRisks)
          throw std::runtime_error("the cross-check missed another count of claims");
        best = i == 0 ? r.Seconds : std::min(best, r.Seconds);
        peak = std::max(peak, r.PeakMiB);
      }
      std::printf("growth_run_%ld: %.3f s\n", records, best);
      std::printf("growth_peak_rss_%ld: %.1f MiB\n", records, peak);
      if (previous > 0) {
        // Time per record against the last size: 1.0 is linear.
        const double step = (best / static_cast<double>(records)) / (previous / static_cast<double>(previousSize));
        std::printf("growth_ratio_%ld: %.2f ratio\n", records, best / previous);
        std::printf("growth_step_%ld: %.2f ratio\n", records, step);
        worst = std::max(worst, step);
        worstRatio = std::max(worstRatio, best / previous);
      }
      std::fflush(stdout);
      previous = best;
      previousSize = records;
    }
    bench::Figure("growth_max_ratio", worstRatio, "ratio", 2);
    bench::Figure("growth_max_step", worst, "ratio", 2);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_growth: %s\n", e.what());
    return 1;
  }
}
