// Scan speed of a DBF table: a risks-file layout of 1,000,000 records (C5 C10 C4 C8 N1 N2 N4
// C1 N12.2) is written through the engine, then every field of every record is read in file
// order, as the validation run does. Prints "name: value unit" lines.
//
//   bench_dbf_scan [records] [folder]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "dbf/QdDBFDataSet.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Times two passes over one temporary table through the same TQdSmartDBF object: appending
// records, then reading them back. The column array gives the table its layout, and both loops
// reach the fields by position 0 to 8, so its order must match theirs. CreateTable comes before
// the first Open, and the table is closed between the passes so that it reopens with other access
// settings. What the second pass counts and sums gives the checksum and decides the exit code.
struct Column {
  const char* name;
  char type;
  std::uint16_t len, dec;
};

constexpr Column kRisks[] = {
    {"COD_SEG", 'C', 5, 0},    {"APOLICE", 'C', 10, 0},   {"ITEM", 'C', 4, 0},
    {"INICIO_VIG", 'C', 8, 0}, {"TIPO", 'N', 1, 0},       {"CLASSE", 'N', 2, 0},
    {"COBERTURA", 'N', 4, 0},  {"TIPO_FRANQ", 'C', 1, 0}, {"PREMIO", 'N', 12, 2},
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  const long records = argc > 1 ? std::atol(argv[1]) : 1000000;
  const std::string folder = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();
  // The process id in the name keeps two runs in one folder from writing the same file.
  const std::string path = folder + "/bench_dbf_scan_" + std::to_string(getpid()) + ".dbf";

  try {
    TQdSmartDBF table(nullptr);
    table.SetDBFFileName(path);
    for (const Column& c : kRisks) {
      TQdDBFFieldDef* d = table.DBFFieldDefs()->Add();
      d->SetName(c.name);
      d->Setfield_type(c.type);
      d->Setlen(c.len);
      d->Setdec(c.dec);
    }
    table.CreateTable();

    auto start = std::chrono::steady_clock::now();
    table.AccessMode()->SetAccessMode(2 | 16);
    table.SetFastPostRecord(true);
    table.Open();
    for (long i = 0; i < records; ++i) {
      table.Append();
      TFields& f = *table.Fields();
      f[0]->SetAsString("12345");
      // The sum stays between 1000000000 and 1899999999: ten digits, the full width of APOLICE,
      // and below the 32-bit limit of 2147483647.
      f[1]->SetAsString(IntToStr(1000000000 + i % 900000000));
      f[2]->SetAsString(IntToStr(i % 10000));
      f[3]->SetAsString("20230115");
      f[4]->SetAsInteger(static_cast<std::int32_t>(1 + i % 3));
      f[5]->SetAsInteger(static_cast<std::int32_t>(i % 100));
      f[6]->SetAsInteger(static_cast<std::int32_t>(i % 10000));
      f[7]->SetAsString(i % 7 == 0 ? "5" : "1");
      f[8]->SetAsFloat(static_cast<double>(i % 100000) / 100.0);
      table.Post();
    }
    table.Close();
    // Taken after Close, so the work of closing counts in the append figure.
    const double write_s = Seconds(start);

    table.AccessMode()->SetAccessMode(16);
    table.SetFastPostRecord(false);
    start = std::chrono::steady_clock::now();
    table.Open();
    long seen = 0;
    double premium = 0;
    std::size_t text = 0;
    for (; !table.Eof(); table.Next()) {
      TFields& f = *table.Fields();
      // Positions 0, 1, 2, 3 and 7 are the character columns and 4 to 6 the whole numbers; adding
      // them up puts each value read to use in the checksum.
      for (int k : {0, 1, 2, 3, 7}) text += f[k]->AsString().size();
      for (int k : {4, 5, 6}) text += static_cast<std::size_t>(f[k]->AsInteger());
      premium += f[8]->AsFloat();
      ++seen;
    }
    table.Close();
    const double read_s = Seconds(start);
    std::filesystem::remove(path);

    std::printf("records: %ld records\n", seen);
    std::printf("append: %.0f records/s\n", static_cast<double>(records) / write_s);
    std::printf("scan: %.0f records/s\n", static_cast<double>(seen) / read_s);
    // 9.0 is the number of columns in kRisks and must change with it.
    std::printf("scan_fields: %.0f fields/s\n", 9.0 * static_cast<double>(seen) / read_s);
    std::printf("checksum: %.2f units\n", premium + static_cast<double>(text));
    return seen == records ? 0 : 1;
  } catch (const std::exception& e) {
    // The table lives inside the try block, so it is already destroyed here; remove just returns
    // false if the file was never created.
    std::filesystem::remove(path);
    std::fprintf(stderr, "bench_dbf_scan: %s\n", e.what());
    return 1;
  }
}
