// TrwdCustomMemTable: the structure from another dataset, copying records from and to any
// dataset (CopyRecords for loading and saving, UpdateRecords for the merge by key), field
// properties, and emptying the table.
//
// The copy works against the platform's TDataSet only. Values go across as values (the
// variant conversion of the destination field), never through their text; the field map is
// indexed by the destination's field positions. Every state that a load or save changes on
// either dataset comes back on every way out.
#include <algorithm>

#include "memtable/rwdMemTable.h"
#include "platform/rtl/CheckedInt.h"

namespace {

bool IsStringType(TFieldType t) { return t == ftString || t == ftFixedChar; }

// Disables a dataset's controls for a scope, unless they were already.
class ControlsOff {
 public:
  // The earlier state is read before the controls are switched off. In nested scopes the inner one
  // finds them off already and does nothing, so the outermost scope is the one that switches them
  // on again.
  explicit ControlsOff(TDataSet& D) : d_(D), was_(D.ControlsDisabled()) {
    if (!was_) d_.DisableControls();
  }
  ~ControlsOff() {
    // An exception that left a destructor would end the program, hence the quiet call.
    if (!was_) TrwdQuietly([this] { d_.EnableControls(); });
  }
  ControlsOff(const ControlsOff&) = delete;
  ControlsOff& operator=(const ControlsOff&) = delete;

 private:
  TDataSet& d_;
  bool was_;
};

}  // namespace

// ---- structure ------------------------------------------------------------------------------

void TrwdCustomMemTable::CopyFieldDef(const TFieldDef* Source, TFieldDefs& Target) {
  // Copies one definition into Target and then its children into the new definition, calling
  // itself for each child, so nested definitions keep their depth.
  TFieldDef* def = Target.Add(Source->Name(), Source->DataType(), Source->Size(), Source->Required());
  def->SetPrecision(Source->Precision());
  def->SetAttributes(Source->Attributes());
  def->SetInternalCalcField(Source->InternalCalcField());
  if (Source->HasChildDefs()) {
    TFieldDefs* children = const_cast<TFieldDef*>(Source)->ChildDefs();
    for (int i = 0; i < children->Count(); ++i) CopyFieldDef(children->Items(i), *def->ChildDefs());
  }
}

void TrwdCustomMemTable::CreateTableAs(TDataSet* Source, std::uint16_t CopyOptions) {
  // The store can serve several tables, and its structure is about to change, so all of them are
  // closed first. This happens even when Source is null, where the definitions then stay as they
  // are.
  if (store_->IsAnyTableActive()) store_->CloseTables(nullptr);
  if (Source == nullptr) return;
  TFieldDefs* sourceDefs = Source->FieldDefs();
  // A closed source may not have filled its definitions yet.
  if (!Source->Active()) sourceDefs->Update();
  // Counts the source's definitions before unsupported types are removed, and before this table's
  // own definitions are cleared, so a refusal leaves those intact.
  if (sourceDefs->Count() > RWD_MAX_FIELDS) throw EMemTableError(rwdconsts::STooManyFieldDefs);
  TFieldDefs* defs = FieldDefs();
  defs->Clear();
  for (int i = 0; i < sourceDefs->Count(); ++i) CopyFieldDef(sourceDefs->Items(i), *defs);
  // Runs backwards because Delete shifts the later definitions down; going forwards would skip the
  // one after each deleted entry.
  for (int i = defs->Count() - 1; i >= 0; --i) {
    TFieldDef* def = defs->Items(i);
    if (!TrwdCommon::IsSupportedFieldType(def->DataType()) ||
        ((CopyOptions & mtcpoOnlyIfFields) != 0 && Source->FindField(def->Name()) == nullptr)) {
      defs->Delete(i);
      continue;
    }
    if ((CopyOptions & mtcpoStringAsWideString) != 0 && IsStringType(def->DataType())) def->SetDataType(ftWideString);
  }
  DestroyFields();
  // When the source works with default fields, none are created here, and Open makes them from the
  // definitions.
  if (!Source->DefaultFields()) CreateFields();
  // Lookup and calculated fields have no definitions: they are made after the source's fields.
  for (int i = 0; i < Source->FieldCount(); ++i) {
    TField* s = Source->Fields()->Fields(i);
    if ((s->FieldKind() == fkLookup && (CopyOptions & mtcpoLookup) != 0) ||
        (s->FieldKind() == fkCalculated && (CopyOptions & mtcpoCalculated) != 0)) {
      TField* made = CreateFieldAs(s);
      if (made != nullptr && (CopyOptions & mtcpoFieldIndex) != 0) made->SetIndex(s->Index());
    }
  }
  if ((CopyOptions & mtcpoProperties) != 0 && FieldCount() > 0) CopyFieldsProperties(Source, this);
  ResetAutoInc();
}

