// The rows of the sample set, written table by table through the DBF engine.
//
// Rows are given as the texts a DBF dump would show: a C cell as its text (the engine pads
// it with blanks), an N cell as its number in invariant notation, and "" for a blank N cell,
// which the engine reads back as null. The reasons behind the rows are in
// app/sample/expected_report_notes.md; the comments here only mark what a row is for.
#include "app/sample/MakeSample.h"

#include <cstdint>
#include <vector>

#include "dbf/table/QdDBFDataSet.h"
#include "platform/db/Fields.h"
#include "platform/os/SysFile.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/SysUtils.h"

namespace sample {

namespace {

struct Column {
  const char* Name;
  char Type;  // 'C' or 'N'
  std::uint16_t Len;
  std::uint16_t Dec;
};

struct Row {
  std::vector<AnsiString> Cells;
  bool Deleted = false;
};

// The header date of every file of the set: the files are as the company sent them.
struct FixedClock : TFixedClock {
  FixedClock() : TFixedClock(EncodeDate(2024, 1, 31)) {}
};

// Closes the table whatever ends the writing, so a failed row leaves no open file behind.
class OpenTable {
 public:
  explicit OpenTable(TQdSmartDBF& Table) : t_(Table) { t_.Open(); }
  ~OpenTable() {
    try {
      t_.Close();
    } catch (...) {
      // The failure that ended the writing is the one to report.
    }
  }
  OpenTable(const OpenTable&) = delete;
  OpenTable& operator=(const OpenTable&) = delete;

