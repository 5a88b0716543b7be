// Integer texts: IntToStr, IntToHex and the StrToInt family.
#include <charconv>
#include <limits>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Reads [blanks][sign]digits into an int64 within [lo, hi]; nothing may follow the digits.
bool ParseInteger(std::string_view s, std::int64_t lo, std::int64_t hi, std::int64_t& value) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Rejects empty text, blanks alone and a sign without digits.
  if (i == s.size()) return false;
  // Accumulate the magnitude as unsigned so that the most negative value is reachable.
  std::uint64_t magnitude = 0;
  // The largest allowed magnitude. lo + 1 is negated first because -lo would overflow for the
  // smallest int64; the last 1 is added in unsigned arithmetic.
  const std::uint64_t limit = negative ? static_cast<std::uint64_t>(-(lo + 1)) + 1 : static_cast<std::uint64_t>(hi);
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the magnitude cannot pass the limit or wrap. With limit
    // 2147483647 and 214748364 read so far, a 7 passes, but an 8 gives (limit - 8) / 10 =
    // 214748363 and is rejected. The limit must be at least 9, or limit - digit would wrap.
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

[[noreturn]] void ThrowNotInteger(std::string_view s) {
  throw EConvertError("'" + AnsiString(s) + "' is not a valid integer value");
}

}  // namespace

AnsiString IntToStr(std::int64_t value) {
  // The longest int64 text has 20 characters, so to_chars cannot run out of room and its error
  // code needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return AnsiString(buf, r.ptr);
}

AnsiString UIntToStr(std::uint64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return AnsiString(buf, r.ptr);
}

AnsiString IntToHex(std::uint64_t value, int digits) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value, 16);
  AnsiString hex(buf, r.ptr);
  // to_chars writes hexadecimal letters in lower case; the upper-case ones lie 32 lower in ASCII.
  for (char& c : hex) c = (c >= 'a' && c <= 'f') ? static_cast<char>(c - 32) : c;
  // Caps the padding at 32 digits; a larger request gives a shorter text than asked for.
  if (digits > 32) digits = 32;
  if (static_cast<int>(hex.size()) < digits) hex.insert(0, static_cast<std::size_t>(digits) - hex.size(), '0');
  return hex;
}

bool TryStrToInt(std::string_view s, std::int32_t& value) {
  std::int64_t v;
  // Parses in 64 bits with the 32-bit bounds, so the cast below loses nothing. On failure `value`
  // keeps its old content.
  if (!ParseInteger(s, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), v))
    return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

bool TryStrToInt64(std::string_view s, std::int64_t& value) {
  return ParseInteger(s, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), value);
}

std::int32_t StrToInt(std::string_view s) {
  std::int32_t v;
  if (!TryStrToInt(s, v)) ThrowNotInteger(s);
  return v;
}

std::int64_t StrToInt64(std::string_view s) {
  std::int64_t v;
  if (!TryStrToInt64(s, v)) ThrowNotInteger(s);
  return v;
}

std::int32_t StrToIntDef(std::string_view s, std::int32_t def) {
  std::int32_t v;
  return TryStrToInt(s, v) ? v : def;
}

std::int64_t StrToInt64Def(std::string_view s, std::int64_t def) {
  std::int64_t v;
  return TryStrToInt64(s, v) ? v : def;
}