// Makes the field from the source field's type and settings and attaches it to this table as the
// last step, so the table does not see a half-configured field. If a step throws, the field is
// deleted before the exception goes on. Returns null when the type has no field class.
TField* TrwdCustomMemTable::CreateFieldAs(TField* Source) {
  TField* field = CreateFieldOfType(Source->DataType(), this);
  if (field == nullptr) return nullptr;  // a field of no type
  try {
    field->SetSize(Source->Size());
    field->SetFieldKind(Source->FieldKind());
    field->SetFieldName(Source->FieldName());
    field->SetKeyFields(Source->KeyFields());
    field->SetLookupDataSet(Source->LookupDataSet());
    field->SetLookupKeyFields(Source->LookupKeyFields());
    field->SetLookupResultField(Source->LookupResultField());
    auto* from = dynamic_cast<const TBCDField*>(Source);
    if (auto* to = dynamic_cast<TBCDField*>(field); from != nullptr && to != nullptr) to->SetPrecision(from->Precision());
    field->SetDataSet(this);
  } catch (...) {
    delete field;
    throw;
  }
  return field;
}

// ---- the copy loops -------------------------------------------------------------------------

std::vector<int> TrwdCustomMemTable::BuildFieldMap(TDataSet* Source, TDataSet* Destination, bool SkipAutoInc) {
  // One entry per destination field: the position of the source field with the same name, or a
  // negative number when nothing is to be copied (-2 for lookup fields, -1 otherwise). The copy
  // loops test just the sign.
  std::vector<int> map;
  // With SkipAutoInc, a destination that already has rows gets no auto-increment values from the
  // source, since these could repeat existing ones. An empty destination takes them over.
  const bool destinationHasRecords = SkipAutoInc && Destination->Active() && !Destination->IsEmpty();
  for (int i = 0; i < Destination->FieldCount(); ++i) {
    qd::CheckIndex(i, static_cast<std::size_t>(RWD_MAX_FIELDS));
    const TField* d = Destination->Fields()->Fields(i);
    int entry = -1;
    if (d->FieldKind() == fkLookup) {
      entry = -2;
    } else if (d->FieldKind() != fkAggregate && TrwdCommon::IsSupportedFieldType(d->DataType())) {
      const TField* s = Source->FindField(d->FieldName());
      if (s != nullptr && !(d->DataType() == ftAutoInc && destinationHasRecords))
        entry = Source->Fields()->IndexOf(s);
    }
    map.push_back(entry);
  }
  return map;
}

// Reports progress and asks OnSaveRecord whether the current record is wanted. On a refusal it has
// already moved Source on, so the caller must continue without calling Next itself, or a record
// would be skipped.
bool TrwdCustomMemTable::NextSourceRecord(TDataSet* Source, int Total, int& Seen, TrwdProgressCode Code) {
  // With 250 records, the hundredth reports 100 * 100 / 250 = 40. The product is taken in 64 bits
  // because a 32-bit one would overflow beyond about 21 million records. When Total is not
  // positive nothing is counted.
  if (Total > 0 && ++Seen % 100 == 0) Progress(static_cast<int>(std::int64_t{Seen} * 100 / Total), Code);
  if (Source != this || !OnSaveRecord) return true;
  bool accept = true;
  OnSaveRecord(this, accept);
  if (!accept) Source->Next();
  return accept;
}

