// FormatList: the small printf-like formatter of messages.
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

namespace {

[[noreturn]] void ThrowBadFormat(std::string_view format) {
  throw EConvertError("Format '" + AnsiString(format) + "' invalid or incompatible with argument");
}

}  // namespace

// Walks the format once, copying plain characters and reading each directive in the order "-",
// width, precision, letter. Each directive except %% takes the next argument; arguments left over
// at the end are ignored.
AnsiString FormatList(std::string_view format, std::initializer_list<TFormatArg> args) {
  AnsiString out;
  auto next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    if (++i == format.size()) ThrowBadFormat(format);
    if (format[i] == '%') {
      out += '%';
      continue;
    }
    bool left = false;
    if (format[i] == '-') {
      left = true;
      if (++i == format.size()) ThrowBadFormat(format);
    }
    // Digits are taken only while the number is below 1000, so a width is at most 9999. A further
    // digit would be read as the directive letter and raise the error.
    int width = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9' && width < 1000) width = width * 10 + (format[i++] - '0');
    // -1 stands for no precision given, which keeps "%f" (2 decimals) apart from "%.0f" (none).
    int precision = -1;
    if (i < format.size() && format[i] == '.') {
      precision = 0;
      ++i;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9' && precision < 1000)
        precision = precision * 10 + (format[i++] - '0');
    }
    if (i == format.size() || next == args.end()) ThrowBadFormat(format);
    const TFormatArg& arg = *next++;
    // Setting bit 0x20 turns an upper-case letter into lower case, so %D works like %d.
    const char kind = static_cast<char>(format[i] | 0x20);
    AnsiString piece;
    switch (kind) {
      case 'd':
      case 'u':
      case 'x': {
        bool negative = false;
        std::uint64_t magnitude;
        if (const auto* s = std::get_if<std::int64_t>(&arg)) {
          negative = *s < 0;
          // Negating as unsigned also works for the smallest int64, whose magnitude
          // 9223372036854775808 does not fit the signed type.
          magnitude = negative ? 0 - static_cast<std::uint64_t>(*s) : static_cast<std::uint64_t>(*s);
        } else if (const auto* u = std::get_if<std::uint64_t>(&arg)) {
          magnitude = *u;
        } else {
          ThrowBadFormat(format);
        }
        piece = kind == 'x' ? IntToHex(magnitude, 1) : UIntToStr(magnitude);
        if (precision > 0 && static_cast<int>(piece.size()) < precision)
          piece.insert(0, static_cast<std::size_t>(precision) - piece.size(), '0');
        // The sign goes on after the zero padding, so precision counts digits only: -5 with "%.3d"
        // gives "-005".
        if (negative) piece.insert(0, 1, '-');
        break;
      }
      case 'f':
      case 'n':
      case 'e':
      case 'g': {
        double v;
        if (const auto* dv = std::get_if<double>(&arg))
          v = *dv;
        else if (const auto* s = std::get_if<std::int64_t>(&arg))
          v = static_cast<double>(*s);
        else
          ThrowBadFormat(format);
        if (kind == 'g')
          piece = FloatToStrF(v, ffGeneral, precision < 0 ? 15 : precision, 3);
        else if (kind == 'e')
          piece = FloatToStrF(v, ffExponent, precision < 0 ? 15 : precision, 3);
        else
          piece = FloatToStrF(v, kind == 'f' ? ffFixed : ffNumber, 18, precision < 0 ? 2 : precision);
        break;
      }
      case 's': {
        const auto* s = std::get_if<std::string_view>(&arg);
        if (s == nullptr) ThrowBadFormat(format);
        // The precision counts bytes, and substr stops at the end of a shorter string.
        piece = AnsiString(precision >= 0 ? s->substr(0, static_cast<std::size_t>(precision)) : *s);
        break;
      }
      default:
        ThrowBadFormat(format);
    }
    // The width is only a minimum: a longer piece is kept whole.
    if (static_cast<int>(piece.size()) < width) {
      const std::size_t pad = static_cast<std::size_t>(width) - piece.size();
      if (left)
        piece.append(pad, ' ');
      else
        piece.insert(0, pad, ' ');
    }
    out += piece;
  }
  return out;
}
