// Nested tables: the parent's reading of an image and making of an empty one, and
// TQdNestedDBF, which opens the image in memory and writes it back into the parent's memo file.
#include <typeinfo>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_lob.h"
#include "platform/db/Fields.h"
#include "platform/rtl/Exceptions.h"

using qd::lob::TLobFile;
using qd::lob::TLobLayout;

// ---- the parent's side ----------------------------------------------------------------------

void TQdSmartDBF::ReopenNestedTables() {
  // Walks a copy of the list, because closing and opening a table may change the list itself.
  // Tables that were closed stay closed.
  for (TDataSet* nested : std::vector<TDataSet*>(NestedDataSets())) {
    if (!nested->Active()) continue;
    nested->Close();
    nested->Open();
  }
}

void TQdSmartDBF::CreateNestedTable(TQdSmartDBF* NestedTable, TField* Field) {
  TQdDBFFieldDef* def = FieldDefOf(Field);
  if (def == nullptr) def = dbf_field_defs_->FindByName(Field->FullName());
  // The old definitions go first, so the new table has just the fields of the parent's definition.
  // Version, lock protocols and block size must also be set before CreateTable, which builds the
  // table from them.
  NestedTable->DBFFieldDefs()->Clear();
  if (def != nullptr) NestedTable->DBFFieldDefs()->CopyFrom(*def->DBFFieldDefs());
  NestedTable->SetDbfVersion(version_);
  NestedTable->lock_protocol_ = lock_protocol_;
  NestedTable->lob_lock_protocol_ = lob_lock_protocol_;
  NestedTable->lob_block_size_ = lob_block_size_;
  NestedTable->CreateTable();
}

void TQdSmartDBF::ReadNestedTable(TQdSmartDBF* NestedTable, TField* Field, TMemoryStream* Stream) {
  const TLobRef r = LobRefOf(Field, true);
  if (!r.Nested) throw Exception("TQdSmartDBF: Nested stream create error!");
  // Without a reference, or without an open memo file, there is no image to read, so an empty
  // table is made instead. This is how a blank field opens.
  if (!r.Present || lob_ == nullptr || !lob_->IsOpen() || lob_layout_ == TLobLayout::None) {
    CreateNestedTable(NestedTable, Field);
    return;
  }
  qd::lob::TLobCipher decipher;
  // Without encryption the function stays empty and the image is read as it is stored.
  if (crypt_->Active())
    decipher = [this](std::uint32_t ctx, std::uint8_t* b, std::int32_t n) { crypt_->DecryptBuffer(ctx, b, n); };
  const std::vector<std::uint8_t> image = TLobFile(*lob_, lob_layout_).Read(r.Form, r.Value, decipher);
  // Emptied first, since a shorter image would leave the tail of the former one behind. The final
  // seek lets the table be read from its start.
  Stream->SetSize(0);
  if (!image.empty()) Stream->Write(image.data(), static_cast<std::int64_t>(image.size()));
  Stream->Seek(0, 0);
}

// ---- TQdNestedDBF ---------------------------------------------------------------------------

TQdNestedDBF::TQdNestedDBF(TComponent* AOwner) : TQdSmartDBF(AOwner) { SetStorageType(pstInnerStream); }

TQdNestedDBF::~TQdNestedDBF() {
  // An exception must not leave a destructor, as that would end the program, so a failing close is
  // swallowed.
  try {
    if (Active()) SetActive(false);
  } catch (...) {
  }
  // The memo stream belongs to the parent and is only borrowed here, so the pointer is dropped
  // before the base destructor runs.
  lob_ = nullptr;
}

// Null means that no parent is attached yet, which callers must handle; a parent of another
// dataset class raises instead.
TQdSmartDBF* TQdNestedDBF::Parent() const {
  if (DataSetField() == nullptr || DataSetField()->DataSet() == nullptr) return nullptr;
  auto* parent = dynamic_cast<TQdSmartDBF*>(DataSetField()->DataSet());
  if (parent == nullptr) throw EInvalidCast("Invalid class typecast");
  return parent;
}

void TQdNestedDBF::TakeParentSettings() {
  TQdSmartDBF* parent = Parent();
  if (parent == nullptr) return;
  SetDbfVersion(parent->version_);
  lob_version_ = parent->lob_version_;
  lob_block_size_ = parent->lob_block_size_;
  lob_ = parent->LobStorage();
  lob_layout_ = parent->lob_layout_;
}

void TQdNestedDBF::SetDataSetField(TDataSetField* Value) {
  TQdSmartDBF::SetDataSetField(Value);
  TakeParentSettings();
}

// A nested table has no memo file of its own: its memo data goes to the parent's, so creating one
// comes down to borrowing that stream and its layout.
void TQdNestedDBF::CreateLobFile(std::uint8_t, bool) { TakeParentSettings(); }

void TQdNestedDBF::InternalOpen() {
  TQdSmartDBF* parent = Parent();
  if (parent != nullptr) {
    // The image must be in the inner stream before the base class opens the table from it.
    parent->ReadNestedTable(this, DataSetField(), GetInnerStream());
    SetOEM(parent->OEM());
    SetSetDeleted(parent->SetDeleted());
    // These are copies, so the ones taken when the field was set may be out of date by now.
    TakeParentSettings();
  }
  TQdSmartDBF::InternalOpen();
}

// Storing the image anew changes the reference in the parent's record, so the parent is put into
// edit mode and the change waits for its post. In place the reference stays, and the parent's
// state is left alone.
void TQdNestedDBF::WriteBack(bool InPlace) {
  TQdSmartDBF* parent = Parent();
  if (parent == nullptr) return;
  if (!InPlace && parent->State() != dsEdit && parent->State() != dsInsert) parent->Edit();
  if (InPlace)
    parent->WriteLobFieldOfNested(*GetInnerStream(), DataSetField());
  else
    parent->WriteLobField(*GetInnerStream(), DataSetField());
}

void TQdNestedDBF::InternalPost() {
  // The base class posts first, so the inner stream already holds the new record when the whole
  // image is written back.
  TQdSmartDBF::InternalPost();
  WriteBack(false);
}

void TQdNestedDBF::WriteDeletionFlag(bool Deleted) {
  TQdSmartDBF::WriteDeletionFlag(Deleted);
  // Marking a record changes its flag byte but not the size of the image, so it can be overwritten
  // where it lies.
  WriteBack(true);
}

void TQdNestedDBF::PackLobHandlerClose(const AnsiString&, const AnsiString&) { WriteBack(false); }

TProxyStream* TQdNestedDBF::GetPackLobHandler() {
  TQdSmartDBF* parent = Parent();
  return parent != nullptr ? parent->GetPackLobHandler() : nullptr;
}

void TQdNestedDBF::DataEvent(TDataEvent Event, intptr_t Info) {
  if (Event == deFieldChange) {
    // Passed up because an edit in the nested table is also a change of the parent's field.
    if (TQdSmartDBF* parent = Parent()) parent->DataEvent(deFieldChange, Info);
  } else if (Event == deParentScroll && Active()) {
    // The parent stands on another record: show its image.
    Close();
    Open();
    for (TDataSet* nested : std::vector<TDataSet*>(NestedDataSets()))
      if (nested->Active()) nested->DataEvent(deParentScroll, 0);
  }
  // The base class gets each event too, whichever branch was taken.
  TQdSmartDBF::DataEvent(Event, Info);
}
