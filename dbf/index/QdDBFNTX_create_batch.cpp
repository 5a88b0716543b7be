// The presorter batch of a build (QdDBFNTX_create_batch.h).
#include "dbf/index/QdDBFNTX_create_batch.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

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
  spare_.resize(Capacity);
  counts_ = std::make_unique<TCounts>();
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
  }
  ++count_;
  return key;
}

void TQdNTXKeyBatch::Sort() {
  TEntry* first = entries_.data();
  const std::uint32_t n = count_;
  if (!words_ || !plain_) {
    std::sort(first, first + n, [this](const TEntry& A, const TEntry& B) {
      const std::int32_t c = order_(context_, RowAt(A.Slot) + 4, RowAt(B.Slot) + 4);
      if (c != 0) return c < 0;
      return A.Slot < B.Slot;
    });
  } else if (n > 1) {
    // The heads by a radix sort, eleven bits at a time from the lowest: each pass is stable,
    // so equal heads stay in arrival order, and a comparison sort's coin tosses (a
    // mispredicted branch each) are gone. Bits alike in every head need no pass.
    constexpr std::size_t kBits = 11, kPasses = (64 + kBits - 1) / kBits;
    constexpr std::uint64_t kMask = (std::uint64_t{1} << kBits) - 1;
    auto& counts = *counts_;
    for (auto& c : counts) c.fill(0);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint64_t h = first[i].Head;
      for (std::size_t p = 0; p < kPasses; ++p) ++counts[p][(h >> (kBits * p)) & kMask];
    }
    TEntry* other = spare_.data();
    for (std::size_t p = 0; p < kPasses; ++p) {
      auto& at = counts[p];
      const std::size_t shift = kBits * p;
      if (at[(first[0].Head >> shift) & kMask] == n) continue;
      std::uint32_t sum = 0;
      for (std::uint32_t& c : at) {
        const std::uint32_t k = c;
        c = sum;
        sum += k;
      }
      for (std::uint32_t i = 0; i < n; ++i) other[at[(first[i].Head >> shift) & kMask]++] = first[i];
      std::swap(first, other);
    }
    // Runs of equal heads (the records of one stem, mostly a few) by their tails, stably.
    const auto tail = [this](const TEntry& E) {
      const std::uint64_t t = qd::LoadU64BE(qd::Bytes(RowAt(E.Slot) + 4 + key_size_ - 8, 8));
      return desc_ ? ~t : t;
    };
    for (std::uint32_t i = 0; i < n;) {
      std::uint32_t j = i + 1;
      while (j < n && first[j].Head == first[i].Head) ++j;
      if (j - i > 16) {
        // A long run (keys alike in their first eight bytes) is no place for an insertion sort.
        std::sort(first + i, first + j, [&](const TEntry& A, const TEntry& B) {
          const std::uint64_t ta = tail(A), tb = tail(B);
          return ta != tb ? ta < tb : A.Slot < B.Slot;
        });
        i = j;
        continue;
      }
      for (std::uint32_t k = i + 1; k < j; ++k) {
        const TEntry e = first[k];
        const std::uint64_t t = tail(e);
        std::uint32_t m = k;
        for (; m > i && tail(first[m - 1]) > t; --m) first[m] = first[m - 1];
        first[m] = e;
      }
      i = j;
    }
  }
  for (std::uint32_t i = 0; i < n; ++i) rows_[i] = RowAt(first[i].Slot);
}
