// Floating-point texts: StrToFloat and FloatToStrF with the platform's decimal rounding.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

namespace {

// A non-negative decimal: 0.d1d2d3... x 10^exponent, digits without trailing zeros; "" is 0.
struct Decimal {
  std::string digits;
  // Places the decimal point relative to the first digit: 12.5 is "125" with exponent 2, 0.05 is
  // "5" with exponent -1.
  int exponent = 0;
};

constexpr int kSignificant = 18;

// The 18-significant-digit text of |v| (v finite), the exact rounding of the binary value.
Decimal ToDecimal(double v) {
  Decimal d;
  v = std::fabs(v);
  if (v == 0) return d;
  char buf[64];
  // The precision argument counts the digits after the point, hence one less than kSignificant.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, kSignificant - 1);
  std::string_view text(buf, r.ptr);  // d.ddddde[+-]xx
  const auto e = text.find('e');
  d.digits += text[0];
  if (e > 2) d.digits.append(text.substr(2, e - 2));
  int exp10 = 0;
  // std::from_chars accepts a leading '-' but no '+', so a plus sign has to be skipped first.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exp10);
  // Moves from the d.ddd form to the 0.ddd form: 12.5 is written as 1.25...e+01, and 0.125 x 10^2
  // has the exponent 2.
  d.exponent = exp10 + 1;
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// Keeps `keep` significant digits, rounding half away from zero on the decimal text.
void RoundTo(Decimal& d, int keep) {
  if (keep >= static_cast<int>(d.digits.size())) return;
  // A negative count means the value is below a tenth of the last kept place, so it rounds to
  // zero. Zero kept digits is different: there the first digit still decides, and 0.5 with no
  // decimals becomes 1.
  if (keep < 0) {
    d.digits.clear();
    return;
  }
  const bool up = d.digits[static_cast<std::size_t>(keep)] >= '5';
  d.digits.resize(static_cast<std::size_t>(keep));
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.digits[static_cast<std::size_t>(i)] == '9') d.digits[static_cast<std::size_t>(i--)] = '0';
    // The carry ran past the first digit. 999.5 kept to 3 digits turns "999" into "000", then
    // "1000" with exponent 4, and trimming leaves "1".
    if (i < 0) {
      d.digits.insert(d.digits.begin(), '1');
      ++d.exponent;
    } else {
      ++d.digits[static_cast<std::size_t>(i)];
    }
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) d.exponent = 0;
}

// Positions outside the stored digits read as '0'. This covers trimmed trailing zeros as well as
// the negative positions that FixedText asks for when a value is below 0.1.
char DigitAt(const Decimal& d, int i) {
  return i >= 0 && i < static_cast<int>(d.digits.size()) ? d.digits[static_cast<std::size_t>(i)] : '0';
}

AnsiString ExponentText(int exponent, int minDigits, bool plus) {
  AnsiString out = "E";
  if (exponent < 0)
    out += '-';
  else if (plus)
    out += '+';
  AnsiString e = std::to_string(exponent < 0 ? -exponent : exponent);
  if (static_cast<int>(e.size()) < minDigits) e.insert(0, static_cast<std::size_t>(minDigits) - e.size(), '0');
  return out + e;
}

// Integer digits (and decimals when `decimals` >= 0, else all remaining digits) of d.
AnsiString FixedText(const Decimal& d, int decimals, bool group, const TFormatSettings& fs) {
  AnsiString out;
  if (d.exponent <= 0) {
    out = "0";
  } else {
    for (int i = 0; i < d.exponent; ++i) {
      // exponent - i is the number of integer digits still to write, so a separator comes before
      // each full group of three: with 7 integer digits, before positions 1 and 4.
      if (group && i > 0 && (d.exponent - i) % 3 == 0) out += fs.ThousandSeparator;
      out += DigitAt(d, i);
    }
  }
  // Counts the decimals needed to show all stored digits. A negative exponent adds the zeros after
  // the point: 0.00001 is "1" with exponent -4, which gives 5 decimals.
  const int available = static_cast<int>(d.digits.size()) - d.exponent;
  const int count = decimals >= 0 ? decimals : (available > 0 ? available : 0);
  if (count > 0) {
    out += fs.DecimalSeparator;
    for (int i = 0; i < count; ++i) out += DigitAt(d, d.exponent + i);
  }
  return out;
}

AnsiString GeneralText(Decimal d, int precision, int expDigits, const TFormatSettings& fs) {
  // Rounding comes before the choice of notation because a carry can add an integer digit:
  // 999999999999999.9 at 15 digits becomes "1" with exponent 16 and is written as 1E15.
  RoundTo(d, precision);
  if (d.digits.empty()) return "0";
  // Exponent -4 is 0.00001, the smallest power of ten still in fixed notation; 0.000001 has -5 and
  // becomes 1E-6.
  if (d.exponent > precision || d.exponent < -4) {
    AnsiString out(1, d.digits[0]);
    if (d.digits.size() > 1) {
      out += fs.DecimalSeparator;
      out.append(d.digits, 1);
    }
    return out + ExponentText(d.exponent - 1, expDigits, false);
  }
  return FixedText(d, -1, false, fs);
}

}  // namespace

