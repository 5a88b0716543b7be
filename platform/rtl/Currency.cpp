/*
 * Moves amounts between doubles, whole units, text and the scaled 64-bit integer. Only the
 * conversion from a double uses floating point; the others work on integers, so no digit is lost
 * to binary fractions.
 */
#include "platform/rtl/Currency.h"

#include <cmath>

#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/SysUtils.h"

Currency Currency::FromDouble(double value) {
  // nearbyint rounds half to even under the default rounding mode.
  const double scaled = std::nearbyint(value * static_cast<double>(Scale));
  // The value is already whole, so CheckedTrunc serves here for its range and NaN check.
  return FromScaled(qd::CheckedTrunc<std::int64_t>(scaled));
}

Currency Currency::FromInt64(std::int64_t value) {
  std::int64_t scaled;
  // CheckedMul would raise EIntOverflow, while this conversion promises ERangeError.
  if (__builtin_mul_overflow(value, Scale, &scaled)) qd::ThrowRangeError();
  return FromScaled(scaled);
}

std::int64_t CurrencyToInt64(Currency value) {
  const std::int64_t scaled = value.Scaled();
  std::int64_t q = scaled / Currency::Scale;
  const std::int64_t r = scaled % Currency::Scale;
  const std::int64_t twice = (r < 0 ? -r : r) * 2;
  // 25000 gives q = 2 with an exact tie, and even 2 stays; 35000 gives 3, which moves to 4. The
  // sign comes from scaled because q is 0 for -6000, which must become -1.
  if (twice > Currency::Scale || (twice == Currency::Scale && (q % 2) != 0)) q += scaled < 0 ? -1 : 1;
  return q;
}

AnsiString CurrToStr(Currency value, const TFormatSettings& fs) {
  const std::int64_t s = value.Scaled();
  // Negating as unsigned also works for the smallest int64, whose magnitude does not fit the
  // signed type.
  const std::uint64_t magnitude = s < 0 ? 0 - static_cast<std::uint64_t>(s) : static_cast<std::uint64_t>(s);
  AnsiString out = s < 0 ? "-" : "";
  out += UIntToStr(magnitude / 10000);
  std::uint64_t frac = magnitude % 10000;
  if (frac != 0) {
    AnsiString f = UIntToStr(frac);
    // The leading zeros carry the place value: 500 ten-thousandths become "0500" and then "05",
    // not "5".
    f.insert(0, 4 - f.size(), '0');
    while (f.back() == '0') f.pop_back();
    out += fs.DecimalSeparator;
    out += f;
  }
  return out;
}
