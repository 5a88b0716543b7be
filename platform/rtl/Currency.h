// Currency: a fixed-point amount, a signed 64-bit count of ten-thousandths.
//
// The scaled integer is the whole state, so copies, comparisons and sums of amounts are exact.
// A double becomes a Currency by rounding value * 10000 half to even (the platform's rounding
// of a float to currency); a value outside the int64 range (or NaN) raises ERangeError.
#pragma once

#include <compare>
#include <cstdint>

#include "platform/rtl/AnsiString.h"
#include "platform/rtl/FormatSettings.h"

class Currency {
 public:
  static constexpr std::int64_t Scale = 10000;

  constexpr Currency() = default;
  static constexpr Currency FromScaled(std::int64_t scaled) {
    Currency c;
    c.scaled_ = scaled;
    return c;
  }
  static Currency FromDouble(double value);
  static Currency FromInt64(std::int64_t value);  // ERangeError when value * 10000 overflows

  constexpr std::int64_t Scaled() const { return scaled_; }
  double ToDouble() const { return static_cast<double>(scaled_) / static_cast<double>(Scale); }

  constexpr auto operator<=>(const Currency&) const = default;

 private:
  std::int64_t scaled_ = 0;
};

// The amount in whole units, rounded half to even (the platform's rounding to an integer).
std::int64_t CurrencyToInt64(Currency value);

// Up to four decimals, trailing zeros dropped, DecimalSeparator of the settings: 12.5 -> "12,5"
// under pt-BR, 3 -> "3".
AnsiString CurrToStr(Currency value, const TFormatSettings& fs = FormatSettings());