namespace {

// One value from S into D, by the copy's rules.
void CopyValue(TField* S, TField* D, bool WideStringAsUTF8) {
  if (S->IsNull()) {
    // Needed when an existing record is edited: without it the old value would stay where the
    // source has null.
    D->Clear();
  } else if (WideStringAsUTF8 && (S->DataType() == ftWideString || D->DataType() == ftWideString)) {
    // Conversion is needed just when one side is wide and the other a plain string: the plain side
    // then holds UTF-8. Two wide fields, or a wide field with some other type, go across as
    // values.
    if (S->DataType() == D->DataType())
      D->SetValue(S->Value());
    else if (IsStringType(S->DataType()))
      D->SetValue(Variant(Utf8ToUtf16(S->AsString())));
    else if (IsStringType(D->DataType()))
      D->SetAsString(AnsiString(Utf16ToUtf8(S->Value().AsWideString())));
    else
      D->SetValue(S->Value());
  } else if (S->IsBlob() || D->IsBlob()) {
    D->SetAsString(S->AsString());  // the bytes of a blob as they are
  } else {
    D->SetValue(S->Value());
  }
}

}  // namespace

// Copies from Source's current record to its end, so the caller positions Source first. A Count of
// zero or less sets no limit. Returns the number of records posted; refused and failed ones are
// not in it and do not use up the limit.
int TrwdCustomMemTable::CopyRecords(TDataSet* Source, TDataSet* Destination, int Count, bool IgnoreErrors,
                                    bool WideStringAsUTF8) {
  if (Source == nullptr || Destination == nullptr || Source == Destination) return 0;
  Progress(0, mtpcCopy);
  const std::vector<int> map = BuildFieldMap(Source, Destination, true);
  // Without a progress handler the total stays -1, which spares the record count and keeps
  // NextSourceRecord from reporting.
  int total = -1;
  if (OnProgress) {
    total = Source->RecordCount();
    if (total <= 0) Progress(50, mtpcCopy);
  }
  loaded_completely_ = true;
  if (total <= 0) Progress(50, mtpcCopy);
  int result = 0;
  int seen = 0;
  while (!Source->Eof()) {
    if (!NextSourceRecord(Source, total, seen, mtpcCopy)) continue;
    Destination->Append();
    for (std::size_t i = 0; i < map.size(); ++i) {
      // Covers both negative marks of the map. OnSaveField and OnLoadField are not raised for such
      // fields.
      if (map[i] < 0) continue;
      TField* s = Source->Fields()->Fields(map[i]);
      TField* d = Destination->Fields()->Fields(static_cast<int>(i));
      try {
        if (Source == this && OnSaveField) OnSaveField(this, static_cast<int>(i), s);
        CopyValue(s, d, WideStringAsUTF8);
        if (Destination == this && OnLoadField) OnLoadField(this, static_cast<int>(i), d);
      } catch (...) {
        // With IgnoreErrors a failing field is passed over and the rest of the record is still
        // copied and posted. Otherwise the started record is cancelled first, so that Destination
        // is not left in insert state.
        if (!IgnoreErrors) {
          TrwdQuietly([Destination] { Destination->Cancel(); });
          throw;
        }
      }
    }
    bool accept = true;
    if (Destination == this && OnLoadRecord) OnLoadRecord(this, accept);
    if (accept) {
      bool posted = true;
      try {
        Destination->Post();
      } catch (...) {
        // A record that could not be posted is dropped and not counted.
        TrwdQuietly([Destination] { Destination->Cancel(); });
        if (!IgnoreErrors) throw;
        posted = false;
      }
      if (posted) {
        qd::CheckedInc(result);
        if (Count > 0 && result >= Count) {
          loaded_completely_ = Source->Eof();
          // Leaves before Next, so Source stays on the last record copied.
          break;
        }
      }
    } else {
      Destination->Cancel();
    }
    Source->Next();
  }
  Progress(100, mtpcCopy);
  return result;
}

