// Translation between the ANSI code page (Windows-1252) and the OEM code page (850).
//
// Two 256-byte tables are built once, on first use and thread-safely, through iconv; then every
// translation is a table look-up, so a buffer can be translated in place. Bytes 0..127 stay as
// they are. A character that has no counterpart in the other code page (for example the euro sign
// towards 850, a box-drawing character towards 1252) becomes '?' (0x3F); so does every byte if
// iconv lacks one of the code pages. A character that exists in both pages round-trips exactly.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/rtl/AnsiString.h"

// Translate source into dest, which must be at least as long (false otherwise, dest unchanged).
// source and dest may be the same bytes.
bool AnsiToOemBuff(std::span<const char> source, std::span<char> dest);
bool OemToAnsiBuff(std::span<const char> source, std::span<char> dest);

AnsiString AnsiToOem(std::string_view text);
AnsiString OemToAnsi(std::string_view text);

// Single bytes.
char AnsiToOemChar(char c);
char OemToAnsiChar(char c);
