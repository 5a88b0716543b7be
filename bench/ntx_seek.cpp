// Seeks of the cross-check: every claim's policy and item looked up with the table's FindKey
// on the risks' "apolice+item" index, the table moving to each record found. The keys are read
// from the claims file first; a second, untimed pass checks that each record found carries
// its key, and the count found must be the generator's count of claims of live risks. The floor is a plain read() loop over the table's and the index's bytes.
// The same seeks are then timed on the table and index opened shared (read, deny-none: others
// may write, so every cache must check the files' stamps), with the system's reads per seek.
//
//   bench_ntx_seek [records=1000000] [claims=200000] [repeat=3]   (the best repeat is printed)
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/workload/BenchCache.h"
#include "dbf/table/QdDBFDataSet.h"
#include "dbf/index/QdDBFNTX.h"
#include "dbf/base/QdDBFPrx.h"
#include "platform/db/Fields.h"
#include "platform/rtl/Variant.h"

namespace {

AnsiString Text(const TField* f) { return f->IsNull() ? AnsiString() : f->AsString(); }

std::vector<AnsiString> ClaimKeys(const std::string& path) {
  TQdDBFNTX t(nullptr);
  bench::ConfigureLikeTheRun(t);
  t.SetDBFFileName(path);
  t.Open();
  TField* apolice = t.FieldByName("apolice");
  TField* item = t.FieldByName("item");
  std::vector<AnsiString> keys;
  for (; !t.Eof(); t.Next()) keys.push_back(Text(apolice) + Text(item));
  t.Close();
  return keys;
}

// The timed step: every key sought, the table moving to each record found.
[[gnu::noinline]] long SeekAll(TQdDBFNTX& t, const std::vector<AnsiString>& keys) {
  long hits = 0;
  for (const AnsiString& key : keys) hits += t.FindKey({Variant(key)}) ? 1 : 0;
  return hits;
}

struct Passes {
  double best = 0;      // s
  double reads = 0;     // the system's reads per seek in the best pass
  long found = 0;
};

Passes TimeSeeks(TQdDBFNTX& t, const std::vector<AnsiString>& keys, long repeat) {
  Passes p;
  for (long i = 0; i < repeat; ++i) {
    const std::uint64_t before = qd::dbf::FileReadCount();
    const bench::Stopwatch watch;
    const long hits = SeekAll(t, keys);
    const double s = watch.Seconds();
    const double reads =
        static_cast<double>(qd::dbf::FileReadCount() - before) / static_cast<double>(keys.size());
    if (i > 0 && hits != p.found) throw std::runtime_error("two passes found different counts");
    p.found = hits;
    if (i == 0 || s < p.best) {
      p.best = s;
      p.reads = reads;
    }
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const bench::Options options(argc, argv, {"records", "claims", "repeat"});
    const long records = options.Get("records", 1000000);
    const long claims = options.Get("claims", 200000);
    const long repeat = options.Get("repeat", 3);
    bench::TempFolder folder;
    const bench::Stopwatch generation;
    const bench::WorkloadFiles files = bench::PrepareWorkload(folder.Path(), {records, claims});
    const std::vector<AnsiString> keys = ClaimKeys(files.Claims);
    bench::Figure("ntx_seek_generate_time", generation.Seconds(), "s", 2);

    const std::string ntx = folder.File("apolice.ntx");
    TQdDBFNTX t(nullptr);
    bench::ConfigureLikeTheRun(t);
    t.SetDBFFileName(files.Risks);
    t.Open();
    bench::AddIndex(t, ntx)->SetCreateNow(true);

    const Passes exclusive = TimeSeeks(t, keys, repeat);
    const double best = exclusive.best;
    const long found = exclusive.found;
    double floor = 0;
    for (long i = 0; i < repeat; ++i) {
      const double f = bench::ReadFloor({files.Risks, ntx});
      floor = i == 0 ? f : std::min(floor, f);
    }

    TField* apolice = t.FieldByName("apolice");
    TField* item = t.FieldByName("item");
    long checked = 0;
    for (const AnsiString& key : keys) {
      if (!t.FindKey({Variant(key)})) continue;
      if (Text(apolice) + Text(item) != key) throw std::runtime_error("FindKey stopped on another key: " + key);
      ++checked;
    }
    if (checked != found) throw std::runtime_error("the checking pass found another count");
    if (found != files.ClaimsOfLiveRisks)
      throw std::runtime_error("found " + std::to_string(found) + " claims, the workload has " +
                               std::to_string(files.ClaimsOfLiveRisks) + " of live risks");
    bench::DropIndex(t);
    t.Close();

    // Shared: the index file built above, opened with the table.
    TQdDBFNTX shared(nullptr);
    bench::ConfigureLikeTheRun(shared);
    shared.AccessMode()->SetAccessMode(64);  // read, deny-none
    shared.SetDBFFileName(files.Risks);
    bench::AddIndex(shared, ntx);
    shared.Open();
    shared.SetIndexName("apolice");
    if (shared.Indexes()->ActiveObject() == nullptr) throw std::runtime_error("no active index");
    const Passes others = TimeSeeks(shared, keys, repeat);
    if (others.found != found) throw std::runtime_error("the shared seeks found another count");
    bench::DropIndex(shared);
    shared.Close();

    // Peak memory of one pass over a table opened afresh with the index built above.
    const auto peakOf = [&](std::uint32_t mode) {
      return bench::PeakMiBInChild([&] {
        TQdDBFNTX c(nullptr);
        bench::ConfigureLikeTheRun(c);
        c.AccessMode()->SetAccessMode(mode);
        c.SetDBFFileName(files.Risks);
        bench::AddIndex(c, ntx);
        c.Open();
        c.SetIndexName("apolice");
        return SeekAll(c, keys) == found ? 0 : 1;
      });
    };
    const double parentRss = bench::ResidentMiB();
    const double peakExclusive = peakOf(16);
    const double peakShared = peakOf(64);

    bench::Figure("ntx_seek", static_cast<double>(keys.size()) / best, "seeks/s");
    bench::Figure("ntx_seek_time", best, "s", 3);
    bench::Figure("ntx_seek_floor", floor, "s", 3);
    bench::Figure("ntx_seek_found", static_cast<double>(found), "keys");
    bench::Figure("ntx_seek_keys", static_cast<double>(keys.size()), "keys");
    bench::Figure("ntx_seek_reads", exclusive.reads, "reads/seek", 2);
    bench::Figure("ntx_seek_shared_time", others.best, "s", 3);
    bench::Figure("ntx_seek_shared_ratio", others.best / best, "x", 2);
    bench::Figure("ntx_seek_shared_reads", others.reads, "reads/seek", 2);
    bench::Figure("ntx_seek_parent_rss", parentRss, "MiB", 1);
    bench::Figure("ntx_seek_peak_rss", peakExclusive, "MiB", 1);
    bench::Figure("ntx_seek_shared_peak_rss", peakShared, "MiB", 1);
    return found > 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_ntx_seek: %s\n", e.what());
    return 1;
  }
}
