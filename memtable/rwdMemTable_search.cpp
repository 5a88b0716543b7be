// TrwdCustomMemTable: field lists, choosing the current index, key search (FindKey,
// GotoKey), Locate and Lookup.
#include <algorithm>

#include "memtable/rwdMemTable.h"
#include "platform/db/DBConsts.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/SysUtils.h"

namespace {

// The parts of a field-list text: "Name;City:DC" gives ("Name", ""), ("City", "DC").
struct FieldListPart {
  AnsiString Name;
  AnsiString Options;
};

// Empty parts are dropped, so "a;;b;" gives two entries. Option letters come back in upper case,
// which lets BuildFieldList test for capitals only.
std::vector<FieldListPart> SplitFieldList(const AnsiString& Text) {
  std::vector<FieldListPart> parts;
  std::size_t pos = 0;
  // When no semicolon is left, end is the text's size and pos becomes one more than that, which
  // ends the loop.
  while (pos <= Text.size()) {
    std::size_t end = Text.find(';', pos);
    if (end == AnsiString::npos) end = Text.size();
    const AnsiString part = Trim(std::string_view(Text).substr(pos, end - pos));
    if (!part.empty()) {
      const std::size_t colon = part.find(':');
      if (colon == AnsiString::npos)
        parts.push_back({part, ""});
      else
        parts.push_back({Trim(part.substr(0, colon)), UpperCase(part.substr(colon + 1))});
    }
    pos = end + 1;
  }
  return parts;
}

bool Indexable(const TField* Field) {
  switch (Field->FieldKind()) {
    case fkData:
    case fkCalculated:
    case fkLookup:
    case fkInternalCalc:
      break;
    default:
      return false;
  }
  const TFieldType type = Field->DataType();
  if (!TrwdCommon::IsSupportedFieldType(type) || TrwdCommon::IsBlobType(type)) return false;
  return type != ftBytes && type != ftVarBytes;
}

}  // namespace

// ---- field lists --------------------------------------------------------------------------

void TrwdCustomMemTable::BuildFieldList(TrwdCustomMemTable* Table, TDataSet* DataSet, TrwdFieldList& List,
                                        const AnsiString& FieldNames) {
  // Fields are looked up in DataSet, while offsets come from Table's store. Without a Table the
  // list is still filled, but its offsets are not set here.
  List.Clear();
  for (const FieldListPart& part : SplitFieldList(FieldNames)) {
    TrwdifoOptions options;
    for (char c : part.Options) {
      switch (c) {
        case 'C':
          options.Include(mtifoCaseInsensitive);
          break;
        case 'D':
          options.Include(mtifoDescending);
          break;
        case 'N':
          options.Include(mtifoIgnoreNull);
          break;
        case 'P':
          options.Include(mtifoPartial);
          break;
        case 'L':
          options.Include(mtifoIgnoreLocale);
          break;
        // Unknown option letters are ignored.
        default:
          break;
      }
    }
    TField* field = DataSet->FieldByName(part.Name);
    if (!Indexable(field)) DatabaseError(Format(dbconsts::SCantIndexOnField, field->DisplayName()));
    List.Add(field, options);
    // From here on, searches recalculate a record before comparing it; otherwise they would
    // compare outdated values of this field.
    if (field->FieldKind() == fkCalculated && Table != nullptr) Table->SetRecalcOnIndex(true);
  }
  if (Table == nullptr) return;
  for (int i = 0; i < List.Count(); ++i)
    List.SetOffset(i, Table->Common()->GetFieldOffset(List.Fields(i)), List.Fields(i)->FieldNo());
}

