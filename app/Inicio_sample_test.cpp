// The program over its sample set: the whole report, line for line and byte for byte, with the
// date boxes it shows; then one change to the sample at a time. The expected texts were worked
// out by hand (app/sample/expected_report_notes.md), not taken from a run.
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/Inicio_testing.h"
#include "app/sample/MakeSample.h"
#include "dbf/table/QdDBFDataSet.h"
#include "platform/testing/TestSupport.h"
#include "platform/os/ShellOpen.h"

namespace {

namespace fs = std::filesystem;
using qd::testing::WindowHarness;
using Lines = std::vector<AnsiString>;

// Where the expected report and the shipped set live.
fs::path SampleSource() {
  // QD_TEST_DATA, when set, replaces the folder of this source file as the root; both ways end in
  // the folder "sample".
  const char* root = std::getenv("QD_TEST_DATA");
  return (root ? fs::path(root) / "app" : fs::path(__FILE__).parent_path()) / "sample";
}

using qd::test::ReadAll;

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not expanded again. The searched text must not be empty, or the loop would never end.
std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// The lines of a text whose every line ends in CR LF.
Lines SplitCrLf(const std::string& text) {
  Lines out;
  std::size_t from = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", from)) {
    out.emplace_back(text.substr(from, at - from));
    from = at + 2;
  }
  // The position reaches the end of the text only when the last line is closed too: "a", CR LF, CR
  // LF gives the lines "a" and "", and stops at 5 of 5.
  EXPECT_EQ(from, text.size()) << "text after the last CR LF";
  return out;
}

