// Record buffers, bookmarks, record numbers and the record that field access reads.
#include "dbf/table/QdDBFDataSet_buffers.h"

#include <algorithm>
#include <cstring>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/base/QdDBFMemMgr.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/Exceptions.h"

using namespace qd::dbf;

// Manages the record buffers of an open table and picks which of them a field access reads.
// OpenRecordBuffers builds the codec list and allocates four working buffers, and
// FreeRecordBuffers releases both. In between, SwitchedRecBuf chooses a record image from the
// switches and the dataset state. Bookmarks and record numbers share one value, the number in the
// buffer's trailer, so moving by either comes down to a position in the file.
int TQdSmartDBF::GetRecordBufferSize() const {
  return qd::CheckedAdd<int>(static_cast<int>(RecordLength() + kTrailerSize), CalcFieldsSize());
}

TRecordBuffer TQdSmartDBF::AllocRecordBuffer() {
  const int size = GetRecordBufferSize();
  auto* buffer = static_cast<TRecordBuffer>(QdDBFMemMgr().GetMem(this, size));
  std::memset(buffer, 0, static_cast<std::size_t>(size));
  return buffer;
}

void TQdSmartDBF::FreeRecordBuffer(TRecordBuffer& Buffer) {
  QdDBFMemMgr().FreeMem(Buffer);
  Buffer = nullptr;
}

int TQdSmartDBF::GetRecordSize() { return static_cast<int>(RecordLength()); }

void TQdSmartDBF::GetBookmarkData(TRecordBuffer Buffer, qd::MutableBytes Data) {
  qd::StoreLE<std::uint32_t>(Data, 0, BufferRecNo(Buffer, RecordLength()));
}

void TQdSmartDBF::SetBookmarkData(TRecordBuffer Buffer, qd::Bytes Data) {
  SetBufferRecNo(Buffer, RecordLength(), qd::LoadU32LE(Data));
}

TBookmarkFlag TQdSmartDBF::GetBookmarkFlag(TRecordBuffer Buffer) {
  return static_cast<TBookmarkFlag>(Trailer(Buffer, RecordLength())[kFlagAt]);
}

void TQdSmartDBF::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
  Trailer(Buffer, RecordLength())[kFlagAt] = static_cast<std::uint8_t>(Value);
}

bool TQdSmartDBF::BookmarkValid(const TBookmark& Bookmark) {
  // A bookmark is a 4-byte little-endian record number counted from 1. With 10 records, 1 to 10
  // are valid, while 0 and 11 are not. Deletion and filters are not considered here.
  if (Bookmark.size() < 4) return false;
  const std::uint32_t n = qd::LoadU32LE(Bookmark);
  return n > 0 && n <= header_.RecordCount();
}

int TQdSmartDBF::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
  const bool has1 = Bookmark1.size() >= 4, has2 = Bookmark2.size() >= 4;
  // A bookmark too short to hold a number sorts before one that has it, and two such bookmarks are
  // equal.
  if (!has1 && !has2) return 0;
  if (!has2) return 1;
  if (!has1) return -1;
  const std::uint32_t a = qd::LoadU32LE(Bookmark1), b = qd::LoadU32LE(Bookmark2);
  return a < b ? -1 : (a > b ? 1 : 0);
}

void TQdSmartDBF::OpenRecordBuffers() {
  open_version_ = version_;
  codecs_.clear();
  for (int i = 0; i < Fields()->Count(); ++i) {
    TField* field = Fields()->Fields(i);
    const TQdDBFFieldDef* def = FieldDefOf(field);
    // Fields that are not fkData, or have no definition in the file, get no codec, so SearchCodec
    // returns null for them.
    if (field->FieldKind() != fkData || def == nullptr) continue;
    codecs_.emplace_back(def, CodecOf(*def, field->DataType(), open_version_, trim_c_type_));
  }
  // SearchCodec does a binary search by definition address, so the list must stay in this order.
  // std::less gives a total order even for unrelated pointers.
  std::sort(codecs_.begin(), codecs_.end(),
            [](const auto& a, const auto& b) { return std::less<>()(a.first, b.first); });
  // Slots are positions in the sorted list, so they can be assigned only after the sort.
  for (std::size_t i = 0; i < codecs_.size(); ++i) codecs_[i].first->SetCodecSlot(i);
  empty_buffer_ = AllocRecordBuffer();
  filter_buffer_ = AllocRecordBuffer();
  key_buffer_ = AllocRecordBuffer();
  write_buffer_ = AllocRecordBuffer();
  InternalInitRecord(empty_buffer_);
  ReadAheadEmpty();
  locks_.Reset();
  edit_keys_.clear();
}

