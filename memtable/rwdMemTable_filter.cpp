// TrwdCustomMemTable: the record filter (status, range, master and detail, OnFilterRecord and
// the Filter text) and the evaluator of the compiled filter text.
//
// The text is compiled by the platform's TExprParser; the evaluator walks its filter data node
// by node (ExprParser.h gives the layout). Every read of the data is bounded, an operand that
// points outside it or a walk deeper than the data allows ends in the filter error, and a blank
// operand (null or unassigned) follows the rules of each operator below.
#include <algorithm>
#include <cmath>

#include "memtable/rwdMemTable.h"
#include "platform/db/DBConsts.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Masks.h"
#include "platform/rtl/SysUtils.h"

using namespace exprdata;

namespace {

// The field types in which the parser encodes fields and constants for this engine.
const TFieldMap& MemTableFieldMap() {
  // Built once, on the first call, and shared from then on. Types not named below keep their
  // identity mapping; those set to ftUnknown have no encoding of their own in the filter data.
  static const TFieldMap map = [] {
    TFieldMap m = IdentityFieldMap();
    m[ftCurrency] = ftFloat;
    m[ftAutoInc] = ftInteger;
    for (TFieldType blob : {ftMemo, ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftOraBlob, ftOraClob})
      m[blob] = ftBlob;
    m[ftFixedChar] = ftString;
    for (TFieldType none : {ftCursor, ftReference, ftDataSet, ftVariant, ftInterface, ftIDispatch}) m[none] = ftUnknown;
    return m;
  }();
  return map;
}

// Limits both the recursion of EvaluateNode and the number of links followed in one list, so that
// a node offset pointing back at an earlier node ends in an error and not in an endless walk.
constexpr int kMaxDepth = 400;

// Filter data that is not the parser's own (an operand outside it, a walk too deep).
[[noreturn]] void Damaged() { qd::ThrowRangeError(); }

// The zero-ended text at Offset of the literal area.
AnsiString LiteralText(qd::Bytes Literals, std::size_t Offset) {
  // An offset equal to the size is refused too, because no byte is left to read there. A text
  // without a closing zero ends at the end of the area, since the search then returns its end
  // pointer.
  if (Offset >= Literals.size()) qd::ThrowRangeError();
  const auto* begin = reinterpret_cast<const char*>(Literals.data()) + Offset;
  const std::size_t room = Literals.size() - Offset;
  const std::size_t length = std::find(begin, begin + room, '\0') - begin;
  return AnsiString(begin, length);
}

// The elements of a list value: an array up to its first unassigned element, else the value.
std::vector<Variant> Elements(const Variant& Value) {
  // The result for a plain value is one element, even when that value is blank. Within an array a
  // null element is kept; only an unassigned one ends the list.
  std::vector<Variant> out;
  if (!VarIsArray(Value)) {
    out.push_back(Value);
    return out;
  }
  for (int i = Value.ArrayLowBound(); i <= Value.ArrayHighBound(); ++i) {
    if (Value[i].IsEmpty()) break;
    out.push_back(Value[i]);
  }
  return out;
}

}  // namespace

// ---- settings -----------------------------------------------------------------------------

void TrwdCustomMemTable::SetStatusFilter(std::uint8_t Value) {
  // Bit n of the mask admits records whose UpdateStatus is n, and 0 switches the test off. Only
  // the flag is refreshed here; buffers and position stay as they are.
  status_filter_ = Value;
  UpdateIsFiltered();
}

// Computes the flag that FilterRecord looks at first to let records through without further tests.
// Whatever changes one of its inputs has to call this before records are fetched again, or the old
// decision stays in force. Filtered alone does not set it: there must also be a handler or a
// compiled text.
void TrwdCustomMemTable::UpdateIsFiltered() {
  TrwdStoreLock lock(*store_);
  const bool master = MasterDetailInForce();
  filter_in_force_ = status_filter_ != 0 || (store_->EnableVersioning() && store_->DeletedCount() > 0) ||
                     (Filtered() && (OnFilterRecord() || filter_parser_ != nullptr)) || master || range_active_;
}

