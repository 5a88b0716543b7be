// The structure check of a data file and the record loop with its field tests.
#include <optional>
#include <vector>

#include "app/Inicio_run.h"
#include "dbf/QdDBFDataSet.h"
#include "memtable/rwdMemTable.h"
#include "platform/db/Fields.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variant.h"

namespace validation {

namespace {

// A rule flag that is Null (blank in the rule file) equals no number, so its test is off.
bool FlagIs(const TField* Flag, std::int32_t Value) { return !Flag->IsNull() && Flag->AsInteger() == Value; }

AnsiString PadLeft(const AnsiString& s, std::size_t width) {
  return s.size() >= width ? s : AnsiString(width - s.size(), ' ') + s;
}

// The fields of the data file that the record loop reads by name, found once per file.
struct NamedFields {
  TField* Date;   // INICIO_VIG or D_AVISO
  TField* Type;   // TIPO
  TField* Value;  // PREMIO or INDENIZ
  TField* Class;
  TField* Coverage;
  TField* Deductible;  // risks only
};

}  // namespace

bool Run::SeekFirstRule(std::int32_t Table) {
  TrwdMemTable* estrut = f_.rwdEstrutTab;
  TField* tabela = estrut->FieldByName("tabela");
  // Bounded by the end of the rules: a table number without rule rows finds none.
  for (estrut->First(); !estrut->Eof(); estrut->Next())
    if (FlagIs(tabela, Table)) return true;
  return false;
}

bool Run::CheckStructure(const FileState& File) {
  try {
    if (!SeekFirstRule(File.Number)) return false;
    TrwdMemTable* estrut = f_.rwdEstrutTab;
    TField* tabela = estrut->FieldByName("tabela");
    TField* campo = estrut->FieldByName("campo");
    TField* tipo = estrut->FieldByName("tipo");
    TField* tamanho = estrut->FieldByName("tamanho");
    TField* ordem = estrut->FieldByName("ordem");
    const int fieldCount = f_.tbDados->FieldCount();
    int matches = 0;
    for (; !estrut->Eof() && FlagIs(tabela, File.Number); estrut->Next()) {
      const std::int32_t position = IntOrZero(ordem);
      if (position < 1 || position > fieldCount) throw ERangeError("Rule position outside the file's fields");
      TField* field = f_.tbDados->Fields()->Fields(position - 1);
      if (Trim(Text(campo)) == Trim(field->FullName()) && FlagIs(tipo, static_cast<std::int32_t>(field->DataType())) &&
          FlagIs(tamanho, field->Size()))
        ++matches;
    }
    return matches == fieldCount;
  } catch (const std::exception&) {
    return false;
  }
}

void Run::TestFields(const FileState& File) {
  TQdDBFNTX* dados = f_.tbDados;
  TrwdMemTable* estrut = f_.rwdEstrutTab;
  TField* nulo = estrut->FieldByName("nulo");
  TField* zerosesq = estrut->FieldByName("zerosesq");
  TField* data = estrut->FieldByName("data");
  TField* zeros = estrut->FieldByName("zeros");
  TField* dominio = estrut->FieldByName("dominio");
  TField* tipo = estrut->FieldByName("tipo");
  TField* tamanho = estrut->FieldByName("tamanho");
  TField* depende = estrut->FieldByName("depende");
  TField* erroNulo = estrut->FieldByName("erroNulo");
  TField* erroDom = estrut->FieldByName("erroDom");

  const int count = dados->FieldCount();
  for (int i = 0; i < count; ++i) {
    // A position without a rule row has nothing to test, and no other row is touched.
    if (!estrut->FindKey({Variant(File.Number), Variant(i + 1)})) continue;
    TField* v = dados->Fields()->Fields(i);
    const AnsiString text = Text(v);
    const bool isString = FlagIs(tipo, 1);
    std::int32_t nullErrors = 0, domainErrors = 0;

    if (FlagIs(nulo, 0) && (v->IsNull() || (isString && Trim(text).empty()))) ++nullErrors;
    if (FlagIs(zerosesq, 1) && !f_.TamanhoExato(text, IntOrZero(tamanho))) ++domainErrors;
    if (FlagIs(data, 1) && FlagIs(zeros, 1) && text != AnsiString(static_cast<std::size_t>(v->Size()), '0') &&
        !f_.DataValida(text))
      ++domainErrors;
    if (FlagIs(dominio, 1)) {
      bool found = false;
      // A numeric value that is Null cannot be an allowed value.
      if (isString || !v->IsNull()) {
        const AnsiString first = PadLeft(isString ? Trim(text) : IntToStr(v->AsInteger()), 8);
        const AnsiString dependsOn = Trim(Text(depende));
        const AnsiString second = dependsOn.empty() ? AnsiString("  ") : PadLeft(Trim(Text(dados->FieldByName(dependsOn))), 2);
        // The allowed values are held in 8 and 2 characters: a longer key would be cut to
        // an allowed value by the search, so it never matches.
        found = first.size() <= 8 && second.size() <= 2 &&
                f_.rwdAnexos->FindKey({Variant(File.Number), Variant(i + 1), Variant(UpperCase(first)),
                                       Variant(UpperCase(second))});
      }
      if (!found) ++domainErrors;
    }
    if (nullErrors || domainErrors) {
      estrut->Edit();
      erroNulo->SetAsInteger(qd::CheckedAdd(IntOrZero(erroNulo), nullErrors));
      erroDom->SetAsInteger(qd::CheckedAdd(IntOrZero(erroDom), domainErrors));
      estrut->Post();
    }
  }
}

void Run::RecordLoop(FileState& File) {
  TQdDBFNTX* dados = f_.tbDados;
  const bool risks = File.IsRisks();
  TField* codSeg = dados->FieldByName("cod_seg");
  // The other named fields are read from the first tested record on: a file that has no
  // record to test never needs them.
  std::optional<NamedFields> named;
  std::array<double, 3>& sums = risks ? premium_sums_ : claim_sums_;

  for (; !dados->Eof(); dados->Next()) {
    qd::CheckedInc(File.RecordCount);
    if (Text(codSeg) != company_.Code) {
      Add("Erro: mais de uma empresa encontrada no arquivo da tabela " + File.Name);
      File.Valid = 0;
      break;
    }
    TestFields(File);
    if (!named)
      named = NamedFields{dados->FieldByName(risks ? "INICIO_VIG" : "D_AVISO"), dados->FieldByName("TIPO"),
                          dados->FieldByName(risks ? "PREMIO" : "INDENIZ"),  dados->FieldByName("Classe"),
                          dados->FieldByName("Cobertura"),
                          risks ? dados->FieldByName("Tipo_Franq") : nullptr};
    const NamedFields& n = *named;

    if (!n.Date->IsNull()) {
      const AnsiString when = Text(n.Date);
      if (when >= company_.PeriodStart && when <= company_.PeriodEnd) {
        const std::int32_t kind = IntOrZero(n.Type);
        if (kind >= 1 && kind <= 3) sums[static_cast<std::size_t>(kind - 1)] += FloatOrZero(n.Value);
      }
    }

    const std::int32_t classe = IntOrZero(n.Class);
    const std::int32_t cobertura = IntOrZero(n.Coverage);
    if (classe == 99) qd::CheckedInc(File.ClassCount);
    if (cobertura == 9999) qd::CheckedInc(File.CoverageCount);
    if (risks && Text(n.Deductible) == "5") qd::CheckedInc(File.DeductibleCount);
    if (risks)
      f_.ContaRiscos(IntOrZero(n.Type), classe, cobertura);
    else
      f_.ContaSinistros(IntOrZero(n.Type), classe, cobertura);
  }
  (risks ? risks_count_ : claims_count_) = File.RecordCount;
}

}  // namespace validation
