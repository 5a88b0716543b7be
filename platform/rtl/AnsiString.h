// AnsiString: text as the files hold it, single-byte Windows-1252, in a std::string.
//
// Everything inside the system is AnsiString; conversion to Unicode happens only at the
// window's edge (the forms layer). Source files are UTF-8, so an accented literal is written
// through Win1252("...") which yields its Windows-1252 bytes.
#pragma once

#include <string>
#include <string_view>

using AnsiString = std::string;

// The Windows-1252 bytes of a UTF-8 text. Characters that Windows-1252 cannot hold become '?'.
// Meant for literals of the source; it is not a general converter for outside input.
AnsiString Win1252(std::string_view utf8);

// The UTF-8 text of Windows-1252 bytes (for the window's edge and for test messages).
// The five codes that Windows-1252 leaves undefined (0x81 0x8D 0x8F 0x90 0x9D) map to the
// control characters of the same number, so every byte survives a round trip.
std::string Win1252ToUtf8(std::string_view ansi);

// UTF-16 forms, for wide-string values. Win1252ToUtf16 is one unit per byte (the mapping of
// Win1252ToUtf8); Utf16ToWin1252 writes '?' for characters that Windows-1252 cannot hold.
std::u16string Win1252ToUtf16(std::string_view ansi);
// The one UTF-16 unit of a Windows-1252 byte, as Win1252ToUtf16 maps it; inline for the
// bytes that stand for themselves, which is nearly every byte of a text.
char16_t Win1252HighToUtf16(unsigned char Byte);  // 0x80..0x9F
inline char16_t Win1252ToUtf16Unit(unsigned char Byte) {
  return Byte >= 0x80 && Byte < 0xA0 ? Win1252HighToUtf16(Byte) : static_cast<char16_t>(Byte);
}
AnsiString Utf16ToWin1252(std::u16string_view wide);
// UTF-8 and UTF-16 of outside text: a malformed sequence (or lone surrogate) becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view wide);

// The trim family removes characters of code 32 and below (as bytes, so 0x80..0xFF stay).
AnsiString Trim(std::string_view s);
// Trim without the copy: the part of s that Trim would return. Inline: the record tests
// call it per field and record.
inline std::string_view TrimView(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}
AnsiString TrimLeft(std::string_view s);
AnsiString TrimRight(std::string_view s);

// ASCII case: only 'a'..'z' and 'A'..'Z' change.
AnsiString UpperCase(std::string_view s);
AnsiString LowerCase(std::string_view s);

// Windows-1252 case: the ASCII letters and the accented letters of the code page.
AnsiString AnsiUpperCase(std::string_view s);
AnsiString AnsiLowerCase(std::string_view s);
char AnsiUpperChar(char c);
char AnsiLowerChar(char c);

// Byte comparison, and ASCII-case-insensitive comparison; <0, 0, >0.
int CompareStr(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
