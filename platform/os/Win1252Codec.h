// Windows-1252 <-> Unicode, for this layer's edges (file names, collation). Internal to qd_os.
//
// Every byte has a code point: the five bytes that Windows-1252 leaves undefined map to the C1
// controls of the same value, so decoding is total and injective. Encoding a character outside
// the code page gives '?'.
#pragma once

#include <string>
#include <string_view>

namespace qd {

char16_t Win1252ToUnicode(unsigned char c);
// The byte for a code point, or -1 when Windows-1252 has none.
int UnicodeToWin1252(char32_t cp);

std::u16string Win1252ToUtf16(std::string_view ansi);
std::string Win1252ToUtf8Text(std::string_view ansi);
// Decodes UTF-8; a malformed sequence gives one '?' per bad byte.
std::string Utf8ToWin1252Text(std::string_view utf8);

}  // namespace qd
