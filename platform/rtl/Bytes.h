// Loads and stores of little- and big-endian integers over byte spans.
//
// The one place where byte layouts are read or written: every codec of the system goes
// through these, so no code casts raw pointers to structs. Each load checks its bound and
// raises ERangeError instead of reading past the span.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "platform/rtl/Exceptions.h"

namespace qd {

using Bytes = std::span<const std::uint8_t>;
using MutableBytes = std::span<std::uint8_t>;

[[noreturn]] void ThrowByteRange(std::size_t offset, std::size_t width, std::size_t size);

inline void CheckByteRange(std::size_t size, std::size_t offset, std::size_t width) {
  if (offset > size || width > size - offset) ThrowByteRange(offset, width, size);
}

template <typename T>
inline T LoadLE(Bytes b, std::size_t offset = 0) {
  static_assert(std::is_integral_v<T>);
  CheckByteRange(b.size(), offset, sizeof(T));
  if constexpr (std::endian::native == std::endian::little) {
    // One load instead of a byte loop: the hot codecs read several of these per item.
    std::make_unsigned_t<T> v;
    std::memcpy(&v, b.data() + offset, sizeof(T));
    return static_cast<T>(v);
  } else {
    std::uint64_t v = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) v = (v << 8) | b[offset + i];
    return static_cast<T>(v);
  }
}

template <typename T>
inline T LoadBE(Bytes b, std::size_t offset = 0) {
  static_assert(std::is_integral_v<T>);
  CheckByteRange(b.size(), offset, sizeof(T));
  if constexpr (std::endian::native == std::endian::little && sizeof(T) == 8) {
    // One load and a swap: keys are ordered as big-endian words, eight bytes at a time.
    std::uint64_t v;
    std::memcpy(&v, b.data() + offset, 8);
    return static_cast<T>(__builtin_bswap64(v));
  } else {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v = (v << 8) | b[offset + i];
    return static_cast<T>(v);
  }
}

template <typename T>
inline void StoreLE(MutableBytes b, std::size_t offset, T value) {
  static_assert(std::is_integral_v<T>);
  CheckByteRange(b.size(), offset, sizeof(T));
  if constexpr (std::endian::native == std::endian::little) {
    const auto v = static_cast<std::make_unsigned_t<T>>(value);
    std::memcpy(b.data() + offset, &v, sizeof(T));
  } else {
    auto v = static_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i, v >>= 8) b[offset + i] = static_cast<std::uint8_t>(v);
  }
}

template <typename T>
inline void StoreBE(MutableBytes b, std::size_t offset, T value) {
  CheckByteRange(b.size(), offset, sizeof(T));
  auto v = static_cast<std::uint64_t>(value);
  for (std::size_t i = sizeof(T); i-- > 0; v >>= 8) b[offset + i] = static_cast<std::uint8_t>(v);
}

// The zero bytes of a word: the high bit of each zero byte set, 0 when there is none. Exact
// for the lowest zero byte; a flag above it may be a false one.
template <typename T>
constexpr T ZeroBytes(T X) {
  static_assert(std::is_unsigned_v<T>);
  constexpr T kOnes = static_cast<T>(~T{0}) / 0xFF;
  return (X - kOnes) & ~X & static_cast<T>(kOnes * 0x80);
}

// Copies N bytes; the usual short runs of 8 to 16 bytes (keys, bounds) as two overlapping
// words, without a call.
inline void CopyBytes(std::uint8_t* Dest, const std::uint8_t* Source, std::size_t N) {
  if (N < 8 || N > 16) {
    if (N != 0) std::memcpy(Dest, Source, N);
    return;
  }
  std::uint64_t head, tail;
  std::memcpy(&head, Source, 8);
  std::memcpy(&tail, Source + N - 8, 8);
  std::memcpy(Dest, &head, 8);
  std::memcpy(Dest + N - 8, &tail, 8);
}

inline std::uint16_t LoadU16LE(Bytes b, std::size_t o = 0) { return LoadLE<std::uint16_t>(b, o); }
inline std::uint32_t LoadU32LE(Bytes b, std::size_t o = 0) { return LoadLE<std::uint32_t>(b, o); }
inline std::uint64_t LoadU64LE(Bytes b, std::size_t o = 0) { return LoadLE<std::uint64_t>(b, o); }
inline std::uint16_t LoadU16BE(Bytes b, std::size_t o = 0) { return LoadBE<std::uint16_t>(b, o); }
inline std::uint32_t LoadU32BE(Bytes b, std::size_t o = 0) { return LoadBE<std::uint32_t>(b, o); }
inline std::uint64_t LoadU64BE(Bytes b, std::size_t o = 0) { return LoadBE<std::uint64_t>(b, o); }

// An IEEE double as its 64-bit pattern, little-endian.
inline double LoadF64LE(Bytes b, std::size_t o = 0) { return std::bit_cast<double>(LoadU64LE(b, o)); }
inline void StoreF64LE(MutableBytes b, std::size_t o, double v) {
  StoreLE<std::uint64_t>(b, o, std::bit_cast<std::uint64_t>(v));
}

}  // namespace qd
