// TQdRecordKeyPlan: the key of a record copied straight from the record's bytes.
//
// A key of plain text fields joined by "+" (or one such field) whose fields the table stores
// as they are (no translation, no cipher), each field as wide in the record as its read and
// its part of the key, is the record's bytes of those fields in key order, except that a zero
// byte ends its field's text and the key fills the rest of that field with blanks: what the
// field's read and the key's padding make of it. The plan holds the fields' byte ranges in
// the record, adjacent fields merged into one run, so that a key is one copy per run.
//
// The expression parser makes the plan (TQdDBFExprParser::RecordKeyPlan) for the layout of
// the table's record at that time and evaluates its own keys through it; a reader of many
// records (an index build) may copy its keys through it too, as long as nothing between its
// records can change the table's layout (reopen it, switch its translation or cipher on).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/rtl/Bytes.h"

// A run of a record image that a key is copied from: Width bytes at Offset.
struct TQdRecordKeyRun {
  std::size_t Offset = 0;
  std::size_t Width = 0;
  bool operator==(const TQdRecordKeyRun&) const = default;
};

namespace qd::expr {

// The hash of a text key: its first four characters as one number, the first in the most
// significant byte; a shorter key leaves the low bytes 0, so shorter keys still rank before
// their extensions.
inline std::int32_t TextKeyHash(const char* Key, std::size_t Size) {
  if (Size >= 4) {
    static_assert(std::endian::native == std::endian::little);
    std::uint32_t v;
    std::memcpy(&v, Key, 4);
    return static_cast<std::int32_t>(__builtin_bswap32(v));
  }
  std::uint32_t h = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint32_t b = i < Size ? static_cast<unsigned char>(Key[i]) : 0u;
    h = (h << 8) | b;
  }
  return static_cast<std::int32_t>(h);
}

// N bytes from S to D (not overlapping); true when a zero byte was among them. The usual
// run of 8 to 16 bytes as two overlapping words; a longer one out of line.
bool CopyLongFindingZero(char* D, const std::uint8_t* S, std::size_t N);
[[gnu::always_inline]] inline bool CopyFindingZero(char* D, const std::uint8_t* S,
                                                   std::size_t N) {
  if (N >= 8 && N <= 16) {
    std::uint64_t a = 0, b = 0;
    std::memcpy(&a, S, 8);
    std::memcpy(&b, S + N - 8, 8);
    std::memcpy(D, &a, 8);
    std::memcpy(D + N - 8, &b, 8);
    return (qd::ZeroBytes(a) | qd::ZeroBytes(b)) != 0;
  }
  if (N > 16) return CopyLongFindingZero(D, S, N);
  bool zero = false;
  for (std::size_t i = 0; i < N; ++i) {
    D[i] = static_cast<char>(S[i]);
    zero |= S[i] == 0;
  }
  return zero;
}

}  // namespace qd::expr

class TQdRecordKeyPlan {
 public:
  // Empty: no key is copied so.
  bool Empty() const { return runs_.empty(); }
  std::span<const TQdRecordKeyRun> Runs() const { return runs_; }
  std::size_t KeySize() const { return key_size_; }
  // A record image holds every run when it has at least this many bytes.
  std::size_t RecordEnd() const { return record_end_; }
  // The host's stamp of the record layout the plan was made for.
  std::uint64_t Layout() const { return layout_; }

  // Appends a field of Width bytes (at least 1) at Offset of the record to the key.
  void AddField(std::size_t Offset, std::size_t Width);
  void SetLayout(std::uint64_t Layout) { layout_ = Layout; }

  // Writes the key of Record (RecordEnd() bytes at least) into Key (KeySize() bytes) and
  // gives its hash.
  std::int32_t Write(const std::uint8_t* Record, char* Key) const {
    char* out = Key;
    bool zero = false;
    for (const TQdRecordKeyRun& run : runs_) {
      zero |= qd::expr::CopyFindingZero(out, Record + run.Offset, run.Width);
      out += run.Width;
    }
    if (zero) FillAfterZeros(Key);
    return qd::expr::TextKeyHash(Key, key_size_);
  }

 private:
  // Each field's bytes from its first zero byte on become blanks.
  void FillAfterZeros(char* Key) const;

  std::vector<TQdRecordKeyRun> runs_;
  std::vector<std::size_t> field_ends_;  // each field's end in the key
  std::size_t key_size_ = 0;
  std::size_t record_end_ = 0;
  std::uint64_t layout_ = 0;
};
