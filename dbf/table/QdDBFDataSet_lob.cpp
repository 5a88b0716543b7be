// The table's memo file: opening and creating it, the reference a field keeps in the record,
// value streams (TQdDBTStream), writing a value, releasing replaced dBASE IV values at post,
// and the pack handler.
#include <algorithm>
#include <cstring>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_lob.h"
#include "platform/db/DBConsts.h"
#include "platform/os/SysFile.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

using namespace qd::dbf;
using qd::lob::TLobFile;
using qd::lob::TLobForm;
using qd::lob::TLobLayout;

namespace {

// A field this wide keeps its block number as right-aligned decimal text. An unmarked field of
// another width keeps a 32-bit little-endian number instead.
constexpr std::size_t kDecimalRefWidth = 10;
// A value of a field that has no memo layout, or a write that failed for no known reason.
constexpr const char* kSaveError = "TQdSmartDBF: Lob stream save error!";
// The top bit of a marked reference says that a value is there, so that 0 can be a real position.
// It leaves 31 bits for the position: 5 is stored as 0x80000005.
constexpr std::uint32_t kPresent = 0x80000000U;

// A dot counts as the start of an extension only after the last slash: "/data.d/table" with ".dbt"
// gives "/data.d/table.dbt" and leaves the folder name alone.
AnsiString WithExtension(const AnsiString& Name, const char* Ext) {
  const std::size_t slash = Name.find_last_of("/\\");
  const std::size_t dot = Name.find_last_of('.');
  const bool has_ext = dot != AnsiString::npos && (slash == AnsiString::npos || dot > slash);
  return (has_ext ? Name.substr(0, dot) : Name) + Ext;
}

// The operating system's words for the last failure, as the pack handler reports them.
AnsiString OsInfo() {
  // The code is read once, before any text is built, so that number and message tell of the same
  // failure.
  const int code = GetLastError();
  return "\r\n####> OS info\r\nError code: " + IntToStr(code) +
         "\r\nError message: " + SysErrorMessage(code);
}

AnsiString InQuotes(const AnsiString& s) { return "\"" + s + "\""; }

bool IsTextKind(TQdDBFType ext) {
  return ext == dbftClob || ext == dbftFmtMemo || ext == dbftClob_NB || ext == dbftFmtMemo_NB;
}
bool IsBinaryKind(TQdDBFType ext) {
  return ext == dbftBlob || ext == dbftGraphic || ext == dbftBlob_NB || ext == dbftGraphic_NB;
}
// A range test on the enumeration: it holds as long as the marked kinds stay together between
// these two enumerators.
bool IsMarkedKind(TQdDBFType ext) { return ext >= dbftClob_NB && ext <= dbftDBFDataSet_NB; }

}  // namespace

// ---- TQdDBTStream ---------------------------------------------------------------------------