void TrwdCustomMemTable::SetFieldListOption(TrwdCustomMemTable*, TrwdFieldList& List, TrwdifoOption Option,
                                            const AnsiString& FieldNames) {
  // Leaves the option on exactly the named fields: those not named lose it, so an empty text
  // removes it from the whole list. Option letters in the text play no part.
  const std::vector<FieldListPart> parts = SplitFieldList(FieldNames);
  for (int i = 0; i < List.Count(); ++i) {
    const AnsiString& name = List.Fields(i)->FieldName();
    const bool named = std::any_of(parts.begin(), parts.end(),
                                   [&name](const FieldListPart& p) { return SameText(p.Name, name); });
    TrwdifoOptions options = List.Options(i);
    if (named)
      options.Include(Option);
    else
      options.Exclude(Option);
    List.SetOptions(i, options);
  }
}

// The wanted fields must be the leading ones of the index, in the same order: an index on "a;b"
// serves "a" and "a;b", but not "b" or "b;a". Fields are compared as objects, not by name.
bool TrwdCustomMemTable::FindIndexForFields(const TrwdFieldList& IndexList, const TrwdFieldList& Wanted) {
  if (IndexList.Count() < Wanted.Count()) return false;
  for (int i = 0; i < Wanted.Count(); ++i)
    if (IndexList.Fields(i) != Wanted.Fields(i)) return false;
  return true;
}

// ---- choosing the index -------------------------------------------------------------------

void TrwdCustomMemTable::SetIndexName(const AnsiString& Value) {
  // While the table is closed, the name is only stored, without checking that such an index
  // exists.
  if (!Active()) {
    index_name_ = Value;
    return;
  }
  SelectIndexByText(Value, false);
}

void TrwdCustomMemTable::SetIndexFieldNames(const AnsiString& Value) {
  if (!Active()) {
    index_field_names_ = Value;
    return;
  }
  SelectIndexByText(Value, true);
}

void TrwdCustomMemTable::SelectIndexByText(const AnsiString& Text, bool ByFieldNames) {
  if (Text.empty()) {
    SwitchToIndex(nullptr);
    return;
  }
  TrwdIndex* index = ByFieldNames ? indexes_->GetByFieldNames(Text) : indexes_->GetIndexByName(Text);
  // A text that matches no index leaves the current one in force.
  if (index != nullptr) SwitchToIndex(index);
}

void TrwdCustomMemTable::SwitchToIndex(TrwdIndex* Index) {
  if (Index == nullptr) Index = indexes_->RowOrderIndex();
  if (Index == cur_index_) return;
  // The RecordID identifies the record across indexes, whereas its position changes with the
  // order. It is taken before anything is switched, so the cursor can return to the same record.
  std::int32_t rememberedID = -1;
  if (Active()) {
    CheckBrowseMode();
    if (BufferRecordCount() > 0) rememberedID = RecordOfBuffer(ActiveBuffer())->RecordID;
  }
  if (cur_index_ != nullptr && Active()) SyncCursor();
  if (!Index->Ordered()) Index->ReSort();  // a failure here has changed nothing yet

  // Everything the try block changes is saved first, so the handler can put it all back.
  TrwdIndex* const previous = cur_index_;
  const AnsiString previousName = index_name_;
  const AnsiString previousFields = index_field_names_;
  TrwdFieldList previousList;
  index_field_list_.AssignTo(previousList);
  const int previousRecNo = cur_rec_no_;
  try {
    if (Index->IsRowOrder()) {
      // Row order has no key fields. FindKeyValues relies on the empty names to refuse a key
      // search on it.
      index_field_names_.clear();
      index_name_.clear();
    } else {
      index_field_names_ = Index->FieldNames();
      index_name_ = Index->Name();
    }
    cur_index_ = Index;
    Index->FieldList().AssignTo(index_field_list_);
    // An empty index gives -1 here, and the repositioning below is then skipped.
    cur_rec_no_ = std::min(cur_rec_no_, Index->Count() - 1);
    if (Active() && cur_rec_no_ >= 0) {
      const int at = rememberedID >= 0 ? Index->SearchRowOrder(rememberedID) : -1;
      if (at >= 0 && FilterRecord(Index->Reference(at), false)) {
        cur_rec_no_ = at;
      } else {
        // The remembered record is absent or hidden by the filter, so the cursor starts ahead of
        // the first reference and moves on to the next record.
        cur_rec_no_ = -1;
        InternalNextRecord(false);
      }
      CursorPosChanged();
      Resync({});
    }
  } catch (...) {
    // The previous index stays in force; the table stays open.
    cur_index_ = previous;
    index_name_ = previousName;
    index_field_names_ = previousFields;
    previousList.AssignTo(index_field_list_);
    cur_rec_no_ = previousRecNo;
    if (Active()) {
      // A second failure while restoring the view is swallowed, so that the caller gets the
      // original exception.
      try {
        CursorPosChanged();
        Resync({});
      } catch (...) {
      }
    }
    throw;
  }
}