// Checks the syntax by hand and rewrites the text into the form std::from_chars reads, with '.' as
// the point and no plus sign. `value` is written only on success.
bool TryStrToFloat(std::string_view s, double& value, const TFormatSettings& fs) {
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  s = s.substr(b, e - b);
  std::string norm;  // [-]digits[.digits][e[-]digits] for from_chars
  std::string mantissa;
  // Number of mantissa digits before the separator, or -1 while none was seen. A second separator
  // ends the digit loop and is then rejected as trailing text.
  int pointAt = -1;
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      mantissa += c;
    } else if (c == fs.DecimalSeparator && pointAt < 0) {
      pointAt = static_cast<int>(mantissa.size());
    } else {
      break;
    }
  }
  if (mantissa.empty()) return false;
  int exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) expNegative = s[i++] == '-';
    if (i == s.size()) return false;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      // Stops growing once it reaches 100000, so a long exponent cannot overflow the int; the
      // remaining characters are still checked to be digits.
      if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (expNegative) exponent = -exponent;
  }
  if (i != s.size()) return false;
  if (negative) norm += '-';
  if (pointAt < 0) pointAt = static_cast<int>(mantissa.size());
  norm += mantissa.substr(0, static_cast<std::size_t>(pointAt));
  // A text such as ",5" has no integer digits, so it is passed on as "0.5e0".
  if (pointAt == 0) norm += '0';
  norm += '.';
  norm += mantissa.substr(static_cast<std::size_t>(pointAt));
  norm += 'e';
  norm += std::to_string(exponent);
  double v = 0;
  auto r = std::from_chars(norm.data(), norm.data() + norm.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Too small gives zero; too large is no valid value.
    const auto first = mantissa.find_first_not_of('0');
    // The place of the first nonzero digit gives the power of ten of the value, which tells
    // underflow from overflow. For 1e-400 it is -400 + 1 - 0 - 1 = -400, so the result is zero;
    // for 1e400 it is 400, so the text is rejected.
    if (first == std::string::npos) {
      v = 0;
    } else if (exponent + pointAt - static_cast<int>(first) - 1 < 0) {
      v = negative ? -0.0 : 0.0;
    } else {
      return false;
    }
  } else if (r.ec != std::errc() || r.ptr != norm.data() + norm.size() || !std::isfinite(v)) {
    return false;
  }
  value = v;
  return true;
}

double StrToFloat(std::string_view s, const TFormatSettings& fs) {
  double v;
  // The message quotes the text as passed, outer blanks included, because TryStrToFloat trims only
  // its own view.
  if (!TryStrToFloat(s, v, fs)) throw EConvertError("'" + AnsiString(s) + "' is not a valid floating point value");
  return v;
}

double StrToFloatDef(std::string_view s, double def, const TFormatSettings& fs) {
  double v;
  return TryStrToFloat(s, v, fs) ? v : def;
}

AnsiString FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                       const TFormatSettings& fs) {
  // NaN and infinities must leave here, since ToDecimal expects a finite value. From then on the
  // work is done on the magnitude, and the sign is put back at the end.
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  precision = precision < 1 ? 1 : precision > kSignificant ? kSignificant : precision;
  Decimal d = ToDecimal(value);
  AnsiString text;
  switch (format) {
    case ffGeneral:
      text = GeneralText(d, precision, digits < 0 ? 0 : digits > 4 ? 4 : digits, fs);
      break;
    case ffExponent: {
      RoundTo(d, precision);
      Decimal m = d;
      text = AnsiString(1, DigitAt(m, 0));
      if (precision > 1) {
        text += fs.DecimalSeparator;
        for (int i = 1; i < precision; ++i) text += DigitAt(m, i);
      }
      // Zero has no digits and exponent 0, so subtracting 1 would print it with the exponent -1.
      text += ExponentText(m.digits.empty() ? 0 : m.exponent - 1, digits < 0 ? 0 : digits > 4 ? 4 : digits, true);
      break;
    }
    case ffFixed:
    case ffNumber: {
      const int decimals = digits < 0 ? 0 : digits > kSignificant ? kSignificant : digits;
      // Too many integer digits for the precision: 1234567 at precision 5 is written as 1,2346E6
      // instead of being filled up with zeros.
      if (d.exponent > precision) {
        text = GeneralText(d, precision, 0, fs);
        break;
      }
      // exponent + decimals is the number of digits down to the last decimal. Taking the smaller
      // count rounds once: 12.34567 with precision 5 and 2 decimals keeps min(5, 4) digits, giving
      // 12,35; 1234.5678 keeps min(5, 6), giving 1234,60.
      RoundTo(d, std::min(precision, d.exponent + decimals));
      text = FixedText(d, decimals, format == ffNumber, fs);
      break;
    }
  }
  // A value that rounds to zero has no sign.
  if (value < 0 && text.find_first_of("123456789") != AnsiString::npos) text.insert(0, 1, '-');
  return text;
}

AnsiString FloatToStr(double value, const TFormatSettings& fs) {
  return FloatToStrF(value, ffGeneral, 15, 0, fs);
}
