// Index keys: the fixed-width key string of an expression's value and its 4-byte hash, keys
// made from values the caller supplies (seeks, ranges, Locate), and the key-field queries.
//
// Key forms: numbers are zero-filled digit strings of the key width, turned by NegateNumKey
// when negative so that they sort below the positive ones; a number too wide for the key is
// all zeros. Dates are DTOS digits, Booleans "T" or "F", texts as they are.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <typeinfo>

#include "dbf/expr/QdDBFParser.h"
#include "dbf/expr/QdDBFParser_internal.h"
#include "dbf/base/QdDBFUtil.h"
#include "platform/db/DataSet.h"
#include "platform/db/Fields.h"
#include "platform/rtl/Bytes.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/SysUtils.h"

using namespace qdparser;

namespace {

std::int32_t ClampToInt32(double v) {
  if (std::isnan(v)) return 0;
  const double t = std::trunc(v);
  if (t <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (t >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(t);
}

std::int32_t ClampToInt32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The first four characters as one number, the first in the most significant byte; a
// shorter key leaves the low bytes 0, so shorter keys still rank before their extensions.
std::int32_t StringHash(const AnsiString& key) {
  if (key.size() >= 4) {
    return static_cast<std::int32_t>(
        qd::LoadU32BE({reinterpret_cast<const std::uint8_t*>(key.data()), 4}));
  }
  std::uint32_t h = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint32_t b = i < key.size() ? static_cast<unsigned char>(key[i]) : 0u;
    h = (h << 8) | b;
  }
  return static_cast<std::int32_t>(h);
}

bool IsFixedPointVarType(TVarType t) {
  switch (t) {
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varSingle: case varDouble: case varCurrency:
      return true;
    default:
      return false;
  }
}

// Walks the field nodes of a tree: operands left, right, then the arguments (IN list too).
template <typename Visit>
void VisitFields(const TDBFExprNode* node, Visit&& visit) {
  if (!node) return;
  switch (node->Kind) {
    case enField: visit(node); return;
    case enConst: return;
    case enOperator:
    case enFunc:
      VisitFields(node->Left, visit);
      VisitFields(node->Right, visit);
      for (const TDBFExprNode* a : node->Args) VisitFields(a, visit);
      return;
  }
}

std::vector<AnsiString> SplitNames(const AnsiString& names) {
  std::vector<AnsiString> list;
  std::size_t begin = 0;
  while (begin <= names.size()) {
    std::size_t end = names.find(';', begin);
    if (end == AnsiString::npos) end = names.size();
    // Blanks around a name are dropped, as the dataset's own field lists do.
    AnsiString name = Trim(std::string_view(names).substr(begin, end - begin));
    if (!name.empty()) list.push_back(std::move(name));
    begin = end + 1;
  }
  return list;
}

}  // namespace

AnsiString TQdDBFExprParser::MakeKey(const Variant& Value, const TDBFExprNode* Root) {
  const TVarType type = VarType(Value);
  const int width = Root ? std::max(Root->Width, 0) : 0;
  const int decimals = Root ? std::max(Root->Decimals, 0) : 0;
  const std::size_t w = static_cast<std::size_t>(width);

  if (type == varInt64) {
    const std::int64_t v = Value.AsInt64();
    key_hash_ = ClampToInt32(v);
    // The magnitude of the smallest int64 does not fit int64; taken unsigned it does.
    const std::uint64_t magnitude =
        v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    AnsiString key = UIntToStr(magnitude);
    if (key.size() > w) {
      key_overflow_ = true;
      return AnsiString(w, '0');
    }
    key.insert(0, w - key.size(), '0');
    if (v < 0) NegateNumKey(key);
    return key;
  }
  if (IsFixedPointVarType(type)) {
    double v = Value.AsDouble();
    key_hash_ = ClampToInt32(v);
    const bool negative = v < 0;
    if (negative) v = -v;
    AnsiString key = FixedText(v, width, decimals);
    if (key.size() <= w) {
      ReplaceSpaces(key, '0');
      if (negative) NegateNumKey(key);
      return key;
    }
    key_overflow_ = true;
    key.assign(w, '0');
    if (decimals != 0 && decimals < width) key[w - static_cast<std::size_t>(decimals) - 1] = '.';
    return key;
  }
  if (type == varBoolean) {
    const bool b = Value.AsBoolean();
    key_hash_ = b ? -1 : 0;
    return b ? "T" : "F";
  }
  if (type == varDate) {
    const TDateTime d = Value.AsDateTime();
    key_hash_ = ClampToInt32(d);
    switch (Root ? Root->DataType : ftUnknown) {
      case ftTime: return TimeToTTOS(d);
      case ftDateTime: return DateTimeToDTTOS(d);
      default: return DateToDTOS(d);
    }
  }
  if (type == varEmpty || type == varNull) {
    key_hash_ = 0;
    return PadText(Root ? Root->DataSize : 0);
  }
  AnsiString key = Value.AsString();
  key_hash_ = StringHash(key);
  return key;
}

void TQdDBFExprParser::EvaluateKey(AnsiString& Key) {
  key_overflow_ = false;
  const bool plain = key_mode_ && !values_mode_ && !partial_key_;
  if (plain && text_plan_ == TTextKeyPlan::Ready) {
    TextKey();
    Key = last_key_;
    return;
  }
  value_is_last_key_ = false;
  last_value_ = Null();
  if (root_) last_value_ = Execute(root_);
  const TVarType type = VarType(last_value_);
  if (type != varEmpty && type != varNull) last_key_type_ = type;
  AnsiString key = MakeKey(last_value_, root_);
  last_key_ = key;
  Key = std::move(key);
  if (plain && text_plan_ == TTextKeyPlan::Unknown) PlanTextKey();
}

const AnsiString& TQdDBFExprParser::EvaluateKey() {
  key_overflow_ = false;
  if (key_mode_ && !values_mode_ && !partial_key_ && text_plan_ == TTextKeyPlan::Ready) {
    TextKey();
  } else {
    AnsiString key;
    EvaluateKey(key);
  }
  return last_key_;
}

template <typename FillList>
void TQdDBFExprParser::KeyFromValues(const Variant& Values, char PadChar, AnsiString& Key,
                                     FillList&& Fill) {
  // Values mode and the padding character last for this call only, whatever happens.
  struct TValuesModeGuard {
    TQdDBFExprParser& p;
    ~TValuesModeGuard() {
      p.values_mode_ = false;
      p.pad_char_ = ' ';
      p.value_fields_.clear();
      p.values_ = Variant();
    }
  } guard{*this};
  if (PadChar != ' ') pad_char_ = PadChar;
  value_fields_.clear();
  if (!dataset_) DatabaseError("TQdDBFExprParser.EvaluateKeyFromValues: No dataset");
  Fill();
  values_ = Values;
  values_mode_ = true;
  EvaluateKey(Key);
}

void TQdDBFExprParser::EvaluateKeyFromValues(const AnsiString& FieldNames, const Variant& Values,
                                             char PadChar, AnsiString& Key) {
  KeyFromValues(Values, PadChar, Key, [&] { dataset_->GetFieldList(value_fields_, FieldNames); });
}

bool TQdDBFExprParser::OwnKeyNamesHold() const {
  if (!own_plan_.names_ready) return false;
  const std::vector<AnsiString>& names = own_plan_.node_names;
  std::size_t i = 0;
  bool same = true;
  VisitFields(root_, [&](const TDBFExprNode* node) {
    same = same && i < names.size() && node->Field->FieldName() == names[i];
    ++i;
  });
  return same && i == names.size();
}

int TQdDBFExprParser::CountOwnKeyFields() {
  if (!OwnKeyNamesHold()) {
    own_plan_ = {};
    VisitFields(root_, [&](const TDBFExprNode* node) {
      own_plan_.node_names.push_back(node->Field->FieldName());
    });
    own_plan_.names = GetKeyFieldNames();
    int count = 0;
    own_plan_.leading = CountKeyFields(own_plan_.names, count);
    own_plan_.names_ready = true;
  }
  return own_plan_.leading;
}

bool TQdDBFExprParser::OwnKeyListHolds() const {
  const TOwnKeyPlan& plan = own_plan_;
  if (!plan.list_ready) return false;
  const TFields* fields = dataset_->Fields();
  if (fields != plan.fields || fields->Count() < static_cast<int>(plan.prefix.size())) return false;
  for (std::size_t i = 0; i < plan.prefix.size(); ++i) {
    const TField* f = fields->Fields(static_cast<int>(i));
    if (f != plan.prefix[i] || f->FieldName() != plan.prefix_names[i]) return false;
  }
  return true;
}

const std::vector<TField*>& TQdDBFExprParser::OwnKeyList() {
  TOwnKeyPlan& plan = own_plan_;
  if (OwnKeyListHolds()) return plan.listed;
  plan.list_ready = false;
  plan.listed.clear();
  dataset_->GetFieldList(plan.listed, plan.names);
  // Kept only when each name found its field by the field's own name: the answer then
  // follows the fields up to the last one found and their names alone.
  const TFields* fields = dataset_->Fields();
  const std::vector<AnsiString> names = SplitNames(plan.names);
  if (fields == nullptr || names.size() != plan.listed.size()) return plan.listed;
  int last = -1;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const int at = fields->IndexOf(plan.listed[i]);
    if (at < 0 || !SameText(plan.listed[i]->FieldName(), names[i])) return plan.listed;
    last = std::max(last, at);
  }
  plan.prefix.clear();
  plan.prefix_names.clear();
  for (int i = 0; i <= last; ++i) {
    plan.prefix.push_back(fields->Fields(i));
    plan.prefix_names.push_back(fields->Fields(i)->FieldName());
  }
  plan.fields = fields;
  plan.list_ready = true;
  return plan.listed;
}

