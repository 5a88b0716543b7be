// Evaluation of the expression tree over the current record: fields, constants, logic,
// comparisons with the filter options, LIKE, IN, IS NULL and arithmetic.
//
// Both operands of AND and OR are always evaluated, left first, so an error on the right
// is never hidden by the left operand's value.
#include <algorithm>
#include <cmath>

#include "dbf/expr/QdDBFParser.h"
#include "dbf/expr/QdDBFParser_internal.h"
#include "dbf/base/QdDBFUtil.h"
#include "platform/db/DataSet.h"
#include "platform/os/Collation.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/Exceptions.h"

using namespace qdparser;

namespace {

bool IsKeyStringType(TFieldType t) { return t == ftString || t == ftFixedChar || t == ftWideString; }

Variant UpperIfString(const Variant& v) {
  return VarIsStr(v) ? Variant(AnsiUpperCase(v.AsString())) : v;
}

}  // namespace

Variant TQdDBFExprParser::Evaluate() {
  value_is_last_key_ = false;
  last_value_ = Null();
  if (root_) last_value_ = Execute(root_);
  return last_value_;
}

AnsiString TQdDBFExprParser::PadText(int Count) const {
  return AnsiString(static_cast<std::size_t>(std::max(Count, 0)), pad_char_);
}

// A partial key leaves out what it has no value for; a full key keeps its width.
AnsiString TQdDBFExprParser::NullText(int Size) const {
  return partial_key_ ? AnsiString() : PadText(Size);
}

Variant TQdDBFExprParser::Execute(TDBFExprNode* Node) {
  switch (Node->Kind) {
    case enField: return FieldValue(Node);
    case enConst: return ConstValue(Node);
    case enFunc: return CallFunction(Node);
    case enOperator: break;
  }
  switch (Node->Operator) {
    case coNOT: return Variant(!Execute(Node->Left).AsBoolean());
    case coAND: {
      const bool l = Execute(Node->Left).AsBoolean();
      const bool r = Execute(Node->Right).AsBoolean();
      return Variant(l && r);
    }
    case coOR: {
      const bool l = Execute(Node->Left).AsBoolean();
      const bool r = Execute(Node->Right).AsBoolean();
      return Variant(l || r);
    }
    case coEQ: case coNE: case coGT: case coLT: case coGE: case coLE:
      return Compare(Node);
    case coLIKE: {
      Variant l = Execute(Node->Left);
      Variant r = Execute(Node->Right);
      if (l.IsNull() || r.IsNull()) return Variant(false);
      AnsiString source = VarToStr(l);
      AnsiString pattern = VarToStr(r);
      if (expr_->Options().Contains(foCaseInsensitive)) {
        source = AnsiUpperCase(source);
        pattern = AnsiUpperCase(pattern);
      }
      return Variant(WildcardMatch(pattern, source, '%', '_'));
    }
    case coISBLANK:
    case coNOTBLANK: {
      const bool isNull = Node->Left->Kind == enField ? Node->Left->Field->IsNull()
                                                      : Execute(Node->Left).IsNull();
      return Variant(Node->Operator == coISBLANK ? isNull : !isNull);
    }
    case coIN: {
      const Variant l = Execute(Node->Left);
      for (TDBFExprNode* item : Node->Args)
        if (Equal(l, Execute(item))) return Variant(true);
      return Variant(false);
    }
    case coADD: case coSUB: case coMUL: case coDIV:
      return Arithmetic(Node);
    case coASSIGN: {
      const Variant value = Execute(Node->Left);
      Node->Right->Field->SetValue(value);
      return Node->Right->Field->Value();
    }
  }
  return Variant();
}

// A constant retyped by its context is converted when used: a number literal keeps its text
// until it meets a number, a date text until it meets a date.
Variant TQdDBFExprParser::ConstValue(const TDBFExprNode* Node) const {
  const Variant& data = Node->Data;
  if (!VarIsStr(data)) return data;
  if (IsNumericType(Node->DataType)) return Variant(data.AsDouble());
  if (IsTemporalType(Node->DataType)) return Variant::FromDateTime(data.AsDateTime());
  return data;
}

Variant TQdDBFExprParser::FieldValue(TDBFExprNode* Node) {
  Variant value;
  if (values_mode_) {
    value = ValueFromSupplied(Node);
  } else if (key_mode_) {
    TTrimCTypeOff untrimmed(host_);
    value = Node->Field->Value();
  } else {
    value = Node->Field->Value();
  }
  if (key_mode_) KeyFieldRules(Node, value);
  return value;
}

