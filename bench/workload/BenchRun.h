// The whole validation run as the benchmarks time it: the real window, its run button pressed
// over a folder holding the sample rule set and a generated workload.
//
// Each run happens in a forked child, so that its peak resident memory is the run's own and
// not the generator's, and so that Qt (offscreen) starts only there. The caller's process
// should stay small before it forks: generate in a child too (WriteRunFolderInChild).
#pragma once

#include <string>

#include "bench/workload/BenchWorkload.h"

namespace bench {

// The sample rule set, DadosQup.DBF and a workload of Size, written in a child into Folder.
// Answers the seconds the writing took and the claims the cross-check must find (those of
// live risks); throws when the child failed.
struct RunFolder {
  double Seconds = 0;
  long ClaimsOfLiveRisks = 0;
};
RunFolder WriteRunFolderInChild(const std::string& Folder, const WorkloadSize& Size);

struct RunOutcome {
  double Seconds = 0;  // the press of the button, from click to return
  double PeakMiB = 0;  // the child's peak resident set (its share of the forked parent included)
  long Lines = 0;      // lines of the report
  long DateBoxes = 0;  // "Data Inválida" boxes answered
  long ClaimsNotFound = -1;  // from the cross-check's closing line; -1 when there is none
};

// One press of the run button over Folder in a forked child; the report (every line followed
// by CR LF) is written to ReportPath. Throws when the run failed: any box other than the date
// boxes, a report that does not reach its closing lines, an index file left behind.
RunOutcome RunInChild(const std::string& Folder, const std::string& ReportPath);

// Compares two reports line for line; "" when they are the same, else the first difference.
std::string CompareReports(const std::string& PathA, const std::string& PathB);

}  // namespace bench