void TQdDBFExprParser::EvaluateKeyFromOwnValues(const Variant& Values, char PadChar,
                                                AnsiString& Key) {
  CountOwnKeyFields();
  KeyFromValues(Values, PadChar, Key, [&] {
    const std::vector<TField*>& listed = OwnKeyList();
    value_fields_.assign(listed.begin(), listed.end());
  });
}

// The supplied value of a field node, converted to the listed field's type.
Variant TQdDBFExprParser::ValueFromSupplied(TDBFExprNode* Node) const {
  const auto it = std::find(value_fields_.begin(), value_fields_.end(), Node->Field);
  if (it == value_fields_.end()) return Null();
  const int i = static_cast<int>(it - value_fields_.begin());
  Variant v;
  if (values_.IsArray()) {
    if (i < values_.ArrayLowBound() || i > values_.ArrayHighBound()) return Null();
    v = values_[i];
  } else {
    // One value stands for the first listed field only.
    if (i != 0) return Null();
    v = values_;
  }
  if (v.IsNull()) return v;
  switch ((*it)->DataType()) {
    case ftString: case ftFixedChar: return Variant(v.AsString());
    case ftWideString: return Variant(v.AsWideString());
    case ftSmallint: return Variant(qd::CheckedCast<short>(v.AsInteger()));
    case ftInteger: case ftWord: case ftAutoInc: return Variant(v.AsInteger());
    case ftLargeint: {
      std::int64_t n;
      if (!TryStrToInt64(v.AsString(), n)) return Null();
      return Variant(static_cast<long long>(n));
    }
    case ftBoolean: return Variant(v.AsBoolean());
    case ftFloat: return Variant(v.AsDouble());
    case ftCurrency: case ftBCD: return Variant(v.AsCurrency());
    case ftDate: case ftTime: case ftDateTime: return Variant::FromDateTime(v.AsDateTime());
    default: return v;
  }
}