// Walks Source from its first record, looks up each key in Destination and edits or appends
// according to Flags. The key values are read from this table's own fields, so they follow the
// walk when Source is this table, as UpdateToDataSet arranges. Returns the number of records
// posted.
int TrwdCustomMemTable::UpdateRecords(TDataSet* Source, TDataSet* Destination, const AnsiString& KeyFields,
                                      int Count, std::uint8_t Flags) {
  Progress(0, mtpcUpdate);
  // Reports 100 percent on every way out, the early return and exceptions included. It is quiet
  // because it runs in a destructor.
  struct Done {
    TrwdCustomMemTable* table;
    ~Done() {
      TrwdQuietly([this] { table->Progress(100, mtpcUpdate); });
    }
  } done{this};
  TrwdFieldList keys;
  // Comes before the null checks, so an unknown key field raises even when there is nothing to
  // merge.
  BuildFieldList(this, this, keys, KeyFields);
  if (Source == nullptr || Destination == nullptr || Source == Destination) return 0;
  // Unlike in CopyRecords, auto-increment values are copied here even into a destination that has
  // rows.
  const std::vector<int> map = BuildFieldMap(Source, Destination, false);
  Source->First();
  const int total = Source->RecordCount();
  if (total <= 0) Progress(50, mtpcUpdate);
  int result = 0;
  int seen = 0;
  while (!Source->Eof()) {
    if (!NextSourceRecord(Source, total, seen, mtpcUpdate)) continue;
    Variant keyValues;
    // Two or more key fields travel as a variant array with bounds 0 to Count - 1, a single one as
    // the plain value.
    if (keys.Count() >= 2) {
      keyValues = VarArrayCreate(0, keys.Count() - 1);
      for (int k = 0; k < keys.Count(); ++k) keyValues[k] = keys.Fields(k)->Value();
    } else if (keys.Count() == 1) {
      keyValues = keys.Fields(0)->Value();
    }
    const bool found = Destination->Locate(KeyFields, keyValues, {});
    // With mtufEdit alone, source records without a match are skipped; with mtufAppend alone,
    // those with a match are.
    if (found && (Flags & mtufEdit) != 0) {
      Destination->Edit();
    } else if (!found && (Flags & mtufAppend) != 0) {
      Destination->Append();
    } else {
      Source->Next();
      continue;
    }
    try {
      for (std::size_t i = 0; i < map.size(); ++i) {
        TField* d = Destination->Fields()->Fields(static_cast<int>(i));
        // A field without a source keeps what the record already holds, yet OnLoadField is still
        // raised for it, so a handler can fill it in.
        TField* s = map[i] >= 0 ? Source->Fields()->Fields(map[i]) : nullptr;
        if (Source == this && OnSaveField && s != nullptr) OnSaveField(this, static_cast<int>(i), s);
        if (s != nullptr) CopyValue(s, d, false);
        if (Destination == this && OnLoadField) OnLoadField(this, static_cast<int>(i), d);
      }
      bool accept = true;
      if (Destination == this && OnLoadRecord) OnLoadRecord(this, accept);
      if (accept) {
        Destination->Post();
        qd::CheckedInc(result);
        if (Count > 0 && result >= Count) break;
      } else {
        Destination->Cancel();
      }
    } catch (...) {
      // Any failure in a field, an event or the post cancels the record and ends the merge.
      // Records posted before it stay in Destination.
      TrwdQuietly([Destination] { Destination->Cancel(); });
      throw;
    }
    Source->Next();
  }
  return result;
}

// ---- loading and saving ---------------------------------------------------------------------

