/*
 * Checks the report's number forms on their own, then whole blocks written into the memo of a main
 * window. The fixture gives each block test a fresh window, cleared global counters and three
 * starting lines, the last of which the block replaces. A risks file is compared line by line, an
 * empty file up to its early end, and a claims file at its closing lines and around its comparison
 * rows.
 */
#include "app/Report.h"

#include <gtest/gtest.h>

#include "app/Inicio_testing.h"

namespace {

using qd::testing::WindowHarness;

TEST(ReportNumbers, FormsOfTheReport) {
  // Must precede the cases: the array's initializers call the formatters at once, and no window
  // harness sets the separators here.
  SetFormatSettingsPtBR();
  struct Case {
    AnsiString got, want;
  } cases[] = {
      {report::Grouped(1234567.891, 0), "1.234.568"},
      {report::Grouped(12.5, 2), "12,50"},
      {report::Grouped(-10.0, 2), "-10,00"},
      {report::Grouped(0.0, 2), "0,00"},
      {report::Share(3, 200), "1,50"},
      {report::Share(2147483647, 2147483647), "100,00"},  // the product needs 64 bits
      {report::Fixed2(2.5), "2,50"},
      {report::Fixed2(0.0), "0,00"},
      {report::Fixed2(100.0), "100,00"},
      {report::Column("abc", 5), "abc  "},
      {report::Column("abcdef", 5), "abcdef"},
      {report::CompanyLine("00001", ""), "Empresa: 00001 - "},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

class ReportBlock : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCombinations();
    // Set after the reset, which would clear it; 5 of the 200 risks gives the 2,50 % expected
    // below.
    ContRiscos[2] = 5;
    lines().Add("first");
    lines().Add("second");
    lines().Add("");
  }
  TMemoLines& lines() { return h.form->edLog->Lines(); }
  // Goes through h directly because lines() is not const and cannot be called here.
  std::vector<AnsiString> Written() const {
    std::vector<AnsiString> out;
    for (int i = 0; i < h.form->edLog->Lines().Count(); ++i) out.push_back(h.form->edLog->Lines().Strings(i));
    return out;
  }
  // GoogleTest builds a new fixture for each test, so each gets its own window and hooks, removed
  // again by the harness destructor.
  WindowHarness h;
};

TEST_F(ReportBlock, ARisksBlockLineByLine) {
  report::FileBlock b;
  b.IsRisks = true;
  b.CompanyCode = "01234";
  b.CompanyName = "SEGURADORA EXEMPLO";
  b.FileName = "/dados/riscos.dbf";
  b.FileCount = b.RecordCount = 200;
  // The first row gives 3 * 100 / 200 = 1,50. The second fills its 10-byte count column and gives
  // 617.283.945,00, so the percentage follows with no blank between.
  b.Fields = {{"RISCOS", "COD_SEG   ", 3, 0}, {"RISCOS", "PREMIO", 0, 1234567890}};
  b.ClassCount = 4;
  b.CoverageCount = 2;
  b.DeductibleCount = 1;
  // One case for each outcome: (1100 - 1000) / 1000 gives 10,00, a reported zero gives the text
  // instead, and (900 - 1000) / 1000 gives -10,00.
  b.Reported = {1000, 0, 1000};
  b.Sums = {1100, 50, 900};
  b.Counters = &ContRiscos;
  report::WriteFileBlock(lines(), b);

  std::vector<AnsiString> want = {
      "first",
      "second",
      "Empresa: 01234 - SEGURADORA EXEMPLO",
      AnsiString(80, '='),
      "Arquivo: /dados/riscos.dbf",
      "Total de Registros: 200",
      "",
      "Tabela              Campo               ErroNulo  %         ErroDom   %         ",
      "RISCOS              COD_SEG             3         1,50%     0         0,00%     ",
      "RISCOS              PREMIO              0         0,00%     1234567890617.283.945,00%",
      AnsiString(80, '='),
      "",
      "Quantidade de registros com o valor OUTROS no campo Classe: 4",
      "Quantidade de registros com o valor OUTROS no campo Cobertura: 2",
      "Quantidade de registros com o valor OUTROS no campo Tipo_Franq: 1",
      AnsiString(80, '='),
      "",
      Win1252("Teste de Prêmios Emitidos:"),
      Win1252("Modalidade     Valor QUP                Valor Arquivo            Diferença (%)"),
      "",
      "Residencial    1.000                    1.100                    10,00",
      Win1252("Condomínio     0                        50                       div por zero"),
      "Empresarial    1.000                    900                      -10,00",
      "",
      AnsiString(80, '='),
      "",
      Win1252("Críticas no arquivo de Riscos"),
  };
  // The 18 is written out rather than taken from TCombinationArray, so a change in the number of
  // combinations fails here.
  for (int k = 1; k <= 18; ++k) {
    want.push_back(Win1252("Crítica ") + std::to_string(k) + " - " + Criticas[k]);
    want.push_back(k == 2 ? "5        2,50 %" : "0        0,00 %");
  }
  for (const char* l : {"========================================================================="
                        "=======",
                        "Observações:",
                        "O item Total informado de Prêmios considera somente as apólices com início de "
                        "vigência no período considerado: 01/01/2023 a 31/12/2023",
                        "A companhia deverá apresentar justificativas para as difereças em relação ao ",
                        "QUP, em anexo a este relatório, quando:",
                        "1 - A diferença, em módulo, for maior que 10%",
                        "2 - Existir valor no arquivo, mas não no QUP",
                        "3 - Não existir valor no arquivo, mas existir no QUP"})
    want.push_back(Win1252(l));
  EXPECT_EQ(Written(), want);
}

TEST_F(ReportBlock, AnEmptyFileEndsAfterTheHeader) {
  report::FileBlock b;
  b.IsRisks = false;
  b.CompanyCode = "01234";
  b.FileName = "sin.dbf";
  b.Counters = &ContSinistros;
  report::WriteFileBlock(lines(), b);
  std::vector<AnsiString> want = {
      "first",
      "second",
      "Empresa: 01234 - ",
      AnsiString(80, '='),
      "Arquivo: sin.dbf",
      "Total de Registros: 0",
      "",
      "Tabela              Campo               ErroNulo  %         ErroDom   %         ",
      "",
      "Arquivo sem registros.....",
  };
  EXPECT_EQ(Written(), want);
}

TEST_F(ReportBlock, AClaimsBlockEndsWithItsOwnObservations) {
  report::FileBlock b;
  b.IsRisks = false;
  b.FileCount = b.RecordCount = 4;
  // With Sums left at zero as well, every comparison row must read div por zero, not a number.
  b.Reported = {0, 0, 0};
  b.Counters = &ContSinistros;
  report::WriteFileBlock(lines(), b);
  auto w = Written();
  // Keeps the step back of 9 from the end inside the vector; ASSERT ends the test where EXPECT
  // would go on.
  ASSERT_GE(w.size(), 20u);
  std::vector<AnsiString> tail(w.end() - 9, w.end());
  std::vector<AnsiString> want;
  for (const char* l : {"", "Observações:",
                        "A companhia deverá apresentar justificativas para as difereças em relação ao QUP,",
                        "em anexo a este relatório, quando:", "1 - A diferença, em módulo, for maior que 10%",
                        "2 - Existir valor no arquivo, mas não no QUP",
                        "3 - Não existir valor no arquivo, mas existir no QUP",
                        "As justificativas devem ser baseadas em valores, não apenas em caráter subjetivo."})
    want.push_back(Win1252(l));
  // The ruler goes in front, which makes nine lines to match the tail.
  want.insert(want.begin(), AnsiString(80, '='));
  EXPECT_EQ(tail, want);
  // No Tipo_Franq line in a claims block, and no empty line after the comparison rows.
  for (const auto& l : w) EXPECT_EQ(l.find("Tipo_Franq"), AnsiString::npos);
  auto it = std::find(w.begin(), w.end(), "Empresarial    0                        0                        div por zero");
  // Ends the test before the iterator is dereferenced if the row is missing. Empresarial is the
  // last modality, so the next line is the one after the table.
  ASSERT_NE(it, w.end());
  EXPECT_EQ(*(it + 1), AnsiString(80, '='));
}

}  // namespace
