// The write path of a DBF table: a new record's blank image, append, edit and post, and the
// deletion flag. Every write goes straight to the file under the lock protocol and is checked;
// the keys of every open index follow.
//
// Order of an append: header lock, the file lock of every index, the autoincrement values,
// the record number from the file size, the record lock, the record, the header count, the
// keys. A post locks its record and the indexes whose key changed before it writes anything.
// So a refused lock leaves the file and its indexes as they were, and every lock taken is
// released on the way out, whatever happens.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_buffers.h"
#include "platform/db/DBConsts.h"
#include "platform/os/SysFile.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

using namespace qd::dbf;

namespace {

// The file locks of a set of indexes, taken in order and released in reverse.
class TIndexLocks {
 public:
  TIndexLocks() = default;
  ~TIndexLocks() {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
      try {
        (*it)->FUnLock();
      } catch (...) {
      }
    }
  }
  TIndexLocks(const TIndexLocks&) = delete;
  TIndexLocks& operator=(const TIndexLocks&) = delete;

  bool Take(TIndex* index) {
    if (!index->FLock()) return false;
    held_.push_back(index);
    return true;
  }

 private:
  std::vector<TIndex*> held_;
};

// The update bracket of one record operation on an index. Shared, it is the index's own
// bracket around the change; otherwise the index stays in the bracket of its open and the
// operation's changes are written at its end. Either way End raises a failed write; only a
// bracket left by an exception already on its way ends without a word.
class TUpdateBracket {
 public:
  TUpdateBracket(TIndex* index, bool shared) : index_(index), shared_(shared) {
    if (shared_) index_->BeginUpdate(false);
  }
  ~TUpdateBracket() {
    if (index_ == nullptr) return;
    try {
      Finish(index_);
    } catch (...) {
    }
  }
  TUpdateBracket(const TUpdateBracket&) = delete;
  TUpdateBracket& operator=(const TUpdateBracket&) = delete;

  void End() { Finish(std::exchange(index_, nullptr)); }

 private:
  void Finish(TIndex* index) const {
    if (shared_)
      index->EndUpdate();
    else
      index->WriteChanges();
  }
  TIndex* index_;
  bool shared_;
};

// Unlocks what a scope locked, and puts the file position back.
struct TUnlockHeader {
  TQdSmartDBF* t;
  ~TUnlockHeader() {
    try {
      t->UnlockHeader();
    } catch (...) {
    }
  }
};
struct TUnlockRecord {
  TQdSmartDBF* t;
  std::uint32_t n;
  ~TUnlockRecord() {
    try {
      t->UnlockRecord(n);
    } catch (...) {
    }
  }
};
struct TRestorePosition {
  TProxyStream* s;
  std::int64_t at;
  ~TRestorePosition() {
    if (at >= 0) s->Seek(at, 0);
  }
};

[[noreturn]] void RaisePostLock() {
  throw Exception("TQdSmartDBF.InternalPost: Can not lock DBF record.");
}

}  // namespace

TDbfLockSettings TQdSmartDBF::LockSettings() {
  TDbfLockSettings s;
  s.Protocol = lock_protocol_;
  s.LobProtocol = lob_lock_protocol_;
  s.WaitBusyRes = wait_busy_res_;
  s.AccessMode = access_mode_->KeptAccessMode();
  s.FoxByRecNo = LockFoxByRecNo();
  s.HeaderLength = HeaderLength();
  s.RecordLength = RecordLength();
  return s;
}

// A storage write that did not complete: the system's own words for it (writers clear the
// last error first, so a short write without one still names a cause).
void TQdSmartDBF::RaiseWriteError() const {
  const int code = GetLastError();
  AnsiString why = SysErrorMessage(code != 0 ? code : EIO);
  if (why.size() > 500) why.resize(500);
  throw Exception("TQdSmartDBF: " + why);
}

void TQdSmartDBF::WriteAt(std::uint32_t RecNo, const std::uint8_t* Record) {
  CompleteReadAhead();  // before the file or an index changes
  const std::uint32_t rl = RecordLength();
  const std::int64_t at = static_cast<std::int64_t>(HeaderLength()) +
                          static_cast<std::int64_t>(qd::CheckedSub<std::uint32_t>(RecNo, 1)) * rl;
  const std::uint8_t* out = Record;
  if (crypt_->Active()) {
    if (Record != write_buffer_) std::memcpy(write_buffer_, Record, rl);
    crypt_->EncryptBuffer(RecNo, write_buffer_, static_cast<std::int32_t>(rl));
    out = write_buffer_;
  }
  SetLastError(0);
  if (stream_->Seek(at, 0) != at) RaiseWriteError();
  wrote_records_ = true;  // even a part of a record may cover the end-of-file mark
  if (stream_->Write(out, static_cast<std::int32_t>(rl)) != static_cast<std::int32_t>(rl))
    RaiseWriteError();
}

