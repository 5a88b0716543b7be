// Checked integer arithmetic: counters, products and indexes that must not wrap.
//
// Each helper computes the exact result or raises: EIntOverflow ("Integer overflow") when an
// add, subtract or multiply leaves its type, ERangeError ("Range check error") when a value
// does not fit the narrower type it is cast to or an index lies outside its container. Both
// operands of an arithmetic helper have one type, so mixed signedness is decided by the caller
// (with CheckedCast) and never by the usual arithmetic conversions.
#pragma once

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <type_traits>
#include <utility>

namespace qd {

[[noreturn]] void ThrowIntOverflow();
[[noreturn]] void ThrowRangeError();

template <std::integral T>
  requires(!std::same_as<T, bool>)
inline T CheckedAdd(T a, T b) {
  T r;
  if (__builtin_add_overflow(a, b, &r)) ThrowIntOverflow();
  return r;
}

template <std::integral T>
  requires(!std::same_as<T, bool>)
inline T CheckedSub(T a, T b) {
  T r;
  if (__builtin_sub_overflow(a, b, &r)) ThrowIntOverflow();
  return r;
}

template <std::integral T>
  requires(!std::same_as<T, bool>)
inline T CheckedMul(T a, T b) {
  T r;
  if (__builtin_mul_overflow(a, b, &r)) ThrowIntOverflow();
  return r;
}

// ++counter that raises instead of wrapping.
template <std::integral T>
  requires(!std::same_as<T, bool>)
inline T& CheckedInc(T& counter) {
  counter = CheckedAdd(counter, T{1});
  return counter;
}

// The value as To, or ERangeError when it does not fit.
template <std::integral To, std::integral From>
inline To CheckedCast(From v) {
  if (!std::in_range<To>(v)) ThrowRangeError();
  return static_cast<To>(v);
}

// A double as the integer To, truncated toward zero; ERangeError when it does not fit (NaN too).
template <std::integral To>
inline To CheckedTrunc(double v) {
  // The bounds are exact powers of two, so the comparison is exact in double.
  constexpr double lo = static_cast<double>(std::numeric_limits<To>::min());
  constexpr double hiExclusive = static_cast<double>(std::numeric_limits<To>::max() / 2 + 1) * 2.0;
  const double t = std::trunc(v);
  if (!(t >= lo && t < hiExclusive)) ThrowRangeError();
  return static_cast<To>(t);
}

// A double as the integer To, rounded half to even (the platform's rounding of a float to an
// integer); ERangeError when it does not fit (NaN too).
template <std::integral To>
inline To CheckedRound(double v) {
  return CheckedTrunc<To>(std::nearbyint(v));
}

// Raises ERangeError unless 0 <= index < size.
template <std::integral I>
inline void CheckIndex(I index, std::size_t size) {
  if (!std::in_range<std::size_t>(index) || static_cast<std::size_t>(index) >= size) ThrowRangeError();
}

// container[index] after CheckIndex.
template <typename C, std::integral I>
inline decltype(auto) CheckedAt(C& container, I index) {
  CheckIndex(index, std::size(container));
  return container[static_cast<std::size_t>(index)];
}

}  // namespace qd