TQdDBTStream::~TQdDBTStream() {
  // A stream released with unsaved changes writes them here. An exception must not leave a
  // destructor, so a failure is handed to the table, whose DoBeforePost raises it. The inner try
  // blocks are there because noting the failure copies a string, which can itself throw.
  if (!modified_) return;
  try {
    Commit();
  } catch (const std::exception& e) {
    try {
      table_->NoteLobWriteFailure(e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      table_->NoteLobWriteFailure(kSaveError);
    } catch (...) {
    }
  }
}

std::int64_t TQdDBTStream::Write(const void* Buffer, std::int64_t Count) {
  // Set before the write, so that a write of no bytes, or one that throws, still counts as a
  // change.
  modified_ = true;
  return TMemoryStream::Write(Buffer, Count);
}

void TQdDBTStream::SetSize(std::int64_t Size) {
  modified_ = true;
  TMemoryStream::SetSize(Size);
}

// The flag falls only after the table has taken the value. If WriteLobField throws, the stream
// stays modified and the destructor tries again, unless the caller clears the flag first.
void TQdDBTStream::Commit() {
  if (!modified_) return;
  table_->WriteLobField(*this, field_);
  modified_ = false;
}

// ---- the memo file --------------------------------------------------------------------------

void TQdSmartDBF::CreateLobHandler() {
  // lob_stream_ owns the object and lob_ is a plain pointer to it. A second call keeps the stream
  // that is there.
  if (!lob_stream_) lob_stream_ = std::make_unique<TProxyStream>();
  lob_ = lob_stream_.get();
}

TProxyStream* TQdSmartDBF::LobStorage() {
  if (lob_ == nullptr) CreateLobHandler();
  return lob_;
}

// The file is closed while lob_ still points at the stream, and the pointer is cleared before its
// owner destroys the object.
void TQdSmartDBF::FreeLobHandler() {
  CloseLobFile();
  lob_ = nullptr;
  lob_stream_.reset();
}

void TQdSmartDBF::SetLobBlockSize(int Value) {
  // The header keeps the block size in 16 bits; blocks smaller than 128 bytes hold too
  // little to be of use.
  if (Value < static_cast<int>(qd::lob::kMinBlockSize) || Value > 0xFFFF)
    throw Exception("TQdSmartDBF.SetLobBlockSize: LobBlockSize must be from 128 to 65535!");
  // Rounds down to a multiple of 128: 1000 becomes 896, and 65535 becomes 65408.
  lob_block_size_ = Value / 128 * 128;
}

void TQdSmartDBF::WriteLobHeader(std::uint8_t VersionByte, TProxyStream& Stream) {
  const std::vector<std::uint8_t> h =
      qd::lob::NewHeader(qd::lob::LayoutOf(VersionByte, true), static_cast<std::uint32_t>(lob_block_size_));
  if (h.empty()) return;
  // Clears an older error code, so that it cannot be taken for the cause if the seek or write
  // below fails.
  SetLastError(0);
  if (Stream.Seek(0, 0) != 0 ||
      Stream.Write(h.data(), static_cast<std::int32_t>(h.size())) != static_cast<std::int32_t>(h.size()))
    RaiseWriteError();
}

// Makes the file with its header and closes it again; OpenLobFile opens it for use. A table
// without memo fields, or a version without a memo layout, gets no file.
void TQdSmartDBF::CreateLobFile(std::uint8_t VersionByte, bool HasMemo) {
  const TLobLayout layout = qd::lob::LayoutOf(VersionByte, HasMemo);
  if (!HasMemo || layout == TLobLayout::None) return;
  TProxyStream* s = LobStorage();
  s->Close();
  s->SetFileName(WithExtension(file_name_, qd::lob::ExtensionOf(layout)));
  s->AccessMode()->SetAccessMode(access_mode_->AccessMode());
  s->SetProxyStreamType(storage_type_);
  s->SetOuterStream(outer_lob_stream_);
  s->CreateProxyStream();
  // Closes the new file also when writing the header throws.
  struct Closer {
    TProxyStream* s;
    ~Closer() { s->Close(); }
  } closer{s};
  WriteLobHeader(VersionByte, *s);
}

// lob_layout_ is set only once the file is open. Until then it stays None, which the reading and
// writing methods take as the sign that there is no memo file.
void TQdSmartDBF::OpenLobFile(std::uint8_t VersionByte) {
  CloseLobFile();
  const TLobLayout layout = qd::lob::LayoutOf(VersionByte, fox_table_flag_->HasGotMemo());
  if (layout == TLobLayout::None) return;
  TProxyStream* s = LobStorage();
  s->SetFileName(WithExtension(file_name_, qd::lob::ExtensionOf(layout)));
  s->AccessMode()->SetAccessMode(access_mode_->AccessMode());
  s->SetProxyStreamType(storage_type_);
  s->SetOuterStream(outer_lob_stream_);
  s->OnLockEvent = OnOuterStreamLock;
  s->OnUnlockEvent = OnOuterStreamUnlock;
  try {
    s->Open();
  } catch (const Exception&) {
    // A table whose memo file is missing still opens; its values read as empty and a write
    // of one raises.
    s->Close();
  }
  if (!s->IsOpen()) return;
  lob_layout_ = layout;
  if (layout == TLobLayout::DBase3) {
    lob_block_size_ = static_cast<int>(qd::lob::kDBase3BlockSize);
    return;
  }
  try {
    // The open file's own block size replaces the setting, so a pack that follows writes its new
    // header with the same size, unless SetLobBlockSize is called in between.
    lob_block_size_ = static_cast<int>(TLobFile(*s, layout).BlockSize());
  } catch (const Exception&) {
    // A damaged header is reported by the first value read or written.
  }
}

// The blocks waiting for release and the noted failure belong to the file being closed; kept, they
// would be applied to the next one.
void TQdSmartDBF::CloseLobFile() {
  lob_layout_ = TLobLayout::None;
  lob_released_at_post_.clear();
  lob_write_error_.clear();
  if (lob_ != nullptr && lob_->IsOpen()) lob_->Close();
}

// ---- references -----------------------------------------------------------------------------

TQdSmartDBF::TLobRef TQdSmartDBF::LobRefOf(TField* Field, bool ForWrite) {
  // Works in two steps: the field's codec and the memo layout decide how the value is kept, then
  // the active record gives the reference itself. Without a codec the result is not Valid; without
  // an active record it is Valid but not Present.
  TLobRef r;
  const TQdDBFFieldDef* def = FieldDefOf(Field);
  const TFieldCodec* c = def != nullptr ? CodecFor(def) : nullptr;
  if (c == nullptr) return r;
  // During a pack a new value goes to the pack file, so its layout counts. OpenPackLobFile gives
  // both files the same layout, so the answer also fits reads from the old one.
  const TLobLayout layout = lob_pack_mode_ ? pack_layout_ : lob_layout_;
  const bool dbase4 = layout == TLobLayout::DBase4, fox = layout == TLobLayout::FoxPro;
  const bool none = layout == TLobLayout::None;
  switch (c->Letter) {
    case 'M': r.Valid = true; break;
    // A field with letter B can also be a floating-point number held in the record itself, which
    // has no memo value. Here and below, None is accepted so that a table without its memo file
    // reads such fields as empty instead of raising.
    case 'B': r.Valid = c->Type != ftFloat && (dbase4 || none); break;
    case 'G': r.Valid = dbase4 || fox || none; break;
    case 'P': r.Valid = fox || none; break;
    case 'E':
      r.Nested = IsNestedType('E', c->Ext);
      // A nested table's field is valid for writing only, so CreateBlobStream, which asks with
      // ForWrite false, refuses it unless its kind is also text or binary.
      r.Valid = IsTextKind(c->Ext) || IsBinaryKind(c->Ext) || (r.Nested && ForWrite);
      break;
    default: break;
  }
  if (!r.Valid) return r;
  const bool vfp = c->Version == xVisualFoxPro;
  r.Text = (c->Letter == 'M' && !(vfp && c->Binary)) || (c->Letter == 'E' && IsTextKind(c->Ext));
  r.FoxType = ((c->Letter == 'M' && (c->Version == xFoxPro || (vfp && c->Binary))) ||
               (c->Letter == 'E' && IsTextKind(c->Ext)))
                  ? 1
                  : 0;
  const bool marked = c->Letter == 'E' && IsMarkedKind(c->Ext);
  // These forms are for dBASE III files, and stand in when no file is open. Memo text ends at end
  // marks, while other values carry a size because their bytes may contain those marks. The other
  // layouts keep the default Block form.
  if (layout == TLobLayout::DBase3 || none)
    r.Form = c->Letter == 'M' ? TLobForm::Text : marked ? TLobForm::SizedAtOffset : TLobForm::Sized;
  // Marked is tested first, so a marked field ten bytes wide is still read as a number with the
  // top bit.
  r.Store = marked ? TLobRef::Marked : c->Width == kDecimalRefWidth ? TLobRef::Decimal : TLobRef::Plain;

  const std::uint8_t* rec = GetActiveRecBuf();
  if (rec == nullptr) return r;
  // The field must lie inside the record before a view of its bytes is made.
  qd::CheckByteRange(RecordLength(), def->Offset(), c->Width);
  const qd::Bytes f(rec + def->Offset(), c->Width);
  if (r.Store == TLobRef::Decimal) {
    std::string text(f.begin(), f.end());
    // Blanks at both ends are dropped: "         8" gives 8, and an all-blank field has no value.
    // Other text, a negative number or one beyond 32 bits is reported as a damaged reference.
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return r;
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    std::int64_t v = 0;
    if (!TryStrToInt64(text, v) || v < 0 || v > UINT32_MAX) qd::lob::RaiseReadBlockError();
    r.Value = static_cast<std::uint32_t>(v);
  } else if (f.size() >= 4) {
    const std::uint32_t v = qd::LoadU32LE(f);
    if (r.Store == TLobRef::Marked) {
      // The bit decides and not the number: 0x80000000 is a value at position 0, while 5 without
      // the bit is no value.
      if ((v & kPresent) == 0) return r;
      r.Value = v & ~kPresent;
      r.Present = true;
      return r;
    }
    r.Value = v;
  }
  // For the other stores 0 means no value, as block 0 holds the file's header.
  r.Present = r.Value != 0;
  return r;
}

void TQdSmartDBF::StoreLobRef(TField* Field, const TLobRef& Ref, std::uint32_t Value, bool Present) {
  const TQdDBFFieldDef* def = FieldDefOf(Field);
  const TFieldCodec* c = CodecFor(def);
  std::uint8_t* rec = GetActiveRecBuf();
  // The reference may go only into the record being edited, not into an external record or one
  // held for read-ahead.
  if (rec == nullptr || rec == external_record_ || read_ahead_switch_ ||
      (State() != dsEdit && State() != dsInsert))
    DatabaseError(dbconsts::SNotEditing);
  const qd::MutableBytes record(rec, RecordLength());
  qd::CheckByteRange(record.size(), def->Offset(), c->Width);
  const qd::MutableBytes f = record.subspan(def->Offset(), c->Width);
  if (Ref.Store == TLobRef::Decimal) {
    // Blanked first so that no digit of a longer old number stays, then aligned right: 12 becomes
    // eight blanks and "12". The largest 32-bit number has ten digits and just fits.
    std::fill(f.begin(), f.end(), ' ');
    if (Present) {
      const AnsiString text = IntToStr(static_cast<std::int64_t>(Value));
      std::copy(text.begin(), text.end(), f.end() - static_cast<std::ptrdiff_t>(text.size()));
    }
  } else {
    // A position that needs the top bit could not be told from the mark, so it is refused before
    // the record changes.
    if (Ref.Store == TLobRef::Marked && Value >= kPresent) qd::ThrowRangeError();
    qd::StoreLE<std::uint32_t>(f, 0, !Present ? 0 : Ref.Store == TLobRef::Marked ? Value | kPresent : Value);
  }
  // Visual FoxPro also keeps a null bit for the field. It has to follow the reference: cleared for
  // a value, set for none.
  if (open_version_ == xVisualFoxPro && def->NullIndex() >= 0 && dbf_field_defs_->NullFlagsWidth() > 0) {
    const std::size_t at = dbf_field_defs_->NullFlagsOffset() + static_cast<std::size_t>(def->NullByte());
    if (at < record.size()) {
      if (Present)
        record[at] &= static_cast<std::uint8_t>(~def->NullMask());
      else
        record[at] |= def->NullMask();
    }
  }
  // Sent last, when the record already holds the new reference and null bit.
  DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
}

// ---- reading and writing values -------------------------------------------------------------

std::unique_ptr<TStream> TQdSmartDBF::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  const TLobRef r = LobRefOf(Field, false);
  if (!r.Valid) throw Exception("TQdSmartDBF: Lob stream create error!");
  auto stream = std::make_unique<TQdDBTStream>(this, Field);
  if (Mode == bmWrite) {
    stream->SetModified(true);  // rewritten when released, as empty if nothing comes
    return stream;
  }
  // No value, or no open memo file, gives an empty stream that is not marked as changed, so
  // releasing it writes nothing.
  if (!r.Present || lob_layout_ == TLobLayout::None || lob_ == nullptr || !lob_->IsOpen())
    return stream;
  qd::lob::TLobCipher decipher;
  // Values in the Text form are stored without encryption, since their end is found by marks among
  // the bytes. WriteLobValue makes the same exception; the two must agree.
  if (crypt_->Active() && r.Form != TLobForm::Text)
    decipher = [this](std::uint32_t ctx, std::uint8_t* b, std::int32_t n) { crypt_->DecryptBuffer(ctx, b, n); };
  std::vector<std::uint8_t> data = TLobFile(*lob_, lob_layout_).Read(r.Form, r.Value, decipher);
  // A memo field that transliterates its text itself gets it as stored.
  const auto* blob = dynamic_cast<const TBlobField*>(Field);
  if (r.Text && !(blob != nullptr && blob->Transliterate()) && !data.empty())
    TranslateBuff(data.data(), data.data(), static_cast<int>(data.size()), false);
  if (!data.empty()) stream->TMemoryStream::Write(data.data(), static_cast<std::int64_t>(data.size()));
  // The write above left the position at the end, and it must be back at the start for the caller
  // to read the value.
  stream->Seek(0, 0);
  stream->SetModified(false);
  return stream;
}

