// The reading side of the table in its simplest form: records in file order, one read per
// record, deleted records hidden under SetDeleted; record numbers as bookmarks.
//
// Record buffer layout: the record image (RecordLength bytes, decrypted), the record number
// (u32), a status byte, the bookmark flag byte, then the calculated-field area.
#include <algorithm>
#include <cstring>

#include "dbf/QdDBFDataSet.h"
#include "dbf/QdDBFMemMgr.h"
#include "platform/rtl/Exceptions.h"

using namespace qd::dbf;

namespace {
// Serves records one at a time from the stream and keeps the position in cursor_, where 0 stands
// before the first record and the record count plus 1 after the last. The positioning methods
// mostly just set cursor_; GetRecord then reads from there, skips refused records and stamps the
// record number and flags behind the image. Bookmarks, GetRecNo and InternalSetToRecord take the
// number from that trailer. ActiveRecord chooses the buffer from which GetFieldData decodes a
// field.
constexpr std::size_t kRecNoAt = 0, kStatusAt = 4, kFlagAt = 5, kTrailer = 6;
}

TRecordBuffer TQdSmartDBF::AllocRecordBuffer() {
  // For 100-byte records without calculated fields this gives 106 bytes. Other methods find the
  // trailer through RecordLength(), so that length must not change while buffers are alive.
  const std::int32_t size =
      static_cast<std::int32_t>(RecordLength() + kTrailer) + CalcFieldsSize();
  auto* buffer = static_cast<TRecordBuffer>(QdDBFMemMgr().GetMem(this, size));
  std::memset(buffer, 0, static_cast<std::size_t>(size));
  return buffer;
}

void TQdSmartDBF::FreeRecordBuffer(TRecordBuffer& Buffer) {
  QdDBFMemMgr().FreeMem(Buffer);
  Buffer = nullptr;
}

int TQdSmartDBF::GetRecordSize() { return static_cast<int>(RecordLength()); }

namespace {
// A view into the buffer, not a copy. With 100-byte records the number is at bytes 100 to 103, the
// status at 104 and the flag at 105.
qd::MutableBytes Trailer(TRecordBuffer buffer, std::uint32_t recordLength) {
  return {buffer + recordLength, kTrailer};
}
}  // namespace

void TQdSmartDBF::GetBookmarkData(TRecordBuffer Buffer, qd::MutableBytes Data) {
  qd::StoreLE<std::uint32_t>(Data, 0, qd::LoadU32LE(Trailer(Buffer, RecordLength()), kRecNoAt));
}

// Changes the number stored in the buffer only; cursor_ moves once InternalSetToRecord is called
// with it.
void TQdSmartDBF::SetBookmarkData(TRecordBuffer Buffer, qd::Bytes Data) {
  qd::StoreLE<std::uint32_t>(Trailer(Buffer, RecordLength()), kRecNoAt, qd::LoadU32LE(Data));
}

TBookmarkFlag TQdSmartDBF::GetBookmarkFlag(TRecordBuffer Buffer) {
  return static_cast<TBookmarkFlag>(Trailer(Buffer, RecordLength())[kFlagAt]);
}

void TQdSmartDBF::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
  Trailer(Buffer, RecordLength())[kFlagAt] = static_cast<std::uint8_t>(Value);
}

// Tests the length and the range 1 to the header's record count. A bookmark on a deleted record
// passes.
bool TQdSmartDBF::BookmarkValid(const TBookmark& Bookmark) {
  if (Bookmark.size() < 4) return false;
  const std::uint32_t n = qd::LoadU32LE(Bookmark);
  return n > 0 && n <= header_.RecordCount();
}

// Compares as unsigned numbers. A bookmark under four bytes counts as missing and sorts before a
// present one; two missing ones are equal.
int TQdSmartDBF::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
  const bool has1 = Bookmark1.size() >= 4, has2 = Bookmark2.size() >= 4;
  if (!has1 && !has2) return 0;
  if (!has2) return 1;
  if (!has1) return -1;
  const std::uint32_t a = qd::LoadU32LE(Bookmark1), b = qd::LoadU32LE(Bookmark2);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Dest must hold RecordLength() bytes and may be partly overwritten when the result is false. The