Lines Join(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const char* const kPlaceholder = "%SAMPLE_DIR%";

// A folder of its own per run: the rule files, DadosQup.DBF and both data files side by side,
// as beside the program.
class SampleFolder {
 public:
  // The folder without its trailing '/', as the expected report writes it.
  std::string Dir() const { return scratch_.Path().substr(0, scratch_.Path().size() - 1); }
  std::string Path(const char* name) const { return scratch_.Path(name); }

 private:
  qd::test::ScratchFolder scratch_;
};

struct RunResult {
  Lines lines;
  std::vector<AnsiString> boxes;
};

// One press of "&Criticar" over the set in the folder; checks what every run must leave.
RunResult PressCriticar(const SampleFolder& folder, bool fillBoxes, WindowHarness& h) {
  // The rule files are looked for in the program folder, while the two data files come from the
  // boxes. An empty box makes the run pass over that file.
  h.form->SetProgramDir(folder.Dir());
  h.form->edArqRisco->SetText(fillBoxes ? folder.Path(sample::kRiscos) : "");
  h.form->edArqSinistro->SetText(fillBoxes ? folder.Path(sample::kSinistros) : "");
  h.form->btnOk->Click();
  RunResult r;
  const TMemoLines& log = h.form->edLog->Lines();
  for (int i = 0; i < log.Count(); ++i) r.lines.push_back(log.Strings(i));
  // The harness keeps gathering boxes from press to press, so a test that presses twice on one
  // harness clears its requests in between.
  r.boxes = h.Boxes();
  EXPECT_FALSE(fs::exists(folder.Path("apolice.ntx"))) << "the cross-check's index file is left behind";
  EXPECT_EQ(h.form->tbRiscos->Indexes()->Count(), 0);
  EXPECT_EQ(h.form->tbRiscos->DBFIndexDefs()->Count(), 0);
  EXPECT_EQ(h.form->ProgressBar->Position(), 0);
  return r;
}

void ExpectSameLines(const Lines& actual, const Lines& expected) {
  // Only the lines both reports have are compared one by one, so a short report is never read past
  // its end; the difference in length is reported after them.
  const std::size_t n = std::min(actual.size(), expected.size());
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(actual[i], expected[i]) << "report line " << i;
  EXPECT_EQ(actual.size(), expected.size()) << "number of report lines";
}

std::vector<AnsiString> DateBoxes(std::initializer_list<const char*> values) {
  std::vector<AnsiString> out;
  for (const char* v : values) out.push_back(Win1252("Data Inválida : ") + v);
  return out;
}

// The main expected report, with the folder of this run in place of the placeholder.
std::string ExpectedText(const SampleFolder& folder) {
  const std::string raw = ReadAll(SampleSource() / "expected_report.txt");
  // A check that does not stop the test, because a fatal one cannot be used in a function that
  // returns a value.
  EXPECT_FALSE(raw.empty()) << "app/sample/expected_report.txt is missing";
  return ReplaceAll(raw, kPlaceholder, folder.Dir());
}

TEST(SampleSet, TheGeneratorReproducesTheShippedFiles) {
  SampleFolder folder;
  sample::WriteSampleSet(folder.Dir());
  for (const char* name :
       {sample::kTabelas, sample::kAnexos, sample::kDadosQup, sample::kRiscos, sample::kSinistros}) {
    SCOPED_TRACE(name);
    const fs::path shipped = SampleSource() / "data" / name;
    ASSERT_TRUE(fs::exists(shipped)) << shipped << " is not shipped";
    const std::string bytes = ReadAll(folder.Path(name));
    EXPECT_FALSE(bytes.empty());
    // Compared as a plain truth value, so that a difference does not print two whole binary files
    // into the test log.
    EXPECT_TRUE(bytes == ReadAll(shipped)) << "the generator no longer writes the shipped bytes";
  }
}

TEST(SampleRun, TheWholeReportItsDateBoxesAndItsExport) {
  SampleFolder folder;
  sample::WriteSampleSet(folder.Dir());
  WindowHarness h;  // after the generator, which puts the system clock back
  std::vector<std::vector<std::string>> launched;
  SetShellLauncher([&launched](const std::vector<std::string>& argv) {
    launched.push_back(argv);
    return TLaunchOutcome{};
  });

  const RunResult r = PressCriticar(folder, true, h);
  const std::string expected = ExpectedText(folder);
  ExpectSameLines(r.lines, SplitCrLf(expected));
  // Both dates have eight digits but name no day of the calendar: 20231315 has month 13, and
  // 20230230 is the 30th of February.
  EXPECT_EQ(r.boxes, DateBoxes({"20231315", "20230230"}));

  // The date boxes of the run are dropped here, so the check for no boxes further down speaks of
  // the export alone.
  h.requests.clear();
  h.accept_dialogs = true;
  h.dialog_answer = folder.Path("relatorio.txt");
  h.form->btnExporta->Click();
  SetShellLauncher(nullptr);
  EXPECT_TRUE(ReadAll(folder.Path("relatorio.txt")) == expected) << "the exported bytes differ";
  EXPECT_TRUE(h.Boxes().empty());
  EXPECT_EQ(launched.size(), 1u);

  // A second press gives the same report: nothing of the first run is carried over.
  h.requests.clear();
  const RunResult again = PressCriticar(folder, true, h);
  ExpectSameLines(again.lines, r.lines);
  EXPECT_EQ(again.boxes, r.boxes);
}

// The main report cut where its parts meet (line numbers as in the notes).
struct Sections {
  Lines all;
  Lines open, risks, claims, cross, close;  // risks and claims with the run's empty line after
};

// Cuts the report at lines found by their text, so the sections follow the expected file when a
// block grows. The opening is fixed at three lines. A missing line is reported as a failure and
// gives the size of the report as its position.
Sections Cut(const Lines& all, const SampleFolder& folder) {
  Sections s;
  s.all = all;
  auto find = [&](const AnsiString& line) {
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i] == line) return i;
    ADD_FAILURE() << "no line " << line;
    return all.size();
  };
  // One line back, because a block starts with the ruler above its "Arquivo:" line.
  const std::size_t claims = find("Arquivo: " + folder.Path(sample::kSinistros)) - 1;
  const std::size_t cross = find(Win1252("Tipo Classe Apólice               Endosso     Item        Cobertura UF")) - 1;
  // The closing part is the six lines Execute adds last: empty, ruler, empty, end time, empty,
  // ruler. In a report of 169 lines it starts at index 163.
  const std::size_t close = all.size() - 6;
  s.open.assign(all.begin(), all.begin() + 3);
  s.risks.assign(all.begin() + 3, all.begin() + static_cast<long>(claims));
  s.claims.assign(all.begin() + static_cast<long>(claims), all.begin() + static_cast<long>(cross));
  s.cross.assign(all.begin() + static_cast<long>(cross), all.begin() + static_cast<long>(close));
  s.close.assign(all.begin() + static_cast<long>(close), all.end());
  return s;
}

const AnsiString kRuler(80, '=');

Lines EmptyRisks() { return {kRuler, "", Win1252("Arquivo de riscos vazio ou não selecionado."), ""}; }
Lines EmptyClaims() { return {kRuler, "", Win1252("Arquivo de sinistros vazio ou não selecionado."), ""}; }
AnsiString StructureError(const char* table) {
  AnsiString name(table);
  // The run prints the name untrimmed, so the blanks belong to the expected line: "RISCOS" is
  // followed by 14 of them.
  name.resize(20, ' ');  // the table name as the rule file holds it
  return "Erro: estrutura incorreta na tabela " + name;
}

