// Scan of the risks file: every field of every record read in file order through a table set
// up as the run's, against the floor of a plain read() loop over the same bytes.
//
//   bench_scan [records=1000000] [repeat=3]      (the best of the repeats is printed)
#include <algorithm>
#include <cstdio>

#include "bench/workload/BenchCache.h"
#include "dbf/table/QdDBFDataSet.h"
#include "platform/db/Fields.h"

namespace {

// Records and Checksum let main tell whether two scans read the same data. It compares them
// exactly, doubles included, which works because each scan makes the same additions in the same
// order.
struct Scan {
  double Seconds;
  long Records;
  double Checksum;
};

[[gnu::noinline]] Scan ScanOnce(const std::string& path) {
  TQdDBFNTX t(nullptr);
  bench::ConfigureLikeTheRun(t);
  t.SetDBFFileName(path);
  // The watch starts before Open and is read after Close, so the figure includes opening the
  // table, looking up the fields and closing it.
  const bench::Stopwatch watch;
  t.Open();
  // Looked up once, so the loop pays for no search by name; after each Next the same field objects
  // give the new record's values.
  TField* text[] = {t.FieldByName("COD_SEG"), t.FieldByName("APOLICE"), t.FieldByName("ITEM"),
                    t.FieldByName("INICIO_VIG"), t.FieldByName("TIPO_FRANQ")};
  TField* whole[] = {t.FieldByName("TIPO"), t.FieldByName("CLASSE"), t.FieldByName("COBERTURA")};
  TField* amount = t.FieldByName("PREMIO");
  long records = 0;
  double checksum = 0;
  for (; !t.Eof(); t.Next()) {
    // Each value goes into the checksum, so no read is without effect. A text field adds its
    // length: a 10-character policy and a 4-character item add 14.
    for (TField* f : text) checksum += static_cast<double>(f->AsString().size());
    for (TField* f : whole) checksum += f->IsNull() ? 0 : f->AsInteger();
    checksum += amount->IsNull() ? 0 : amount->AsFloat();
    ++records;
  }
  t.Close();
  return {watch.Seconds(), records, checksum};
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const bench::Options options(argc, argv, {"records", "repeat"});
    const long records = options.Get("records", 1000000);
    const long repeat = options.Get("repeat", 3);
    bench::TempFolder folder;
    const bench::WorkloadFiles files = bench::PrepareWorkloadTimed("scan", folder.Path(), {records, 0});

    // The first scan and floor seed the minimums, so the loop starts at 1: repeat=3 gives three of
    // each, and repeat=0 still gives one.
    Scan best = ScanOnce(files.Risks);
    double floor = bench::ReadFloor({files.Risks});
    for (long i = 1; i < repeat; ++i) {
      const Scan s = ScanOnce(files.Risks);
      if (s.Records != best.Records || s.Checksum != best.Checksum) throw std::runtime_error("scans differ");
      best.Seconds = std::min(best.Seconds, s.Seconds);
      floor = std::min(floor, bench::ReadFloor({files.Risks}));
    }
    bench::Figure("scan_records", static_cast<double>(best.Records), "records");
    bench::Figure("scan", static_cast<double>(best.Records) / best.Seconds, "records/s");
    bench::Figure("scan_time", best.Seconds, "s", 3);
    bench::Figure("scan_floor", floor, "s", 3);
    bench::Figure("scan_checksum", best.Checksum, "units", 2);
    bench::Figure("scan_parent_rss", bench::ResidentMiB(), "MiB", 1);
    // One more scan, in a child, for memory only: its time is dropped, and a record count unlike
    // the best scan's makes it answer 1.
    bench::Figure("scan_peak_rss", bench::PeakMiBInChild([&] {
                    return ScanOnce(files.Risks).Records == best.Records ? 0 : 1;
                  }), "MiB", 1);
    return best.Records > 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_scan: %s\n", e.what());
    return 1;
  }
}
