// The structure check of a data file and the record loop with its field tests.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <optional>
#include <typeinfo>
#include <vector>

#include "app/Inicio_run.h"
#include "dbf/table/QdDBFDataSet.h"
#include "memtable/rwdMemTable.h"
#include "platform/db/Fields.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variant.h"

namespace validation {

namespace {

// A rule flag that is Null (blank in the rule file) equals no number, so its test is off.
bool FlagIs(const TField* Flag, std::int32_t Value) { return !Flag->IsNull() && Flag->AsInteger() == Value; }

// The positions of the fields of the data file that the record loop reads by name, found
// once per file.
struct NamedFields {
  int Date;   // INICIO_VIG or D_AVISO
  int Type;   // TIPO
  int Value;  // PREMIO or INDENIZ
  int Class;
  int Coverage;
  int Deductible;  // risks only; -1 for claims
};

}  // namespace

void RecordValues::Start(TDataSet* Table) {
  dbf_ = dynamic_cast<TQdSmartDBF*>(Table);
  const int count = Table->FieldCount();
  slots_.clear();
  slot_count_ = 0;
  slots_.resize(static_cast<std::size_t>(count));
  slot_count_ = slots_.size();
  for (int i = 0; i < count; ++i) {
    Slot& s = slots_[static_cast<std::size_t>(i)];
    s.field = Table->Fields()->Fields(i);
    TQdSmartDBF::TStoredPlace place;
    if (dbf_ == nullptr || !dbf_->FieldStoredPlace(s.field, place)) continue;
    s.stored = true;
    s.offset = place.Offset;
    s.width = place.Width;
    // Exactly the string field's own read (TStringField::GetValue), whose text is the stored
    // bytes unless it is translated; a derived field may read otherwise.
    const auto* text = typeid(*s.field) == typeid(TStringField) ? static_cast<const TStringField*>(s.field) : nullptr;
    s.plain = place.PlainText && text != nullptr && text->Size() > 0 &&
              !(text->Transliterate() && Table->TranslatesText());
    s.nullWhenBlank = place.NullWhenBlank;
  }
  ++generation_;
}

namespace {

// The place of a stored form among a slot's kForms: the bytes taken a word at a time (a last
// word overlapping the one before, a short form in one word), each word multiplied in, the
// top bits mixed down, so that forms differing in one digit land apart.
std::size_t FormIndex(qd::Bytes b, std::size_t forms) {
  constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ull;
  const std::uint8_t* p = b.data();
  const std::size_t n = b.size();
  const auto word = [p](std::size_t at) {
    std::uint64_t w = 0;
    std::memcpy(&w, p + at, 8);
    return w;
  };
  std::uint64_t h = n * kMix;
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) h = (h ^ word(i)) * kMix;
    h = (h ^ word(n - 8)) * kMix;
  } else if (n >= 4) {
    std::uint32_t lo = 0, hi = 0;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    h = (h ^ (lo | (std::uint64_t{hi} << 32))) * kMix;
  } else {
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < n; ++i) w = (w << 8) | p[i];
    h = (h ^ w) * kMix;
  }
  return static_cast<std::size_t>((h ^ (h >> 29) ^ (h >> 47)) % forms);
}

// The length of the N bytes at P up to the first zero byte (N when there is none); the usual
// short texts are tested a word or two at a time, without a call.
std::size_t TextLength(const char* P, std::size_t N) {
  if (N >= 8 && N <= 16) {
    std::uint64_t a = 0, b = 0;
    std::memcpy(&a, P, 8);
    std::memcpy(&b, P + N - 8, 8);
    if ((qd::ZeroBytes(a) | qd::ZeroBytes(b)) == 0) return N;
  } else if (N >= 4 && N < 8) {
    std::uint32_t a = 0, b = 0;
    std::memcpy(&a, P, 4);
    std::memcpy(&b, P + N - 4, 4);
    if ((qd::ZeroBytes(a) | qd::ZeroBytes(b)) == 0) return N;
  }
  const void* zero = std::memchr(P, 0, N);
  return zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - P) : N;
}

}  // namespace

