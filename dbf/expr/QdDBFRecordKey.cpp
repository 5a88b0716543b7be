// TQdRecordKeyPlan: the building of the plan and the rare key with a zero byte.
#include "dbf/expr/QdDBFRecordKey.h"

#include <algorithm>

bool qd::expr::CopyLongFindingZero(char* D, const std::uint8_t* S, std::size_t N) {
  std::uint64_t zeros = 0, x = 0;
  for (std::size_t i = 0; i + 8 < N; i += 8) {
    std::memcpy(&x, S + i, 8);
    std::memcpy(D + i, &x, 8);
    zeros |= qd::ZeroBytes(x);
  }
  // The last word overlaps the one before when N is not a multiple of 8.
  std::memcpy(&x, S + N - 8, 8);
  std::memcpy(D + N - 8, &x, 8);
  return (zeros | qd::ZeroBytes(x)) != 0;
}

void TQdRecordKeyPlan::AddField(std::size_t Offset, std::size_t Width) {
  if (!runs_.empty() && runs_.back().Offset + runs_.back().Width == Offset)
    runs_.back().Width += Width;
  else
    runs_.push_back({Offset, Width});
  key_size_ += Width;
  field_ends_.push_back(key_size_);
  record_end_ = std::max(record_end_, Offset + Width);
}

void TQdRecordKeyPlan::FillAfterZeros(char* Key) const {
  std::size_t start = 0;
  for (const std::size_t end : field_ends_) {
    const void* zero = std::memchr(Key + start, 0, end - start);
    if (zero != nullptr) {
      char* from = static_cast<char*>(const_cast<void*>(zero));
      std::fill(from, Key + end, ' ');
    }
    start = end;
  }
}
