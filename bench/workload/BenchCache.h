// A workload kept between bench runs, for profiles and instruction counts of the timed part
// alone: with QD_BENCH_DATA naming a folder, the files of each size are written once into a
// sub-folder of it (r<risks>_c<claims>) and read from there by later runs. Without it, the
// workload is written into the bench's own temporary folder, as always.
//
// The kept files are what the generator wrote; after a change to the generator, remove the
// folder. A sub-folder counts as written only once its counts file exists (written last), so
// a run stopped halfway writes it again.
#pragma once

#include <string>

#include "bench/workload/BenchWorkload.h"

namespace bench {

WorkloadFiles PrepareWorkload(const std::string& Scratch, const WorkloadSize& Size);

// PrepareWorkload, printing how long it took as "<Bench>_generate_time" (no figure of its own).
WorkloadFiles PrepareWorkloadTimed(const std::string& Bench, const std::string& Scratch, const WorkloadSize& Size);

}  // namespace bench
