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

// Truncates toward zero, so -3.5 gives -3. Both bounds are tested before the cast because
// converting a double outside the int32 range is undefined behaviour. NaN is taken first because
// it would fail both comparisons and reach the cast.
std::int32_t ClampToInt32(double v) {
  if (std::isnan(v)) return 0;
  const double t = std::trunc(v);
  if (t <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (t >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(t);
}

// Saturates instead of wrapping: 3000000000 gives 2147483647, so a larger number never hashes
// below a smaller one.
std::int32_t ClampToInt32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// varInt64 is absent because MakeKey handles it earlier from its exact digits; a double cannot
// hold every integer above 2^53.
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
  // The visiting order defines the order of the key fields. The name list, the leading count and
  // the kept node names all rely on it, so changing it changes which supplied value belongs to
  // which field.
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
  // With <= a list ending in ";" gets one more round on an empty piece, which is then dropped: for
  // "A;" begin reaches 2, the size, and the next begin of 3 ends the loop.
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

// The hash comes from the value, not from the finished key, so a number that overflows keeps its
// own: 123456 in a width of 5 gives "00000" with hash 123456. key_overflow_ is only raised here;
// EvaluateKey clears it beforehand. Without a Root the width is 0, so a number gives an empty key
// and counts as an overflow.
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
    // Must follow the zero fill, so that the filling zeros are turned as well: -3000000000 in a
    // width of 12 is first "003000000000" and then ",,),,,,,,,,,".
    if (v < 0) NegateNumKey(key);
    return key;
  }
  if (IsFixedPointVarType(type)) {
    double v = Value.AsDouble();
    key_hash_ = ClampToInt32(v);
    const bool negative = v < 0;
    // Formatting the magnitude keeps a minus sign from using up a character of the width or
    // standing among the filling zeros.
    if (negative) v = -v;
    AnsiString key = FixedText(v, width, decimals);
    if (key.size() <= w) {
      ReplaceSpaces(key, '0');
      if (negative) NegateNumKey(key);
      return key;
    }
    key_overflow_ = true;
    key.assign(w, '0');
    // Gives the overflow key the shape of a number that fits: width 8 with 2 decimals puts the
    // point at index 5, "00000.00". The test decimals < width keeps the unsigned index from
    // wrapping below zero.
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
    // Truncation leaves the day number, so two stamps on the same day have the same hash.
    key_hash_ = ClampToInt32(d);
    // The variant type is the same for a date, a time and a stamp, so the root's field type has to
    // choose the digits.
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

// The prepared text plan serves only plain reads of the record: with supplied values or a partial
// key the expression is evaluated in full, and no plan is made from such a call. LastKey gets the
// same text as Key on both paths.
void TQdDBFExprParser::EvaluateKey(AnsiString& Key) {
  key_overflow_ = false;
  const bool plain = key_mode_ && !values_mode_ && !partial_key_;
  if (plain && text_plan_ == TTextKeyPlan::Ready) {
    TextKey();
    Key = last_key_;
    return;
  }
  value_is_last_key_ = false;
  // Cleared before Execute, so that an expression that raises leaves Null here and not the
  // previous record's value.
  last_value_ = Null();
  if (root_) last_value_ = Execute(root_);
  const TVarType type = VarType(last_value_);
  // A key without a value leaves the type of the last key that had one.
  if (type != varEmpty && type != varNull) last_key_type_ = type;
  AnsiString key = MakeKey(last_value_, root_);
  last_key_ = key;
  Key = std::move(key);
  // Planned after a complete evaluation, when Execute has set the widths in the tree, and only
  // while the plan is still Unknown, so an expression already judged is not planned again here.
  if (plain && text_plan_ == TTextKeyPlan::Unknown) PlanTextKey();
}

// Returns a reference to last_key_, which the next evaluation overwrites; a caller that needs the
// key longer must copy it. With a Ready plan nothing is copied at all.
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
  // The guard already exists at this point, so an error from here on, such as an unknown field
  // name, still puts the blank back.
  if (PadChar != ' ') pad_char_ = PadChar;
  value_fields_.clear();
  // Must come before Fill, which uses dataset_ without a test of its own.
  if (!dataset_) DatabaseError("TQdDBFExprParser.EvaluateKeyFromValues: No dataset");
  Fill();
  values_ = Values;
  // Switched on once the field list and the values are both in place, since ValueFromSupplied
  // matches them by position.
  values_mode_ = true;
  EvaluateKey(Key);
}

void TQdDBFExprParser::EvaluateKeyFromValues(const AnsiString& FieldNames, const Variant& Values,
                                             char PadChar, AnsiString& Key) {
  KeyFromValues(Values, PadChar, Key, [&] { dataset_->GetFieldList(value_fields_, FieldNames); });
}

// Compares names, not nodes, so an expression compiled again over the same field names keeps the
// plan. The final count check catches a tree that now has fewer fields than the kept list.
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
    // Drops the kept field list along with the names, since that list was looked up from the old
    // names.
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

// Reached after the dataset check in KeyFromValues. list_ready is set only with a non-null field
// collection, so a null one fails the first comparison before Count is called.
bool TQdDBFExprParser::OwnKeyListHolds() const {
  const TOwnKeyPlan& plan = own_plan_;
  if (!plan.list_ready) return false;
  const TFields* fields = dataset_->Fields();
  if (fields != plan.fields || fields->Count() < static_cast<int>(plan.prefix.size())) return false;
  for (std::size_t i = 0; i < plan.prefix.size(); ++i) {
    const TField* f = fields->Fields(static_cast<int>(i));
    // The pointers are compared first and the name is read from the current field, so a kept
    // pointer to a field that has since been removed is never followed.
    if (f != plan.prefix[i] || f->FieldName() != plan.prefix_names[i]) return false;
  }
  return true;
}

const std::vector<TField*>& TQdDBFExprParser::OwnKeyList() {
  TOwnKeyPlan& plan = own_plan_;
  if (OwnKeyListHolds()) return plan.listed;
  // Withdrawn before the lookup, so an error in GetFieldList cannot leave a half-filled list
  // marked as ready. The early returns below still hand out a usable list, but it is looked up
  // again next time.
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
  // If the last listed field stands at index 4, fields 0 to 4 are recorded, including those that
  // are not in the key: one of them could later take a key field's name and be found first.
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
  // Has to run first, because OwnKeyList looks up the names that this call brings up to date.
  CountOwnKeyFields();
  KeyFromValues(Values, PadChar, Key, [&] {
    const std::vector<TField*>& listed = OwnKeyList();
    value_fields_.assign(listed.begin(), listed.end());
  });
}

// The supplied value of a field node, converted to the listed field's type.
Variant TQdDBFExprParser::ValueFromSupplied(TDBFExprNode* Node) const {
  // The first match wins, so a field that occurs twice in the expression takes the same value both
  // times, even when the list names it twice.
  const auto it = std::find(value_fields_.begin(), value_fields_.end(), Node->Field);
  if (it == value_fields_.end()) return Null();
  const int i = static_cast<int>(it - value_fields_.begin());
  Variant v;
  if (values_.IsArray()) {
    // Fewer values than fields is allowed: with one value for two fields the second is Null and
    // contributes blanks, or nothing in a partial key.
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
      // Goes through the text so that large numbers keep all their digits; text that is no number
      // becomes Null instead of raising.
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
  // FieldCount receives all field nodes, while the result stops growing at the first unlisted one.
  // For "apolice+item" against "ITEM" the result is 0 and FieldCount is 2.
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

// A case function over an argument that is not text makes the width unknown, and so does one
// anywhere below this node. An empty tree counts as known.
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

// The width is filled in by evaluating in key mode; after parsing alone it is still 0.
int TQdDBFExprParser::KeyWidth() const { return root_ ? root_->Width : 0; }
int TQdDBFExprParser::KeyDecimals() const { return root_ ? root_->Decimals : 0; }

AnsiString FitKeyToSize(const AnsiString& Key, std::size_t KeySize) {
  AnsiString key = Key.substr(0, std::min(Key.size(), KeySize));
  key.resize(KeySize, ' ');
  return key;
}