// Works on its own copy, so the main report stays whole for the caller. Keys are line indexes from
// 0, and one beyond the report throws instead of writing past the end.
Lines Replaced(Lines lines, const std::map<std::size_t, AnsiString>& changes) {
  for (const auto& [i, text] : changes) lines.at(i) = text;
  return lines;
}

// One change to the sample and the report it must give. The expected lines are built from the
// sections of the main report, so a case spells out only what differs from it.
struct VariantCase {
  const char* what;
  sample::SampleVariant data;
  bool fillBoxes;
  std::function<Lines(const Sections&, const SampleFolder&)> expected;
  std::vector<AnsiString> boxes;
};

TEST(SampleRun, EachVariantChangesOnlyItsLines) {
  const std::vector<VariantCase> cases = {
      {"both boxes empty",
       {},
       false,
       [](const Sections& s, const SampleFolder&) {
         // With no file opened there is no company to name, so the third line, which holds the
         // company in the main report, stays empty. Neither count leaves 0, which brings both
         // notices and no cross-check.
         return Join({{s.open[0], s.open[1], ""}, EmptyRisks(), EmptyClaims(), s.close});
       },
       {}},
      {"one field more in the risks file",
       {.ExtraRiskField = true},
       true,
       [](const Sections& s, const SampleFolder&) {
         // The rejected file never reaches the record loop: it has no block, raises no date boxes
         // and leaves the risks count at 0. That count brings the notice and keeps the cross-check
         // away, although the claims file is good.
         return Join({s.open, {StructureError("RISCOS")}, s.claims, EmptyRisks(), s.close});
       },
       DateBoxes({})},
      {"a second company code in the claims file",
       {.SecondCompanyInClaims = true},
       true,
       [](const Sections& s, const SampleFolder&) {
         AnsiString name("SINISTROS");
         name.resize(20, ' ');
         // A file found invalid while its records are read gets neither a block nor the empty line
         // after it, and as the last file opened it also stops the cross-check. No notice about
         // empty claims follows, since records had been counted by then.
         return Join({s.open, s.risks, {"Erro: mais de uma empresa encontrada no arquivo da tabela " + name}, s.close});
       },
       DateBoxes({"20231315", "20230230"})},
      {"an empty risks file",
       {.EmptyRisks = true},
       true,
       [](const Sections& s, const SampleFolder& folder) {
         // An empty file still has the right structure, so its block is written, with a message in
         // place of the field rows. The notice comes as well, but only after the claims block,
         // when the table loop is over.
         const Lines block = {kRuler,
                              "Arquivo: " + folder.Path(sample::kRiscos),
                              "Total de Registros: 0",
                              "",
                              s.all[7],  // the column header
                              "",
                              "Arquivo sem registros.....",
                              ""};
         return Join({s.open, block, s.claims, EmptyRisks(), s.close});
       },
       DateBoxes({})},
      {"the company missing from DadosQup.DBF",
       {.CompanyMissing = true},
       true,
       [](const Sections& s, const SampleFolder&) {
         // The code comes from the data file and stays, while the name and the reported values are
         // missing. The three class rows therefore change in both blocks, at 27 to 29 for risks
         // and at 103 to 105 for claims.
         const AnsiString residencial = "Residencial    0                        0                        div por zero";
         const AnsiString condominio = Win1252("Condomínio     0                        0                        div por zero");
         const AnsiString empresarial = "Empresarial    0                        0                        div por zero";
         return Replaced(s.all, {{2, "Empresa: 05231 - "},
                                 {27, residencial},
                                 {28, condominio},
                                 {29, empresarial},
                                 {103, residencial},
                                 {104, condominio},
                                 {105, empresarial}});
       },
       DateBoxes({"20231315", "20230230"})},
      {"the deleted risk kept: the claim that matched only it is found",
       {.DeletedRiskKept = true},
       true,
       [](const Sections& s, const SampleFolder&) {
         // The risks block now counts over 22 records: 1 is 4,55%, 2 is 9,09%, 3 is 13,64% and 5
         // is 22,73%. In the cross-check, 2 of 15 claims are left without a policy, which is
         // 13,33%.
         Lines lines = Replaced(
             s.all,
             {{5, "Total de Registros: 22"},
              {9, "RISCOS              APOLICE             0         0,00%     2         9,09%     "},
              {10, "RISCOS              ITEM                0         0,00%     1         4,55%     "},
              {11, "RISCOS              INICIO_VIG          1         4,55%     5         22,73%    "},
              {12, "RISCOS              TIPO                0         0,00%     1         4,55%     "},
              {13, "RISCOS              CLASSE              0         0,00%     2         9,09%     "},
              {15, "RISCOS              TIPO_FRANQ          0         0,00%     2         9,09%     "},
              {16, "RISCOS              PREMIO              1         4,55%     0         0,00%     "},
              {27, "Residencial    7.000                    7.921                    13,15"},
              {35, "3        13,64 %"},
              {37, "2        9,09 %"},
              {39, "1        4,55 %"},
              {41, "1        4,55 %"},
              {43, "1        4,55 %"},
              {45, "1        4,55 %"},
              {47, "1        4,55 %"},
              {53, "2        9,09 %"},
              {63, "1        4,55 %"},
              {65, "1        4,55 %"},
              {67, "2        9,09 %"},
              {69, "2        9,09 %"},
              {162, Win1252("2 sinistros sem apólice no período, num total de 15 sinistros (13,33%).")}});
         // Erased after the replacements, whose indexes are those of the main report. Done first,
         // it would move the closing count from 162 to 161 and the replacement would hit the wrong
         // line.
         lines.erase(lines.begin() + 158);  // P0000010/0001 is listed no more
         return lines;
       },
       DateBoxes({"20231315", "20230230"})},
      {"a rule file ordered RISCOS, SINISTROS, RISCOS",
       {.RisksRulesRepeated = true},
       true,
       [](const Sections& s, const SampleFolder&) {
         // Both errors stand before the claims block although SINISTROS lies between the two in
         // the rule file, so the table loop meets both RISCOS rows first.
         return Join({s.open, {StructureError("RISCOS"), StructureError("RISCOS")}, s.claims, EmptyRisks(), s.close});
       },
       DateBoxes({})},
  };

  // Each case has its own folder and window, so no file or setting passes from one to the next.
  // The expected text is made for that folder, because the report names the full paths.
  for (const VariantCase& c : cases) {
    SCOPED_TRACE(c.what);
    SampleFolder folder;
    const Sections main = Cut(SplitCrLf(ExpectedText(folder)), folder);
    // The cases address lines by fixed indexes up to 162, so a main report of another length ends
    // the test here rather than giving misleading differences.
    ASSERT_EQ(main.all.size(), 169u);
    sample::WriteSampleSet(folder.Dir(), c.data);
    WindowHarness h;
    const RunResult r = PressCriticar(folder, c.fillBoxes, h);
    ExpectSameLines(r.lines, c.expected(main, folder));
    EXPECT_EQ(r.boxes, c.boxes);
  }
}

}  // namespace