void TrwdCustomMemTable::LoadFromDataSet(TDataSet* Source, std::uint16_t CopyOptions) {
  // Loading from itself is a silent no-op. Otherwise the settings that the load changes are noted
  // first, and restore puts them back on success and on failure.
  if (Source == nullptr || Source == this) return;
  const bool structure = (CopyOptions & mtcpoStructure) != 0;
  const bool properties = (CopyOptions & mtcpoProperties) != 0;
  const bool append = (CopyOptions & mtcpoAppend) != 0;
  // Refused before any event or change, so the table keeps its rows and structure.
  if (append && (structure || properties)) throw EMemTableError("Cannot both append and copy structure.");
  if (OnLoad) OnLoad(this, mtstDataSet, nullptr);
  // A new structure needs the table closed; a plain load replaces the rows, and an append keeps
  // them.
  if (structure)
    Close();
  else if (!append)
    EmptyTable();
  const bool sourceWasOpen = Source->Active();
  const bool filtered = Filtered();
  TDataSource* masterSource = MasterSource();
  const bool enableIndexes = enable_indexes_;
  // Unless the caller asks otherwise, index upkeep is off while records come in, and restore
  // brings the indexes up to date once at the end.
  if ((CopyOptions & mtcpoDontDisableIndexes) == 0) enable_indexes_ = false;
  loading_bypass_ = true;
  TBookmark sourcePlace;
  auto restore = [&]() {
    // The saved setting has to be back before UpdateIndexes runs below.
    enable_indexes_ = enableIndexes;
    loading_bypass_ = false;
    if (CursorOpen()) {
      store_->MarkIndexesUnordered();
      store_->UpdateIndexes();
    }
    // The source returns to its place before it is closed, since a closed dataset has no position
    // to go to.
    if (!sourcePlace.empty()) TrwdQuietly([&] { Source->GotoBookmark(sourcePlace); });
    if (!sourceWasOpen) TrwdQuietly([&] { Source->Close(); });
    if (filtered != Filtered()) TrwdQuietly([&] { SetFiltered(filtered); });
    if (masterSource != MasterSource()) TrwdQuietly([&] { SetMasterSource(masterSource); });
  };
  try {
    // Both guards end with the try block, so the controls are back on before restore runs.
    ControlsOff sourceControls(*Source);
    ControlsOff ownControls(*this);
    if (!sourceWasOpen) Source->Open();
    // A source that cannot give a bookmark is still loaded; the bookmark stays empty and restore
    // leaves the position alone.
    TrwdQuietly([&] { sourcePlace = Source->GetBookmark(); });
    // Filter and master link are lifted so that neither limits the table while it is being filled.
    if (filtered) SetFiltered(false);
    if (masterSource != nullptr) SetMasterSource(nullptr);
    TrwdQuietly([&] { Source->CheckBrowseMode(); });
    if (structure) CreateTableAs(Source, CopyOptions);
    if (!Active()) Open();
    // Done after Open because fields made from the definitions exist only then; CreateTableAs
    // copies properties just for fields it already has.
    if (properties && !append) CopyFieldsProperties(Source, this);
    CheckBrowseMode();
    // CopyRecords starts wherever the source stands.
    if (!Source->Bof()) Source->First();
    CopyRecords(Source, this, load_limit_, (CopyOptions & mtcpoIgnoreErrors) != 0,
                (CopyOptions & mtcpoWideStringUTF8) != 0);
    First();
  } catch (...) {
    // Quiet here so that a failure while restoring does not hide the original exception. On the
    // normal path restore is called directly, and an index failure reaches the caller.
    TrwdQuietly(restore);
    throw;
  }
  restore();
  // Putting back the filter or the master link can move the cursor, so the table goes to its first
  // record again.
  First();
}