void RecordValues::Refresh(Slot& s) {
  s.seen = generation_;
  if (s.stored) {
    if (record_seen_ != generation_) {
      record_ = dbf_->StoredRecord();
      record_seen_ = generation_;
    }
    if (!record_.empty()) {
      const qd::Bytes bytes = record_.subspan(s.offset, s.width);
      if (s.plain) {
        // What the string field makes of the buffer it is handed: at most Size bytes, up to
        // the first zero byte; a text read of this kind is never Null.
        Values& v = s.own;
        // The text is those bytes where they lie: Text hands them over until the next record.
        const std::size_t n = std::min(bytes.size(), static_cast<std::size_t>(s.field->Size()));
        const auto* p = reinterpret_cast<const char*>(bytes.data());
        v.view = std::string_view(p, TextLength(p, n));
        v.isNull = false;
        v.nullRead = v.textRead = true;
        v.intRead = false;
        s.current = &v;
        return;
      }
      if (bytes.size() <= kFormBytes) {
        if (s.forms.empty()) s.forms.resize(kForms);
        Values& v = s.forms[FormIndex(bytes, kForms)];
        if (v.length != bytes.size() || !std::equal(bytes.begin(), bytes.end(), v.bytes.begin())) {
          v.length = static_cast<std::uint8_t>(bytes.size());
          std::copy(bytes.begin(), bytes.end(), v.bytes.begin());
          v.Forget();
          v.isNull = s.nullWhenBlank && std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t c) { return c == ' '; });
          v.nullRead = true;
        }
        s.current = &v;
        return;
      }
    }
  }
  s.own.Forget();
  s.current = &s.own;
}

void RecordValues::ReadNull(Values& v, Slot& s) {
  v.isNull = s.field->IsNull();
  v.nullRead = true;
}

void RecordValues::ReadText(Values& v, Slot& s) {
  if (!v.nullRead) ReadNull(v, s);
  if (v.isNull)
    v.text.clear();
  else
    v.text = s.field->AsString();
  v.view = v.text;
  v.textRead = true;
}

void RecordValues::ReadInteger(Values& v, Slot& s) {
  v.integer = s.field->AsInteger();
  v.intRead = true;
}

double RecordValues::FloatOrZero(int Position) { return IsNull(Position) ? 0.0 : Field(Position)->AsFloat(); }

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

void Run::LoadFieldRules(const FileState& File) {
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

  rules_.assign(static_cast<std::size_t>(f_.tbDados->FieldCount()), FieldRule{});
  bool anyDomain = false;
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    FieldRule& r = rules_[i];
    // A position without a rule row has nothing to test, and no other row is touched.
    if (!estrut->FindKey({Variant(File.Number), Variant(static_cast<std::int32_t>(i) + 1)})) continue;
    r.Found = true;
    r.IsString = FlagIs(tipo, 1);
    r.NullTest = FlagIs(nulo, 0);
    r.LengthTest = FlagIs(zerosesq, 1);
    r.DateTest = FlagIs(data, 1) && FlagIs(zeros, 1);
    r.DomainTest = FlagIs(dominio, 1);
    r.Size = IntOrZero(tamanho);
    r.DependsOn = Trim(Text(depende));
    r.NullErrors = IntOrZero(erroNulo);
    r.DomainErrors = IntOrZero(erroDom);
    anyDomain = anyDomain || r.DomainTest;
  }
  if (!anyDomain) return;

  // The allowed values do not change during a run. The search of rwdAnexos compares the
  // numbers as numbers and the texts case-sensitively, where only equal bytes compare equal,
  // so a value is found exactly when a row holds the same bytes.
  TrwdMemTable* anexos = f_.rwdAnexos;
  TField* tabela = anexos->FieldByName("tabela");
  TField* campo = anexos->FieldByName("campo");
  TField* valor1 = anexos->FieldByName("valor1");
  TField* valor2 = anexos->FieldByName("valor2");
  for (anexos->First(); !anexos->Eof(); anexos->Next()) {
    if (!FlagIs(tabela, File.Number) || campo->IsNull() || valor1->IsNull() || valor2->IsNull()) continue;
    const std::int32_t position = campo->AsInteger();
    if (position < 1 || position > static_cast<std::int32_t>(rules_.size())) continue;
    FieldRule& r = rules_[static_cast<std::size_t>(position - 1)];
    if (!r.DomainTest) continue;
    const AnsiString first = valor1->AsString(), second = valor2->AsString();
    // A test looks up 8 bytes and 2, neither holding a zero byte (IsAllowed): a value of
    // other widths can never be met.
    if (first.size() == 8 && second.size() == 2) r.Allowed.push_back(FieldRule::KeyOf(first.data(), second.data()));
  }
  for (FieldRule& r : rules_) {
    std::sort(r.Allowed.begin(), r.Allowed.end());
    r.Allowed.erase(std::unique(r.Allowed.begin(), r.Allowed.end()), r.Allowed.end());
  }
}

