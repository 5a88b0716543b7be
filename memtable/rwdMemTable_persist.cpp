// Saving and loading a memory table through a stream format, the persistent file, the data
// stored with the form, the stream-format and delta-handler frameworks, and the table's
// references to those components.
#include <algorithm>

#include "memtable/rwdMemTable.h"
#include "platform/os/SysFile.h"
#include "platform/rtl/SysUtils.h"

namespace {

constexpr const char* kNoFormat = "No format specified.";

}  // namespace

// ---- the stream format ----------------------------------------------------------------------

TrwdCustomStreamFormat::TrwdCustomStreamFormat(TComponent* AOwner) : TComponent(AOwner) {}

void TrwdCustomStreamFormat::Assign(TPersistent* Source) {
  if (auto* other = dynamic_cast<TrwdCustomStreamFormat*>(Source); other != nullptr) {
    flags_ = other->flags_;
    return;
  }
  TComponent::Assign(Source);
}

void TrwdCustomStreamFormat::ClearStreams() {
  stream_ = nullptr;
  work_ = nullptr;
  own_work_.reset();
}

bool TrwdCustomStreamFormat::Takes(const TField* Field, std::uint8_t Bit) const {
  const auto has = [this, Bit](Flag f) { return (Flags(f) & Bit) != 0; };
  bool taken = false;
  if (TrwdCommon::IsBlobType(Field->DataType())) {
    if (!has(sfBlobs)) return false;
    taken = true;
  }
  switch (Field->FieldKind()) {
    case fkData:
    case fkInternalCalc:
      taken = taken || has(sfData);
      break;
    case fkCalculated:
      taken = taken || has(sfCalculated);
      break;
    case fkLookup:
      taken = taken || has(sfLookup);
      break;
    case fkAggregate:
      return false;
  }
  if (!Field->Visible() && !has(sfInvisible)) return false;
  return taken;
}

void TrwdCustomStreamFormat::DetermineSaveFields(TrwdCustomMemTable* Table) {
  save_map_.clear();
  for (int i = 0; i < Table->FieldCount(); ++i) save_map_.push_back(Takes(Table->Fields()->Fields(i), SaveBit) ? i : -1);
}

void TrwdCustomStreamFormat::UndoBeforeSave(TrwdCustomMemTable* Table) {
  Table->master_detail_on_ = was_master_detail_;
  Table->range_active_ = was_range_;
  if (Table->Filtered() != was_filtered_) TrwdQuietly([&] { Table->SetFiltered(was_filtered_); });
  if (locked_) {
    locked_ = false;
    Table->Common()->Unlock();
  }
  TrwdQuietly([&] { Table->UpdateIsFiltered(); });
  TrwdQuietly([&] { Table->EnableControls(); });
  if (work_ != stream_) own_work_.reset();
}

void TrwdCustomStreamFormat::BeforeSave(TrwdCustomMemTable* Table) {
  Table->DisableControls();
  was_filtered_ = Table->Filtered();
  was_range_ = Table->range_active_;
  was_master_detail_ = Table->master_detail_on_;
  try {
    Table->Common()->Lock();
    locked_ = true;
    Table->Progress(0, mtpcSave);
    if (Saves(sfIgnoreFilter) && was_filtered_) Table->SetFiltered(false);
    if (Saves(sfIgnoreMasterDetail)) Table->master_detail_on_ = false;
    if (Saves(sfIgnoreRange)) Table->range_active_ = false;
    if (OnCompress) {
      own_work_ = std::make_unique<TMemoryStream>();
      work_ = own_work_.get();
    } else {
      work_ = stream_;
    }
    if (Saves(sfAppend)) {
      work_->Seek(0, soFromEnd);
    } else if (!Loads(sfAppend)) {
      work_->SetSize(0);
      work_->SetPosition(0);
    }
    DetermineSaveFields(Table);
    Table->UpdateIsFiltered();
  } catch (...) {
    UndoBeforeSave(Table);
    throw;
  }
}

void TrwdCustomStreamFormat::Save(TrwdCustomMemTable* Table) {
  if (OnBeforeSave) OnBeforeSave(this);
  SaveDefinitions(Table);
  SaveRecords(Table);
  if (OnAfterSave) OnAfterSave(this);
}