// Without a handler Accept keeps the value the caller gave it, which is true in FilterRecord.
void TrwdCustomMemTable::DoOnFilterRecord(bool& Accept) {
  if (OnFilterRecord()) OnFilterRecord()(this, Accept);
}

// The buffers may hold records chosen under the previous filter, so they are emptied before First
// fetches again. Callers refresh the flag with UpdateIsFiltered beforehand.
void TrwdCustomMemTable::FilterChanged() {
  ClearBuffers();
  First();
}

void TrwdCustomMemTable::SetFiltered(bool Value) {
  if (Value == Filtered()) return;
  TDataSet::SetFiltered(Value);
  // On a closed table only the property is stored; there are no records to fetch again.
  if (!Active()) return;
  UpdateIsFiltered();
  FilterChanged();
}

void TrwdCustomMemTable::SetOnFilterRecord(const TFilterRecordEvent& Value) {
  TDataSet::SetOnFilterRecord(Value);
  UpdateIsFiltered();
}

// Replaces Parser with the compiled form of Text, or empties it when Text is blank, so a text of
// spaces counts as no filter at all.
void TrwdCustomMemTable::BuildFilter(std::unique_ptr<TExprParser>& Parser, const AnsiString& Text,
                                     TFilterOptions Options) {
  const AnsiString text = Trim(Text);
  if (text.empty()) {
    Parser.reset();
    return;
  }
  // Compiled before the old one goes, so that a text in error leaves the filter as it was.
  auto compiled = std::make_unique<TExprParser>(this, text, Options, TParserOptions{poExtSyntax}, "",
                                                MemTableFieldMap());
  Parser = std::move(compiled);
}

// On an open table the text is compiled into a local parser first, and text, parser and flag
// change only once that has succeeded. On a closed table the text is stored without compiling and
// the old parser is dropped, so a mistake in it shows up when the table is opened.
void TrwdCustomMemTable::SetFilterText(const AnsiString& Value) {
  if (Active()) {
    std::unique_ptr<TExprParser> compiled;
    BuildFilter(compiled, Value, FilterOptions());  // raises before anything changed
    TDataSet::SetFilterText(Value);
    filter_parser_ = std::move(compiled);
    UpdateIsFiltered();
    if (Filtered()) FilterChanged();
    return;
  }
  TDataSet::SetFilterText(Value);
  filter_parser_.reset();
}

void TrwdCustomMemTable::SetFilterOptions(TFilterOptions Value) {
  // The options are an input of the compilation, so a changed value needs a new parser even though
  // the text is the same. As in SetFilterText, a failing compilation leaves options and parser
  // untouched.
  if (Active() && Value != FilterOptions()) {
    std::unique_ptr<TExprParser> compiled;
    BuildFilter(compiled, Filter(), Value);
    TDataSet::SetFilterOptions(Value);
    filter_parser_ = std::move(compiled);
    UpdateIsFiltered();
    if (Filtered()) FilterChanged();
    return;
  }
  TDataSet::SetFilterOptions(Value);
}

// Stores the start key in key buffer 1 and the end key in key buffer 2, where FilterRecord
// compares them with each record. A current index with fields is required.
void TrwdCustomMemTable::SetRange(const std::vector<Variant>& StartValues, const std::vector<Variant>& EndValues) {
  CheckBrowseMode();
  if (index_field_names_.empty()) throw EMemTableError(rwdconsts::SNoFields);
  cur_index_->FieldList().AssignTo(index_field_list_);
  for (int buffer : {1, 2}) {
    SetKeyBuffer(buffer, true);
    const std::vector<Variant>& values = buffer == 1 ? StartValues : EndValues;
    // Values beyond the index fields are ignored, and fields without a value stay null in the key.
    // With an index on a;b, the range {1} to {2} fills a in both keys and leaves b null;
    // range_ignore_null_ then decides whether b takes part in the comparison.
    const int n = std::min(static_cast<int>(values.size()), index_field_list_.Count());
    for (int i = 0; i < n; ++i)
      PopulateField(key_buffers_[static_cast<std::size_t>(buffer)], index_field_list_.Fields(i),
                    values[static_cast<std::size_t>(i)]);
  }
  key_buffer_ = 0;
  // The range must be marked active before the flag is computed, and the flag must be right before
  // FilterChanged fetches records through the filter.
  range_active_ = true;
  UpdateIsFiltered();
  FilterChanged();
}