// The value goes to a new place and the record gets a new reference, so that a cancelled edit
// still finds the old value. WriteLobFieldOfNested instead overwrites a present value where it
// lies.
void TQdSmartDBF::WriteLobField(TMemoryStream& Stream, TField* Field) { WriteLobValue(Stream, Field, false); }

void TQdSmartDBF::WriteLobFieldOfNested(TMemoryStream& Stream, TField* Field) {
  WriteLobValue(Stream, Field, true);
}

void TQdSmartDBF::WriteLobValue(TMemoryStream& Stream, TField* Field, bool InPlace) {
  const TLobRef r = LobRefOf(Field, true);
  if (!r.Valid) throw Exception(kSaveError);
  // In pack mode the value goes to the pack file, while CreateBlobStream goes on reading from the
  // table's own memo file.
  TProxyStream* target = lob_pack_mode_ ? pack_stream_.get() : lob_;
  const TLobLayout layout = lob_pack_mode_ ? pack_layout_ : lob_layout_;
  if (target == nullptr || !target->IsOpen() || layout == TLobLayout::None)
    throw Exception("TQdSmartDBF.WriteLobField: Memo file is not open!");
  // A new reference goes into the record being edited: check before anything is written.
  if ((!InPlace || !r.Present) && State() != dsEdit && State() != dsInsert)
    DatabaseError(dbconsts::SNotEditing);
  if (!LockLobFile(target)) throw Exception("TQdSmartDBF.WriteLobField: Can not lock memo file.");
  // Unlocks on each way out. A failed unlock is swallowed because the destructor may run while
  // another exception is on its way.
  struct Unlock {
    TQdSmartDBF* t;
    TProxyStream* s;
    ~Unlock() {
      try {
        t->UnlockLobFile(s);
      } catch (...) {
      }
    }
  } unlock{this, target};

  // An empty value is kept as a cleared reference and needs no block. In place, an empty image is
  // written as a value, since the reference has to stay.
  if (Stream.Size() == 0 && !InPlace) {
    StoreLobRef(Field, r, 0, false);  // the old blocks stay where they are
    return;
  }
  // A copy, because translation works in place and the caller's stream must keep its text.
  std::vector<std::uint8_t> data(Stream.Memory(), Stream.Memory() + Stream.Size());
  const auto* blob = dynamic_cast<const TBlobField*>(Field);
  if (r.Text && !(blob != nullptr && blob->Transliterate()) && !data.empty())
    TranslateBuff(data.data(), data.data(), static_cast<int>(data.size()), true);
  qd::lob::TLobCipher encipher;
  if (crypt_->Active() && r.Form != TLobForm::Text)
    encipher = [this](std::uint32_t ctx, std::uint8_t* b, std::int32_t n) { crypt_->EncryptBuffer(ctx, b, n); };
  TLobFile file(*target, layout);
  try {
    // The reference stays the same, so nothing in the record changes and the table need not be in
    // edit state.
    if (InPlace && r.Present) {
      file.Rewrite(r.Form, r.Value, data, r.FoxType, encipher);
      return;
    }
    // The value is written before the reference is stored: if the write throws, the record still
    // points at the old value.
    const std::uint32_t ref = file.Write(r.Form, data, r.FoxType, encipher);
    StoreLobRef(Field, r, ref, true);
  } catch (const qd::lob::ELobStorageWrite&) {
    RaiseWriteError();
  }
  // The old value is released once the record no longer points at it (DoAfterPost).
  if (r.Present && layout == TLobLayout::DBase4 && !lob_pack_mode_ && !InPlace)
    lob_released_at_post_.push_back(r.Value);
}

