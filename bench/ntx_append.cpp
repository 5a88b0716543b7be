// Appends with an index under exclusive access: records appended one by one to the risks file
// open read-write and exclusive, with the cross-check's index ("apolice+item") open, so that
// every append adds its key. The figure covers what each append writes: the record, the
// header and the index's changed pages and header.
//
//   bench_ntx_append [records=100000] [base=1000] [repeat=3]   (the best of the repeats)
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "bench/workload/BenchCache.h"
#include "dbf/table/QdDBFDataSet.h"
#include "dbf/index/QdDBFNTX.h"

namespace {

// Seconds of Records appends to a copy of the base table with its index built.
[[gnu::noinline]] double AppendOnce(const std::string& dbf, const std::string& ntx, long records) {
  TQdDBFNTX t(nullptr);
  bench::ConfigureLikeTheRun(t);
  t.AccessMode()->SetAccessMode(2 | 16);  // read-write, exclusive
  t.SetFastPostRecord(true);
  t.SetDBFFileName(dbf);
  t.Open();
  TQdNTXIndex* index = bench::AddIndex(t, ntx);
  index->SetCreateNow(true);
  TField* apolice = t.FieldByName("APOLICE");
  TField* item = t.FieldByName("ITEM");
  std::mt19937 random(17);
  char text[16];
  const bench::Stopwatch watch;
  for (long i = 0; i < records; ++i) {
    t.Append();
    std::snprintf(text, sizeof text, "%010u", static_cast<unsigned>(random() % 1000000000u));
    apolice->SetAsString(text);
    std::snprintf(text, sizeof text, "%04ld", i % 10000);
    item->SetAsString(text);
    t.Post();
  }
  const double seconds = watch.Seconds();
  bench::DropIndex(t);
  t.Close();
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const bench::Options options(argc, argv, {"records", "base", "repeat"});
    const long records = options.Get("records", 100000);
    const long base = options.Get("base", 1000);
    const long repeat = options.Get("repeat", 3);
    bench::TempFolder folder;
    const bench::WorkloadFiles files =
        bench::PrepareWorkloadTimed("ntx_append", folder.Path(), {base, 0});

    const std::string dbf = folder.File("append.dbf");
    const std::string ntx = folder.File("apolice.ntx");
    double best = 0;
    std::uint64_t hash = 0;
    for (long i = 0; i < repeat; ++i) {
      std::filesystem::copy_file(files.Risks, dbf, std::filesystem::copy_options::overwrite_existing);
      const double s = AppendOnce(dbf, ntx, records);
      const std::uint64_t h = bench::FileHash(ntx);
      if (i > 0 && h != hash) throw std::runtime_error("two runs wrote different index bytes");
      hash = h;
      std::filesystem::remove(ntx);
      best = i == 0 ? s : std::min(best, s);
    }
    bench::Figure("ntx_append", static_cast<double>(records) / best, "records/s");
    bench::Figure("ntx_append_time", best, "s", 3);
    std::printf("ntx_append_hash: %016" PRIx64 " fnv1a\n", hash);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_ntx_append: %s\n", e.what());
    return 1;
  }
}