// offset is computed in 64 bits, as a product of number and length can exceed 32: with a 65-byte
// header and 100-byte records, record 3 is at 265.
bool TQdSmartDBF::ReadRecord(std::uint32_t RecNo, std::uint8_t* Dest) {
  const std::uint32_t rl = RecordLength();
  if (RecNo == 0 || rl == 0) return false;
  const std::int64_t at = static_cast<std::int64_t>(HeaderLength()) +
                          static_cast<std::int64_t>(RecNo - 1) * rl;
  if (stream_->Seek(at, 0) != at) return false;
  if (stream_->Read(Dest, static_cast<std::int32_t>(rl)) != static_cast<std::int32_t>(rl))
    return false;
  // Must come before Accepted, which looks at the first byte of the image.
  if (crypt_->Active()) crypt_->DecryptBuffer(RecNo, Dest, static_cast<std::int32_t>(rl));
  return true;
}

bool TQdSmartDBF::Accepted(const std::uint8_t* Record) const {
  return !(set_deleted_ && Record[0] == kDeletedFlag);
}

TGetResult TQdSmartDBF::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool) {
  const std::uint32_t count = RecordCountFromFile();
  // Reads straight into the caller's buffer, so a refused record leaves its bytes there; the
  // trailer is written only for an accepted one. It leaves cursor_ to the caller.
  const auto take = [&](std::uint32_t n) {
    if (!ReadRecord(n, Buffer) || !Accepted(Buffer)) return false;
    auto t = Trailer(Buffer, RecordLength());
    qd::StoreLE<std::uint32_t>(t, kRecNoAt, n);
    t[kStatusAt] = 0;
    t[kFlagAt] = bfCurrent;
    GetCalcFields(Buffer);
    return true;
  };
  switch (GetMode) {
    case gmCurrent:
      // Does not search on: a deleted or unreadable record at the cursor gives grError.
      return cursor_ >= 1 && cursor_ <= count && take(cursor_) ? grOK : grError;
    case gmNext:
      // The smaller value keeps a cursor after the end, or beyond a file that has shrunk, from
      // running past count. With count 5, cursor 2 and record 3 deleted, 3 is refused and 4 is
      // taken.
      for (std::uint32_t n = std::min(cursor_, count); n < count;) {
        ++n;
        if (take(n)) {
          cursor_ = n;
          return grOK;
        }
      }
      cursor_ = count + 1;
      return grEOF;
    case gmPrior:
      // From after the end, 6 with count 5, the first try is record 5. A cursor of 0 or 1 skips
      // the loop and reports grBOF.
      for (std::uint32_t n = std::min(cursor_, count + 1); n > 1;) {
        --n;
        if (take(n)) {
          cursor_ = n;
          return grOK;
        }
      }
      cursor_ = 0;
      return grBOF;
  }
  return grError;
}

void TQdSmartDBF::InternalFirst() { cursor_ = 0; }

void TQdSmartDBF::InternalLast() { cursor_ = RecordCountFromFile() + 1; }

void TQdSmartDBF::InternalGotoBookmark(qd::Bytes Bookmark) { cursor_ = qd::LoadU32LE(Bookmark); }

void TQdSmartDBF::InternalSetToRecord(TRecordBuffer Buffer) {
  cursor_ = qd::LoadU32LE(Trailer(Buffer, RecordLength()), kRecNoAt);
}

int TQdSmartDBF::GetRecordCount() {
  CheckActive();
  // Deleted records are included. The cap keeps a large count from turning negative in the cast.
  return static_cast<int>(std::min<std::uint32_t>(RecordCountFromFile(), INT32_MAX));
}

int TQdSmartDBF::GetRecNo() {
  const std::uint8_t* rec = ActiveRecord();
  // An external record is a bare image with no promise of a trailer behind it, so no number is
  // read from it.
  if (rec == nullptr || rec == external_record_) return -1;
  return static_cast<int>(qd::LoadU32LE(qd::Bytes(rec + RecordLength(), kTrailer), kRecNoAt));
}