// Key mode: the node takes the field's descriptor width, and Null and short texts are
// filled so that every record's key has the same width.
void TQdDBFExprParser::KeyFieldRules(TDBFExprNode* Node, Variant& Value) const {
  TField* field = Node->Field;
  const TFieldType type = field->DataType();
  if (host_) {
    Node->Width = host_->FieldLength(field);
    Node->Decimals =
        (type == ftFloat || type == ftCurrency) ? std::max(host_->FieldDecimals(field), 0) : 0;
    Node->DataSize = host_->FieldDataSize(field);
  } else {
    Node->Width = field->Size();
    Node->Decimals = 0;
    Node->DataSize = field->Size();
  }
  if (Value.IsNull()) {
    if (IsKeyStringType(type)) {
      Value = Variant(NullText(Node->DataSize));
      return;
    }
    if (partial_key_) return;
    switch (type) {
      case ftSmallint: case ftInteger: case ftWord: case ftFloat: case ftCurrency: case ftBCD:
      case ftLargeint:
        Value = Variant(0);
        return;
      case ftBoolean:
        Value = Variant(false);
        return;
      default:
        return;
    }
  }
  if (IsKeyStringType(type) && VarIsStr(Value) && !partial_key_) {
    AnsiString text = Value.AsString();
    if (text.size() < static_cast<std::size_t>(std::max(Node->DataSize, 0))) {
      text.resize(static_cast<std::size_t>(Node->DataSize), pad_char_);
      Value = Variant(std::move(text));
    }
  }
}

Variant TQdDBFExprParser::Compare(TDBFExprNode* Node) {
  Variant l = Execute(Node->Left);
  Variant r = Execute(Node->Right);
  const TFilterOptions options = expr_->Options();
  // Case is ignored whenever asked for, with or without partial comparison.
  if (options.Contains(foCaseInsensitive)) {
    l = UpperIfString(l);
    r = UpperIfString(r);
  }
  switch (Node->Operator) {
    case coEQ: return Variant(Equal(l, r));
    case coNE: return Variant(l != r);
    case coGT: return Variant(l > r);
    case coLT: return Variant(l < r);
    case coGE: return Variant(l >= r);
    case coLE: return Variant(l <= r);
    default: return Variant();
  }
}

// The equality of "=" and IN: partial unless foNoPartialCompare is given, and without regard
// to case whenever foCaseInsensitive is, with or without partial comparison.
bool TQdDBFExprParser::Equal(const Variant& L, const Variant& R) const {
  const TFilterOptions options = expr_->Options();
  if (!options.Contains(foNoPartialCompare)) return PartialEqual(L, R);
  if (options.Contains(foCaseInsensitive)) return UpperIfString(L) == UpperIfString(R);
  return L == R;
}

// Equality where a trailing "*" makes the other text a prefix match. The text compared with
// the prefix must be at least as long as the prefix.
bool TQdDBFExprParser::PartialEqual(const Variant& L, const Variant& R) const {
  if (!VarIsStr(L) || !VarIsStr(R)) return L == R;
  AnsiString sl = L.AsString();
  AnsiString sr = R.AsString();
  const bool ci = expr_->Options().Contains(foCaseInsensitive);
  if (!sl.empty() && !sr.empty()) {
    const bool starL = sl.back() == '*';
    const bool starR = sr.back() == '*';
    if (starL) sl.pop_back();
    if (starR) sr.pop_back();
    if (starL || starR) {
      if (starR && !starL && sl.size() < sr.size()) return false;
      if (starL && !starR && sr.size() < sl.size()) return false;
      const std::size_t n = std::min(sl.size(), sr.size());
      return CompareStringA(LOCALE_USER_DEFAULT, ci ? NORM_IGNORECASE : 0,
                            std::string_view(sl).substr(0, n),
                            std::string_view(sr).substr(0, n)) == CSTR_EQUAL;
    }
  }
  if (ci) return LocaleCompare(sl, sr, true) == 0;
  return sl == sr;
}

namespace {

std::int32_t Clamp14(std::int64_t w) { return static_cast<std::int32_t>(std::min<std::int64_t>(w, 14)); }

}  // namespace

Variant TQdDBFExprParser::Arithmetic(TDBFExprNode* Node) {
  Variant l = Execute(Node->Left);
  Variant r = Execute(Node->Right);
  const TDBFExprNode* ln = Node->Left;
  const TDBFExprNode* rn = Node->Right;
  Variant result;
  switch (Node->Operator) {
    case coADD:
      if (key_mode_) {
        if (l.IsNull() && VarIsStr(r)) l = Variant(NullText(ln->DataSize));
        if (r.IsNull() && VarIsStr(l)) r = Variant(NullText(rn->DataSize));
      }
      result = l + r;
      break;
    case coSUB: result = l - r; break;
    case coMUL: result = l * r; break;
    case coDIV: result = l / r; break;
    default: return Variant();
  }
  if (!key_mode_) return result;

  if (Node->Operator == coADD) {
    if (VarIsStr(result)) {
      Node->DataSize = qd::CheckedAdd(ln->DataSize, rn->DataSize);
    } else {
      Node->Width = qd::CheckedAdd(std::max(ln->Width, rn->Width), 1);
      Node->Decimals = std::max(ln->Decimals, rn->Decimals);
      Node->DataSize = Node->Width;
    }
    return result;
  }
  std::int64_t w;
  std::int64_t d;
  if (Node->Operator == coMUL) {
    w = std::int64_t{ln->Width} + rn->Width;
    d = std::int64_t{ln->Decimals} + rn->Decimals;
  } else {
    w = std::max(ln->Width, rn->Width);
    d = std::max(ln->Decimals, rn->Decimals);
  }
  Node->Width = Clamp14(w);
  if (d + 1 > Node->Width) d = Node->Width - 3;
  Node->Decimals = static_cast<std::int32_t>(std::max<std::int64_t>(d, 0));
  return result;
}
