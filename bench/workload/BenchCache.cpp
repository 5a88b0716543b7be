/*
 * Decides where a bench's workload comes from: the generator writing into the caller's scratch
 * folder, or a kept folder chosen by the environment and the size. Either way the caller gets the
 * paths and counts in one WorkloadFiles, so it need not know which happened. The timed variant
 * wraps the same call, so reusing kept files shows up as a short generation time.
 */
#include "bench/workload/BenchCache.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace bench {

WorkloadFiles PrepareWorkload(const std::string& Scratch, const WorkloadSize& Size) {
  const char* kept = std::getenv("QD_BENCH_DATA");
  if (!kept || !*kept) return WriteWorkload(Scratch, Size);

  const std::string folder =
      std::string(kept) + "/r" + std::to_string(Size.Risks) + "_c" + std::to_string(Size.Claims);
  const std::string counts = folder + "/counts";
  WorkloadFiles files;
  // All three counts must parse, in the order written below; otherwise the files are generated
  // again.
  if (std::ifstream in{counts}; in >> files.Policies >> files.DeletedRisks >> files.ClaimsOfLiveRisks) {
    files.Risks = folder + "/riscos.dbf";
    files.Claims = Size.Claims > 0 ? folder + "/sinistros.dbf" : "";
    return files;
  }
  std::filesystem::create_directories(folder);
  files = WriteWorkload(folder, Size);
  std::ofstream out(counts);
  out << files.Policies << ' ' << files.DeletedRisks << ' ' << files.ClaimsOfLiveRisks << '\n';
  if (!out.flush()) throw std::runtime_error("cannot write " + counts);
  return files;
}

WorkloadFiles PrepareWorkloadTimed(const std::string& Bench, const std::string& Scratch, const WorkloadSize& Size) {
  const Stopwatch generation;
  WorkloadFiles files = PrepareWorkload(Scratch, Size);
  Figure(Bench + "_generate_time", generation.Seconds(), "s", 2);
  return files;
}

}  // namespace bench