void TQdSmartDBF::NoteLobWriteFailure(const AnsiString& Message) {
  // The first failure is kept; later ones do not replace it.
  if (lob_write_error_.empty()) lob_write_error_ = Message;
}

void TQdSmartDBF::DoBeforePost() {
  // Raises a failure noted by a released stream, before the record is written. The message is
  // cleared first, so it is reported once and does not stop the next post.
  if (!lob_write_error_.empty()) {
    const AnsiString message = lob_write_error_;
    lob_write_error_.clear();
    throw Exception(message);
  }
  TDataSet::DoBeforePost();
}

void TQdSmartDBF::DoAfterPost() {
  // The list is emptied before the work, so that a failure below cannot bring the same blocks up
  // for release at a later post.
  std::vector<std::uint32_t> blocks;
  blocks.swap(lob_released_at_post_);
  if (!blocks.empty() && lob_ != nullptr && lob_->IsOpen() && lob_layout_ == TLobLayout::DBase4 &&
      LockLobFile(lob_)) {
    try {
      TLobFile file(*lob_, lob_layout_);
      for (std::uint32_t b : blocks) file.Release(b);
    } catch (const Exception&) {
      // The record is posted; blocks that could not be released stay in use, which loses
      // nothing and is found again by the next write's checks.
    }
    UnlockLobFile(lob_);
  }
  TDataSet::DoAfterPost();
}

