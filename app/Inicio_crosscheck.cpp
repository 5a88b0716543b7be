// The cross-check: every claim looked up by policy and item in the risks file, through an
// NTX index built over the risks for the run and removed after it.
#include "app/Inicio_run.h"
#include "dbf/table/QdDBFDataSet.h"
#include "dbf/index/QdDBFNTX.h"
#include "platform/db/Fields.h"
#include "platform/os/SysFile.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variant.h"

namespace validation {

// Relies on the record loop having counted the claims: claims_count_ is the total and the base of
// the percentage in the closing line. Claims that share a missing key are each listed and counted.
void Run::CrossCheck() {
  TQdDBFNTX* riscos = f_.tbRiscos;
  TQdDBFNTX* sinistros = f_.tbSinistros;
  riscos->SetDBFFileName(f_.edArqRisco->Text());
  sinistros->SetDBFFileName(f_.edArqSinistro->Text());
  riscos->Open();
  sinistros->Open();

  TIndex* added = riscos->Indexes()->Add("apolice");
  // Raised as soon as the entry exists, before the cast or the index settings can throw, so it
  // stays up while an entry remains to be removed.
  index_added_ = true;
  auto* index = dynamic_cast<TQdNTXIndex*>(added);
  if (!index) throw EDatabaseError("TQdDBFNTX: the index of the cross-check is not an NTX index");
  index->SetKeyExpresion("apolice+item");
  index->SetNTXFileName(f_.ProgramDir() + "apolice.ntx");
  index->SetCreateNow(true);

  std::int32_t missing = 0;
  Add(report::Ruler());
  Add("Tipo " "Classe " + Win1252("Apólice") + AnsiString(15, ' ') + "Endosso" + AnsiString(5, ' ') + "Item" +
      AnsiString(8, ' ') + "Cobertura " + "UF");
  // The claims' values by position, read as the record loop reads them.
  const auto at = [sinistros](const char* name) { return sinistros->FieldByName(name)->Index(); };
  const int apolice = at("apolice"), item = at("item");
  const int columns[] = {at("tipo"), at("classe"), apolice, at("endosso"), item, at("cobertura")};
  // These repeat the widths of the headings above: "Apólice" is 7 characters plus 15 blanks, hence
  // 22. The uf text ends the line unpadded.
  const std::size_t widths[] = {5, 7, 22, 12, 12, 10};
  const int uf = at("uf");
  RecordValues claim;
  claim.Start(sinistros);
  // Both steps also run after a continue; without claim.Next() the values kept for one claim would
  // answer for the next.
  for (sinistros->First(); !sinistros->Eof(); sinistros->Next(), claim.Next()) {
    // Policy directly followed by item, the same order as the index expression.
    AnsiString key(claim.Text(apolice));
    key += claim.Text(item);
    if (riscos->FindKey({Variant(std::move(key))})) continue;
    qd::CheckedInc(missing);
    AnsiString line;
    for (std::size_t c = 0; c < std::size(columns); ++c)
      line += report::Column(AnsiString(claim.Text(columns[c])), widths[c]);
    line += claim.Text(uf);
    Add(line);
  }
  Add(report::Ruler());
  Add("");
  Add(IntToStr(missing) + Win1252(" sinistros sem apólice no período, num total de ") + IntToStr(claims_count_) +
      " sinistros (" + report::Share(missing, claims_count_) + "%).");

  // The index file goes last, after the table that uses it is closed.
  riscos->Indexes()->Delete(0);
  riscos->DBFIndexDefs()->Delete(0);
  index_added_ = false;
  riscos->Close();
  sinistros->Close();
  DeleteFile(f_.ProgramDir() + "apolice.ntx");
}

}  // namespace validation
