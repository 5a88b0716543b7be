#include "platform/rtl/FormatSettings.h"

#include <langinfo.h>
#include <locale.h>

#include <string>
#include <string_view>

namespace {

// One Windows-1252 character of a locale text (UTF-8 or single-byte), or 0 when it is not one.
char OneChar(const char* text) {
  if (text == nullptr || *text == 0) return 0;
  const AnsiString ansi = Win1252(text);
  return ansi.size() == 1 && ansi[0] != '?' ? ansi[0] : 0;
}

// Turns a strftime pattern of the locale into the pattern language of FormatDateTime.
AnsiString FromStrftime(std::string_view p) {
  AnsiString out;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '%' || i + 1 == p.size()) {
      const char c = p[i];
      // Letters and quotes of the locale's text would be read as directives: quote them.
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '"') {
        out += '\'';
        out += c;
        out += '\'';
      } else {
        out += c;
      }
      continue;
    }
    char d = p[++i];
    while ((d == 'E' || d == 'O' || d == '-' || d == '_' || d == '0') && i + 1 < p.size()) d = p[++i];
    switch (d) {
      case 'd': case 'e': out += "dd"; break;
      case 'm': out += "mm"; break;
      case 'Y': out += "yyyy"; break;
      case 'y': out += "yy"; break;
      case 'H': case 'I': case 'k': case 'l': out += "hh"; break;
      case 'M': out += "nn"; break;
      case 'S': out += "ss"; break;
      case 'D': out += "mm/dd/yy"; break;
      case 'F': out += "yyyy-mm-dd"; break;
      case 'T': case 'r': out += "hh:nn:ss"; break;
      case 'R': out += "hh:nn"; break;
      case 'p': case 'P': break;  // 24-hour texts only
      case '%': out += '%'; break;
      default: break;
    }
  }
  // Blanks left behind by a dropped %p.
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The first separator character of a pattern, outside the directive letters.
char SeparatorOf(std::string_view pattern, char fallback) {
  for (char c : pattern)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '\'')) return c;
  return fallback;
}

}  // namespace

namespace qd {

TFormatSettings FormatSettingsFromLocaleData(const char* radix, const char* thousands,
                                             const char* dateFormat, const char* timeFormat) {
  TFormatSettings fs;
  const char dec = OneChar(radix);
  const char tho = OneChar(thousands);
  if (dec != 0) fs.DecimalSeparator = dec;
  if (tho != 0 && tho != fs.DecimalSeparator)
    fs.ThousandSeparator = tho;
  else
    fs.ThousandSeparator = fs.DecimalSeparator == ',' ? '.' : ',';
  const AnsiString date = dateFormat != nullptr ? FromStrftime(Win1252(dateFormat)) : AnsiString();
  const AnsiString time = timeFormat != nullptr ? FromStrftime(Win1252(timeFormat)) : AnsiString();
  if (!date.empty()) {
    fs.DateSeparator = SeparatorOf(date, '/');
    fs.ShortDateFormat.clear();
    // Written with "/" so that the pattern follows DateSeparator.
    for (char c : date) fs.ShortDateFormat += c == fs.DateSeparator ? '/' : c;
  }
  if (!time.empty()) {
    fs.TimeSeparator = SeparatorOf(time, ':');
    fs.LongTimeFormat.clear();
    for (char c : time) fs.LongTimeFormat += c == fs.TimeSeparator ? ':' : c;
  }
  return fs;
}

}  // namespace qd

TFormatSettings SystemFormatSettings() {
  locale_t loc = newlocale(LC_NUMERIC_MASK | LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) loc = newlocale(LC_NUMERIC_MASK | LC_TIME_MASK, "C", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return TFormatSettings();
  // nl_langinfo_l's texts live in the locale object: copy them out before freeing it.
  const std::string radix = nl_langinfo_l(RADIXCHAR, loc);
  const std::string thousands = nl_langinfo_l(THOUSEP, loc);
  const std::string date = nl_langinfo_l(D_FMT, loc);
  const std::string time = nl_langinfo_l(T_FMT, loc);
  freelocale(loc);
  return qd::FormatSettingsFromLocaleData(radix.c_str(), thousands.c_str(), date.c_str(), time.c_str());
}

TFormatSettings& FormatSettings() {
  static TFormatSettings settings = SystemFormatSettings();
  return settings;
}

const TFormatSettings& InvariantFormatSettings() {
  static const TFormatSettings fs = [] {
    TFormatSettings f;
    f.DecimalSeparator = '.';
    f.ThousandSeparator = ',';
    f.DateSeparator = '/';
    f.TimeSeparator = ':';
    f.ShortDateFormat = "yyyy/mm/dd";
    f.LongTimeFormat = "hh:nn:ss";
    f.ShortTimeFormat = "hh:nn";
    return f;
  }();
  return fs;
}

TFormatSettings PtBRFormatSettings() {
  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  fs.ThousandSeparator = '.';
  fs.DateSeparator = '/';
  fs.TimeSeparator = ':';
  fs.ShortDateFormat = "dd/mm/yyyy";
  fs.LongTimeFormat = "hh:nn:ss";
  fs.ShortTimeFormat = "hh:nn";
  return fs;
}

void SetFormatSettingsPtBR() { FormatSettings() = PtBRFormatSettings(); }