void TQdSmartDBF::WriteHeaderCopy() {
  CompleteReadAhead();  // before the file or an index changes
  SetLastError(0);
  if (stream_->Seek(0, 0) != 0) RaiseWriteError();
  if (stream_->Write(header_.Raw.data(), static_cast<std::int32_t>(kHeaderSize)) !=
      static_cast<std::int32_t>(kHeaderSize))
    RaiseWriteError();
}

// An index opened exclusive or deny-write keeps its update bracket open from its open on; a
// shared one is bracketed around each change. The flags decide, as they do for the index.
bool TQdSmartDBF::SharedBrackets() const {
  return !qd::dbf::LocksSkipped(access_mode_->KeptAccessMode());
}

void TQdSmartDBF::ReadStoredRecord(std::uint32_t RecNo, const std::vector<std::uint8_t>& Expected) {
  const std::uint32_t rl = RecordLength();
  stored_record_.resize(rl);
  if (ReadRecords(RecNo, 1, stored_record_.data()) != 1) DatabaseError(dbconsts::SRecordNotFound);
  if (Expected.size() == rl && !std::equal(Expected.begin(), Expected.end(), stored_record_.begin()))
    throw Exception("TQdSmartDBF.InternalPost: Record was changed by another user.");
}

void TQdSmartDBF::Reposition(std::uint32_t RecNo) {
  ReadBufferAt(RecNo);
  MoveToAcceptedRecord(RecNo);
}

void TQdSmartDBF::InternalInitRecord(TRecordBuffer Buffer) {
  if (Buffer == nullptr) return;
  std::memset(Buffer, ' ', static_cast<std::size_t>(GetRecordBufferSize()));
  const qd::MutableBytes record(Buffer, RecordLength());
  for (const auto& [def, c] : codecs_) {
    if (static_cast<std::uint64_t>(def->Offset()) + c.Width > record.size()) continue;
    const qd::MutableBytes f = record.subspan(def->Offset(), c.Width);
    std::uint8_t fill = ' ';
    switch (c.Letter) {
      case '0': fill = 0xFF; break;  // every nullable field starts null
      case 'T':
      case 'Y':
      case 'O':
      case '@':
      case '+':
      case 'I': fill = 0; break;
      case 'B':
        if (c.Type == ftFloat)
          fill = 0;
        else if (IsBlockReference(c))
          fill = 0;
        break;
      case 'M':
      case 'G':
      case 'P':
      case 'E':
        if (IsBlockReference(c)) fill = 0;
        break;
      default: break;
    }
    std::fill(f.begin(), f.end(), fill);
  }
  // _NULLFLAGS has no dataset field when it is hidden; it still starts all null.
  if (dbf_field_defs_->NullFlagsWidth() > 0 &&
      static_cast<std::uint64_t>(dbf_field_defs_->NullFlagsOffset()) +
              dbf_field_defs_->NullFlagsWidth() <=
          record.size())
    std::memset(Buffer + dbf_field_defs_->NullFlagsOffset(), 0xFF,
                dbf_field_defs_->NullFlagsWidth());
  auto t = Trailer(Buffer, RecordLength());
  qd::StoreLE<std::uint32_t>(t, kRecNoAt, 0);
  t[kStatusAt] = kStatusNew;
  t[kFlagAt] = bfInserted;
}

std::uint32_t TQdSmartDBF::NextAutoIncValue(int FieldNo) {
  CompleteReadAhead();  // before the file or an index changes
  const TQdDBFFieldDef* def = FieldDefOf(FieldByNumber(FieldNo));
  if (def == nullptr)
    DatabaseError("TQdSmartDBF.NextAutoIncValue: field " + IntToStr(FieldNo) +
                  " has no definition");
  const bool long_form = UsesLongDescriptors(open_version_);
  std::array<std::uint8_t, 48> desc{};
  const auto size = static_cast<std::int32_t>(DescriptorSize(open_version_));
  const std::int64_t at = def->OffsetHD();
  if (stream_->Seek(at, 0) != at || stream_->Read(desc.data(), size) != size)
    DatabaseError("TQdSmartDBF.NextAutoIncValue: the descriptor of field " + IntToStr(FieldNo) +
                  " cannot be read");
  const std::size_t next_at = long_form ? d48::kAutoNext : d32::kAutoNext;
  const std::uint32_t value = qd::LoadU32LE(desc, next_at);
  // The long form has no step of its own; a step of 0 would hand out one value for ever.
  const std::uint32_t step = long_form ? 1 : std::max<std::uint32_t>(desc[d32::kAutoStep], 1);
  qd::StoreLE<std::uint32_t>(desc, next_at, qd::CheckedAdd(value, step));
  SetLastError(0);
  if (stream_->Seek(at, 0) != at || stream_->Write(desc.data(), size) != size) RaiseWriteError();
  return value;
}

