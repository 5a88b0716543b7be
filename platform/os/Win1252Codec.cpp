/*
 * Converts through one 32-entry table for 0x80..0x9F and by equal value elsewhere; encoding
 * searches the same table backwards, which keeps the round trip exact. The string functions loop
 * over these two lookups, and UTF-8 input is checked for length, continuation bytes and range
 * before its code point is looked up.
 */
#include "platform/os/Win1252Codec.h"

#include <array>
#include <cstdint>

namespace qd {
namespace {

// 0x80..0x9F; the rest of the code page is Latin-1.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Three bytes are enough, since the callers pass a char16_t from the table or a plain byte. 0x20AC
// becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

char16_t Win1252ToUnicode(unsigned char c) {
  if (c >= 0x80 && c <= 0x9F) return kHigh[c - 0x80];
  return c;
}

int UnicodeToWin1252(char32_t cp) {
  // Code points 0x80..0x9F must go through the table: U+0081 is found at index 1, while U+0080 is
  // not there and gives -1.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (std::size_t i = 0; i < kHigh.size(); ++i)
    if (kHigh[i] == cp) return static_cast<int>(0x80 + i);
  return -1;
}

std::u16string Win1252ToUtf16(std::string_view ansi) {
  std::u16string out;
  out.reserve(ansi.size());
  for (char c : ansi) out += Win1252ToUnicode(static_cast<unsigned char>(c));
  return out;
}

std::string Win1252ToUtf8Text(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size());
  for (char c : ansi) AppendUtf8(out, Win1252ToUnicode(static_cast<unsigned char>(c)));
  return out;
}

std::string Utf8ToWin1252Text(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto b0 = static_cast<unsigned char>(utf8[i]);
    // The high bits of the lead byte give the length; 0 marks a stray continuation byte or a lead
    // from 0xF8 up.
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    char32_t cp = 0;
    bool ok = len > 0 && i + len <= utf8.size();
    if (ok) {
      cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
      for (int k = 1; k < len && ok; ++k) {
        const auto b = static_cast<unsigned char>(utf8[i + k]);
        ok = (b & 0xC0) == 0x80;
        cp = (cp << 6) | (b & 0x3F);
      }
      // Overlong forms and surrogates are malformed.
      static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
      // C0 AF decodes to 0x2F, below the 0x80 that two bytes must reach, and is refused.
      ok = ok && cp >= kMin[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    }
    if (!ok) {
      out += '?';
      // Moving on by one byte lets the next one start a character, so C3 28 gives "?(".
      ++i;
      continue;
    }
    const int byte = UnicodeToWin1252(cp);
    out += byte < 0 ? '?' : static_cast<char>(byte);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

}  // namespace qd
