// The presorter batch of a build (QdDBFNTX_create_batch.h).
#include "dbf/index/QdDBFNTX_create_batch.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/Bytes.h"
#include "platform/rtl/CheckedInt.h"

TQdNTXKeyBatch::TQdNTXKeyBatch(std::uint32_t Capacity, std::uint16_t KeySize, bool Words,
                               bool Desc, TKeyOrder Order, const void* Context)
    : capacity_(Capacity),
      key_size_(KeySize),
      stride_(std::size_t{KeySize} + 4u),
      words_(Words && KeySize >= 8 && KeySize <= 16),
      desc_(Desc),
      order_(Order),
      context_(Context) {
  store_.resize(std::size_t{Capacity} * stride_);
  entries_.resize(Capacity);
  rows_.resize(Capacity);
}

std::uint8_t* TQdNTXKeyBatch::Add(std::uint32_t RecNo, const std::uint8_t* Key,
                                  std::size_t Size) {
  qd::CheckIndex(count_, capacity_);
  std::uint8_t* row = RowAt(count_);
  std::memcpy(row, &RecNo, 4);  // little-endian, as the file holds it
  std::uint8_t* key = row + 4;
  const std::size_t n = std::min<std::size_t>(Size, key_size_);
  qd::CopyBytes(key, Key, n);
  if (n < key_size_) std::memset(key + n, ' ', key_size_ - n);
  TEntry& e = entries_[count_];
  e.Slot = count_;
  if (words_) {
    const std::uint64_t head = qd::LoadU64BE(qd::Bytes(key, 8));
    const std::uint64_t tail = qd::LoadU64BE(qd::Bytes(key + key_size_ - 8, 8));
    // A NUL ends the byte order's comparison: such a batch is sorted by the order itself.
    if ((qd::ZeroBytes(head) | qd::ZeroBytes(tail)) != 0) plain_ = false;
    e.Head = desc_ ? ~head : head;
    e.Tail = desc_ ? ~tail : tail;
  }
  ++count_;
  return key;
}

void TQdNTXKeyBatch::Sort() {
  TEntry* const first = entries_.data();
  TEntry* const last = first + count_;
  if (words_ && plain_) {
    std::sort(first, last, [](const TEntry& A, const TEntry& B) {
      if (A.Head != B.Head) return A.Head < B.Head;
      if (A.Tail != B.Tail) return A.Tail < B.Tail;
      return A.Slot < B.Slot;
    });
  } else {
    std::sort(first, last, [this](const TEntry& A, const TEntry& B) {
      const std::int32_t c = order_(context_, RowAt(A.Slot) + 4, RowAt(B.Slot) + 4);
      if (c != 0) return c < 0;
      return A.Slot < B.Slot;
    });
  }
  for (std::uint32_t i = 0; i < count_; ++i) rows_[i] = RowAt(entries_[i].Slot);
}