// Whole names of the ";"-separated list, case ignored.
int TQdDBFExprParser::CountKeyFields(const AnsiString& FieldNames, int& FieldCount) const {
  const std::vector<AnsiString> names = SplitNames(UpperCase(FieldNames));
  int count = 0;
  int leading = 0;
  bool counting = true;
  VisitFields(root_, [&](const TDBFExprNode* node) {
    ++count;
    if (!counting) return;
    const AnsiString name = UpperCase(node->Field->FieldName());
    if (std::find(names.begin(), names.end(), name) != names.end())
      ++leading;
    else
      counting = false;
  });
  FieldCount = count;
  return leading;
}

AnsiString TQdDBFExprParser::GetKeyFieldNames() const {
  AnsiString names;
  VisitFields(root_, [&](const TDBFExprNode* node) {
    names += UpperCase(node->Field->FieldName());
    names += ';';
  });
  return names;
}

namespace {

bool WidthKnown(const TDBFExprNode* node) {
  if (!node) return true;
  if (node->Kind == enFunc && !node->Args.empty()) {
    switch (node->Function) {
      case efUpper: case efLower: case efAnsiUpper: case efAnsiLower:
        if (!IsStringType(node->Args[0]->DataType)) return false;
        break;
      default: break;
    }
  }
  if (!WidthKnown(node->Left) || !WidthKnown(node->Right)) return false;
  return std::all_of(node->Args.begin(), node->Args.end(), WidthKnown);
}

}  // namespace