// Does nothing when no range is active, not even the browse mode check. The key buffers keep their
// values, but FilterRecord no longer reads the range keys once range_active_ is false.
void TrwdCustomMemTable::CancelRange() {
  if (!range_active_) return;
  CheckBrowseMode();
  range_active_ = false;
  UpdateIsFiltered();
  FilterChanged();
}

// ---- the record filter --------------------------------------------------------------------

bool TrwdCustomMemTable::FilterRecord(TrwdRecord* Record, bool ForceFilter) {
  // ForceFilter has two effects: it passes over this shortcut, and further down it has the handler
  // and the text tested even when Filtered is false.
  if (!ForceFilter && !filter_in_force_) return true;
  // The mask has eight bits, so a status above 7 can never be admitted. With a mask of 4, status 2
  // passes because (4 >> 2) & 1 is 1, while status 1 fails because (4 >> 1) & 1 is 0.
  if (status_filter_ != 0 &&
      (Record->UpdateStatus > 7 || ((status_filter_ >> Record->UpdateStatus) & 1) == 0))
    return false;
  // The handler and the evaluator read fields by name without being handed the record; this state
  // together with filter_record_ tells the fields which record to read. Both are scoped, so the
  // early returns and an exception from the handler or the text put the former values back.
  TempState state(*this, dsFilter);
  TrwdScopedValue<TrwdRecord*> record(filter_record_, Record);
  if (recalc_on_index_) RecalcRecord(Record);
  // The bounds hold for each field separately, not for the key as a whole. With start (2, 2) and
  // end (3, 3) the record (2, 9) is rejected because 9 is above 3, although as a whole key it
  // would lie between the two.
  if (range_active_) {
    if (store_->CompareRecords(index_field_list_, 0, key_buffers_[1], Record, range_ignore_null_, false,
                               mtcsGreater) > 0)
      return false;
    if (store_->CompareRecords(index_field_list_, 0, key_buffers_[2], Record, range_ignore_null_, false,
                               mtcsLess) < 0)
      return false;
  }
  // The detail fields fall back to those of the index when none are given. Only as many fields as
  // both sides have are compared: one master field against an index on a;b tests a alone. No
  // common field, or no master key in buffer 3, hides every record.
  if (MasterDetailInForce()) {
    const TrwdFieldList& detail = detail_field_list_.Count() > 0 ? detail_field_list_ : index_field_list_;
    const int n = std::min(static_cast<int>(master_link_->Fields().size()), detail.Count());
    if (n == 0 || key_buffers_[3] == nullptr ||
        store_->CompareRecords(detail, n, key_buffers_[3], Record, false, false, mtcsDifferent) != 0)
      return false;
  }
  // Status, range and master link apply whatever Filtered says; only the handler and the text
  // depend on it.
  if (!ForceFilter && !Filtered()) return true;
  bool accept = true;
  DoOnFilterRecord(accept);
  // The text is evaluated only for records that the handler has accepted, so it cannot bring back
  // a rejected one.
  if (accept && filter_parser_ != nullptr) accept = EvaluateFilter(Record, *filter_parser_);
  return accept;
}

// ---- the evaluator ------------------------------------------------------------------------

