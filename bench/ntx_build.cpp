// NTX build and seek speed over a risks table: writes 1,000,000 records of the risks layout
// through the table, builds the "apolice+item" index with CreateNow as the validation run
// does (table open read-only and exclusive), then runs 200,000 key seeks on it, nine in ten
// for keys that exist. Prints "name: value unit" lines.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "dbf/QdDBFDataSet.h"
#include "dbf/index/QdDBFNTX.h"
#include "platform/db/Fields.h"
#include "platform/rtl/Exceptions.h"

namespace {

constexpr int kRecords = 1000000;
constexpr int kSeeks = 200000;

struct FieldRow {
  const char* name;
  char type;
  std::uint16_t len;
  std::uint16_t dec;
};

// The risks file's fields.
const FieldRow kRisks[] = {
    {"COD_SEG", 'C', 5, 0},    {"TIPO", 'C', 1, 0},       {"CLASSE", 'C', 2, 0},
    {"APOLICE", 'C', 10, 0},   {"ENDOSSO", 'C', 6, 0},    {"ITEM", 'C', 4, 0},
    {"COBERTURA", 'C', 4, 0},  {"UF", 'C', 2, 0},         {"INICIO_VIG", 'C', 8, 0},
    {"PREMIO", 'N', 12, 2},    {"TIPO_FRANQ", 'C', 1, 0},
};

std::string Padded(std::string s, std::size_t width) {
  s.resize(width, ' ');
  return s;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int Run(const std::filesystem::path& dir) {
  const std::string dbf = (dir / "riscos.dbf").string();
  const std::string ntx = (dir / "apolice.ntx").string();
  std::mt19937 rng(20240517);
  std::vector<std::string> keys;
  keys.reserve(kRecords);

  {
    TQdDBFNTX table(nullptr);
    table.SetDBFFileName(dbf);
    for (const FieldRow& f : kRisks) {
      TQdDBFFieldDef* d = table.DBFFieldDefs()->Add();
      d->SetName(f.name);
      d->Setfield_type(f.type);
      d->Setlen(f.len);
      d->Setdec(f.dec);
    }
    table.CreateTable();
    table.AccessMode()->SetAccessMode(2 + 16);  // read-write, exclusive
    table.Open();
    TField* fields[std::size(kRisks)];
    for (std::size_t i = 0; i < std::size(kRisks); ++i) fields[i] = table.FieldByName(kRisks[i].name);
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < kRecords; ++n) {
      const std::string apolice = std::to_string(1000000000u + rng() % 400000u);
      const std::string item = std::to_string(1 + rng() % 5);
      keys.push_back(Padded(apolice, 10) + Padded(item, 4));
      table.Append();
      fields[0]->SetAsString("00001");
      fields[1]->SetAsString(std::to_string(1 + rng() % 3));
      fields[2]->SetAsString(std::to_string(1 + rng() % 20));
      fields[3]->SetAsString(apolice);
      fields[4]->SetAsString("000000");
      fields[5]->SetAsString(item);
      fields[6]->SetAsString(std::to_string(100 + rng() % 900));
      fields[7]->SetAsString("SP");
      fields[8]->SetAsString("20230" + std::to_string(1 + rng() % 9) + "15");
      fields[9]->SetAsFloat(static_cast<double>(rng() % 1000000) / 100.0);
      fields[10]->SetAsString(std::to_string(1 + rng() % 5));
      table.Post();
    }
    const double s = Seconds(start);
    std::printf("ntx_build_generate: %.0f records/s\n", kRecords / s);
    table.Close();
  }

  TQdDBFNTX table(nullptr);
  table.SetDBFFileName(dbf);
  table.AccessMode()->SetAccessMode(16);  // read-only, exclusive, as the validation run
  table.Open();
  auto* index = static_cast<TQdNTXIndex*>(table.Indexes()->Add("apolice"));
  index->SetKeyExpresion("apolice+item");
  index->SetNTXFileName(ntx);
  auto start = std::chrono::steady_clock::now();
  index->SetCreateNow(true);
  double s = Seconds(start);
  std::printf("ntx_build_keys: %.0f keys/s\n", kRecords / s);
  std::printf("ntx_build_time: %.3f s\n", s);

  std::vector<std::string> probes;
  probes.reserve(kSeeks);
  for (int n = 0; n < kSeeks; ++n)
    probes.push_back(n % 10 == 9 ? Padded("0999" + std::to_string(n), 10) + "9   "
                                 : keys[rng() % keys.size()]);
  int found = 0;
  start = std::chrono::steady_clock::now();
  for (const std::string& key : probes) found += index->FindKey(key, false) ? 1 : 0;
  s = Seconds(start);
  std::printf("ntx_seek: %.0f seeks/s\n", kSeeks / s);
  std::printf("ntx_seek_found: %d keys\n", found);
  table.Close();
  return found == kSeeks - kSeeks / 10 ? 0 : 1;
}

}  // namespace

int main() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("qd_bench_ntx_build_" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  int rc = 1;
  try {
    rc = Run(dir);
  } catch (const Exception& e) {
    std::fprintf(stderr, "ntx_build: %s\n", e.Message().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ntx_build: %s\n", e.what());
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return rc;
}
