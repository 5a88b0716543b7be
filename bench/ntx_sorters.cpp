// Index builds of "apolice+item" over the risks file through every build method: CreateNow
// (the run's own build) beside CreateCompactIndex and CreateIndexUsingSorter with each sorter
// class. Each build runs in a forked child, so its time and peak resident memory are its own;
// the child then reads the file it wrote: size, depth, page fill and the pages that are not
// full. Every bottom-up method must write the same bytes.
//
//   bench_ntx_sorters [records=1000000]
#include <sys/resource.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/workload/BenchCache.h"
#include "dbf/index/QdDBFNTX.h"
#include "dbf/table/QdDBFDataSet.h"
#include "platform/rtl/Bytes.h"

namespace {

struct TShape {
  int Depth = 0;
  std::uint64_t Pages = 0, Items = 0, NotFull = 0;
  std::uint32_t Max = 0;
};

// The tree of an NTX file level by level from its root.
TShape ShapeOf(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  const std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), {});
  TShape s;
  if (b.size() < 2048) return s;
  s.Max = qd::LoadU16LE(b, 18);
  std::vector<std::uint32_t> level{qd::LoadU32LE(b, 4)};
  while (!level.empty() && s.Depth < 64) {
    ++s.Depth;
    std::vector<std::uint32_t> next;
    for (std::uint32_t off : level) {
      if (std::uint64_t{off} + 1024 > b.size()) throw std::runtime_error("page outside the file");
      const qd::Bytes p(b.data() + off, 1024);
      const std::uint16_t n = qd::LoadU16LE(p, 0);
      ++s.Pages;
      s.Items += n;
      s.NotFull += n != s.Max;
      for (std::size_t i = 0; i <= n; ++i)
        if (const std::uint32_t c = qd::LoadU32LE(p, qd::LoadU16LE(p, 2 + 2 * i)); c != 0)
          next.push_back(c);
    }
    level = std::move(next);
  }
  return s;
}

int Build(const std::string& Method, const std::string& Dbf, const std::string& Ntx) {
  TQdDBFNTX t(nullptr);
  bench::ConfigureLikeTheRun(t);
  t.SetDBFFileName(Dbf);
  t.Open();
  TQdNTXIndex* index = bench::AddIndex(t, Ntx);
  // The merge sorters' run file beside the index, where the parent looks for leftovers.
  index->OuterSorterProperties()->SetTmpPath(std::filesystem::path(Ntx).parent_path().string() + "/");
  const bench::Stopwatch watch;
  if (Method == "createindex")
    index->SetCreateNow(true);
  else if (Method == "compact")
    index->CreateCompactIndex(65535, false, true);
  else
    index->CreateIndexUsingSorter(Method.c_str(), false);
  const double seconds = watch.Seconds();
  bench::DropIndex(t);
  t.Close();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const TShape s = ShapeOf(Ntx);
  const std::string name = "ntx_sorters_" + Method;
  bench::Figure(name + "_time", seconds, "s", 3);
  bench::Figure(name + "_peak_rss", static_cast<double>(usage.ru_maxrss) / 1024.0, "MiB", 1);
  bench::Figure(name + "_size", static_cast<double>(std::filesystem::file_size(Ntx)), "bytes");
  bench::Figure(name + "_depth", s.Depth, "levels");
  bench::Figure(name + "_fill",
                100.0 * static_cast<double>(s.Items) / static_cast<double>(s.Pages * s.Max), "%",
                1);
  bench::Figure(name + "_pages_not_full", static_cast<double>(s.NotFull), "pages");
  std::printf("%s_hash: %016" PRIx64 " fnv1a\n", name.c_str(), bench::FileHash(Ntx));
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const bench::Options options(argc, argv, {"records"});
    const long records = options.Get("records", 1000000);
    bench::TempFolder folder;
    const bench::WorkloadFiles files =
        bench::PrepareWorkloadTimed("ntx_sorters", folder.Path(), {records, 0});
    bench::Figure("ntx_sorters_parent_rss", bench::ResidentMiB(), "MiB", 1);
    const char* const methods[] = {"createindex",         "compact",
                                   "TQdMergeSorter",      "TQd4PathMergeSorter",
                                   "TQd8PathMergeSorter", "TQdTrieTreeSorter",
                                   "TQdAVLTreeSorter",    "TQdRedBlackTreeSorter",
                                   "TQdBinaryTreeSorter", "TQdQuickSorter"};
    std::uint64_t bottomUp = 0;
    bool same = true;
    for (const char* method : methods) {
      const std::string ntx = folder.File("apolice.ntx");
      if (bench::InChild([&] { return Build(method, files.Risks, ntx); }) != 0)
        throw std::runtime_error(std::string("the build through ") + method + " failed");
      const std::uint64_t hash = bench::FileHash(ntx);
      if (std::string(method) != "createindex") {
        if (bottomUp == 0) bottomUp = hash;
        same = same && hash == bottomUp;
      }
      std::filesystem::remove(ntx);
    }
    for (const auto& e : std::filesystem::directory_iterator(folder.Path()))
      if (e.path().filename().string().rfind("QdT", 0) == 0)
        throw std::runtime_error("a build left " + e.path().string());
    bench::Figure("ntx_sorters_same_bytes", same ? 1 : 0, "bool");
    return same ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_ntx_sorters: %s\n", e.what());
    return 1;
  }
}