bool TrwdCustomMemTable::EvaluateFilter(TrwdRecord* Record, const TExprParser& Parser) {
  const qd::Bytes data = Parser.FilterData();
  if (data.size() <= static_cast<std::size_t>(TExprParser::HeaderSize)) return true;  // nothing to test
  // FilterRecord has already set the same state and record; setting them here as well lets the
  // evaluation work for any other caller.
  TempState state(*this, dsFilter);
  TrwdScopedValue<TrwdRecord*> record(filter_record_, Record);
  // The root node lies at offset 0 of the node area. A blank result rejects the record, just as
  // false does.
  const Variant value = EvaluateNode(data, 0, 0);
  return !IsBlankValue(value) && value.AsBoolean();
}

// Evaluates one node and, through its operands, the tree below it. Each node starts with a 4-byte
// class and a 4-byte operator, followed by 2-byte operands. Node offsets count from the end of the
// header, literal offsets from the start of the literal area.
Variant TrwdCustomMemTable::EvaluateNode(qd::Bytes Data, std::size_t Offset, int Depth) {
  if (Depth > kMaxDepth) Damaged();
  const std::size_t literalStart = qd::LoadU16LE(Data, 8);
  // The lower bound matters as much as the upper: a start inside the header would make the
  // unsigned subtraction below wrap to a huge length.
  if (literalStart > Data.size() || literalStart < static_cast<std::size_t>(TExprParser::HeaderSize)) Damaged();
  const qd::Bytes nodes = Data.subspan(TExprParser::HeaderSize, literalStart - TExprParser::HeaderSize);
  const qd::Bytes literals = Data.subspan(literalStart);
  const auto cls = qd::LoadU32LE(nodes, Offset);
  const auto op = qd::LoadU32LE(nodes, Offset + 4);
  // Operand i lies 8 + 2 * i bytes into the node, so operand 2 is read at Offset + 12.
  auto operand = [&](int i) { return qd::LoadU16LE(nodes, Offset + 8 + 2 * static_cast<std::size_t>(i)); };
  // An absent operand becomes an unassigned value, which the operators then treat as blank.
  auto child = [&](int i) {
    const std::uint16_t at = operand(i);
    if (at == TExprParser::NoNode) return Variant();
    return EvaluateNode(Data, at, Depth + 1);
  };
  switch (cls) {
    case enUnary: {
      const Variant v = child(0);
      switch (op) {
        case coISBLANK:
          return Variant(IsBlankValue(v));
        case coNOTBLANK:
          return Variant(!IsBlankValue(v));
        case coNOT:
          return IsBlankValue(v) ? Null() : VarNot(v);
        case coMINUS:
          return IsBlankValue(v) ? Null() : -v;
        case coUPPER:
          return IsBlankValue(v) ? Null() : Variant(UpperCase(v.AsString()));
        case coLOWER:
          return IsBlankValue(v) ? Null() : Variant(LowerCase(v.AsString()));
        default:
          // An unknown unary operator gives a blank value, whereas the other node classes raise an
          // error.
          return Variant();
      }
    }
    case enBinary: {
      // Both sides are evaluated before the operator is looked at. AND and OR therefore do not
      // stop at the left side, and an error on the right is raised even when the left already
      // settles the result.
      const Variant a = child(0);
      const Variant b = child(1);
      const bool blank = IsBlankValue(a) || IsBlankValue(b);
      // A test with a blank operand has no value: the record is not accepted, and NOT of it,
      // or AND and OR with it, are not accepted either.
      switch (op) {
        case coEQ:
          return blank ? Null() : Variant(a == b);
        case coNE:
          return blank ? Null() : Variant(a != b);
        case coGT:
          return blank ? Null() : Variant(a > b);
        case coLT:
          return blank ? Null() : Variant(a < b);
        case coGE:
          return blank ? Null() : Variant(a >= b);
        case coLE:
          return blank ? Null() : Variant(a <= b);
        case coAND:
          return blank ? Null() : Variant(VarAnd(a, b).AsBoolean());
        case coOR:
          return blank ? Null() : Variant(VarOr(a, b).AsBoolean());
        case coADD:
          return blank ? Null() : a + b;
        case coSUB:
          return blank ? Null() : a - b;
        case coMUL:
          return blank ? Null() : a * b;
        case coDIV:
          return blank ? Null() : a / b;
        case coMOD:
        case coREM:
          return blank ? Null() : a % b;
        case coLIKE:
          // The right operand is the mask and the left one the text. The mask knows * and ?, while
          // % is an ordinary character.
          return blank ? Null() : Variant(TMask(b.AsString()).Matches(a.AsString()));
        case coIN: {
          if (blank) return Null();
          // Blank elements are passed over and do not make the result null: 'Z' tested against 'X'
          // and a null gives false, so its negation accepts the record. A list of one arrives as a
          // plain value, which Elements turns into a single element.
          for (const Variant& e : Elements(b))
            if (!IsBlankValue(e) && a == e) return Variant(true);
          return Variant(false);
        }
        default:
          throw EMemTableFilterError(Format("Operator not supported (%d).", static_cast<int>(op)));
      }
    }
    case enCompare: {
      // Unlike the other classes, this one has settings in its first two operands, the case flag
      // and the compare length; the nodes to compare come third and fourth.
      const bool caseless = operand(0) == 1;
      const std::size_t length = operand(1);
      const std::uint16_t left = operand(2), right = operand(3);
      const Variant a = left == TExprParser::NoNode ? Variant() : EvaluateNode(Data, left, Depth + 1);
      const Variant b = right == TExprParser::NoNode ? Variant() : EvaluateNode(Data, right, Depth + 1);
      if (IsBlankValue(a) || IsBlankValue(b)) return Null();
      AnsiString x = a.AsString(), y = b.AsString();
      if (caseless) {
        x = AnsiUpperCase(x);
        y = AnsiUpperCase(y);
      }
      // A length of 0 compares the whole texts. With length 2, 'ABC' and 'AB%' are both cut to
      // 'AB' and so equal a constant 'AB'.
      if (length != 0) {
        x = x.substr(0, length);
        y = y.substr(0, length);
      }
      switch (op) {
        case coEQ:
          return Variant(x == y);
        case coNE:
          return Variant(x != y);
        case coLIKE:
          // The mask gets the original texts, since the cut copies could have lost part of the
          // pattern.
          return Variant(TMask(b.AsString()).Matches(a.AsString()));
        default:
          throw EMemTableFilterError(Format("Operator not supported (%d).", static_cast<int>(op)));
      }
    }
    case enField: {
      if (op != coFIELD2) throw EMemTableFilterError(Format("Unknown operator (%d)", static_cast<int>(op)));
      // Operand 1 locates the field name among the literals. The value belongs to the record in
      // filter_record_, so evaluation relies on the state set by EvaluateFilter.
      return FieldByName(LiteralText(literals, operand(1)))->Value();
    }
    case enConst: {
      if (op != coCONST2) throw EMemTableFilterError(Format("Unknown operator (%d)", static_cast<int>(op)));
      const auto type = static_cast<TFieldType>(operand(0));
      const std::size_t size = operand(1), at = operand(2);
      // The first test keeps the subtraction in the second from wrapping below zero.
      if (at > literals.size() || size > literals.size() - at) Damaged();
      const qd::Bytes value = literals.subspan(at, size);
      switch (type) {
        case ftString:
        case ftFixedChar:
          // The text runs to its closing zero; the stored size serves only the bounds check above.
          return Variant(LiteralText(literals, at));
        case ftSmallint:
          // The cast through 16 signed bits restores the sign: FFFF hex becomes -1, where ftWord
          // below reads 65535.
          return Variant(static_cast<int>(static_cast<std::int16_t>(qd::LoadU16LE(value))));
        case ftWord:
          return Variant(static_cast<int>(qd::LoadU16LE(value)));
        case ftInteger:
        case ftAutoInc:
          return Variant(static_cast<std::int32_t>(qd::LoadU32LE(value)));
        case ftBoolean:
          return Variant(qd::LoadU16LE(value) != 0);
        case ftFloat:
        case ftCurrency:
          return Variant(qd::LoadF64LE(value));
        case ftDate: {
          TTimeStamp ts{};
          ts.Date = static_cast<std::int32_t>(qd::LoadU32LE(value));
          return Variant::FromDateTime(TimeStampToDateTime(ts));
        }
        case ftTime: {
          TTimeStamp ts{};
          // With the date at day 0 only the fraction of the day remains: 43,200,000 milliseconds
          // give 0.5, which is noon.
          ts.Date = 693594;  // day 0 of TDateTime
          ts.Time = static_cast<std::int32_t>(qd::LoadU32LE(value));
          return Variant::FromDateTime(TimeStampToDateTime(ts));
        }
        case ftDateTime:
          return Variant::FromDateTime(TimeStampToDateTime(MSecsToTimeStamp(qd::LoadF64LE(value))));
        default:
          throw EMemTableFilterError(Format("Unknown fieldtype (%d)", static_cast<int>(type)));
      }
    }
    case enFunc: {
      if (op != coFUNC2) throw EMemTableFilterError(Format("Operator not supported (%d).", static_cast<int>(op)));
      // The name is put in upper case because EvaluateFunction compares it exactly. Depth is
      // passed on unchanged; the function adds one when it evaluates its argument.
      return EvaluateFunction(Data, AnsiUpperCase(LiteralText(literals, operand(0))), operand(1), Depth);
    }
    case enListElem: {
      if (op != coLISTELEM2) throw EMemTableFilterError(Format("Operator not supported (%d).", static_cast<int>(op)));
      std::vector<Variant> values;
      // A list is a chain of nodes, each with its element at byte 8 and the offset of the next
      // node at byte 10. It is walked in a loop, so its length does not add to the recursion
      // depth.
      std::size_t at = Offset;
      for (int guard = 0; guard <= kMaxDepth; ++guard) {
        const std::uint16_t element = qd::LoadU16LE(nodes, at + 8);
        const Variant v = element == TExprParser::NoNode ? Variant() : EvaluateNode(Data, element, Depth + 1);
        // An element that is itself a list is merged into this one, so the result is flat.
        if (VarIsArray(v)) {
          for (const Variant& e : Elements(v)) values.push_back(e);
        } else {
          values.push_back(v);
        }
        const std::uint16_t next = qd::LoadU16LE(nodes, at + 10);
        if (next == TExprParser::NoNode || qd::LoadU32LE(nodes, next) != enListElem) break;
        at = next;
        // Reached only when yet another link follows the 401st node, which also stops a chain that
        // loops back on itself.
        if (guard == kMaxDepth) Damaged();
      }
      // A single element is returned as its text and not as an array, so a list holding just the
      // number 4 yields '4'. Functions with one argument thus receive a plain value.
      if (values.size() < 2) return values.empty() || IsBlankValue(values[0]) ? Null() : Variant(values[0].AsString());
      Variant array = VarArrayCreate(0, static_cast<int>(values.size()) - 1);
      for (std::size_t i = 0; i < values.size(); ++i) array[static_cast<int>(i)] = values[i];
      return array;
    }
    default:
      throw EMemTableFilterError(Format("iClass Out of range (%d)", static_cast<int>(cls)));
  }
}

