// Keys of text fields joined by "+" (or one such field), the common compound key: read
// field by field without the variants of the general evaluation, copied straight from the
// record image when the host stores those fields as they are, and written from texts for a
// seek naming no fields. Each way gives exactly what the general evaluation gives: the key,
// its hash, the last value and key, the nodes' widths.
#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <typeinfo>

#include "dbf/expr/QdDBFParser.h"
#include "dbf/expr/QdDBFParser_internal.h"
#include "platform/db/DataSet.h"
#include "platform/db/Fields.h"
#include "platform/rtl/Bytes.h"
#include "platform/rtl/CheckedInt.h"

using namespace qdparser;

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
  if (!CollectTextFields(root_, text_fields_)) {
    text_fields_.clear();
    return;
  }
  text_parts_.assign(text_fields_.size(), {});
  text_plan_ = TTextKeyPlan::Ready;
  PlanRecordKey();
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

[[gnu::always_inline]] inline void TQdDBFExprParser::FinishTextKey() {
  value_is_last_key_ = true;
  last_key_type_ = varString;
  key_hash_ = StringHash(last_key_);
}

// After PlanTextKey. A field's text is its stored bytes up to the first zero byte (StoredText)
// and its part of the key that text filled with blanks to its data size; a field as wide in
// the record as its read (Size) and its part (DataSize) thus gives the stored bytes with the
// rest after a zero byte filled: a run of the record plan. Only for untranslated fields of
// the parser's own dataset, all placed in one layout.
void TQdDBFExprParser::PlanRecordKey() {
  record_plan_ = {};
  if (host_ == nullptr || dataset_ == nullptr) return;
  const bool translates = dataset_->TranslatesText();
  TQdRecordKeyPlan plan;
  for (const TDBFExprNode* node : text_fields_) {
    // The plan admits the plain string field only (see CollectTextFields).
    auto* field = static_cast<TStringField*>(node->Field);
    std::size_t offset = 0, width = 0;
    std::uint64_t layout = 0;
    if (field->DataSet() != dataset_ || (field->Transliterate() && translates) ||
        !host_->FieldStoredRange(field, offset, width, layout) || width == 0 ||
        width != static_cast<std::size_t>(std::max(field->Size(), 0)) ||
        width != DataSizeOf(node) || (!plan.Empty() && layout != plan.Layout()))
      return;
    plan.SetLayout(layout);
    plan.AddField(offset, width);
  }
  record_plan_ = std::move(plan);
}

const TQdRecordKeyPlan* TQdDBFExprParser::RecordKeyPlan() const {
  if (record_plan_.Empty()) return nullptr;
  const std::span<const std::uint8_t> record = host_->StoredRecordImage(record_plan_.Layout());
  return record.size() >= record_plan_.RecordEnd() ? &record_plan_ : nullptr;
}

bool TQdDBFExprParser::RecordKey() {
  const std::span<const std::uint8_t> record = host_->StoredRecordImage(record_plan_.Layout());
  if (record.size() < record_plan_.RecordEnd()) return false;
  last_key_.resize(record_plan_.KeySize());
  key_hash_ = record_plan_.Write(record.data(), last_key_.data());
  value_is_last_key_ = true;
  last_key_type_ = varString;
  return true;
}

// What the general evaluation gives for such a tree: each field's untrimmed text (empty when
// Null) padded to its data size, joined; the hash and the last value and key as MakeKey and
// EvaluateKey leave them.
void TQdDBFExprParser::TextKey() {
  if (!record_plan_.Empty() && RecordKey()) return;
  TextKeyFromFields();
}

// Kept out of line, so that a key from the record image pays for none of its registers.
[[gnu::noinline]] void TQdDBFExprParser::TextKeyFromFields() {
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

