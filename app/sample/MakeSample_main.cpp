// Writes the sample set into the folder named on the command line (app/sample/data for the
// shipped copy).
#include <cstdio>
#include <exception>

#include "app/sample/MakeSample.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  try {
    sample::WriteSampleSet(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