void TQdSmartDBF::InternalCancel() {
  // Values written during the edit stay unreferenced; the old ones are still the record's.
  lob_released_at_post_.clear();
  // The failed value belonged to the edit that is being dropped, so it must not stop a later post.
  lob_write_error_.clear();
  TDataSet::InternalCancel();
}

// ---- the pack handler -----------------------------------------------------------------------

void TQdSmartDBF::CreatePackLobHandler() {
  if (!pack_stream_) pack_stream_ = std::make_unique<TProxyStream>();
}

TProxyStream* TQdSmartDBF::GetPackLobHandler() { return pack_stream_.get(); }

void TQdSmartDBF::FreePackLobHandler() {
  // Pack mode ends before its stream goes, because WriteLobValue uses that stream as its target
  // while the mode is on.
  lob_pack_mode_ = false;
  pack_stream_.reset();
}

// Starts an empty pack file with the table's layout. It is a plain file whatever the table's own
// storage is. Writes go there only once pack mode is set as well.
void TQdSmartDBF::OpenPackLobFile(const AnsiString& FileName) {
  CreatePackLobHandler();
  pack_stream_->Close();
  pack_stream_->SetFileName(FileName);
  pack_stream_->AccessMode()->SetAccessMode(access_mode_->AccessMode());
  pack_stream_->SetProxyStreamType(pstFile);
  pack_stream_->CreateProxyStream();
  pack_layout_ = lob_layout_;
  WriteLobHeader(header_.VersionByte(), *pack_stream_);
}

