// Loading the rule tables into memory tables, and the look-up of the company's figures.
#include "app/Inicio_run.h"
#include "dbf/table/QdDBFDataSet.h"
#include "memtable/rwdMemTable.h"
#include "platform/db/Fields.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/Variant.h"

namespace validation {

// Loads the rule files into indexed memory tables and finds the company's declared figures.
// Run::LoadRules reads tabelas.dbf twice, first to number the table names and then to store the
// field rules under those numbers, and afterwards turns the names in anexos.dbf into numbers
// through both results, so the passes cannot change places. It leaves tbDadosQup open, which
// LookUpCompany needs. The small converters here read Null as empty text or zero.
AnsiString Text(const TField* Field) { return Field->IsNull() ? AnsiString() : Field->AsString(); }
std::int32_t IntOrZero(const TField* Field) { return Field->IsNull() ? 0 : Field->AsInteger(); }
double FloatOrZero(const TField* Field) { return Field->IsNull() ? 0.0 : Field->AsFloat(); }

namespace {

// Both sides of the load use this filter. The text is trimmed, so padding does not matter, and a
// Null compares as empty.
bool BelongsToLine(TDataSet* t) { return Trim(Text(t->FieldByName("ramo"))) == kLine; }

// Rebuilds a memory table from nothing: old definitions are cleared first, so a repeated load does
// not add them twice. Every index list must contain an "index1", which is selected at the end.
void Define(TrwdMemTable* m, std::initializer_list<std::pair<const char*, std::pair<TFieldType, int>>> fields,
            std::initializer_list<std::pair<const char*, const char*>> indexes) {
  m->Close();
  m->FieldDefs()->Clear();
  for (const auto& [name, type] : fields) m->FieldDefs()->Add(name, type.first, type.second, false);
  m->IndexDefs()->Clear();
  for (const auto& [name, on] : indexes) m->IndexDefs()->Add(name, on, {});
  m->CreateTable();
  m->Open();
  m->SetIndexName("index1");
}

// The row's value copied as read: a blank number stays Null.
void Copy(TDataSet* from, const char* column, TDataSet* to) {
  to->FieldByName(column)->SetValue(from->FieldByName(column)->Value());
}

}  // namespace

void Run::LoadRules() {
  const AnsiString dir = f_.ProgramDir();
  TrwdMemTable* tabelas = f_.rwdTabelas;
  Define(tabelas, {{"ordem", {ftInteger, 0}}, {"tabela", {ftString, 20}}}, {{"index1", "tabela"}});

  f_.tbTabelas->SetDBFFileName(dir + "tabelas.dbf");
  f_.tbTabelas->Open();
  std::int32_t number = 1;
  AnsiString previous;
  for (; !f_.tbTabelas->Eof(); f_.tbTabelas->Next()) {
    if (!BelongsToLine(f_.tbTabelas)) continue;
    const AnsiString name = Text(f_.tbTabelas->FieldByName("tabela"));
    // Only neighbouring repeats are dropped, so the rows of one table are expected to stand
    // together: A, A, B gives A number 1 and B number 2. A blank name at the very start equals the
    // empty previous and gets no number.
    if (name == previous) continue;
    tabelas->Append();
    tabelas->FieldByName("ordem")->SetAsInteger(number);
    tabelas->FieldByName("tabela")->SetAsString(name);
    tabelas->Post();
    previous = name;
    number = qd::CheckedAdd(number, 1);
  }
  f_.tbTabelas->Close();

  TrwdMemTable* estrut = f_.rwdEstrutTab;
  Define(estrut,
         {{"tabela", {ftInteger, 0}},   {"campo", {ftString, 10}},  {"depende", {ftString, 10}},
          {"tipo", {ftInteger, 0}},     {"tamanho", {ftInteger, 0}}, {"dominio", {ftInteger, 0}},
          {"nulo", {ftInteger, 0}},     {"data", {ftInteger, 0}},    {"positivo", {ftInteger, 0}},
          {"zeros", {ftInteger, 0}},    {"erroNulo", {ftInteger, 0}}, {"erroDom", {ftInteger, 0}},
          {"ordem", {ftInteger, 0}},    {"nometab", {ftString, 20}}, {"zerosesq", {ftInteger, 0}},
          {"soma", {ftInteger, 0}},     {"total", {ftFloat, 0}}},
         {{"index1", "tabela;campo"}, {"index2", "tabela;ordem"}});

  // Opening the file again starts the second pass at its first row.
  f_.tbTabelas->Open();
  for (; !f_.tbTabelas->Eof(); f_.tbTabelas->Next()) {
    TDataSet* row = f_.tbTabelas;
    if (!BelongsToLine(row)) continue;
    const AnsiString name = Text(row->FieldByName("tabela"));
    // A table name the list could not hold has no number: the row is left out rather
    // than given whatever number happens to be current.
    if (!tabelas->FindKey({Variant(name)})) continue;
    // FindKey has left tabelas on the matching row, so this is the number the name got in the
    // first pass.
    const Variant number = tabelas->FieldByName("ordem")->Value();
    estrut->Append();
    estrut->FieldByName("tabela")->SetValue(number);
    // Cut to the 10 characters of the column; the search for an attachment's field cuts its key
    // the same way, or long names would never match.
    estrut->FieldByName("campo")->SetAsString(Text(row->FieldByName("campo")).substr(0, 10));
    estrut->FieldByName("depende")->SetAsString(Text(row->FieldByName("depende")).substr(0, 10));
    for (const char* column : {"tipo", "tamanho", "dominio", "nulo", "data", "positivo", "zeros", "ordem",
                               "zerosesq", "soma"})
      Copy(row, column, estrut);
    estrut->FieldByName("nometab")->SetAsString(name);
    // The error counts and the total are not in the file; they start at zero for the new run.
    estrut->FieldByName("erroNulo")->SetAsInteger(0);
    estrut->FieldByName("erroDom")->SetAsInteger(0);
    estrut->FieldByName("total")->SetAsFloat(0);
    estrut->Post();
  }
  f_.tbTabelas->Close();

  TrwdMemTable* anexos = f_.rwdAnexos;
  Define(anexos,
         {{"tabela", {ftInteger, 0}}, {"campo", {ftInteger, 0}}, {"valor1", {ftString, 8}}, {"valor2", {ftString, 2}}},
         {{"index1", "tabela;campo;valor1;valor2"}});
  f_.tbAnexos->SetDBFFileName(dir + "anexos.dbf");
  f_.tbAnexos->Open();
  for (; !f_.tbAnexos->Eof(); f_.tbAnexos->Next()) {
    TDataSet* row = f_.tbAnexos;
    if (!BelongsToLine(row)) continue;
    // A value whose table or field has no rule row has no number: left out.
    if (!tabelas->FindKey({Variant(Text(row->FieldByName("tabela")))})) continue;
    const Variant number = tabelas->FieldByName("ordem")->Value();
    if (!estrut->FindKey({number, Variant(Text(row->FieldByName("campo")).substr(0, 10))})) continue;
    // The rule's place within its table. It is stored as campo below, so in this table campo is a
    // number and not a field name.
    const Variant position = estrut->FieldByName("ordem")->Value();
    anexos->Append();
    anexos->FieldByName("tabela")->SetValue(number);
    anexos->FieldByName("campo")->SetValue(position);
    anexos->FieldByName("valor1")->SetAsString(Text(row->FieldByName("valor1")).substr(0, 8));
    anexos->FieldByName("valor2")->SetAsString(Text(row->FieldByName("valor2")).substr(0, 2));
    anexos->Post();
  }
  f_.tbAnexos->Close();

  // The loop above searched by field name and needed index1, so the change waits until here. From
  // now on the rules come in the order of table number and ordem.
  estrut->SetIndexName("index2");
  tabelas->First();
  // Figures and sums of an earlier run must not enter this one.
  company_ = Company{};
  risks_count_ = claims_count_ = 0;
  premium_sums_ = {};
  claim_sums_ = {};
  f_.tbDadosQup->SetDBFFileName(dir + "DadosQup.DBF");
  f_.tbDadosQup->Open();
}

// Copies the figures of the first row with the code of the open data file. If no row has it, the
// code stays set and the other members keep what they held.
void Run::LookUpCompany() {
  try {
    // An empty data file gives an empty code, which matches only a row whose own code is blank or
    // Null.
    company_.Code = f_.tbDados->IsEmpty() ? AnsiString() : Text(f_.tbDados->FieldByName("cod_seg"));
    TDataSet* q = f_.tbDadosQup;
    // The look-up can be repeated on the same open table, so it starts from the first row each
    // time.
    for (q->First(); !q->Eof(); q->Next()) {
      if (Text(q->FieldByName("cod_seg")) != company_.Code) continue;
      // One value at a time: what was taken before a failure stays.
      company_.Name = Text(q->FieldByName("empresa"));
      // The same index means the same group in both arrays: 0 for pr_resid and sin_resi, 1 for the
      // cond pair, 2 for the emp pair. A blank figure counts as 0.
      company_.Premiums[0] = FloatOrZero(q->FieldByName("pr_resid"));
      company_.Premiums[1] = FloatOrZero(q->FieldByName("pr_cond"));
      company_.Premiums[2] = FloatOrZero(q->FieldByName("pr_emp"));
      company_.Claims[0] = FloatOrZero(q->FieldByName("sin_resi"));
      company_.Claims[1] = FloatOrZero(q->FieldByName("sin_cond"));
      company_.Claims[2] = FloatOrZero(q->FieldByName("sin_emp"));
      company_.PeriodStart = Trim(Text(q->FieldByName("inivig")));
      company_.PeriodEnd = Trim(Text(q->FieldByName("fimvig")));
      break;
    }
  } catch (const std::exception&) {
    // The next data file opened repeats the look-up.
    company_.Code.clear();
  }
}

}  // namespace validation
