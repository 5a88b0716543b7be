// Number texts of the run-time layer: integers and floating-point values to text and back.
//
// Integer texts are plain decimal with a leading "-" when negative. Reading accepts leading
// blanks, an optional sign and decimal digits, nothing after them; a value outside the target
// type is not valid. Floating-point texts use the DecimalSeparator of a TFormatSettings
// (the process-wide one unless a settings object is passed).
//
// Float formatting rounds like the platform, not like printf: the double is first written with
// 18 significant digits (exact decimal rounding of the binary value), and that decimal text is
// rounded half away from zero at the requested place. So 3.125 with 2 decimals is 3.13 (printf
// gives 3.12). A result that rounds to zero carries no sign. NaN and infinities are written
// "NAN", "INF" and "-INF".
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <variant>

#include "platform/rtl/AnsiString.h"
#include "platform/rtl/FormatSettings.h"

AnsiString IntToStr(std::int64_t value);
AnsiString UIntToStr(std::uint64_t value);
// Every other integer type (not bool, not char) goes to the two above.
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, std::int64_t>)
inline AnsiString IntToStr(T value) {
  if constexpr (std::is_signed_v<T>)
    return IntToStr(static_cast<std::int64_t>(value));
  else
    return UIntToStr(static_cast<std::uint64_t>(value));
}
// Upper-case hexadecimal digits, left-padded with "0" to at least `digits`.
AnsiString IntToHex(std::uint64_t value, int digits);

// EConvertError "'%s' is not a valid integer value" for text that is not one.
std::int32_t StrToInt(std::string_view s);
std::int64_t StrToInt64(std::string_view s);
std::int32_t StrToIntDef(std::string_view s, std::int32_t def);
std::int64_t StrToInt64Def(std::string_view s, std::int64_t def);
bool TryStrToInt(std::string_view s, std::int32_t& value);
bool TryStrToInt64(std::string_view s, std::int64_t& value);

// Floating-point text: blanks around, an optional sign, digits with at most one
// DecimalSeparator (digits on at least one side), an optional exponent E[+|-]digits. No
// thousand separators. A value beyond the double range is not valid.
// EConvertError "'%s' is not a valid floating point value".
double StrToFloat(std::string_view s, const TFormatSettings& fs = FormatSettings());
double StrToFloatDef(std::string_view s, double def, const TFormatSettings& fs = FormatSettings());
bool TryStrToFloat(std::string_view s, double& value, const TFormatSettings& fs = FormatSettings());

enum TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber };

// Precision is the number of significant digits (clamped to 1..18); Digits means:
//   ffGeneral: the shortest form, trailing zeros dropped; fixed notation unless the value has
//              more integer digits than Precision or is below 0.00001, then scientific
//              ("1,5E-7", "1E20"); Digits is the minimum number of exponent digits (0..4).
//   ffExponent: d.dddE+xx with Precision digits, Digits (0..4) the minimum exponent digits.
//   ffFixed:   Digits (0..18) decimals, no grouping.
//   ffNumber:  like ffFixed with ThousandSeparator between groups of three integer digits.
// For ffFixed and ffNumber the value is rounded once, at the earlier of the Precision-th
// significant digit and the Digits-th decimal (further decimals are zeros); a value with more
// integer digits than Precision falls back to ffGeneral.
AnsiString FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                       const TFormatSettings& fs = FormatSettings());
// ffGeneral with 15 significant digits.
AnsiString FloatToStr(double value, const TFormatSettings& fs = FormatSettings());

// A small Format: the directives %s %d %u %x %f %g %n %e %% with optional "-" (left align),
// width and ".precision" (for %f %n %e: decimals, default 2; for %g: significant digits,
// default 15; for %s: the maximum length; for %d %u %x: the minimum digits). %f/%n/%e/%g use
// the separators of the process-wide settings. A directive that does not match its argument,
// or a missing argument, raises EConvertError "Format '%s' invalid or incompatible with
// argument".
using TFormatArg = std::variant<std::int64_t, std::uint64_t, double, std::string_view>;
AnsiString FormatList(std::string_view format, std::initializer_list<TFormatArg> args);

namespace qd {
template <typename T>
inline TFormatArg ToFormatArg(const T& v) {
  if constexpr (std::is_same_v<T, bool>)
    return TFormatArg(std::int64_t{v});
  else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
    return TFormatArg(static_cast<std::int64_t>(v));
  else if constexpr (std::is_integral_v<T>)
    return TFormatArg(static_cast<std::uint64_t>(v));
  else if constexpr (std::is_floating_point_v<T>)
    return TFormatArg(static_cast<double>(v));
  else
    return TFormatArg(std::string_view(v));
}
}  // namespace qd

// Format("Table %s create successfully!", name), Format("Unknown operator (%d)", op).
template <typename... Args>
inline AnsiString Format(std::string_view format, const Args&... args) {
  return FormatList(format, {qd::ToFormatArg(args)...});
}
