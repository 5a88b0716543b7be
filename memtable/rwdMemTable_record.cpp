// Record buffers and var-length buffers: the allocation forms of the record store.
#include <algorithm>
#include <cstring>
#include <new>

#include "memtable/rwdMemTable_types.h"
#include "platform/rtl/CheckedInt.h"

TrwdRecord* RecordOfBuffer(TRecordBuffer Buffer) {
  // Buffers are made by AllocRecord, which constructs a TrwdRecord at their start.
  return std::launder(reinterpret_cast<TrwdRecord*>(Buffer));
}

TRecordBuffer BufferOfRecord(TrwdRecord* Record) { return reinterpret_cast<TRecordBuffer>(Record); }

std::uint32_t ReadLongLE(qd::Bytes Bytes) { return qd::LoadU32LE(Bytes, 0); }

void WriteLongLE(qd::MutableBytes Bytes, std::uint32_t Value) { qd::StoreLE<std::uint32_t>(Bytes, 0, Value); }

// The buffer is a 4-byte little-endian length followed by the data, and the length does not count
// itself: Size 6 allocates 10 bytes and stores 6. Size 0 still gives a real buffer, distinct from
// null. The caller owns it and releases it with FreeVarLength.
TrwdVarLength AllocVarLength(std::uint32_t Size) {
  const std::size_t total = qd::CheckedAdd<std::size_t>(Size, 4);
  auto* buffer = new std::uint8_t[total]();
  WriteLongLE({buffer, 4}, Size);
  return buffer;
}

TrwdVarLength CopyToVarLength(qd::Bytes Source) {
  TrwdVarLength buffer = AllocVarLength(qd::CheckedCast<std::uint32_t>(Source.size()));
  // An empty source may have a null data pointer, which memcpy must not be given.
  if (!Source.empty()) std::memcpy(buffer + 4, Source.data(), Source.size());
  return buffer;
}

// Null stays null and an empty buffer stays empty, so the copy keeps that difference.
TrwdVarLength DuplicateVarLength(TrwdVarLength Buffer) {
  if (Buffer == nullptr) return nullptr;
  return CopyToVarLength(GetVarLengthData(Buffer));
}

void FreeVarLength(TrwdVarLength Buffer) { delete[] Buffer; }

std::uint32_t GetVarLengthSize(TrwdVarLength Buffer) {
  return Buffer == nullptr ? 0 : ReadLongLE({Buffer, 4});
}

qd::Bytes GetVarLengthData(TrwdVarLength Buffer) {
  if (Buffer == nullptr) return {};
  return {Buffer + 4, GetVarLengthSize(Buffer)};
}

qd::MutableBytes GetVarLengthMutableData(TrwdVarLength Buffer) {
  if (Buffer == nullptr) return {};
  return {Buffer + 4, GetVarLengthSize(Buffer)};
}

TrwdVarLength WideStringToBuffer(std::u16string_view Value) {
  // The stored length is in bytes, two for each UTF-16 unit, so "abc" stores 6. The checked
  // conversions stop a size that does not fit from wrapping into a short buffer.
  const std::uint32_t bytes = qd::CheckedMul<std::uint32_t>(qd::CheckedCast<std::uint32_t>(Value.size()), 2);
  TrwdVarLength buffer = AllocVarLength(bytes);
  qd::MutableBytes data = GetVarLengthMutableData(buffer);
  for (std::size_t i = 0; i < Value.size(); ++i)
    qd::StoreLE<std::uint16_t>(data, i * 2, static_cast<std::uint16_t>(Value[i]));
  return buffer;
}

std::u16string VarLengthToWideString(TrwdVarLength Buffer) {
  if (Buffer == nullptr) return {};
  return StoredWideText({Buffer, std::size_t{4} + GetVarLengthSize(Buffer)});
}

std::u16string StoredWideText(qd::Bytes Value) {
  if (Value.size() < 4) return {};
  // The stored length is capped by the bytes really present: a prefix of 10 with 6 bytes behind it
  // yields 3 units. An odd last byte is dropped by the division below.
  const std::size_t bytes = std::min<std::size_t>(ReadLongLE(Value), Value.size() - 4);
  std::u16string text(bytes / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(qd::LoadU16LE(Value, 4 + i * 2));
  return text;
}

TrwdVarLength LoadVarRef(const TrwdRecord& Record, int Offset) {
  // The reference lies one byte past Offset; the byte at Offset itself is not read here.
  const auto bits = qd::LoadLE<std::uintptr_t>(Record.Bytes(), qd::CheckedCast<std::size_t>(Offset) + 1);
  return reinterpret_cast<TrwdVarLength>(bits);
}

void StoreVarRef(TrwdRecord& Record, int Offset, TrwdVarLength Buffer) {
  // Only the pointer is written. A buffer referenced here before is not freed, so the caller must
  // have released it or kept it elsewhere.
  qd::StoreLE<std::uintptr_t>(Record.Bytes(), qd::CheckedCast<std::size_t>(Offset) + 1,
                              reinterpret_cast<std::uintptr_t>(Buffer));
}
