// Memory table figures: appends into a table with two indexes, then key searches each
// followed by an edit and post of a counter (the record tests' pattern).
// Prints "name: value unit" lines.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "memtable/rwdMemTable.h"

namespace {

// Fills a table in shuffled order, then looks up random rows by table number and field name and
// raises a counter in each one found. Appends and searches are timed apart on the same open table.
// index1 stays active throughout, so the key values must follow its fields, tabela then campo. A
// single search without a match is enough to make the exit code 1.
constexpr int kRows = 100000;
constexpr int kSearches = 1000000;
constexpr int kFieldsPerTable = 100;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

AnsiString FieldName(int i) { return "C" + std::to_string(i % kFieldsPerTable); }

}  // namespace

int main() {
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
  // The fields are looked up by name once, which keeps that cost out of both timed loops.
  TField* tabela = table.FieldByName("tabela");
  TField* campo = table.FieldByName("campo");
  TField* ordem = table.FieldByName("ordem");
  TField* erro = table.FieldByName("erroDom");
  TField* total = table.FieldByName("total");

  // Rows arrive in shuffled order so that inserts land all over both indexes.
  std::mt19937 rng(7);
  std::vector<int> order(kRows);
  for (int i = 0; i < kRows; ++i) order[static_cast<std::size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), rng);

  auto start = std::chrono::steady_clock::now();
  for (int i : order) {
    table.Append();
    // Row 250 is stored as tabela 3, campo "C50", ordem 51.
    tabela->SetAsInteger(i / kFieldsPerTable + 1);
    campo->SetAsString(FieldName(i));
    ordem->SetAsInteger(i % kFieldsPerTable + 1);
    erro->SetAsInteger(0);
    total->SetAsFloat(0);
    table.Post();
  }
  const double appendSeconds = Seconds(start);

  // Both bounds are included, hence kRows - 1 as the last row.
  std::uniform_int_distribution<int> pick(0, kRows - 1);
  int misses = 0;
  start = std::chrono::steady_clock::now();
  for (int n = 0; n < kSearches; ++n) {
    // The draw and the key text are made inside the timed loop, so the search figure includes
    // them.
    const int i = pick(rng);
    if (!table.FindKey({i / kFieldsPerTable + 1, FieldName(i)})) {
      ++misses;
      // Skips the edit, so a miss changes no counter.
      continue;
    }
    table.Edit();
    erro->SetAsInteger(erro->AsInteger() + 1);
    table.Post();
  }
  const double searchSeconds = Seconds(start);

  std::printf("memtable_append: %.0f ops/s\n", kRows / appendSeconds);
  std::printf("memtable_findkey_edit_post: %.0f ops/s\n", kSearches / searchSeconds);
  std::printf("memtable_findkey_misses: %d count\n", misses);
  return misses == 0 ? 0 : 1;
}
