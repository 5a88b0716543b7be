/*
 * Translates bytes between two code pages by look-up in a pair of 256-entry tables. The first call
 * of any public function builds both tables through iconv into a function-local static, and later
 * calls only read them, so they need no lock. The buffer and string forms share one loop, and the
 * single-byte forms index the tables directly.
 */
#include "platform/os/CodePage.h"

#include <iconv.h>

#include <array>

namespace {

using Table = std::array<unsigned char, 256>;

constexpr unsigned char kNoCounterpart = '?';

// One byte of the from-page per call, so that each entry stands on its own.
Table BuildTable(const char* from, const char* to) {
  Table table{};
  for (int b = 0; b < 128; ++b) table[b] = static_cast<unsigned char>(b);
  // Filled in beforehand, so a byte that iconv refuses, or a failed iconv_open, leaves '?' in
  // place.
  for (int b = 128; b < 256; ++b) table[b] = kNoCounterpart;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return table;
  for (int b = 128; b < 256; ++b) {
    char in = static_cast<char>(b);
    char out[8];
    char* inPtr = &in;
    char* outPtr = out;
    std::size_t inLeft = 1;
    std::size_t outLeft = sizeof out;
    // Resets the conversion state, so a failure on the previous byte cannot affect this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const std::size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    // iconv returns the number of inexact conversions, so zero lets only true counterparts
    // through; the result must also be exactly one byte.
    if (r == 0 && inLeft == 0 && sizeof out - outLeft == 1)
      table[b] = static_cast<unsigned char>(out[0]);
  }
  iconv_close(cd);
  return table;
}

struct Tables {
  Table ansiToOem;
  Table oemToAnsi;
};

const Tables& GetTables() {
  static const Tables tables{BuildTable("CP1252", "CP850"), BuildTable("CP850", "CP1252")};
  return tables;
}

bool TranslateBuff(const Table& table, std::span<const char> source, std::span<char> dest) {
  if (dest.size() < source.size()) return false;
  // Each byte is read before its own position is written, which makes in-place use work. The cast
  // to unsigned char matters where char is signed: 0xE9 would otherwise index as -23.
  for (std::size_t i = 0; i < source.size(); ++i)
    dest[i] = static_cast<char>(table[static_cast<unsigned char>(source[i])]);
  return true;
}

AnsiString Translate(const Table& table, std::string_view text) {
  AnsiString out(text.size(), '\0');
  // The result can be ignored because out has the same length as text.
  TranslateBuff(table, text, out);
  return out;
}

}  // namespace

bool AnsiToOemBuff(std::span<const char> source, std::span<char> dest) {
  return TranslateBuff(GetTables().ansiToOem, source, dest);
}

bool OemToAnsiBuff(std::span<const char> source, std::span<char> dest) {
  return TranslateBuff(GetTables().oemToAnsi, source, dest);
}

AnsiString AnsiToOem(std::string_view text) { return Translate(GetTables().ansiToOem, text); }
AnsiString OemToAnsi(std::string_view text) { return Translate(GetTables().oemToAnsi, text); }

char AnsiToOemChar(char c) {
  return static_cast<char>(GetTables().ansiToOem[static_cast<unsigned char>(c)]);
}

char OemToAnsiChar(char c) {
  return static_cast<char>(GetTables().oemToAnsi[static_cast<unsigned char>(c)]);
}