bool TQdDBFExprParser::KeyWidthKnown() const { return WidthKnown(root_); }

int TQdDBFExprParser::KeyWidth() const { return root_ ? root_->Width : 0; }
int TQdDBFExprParser::KeyDecimals() const { return root_ ? root_->Decimals : 0; }

// ---- keys of text fields joined by "+" --------------------------------------------------------

namespace {

// The field nodes of a tree made only of "+" over plain text fields, left to right; false
// for any other tree.
bool CollectTextFields(TDBFExprNode* Node, std::vector<TDBFExprNode*>& Fields) {
  if (Node == nullptr) return false;
  if (Node->Kind == enField) {
    TField* f = Node->Field;
    // Only the plain string field: a field class of its own may read its value otherwise.
    if (f == nullptr || typeid(*f) != typeid(TStringField)) return false;
    if (f->DataType() != ftString && f->DataType() != ftFixedChar) return false;
    Fields.push_back(Node);
    return true;
  }
  return Node->Kind == enOperator && Node->Operator == coADD &&
         CollectTextFields(Node->Left, Fields) && CollectTextFields(Node->Right, Fields);
}

}  // namespace

// Called after a general evaluation of a full key, which set every node's key widths (they
// depend on the field descriptors only) and gave a text value.
void TQdDBFExprParser::PlanTextKey() {
  text_fields_.clear();
  text_plan_ = TTextKeyPlan::None;
  if (root_ == nullptr || VarType(last_value_) != varString) return;
  if (!CollectTextFields(root_, text_fields_) || text_fields_.size() < 2) {
    text_fields_.clear();
    return;
  }
  text_parts_.assign(text_fields_.size(), {});
  text_plan_ = TTextKeyPlan::Ready;
}

