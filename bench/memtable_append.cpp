// Memory-table appends into a table with two indexes, with random and with ascending keys:
// every append inserts one reference into each index at the key's place. Two number indexes,
// then a number and a text index (the text compared by the locale). Timed at every
// doubling of the row count, so that the growth shows: a linear cost doubles with the rows.
//
//   bench_memtable_append [rows=1000000] [repeat=3] [cases=15]   (the best of the repeats is printed)
//
// cases: a mask of the runs, in the order printed (1 random, 2 ascending, 4 random text,
// 8 ascending text), so that a profile can take one alone.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/workload/BenchWorkload.h"
#include "memtable/rwdMemTable.h"

namespace {

struct Run {
  double total = 0;
  double worstDoubling = 0;  // the largest ratio of the time to 2n rows over the time to n
};

// Index 2 over a float key, or with TextIndex over a text key and the id (locale comparison).
[[gnu::noinline]] Run AppendOnce(long rows, bool random, bool TextIndex) {
  TrwdMemTable table(nullptr);
  table.FieldDefs()->Add("id", ftInteger);
  table.FieldDefs()->Add("chave", ftInteger);
  table.FieldDefs()->Add("nome", ftString, 10);
  table.FieldDefs()->Add("total", ftFloat);
  table.IndexDefs()->Add("index1", "chave", {});
  table.IndexDefs()->Add("index2", TextIndex ? "nome;id" : "total", {});
  table.CreateTable();
  table.Open();
  table.SetIndexName("index1");
  TField* id = table.FieldByName("id");
  TField* key = table.FieldByName("chave");
  TField* name = table.FieldByName("nome");
  TField* total = table.FieldByName("total");
  std::mt19937 rng(11);
  std::vector<int> keys(static_cast<std::size_t>(rows));
  for (long i = 0; i < rows; ++i)
    keys[static_cast<std::size_t>(i)] = random ? static_cast<int>(rng() % 1000000000u) : static_cast<int>(i);
  std::vector<AnsiString> names;
  names.reserve(keys.size());
  for (int k : keys) {
    char text[16];
    std::snprintf(text, sizeof text, "N%09d", k);
    names.emplace_back(text);
  }
  Run run;
  double previous = 0;
  long mark = 15625;  // times taken at 15,625 rows and every doubling after
  const bench::Stopwatch watch;
  for (long i = 0; i < rows; ++i) {
    table.Append();
    id->SetAsInteger(static_cast<int>(i));
    key->SetAsInteger(keys[static_cast<std::size_t>(i)]);
    name->SetAsString(names[static_cast<std::size_t>(i)]);
    total->SetAsFloat(keys[static_cast<std::size_t>(rows - 1 - i)] * 0.5);
    table.Post();
    if (i + 1 == mark) {
      const double now = watch.Seconds();
      if (previous > 0) run.worstDoubling = std::max(run.worstDoubling, now / previous);
      if (std::getenv("QD_BENCH_TRACE") != nullptr) std::fprintf(stderr, "%ld rows: %.3f s\n", i + 1, now);
      previous = now;
      mark *= 2;
    }
  }
  run.total = watch.Seconds();
  if (table.RecordCount() != rows) throw std::runtime_error("rows missing");
  // The walk in key order is in order.
  long seen = 0;
  int last = -1;
  for (table.First(); !table.Eof(); table.Next(), ++seen) {
    const int k = key->AsInteger();
    if (k < last) throw std::runtime_error("index out of order");
    last = k;
  }
  if (seen != rows) throw std::runtime_error("walk incomplete");
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const bench::Options options(argc, argv, {"rows", "repeat", "cases"});
    const long rows = options.Get("rows", 1000000);
    const long repeat = options.Get("repeat", 3);
    const long cases = options.Get("cases", 15);
    struct Case {
      const char* name;
      bool random, text;
      Run best;
    } variants[] = {{"memtable_append_random", true, false, {}},
                    {"memtable_append_ascending", false, false, {}},
                    {"memtable_append_random_text", true, true, {}},
                    {"memtable_append_ascending_text", false, true, {}}};
    for (long i = 0; i < repeat; ++i) {
      for (std::size_t c = 0; c < std::size(variants); ++c) {
        if ((cases & (1L << c)) == 0) continue;
        auto& v = variants[c];
        const Run r = AppendOnce(rows, v.random, v.text);
        if (i == 0 || r.total < v.best.total) v.best = r;
      }
    }
    for (std::size_t c = 0; c < std::size(variants); ++c) {
      if ((cases & (1L << c)) == 0) continue;
      const auto& v = variants[c];
      bench::Figure(v.name, v.best.total, "s", 3);
      bench::Figure(std::string(v.name) + "_doubling", v.best.worstDoubling, "x", 2);
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_memtable_append: %s\n", e.what());
    return 1;
  }
}
