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

AnsiString Utf8Of(const WideString& w) {
  AnsiString out;
  for (std::size_t i = 0; i < w.size(); ++i) {
    std::uint32_t c = w[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (w[++i] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Bytes that are not UTF-8 become U+FFFD one by one.
WideString WideOfUtf8(std::string_view s) {
  WideString out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    std::uint32_t c = extra == 0 ? b : extra == 1 ? b & 0x1F : extra == 2 ? b & 0x0F : b & 0x07;
    bool ok = extra >= 0 && i + static_cast<std::size_t>(extra) < s.size() + (extra == 0 ? 1 : 0);
    for (int k = 1; ok && k <= extra; ++k) {
      const auto n = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((n & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (n & 0x3F);
    }
    if (!ok || c > 0x10FFFF) {
      out += u'\xFFFD';
      ++i;
      continue;
    }
    i += static_cast<std::size_t>(extra) + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

bool IsStringType(TFieldType t) { return t == ftString || t == ftFixedChar; }

// Restores on every way out what a copy switched off; each step on its own, so that one
// failing does not keep the others from coming back.
template <typename F>
void Quietly(F&& f) {
  try {
    f();
  } catch (...) {
  }
}

// Disables a dataset's controls for a scope, unless they were already.
class ControlsOff {
 public:
  explicit ControlsOff(TDataSet& D) : d_(D), was_(D.ControlsDisabled()) {
    if (!was_) d_.DisableControls();
  }
  ~ControlsOff() {
    if (!was_) Quietly([this] { d_.EnableControls(); });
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
  if (store_->IsAnyTableActive()) store_->CloseTables(nullptr);
  if (Source == nullptr) return;
  TFieldDefs* sourceDefs = Source->FieldDefs();
  if (!Source->Active()) sourceDefs->Update();
  if (sourceDefs->Count() > RWD_MAX_FIELDS) throw EMemTableError(rwdconsts::STooManyFieldDefs);
  TFieldDefs* defs = FieldDefs();
  defs->Clear();
  for (int i = 0; i < sourceDefs->Count(); ++i) CopyFieldDef(sourceDefs->Items(i), *defs);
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
  if (!Source->DefaultFields()) CreateFields();
  if ((CopyOptions & mtcpoProperties) != 0 && FieldCount() > 0) CopyFieldsProperties(Source, this);
  ResetAutoInc();
}

// ---- the copy loops -------------------------------------------------------------------------

std::vector<int> TrwdCustomMemTable::BuildFieldMap(TDataSet* Source, TDataSet* Destination, bool SkipAutoInc) {
  std::vector<int> map;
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

namespace {

// One value from S into D, by the copy's rules.
void CopyValue(TField* S, TField* D, bool WideStringAsUTF8) {
  if (S->IsNull()) {
    D->Clear();
  } else if (WideStringAsUTF8 && (S->DataType() == ftWideString || D->DataType() == ftWideString)) {
    if (S->DataType() == D->DataType())
      D->SetValue(S->Value());
    else if (IsStringType(S->DataType()))
      D->SetValue(Variant(WideOfUtf8(S->AsString())));
    else if (IsStringType(D->DataType()))
      D->SetAsString(Utf8Of(S->Value().AsWideString()));
    else
      D->SetValue(S->Value());
  } else if (S->IsBlob() || D->IsBlob()) {
    D->SetAsString(S->AsString());  // the bytes of a blob as they are
  } else {
    D->SetValue(S->Value());
  }
}

}  // namespace

int TrwdCustomMemTable::CopyRecords(TDataSet* Source, TDataSet* Destination, int Count, bool IgnoreErrors,
                                    bool WideStringAsUTF8) {
  if (Source == nullptr || Destination == nullptr || Source == Destination) return 0;
  Progress(0, mtpcCopy);
  const std::vector<int> map = BuildFieldMap(Source, Destination, true);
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
    if (total > 0 && ++seen % 100 == 0)
      Progress(static_cast<int>(std::int64_t{seen} * 100 / total), mtpcCopy);
    if (Source == this && OnSaveRecord) {
      bool accept = true;
      OnSaveRecord(this, accept);
      if (!accept) {
        Source->Next();
        continue;
      }
    }
    Destination->Append();
    for (std::size_t i = 0; i < map.size(); ++i) {
      if (map[i] < 0) continue;
      TField* s = Source->Fields()->Fields(map[i]);
      TField* d = Destination->Fields()->Fields(static_cast<int>(i));
      try {
        if (Source == this && OnSaveField) OnSaveField(this, static_cast<int>(i), s);
        CopyValue(s, d, WideStringAsUTF8);
        if (Destination == this && OnLoadField) OnLoadField(this, static_cast<int>(i), d);
      } catch (...) {
        if (!IgnoreErrors) {
          Quietly([Destination] { Destination->Cancel(); });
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
        Quietly([Destination] { Destination->Cancel(); });
        if (!IgnoreErrors) throw;
        posted = false;
      }
      if (posted) {
        qd::CheckedInc(result);
        if (Count > 0 && result >= Count) {
          loaded_completely_ = Source->Eof();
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

int TrwdCustomMemTable::UpdateRecords(TDataSet* Source, TDataSet* Destination, const AnsiString& KeyFields,
                                      int Count, std::uint8_t Flags) {
  Progress(0, mtpcUpdate);
  struct Done {
    TrwdCustomMemTable* table;
    ~Done() {
      Quietly([this] { table->Progress(100, mtpcUpdate); });
    }
  } done{this};
  TrwdFieldList keys;
  BuildFieldList(this, this, keys, KeyFields);
  if (Source == nullptr || Destination == nullptr || Source == Destination) return 0;
  const std::vector<int> map = BuildFieldMap(Source, Destination, false);
  Source->First();
  const int total = Source->RecordCount();
  if (total <= 0) Progress(50, mtpcUpdate);
  int result = 0;
  int seen = 0;
  while (!Source->Eof()) {
    if (total > 0 && ++seen % 100 == 0)
      Progress(static_cast<int>(std::int64_t{seen} * 100 / total), mtpcUpdate);
    if (Source == this && OnSaveRecord) {
      bool accept = true;
      OnSaveRecord(this, accept);
      if (!accept) {
        Source->Next();
        continue;
      }
    }
    Variant keyValues;
    if (keys.Count() >= 2) {
      keyValues = VarArrayCreate(0, keys.Count() - 1);
      for (int k = 0; k < keys.Count(); ++k) keyValues[k] = keys.Fields(k)->Value();
    } else if (keys.Count() == 1) {
      keyValues = keys.Fields(0)->Value();
    }
    const bool found = Destination->Locate(KeyFields, keyValues, {});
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
      Quietly([Destination] { Destination->Cancel(); });
      throw;
    }
    Source->Next();
  }
  return result;
}

// ---- loading and saving ---------------------------------------------------------------------

void TrwdCustomMemTable::LoadFromDataSet(TDataSet* Source, std::uint16_t CopyOptions) {
  if (Source == nullptr || Source == this) return;
  const bool structure = (CopyOptions & mtcpoStructure) != 0;
  const bool properties = (CopyOptions & mtcpoProperties) != 0;
  const bool append = (CopyOptions & mtcpoAppend) != 0;
  if (append && (structure || properties)) throw EMemTableError("Cannot both append and copy structure.");
  if (OnLoad) OnLoad(this, mtstDataSet, nullptr);
  if (structure)
    Close();
  else if (!append)
    EmptyTable();
  const bool sourceWasOpen = Source->Active();
  const bool filtered = Filtered();
  TDataSource* masterSource = MasterSource();
  const bool enableIndexes = enable_indexes_;
  if ((CopyOptions & mtcpoDontDisableIndexes) == 0) enable_indexes_ = false;
  loading_bypass_ = true;
  TBookmark sourcePlace;
  auto restore = [&]() {
    enable_indexes_ = enableIndexes;
    loading_bypass_ = false;
    if (CursorOpen()) {
      store_->MarkIndexesUnordered();
      store_->UpdateIndexes();
    }
    if (!sourcePlace.empty()) Quietly([&] { Source->GotoBookmark(sourcePlace); });
    if (!sourceWasOpen) Quietly([&] { Source->Close(); });
    if (filtered != Filtered()) Quietly([&] { SetFiltered(filtered); });
    if (masterSource != MasterSource()) Quietly([&] { SetMasterSource(masterSource); });
  };
  try {
    ControlsOff sourceControls(*Source);
    ControlsOff ownControls(*this);
    if (!sourceWasOpen) Source->Open();
    Quietly([&] { sourcePlace = Source->GetBookmark(); });
    if (filtered) SetFiltered(false);
    if (masterSource != nullptr) SetMasterSource(nullptr);
    Quietly([&] { Source->CheckBrowseMode(); });
    if (structure) CreateTableAs(Source, CopyOptions);
    if (!Active()) Open();
    if (properties && !append) CopyFieldsProperties(Source, this);
    CheckBrowseMode();
    if (!Source->Bof()) Source->First();
    CopyRecords(Source, this, load_limit_, (CopyOptions & mtcpoIgnoreErrors) != 0,
                (CopyOptions & mtcpoWideStringUTF8) != 0);
    First();
  } catch (...) {
    Quietly(restore);
    throw;
  }
  restore();
  First();
}

void TrwdCustomMemTable::SaveToDataSet(TDataSet* Destination, std::uint16_t CopyOptions) {
  if (Destination == nullptr || Destination == this) return;
  if (OnSave) OnSave(this, mtstDataSet, nullptr);
  const bool destinationWasOpen = Destination->Active();
  try {
    ControlsOff destinationControls(*Destination);
    ControlsOff ownControls(*this);
    if (!destinationWasOpen) Destination->Open();
    Destination->CheckBrowseMode();
    if (!Active()) Open();
    CheckBrowseMode();
    First();
    const int saved = CopyRecords(this, Destination, save_limit_, (CopyOptions & mtcpoIgnoreErrors) != 0,
                                  (CopyOptions & mtcpoWideStringUTF8) != 0);
    saved_completely_ = save_limit_ <= 0 || saved < save_limit_ || Eof();
    Destination->First();
  } catch (...) {
    if (!destinationWasOpen) Quietly([&] { Destination->Close(); });
    throw;
  }
  if (!destinationWasOpen) Destination->Close();
}

void TrwdCustomMemTable::UpdateToDataSet(TDataSet* Destination, const AnsiString& KeyFields, std::uint8_t Flags) {
  CheckBrowseMode();
  if (Destination == nullptr || Destination == this) return;
  if (OnSave) OnSave(this, mtstDataSet, nullptr);
  const bool destinationWasOpen = Destination->Active();
  auto restore = [&] {
    if (Destination->Active()) Quietly([&] { Destination->First(); });
    if (!destinationWasOpen) Quietly([&] { Destination->Close(); });
  };
  try {
    ControlsOff destinationControls(*Destination);
    ControlsOff ownControls(*this);
    if (!destinationWasOpen) Destination->Open();
    Destination->CheckBrowseMode();
    if (!Active()) Open();
    CheckBrowseMode();
    First();
    UpdateRecords(this, Destination, KeyFields, -1, Flags);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// ---- field properties and emptying ----------------------------------------------------------

void TrwdCustomMemTable::CopyFieldProperties(TField* SourceField, TField* DestinationField) {
  if (SourceField == nullptr || DestinationField == nullptr || SourceField == DestinationField) return;
  // The display properties that the platform's fields have.
  DestinationField->SetDisplayLabel(SourceField->DisplayLabel());
  DestinationField->SetReadOnly(SourceField->ReadOnly());
  DestinationField->SetVisible(SourceField->Visible());
  if (auto* s = dynamic_cast<TBlobField*>(SourceField); s != nullptr)
    if (auto* d = dynamic_cast<TBlobField*>(DestinationField); d != nullptr) d->SetTransliterate(s->Transliterate());
  if (OnSetupFieldProperties) OnSetupFieldProperties(this, DestinationField);
}

void TrwdCustomMemTable::CopyFieldsProperties(TDataSet* Source, TDataSet* Destination) {
  if (Source == nullptr || Destination == nullptr) return;
  for (int i = 0; i < Destination->FieldCount(); ++i) {
    TField* d = Destination->Fields()->Fields(i);
    if (TField* s = Source->FindField(d->FieldName()); s != nullptr) CopyFieldProperties(s, d);
  }
}

void TrwdCustomMemTable::EmptyTable() {
  Progress(0, mtpcEmpty);
  {
    ControlsOff controls(*this);
    std::vector<TrwdCustomMemTable*> tables;
    for (int slot = 0; slot < store_->AttachedCount(); ++slot) {
      TrwdCustomMemTable* table = store_->AttachedTable(slot);
      if (table != nullptr && table->Active()) {
        if (table->State() == dsEdit || table->State() == dsInsert) table->Cancel();
        tables.push_back(table);
      }
    }
    store_->EmptyTables();
    for (TrwdCustomMemTable* table : tables) table->First();
  }
  Progress(100, mtpcEmpty);
}
