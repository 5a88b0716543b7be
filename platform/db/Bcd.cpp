/*
 * Converts between Currency, a 64-bit count of ten-thousandths, and the packed decimal record
 * described in the header. Both directions work on an integer magnitude, round it half away from
 * zero and apply the sign last. Each refuses by returning false before it writes to its output.
 */
#include "platform/db/Bcd.h"

#include <algorithm>
#include <cstdint>
#include <string>

bool CurrToBCD(Currency Value, qd::MutableBytes Bcd, int Precision, int Decimals) {
  if (Bcd.size() < static_cast<std::size_t>(SizeOfTBCD)) return false;
  Precision = std::clamp(Precision, 1, 32);
  Decimals = std::clamp(Decimals, 0, 4);
  if (Decimals > Precision) Decimals = Precision;
  const bool negative = Value.Scaled() < 0;
  // Magnitude in ten-thousandths, as unsigned so that the most negative amount fits.
  std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(Value.Scaled())
                               : static_cast<std::uint64_t>(Value.Scaled());
  // Round to Decimals places.
  std::uint64_t unit = 1;
  // For Decimals 2 the unit is 100: 1.2350 is 12350, which gives 123 with 50 left over, and twice
  // 50 reaches 100, so it rounds up to 124, that is 1.24.
  for (int i = Decimals; i < 4; ++i) unit *= 10;
  std::uint64_t scaled = mag / unit + ((mag % unit) * 2 >= unit ? 1 : 0);
  std::string digits = std::to_string(scaled);
  // At least one integer digit must stand before the decimals: 0.05 with Decimals 2 is "5" and
  // becomes "005".
  if (static_cast<int>(digits.size()) < Decimals + 1)
    digits.insert(0, static_cast<std::size_t>(Decimals + 1 - static_cast<int>(digits.size())), '0');
  const int int_digits = static_cast<int>(digits.size()) - Decimals;
  // Leading zeros of the integer part beyond one are not needed.
  int skip = 0;
  while (int_digits - skip > 1 && digits[static_cast<std::size_t>(skip)] == '0') ++skip;
  digits.erase(0, static_cast<std::size_t>(skip));
  // A lone integer zero does not count against Precision, so 0.25 fits Precision 2 with Decimals
  // 2.
  if (static_cast<int>(digits.size()) - Decimals > Precision - Decimals && !(digits.size() == 1 + static_cast<std::size_t>(Decimals) && digits[0] == '0'))
    return false;
  // The digits are ORed in one nibble at a time, so the bytes must start at zero.
  std::fill(Bcd.begin(), Bcd.begin() + SizeOfTBCD, std::uint8_t{0});
  Bcd[0] = static_cast<std::uint8_t>(digits.size());
  Bcd[1] = static_cast<std::uint8_t>(Decimals | (negative && scaled != 0 ? 0x80 : 0));
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const auto d = static_cast<std::uint8_t>(digits[i] - '0');
    Bcd[2 + i / 2] |= (i % 2 == 0) ? static_cast<std::uint8_t>(d << 4) : d;
  }
  return true;
}

bool BCDToCurr(qd::Bytes Bcd, Currency& Value) {
  if (Bcd.size() < static_cast<std::size_t>(SizeOfTBCD)) return false;
  const int precision = Bcd[0];
  const int places = Bcd[1] & 0x3F;
  const bool negative = (Bcd[1] & 0x80) != 0;
  // A precision of at most 64 keeps the last digit read within byte 33.
  if (precision < 1 || precision > 64 || places > precision) return false;
  // Accumulate the integer part and the first four decimals, then round on the fifth.
  unsigned __int128 acc = 0;
  int round_digit = 0;
  const int int_digits = precision - places;
  for (int i = 0; i < precision; ++i) {
    const std::uint8_t byte = Bcd[2 + i / 2];
    const int d = (i % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
    if (d > 9) return false;
    const int decimal_pos = i - int_digits;  // 0 = first decimal
    if (decimal_pos < 4) {
      acc = acc * 10 + static_cast<unsigned>(d);
      // Stopping above 2^64 keeps the later scaling by up to 10^4 far from overflowing 128 bits.
      if (acc > (static_cast<unsigned __int128>(1) << 64)) return false;
    } else if (decimal_pos == 4) {
      round_digit = d;
    }
  }
  for (int pos = std::max(places, 0); pos < 4; ++pos) acc *= 10;
  // For 12.34567 the loop leaves 123456 and the round digit 7, so the result is 123457, that is
  // 12.3457.
  if (round_digit >= 5) acc += 1;
  const unsigned __int128 limit = negative ? (static_cast<unsigned __int128>(1) << 63)
                                           : (static_cast<unsigned __int128>(1) << 63) - 1;
  if (acc > limit) return false;
  const auto mag = static_cast<std::uint64_t>(acc);
  // Negating as unsigned also yields -2^63, whose magnitude does not fit a signed 64-bit value.
  Value = Currency::FromScaled(negative ? static_cast<std::int64_t>(0 - mag)
                                        : static_cast<std::int64_t>(mag));
  return true;
}