// ---- key search ---------------------------------------------------------------------------

void TrwdCustomMemTable::SetKeyBuffer(int Number, bool Clear) {
  // Key records are allocated on first use and then kept for later searches.
  TrwdRecord*& key = qd::CheckedAt(key_buffers_, Number);
  if (key == nullptr) key = store_->AllocRecord();
  if (Clear) {
    // The var-length buffers go first, while the record still holds the references to them.
    store_->FreeVarLengths(key);
    store_->ClearRecord(key);
  }
  key_buffer_ = Number;
}

bool TrwdCustomMemTable::FindKey(std::initializer_list<Variant> KeyValues) {
  return FindKeyValues(KeyValues.begin(), KeyValues.size());
}

bool TrwdCustomMemTable::FindKey(const std::vector<Variant>& KeyValues) {
  return FindKeyValues(KeyValues.data(), KeyValues.size());
}

bool TrwdCustomMemTable::FindKeyValues(const Variant* Values, std::size_t Count) {
  CheckBrowseMode();
  if (index_field_names_.empty()) throw EMemTableError(rwdconsts::SNoFields);
  SetKeyBuffer(0, true);
  {
    // The values are assigned through the ordinary field setters under dsSetKey, with key buffer 0
    // already selected and emptied. The inner block ends this state before GotoKey runs.
    TempState state(*this, dsSetKey);
    cur_index_->FieldList().AssignTo(index_field_list_);
    // Surplus values are ignored. With fewer values than index fields, the remaining key fields
    // stay as SetKeyBuffer cleared them.
    const std::size_t n = std::min(Count, static_cast<std::size_t>(index_field_list_.Count()));
    for (std::size_t i = 0; i < n; ++i) index_field_list_.Fields(static_cast<int>(i))->SetValue(Values[i]);
  }
  return GotoKey();
}

bool TrwdCustomMemTable::GotoKey() {
  CheckBrowseMode();
  // No key was ever set, so there is nothing to search for.
  if (key_buffers_[0] == nullptr) return false;
  CursorPosChanged();
  cur_index_->FieldList().AssignTo(index_field_list_);
  key_buffer_ = 0;
  DisableControls();
  // Turns the controls back on however the method is left, including by an exception from the
  // search or the resync.
  struct Enable {
    TrwdCustomMemTable* table;
    ~Enable() { table->EnableControls(); }
  } enable{this};
  int position = -1;
  bool found = false;
  // The search respects the filter, so hidden equals are skipped. On failure the record position
  // is left alone and the table stays on its record.
  cur_index_->Search(nullptr, key_buffers_[0], false, true, position, found);
  if (found) {
    cur_rec_no_ = position;
    Resync({});
    DoAfterScroll();
  }
  SetFound(found);
  return found;
}

// ---- Locate and Lookup --------------------------------------------------------------------