void TQdSmartDBF::SetRecNo(int Value) {
  CheckBrowseMode();
  // Checked before any event fires or the cursor moves, so a refused number leaves the table
  // untouched.
  if (Value <= 0 || !HostRecordAccepted(static_cast<std::uint32_t>(Value))) return;
  CursorPosChanged();
  DoBeforeScroll();
  // Set before Resync, which fetches the records again around the cursor.
  cursor_ = static_cast<std::uint32_t>(Value);
  Resync(TResyncMode{rmExact, rmCenter});
  DoAfterScroll();
}

std::uint32_t TQdSmartDBF::HostGetRecNo() {
  const int n = GetRecNo();
  return n > 0 ? static_cast<std::uint32_t>(n) : 0;
}

void TQdSmartDBF::HostSetRecNo(std::uint32_t RecNo) {
  // Larger numbers are ignored, as the cast would make them negative.
  if (RecNo <= INT32_MAX) SetRecNo(static_cast<int>(RecNo));
}

bool TQdSmartDBF::HostRecordAccepted(std::uint32_t RecNo) {
  // ReadRecord writes a full record into the work buffer, so its size must match first. Using that
  // buffer leaves the active record and cursor_ alone.
  if (work_record_.size() != RecordLength()) return false;
  return RecNo >= 1 && RecNo <= RecordCountFromFile() && ReadRecord(RecNo, work_record_.data()) &&
         Accepted(work_record_.data());
}

const std::uint8_t* TQdSmartDBF::ActiveRecord() const {
  // Takes precedence over the state, so that a filter can be evaluated on a record that is in no
  // dataset buffer.
  if (external_record_ != nullptr) return external_record_;
  switch (State()) {
    case dsBrowse:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue:
    case dsOldValue:
    case dsCurValue:
      return ActiveBuffer();
    case dsCalcFields:
      return CalcBuffer();
    default:
      return nullptr;
  }
}

// False means there is no value: an unknown field, no active record or a null. An empty Buffer
// only asks whether a value exists.
bool TQdSmartDBF::GetFieldData(TField* Field, qd::MutableBytes Buffer) {
  const TQdDBFFieldDef* def = FieldDefOf(Field);
  const std::uint8_t* rec = ActiveRecord();
  if (def == nullptr || rec == nullptr) return false;
  const qd::Bytes record(rec, RecordLength());
  // Checks the field's place against the record before subspan, which does no range check itself.
  qd::CheckByteRange(record.size(), def->Offset(), def->Width());

  // A Visual FoxPro nullable field is null when its bit in _NULLFLAGS is set.
  if (def->NullIndex() >= 0) {
    const std::size_t at = dbf_field_defs_->NullFlagsOffset() + static_cast<std::size_t>(def->NullByte());
    if (dbf_field_defs_->NullFlagsWidth() > 0 && at < record.size() && (record[at] & def->NullMask()))
      return false;
  }
  const qd::Bytes bytes = record.subspan(def->Offset(), def->Width());
  switch (Field->DataType()) {
    case ftString: {
      if (Buffer.empty()) return true;
      // One byte is kept for the terminator: a field 10 wide read into 6 bytes gives 5 characters
      // and a zero.
      const std::size_t n = std::min(bytes.size(), Buffer.size() - 1);
      std::copy_n(bytes.begin(), n, Buffer.begin());
      TranslateBuff(Buffer.data(), Buffer.data(), static_cast<int>(n), false);
      Buffer[n] = 0;
      return true;
    }
    case ftBytes: {
      if (Buffer.empty()) return true;
      std::copy_n(bytes.begin(), std::min(bytes.size(), Buffer.size()), Buffer.begin());
      return true;
    }
    default:
      // The codecs of the other types are not part of this reader yet; better a clear refusal
      // than a value that is not the file's.
      throw Exception("TQdSmartDBF.GetFieldData: no reader for field type \"" +
                      AnsiString(1, def->field_type()) + "\" of field \"" + def->Name() + "\"");
  }
}