namespace {

// The frame of a save or merge into Destination: both datasets open and browsing with their
// controls off, this table from its first record; afterwards, also on failure, Destination on
// its first record and closed again when it was closed.
template <typename F>
void IntoDestination(TrwdCustomMemTable& Table, TDataSet& Destination, F&& Body) {
  // Raised before anything is opened or changed, so an exception from the handler leaves both
  // datasets as they were.
  if (Table.OnSave) Table.OnSave(&Table, mtstDataSet, nullptr);
  const bool destinationWasOpen = Destination.Active();
  // Each step is quiet and stands alone, so a failing First does not keep Destination from being
  // closed.
  auto restore = [&] {
    if (Destination.Active()) TrwdQuietly([&] { Destination.First(); });
    if (!destinationWasOpen) TrwdQuietly([&] { Destination.Close(); });
  };
  try {
    ControlsOff destinationControls(Destination);
    ControlsOff ownControls(Table);
    if (!destinationWasOpen) Destination.Open();
    Destination.CheckBrowseMode();
    if (!Table.Active()) Table.Open();
    Table.CheckBrowseMode();
    Table.First();
    Body();
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

}  // namespace

void TrwdCustomMemTable::SaveToDataSet(TDataSet* Destination, std::uint16_t CopyOptions) {
  if (Destination == nullptr || Destination == this) return;
  IntoDestination(*this, *Destination, [&] {
    const int saved = CopyRecords(this, Destination, save_limit_, (CopyOptions & mtcpoIgnoreErrors) != 0,
                                  (CopyOptions & mtcpoWideStringUTF8) != 0);
    // Without a limit, or with fewer records saved than the limit, the walk ended at the last
    // record. With a limit of 10 and 7 saved the result is true; with 10 saved, Eof() decides.
    saved_completely_ = save_limit_ <= 0 || saved < save_limit_ || Eof();
  });
}

void TrwdCustomMemTable::UpdateToDataSet(TDataSet* Destination, const AnsiString& KeyFields, std::uint8_t Flags) {
  // Settles a pending edit of this table even when the destination turns out to be null or the
  // table itself.
  CheckBrowseMode();
  if (Destination == nullptr || Destination == this) return;
  // The count of -1 means no limit, so save_limit_ has no effect on a merge.
  IntoDestination(*this, *Destination, [&] { UpdateRecords(this, Destination, KeyFields, -1, Flags); });
}

// ---- field properties and emptying ----------------------------------------------------------

void TrwdCustomMemTable::CopyFieldProperties(TField* SourceField, TField* DestinationField) {
  if (SourceField == nullptr || DestinationField == nullptr || SourceField == DestinationField) return;
  // The display properties that the platform's fields have.
  DestinationField->SetDisplayLabel(SourceField->DisplayLabel());
  DestinationField->SetReadOnly(SourceField->ReadOnly());
  DestinationField->SetVisible(SourceField->Visible());
  // Copied when both fields are blobs; a blob paired with another type is passed over.
  if (auto* s = dynamic_cast<TBlobField*>(SourceField); s != nullptr)
    if (auto* d = dynamic_cast<TBlobField*>(DestinationField); d != nullptr) d->SetTransliterate(s->Transliterate());
  // Raised last so that the handler can override what was just copied.
  if (OnSetupFieldProperties) OnSetupFieldProperties(this, DestinationField);
}

// Pairs fields by name from the destination's side. A destination field without a namesake keeps
// its properties.
void TrwdCustomMemTable::CopyFieldsProperties(TDataSet* Source, TDataSet* Destination) {
  if (Source == nullptr || Destination == nullptr) return;
  for (int i = 0; i < Destination->FieldCount(); ++i) {
    TField* d = Destination->Fields()->Fields(i);
    if (TField* s = Source->FindField(d->FieldName()); s != nullptr) CopyFieldProperties(s, d);
  }
}

// Empties the store, and with it every table attached to it, not just this one. The open tables
// are gathered first, and each goes to its first record once the rows are gone.
void TrwdCustomMemTable::EmptyTable() {
  Progress(0, mtpcEmpty);
  {
    ControlsOff controls(*this);
    std::vector<TrwdCustomMemTable*> tables;
    for (int slot = 0; slot < store_->AttachedCount(); ++slot) {
      TrwdCustomMemTable* table = store_->AttachedTable(slot);
      if (table != nullptr && table->Active()) {
        // A pending edit or insert is cancelled while its record still exists.
        if (table->State() == dsEdit || table->State() == dsInsert) table->Cancel();
        tables.push_back(table);
      }
    }
    store_->EmptyTables();
    for (TrwdCustomMemTable* table : tables) table->First();
  }
  Progress(100, mtpcEmpty);
}