void TQdSmartDBF::InternalAddRecord(TRecordBuffer Buffer, bool) {
  CheckActive();
  CompleteReadAhead();  // before the file or an index changes
  if (!LockHeader()) throw Exception("TQdSmartDBF.InternalAddRecord: Can not lock DBF header.");
  TUnlockHeader unlock_header{this};
  const bool shared = SharedBrackets();

  TIndexLocks index_locks;
  const int index_count = indexes_ ? indexes_->Count() : 0;
  // An index that is not open (its build failed) has no file to keep in step.
  for (int i = 0; i < index_count; ++i)
    if (indexes_->Items(i)->IsOpen() && !index_locks.Take(indexes_->Items(i)))
      throw Exception(
          "TQdSmartDBF.InternalAddRecord: Can not add key to index file (FLock is false).");

  if (dbf_field_defs_->HasAutoInc()) {
    const qd::MutableBytes record(Buffer, RecordLength());
    for (int i = 0; i < Fields()->Count(); ++i) {
      TField* field = Fields()->Fields(i);
      const TQdDBFFieldDef* def = FieldDefOf(field);
      const TFieldCodec* c = def != nullptr ? CodecFor(def) : nullptr;
      if (c == nullptr || field->DataType() != ftAutoInc) continue;
      const auto value = qd::CheckedCast<std::int32_t>(NextAutoIncValue(field->FieldNo()));
      std::array<std::uint8_t, 4> native{};
      qd::StoreLE<std::int32_t>(native, 0, value);
      qd::CheckByteRange(record.size(), def->Offset(), c->Width);
      EncodeField(*c, record.subspan(def->Offset(), c->Width), native);
    }
  }

  const std::uint32_t n = qd::CheckedAdd<std::uint32_t>(RecordCountFromFile(), 1);
  if (!LockRecord(n)) throw Exception("TQdSmartDBF.InternalAddRecord: Can not lock DBF record.");
  TUnlockRecord unlock_record{this, n};

  SetBufferRecNo(Buffer, RecordLength(), n);
  // The record goes where the end-of-file byte was; the close puts that byte back.
  WriteAt(n, Buffer);
  header_.SetRecordCount(n);
  WriteHeaderCopy();

  std::uint32_t position = n;
  bool reposition = !fast_post_;
  for (int i = 0; i < index_count; ++i) {
    TIndex* index = indexes_->Items(i);
    if (!index->IsOpen()) continue;
    const AnsiString key = index->EvaluteKey();
    {
      TUpdateBracket bracket(index, shared);
      index->AddKey(key, n);
      bracket.End();
    }
    if (index == ActiveIndex() && !fast_post_ && (index->IsUnique() || index->IsForIndex())) {
      const std::uint32_t r = index->SeekKey(key, true, false, 0);
      if (r == 0) {
        InternalFirst();
        reposition = false;
      } else if (r <= n) {
        position = r;
      }
    }
  }
  if (reposition) Reposition(position);
}

void TQdSmartDBF::InternalEdit() {
  CompleteReadAhead();  // before the file or an index changes
  edit_keys_.clear();
  const std::uint8_t* rec = GetActiveRecBuf();
  const std::uint32_t n =
      rec != nullptr && rec != external_record_ ? BufferRecNo(rec, RecordLength()) : 0;
  const int index_count = indexes_ ? indexes_->Count() : 0;
  for (int i = 0; i < index_count; ++i) {
    TIndex* index = indexes_->Items(i);
    edit_keys_.emplace_back(index->IsOpen() ? index->EvaluteKey() : AnsiString(), n);
  }
  // What the post compares the stored record with, under sharing.
  if (n != 0)
    edit_image_.assign(rec, rec + RecordLength());
  else
    edit_image_.clear();
}

