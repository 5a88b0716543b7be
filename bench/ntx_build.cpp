// Index build over the risks file: CreateNow of "apolice+item" on a table open as the run opens
// it (read-only, exclusive), against the floor of a plain read() loop over the table's bytes.
//
//   bench_ntx_build [records=1000000] [repeat=3]      (the best of the repeats is printed)
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "bench/workload/BenchCache.h"
#include "dbf/table/QdDBFDataSet.h"
#include "dbf/index/QdDBFNTX.h"

namespace {

// Seconds of one build; the NTX file is left for the caller to hash and remove.
[[gnu::noinline]] double BuildOnce(const std::string& dbf, const std::string& ntx) {
  TQdDBFNTX t(nullptr);
  bench::ConfigureLikeTheRun(t);
  t.SetDBFFileName(dbf);
  t.Open();
  TQdNTXIndex* index = bench::AddIndex(t, ntx);
  const bench::Stopwatch watch;
  index->SetCreateNow(true);
  const double seconds = watch.Seconds();
  bench::DropIndex(t);
  t.Close();
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const bench::Options options(argc, argv, {"records", "repeat"});
    const long records = options.Get("records", 1000000);
    const long repeat = options.Get("repeat", 3);
    bench::TempFolder folder;
    const bench::WorkloadFiles files = bench::PrepareWorkloadTimed("ntx_build", folder.Path(), {records, 0});

    const std::string ntx = folder.File("apolice.ntx");
    double best = 0, floor = 0;
    std::uint64_t hash = 0;
    for (long i = 0; i < repeat; ++i) {
      const double s = BuildOnce(files.Risks, ntx);
      const std::uint64_t h = bench::FileHash(ntx);
      if (i > 0 && h != hash) throw std::runtime_error("two builds wrote different index bytes");
      hash = h;
      std::filesystem::remove(ntx);
      const double f = bench::ReadFloor({files.Risks});
      best = i == 0 ? s : std::min(best, s);
      floor = i == 0 ? f : std::min(floor, f);
    }
    bench::Figure("ntx_build", static_cast<double>(records) / best, "keys/s");
    bench::Figure("ntx_build_time", best, "s", 3);
    bench::Figure("ntx_build_floor", floor, "s", 3);
    std::printf("ntx_build_hash: %016" PRIx64 " fnv1a\n", hash);
    bench::Figure("ntx_build_parent_rss", bench::ResidentMiB(), "MiB", 1);
    bench::Figure("ntx_build_peak_rss", bench::PeakMiBInChild([&] {
                    BuildOnce(files.Risks, ntx);
                    return bench::FileHash(ntx) == hash ? 0 : 1;
                  }), "MiB", 1);
    std::filesystem::remove(ntx);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_ntx_build: %s\n", e.what());
    return 1;
  }
}