void TQdSmartDBF::PackLobHandlerClose(const AnsiString& OldFileName, const AnsiString& NewFileName) {
  lob_pack_mode_ = false;
  // Both streams are closed before the rename, so that the table's stream then opens the new file
  // under the old name.
  if (pack_stream_) pack_stream_->Close();
  TProxyStream* s = LobStorage();
  s->Close();
  if (storage_type_ == pstFile) {
    // One rename puts the new file in the old one's place: a failure keeps the old file.
    const bool replaced = qd::lob::ReplaceLobFile(NewFileName, OldFileName);
    // Opened again before the failure is raised, so the table goes on with whichever file now has
    // the name.
    s->Open();
    if (!replaced)
      throw Exception("TQdSmartDBF.PackLobHandlerClose: Can not rename file " + InQuotes(NewFileName) +
                      " to " + InQuotes(OldFileName) + " !" + OsInfo());
    return;
  }
  // Other storage has no file to rename: the packed content is loaded into it, and the pack file
  // is then deleted.
  s->Open();
  s->LoadFromFile(NewFileName);
  if (!DeleteFile(NewFileName))
    throw Exception("TQdSmartDBF.PackLobHandlerClose: Can not delete file " + InQuotes(NewFileName) +
                    " !" + OsInfo());
}