void TQdSmartDBF::FreeRecordBuffers() {
  // Iterating over addresses lets FreeRecordBuffer null the members themselves, so a second call
  // finds nothing to free.
  for (TRecordBuffer* b : {&empty_buffer_, &filter_buffer_, &key_buffer_, &write_buffer_})
    if (*b != nullptr) FreeRecordBuffer(*b);
  codecs_.clear();
  filter_parser_.reset();
  parsed_filter_.clear();
  ra_.Empty();  // closing never reads
  read_ahead_switch_ = work_switch_ = false;
  external_record_ = nullptr;
}

// The result points into codecs_ and dangles once the list is cleared on open or close.
const TFieldCodec* TQdSmartDBF::SearchCodec(const TQdDBFFieldDef* Def) const {
  const auto it = std::lower_bound(
      codecs_.begin(), codecs_.end(), Def,
      [](const auto& e, const TQdDBFFieldDef* d) { return std::less<>()(e.first, d); });
  return it != codecs_.end() && it->first == Def ? &it->second : nullptr;
}

std::uint8_t* TQdSmartDBF::SwitchedRecBuf() {
  // The order is the precedence: an external record overrides read-ahead, which overrides the work
  // switch, and the dataset state counts only when none is set.
  if (external_record_ != nullptr) return const_cast<std::uint8_t*>(external_record_);
  if (read_ahead_switch_) return CurrentBufferedRecord();
  if (work_switch_) return empty_buffer_;
  switch (State()) {
    case dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue:
    case dsOldValue:
    case dsCurValue: return ActiveBuffer();
    case dsSetKey: return key_buffer_;
    case dsCalcFields: return CalcBuffer();
    case dsFilter: return filter_buffer_;
    default: return nullptr;
  }
}

Variant TQdSmartDBF::GetStateFieldValue(TDataSetState AState, TField* Field) {
  if (AState == dsNewValue || AState == dsOldValue || AState == dsCurValue)
    return TDataSet::GetStateFieldValue(AState, Field);
  return Variant();
}

int TQdSmartDBF::GetRecordCount() {
  CheckActive();
  // The count is unsigned 32-bit but the result is int, so larger values are capped at 2147483647
  // instead of turning negative.
  return static_cast<int>(std::min<std::uint32_t>(RecordCountFromFile(), INT32_MAX));
}

int TQdSmartDBF::GetRecNo() {
  std::uint8_t* rec = GetActiveRecBuf();
  if (rec == nullptr || rec == external_record_) return -1;
  // Read-ahead images have no trailer; reading a number behind one would pick up bytes of whatever
  // follows it.
  const std::uint32_t n =
      read_ahead_switch_ ? CurrentBufferedRecNo() : BufferRecNo(rec, RecordLength());
  return static_cast<int>(std::min<std::uint32_t>(n, INT32_MAX));
}

void TQdSmartDBF::SetRecNo(int Value) {
  CheckBrowseMode();
  // A number outside the file, a deleted record under SetDeleted or a filtered one: nothing.
  if (Value < 1 || !RecordAccepted(static_cast<std::uint32_t>(Value))) return;
  GoToRecord(static_cast<std::uint32_t>(Value));
}

std::uint32_t TQdSmartDBF::HostGetRecNo() {
  const int n = GetRecNo();
  // GetRecNo's -1 becomes 0, the number of a record not in the file.
  return n > 0 ? static_cast<std::uint32_t>(n) : 0;
}

void TQdSmartDBF::HostSetRecNo(std::uint32_t RecNo) {
  // Numbers beyond the int range are ignored, since the cast could not represent them.
  if (RecNo <= INT32_MAX) SetRecNo(static_cast<int>(RecNo));
}

bool TQdSmartDBF::HostRecordAccepted(std::uint32_t RecNo) { return RecordAccepted(RecNo); }
