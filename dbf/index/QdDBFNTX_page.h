// The byte layout of an NTX file, private to the NTX unit: header field offsets, the page
// geometry that a key size gives, and TNTXPageView, a bound-checked view of one 1024-byte
// key page.
//
// A page holds Count items reached through an offset table of MaxItems + 1 entries; entry
// Count is the right-most slot, whose child closes the page on the right. Slots never move:
// inserting and removing permute the offset table. The view trusts nothing it reads beyond
// what TNTXPageView::Check accepted; every access is a qd::LoadLE/StoreLE over the page span,
// so a bad offset raises instead of reading outside the page.
//
// Ownership: a view borrows the page memory (a cache node's or a local array) and the
// geometry; it owns nothing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/rtl/AnsiString.h"
#include "platform/rtl/Bytes.h"

namespace qd::ntx {

inline constexpr std::uint32_t kPageSize = 1024;
// Deeper than any tree a 4 GB file can hold at two items per page; deeper means a cycle.
inline constexpr int kMaxDepth = 64;

// Header fields.
inline constexpr std::size_t hSignature = 0, hVersion = 2, hRoot = 4, hFreeList = 8, hItemSize = 12,
                             hKeySize = 14, hKeyDec = 16, hMaxItems = 18, hHalf = 20, hKeyExpr = 22,
                             hUnique = 278, hZero1 = 279, hDescend = 280, hZero2 = 281,
                             hForExpr = 282, hOrderName = 538;
inline constexpr std::size_t kExprField = 256;    // key and FOR expression fields
inline constexpr std::size_t kOrderNameRead = 8;  // readers take at most this much of the name
inline constexpr std::size_t kHeaderStamp = 12;   // signature, version, root, free list

// Whether the page at Offset ends at or before End: a page cut short by the end of the file
// is damage, not a short read.
inline bool PageEndsBy(std::uint32_t Offset, std::uint32_t End) {
  return std::uint64_t{Offset} + kPageSize <= End;
}

// Byte order of two keys of N bytes each: unsigned bytes, ending at the first difference or
// after a NUL common to both. Eight bytes at a time, read little-endian: the lowest set bit of
// the difference gives the first differing byte, the lowest flag of the NUL test the first
// NUL (exact for the lowest one).
inline int CompareKeyBytes(const std::uint8_t* A, const std::uint8_t* B, std::size_t N) {
  static_assert(std::endian::native == std::endian::little);
  std::size_t i = 0;
  for (; i + 8 <= N; i += 8) {
    std::uint64_t x = 0, y = 0;
    std::memcpy(&x, A + i, 8);
    std::memcpy(&y, B + i, 8);
    const std::uint64_t nul = ZeroBytes(x);
    const std::uint64_t diff = x ^ y;
    if (diff == 0) {
      if (nul != 0) return 0;
      continue;
    }
    const int at = std::countr_zero(diff) / 8;
    if (nul != 0 && std::countr_zero(nul) / 8 < at) return 0;
    return int{A[i + at]} - int{B[i + at]};
  }
  if (i < N && N >= 8) {
    // The last eight bytes, overlapping bytes already found equal and free of NUL: they
    // neither differ nor flag a NUL, so the block's first difference or NUL is the tail's.
    i = N - 8;
    std::uint64_t x = 0, y = 0;
    std::memcpy(&x, A + i, 8);
    std::memcpy(&y, B + i, 8);
    const std::uint64_t nul = ZeroBytes(x);
    const std::uint64_t diff = x ^ y;
    if (diff == 0) return 0;
    const int at = std::countr_zero(diff) / 8;
    if (nul != 0 && std::countr_zero(nul) / 8 < at) return 0;
    return int{A[i + at]} - int{B[i + at]};
  }
  for (; i < N; ++i) {
    if (A[i] != B[i]) return int{A[i]} - int{B[i]};
    if (A[i] == 0) return 0;
  }
  return 0;
}

// The byte order over Len bytes of two operands of any length, a shorter one padded with
// blanks.
inline int ComparePadded(std::span<const std::uint8_t> A, std::span<const std::uint8_t> B,
                         std::size_t Len) {
  const std::size_t whole = std::min({A.size(), B.size(), Len});
  const std::uint8_t* a = A.data();
  const std::uint8_t* b = B.data();
  // The bytes both operands have; a NUL among them ends the comparison.
  if (const int c = CompareKeyBytes(a, b, whole); c != 0 || whole == Len) return c;
  for (std::size_t i = 0; i < whole; ++i)
    if (a[i] == 0) return 0;
  for (std::size_t i = whole; i < Len; ++i) {
    const int ca = i < A.size() ? a[i] : ' ';
    const int cb = i < B.size() ? b[i] : ' ';
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
  return 0;
}

// Versions cycle 0..65531.
inline constexpr std::uint16_t kMaxVersion = 65531;

struct TGeometry {
  std::uint16_t KeySize = 0;
  std::uint16_t ItemSize = 0;
  std::uint16_t MaxItems = 0;
  std::uint16_t Half = 0;
};

// The geometry a key size gives: item size key + 8, the most items a page holds, rounded down
// to an even number, and half of it. MaxItems is 0 when not even two items fit.
TGeometry GeometryForKeySize(std::uint16_t KeySize);

// The signature of a new index: 6 for 5.00 and 5.01, 7 for 5.2x; 7 whatever the version for
// an index with a FOR condition, since readers take the condition only when bit 0 is set.
std::uint16_t SignatureFor(int ClipperVer, bool HasFor);

class TNTXPageView {
 public:
  TNTXPageView(std::span<std::uint8_t> Page, const TGeometry& G) : p_(Page), g_(&G) {}

  std::uint16_t Count() const { return LoadU16LE(p_, 0); }
  void SetCount(std::uint16_t n) { StoreLE<std::uint16_t>(p_, 0, n); }
  // Offset-table entry i (0..MaxItems): the byte offset of a slot.
  std::uint16_t Slot(std::size_t i) const { return LoadU16LE(p_, 2 + 2 * i); }
  void SetSlot(std::size_t i, std::uint16_t v) { StoreLE<std::uint16_t>(p_, 2 + 2 * i, v); }

  std::uint32_t Child(std::size_t i) const { return LoadU32LE(p_, Slot(i)); }
  void SetChild(std::size_t i, std::uint32_t v) { StoreLE<std::uint32_t>(p_, Slot(i), v); }
  std::uint32_t RecNo(std::size_t i) const { return LoadU32LE(p_, Slot(i) + 4u); }
  void SetRecNo(std::size_t i, std::uint32_t v) { StoreLE<std::uint32_t>(p_, Slot(i) + 4u, v); }
  // The key bytes of entry i, exactly KeySize of them.
  std::span<std::uint8_t> Key(std::size_t i) const { return p_.subspan(Slot(i) + 8u, g_->KeySize); }
  // The whole item (child, record number, key).
  std::span<std::uint8_t> Item(std::size_t i) const { return p_.subspan(Slot(i), g_->ItemSize); }

  // A fresh page: all zero, count 0, entry i pointing at 2 * MaxItems + 4 + i * ItemSize.
  void InitFresh();
  // Empty for the free list: count 0 and entry 0's child the next free page.
  void MakeFree(std::uint32_t Next);

  // Makes room at entry p (p <= Count < MaxItems): the unused slot after the right-most one
  // moves to entry p, entries p..Count move up by one, the count grows.
  void OpenAt(std::size_t p);
  // Takes entry p out: its slot goes to the end of the table, entries after it move down by
  // one, the count drops.
  void CloseAt(std::size_t p);
  // Rotates the offset table down by k: entries k..MaxItems come first (used by splits and
  // borrowing from the right).
  void RotateDown(std::size_t k);
  // Rotates the table up by k: the last k entries come first.
  void RotateUp(std::size_t k);

  // The entry after the last key holds only the right-most child: its record number and key
  // are cleared, since readers take a record number there for one more key. A count beyond
  // the maximum is left for Check to report.
  void ClearRightmost() {
    const std::size_t n = Count();
    if (n > g_->MaxItems) return;
    SetRecNo(n, 0);
    const auto key = Key(n);
    // Every change of a page ends here: a key of 8 to 16 bytes as two words, without a call.
    if (key.size() >= 8 && key.size() <= 16) {
      const std::uint64_t zero = 0;
      std::memcpy(key.data(), &zero, 8);
      std::memcpy(key.data() + key.size() - 8, &zero, 8);
    } else {
      std::fill(key.begin(), key.end(), std::uint8_t{0});
    }
  }

  // Copies an item's bytes (child, record number, key) into entry i's slot.
  void PutItem(std::size_t i, std::uint32_t Child, std::uint32_t RecNo,
               std::span<const std::uint8_t> Key);

  // Structural check of a page read from the file: count within the maximum, the offset
  // table a permutation of the MaxItems + 1 slots, every child of a used slot aligned and its
  // page whole below FileEnd.
  // Returns the problem, or nullptr when the page is sound.
  const char* Check(std::uint32_t FileEnd) const;

  std::span<std::uint8_t> Bytes() const { return p_; }
  const TGeometry& Geometry() const { return *g_; }

 private:
  std::span<std::uint8_t> p_;
  const TGeometry* g_;
};

}  // namespace qd::ntx

class TProxyStream;

namespace qd::ntx {

// The text of a header field: the bytes up to the first NUL, at most MaxLen of them; a text
// holding a byte below 32 reads as empty.
AnsiString ReadHeaderText(std::span<const std::uint8_t> Header, std::size_t Offset,
                          std::size_t MaxLen);
// Writes Text from Offset and clears the rest of the field up to Offset + FieldLen, so a
// shorter text leaves nothing of a longer one behind. Text longer than FieldLen - 1 raises
// the range error.
void WriteHeaderText(std::span<std::uint8_t> Header, std::size_t Offset, std::size_t FieldLen,
                     const AnsiString& Text);

// Refuses, before a new index is written, what its header cannot hold: a key or FOR text
// longer than its field, a key expression whose width follows the value rather than the
// expression (WidthKnown false, TQdDBFExprParser::KeyWidthKnown), and a key that no page
// holds two of. Who names the operation. The page geometry of the key otherwise.
TGeometry CheckNewIndexHeader(const char* Who, const struct TIndexAttributes& Attributes,
                              bool WidthKnown);

// The two failures of NTX file access, each naming the file.
[[noreturn]] void RaiseDamaged(const AnsiString& FileName, const char* What);
[[noreturn]] void RaiseWriteError(const AnsiString& FileName);
// Positions Stream at Offset and writes Data whole, or raises.
void WriteExact(TProxyStream& Stream, std::uint32_t Offset, std::span<const std::uint8_t> Data,
                const AnsiString& FileName);

}  // namespace qd::ntx
