// The validation run behind "&Criticar": the frame of the report and the table loop.
#include "app/Inicio_run.h"
#include "dbf/table/QdDBFDataSet.h"
#include "memtable/rwdMemTable.h"
#include "platform/db/Fields.h"
#include "platform/os/SysFile.h"
#include "platform/rtl/DateTime.h"

namespace validation {

// Carries one press of the button from the opening lines of the report to the closing ones, all
// written into the edLog memo. Execute takes the table list row by row, opens the chosen data file
// in tbDados, checks its structure, reads its records and has WriteBlock report them. Company,
// counts and sums stay in Run between these steps, so the cross-check and the empty-file notices
// can use them after the loop. A failure leaves Execute as an exception, and btnOkClick calls
// Cleanup before passing it on.
void Run::Execute() {
  TMemoLines& log = f_.edLog->Lines();
  log.Clear();
  Add(Win1252("Início do processamento: ") + DateTimeToStr(Now()));
  Add(Win1252("Período de análise: 01/01/2023 a 31/12/2023"));
  Add("");
  ResetCombinations();
  LoadRules();

  TrwdMemTable* tabelas = f_.rwdTabelas;
  TField* tabela = tabelas->FieldByName("tabela");
  TField* ordem = tabelas->FieldByName("ordem");
  while (!tabelas->Eof()) {
    FileState file;
    file.Name = Text(tabela);
    file.Number = IntOrZero(ordem);
    // The list moves on before any test, so each continue below goes to the next row and cannot
    // repeat this one.
    tabelas->Next();
    TEdit* box = file.IsRisks() ? f_.edArqRisco : f_.edArqSinistro;
    if (Trim(box->Text()).empty()) continue;

    f_.tbDados->SetDBFFileName(box->Text());
    f_.tbDados->Open();
    last_ = file;
    if (company_.Code.empty()) LookUpCompany();
    if (!CheckStructure(file)) {
      Add("Erro: estrutura incorreta na tabela " + file.Name);
      f_.tbDados->Close();
      continue;
    }
    file.StructureOk = 1;
    file.Valid = 1;
    f_.ProgressBar->SetPosition(file.IsRisks() ? 25 : 50);
    RecordLoop(file);
    // The copy taken at opening still has StructureOk and Valid at 0; this one carries what
    // RecordLoop left, for the cross-check condition after the loop.
    last_ = file;
    if (file.Valid != 1) {
      f_.tbDados->Close();
      continue;
    }
    WriteBlock(file);
    Add("");
    f_.tbDados->Close();
  }
  f_.ProgressBar->SetPosition(75);

  // The flags are those of the last file opened, so the counts are needed too: a rejected risks
  // file followed by good claims passes the flags and stops at a risks count of 0.
  if (last_.StructureOk == 1 && last_.Valid == 1 && risks_count_ != 0 && claims_count_ != 0) CrossCheck();

  if (risks_count_ == 0) {
    Add(report::Ruler());
    Add("");
    Add(Win1252("Arquivo de riscos vazio ou não selecionado."));
    Add("");
  }
  if (claims_count_ == 0) {
    Add(report::Ruler());
    Add("");
    Add(Win1252("Arquivo de sinistros vazio ou não selecionado."));
    Add("");
  }
  f_.ProgressBar->SetPosition(90);
  f_.tbDadosQup->Close();
  Add("");
  Add(report::Ruler());
  Add("");
  Add("Fim do processamento: " + DateTimeToStr(Now()));
  Add("");
  Add(report::Ruler());
  f_.ProgressBar->SetPosition(0);
}

void Run::WriteBlock(const FileState& File) {
  report::FileBlock b;
  b.IsRisks = File.IsRisks();
  b.CompanyCode = company_.Code;
  b.CompanyName = company_.Name;
  b.FileName = (File.IsRisks() ? f_.edArqRisco : f_.edArqSinistro)->Text();
  b.FileCount = File.IsRisks() ? risks_count_ : claims_count_;
  b.RecordCount = File.RecordCount;
  // The seek leaves the cursor on the table's first rule row and the loop ends at the first row of
  // another table, so a table's rows must lie together.
  if (SeekFirstRule(File.Number)) {
    TrwdMemTable* estrut = f_.rwdEstrutTab;
    TField* tabela = estrut->FieldByName("tabela");
    TField* campo = estrut->FieldByName("campo");
    TField* erroNulo = estrut->FieldByName("erroNulo");
    TField* erroDom = estrut->FieldByName("erroDom");
    for (; !estrut->Eof() && !tabela->IsNull() && tabela->AsInteger() == File.Number; estrut->Next())
      b.Fields.push_back({File.Name, Text(campo), IntOrZero(erroNulo), IntOrZero(erroDom)});
  }
  b.ClassCount = File.ClassCount;
  b.CoverageCount = File.CoverageCount;
  b.DeductibleCount = File.DeductibleCount;
  b.Reported = File.IsRisks() ? company_.Premiums : company_.Claims;
  b.Sums = File.IsRisks() ? premium_sums_ : claim_sums_;
  b.Counters = File.IsRisks() ? &ContRiscos : &ContSinistros;
  report::WriteFileBlock(f_.edLog->Lines(), b);
}

void Run::Cleanup() noexcept {
  auto quietly = [](auto&& step) {
    try {
      step();
    } catch (...) {
      // Cleaning up after a failed run must not hide the failure that ended it.
    }
  };
  if (index_added_) {
    quietly([&] {
      if (f_.tbRiscos->Indexes()->Count() > 0) f_.tbRiscos->Indexes()->Delete(0);
    });
    quietly([&] {
      if (f_.tbRiscos->DBFIndexDefs()->Count() > 0) f_.tbRiscos->DBFIndexDefs()->Delete(0);
    });
    // Cleared even when a removal failed, so a second Cleanup does not delete whatever index then
    // stands first.
    index_added_ = false;
  }
  for (TQdDBFNTX* t : {f_.tbDados, f_.tbTabelas, f_.tbAnexos, f_.tbRiscos, f_.tbSinistros, f_.tbDadosQup})
    quietly([t] { t->Close(); });
  quietly([&] {
    const AnsiString ntx = f_.ProgramDir() + "apolice.ntx";
    if (FileExists(ntx)) DeleteFile(ntx);
  });
  quietly([&] { f_.ProgressBar->SetPosition(0); });
}

}  // namespace validation

void TfrmInicio::btnOkClick(TObject*) {
  validation::Run run(*this);
  try {
    run.Execute();
  } catch (...) {
    // Whatever ended the run, the next one starts clean; the message box comes after.
    run.Cleanup();
    throw;
  }
}