namespace {

// The length of the text of N bytes up to its first zero byte (N when there is none), without
// a call: words tested for a zero byte, the lowest flag of the test giving the first one
// (exact for the lowest); a last word overlaps bytes already found free of zeros.
[[gnu::always_inline]] inline std::size_t ZeroEnd(const std::uint8_t* P, std::size_t N) {
  static_assert(std::endian::native == std::endian::little);
  if (N >= 8) {
    std::size_t i = 0;
    for (;; i += 8) {
      if (i + 8 > N) i = N - 8;
      std::uint64_t x = 0;
      std::memcpy(&x, P + i, 8);
      if (const std::uint64_t z = qd::ZeroBytes(x); z != 0)
        return i + static_cast<std::size_t>(std::countr_zero(z)) / 8;
      if (i + 8 == N) return N;
    }
  }
  if (N >= 4) {
    for (const std::size_t i : {std::size_t{0}, N - 4}) {
      std::uint32_t x = 0;
      std::memcpy(&x, P + i, 4);
      if (const std::uint32_t z = qd::ZeroBytes(x); z != 0)
        return i + static_cast<std::size_t>(std::countr_zero(z)) / 8;
    }
    return N;
  }
  for (std::size_t i = 0; i < N; ++i)
    if (P[i] == 0) return i;
  return N;
}

// N bytes from S to D (not overlapping), short runs without a call.
[[gnu::always_inline]] inline void CopyShort(char* D, const char* S, std::size_t N) {
  if (N >= 8 && N <= 16) {
    std::memcpy(D, S, 8);
    std::memcpy(D + N - 8, S + N - 8, 8);
  } else if (N >= 4 && N < 8) {
    std::memcpy(D, S, 4);
    std::memcpy(D + N - 4, S + N - 4, 4);
  } else if (N > 16) {
    std::memcpy(D, S, N);
  } else {
    for (std::size_t i = 0; i < N; ++i) D[i] = S[i];
  }
}

}  // namespace

// The text a read of the plain string field Field gives (TStringField::GetValue with TrimCType
// off), when the host hands it over as stored bytes: at most Size bytes, up to the first zero
// byte. False when the text is translated, or the host has no such bytes: then it is read
// through GetValue. Translates answers TranslatesText for the parser's dataset, asked once
// per key (a field of another dataset asks its own).
[[gnu::always_inline]] inline bool TQdDBFExprParser::StoredText(const TDBFExprNode* Node,
                                                                 bool Translates,
                                                                 std::string_view& Text) const {
  const auto* field = static_cast<const TStringField*>(Node->Field);
  const TDataSet* ds = field->DataSet();
  std::span<const std::uint8_t> stored;
  if (field->Size() <= 0 || ds == nullptr ||
      (field->Transliterate() && (ds == dataset_ ? Translates : ds->TranslatesText())) ||
      !host_->FieldStoredText(Node->Field, stored))
    return false;
  const std::size_t n = std::min(stored.size(), static_cast<std::size_t>(field->Size()));
  Text = std::string_view(reinterpret_cast<const char*>(stored.data()), ZeroEnd(stored.data(), n));
  return true;
}

namespace {
std::size_t DataSizeOf(const TDBFExprNode* Node) {
  return static_cast<std::size_t>(std::max(Node->DataSize, 0));
}
}  // namespace

// What the general evaluation gives for such a tree: each field's untrimmed text (empty when
// Null) padded to its data size, joined; the hash and the last value and key as MakeKey and
// EvaluateKey leave them.
void TQdDBFExprParser::TextKey() {
  // Every field handed over as stored bytes: the key is written once, in place.
  if (host_ != nullptr) {
    std::size_t total = 0, i = 0;
    const std::size_t count = text_fields_.size();
    const bool translates = dataset_ != nullptr && dataset_->TranslatesText();
    for (; i < count; ++i) {
      std::string_view& part = text_parts_[i];
      if (!StoredText(text_fields_[i], translates, part)) break;
      total += std::max(part.size(), DataSizeOf(text_fields_[i]));
    }
    if (i == count) {
      last_key_.resize(total);
      char* out = last_key_.data();
      for (i = 0; i < count; ++i) {
        const std::string_view part = text_parts_[i];
        const std::size_t size = DataSizeOf(text_fields_[i]);
        CopyShort(out, part.data(), part.size());
        out += part.size();
        if (part.size() < size) {
          std::memset(out, pad_char_, size - part.size());
          out += size - part.size();
        }
      }
      FinishTextKey();
      return;
    }
  }
  // Built aside, so that a failed read leaves the last key as it was, then swapped into
  // last_key_ and copied once to Key: all keep their storage from record to record.
  AnsiString& key = key_text_;
  key.clear();
  key.reserve(static_cast<std::size_t>(std::max(root_->DataSize, 0)));
  {
    TTrimCTypeOff untrimmed(host_);
    for (std::size_t i = 0; i < text_fields_.size(); ++i) {
      TDBFExprNode* node = text_fields_[i];
      const std::size_t start = key.size();
      std::string_view part;
      if (host_ != nullptr &&
          StoredText(node, dataset_ != nullptr && dataset_->TranslatesText(), part)) {
        key.append(part);
      } else if (static_cast<const TStringField*>(node->Field)->GetValue(field_text_)) {
        // The plan admits the plain string field only (see CollectTextFields).
        key += field_text_;
      }
      const std::size_t size = DataSizeOf(node);
      if (key.size() - start < size) key.resize(start + size, pad_char_);
    }
  }
  last_key_.swap(key);
  FinishTextKey();
}

