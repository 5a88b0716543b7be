// Memory-table key searches, each followed by an edit and post of a counter: the run's pattern
// on its rule table (the field tests count their failures this way), then the same over a
// table of 100,000 rows with two indexes, where the search depth shows.
//
//   bench_memtable [ops=1000000] [repeat=3]      (the best of the repeats is printed)
#include <algorithm>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <vector>

#include "bench/workload/BenchWorkload.h"
#include "memtable/rwdMemTable.h"
#include "platform/rtl/Variant.h"

namespace {

// The rule table as the run defines it, holding the sample's 9 risks and 10 claims rules.
void DefineRules(TrwdMemTable& m) {
  const std::pair<const char*, TFieldType> fields[] = {
      {"tabela", ftInteger}, {"campo", ftString},    {"depende", ftString},  {"tipo", ftInteger},
      {"tamanho", ftInteger}, {"dominio", ftInteger}, {"nulo", ftInteger},    {"data", ftInteger},
      {"positivo", ftInteger}, {"zeros", ftInteger},  {"erroNulo", ftInteger}, {"erroDom", ftInteger},
      {"ordem", ftInteger},  {"nometab", ftString},  {"zerosesq", ftInteger}, {"soma", ftInteger},
      {"total", ftFloat}};
  // Only string fields carry a width: 20 for nometab, 10 for the others. The remaining types pass
  // 0.
  for (const auto& [name, type] : fields)
    m.FieldDefs()->Add(name, type, type == ftString ? (std::string(name) == "nometab" ? 20 : 10) : 0, false);
  m.IndexDefs()->Add("index1", "tabela;campo", {});
  m.IndexDefs()->Add("index2", "tabela;ordem", {});
  m.CreateTable();
  m.Open();
  m.SetIndexName("index1");
  for (int table = 1; table <= 2; ++table) {
    // Gives 9 rows with tabela 1 and 10 with tabela 2, ordem counting from 1 in each. RulesOnce
    // relies on these 19 rows when it computes its keys.
    for (int position = 1; position <= (table == 1 ? 9 : 10); ++position) {
      m.Append();
      m.FieldByName("tabela")->SetAsInteger(table);
      AnsiString name = "F";
      m.FieldByName("campo")->SetAsString(name += std::to_string(position));
      m.FieldByName("ordem")->SetAsInteger(position);
      m.FieldByName("nometab")->SetAsString(table == 1 ? "RISCOS" : "SINISTROS");
      // The counters must start at 0, because RulesOnce later compares the sum of erroDom with the
      // number of searches.
      for (const char* zero : {"erroNulo", "erroDom"}) m.FieldByName(zero)->SetAsInteger(0);
      m.FieldByName("total")->SetAsFloat(0);
      m.Post();
    }
  }
  // Leaves index2 active, so a FindKey after this call takes its values as tabela, then ordem.
  m.SetIndexName("index2");
}

// Builds a new table on each call, so counts from an earlier repeat cannot enter the sum. Neither
// the building nor the final check is inside the measured time.
[[gnu::noinline]] double RulesOnce(long ops) {
  TrwdMemTable m(nullptr);
  DefineRules(m);
  // Fetched once, yet it reads and writes whichever record is current, so it follows each FindKey.
  TField* counter = m.FieldByName("erroDom");
  const bench::Stopwatch watch;
  for (long n = 0; n < ops; ++n) {
    const int row = static_cast<int>(n % 19);
    const int table = row < 9 ? 1 : 2;
    // Turns a row number of 0 to 18 into a key: row 8 gives table 1, ordem 9; row 9 gives table 2,
    // ordem 1; row 18 gives table 2, ordem 10.
    if (!m.FindKey({Variant(table), Variant(row < 9 ? row + 1 : row - 8)})) throw std::runtime_error("rule not found");
    m.Edit();
    counter->SetAsInteger(counter->AsInteger() + 1);
    m.Post();
  }
  const double seconds = watch.Seconds();
  long total = 0;
  for (m.First(); !m.Eof(); m.Next()) total += counter->AsInteger();
  // Each search adds exactly 1, so a lost update makes the sum differ from ops.
  if (total != ops) throw std::runtime_error("the counters do not add up");
  return seconds;
}

// With 100 fields per table, these rows spread over tables 1 to 1000.
constexpr int kRows = 100000;
constexpr int kFieldsPerTable = 100;

// Row 12345 gives "C45", and so does row 45: the name is unique only together with the table
// number.
AnsiString FieldName(int i) {
  AnsiString name = "C";  // appended, not "C" + ...: g++ 12 warns falsely (-Wrestrict) on that
  return name += std::to_string(i % kFieldsPerTable);
}

// Unlike RulesOnce, this searches through index1, so the second key value is text. It checks that
// each key is found but does not add up the counters afterwards.
[[gnu::noinline]] double LargeOnce(long ops) {
  TrwdMemTable table(nullptr);
  table.FieldDefs()->Add("tabela", ftInteger);
  table.FieldDefs()->Add("campo", ftString, 10);
  table.FieldDefs()->Add("ordem", ftInteger);
  table.FieldDefs()->Add("erroDom", ftInteger);
  table.FieldDefs()->Add("total", ftFloat);
  table.IndexDefs()->Add("index1", "tabela;campo", {});
  table.IndexDefs()->Add("index2", "tabela;ordem", {});
  table.CreateTable();
  table.Open();
  table.SetIndexName("index1");
  TField* erro = table.FieldByName("erroDom");
  // Rows arrive shuffled so that inserts land all over both indexes.
  std::mt19937 rng(7);
  std::vector<int> order(kRows);
  for (int i = 0; i < kRows; ++i) order[static_cast<std::size_t>(i)] = i;
  // Shuffles from the back: each position swaps with one at or before it, and the loop stops at 1
  // because a single element has nothing to swap with. The fixed seed repeats the same order on
  // each call.
  for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[rng() % i]);
  for (int i : order) {
    table.Append();
    // Row 12345 becomes tabela 124, campo "C45", ordem 46. The search below must derive its key
    // from i in the same way.
    table.FieldByName("tabela")->SetAsInteger(i / kFieldsPerTable + 1);
    table.FieldByName("campo")->SetAsString(FieldName(i));
    table.FieldByName("ordem")->SetAsInteger(i % kFieldsPerTable + 1);
    erro->SetAsInteger(0);
    table.FieldByName("total")->SetAsFloat(0);
    table.Post();
  }
  // The rows to look up are drawn before the watch starts, which keeps the random generator out of
  // the time; building the key text stays in it.
  std::vector<int> picks(static_cast<std::size_t>(ops));
  for (int& p : picks) p = static_cast<int>(rng() % kRows);
  const bench::Stopwatch watch;
  for (int i : picks) {
    if (!table.FindKey({Variant(i / kFieldsPerTable + 1), Variant(FieldName(i))}))
      throw std::runtime_error("row not found");
    table.Edit();
    erro->SetAsInteger(erro->AsInteger() + 1);
    table.Post();
  }
  return watch.Seconds();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const bench::Options options(argc, argv, {"ops", "repeat"});
    const long ops = options.Get("ops", 1000000);
    const long repeat = options.Get("repeat", 3);
    double rules = 0, large = 0;
    for (long i = 0; i < repeat; ++i) {
      const double r = RulesOnce(ops);
      const double l = LargeOnce(ops);
      // The first repeat sets the best time, since the initial 0 would otherwise win every min.
      rules = i == 0 ? r : std::min(rules, r);
      large = i == 0 ? l : std::min(large, l);
    }
    bench::Figure("memtable", static_cast<double>(ops) / rules, "ops/s");
    bench::Figure("memtable_time", rules, "s", 3);
    bench::Figure("memtable_100k_rows", static_cast<double>(ops) / large, "ops/s");
    bench::Figure("memtable_100k_rows_time", large, "s", 3);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_memtable: %s\n", e.what());
    return 1;
  }
}