void TQdSmartDBF::InternalPost() {
  CheckActive();
  CompleteReadAhead();  // before the file or an index changes
  TDataSet::InternalPost();
  std::uint8_t* rec = ActiveBuffer();
  if (State() != dsEdit) {
    InternalAddRecord(rec, true);
    return;
  }
  const std::uint32_t n = BufferRecNo(rec, RecordLength());
  if (n == 0 || n > RecordCountFromFile()) DatabaseError(dbconsts::SRecordNotFound);
  const bool shared = SharedBrackets();

  TRestorePosition restore{stream_.get(), stream_->Seek(0, 1)};
  if (!LockRecord(n)) RaisePostLock();
  TUnlockRecord unlock_record{this, n};

  // Under sharing the index holds the keys of the record as stored, which another program
  // may have changed since this edit began: the old keys come from the stored bytes, and an
  // edit of a record changed meanwhile writes nothing.
  const int index_count = indexes_ ? indexes_->Count() : 0;
  std::vector<AnsiString> old_keys(static_cast<std::size_t>(index_count));
  for (int i = 0; i < index_count && static_cast<std::size_t>(i) < edit_keys_.size(); ++i)
    old_keys[i] = edit_keys_[i].first;
  if (shared) {
    ReadStoredRecord(n, edit_image_);
    TRecordRedirect stored{*this, stored_record_.data()};
    for (int i = 0; i < index_count; ++i)
      if (indexes_->Items(i)->IsOpen()) old_keys[i] = indexes_->Items(i)->EvaluteKey();
  }

  // The keys as they are now; an index is touched only when its key changed.
  std::vector<AnsiString> keys(static_cast<std::size_t>(index_count));
  std::vector<bool> changed(static_cast<std::size_t>(index_count), false);
  for (int i = 0; i < index_count; ++i) {
    if (!indexes_->Items(i)->IsOpen()) continue;
    keys[i] = indexes_->Items(i)->EvaluteKey();
    const bool known = shared || static_cast<std::size_t>(i) < edit_keys_.size();
    changed[i] = known && keys[i] != old_keys[i];
  }

  TIndexLocks index_locks;
  for (int i = 0; i < index_count; ++i)
    if (changed[i] && !index_locks.Take(indexes_->Items(i)))
      throw Exception(
          "TDBFDataSet.InternalPost: Can not Delete/add key to index file (FLock is false).");

  WriteAt(n, rec);
  if (const int slot = BufferSlotOf(n); slot >= 0) std::memcpy(Slot(slot), rec, RecordLength());

  std::uint32_t position = n;
  bool reposition = !fast_post_;
  for (int i = 0; i < index_count; ++i) {
    if (!changed[i]) continue;
    TIndex* index = indexes_->Items(i);
    {
      TUpdateBracket bracket(index, shared);
      index->DeleteKey(old_keys[i], n);
      index->AddKey(keys[i], n);
      bracket.End();
    }
  }
  if (TIndex* active = ActiveIndex();
      active != nullptr && !fast_post_ && (active->IsUnique() || active->IsForIndex())) {
    for (int i = 0; i < index_count; ++i) {
      if (indexes_->Items(i) != active) continue;
      const std::uint32_t r = active->SeekKey(keys[i], true, false, 0);
      if (r == 0) {
        InternalFirst();
        reposition = false;
      } else if (r <= RecordCountFromFile()) {
        position = r;
      }
    }
  }
  if (reposition) Reposition(position);
}

void TQdSmartDBF::WriteDeletionFlag(bool Deleted) {
  CheckActive();
  CompleteReadAhead();  // before the file or an index changes
  std::uint8_t* rec = ActiveBuffer();
  const std::uint8_t flag = Deleted ? kDeletedFlag : kLiveFlag;
  const std::uint32_t n = rec != nullptr ? BufferRecNo(rec, RecordLength()) : 0;
  if (n == 0 || n > RecordCountFromFile()) DatabaseError(dbconsts::SRecordNotFound);

  TRestorePosition restore{stream_.get(), stream_->Seek(0, 1)};
  if (!LockRecord(n)) RaisePostLock();
  TUnlockRecord unlock_record{this, n};
  // The record as the file holds it now, not the buffer (which may carry unposted edits);
  // under sharing it must still be the one this handle read.
  const std::uint32_t rl = RecordLength();
  const bool shared = SharedBrackets();
  ReadStoredRecord(n, !shared ? std::vector<std::uint8_t>{}
                   : State() == dsEdit ? edit_image_
                                       : std::vector<std::uint8_t>(rec, rec + rl));
  stored_record_[0] = flag;
  if (const int slot = BufferSlotOf(n); slot >= 0)
    std::memcpy(Slot(slot), stored_record_.data(), rl);
  WriteAt(n, stored_record_.data());
  // The buffer shows the flag once the file holds it.
  rec[0] = flag;
  if (!fast_post_) {
    Reposition(n);
    SetModified(true);
    DataEvent(deRecordChange, 0);
  }
}

void TQdSmartDBF::InternalDelete() { WriteDeletionFlag(true); }