[[gnu::always_inline]] inline void TQdDBFExprParser::FinishTextKey() {
  value_is_last_key_ = true;
  last_key_type_ = varString;
  key_hash_ = StringHash(last_key_);
}

// What the general evaluation in values mode does for such a tree: each field takes the text
// of its first place in the own key list (ValueFromSupplied), none past the texts given; in
// key mode a full key pads each text to the field's data size and puts blanks for a field
// without one, a partial key leaves both as they are (KeyFieldRules); "+" joins them and
// adds the data sizes (Arithmetic).
void TQdDBFExprParser::TextKeyNode(TDBFExprNode* Node, std::span<const std::string_view> Texts,
                                   AnsiString& Key) {
  if (Node->Kind == enOperator) {
    TextKeyNode(Node->Left, Texts, Key);
    TextKeyNode(Node->Right, Texts, Key);
    Node->DataSize = qd::CheckedAdd(Node->Left->DataSize, Node->Right->DataSize);
    return;
  }
  TField* field = Node->Field;
  if (host_) {
    Node->Width = host_->FieldLength(field);
    Node->DataSize = host_->FieldDataSize(field);
  } else {
    Node->Width = field->Size();
    Node->DataSize = field->Size();
  }
  Node->Decimals = 0;
  const std::vector<TField*>& listed = own_plan_.listed;
  const auto it = std::find(listed.begin(), listed.end(), field);
  const auto at = static_cast<std::size_t>(it - listed.begin());
  const std::size_t start = Key.size();
  if (it != listed.end() && at < Texts.size()) Key.append(Texts[at]);
  const std::size_t size = static_cast<std::size_t>(std::max(Node->DataSize, 0));
  if (!partial_key_ && Key.size() - start < size) Key.resize(start + size, pad_char_);
}

int TQdDBFExprParser::TextKeyFromOwnValues(std::span<const std::string_view> Texts,
                                           bool PartialKey, AnsiString& Key, bool& Partial) {
  if (values_text_plan_ == TTextKeyPlan::Unknown) {
    std::vector<TDBFExprNode*> fields;
    values_text_plan_ =
        CollectTextFields(root_, fields) ? TTextKeyPlan::Ready : TTextKeyPlan::None;
  }
  if (values_text_plan_ != TTextKeyPlan::Ready || !key_mode_ || dataset_ == nullptr) return -1;
  const int leading = CountOwnKeyFields();
  if (leading == 0) return 0;
  Partial = PartialKey || Texts.size() < static_cast<std::size_t>(leading);
  // The mode lasts for this key only, as a seek's partial mode does.
  struct TPartialGuard {
    bool& mode;
    ~TPartialGuard() { mode = false; }
  } guard{partial_key_};
  partial_key_ = Partial;
  OwnKeyList();
  AnsiString& key = key_text_;
  key.clear();
  TextKeyNode(root_, Texts, key);
  key_overflow_ = false;
  last_key_.swap(key);
  FinishTextKey();
  Key = last_key_;
  return leading;
}

AnsiString FitKeyToSize(const AnsiString& Key, std::size_t KeySize) {
  AnsiString key = Key.substr(0, std::min(Key.size(), KeySize));
  key.resize(KeySize, ' ');
  return key;
}