 private:
  TQdSmartDBF& t_;
};

void SetCell(TField* Field, const Column& Col, const AnsiString& Cell) {
  if (Col.Type == 'C') {
    Field->SetAsString(Cell);
  } else if (Cell.empty()) {
    Field->Clear();
  } else if (Col.Dec == 0) {
    Field->SetAsInteger(StrToInt(Cell));
  } else {
    Field->SetAsFloat(StrToFloat(Cell, InvariantFormatSettings()));
  }
}

void WriteTable(const AnsiString& Path, const std::vector<Column>& Columns, const std::vector<Row>& Rows) {
  TQdSmartDBF t(nullptr);
  t.SetDBFFileName(Path);
  t.SetDbfVersion(xBaseIII);
  t.SetSetDeleted(false);
  for (const Column& c : Columns) {
    TQdDBFFieldDef* d = t.DBFFieldDefs()->Add();
    d->SetName(c.Name);
    d->Setfield_type(c.Type);
    d->Setlen(c.Len);
    d->Setdec(c.Dec);
  }
  t.CreateTable();
  t.AccessMode()->SetAccessMode(2 + 16);  // read-write, exclusive
  OpenTable open(t);
  for (const Row& r : Rows) {
    t.Append();
    for (std::size_t i = 0; i < Columns.size(); ++i)
      SetCell(t.Fields()->Fields(static_cast<int>(i)), Columns[i], i < r.Cells.size() ? r.Cells[i] : AnsiString());
    t.Post();
    if (r.Deleted) t.Delete();
  }
}

// ---- tabelas.dbf ----

const std::vector<Column> kRuleColumns = {
    {"ramo", 'C', 20, 0},    {"tabela", 'C', 20, 0},  {"ordem", 'N', 3, 0},    {"campo", 'C', 10, 0},
    {"depende", 'C', 10, 0}, {"tipo", 'N', 3, 0},     {"tamanho", 'N', 4, 0},  {"dominio", 'N', 1, 0},
    {"nulo", 'N', 1, 0},     {"data", 'N', 1, 0},     {"positivo", 'N', 1, 0}, {"zeros", 'N', 1, 0},
    {"zerosesq", 'N', 1, 0}, {"soma", 'N', 1, 0},
};

//                 ramo, tabela, ordem, campo, depende, tipo, tamanho,
//                 dominio, nulo, data, positivo, zeros, zerosesq, soma
std::vector<Row> RuleRows(const SampleVariant& v) {
  std::vector<Row> rows = {
      // Another line's table: not a table of this run.
      {{"OUTRORAMO", "AUTOS", "1", "PLACA", "", "1", "7", "0", "0", "0", "0", "0", "1", "0"}},
      {{"MIRANTOVESCA", "RISCOS", "1", "COD_SEG", "", "1", "5", "0", "0", "0", "0", "0", "1", "0"}},
      {{"MIRANTOVESCA", "RISCOS", "2", "APOLICE", "", "1", "10", "1", "0", "0", "0", "0", "0", "0"}},
      // The line's name in lower case: not a row of the line (position 10 would fail the file).
      {{"mirantovesca", "RISCOS", "10", "OBS", "", "1", "10", "0", "0", "0", "0", "0", "0", "0"}},
      {{"MIRANTOVESCA", "RISCOS", "3", "ITEM", "", "1", "4", "0", "0", "0", "0", "0", "1", "0"}},
      {{"MIRANTOVESCA", "RISCOS", "4", "INICIO_VIG", "", "1", "8", "0", "0", "1", "0", "1", "0", "0"}},
      // Another line's rule for the same table name: a tenth match would fail the file.
      {{"OUTRORAMO", "RISCOS", "5", "TIPO", "", "3", "0", "0", "0", "0", "0", "0", "0", "0"}},
      {{"MIRANTOVESCA", "RISCOS", "5", "TIPO", "", "3", "0", "1", "0", "0", "0", "0", "0", "0"}},
      // Out of position order; data without zeros is no date test.
      {{"MIRANTOVESCA", "RISCOS", "7", "COBERTURA", "", "3", "0", "0", "0", "1", "0", "0", "0", "0"}},
      // A blank flag is null: no null test for CLASSE and TIPO_FRANQ.
      {{"MIRANTOVESCA", "RISCOS", "6", "CLASSE", "TIPO", "3", "0", "1", "", "0", "0", "0", "0", "0"}},
      {{"MIRANTOVESCA", "RISCOS", "8", "TIPO_FRANQ", "", "1", "1", "1", "", "0", "0", "0", "0", "0"}},
      // The line's name with blanks around: a row of the line.
      {{"  MIRANTOVESCA  ", "RISCOS", "9", "PREMIO", "", "6", "0", "0", "0", "0", "1", "0", "0", "1"}},
      {{"MIRANTOVESCA", "SINISTROS", "1", "COD_SEG", "", "1", "5", "0", "0", "0", "0", "0", "1", "0"}},
      {{"MIRANTOVESCA", "SINISTROS", "2", "APOLICE", "", "1", "10", "0", "0", "0", "0", "0", "0", "0"}},
      {{"MIRANTOVESCA", "SINISTROS", "3", "ITEM", "", "1", "4", "0", "0", "0", "0", "0", "1", "0"}},
      // Zeros without data is no date test either.
      {{"MIRANTOVESCA", "SINISTROS", "4", "ENDOSSO", "", "1", "6", "0", "1", "0", "0", "1", "0", "0"}},
      {{"MIRANTOVESCA", "SINISTROS", "5", "D_AVISO", "", "1", "8", "0", "0", "1", "0", "1", "1", "0"}},
      {{"MIRANTOVESCA", "SINISTROS", "6", "TIPO", "", "3", "0", "1", "0", "0", "0", "0", "0", "0"}},
      // Another line's table between two rows of one table: SINISTROS keeps one number.
      {{"OUTRORAMO", "AUTOS", "2", "ANO", "", "3", "0", "0", "0", "0", "0", "0", "0", "0"}},
      {{"MIRANTOVESCA", "SINISTROS", "7", "CLASSE", "TIPO", "3", "0", "1", "", "0", "0", "0", "0", "0"}},
      {{"MIRANTOVESCA", "SINISTROS", "8", "COBERTURA", "", "3", "0", "0", "0", "0", "0", "0", "0", "0"}},
      {{"MIRANTOVESCA", "SINISTROS", "9", "INDENIZ", "", "6", "0", "0", "0", "0", "1", "0", "0", "1"}},
      // Deleted rows of a rule file are read like the others.
      {{"MIRANTOVESCA", "SINISTROS", "10", "UF", "", "1", "2", "1", "0", "0", "0", "0", "0", "0"}, true},
  };
  // RISCOS again after SINISTROS: a third table number, and this row joins RISCOS' rules.
  if (v.RisksRulesRepeated)
    rows.push_back({{"MIRANTOVESCA", "RISCOS", "1", "COD_SEG", "", "1", "5", "0", "0", "0", "0", "0", "1", "0"}});
  return rows;
}

// ---- anexos.dbf ----

const std::vector<Column> kValueColumns = {
    {"ramo", 'C', 20, 0}, {"tabela", 'C', 20, 0}, {"campo", 'C', 10, 0}, {"valor1", 'C', 10, 0}, {"valor2", 'C', 2, 0},
};

std::vector<Row> ValueRows() {
  std::vector<Row> rows;
  auto add = [&rows](const char* ramo, const char* tabela, const char* campo, const char* valor1,
                     const char* valor2 = "", bool deleted = false) {
    rows.push_back({{ramo, tabela, campo, valor1, valor2}, deleted});
  };
  // The policies that may carry risks.
  for (const char* p : {"P0000001", "P0000002", "P0000003", "P0000004", "P0000005", "P0000006", "P0000007",
                        "P0000008", "P0000009", "P0000010"})
    add("MIRANTOVESCA", "RISCOS", "APOLICE", p);
  for (const char* table : {"RISCOS", "SINISTROS"}) {
    for (const char* t : {"       1", "       2", "       3"}) add("MIRANTOVESCA", table, "TIPO", t);
    // The classes allowed with each type, right-aligned as the record tests build them.
    const char* classes[][2] = {{"       1", " 1"}, {"       2", " 1"}, {"       3", " 1"},
                                {"      99", " 1"}, {"       3", " 2"}, {"       4", " 2"},
                                {"      99", " 2"}, {"       5", " 3"}, {"      99", " 3"}};
    for (const auto& c : classes) add("MIRANTOVESCA", table, "CLASSE", c[0], c[1]);
  }
  // Stored left-aligned: never matches the type 4.
  add("MIRANTOVESCA", "RISCOS", "TIPO", "4       ");
  for (const char* f : {"       1", "       2", "       3", "       4", "       5", "       A"})
    add("MIRANTOVESCA", "RISCOS", "TIPO_FRANQ", f);
  // Stored in lower case: never matches.
  add("MIRANTOVESCA", "RISCOS", "TIPO_FRANQ", "       x");
  add("MIRANTOVESCA", "SINISTROS", "UF", "      SP");
  add("MIRANTOVESCA", "SINISTROS", "UF", "      PR");
  add("MIRANTOVESCA", "SINISTROS", "UF", "      RJ", "", true);  // deleted, still allowed
  add("  MIRANTOVESCA  ", "SINISTROS", "UF", "      MG");         // the line, with blanks
  add("MIRANTOVESCA", "SINISTROS", "UF", "      ba");             // lower case: never matches
  add("OUTRORAMO", "SINISTROS", "UF", "      BA");                // another line
  add("mirantovesca", "SINISTROS", "UF", "      BA");             // not the line
  add("OUTRORAMO", "AUTOS", "PLACA", "ABC1234");
  return rows;
}

// ---- DadosQup.DBF ----

const std::vector<Column> kCompanyColumns = {
    {"cod_seg", 'C', 5, 0},   {"empresa", 'C', 40, 0},  {"pr_resid", 'N', 15, 2}, {"pr_cond", 'N', 15, 2},
    {"pr_emp", 'N', 15, 2},   {"sin_resi", 'N', 15, 2}, {"sin_cond", 'N', 15, 2}, {"sin_emp", 'N', 15, 2},
    {"inivig", 'C', 10, 0},   {"fimvig", 'C', 10, 0},
};

std::vector<Row> CompanyRows(const SampleVariant& v) {
  std::vector<Row> rows = {
      {{"09999", "Outra Seguradora S.A.", "123456.78", "1000.00", "2000.00", "3000.00", "4000.00", "5000.00",
        "20230101", "20231231"}},
  };
  if (!v.CompanyMissing) {
    // A blank business premium reads as 0.
    rows.push_back({{kCompanyCode, Win1252("Seguradora Vale Azul Previdência S.A."), "7000.00", "20000.00", "",
                     "8000.00", "4000.00", "6000.00", "20230101", "20231231"}});
    // A later row of the same code: the first one counts.
    rows.push_back({{kCompanyCode, "Registro repetido", "1.00", "1.00", "1.00", "1.00", "1.00", "1.00", "20220101",
                     "20221231"}});
  }
  return rows;
}

// ---- riscos.dbf ----

std::vector<Column> RiskColumns(const SampleVariant& v) {
  std::vector<Column> c = {
      {"COD_SEG", 'C', 5, 0}, {"APOLICE", 'C', 10, 0}, {"ITEM", 'C', 4, 0},       {"INICIO_VIG", 'C', 8, 0},
      {"TIPO", 'N', 1, 0},    {"CLASSE", 'N', 2, 0},   {"COBERTURA", 'N', 4, 0},  {"TIPO_FRANQ", 'C', 1, 0},
      {"PREMIO", 'N', 12, 2},
  };
  if (v.ExtraRiskField) c.push_back({"OBS", 'C', 10, 0});
  return c;
}

std::vector<Row> RiskRows(const SampleVariant& v) {
  if (v.EmptyRisks) return {};
  const char* c = kCompanyCode;
  //   COD_SEG, APOLICE, ITEM, INICIO_VIG, TIPO, CLASSE, COBERTURA, TIPO_FRANQ, PREMIO
  return {
      {{c, "P0000001", "0001", "20230115", "1", "1", "170", "1", "1500.00"}},   // R1
      {{c, "P0000001", "0002", "20230320", "1", "2", "640", "2", "2250.75"}},   // R2
      {{c, "P0000002", "0001", "20221231", "1", "1", "180", "1", "999.75"}},    // R3 a day early
      {{c, "P0000002", "0002", "20240101", "1", "1", "1060", "3", "1200.00"}},  // R4 a day late
      {{c, "P0000003", "0001", "20230101", "2", "3", "180", "1", "10000.00"}},  // R5 first day
      {{c, "P0000003", "0002", "20231231", "2", "4", "180", "2", "5000.25"}},   // R6 last day
      {{c, "P0000004", "0001", "20230610", "2", "3", "930", "4", "7500.00"}},   // R7
      {{c, "P0000004", "0002", "20220615", "2", "3", "210", "5", "3300.00"}},   // R8
      // RD: deleted, so counted nowhere and never found by a claim.
      {{c, "P0000010", "0001", "20230505", "1", "1", "170", "1", "1000.00"}, !v.DeletedRiskKept},
      {{c, "P0000005", "0001", "20230805", "3", "5", "800", "1", "25000.00"}},  // R9
      {{c, "P0000005", "0002", "20250101", "3", "6", "930", "2", "4000.00"}},   // R10
      {{c, "P0000006", "0001", "00000000", "1", "1", "170", "1", "800.00"}},    // R11 zeros pass
      {{c, "P0000006", "0002", "        ", "1", "1", "860", "1", "650.00"}},    // R12 blank date
      {{c, "P0000006", "0003", "20231315", "1", "2", "870", "2", "300.00"}},    // R13 month 13
      {{c, "P0000007", "0001", "18991231", "1", "1", "290", "1", "100.00"}},    // R14 before 1900
      {{c, "P0000007", "0002", "20230230", "1", "1", "360", "1", "420.00"}},    // R15 30 February
      {{c, "P0000099", "0001", "20230701", "1", "99", "9999", "5", "1000.00"}}, // R16 catch-alls
      {{c, "P000000123", "0001", "20230901", "1", "1", "630", "a", ""}},        // R17 long, blank
      {{c, "P0000008", "001", "20231010", "4", "1", "670", "X", "2000.00"}},    // R18 type 4
      {{c, "P0000008", "0002", "20230402", "1", "3", "9999", " ", "1750.00"}},  // R19
      {{c, "P0000009", "0001", "20320115", "3", "99", "800", "1", "6000.00"}},  // R20 2032
      {{c, "P0000009", "0002", "20240229", "2", "3", "1060", "1", "1234.56"}},  // R21 29 February
  };
}

// ---- sinistros.dbf ----

const std::vector<Column> kClaimColumns = {
    {"COD_SEG", 'C', 5, 0}, {"APOLICE", 'C', 10, 0}, {"ITEM", 'C', 4, 0},      {"ENDOSSO", 'C', 6, 0},
    {"D_AVISO", 'C', 8, 0}, {"TIPO", 'N', 1, 0},     {"CLASSE", 'N', 2, 0},    {"COBERTURA", 'N', 4, 0},
    {"INDENIZ", 'N', 12, 2}, {"UF", 'C', 2, 0},
};

std::vector<Row> ClaimRows(const SampleVariant& v) {
  const char* c = kCompanyCode;
  //   COD_SEG, APOLICE, ITEM, ENDOSSO, D_AVISO, TIPO, CLASSE, COBERTURA, INDENIZ, UF
  return {
      {{c, "P0000001", "0001", "000001", "20230210", "1", "1", "170", "800.00", "SP"}},   // S1 R1
      {{c, "P0000001", "0003", "000000", "20230415", "1", "1", "640", "1200.25", "RJ"}},  // S2 item
      {{c, "P0000010", "0001", "000002", "20230520", "1", "1", "170", "5000.00", "MG"}},  // S3 RD
      {{c, "P0000003", "0001", "000000", "20230701", "2", "3", "180", "3000.00", "sp"}},  // S4 R5
      {{v.SecondCompanyInClaims ? "09999" : c, "P0000004", "0001", "000001", "20221115", "2", "3", "930",
        "2500.00", "PR"}},                                                                // S5 R7
      {{c, "P0000005", "0001", "000000", "20240310", "3", "5", "800", "9000.00", "SP"}},  // S6 R9
      {{c, "P0000005", "0002", "000000", "20231120", "3", "5", "930", "4200.75", "BA"}},  // S7 R10
      {{c, "P0000002", "0001", "000000", "2023061", "1", "1", "180", "600.00", "SP"}},    // S8 R3
      {{c, "P0000006", "0001", "000000", "        ", "1", "1", "170", "", "SP"}},         // S9 R11
      {{c, "P0000007", "0002", "000003", "2023-115", "1", "1", "360", "350.00", "PR"}},   // S10 R15
      {{c, "P0000008", "0002", "000000", "2023 615", "1", "3", "9999", "1000.00", "SP"}}, // S11 R19
      {{c, "P0000011", "1", "000000", "20220301", "2", "99", "180", "777.00", "ba"}},     // S12 none
      {{c, "P0000003", "0002", "000000", "20230815", "2", "4", "210", "1500.00", "SP"}},  // S13 R6
      {{c, "P0000005", "0001", "000004", "20231231", "3", "6", "9999", "2200.00", "XX"}}, // S14 R9
      {{c, "P0000009", "0001", "000000", "20230505", "4", "1", "170", "450.00", "MG"}},   // S15 R20
  };
}

}  // namespace

void WriteSampleSet(const AnsiString& Folder, const SampleVariant& Variant) {
  const AnsiString dir = IncludeTrailingPathDelimiter(Folder);
  FixedClock clock;
  WriteTable(dir + kTabelas, kRuleColumns, RuleRows(Variant));
  WriteTable(dir + kAnexos, kValueColumns, ValueRows());
  WriteTable(dir + kDadosQup, kCompanyColumns, CompanyRows(Variant));
  WriteTable(dir + kRiscos, RiskColumns(Variant), RiskRows(Variant));
  WriteTable(dir + kSinistros, kClaimColumns, ClaimRows(Variant));
}

}  // namespace sample