Variant TrwdCustomMemTable::EvaluateFunction(qd::Bytes Data, const AnsiString& Name, std::uint16_t Argument,
                                             int Depth) {
  // Answered before the argument is looked at. The clock is read at each evaluation, so records
  // tested in one pass can see slightly different times.
  if (Name == "GETDATE") return Variant::FromDateTime(Now());
  static constexpr const char* known[] = {"UPPER", "LOWER", "SUBSTRING", "TRIM",   "TRIMLEFT", "TRIMRIGHT", "YEAR",
                                          "MONTH", "DAY",   "HOUR",      "MINUTE", "SECOND",   "DATE",      "TIME"};
  // The name is checked before the argument is evaluated, so that an unknown function is reported
  // even for a record whose argument is null.
  if (std::none_of(std::begin(known), std::end(known), [&](const char* k) { return Name == k; }))
    throw EMemTableFilterError(Format("Invalid function name %s", Name));
  const Variant arg = Argument == TExprParser::NoNode ? Variant() : EvaluateNode(Data, Argument, Depth + 1);
  if (IsBlankValue(arg)) return Null();
  const auto missing = [&Name]() -> EMemTableFilterError {
    return EMemTableFilterError(Format("Invalid or missing parameter for function %s", Name));
  };
  if (Name == "UPPER") return Variant(UpperCase(arg.AsString()));
  if (Name == "LOWER") return Variant(LowerCase(arg.AsString()));
  if (Name == "TRIM") return Variant(Trim(arg.AsString()));
  if (Name == "TRIMLEFT") return Variant(TrimLeft(arg.AsString()));
  if (Name == "TRIMRIGHT") return Variant(TrimRight(arg.AsString()));
  if (Name == "SUBSTRING") {
    const std::vector<Variant> args = Elements(arg);
    if (args.size() < 2) throw missing();
    if (IsBlankValue(args[0])) return Null();  // a null text has no part
    const AnsiString s = args[0].AsString();
    const int from = args[1].AsInteger();
    int count = args.size() >= 3 ? args[2].AsInteger() : 0;
    // A count of 0 is treated like a missing one. It is then read from behind a comma in the text
    // of the second argument, or, without a comma, set to the full length, which always reaches
    // the end of the text.
    if (count == 0) {
      const AnsiString second = args[1].AsString();
      const std::size_t comma = second.find(',');
      count = comma != AnsiString::npos ? StrToIntDef(Trim(second.substr(comma + 1)), 0) : static_cast<int>(s.size());
    }
    // The platform's copy: from a 1-based index, at most count characters, nothing outside.
    if (from > static_cast<int>(s.size()) || count <= 0) return Variant(AnsiString());
    // A start below 1 counts as 1. For 'ABC' from 2 with count 2 the start is 1 and the result
    // 'BC'. The check above keeps the start within the text, and substr shortens a count that runs
    // past the end.
    const std::size_t start = static_cast<std::size_t>(std::max(from, 1) - 1);
    return Variant(s.substr(start, static_cast<std::size_t>(count)));
  }
  if (Name == "DATE" || Name == "TIME") {
    // Two forms exist: a list holds a text and the format to parse it with, while a single value
    // is taken as a date-time number and split below.
    if (VarIsArray(arg)) {
      const std::vector<Variant> args = Elements(arg);
      if (args.size() < 2 || IsBlankValue(args[0]) || IsBlankValue(args[1])) throw missing();
      // A format of the call's own: the process-wide settings are never changed.
      TFormatSettings settings = FormatSettings();
      if (Name == "DATE") {
        settings.ShortDateFormat = args[1].AsString();
        return Variant::FromDateTime(StrToDate(args[0].AsString(), settings));
      }
      settings.ShortTimeFormat = args[1].AsString();
      return Variant::FromDateTime(StrToTime(args[0].AsString(), settings));
    }
    // The whole part is the day and the fraction the time: for 45000.75, DATE gives 45000 and TIME
    // gives 0.75. A text that is no number fails in this conversion.
    const double number = arg.AsDouble();
    if (Name == "DATE") return Variant(qd::CheckedTrunc<std::int32_t>(number));
    return Variant(number - std::trunc(number));
  }
  // YEAR .. SECOND: a part of the argument read as a date-time.
  const TDateTime dt = arg.AsDateTime();
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(dt, y, mo, d, h, mi, s, ms);
  // Every other known name has returned by now, so the last branch can only be SECOND. A name
  // added to the known list needs its own branch before this point, or it would yield the seconds.
  const int part = Name == "YEAR" ? y : Name == "MONTH" ? mo : Name == "DAY" ? d : Name == "HOUR" ? h : Name == "MINUTE" ? mi : s;
  return Variant(static_cast<unsigned short>(part));
}
