// Keys from field values: how many leading key fields a field list supplies, the search for a
// key made from values, and the range set from values. The range itself (bounds, activation,
// the range test) and the last-key search live with the seek code.
#include "dbf/expr/QdDBFParser.h"
#include "dbf/index/QdDBFNTX.h"

namespace {

// The key parser's partial-key mode for one key build, off again whatever happens.
struct TPartialKeyMode {
  TQdDBFExprParser& parser;
  TPartialKeyMode(TQdDBFExprParser& p, bool on) : parser(p) { parser.SetPartialKey(on); }
  ~TPartialKeyMode() { parser.SetPartialKey(false); }
  TPartialKeyMode(const TPartialKeyMode&) = delete;
  TPartialKeyMode& operator=(const TPartialKeyMode&) = delete;
};

// A partial key keeps texts as given (not padded to their fields), so that a key of the
// leading fields, or of the leading characters of a field, matches every key it begins.
AnsiString KeyFromValues(TQdDBFExprParser& Parser, const AnsiString& FieldNames,
                         const Variant& Values, bool PartialKey) {
  AnsiString key;
  TPartialKeyMode mode(Parser, PartialKey);
  Parser.EvaluateKeyFromValues(FieldNames, Values, ' ', key);
  return key;
}

}  // namespace

int TQdNTXIndex::CountKeyFields(const AnsiString& FieldNames, int& Count) {
  Count = 0;
  // A temporary index serves one purpose only and is never chosen for a field list.
  if (Temp()) return 0;
  return KeyParser()->CountKeyFields(FieldNames, Count);
}

std::uint32_t TQdNTXIndex::FindKeyFields(const AnsiString& FieldNames, const Variant& Values,
                                         bool PartialKey, bool SoftSeek) {
  TQdDBFExprParser* parser = KeyParser();
  int fieldCount = 0;
  if (parser->CountKeyFields(FieldNames, fieldCount) == 0) return 0;
  const AnsiString key = KeyFromValues(*parser, FieldNames, Values, PartialKey);
  return FindKeyRecNo(key, SoftSeek, PartialKey);
}

void TQdNTXIndex::SetRange(const AnsiString& FieldNames, const Variant& Values) {
  const AnsiString key = KeyFromValues(*KeyParser(), FieldNames, Values, true);
  range_->SetHiKey(key);
  range_->SetLoKey(key);
  range_->Reactivate();
}

void TQdNTXIndex::SetRangeConst(const AnsiString& FieldNames, TConstArray Values) {
  SetRange(FieldNames, VarRecsToVariant(Values));
}