void TrwdCustomStreamFormat::AfterSave(TrwdCustomMemTable* Table) {
  std::exception_ptr failure;
  if (OnCompress && work_ != nullptr && stream_ != nullptr && work_ != stream_) {
    try {
      work_->SetPosition(0);
      OnCompress(Table, *work_, *stream_);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  TrwdQuietly([&] { Table->Progress(100, mtpcSave); });
  UndoBeforeSave(Table);
  if (failure) std::rethrow_exception(failure);
}

void TrwdCustomStreamFormat::GetFieldNames(TrwdCustomMemTable* Table, std::vector<AnsiString>& Names, int) {
  for (int i = 0; i < Table->FieldCount(); ++i) {
    const TField* f = Table->Fields()->Fields(i);
    Names.push_back(f->DisplayLabel().empty() ? f->FieldName() : f->DisplayLabel());
  }
}

void TrwdCustomStreamFormat::DetermineLoadFieldIndex(TrwdCustomMemTable* Table, int Situation) {
  std::vector<AnsiString> names;
  GetFieldNames(Table, names, Situation);
  load_map_.assign(names.size(), -1);
  for (std::size_t i = 0; i < names.size(); ++i) {
    int position = -1;
    MapLoadField(Table, names[i], static_cast<int>(names.size()), static_cast<int>(i), position, Situation);
    if (position >= 0 && (position >= Table->FieldCount() || !Takes(Table->Fields()->Fields(position), LoadBit)))
      position = -1;
    load_map_[i] = position;
  }
}

void TrwdCustomStreamFormat::UndoBeforeLoad(TrwdCustomMemTable* Table) {
  Table->persistent_ = was_persistent_;
  Table->enable_indexes_ = was_enable_indexes_;
  Table->loading_bypass_ = false;
  Table->no_auto_inc_ = false;
}

void TrwdCustomStreamFormat::BeforeLoad(TrwdCustomMemTable* Table) {
  Table->DisableControls();
  Table->Common()->Lock();
  locked_ = true;
  was_persistent_ = Table->persistent_;
  was_enable_indexes_ = Table->enable_indexes_;
  Table->persistent_ = false;
  Table->enable_indexes_ = false;
  Table->loading_bypass_ = true;
  Table->no_auto_inc_ = true;
  bookmark_.clear();
  if (Table->Active() && !Table->IsEmpty() && Table->AutoReposition()) bookmark_ = Table->GetBookmark();
  Table->Progress(0, mtpcLoad);
  if (OnDecompress) {
    own_work_ = std::make_unique<TMemoryStream>();
    work_ = own_work_.get();
    if (Saves(sfFromStart)) stream_->SetPosition(0);
    OnDecompress(Table, *stream_, *work_);
    work_->SetPosition(0);
  } else {
    work_ = stream_;
    if (Saves(sfFromStart)) work_->SetPosition(0);
  }
  DetermineLoadFieldIndex(Table, 0);
}

void TrwdCustomStreamFormat::Load(TrwdCustomMemTable* Table) {
  if (OnBeforeLoad) OnBeforeLoad(this);
  LoadDefinitions(Table);
  DetermineLoadFieldIndex(Table, 1);
  if (load_map_.empty()) throw EMemTableError("Couldnt determine field count for load.");
  LoadRecords(Table);
  if (OnAfterLoad) OnAfterLoad(this);
}

void TrwdCustomStreamFormat::AfterLoad(TrwdCustomMemTable* Table) {
  UndoBeforeLoad(Table);
  std::exception_ptr failure;
  try {
    if (Table->CursorOpen()) {
      Table->Common()->MarkIndexesUnordered();
      Table->Common()->UpdateIndexes();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (locked_) {
    locked_ = false;
    Table->Common()->Unlock();
  }
  if (Table->Active()) {
    TrwdQuietly([&] {
      Table->ClearRecordBuffers();
      if (!bookmark_.empty() && Table->BookmarkValid(bookmark_))
        Table->GotoBookmark(bookmark_);
      else
        Table->First();
    });
  }
  bookmark_.clear();
  TrwdQuietly([&] { Table->EnableControls(); });
  TrwdQuietly([&] { Table->Progress(100, mtpcLoad); });
  if (Table->Active() && Table->State() == dsBrowse) TrwdQuietly([&] { Table->Refresh(); });
  if (work_ != stream_) own_work_.reset();
  if (failure) std::rethrow_exception(failure);
}

// ---- the delta handler ----------------------------------------------------------------------

void TrwdCustomDeltaHandler::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == table_) table_ = nullptr;
}

void TrwdCustomDeltaHandler::Resolve() {
  if (table_ == nullptr) throw EMemTableError("Delta handler is not assigned to any memorytables.");
  TrwdCustomMemTable* table = table_;
  const bool autoRefresh = table->AttachedAutoRefresh();
  table->SetAttachedAutoRefresh(false);
  TrwdCommon& store = *table->Common();
  {
    struct Restore {
      TrwdCustomMemTable* table;
      bool autoRefresh;
      ~Restore() { table->SetAttachedAutoRefresh(autoRefresh); }
    } restore{table, autoRefresh};
    TrwdStoreLock lock(store);
    for (int id = 0; id < store.RecordCount(); ++id) {
      TrwdRecord* record = store.RecordByID(id);
      if (record == nullptr) continue;
      TrwdRecord* oldest = record;
      while (oldest->PrevRecordVersion != nullptr) oldest = oldest->PrevRecordVersion;
      TUpdateStatus status;
      if (record->UpdateStatus == usDeleted)
        status = oldest->UpdateStatus == usInserted ? usUnmodified : usDeleted;
      else
        status = oldest->UpdateStatus == usInserted ? usInserted : static_cast<TUpdateStatus>(std::min<int>(record->UpdateStatus, usDeleted));
      record_ = record;
      original_ = oldest;
      BeforeRecord();
      bool retry;
      do {
        retry = false;
        switch (status) {
          case usUnmodified:
            UnmodifiedRecord(retry, status);
            break;
          case usModified:
            ModifyRecord(retry, status);
            break;
          case usInserted:
            InsertRecord(retry, status);
            break;
          case usDeleted:
            DeleteRecord(retry, status);
            break;
        }
      } while (retry);
      AfterRecord();
    }
    record_ = original_ = nullptr;
  }
  if (autoRefresh) store.RefreshTables(table);
}

// ---- the table's side -----------------------------------------------------------------------

void TrwdCustomMemTable::SetFormat(int Slot, TrwdCustomStreamFormat* Value) {
  formats_[static_cast<std::size_t>(Slot)] = Value;
  if (Value != nullptr) Value->FreeNotification(this);
}

void TrwdCustomMemTable::SetDeltaHandler(TrwdCustomDeltaHandler* Value) {
  if (delta_handler_ != nullptr) delta_handler_->SetTable(nullptr);
  if (Value != nullptr) {
    Value->SetTable(this);
    Value->FreeNotification(this);
  }
  delta_handler_ = Value;
}

void TrwdCustomMemTable::Notification(TComponent* AComponent, TOperation Operation) {
  // Called from the destructors of the components that go away: what runs for one being
  // destroyed must not throw, and its own members are not touched.
  if (Operation == opRemove && AComponent != nullptr) {
    const bool destroying = AComponent->ComponentState().Contains(csDestroying);
    if (AComponent == this) {
      if (!destroying) Close();
    } else {
      if (master_link_ && master_link_->DataSource() == AComponent) master_link_->SetDataSource(nullptr);
      if (delta_handler_ == AComponent) {
        if (!destroying) delta_handler_->SetTable(nullptr);
        delta_handler_ = nullptr;
      }
      // A table that is destroyed has already given this one a store of its own.
      if (attached_to_ == AComponent && !destroying) SetAttachedTo(nullptr);
      for (auto& format : formats_)
        if (format == AComponent) format = nullptr;
    }
  }
  TDataSet::Notification(AComponent, Operation);
}

namespace {

// The streams of one save or load, set on the format for the call and cleared on every way out.
class FormatStreams {
 public:
  FormatStreams(TrwdCustomStreamFormat* Format, TStream& Stream) : format_(Format) {
    if (format_ == nullptr) throw EMemTableError(kNoFormat);
    format_->SetStreams(&Stream);
  }
  ~FormatStreams() { format_->ClearStreams(); }
  FormatStreams(const FormatStreams&) = delete;
  FormatStreams& operator=(const FormatStreams&) = delete;

 private:
  TrwdCustomStreamFormat* format_;
};

}  // namespace

void TrwdCustomMemTable::SaveToStreamViaFormat(TStream& Stream, TrwdCustomStreamFormat* Format) {
  const FormatStreams streams(Format, Stream);
  Format->BeforeSave(this);  // gives back what it took when it fails
  try {
    Format->Save(this);
  } catch (...) {
    TrwdQuietly([&] { Format->AfterSave(this); });
    throw;
  }
  Format->AfterSave(this);
}

void TrwdCustomMemTable::LoadFromStreamViaFormat(TStream& Stream, TrwdCustomStreamFormat* Format) {
  const FormatStreams streams(Format, Stream);
  // Records numbered from here on are the load's own: a failed load takes them out again.
  const std::int32_t firstNew = store_->UniqueCounter();
  try {
    Format->BeforeLoad(this);
    Format->Load(this);
  } catch (...) {
    if (State() == dsEdit || State() == dsInsert) TrwdQuietly([&] { Cancel(); });
    TrwdQuietly([&] {
      TrwdStoreLock lock(*store_);
      store_->MarkIndexesUnordered();  // no index refers to the records about to go
      for (int id = 0; id < store_->RecordCount(); ++id) {
        TrwdRecord* record = store_->RecordByID(id);
        if (record != nullptr && record->UniqueRecordID >= firstNew) store_->DeleteAndFreeRecord(record);
      }
    });
    TrwdQuietly([&] { Format->AfterLoad(this); });
    throw;
  }
  Format->AfterLoad(this);
}

void TrwdCustomMemTable::SaveToFileViaFormat(const AnsiString& FileName, TrwdCustomStreamFormat* Format) {
  CheckActive();
  if (Format == nullptr) throw EMemTableError(kNoFormat);
  std::unique_ptr<TFileStream> file;
  if (Format->Saves(TrwdCustomStreamFormat::sfAppend) && FileExists(FileName)) {
    file = std::make_unique<TFileStream>(FileName, fmOpenReadWrite | fmShareDenyWrite);
    file->Seek(0, soFromEnd);
  } else {
    file = std::make_unique<TFileStream>(FileName, fmCreate);
  }
  if (OnSave) OnSave(this, mtstFile, file.get());
  SaveToStreamViaFormat(*file, Format);
}

void TrwdCustomMemTable::LoadFromFileViaFormat(const AnsiString& FileName, TrwdCustomStreamFormat* Format) {
  TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  if (OnLoad) OnLoad(this, mtstFile, &file);
  LoadFromStreamViaFormat(file, Format);
}

void TrwdCustomMemTable::LoadFromStreamWithEvent(TStream& Stream, TrwdCustomStreamFormat* Format) {
  if (OnLoad) OnLoad(this, mtstStream, &Stream);
  LoadFromStreamViaFormat(Stream, Format);
}

void TrwdCustomMemTable::SavePersistent() {
  if (!Active() || saved_since_open_ || ComponentState().Contains(csDesigning) || !persistent_ ||
      persistent_file_.empty() || PersistentFormat() == nullptr)
    return;
  // The new contents go to a file beside the old one, which is replaced in one step: a failure
  // at any point leaves the old file as it was (and no temporary file behind).
  const AnsiString temporary = ChangeFileExt(persistent_file_, ".$$$");
  const auto fail = [&](const AnsiString& what) {
    const int code = GetLastError();
    DeleteFile(temporary);
    throw EMemTableError(Format("Cannot save %s: %s", what, SysErrorMessage(code)));
  };
  try {
    SaveToFileViaFormat(temporary, PersistentFormat());
  } catch (...) {
    DeleteFile(temporary);
    throw;
  }
  if (persistent_backup_ && FileExists(persistent_file_)) {
    const AnsiString backup = ChangeFileExt(persistent_file_, persistent_backup_ext_);
    if (FileExists(backup)) DeleteFile(backup);  // a failure shows in the rename below
    if (!RenameFile(persistent_file_, backup)) fail(backup);
  }
  if (!ReplaceFile(temporary, persistent_file_)) fail(persistent_file_);
  saved_since_open_ = true;
}

void TrwdCustomMemTable::LoadPersistent() {
  saved_since_open_ = false;
  if (!persistent_ || persistent_file_.empty() || !FileExists(persistent_file_)) return;
  persistent_ = false;
  struct Restore {
    bool& flag;
    ~Restore() { flag = true; }
  } restore{persistent_};
  try {
    LoadFromFileViaFormat(persistent_file_, PersistentFormat());
  } catch (...) {
    // Nothing loaded must never be saved over the file that could not be read.
    saved_since_open_ = true;
    throw;
  }
  First();
}

void TrwdCustomMemTable::DefineProperties(TFiler* Filer) {
  TDataSet::DefineProperties(Filer);
  Filer->DefineBinaryProperty(
      "Data",
      [this](TStream& Stream) {
        auto kept = std::make_unique<TMemoryStream>();
        kept->LoadFromStream(Stream);
        form_data_ = std::move(kept);
      },
      [this](TStream& Stream) {
        if (Active() && FormFormat() != nullptr) SaveToStreamViaFormat(Stream, FormFormat());
      },
      store_data_on_form_);
}

void TrwdCustomMemTable::LoadFormData() {
  if (!form_data_) return;
  std::unique_ptr<TMemoryStream> data = std::move(form_data_);
  if (store_data_on_form_) LoadFromStreamWithEvent(*data, FormFormat());
}