FieldRule::Key FieldRule::KeyOf(const char* First8, const char* Second2) {
  Key k;
  std::memcpy(&k.First, First8, 8);
  std::memcpy(&k.Second, Second2, 2);
  return k;
}

namespace {

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// The text as the value tables hold it: right-aligned in Width, ASCII upper case.
AnsiString PaddedUpper(std::string_view s, std::size_t width) {
  AnsiString out;
  if (s.size() < width) out.append(width - s.size(), ' ');
  for (char c : s) out.push_back(AsciiUpper(c));
  return out;
}

// The same into Out, for a text of at most Width; false when the text holds a zero byte (Out
// is then incomplete). The blanks go in first as one store of the whole width.
template <std::size_t Width>
bool PutPaddedUpper(char (&Out)[Width], std::string_view s) {
  std::memset(Out, ' ', Width);
  char* to = Out + (Width - s.size());
  for (char c : s) {
    if (c == '\0') return false;
    *to++ = AsciiUpper(c);
  }
  return true;
}

// Whether Text is Width zeros, the stored form of a date left empty.
bool IsAllZeros(std::string_view Text, int Width) {
  return Width >= 0 && Text.size() == static_cast<std::size_t>(Width) &&
         Text.find_first_not_of('0') == std::string_view::npos;
}

}  // namespace

bool Run::IsAllowed(const FileState& File, int Position, std::string_view First, std::string_view Second) {
  if (First.size() > 8 || Second.size() > 2) return false;
  char first[8], second[2];
  // A zero byte ends a stored text: such a key is left to the table's own search.
  if (!PutPaddedUpper(first, First) || !PutPaddedUpper(second, Second))
    return f_.rwdAnexos->FindKey({Variant(File.Number), Variant(Position + 1), Variant(PaddedUpper(First, 8)),
                                  Variant(PaddedUpper(Second, 2))});
  const std::vector<FieldRule::Key>& allowed = rules_[static_cast<std::size_t>(Position)].Allowed;
  FieldRule::Key key;
  std::memcpy(&key.First, first, 8);
  std::memcpy(&key.Second, second, 2);
  // A rule's few values (the usual case) are compared one by one, which costs less than the
  // branches of a search.
  if (allowed.size() <= 16)
    return std::any_of(allowed.begin(), allowed.end(),
                       [&key](const FieldRule::Key& k) { return k.First == key.First && k.Second == key.Second; });
  return std::binary_search(allowed.begin(), allowed.end(), key);
}