void TrwdCustomMemTable::PopulateKeyRecord(TrwdRecord* KeyRecord, const AnsiString& KeyFields,
                                           const Variant& KeyValues) {
  TrwdFieldList list;
  BuildFieldList(this, this, list, KeyFields);
  // The shape of the values is checked before anything is written: a single value serves exactly
  // one field, and several fields need a one-dimensional array.
  if (VarArrayDimCount(KeyValues) >= 2) throw EMemTableError(rwdconsts::SInvalidDimCount);
  if (!VarIsArray(KeyValues) && list.Count() > 1) throw EMemTableError("More fields than values");
  if (list.Count() == 0) throw EMemTableError(rwdconsts::SNoFields);
  if (!VarIsArray(KeyValues)) {
    PopulateField(KeyRecord, list.Fields(0), KeyValues);
    return;
  }
  // Values are matched to fields by order, counted from the array's own lower bound: with bounds
  // starting at 1, the first field takes element 1.
  const int low = VarArrayLowBound(KeyValues);
  for (int i = 0; i < list.Count(); ++i)
    PopulateField(KeyRecord, list.Fields(i), VarArrayGet(KeyValues, low + i));
}

int TrwdCustomMemTable::LocateRecord(const AnsiString& KeyFields, const Variant& KeyValues,
                                     TLocateOptions Options) {
  if (VarArrayDimCount(KeyValues) > 1) throw EMemTableError(rwdconsts::SInvalidDimCount);
  CheckBrowseMode();
  CursorPosChanged();
  // Held until the method returns. Being declared before the key record, it is released after that
  // record has been freed.
  TrwdStoreLock lock(*store_);
  TrwdFieldList list;
  BuildFieldList(this, this, list, KeyFields);
  for (int i = 0; i < list.Count(); ++i) {
    TrwdifoOptions options = list.Options(i);
    // The caller's options are added to those written in the field list, so "Name:C" stays
    // case-insensitive even when Options is empty.
    if (Options.Contains(loCaseInsensitive)) options.Include(mtifoCaseInsensitive);
    if (Options.Contains(loPartialKey)) options.Include(mtifoPartial);
    list.SetOptions(i, options);
  }
  // Frees the key record on every way out, including when the values do not suit the fields and
  // PopulateKeyRecord raises.
  struct KeyRecord {
    TrwdCommon& store;
    TrwdRecord* record;
    ~KeyRecord() { store.FreeRecord(record, true, false); }
  } key{*store_, store_->AllocRecord()};
  PopulateKeyRecord(key.record, KeyFields, KeyValues);
  int position = -1;
  bool found = false;
  // The Partial argument stays false, so only an equal comparison counts as a find; loPartialKey
  // acts through the field options set above. The position returned is one in the current index.
  indexes_->Search(list, key.record, auto_add_indexes_, true, false, position, found);
  return found ? position : -1;
}

bool TrwdCustomMemTable::Locate(const AnsiString& KeyFields, const Variant& KeyValues,
                                TLocateOptions Options) {
  // Runs before the outcome is known, so it also happens when nothing is found; DoAfterScroll
  // follows only a successful search.
  DoBeforeScroll();
  const int position = LocateRecord(KeyFields, KeyValues, Options);
  const bool found = position >= 0;
  SetFound(found);
  if (found) {
    cur_rec_no_ = position;
    Resync({rmExact, rmCenter});
    DoAfterScroll();
  }
  return found;
}

Variant TrwdCustomMemTable::Lookup(const AnsiString& KeyFields, const Variant& KeyValues,
                                   const AnsiString& ResultFields) {
  Variant result = Null();
  // No locate options are passed, so the caller cannot ask for partial or case-insensitive
  // matching other than through the field list. The cursor is not moved, unlike in Locate.
  const int position = LocateRecord(KeyFields, KeyValues, {});
  SetFound(position >= 0);
  if (position < 0) return result;
  TrwdRecord* record = cur_index_->Reference(position);
  if (record == nullptr) return result;
  // The result fields are read from the located record under this temporary state, so its
  // calculated fields are worked out first and the values are taken before the state ends.
  TempState state(*this, dsCalcFields);
  CalculateFields(BufferOfRecord(record));
  result = FieldValues(ResultFields);
  return result;
}