namespace {

// Whatever ends a run, it closes what it opened and the next run starts clean.
TEST(SampleRun, ARunEndedByAnErrorLeavesNothingBehind) {
  SampleFolder folder;
  sample::WriteSampleSet(folder.Dir());
  WindowHarness h;
  h.form->SetProgramDir(folder.Dir());
  h.form->edArqRisco->SetText(folder.Path(sample::kRiscos));
  // The risks file is good and is read first, so the failure comes in the middle of the run, when
  // the claims file is opened.
  h.form->edArqSinistro->SetText(folder.Path("missing.dbf"));
  h.form->btnOk->Click();
  const std::vector<AnsiString> boxes = h.Boxes();
  // Fatal, because the last box is read next and an empty list has none. The error is looked for
  // at the end, behind any date boxes the risks file raised.
  ASSERT_FALSE(boxes.empty());
  EXPECT_NE(boxes.back().find("missing.dbf"), AnsiString::npos) << boxes.back();
  for (TQdDBFNTX* t : {h.form->tbDados, h.form->tbTabelas, h.form->tbAnexos, h.form->tbRiscos,
                       h.form->tbSinistros, h.form->tbDadosQup})
    EXPECT_FALSE(t->Active()) << t->Name();
  // The bar had already been moved to 25 for the risks file, so 0 here is the work of Cleanup.
  EXPECT_EQ(h.form->ProgressBar->Position(), 0);
  EXPECT_FALSE(fs::exists(folder.Path("apolice.ntx")));
  // The report keeps what was written before the failure.
  EXPECT_GT(h.form->edLog->Lines().Count(), 3);

  h.requests.clear();
  // The same window is pressed again, so a table left open or an index left behind by the failed
  // run would show up here.
  const RunResult r = PressCriticar(folder, true, h);
  ExpectSameLines(r.lines, SplitCrLf(ExpectedText(folder)));
}

}  // namespace