void Run::TestFields(const FileState& File) {
  TQdDBFNTX* dados = f_.tbDados;
  const int count = std::min(dados->FieldCount(), static_cast<int>(rules_.size()));
  for (int i = 0; i < count; ++i) {
    FieldRule& rule = rules_[static_cast<std::size_t>(i)];
    if (!rule.Found) continue;
    // Each value is read only when a test of the rule needs it (a number's text, say, is
    // formatted only for a length or date test).
    std::int32_t nullErrors = 0, domainErrors = 0;

    if (rule.NullTest && (values_.IsNull(i) || (rule.IsString && TrimView(values_.Text(i)).empty()))) ++nullErrors;
    if (rule.LengthTest && !f_.TamanhoExato(values_.Text(i), rule.Size)) ++domainErrors;
    if (rule.DateTest) {
      const std::string_view text = values_.Text(i);
      if (!IsAllZeros(text, values_.Field(i)->Size()) && !f_.DataValida(text)) ++domainErrors;
    }
    if (rule.DomainTest) {
      bool found = false;
      // A numeric value that is Null cannot be an allowed value.
      if (rule.IsString || !values_.IsNull(i)) {
        char digits[24];
        std::string_view first;
        if (rule.IsString) {
          first = TrimView(values_.Text(i));
        } else {
          const auto r = std::to_chars(digits, digits + sizeof digits, values_.Integer(i));
          first = std::string_view(digits, static_cast<std::size_t>(r.ptr - digits));
        }
        if (!rule.DependsOn.empty() && rule.Depends < 0) rule.Depends = dados->FieldByName(rule.DependsOn)->Index();
        const std::string_view second = rule.DependsOn.empty() ? std::string_view() : TrimView(values_.Text(rule.Depends));
        // The allowed values are held in 8 and 2 characters: a longer key would be cut to
        // an allowed value by the search, so it never matches.
        found = first.size() <= 8 && second.size() <= 2 && IsAllowed(File, i, first, second);
      }
      if (!found) ++domainErrors;
    }
    if (nullErrors || domainErrors) {
      rule.NullErrors = qd::CheckedAdd(rule.NullErrors, nullErrors);
      rule.DomainErrors = qd::CheckedAdd(rule.DomainErrors, domainErrors);
      rule.Changed = true;
    }
  }
}

void Run::StoreFieldCounters(const FileState& File) {
  TrwdMemTable* estrut = f_.rwdEstrutTab;
  TField* erroNulo = estrut->FieldByName("erroNulo");
  TField* erroDom = estrut->FieldByName("erroDom");
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    FieldRule& r = rules_[i];
    if (!r.Changed) continue;
    if (!estrut->FindKey({Variant(File.Number), Variant(static_cast<std::int32_t>(i) + 1)})) continue;
    estrut->Edit();
    erroNulo->SetAsInteger(r.NullErrors);
    erroDom->SetAsInteger(r.DomainErrors);
    estrut->Post();
    r.Changed = false;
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

  LoadFieldRules(File);
  values_.Start(dados);
  const int codSegAt = codSeg->Index();
  try {
    for (; !dados->Eof(); dados->Next(), values_.Next()) {
      qd::CheckedInc(File.RecordCount);
      if (values_.Text(codSegAt) != company_.Code) {
        Add("Erro: mais de uma empresa encontrada no arquivo da tabela " + File.Name);
        File.Valid = 0;
        break;
      }
      TestFields(File);
      if (!named)
        named = NamedFields{dados->FieldByName(risks ? "INICIO_VIG" : "D_AVISO")->Index(),
                            dados->FieldByName("TIPO")->Index(),
                            dados->FieldByName(risks ? "PREMIO" : "INDENIZ")->Index(),
                            dados->FieldByName("Classe")->Index(),
                            dados->FieldByName("Cobertura")->Index(),
                            risks ? dados->FieldByName("Tipo_Franq")->Index() : -1};
      const NamedFields& n = *named;

      if (!values_.IsNull(n.Date)) {
        const std::string_view when = values_.Text(n.Date);
        if (when >= company_.PeriodStart && when <= company_.PeriodEnd) {
          const std::int32_t kind = values_.IntOrZero(n.Type);
          if (kind >= 1 && kind <= 3) sums[static_cast<std::size_t>(kind - 1)] += values_.FloatOrZero(n.Value);
        }
      }

      const std::int32_t classe = values_.IntOrZero(n.Class);
      const std::int32_t cobertura = values_.IntOrZero(n.Coverage);
      if (classe == 99) qd::CheckedInc(File.ClassCount);
      if (cobertura == 9999) qd::CheckedInc(File.CoverageCount);
      if (risks && values_.Text(n.Deductible) == "5") qd::CheckedInc(File.DeductibleCount);
      if (risks)
        f_.ContaRiscos(values_.IntOrZero(n.Type), classe, cobertura);
      else
        f_.ContaSinistros(values_.IntOrZero(n.Type), classe, cobertura);
    }
  } catch (...) {
    // What the records read so far added stays in the rule rows, as after any failure.
    try {
      StoreFieldCounters(File);
    } catch (...) {
    }
    throw;
  }
  StoreFieldCounters(File);
  (risks ? risks_count_ : claims_count_) = File.RecordCount;
}

}  // namespace validation
