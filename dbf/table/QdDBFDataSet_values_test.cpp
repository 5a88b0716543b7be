// The field codecs, one table of stored bytes and native values per type letter.
#include "dbf/table/QdDBFDataSet_values.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/SysUtils.h"

using namespace qd::dbf;

namespace {

using ByteVec = std::vector<std::uint8_t>;

TFieldCodec Codec(char letter, TFieldType type, std::uint16_t len, std::uint32_t width,
                  xBaseVersion version = xBaseIII, TQdDBFType ext = dbftUndefined,
                  std::uint16_t dec = 0, bool trim = false) {
  TFieldCodec c;
  c.Letter = letter;
  c.Type = type;
  c.Len = len;
  c.Dec = dec;
  c.Width = width;
  c.Version = version;
  c.Ext = ext;
  c.TrimCType = trim;
  return c;
}

// A text field takes one byte per character, so len serves as both Len and Width.
TFieldCodec C(int len, bool trim = false) {
  return Codec('C', ftString, len, len, xBaseIII, dbftUndefined, 0, trim);
}
// The native type follows from the declared size. Decimals give ftFloat. Without them up to 9
// characters give ftInteger, since 999999999 fits 32 bits, and 10 or more give ftLargeint, since
// 9999999999 does not.
TFieldCodec N(int len, int dec) {
  const TFieldType t = dec != 0 ? ftFloat : (len >= 10 ? ftLargeint : ftInteger);
  return Codec('N', t, len, len, xBaseIII, dbftUndefined, dec);
}
// Width comes before len here, the reverse of Codec. The len argument matters to the text kinds: a
// dbftString of len 5 has width 7, two count bytes and five characters. The version is fixed at
// xBaseIII, so a dbftClob row holds a ten-character dBASE reference and not a 4-byte block number.
TFieldCodec E(TQdDBFType ext, TFieldType type, std::uint32_t width, std::uint16_t len = 0) {
  return Codec('E', type, len, width, xBaseIII, ext);
}

ByteVec Str(const std::string& s) { return ByteVec(s.begin(), s.end()); }
ByteVec Z(const std::string& s) {  // a native text buffer: the text and its zero byte
  ByteVec v = Str(s);
  v.push_back(0);
  return v;
}
// Lays a value out least significant byte first whatever the host's order, so the expected bytes
// do not depend on the machine: LE<std::int32_t>(5) is 05 00 00 00.
template <typename T>
ByteVec LE(T v) {
  ByteVec b(sizeof(T));
  qd::StoreLE<T>(b, 0, v);
  return b;
}
// Goes through the bit pattern, so comparing two results compares bits: 0.0 and -0.0 differ here
// although == calls them equal.
ByteVec Dbl(double v) { return LE<std::uint64_t>(std::bit_cast<std::uint64_t>(v)); }
// The native form of ftDate: a 32-bit day number in which 0001-01-01 is day 1. EncodeDate counts
// from a later origin and DateDelta moves it there, so 2024-01-01 becomes 738886.
ByteVec Day(int y, int m, int d) {
  return LE<std::int32_t>(static_cast<std::int32_t>(EncodeDate(y, m, d)) + DateDelta);
}
// Takes the first part by value and appends to that copy, so the caller's vector is left as it
// was.
ByteVec Cat(ByteVec a, const ByteVec& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One stored field and the answers expected of it. The two flags are kept apart because they are
// not opposites: "  abc" in an N field has value false and isNull false, as it cannot be read as a
// number yet is not blank.
struct ReadCase {
  const char* name;
  TFieldCodec codec;
  ByteVec stored;
  bool value;      // DecodeField's answer
  // Its size also fixes the size of the buffer given to DecodeField, so a row may fill it in even
  // when value is false.
  ByteVec native;  // compared when value is true
  bool isNull;     // the null test
};

}  // namespace

// Runs each row three ways: a full decode, the null test by itself, and a decode with an empty
// native buffer, which must agree with the null test.
TEST(FieldValues, ReadEveryTypeLetter) {
  // A T field is two little-endian 32-bit numbers: the Julian day, then the milliseconds of that
  // day. 2460311 is 2024-01-01 and 3600000 is one hour.
  const ByteVec t2024 = Cat(LE<std::int32_t>(2460311), LE<std::int32_t>(3600000));
  // The native date-time is a double counting milliseconds on the same day scale as Day(), so days
  // are multiplied by 86400000 before the time is added. The total stays far below 2^53 and is
  // exact, which lets the rows compare bits.
  const double t2024ms =
      (static_cast<double>(EncodeDate(2024, 1, 1)) + DateDelta) * 86400000.0 + 3600000.0;
  const std::vector<ReadCase> cases = {
      {"C blanks kept, not null", C(10), Str("          "), true, Z("          "), false},
      {"C text with its blanks", C(10), Str("AB        "), true, Z("AB        "), false},
      {"C TrimCType cuts blanks", C(10, true), Str("AB        "), true, Z("AB"), false},
      {"C TrimCType all blank is null", C(10, true), Str("          "), false, {}, true},
      {"C binary copies bytes", Codec('C', ftBytes, 3, 3, xVisualFoxPro), ByteVec{0, 1, ' '}, true,
       ByteVec{0, 1, ' '}, false},
      {"0 copies bytes", Codec('0', ftBytes, 1, 1, xVisualFoxPro), ByteVec{0xFF}, true,
       ByteVec{0xFF}, false},
      {"N integer with leading blanks", N(5, 0), Str("   12"), true, LE<std::int32_t>(12), false},
      {"N negative integer", N(5, 0), Str("  -12"), true, LE<std::int32_t>(-12), false},
      {"N trailing blanks are null", N(5, 0), Str("12   "), false, {}, false},
      {"N text is null, test says not", N(5, 0), Str("  abc"), false, {}, false},
      {"N blank is null", N(5, 0), Str("     "), false, {}, true},
      {"N large integer", N(12, 0), Str("123456789012"), true, LE<std::int64_t>(123456789012),
       false},
      {"N float with point", N(8, 2), Str("  -12.50"), true, Dbl(-12.5), false},
      {"N float blank is null", N(8, 2), Str("        "), false, {}, true},
      {"N float text is null", N(8, 2), Str("   1,50x"), false, {}, false},
      {"F float", Codec('F', ftFloat, 6, 6, xBaseIV, dbftUndefined, 1), Str("   2.5"), true,
       Dbl(2.5), false},
      {"D leap day", Codec('D', ftDate, 8, 8), Str("20240229"), true, Day(2024, 2, 29), false},
      {"D not a leap year", Codec('D', ftDate, 8, 8), Str("20230229"), false, {}, false},
      {"D month 13", Codec('D', ftDate, 8, 8), Str("20241301"), false, {}, false},
      {"D month and day 00", Codec('D', ftDate, 8, 8), Str("20240000"), false, {}, false},
      {"D non-digit", Codec('D', ftDate, 8, 8), Str("2024 2 9"), false, {}, false},
      {"D blank", Codec('D', ftDate, 8, 8), Str("        "), false, {}, true},
      {"L T", Codec('L', ftBoolean, 1, 1), Str("T"), true, LE<std::uint16_t>(0xFFFF), false},
      {"L F", Codec('L', ftBoolean, 1, 1), Str("F"), true, LE<std::uint16_t>(0), false},
      {"L lower t", Codec('L', ftBoolean, 1, 1), Str("t"), false, {}, false},
      {"L Y", Codec('L', ftBoolean, 1, 1), Str("Y"), false, {}, false},
      {"L ?", Codec('L', ftBoolean, 1, 1), Str("?"), false, {}, false},
      {"L blank", Codec('L', ftBoolean, 1, 1), Str(" "), false, {}, true},
      {"M dBASE reference", Codec('M', ftMemo, 10, 10), Str("0000000012"), true, Str("0000000012"),
       false},
      {"M dBASE blank", Codec('M', ftMemo, 10, 10), Str("          "), false, {}, true},
      {"M VFP block", Codec('M', ftMemo, 4, 4, xVisualFoxPro), ByteVec{7, 0, 0, 0}, true,
       ByteVec{7, 0, 0, 0}, false},
      {"M VFP block 0",
       Codec('M', ftMemo, 4, 4, xVisualFoxPro),
       ByteVec{0, 0, 0, 0},
       false,
       {},
       true},
      {"G VFP block", Codec('G', ftParadoxOle, 4, 4, xVisualFoxPro), ByteVec{1, 0, 0, 0}, true,
       ByteVec{1, 0, 0, 0}, false},
      {"B VFP double", Codec('B', ftFloat, 34, 8, xVisualFoxPro), Dbl(2.25), true, Dbl(2.25),
       false},
      {"B VFP zero bytes are a value", Codec('B', ftFloat, 34, 8, xVisualFoxPro), ByteVec(8, 0),
       true, Dbl(0), false},
      {"O 1.0", Codec('O', ftFloat, 21, 8, xBaseVII), ByteVec{0xBF, 0xF0, 0, 0, 0, 0, 0, 0}, true,
       Dbl(1.0), false},
      {"O -1.0", Codec('O', ftFloat, 21, 8, xBaseVII),
       ByteVec{0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true, Dbl(-1.0), false},
      {"O zero bytes", Codec('O', ftFloat, 21, 8, xBaseVII), ByteVec(8, 0), false, {}, true},
      {"I VII 5", Codec('I', ftInteger, 11, 4, xBaseVII), ByteVec{0x80, 0, 0, 5}, true,
       LE<std::int32_t>(5), false},
      {"I VII -5", Codec('I', ftInteger, 11, 4, xBaseVII), ByteVec{0x7F, 0xFF, 0xFF, 0xFB}, true,
       LE<std::int32_t>(-5), false},
      {"I VII 1", Codec('I', ftInteger, 11, 4, xBaseVII), ByteVec{0x80, 0, 0, 1}, true,
       LE<std::int32_t>(1), false},
      {"I VII -1", Codec('I', ftInteger, 11, 4, xBaseVII), ByteVec{0x7F, 0xFF, 0xFF, 0xFF}, true,
       LE<std::int32_t>(-1), false},
      {"I VII 0 is null",
       Codec('I', ftInteger, 11, 4, xBaseVII),
       ByteVec{0, 0, 0, 0},
       false,
       {},
       true},
      {"I VFP little-endian", Codec('I', ftInteger, 11, 4, xVisualFoxPro),
       ByteVec{0xFB, 0xFF, 0xFF, 0xFF}, true, LE<std::int32_t>(-5), false},
      {"I VFP 0 is a value", Codec('I', ftInteger, 11, 4, xVisualFoxPro), ByteVec{0, 0, 0, 0}, true,
       LE<std::int32_t>(0), false},
      {"+ VII", Codec('+', ftAutoInc, 11, 4, xBaseVII), ByteVec{0x80, 0, 0, 3}, true,
       LE<std::int32_t>(3), false},
      {"T 2024-01-01 01:00", Codec('T', ftDateTime, 8, 8, xVisualFoxPro), t2024, true, Dbl(t2024ms),
       false},
      {"T first byte blank",
       Codec('T', ftDateTime, 8, 8, xVisualFoxPro),
       Str("        "),
       false,
       {},
       true},
      {"T all zero", Codec('T', ftDateTime, 8, 8, xVisualFoxPro), ByteVec(8, 0), false, {}, true},
      {"@ reversed", Codec('@', ftDateTime, 8, 8, xBaseVII), ByteVec{0x40, 0, 0, 0, 0, 0, 0, 0},
       true, Dbl(2.0), false},
      {"@ zero bytes", Codec('@', ftDateTime, 8, 8, xBaseVII), ByteVec(8, 0), false, {}, true},
      {"Y double", Codec('Y', ftCurrency, 25, 8, xVisualFoxPro, dbftUndefined, 4), Dbl(12.5), true,
       Dbl(12.5), false},
      // E family.
      {"E S1", E(dbftS1, ftSmallint, 1), ByteVec{0xFF}, true, LE<std::int16_t>(-1), false},
      {"E U1", E(dbftU1, ftWord, 1), ByteVec{0xFF}, true, LE<std::uint16_t>(255), false},
      {"E S2", E(dbftS2, ftSmallint, 2), ByteVec{0xFE, 0xFF}, true, LE<std::int16_t>(-2), false},
      {"E S4", E(dbftS4, ftInteger, 4), LE<std::int32_t>(-7), true, LE<std::int32_t>(-7), false},
      {"E S8", E(dbftS8, ftLargeint, 8), LE<std::int64_t>(1), true, LE<std::int64_t>(1), false},
      {"E R4", E(dbftR4, ftFloat, 4), LE<std::uint32_t>(std::bit_cast<std::uint32_t>(1.5f)), true,
       Dbl(1.5), false},
      {"E R6 1.0", E(dbftR6, ftFloat, 6), ByteVec{0x81, 0, 0, 0, 0, 0}, true, Dbl(1.0), false},
      {"E R6 -2.5", E(dbftR6, ftFloat, 6), ByteVec{0x82, 0, 0, 0, 0, 0xA0}, true, Dbl(-2.5), false},
      {"E R8", E(dbftR8, ftFloat, 8), Dbl(-3.25), true, Dbl(-3.25), false},
      {"E R10 1.0", E(dbftR10, ftFloat, 10), ByteVec{0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}, true,
       Dbl(1.0), false},
      {"E Date", E(dbftDate, ftDate, 4), Day(2024, 3, 1), true, Day(2024, 3, 1), false},
      {"E D1 date-time number", E(dbftD1, ftDateTime, 8), Dbl(EncodeDate(2024, 1, 1) + 0.5), true,
       Dbl((static_cast<double>(EncodeDate(2024, 1, 1)) + DateDelta) * 86400000.0 + 43200000.0),
       false},
      {"E D3 real48 date-time number", E(dbftD3, ftDateTime, 6), ByteVec{0x81, 0, 0, 0, 0, 0}, true,
       Dbl((1.0 + DateDelta) * 86400000.0), false},
      {"E WideString", E(dbftWideString, ftWideString, 10, 2),
       ByteVec{2, 0, 0, 0, 'h', 0, 0, 0, 0, 0}, true, ByteVec{'h', 0, 0, 0}, false},
      {"E WideString blank count",
       E(dbftWideString, ftWideString, 10, 2),
       ByteVec(10, ' '),
       false,
       {},
       true},
      {"E Time", E(dbftTime, ftTime, 4), LE<std::int32_t>(1000), true, LE<std::int32_t>(1000),
       false},
      {"E D2 native", E(dbftD2, ftDateTime, 8), Dbl(86400000.0 * 700000), true,
       Dbl(86400000.0 * 700000), false},
      {"E Currency", E(dbftCurrency, ftCurrency, 8), Dbl(9.75), true, Dbl(9.75), false},
      {"E S2_N present", E(dbftS2_N, ftSmallint, 3), ByteVec{1, 0xFE, 0xFF}, true,
       LE<std::int16_t>(-2), false},
      {"E S2_N blank presence", E(dbftS2_N, ftSmallint, 3), ByteVec{' ', 1, 0}, false, {}, true},
      {"E U4_NB present", E(dbftU4_NB, ftInteger, 4), ByteVec{5, 0, 0, 0x80}, true,
       LE<std::int32_t>(5), false},
      {"E U4_NB absent", E(dbftU4_NB, ftInteger, 4), ByteVec{5, 0, 0, 0}, false,
       LE<std::int32_t>(5), true},
      {"E R8_NB present", E(dbftR8_NB, ftFloat, 8),
       LE<std::uint64_t>(std::bit_cast<std::uint64_t>(2.0) | 0x8000000000000000ULL), true, Dbl(2.0),
       false},
      {"E String", E(dbftString, ftString, 7, 5), ByteVec{3, 0, 'a', 'b', 'c', ' ', ' '}, true,
       Z("abc"), false},
      {"E String 0x2020 is null", E(dbftString, ftString, 7, 5), Str("       "), false, {}, true},
      {"E String_N", E(dbftString_N, ftString, 6, 3), ByteVec{1, 2, 0, 'h', 'i', ' '}, true,
       Z("hi"), false},
      {"E FixedChar", E(dbftFixedChar, ftFixedChar, 4, 3), ByteVec{'a', 'b', 0, 'x'}, true, Z("ab"),
       false},
      {"E FixedChar blank", E(dbftFixedChar, ftFixedChar, 4, 3), Str("    "), false, {}, true},
      {"E BCD present", E(dbftBCD, ftBCD, 34), Cat(ByteVec{1, 0x40, 0x50}, ByteVec(31, 0)), true,
       Cat(ByteVec{1, 0x40, 0x50}, ByteVec(31, 0)), false},
      {"E BCD absent", E(dbftBCD, ftBCD, 34), ByteVec(34, ' '), false, ByteVec(34, ' '), true},
      {"E Clob dBASE", E(dbftClob, ftMemo, 10), Str("0000000003"), true, Str("0000000003"), false},
      {"E Blob_NB present", E(dbftBlob_NB, ftBlob, 4), ByteVec{9, 0, 0, 0x80}, true,
       ByteVec{9, 0, 0, 0x80}, false},
      {"E Blob_NB absent", E(dbftBlob_NB, ftBlob, 4), ByteVec{0, 0, 0, 0}, false,
       ByteVec{0, 0, 0, 0}, true},
  };
  for (const ReadCase& rc : cases) {
    SCOPED_TRACE(rc.name);
    // The 0xEE filling makes a byte the decoder failed to write show up in the comparison.
    ByteVec native(std::max<std::size_t>(rc.native.size(), 40), 0xEE);
    // Cuts the buffer to the expected size, so the whole vector can be compared and a text must
    // end, zero byte included, exactly there. Rows with no expected bytes keep 40 bytes of room.
    if (!rc.native.empty()) native.resize(rc.native.size());
    const bool got = DecodeField(rc.codec, rc.stored, native);
    EXPECT_EQ(got, rc.value);
    // After a false answer the buffer may hold leftovers, so its content is not compared.
    if (rc.value) {
      EXPECT_EQ(native, rc.native);
    }
    EXPECT_EQ(FieldIsNull(rc.codec, rc.stored), rc.isNull);
    // With an empty buffer the answer comes from the null test, hence !rc.isNull and not rc.value:
    // "  abc" gives false in the full decode above and true here.
    EXPECT_EQ(DecodeField(rc.codec, rc.stored, {}), !rc.isNull);
  }
}

TEST(FieldValues, NumbersReadWithPointWhateverTheLocale) {
  // Brazilian settings use a comma as the decimal separator, so a codec that consulted the current
  // settings would misread the point or write a comma. The guard has to be a named local: a
  // temporary would be destroyed before the first decode.
  TFormatSettingsGuard guard(PtBRFormatSettings());
  ByteVec native(8);
  // Stops the test on failure, since the buffer would then hold nothing worth comparing.
  ASSERT_TRUE(DecodeField(N(8, 2), Str("  -12.50"), native));
  EXPECT_EQ(native, Dbl(-12.5));
  // Filled with 'x' to prove that the encoder writes the four leading blanks itself.
  ByteVec field(8, 'x');
  EncodeField(N(8, 2), field, Dbl(3.14159));
  EXPECT_EQ(field, Str("    3.14"));
}

// N texts are read by a short path when they are plain decimals; whatever the path, the value
// (bits and sign of zero included) and the null answer are those of the general parser.
TEST(FieldValues, NumberTextsReadAsTheParserReadsThem) {
  // The texts carry no expected results, because the loop takes them from TryStrToFloat; a new
  // text can be added without working out its value. They cover blanks on either side, a point
  // with no digits before or after it, exponents, and malformed signs.
  const char* texts[] = {
      "        0.00", "       -0.00", "     1234.56", "    -1234.56", "  +12.5     ",
      "999999999.99", "        .5  ", "          5.", "0.1",          "0.3",
      "123456789012345",  // 15 digits: the short path's limit
      "1234567890123456",  // 16 digits: the parser's
      "99999999999999999999", "0.000000000000001", "      1e3   ", "      1E-2  ",
      "12.34.5",      "  - 5",        "   -   ",      "    .       ", "+",
      "1,5",          "12a",          "--1",          "+-1",          " 0000012.50 ",
      "-.25",         "7.0000000000000",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const std::string t(text);
    // The field is exactly as wide as the text. The 2 decimals serve to select ftFloat and do not
    // limit what is read: "0.000000000000001" must come back in full.
    const TFieldCodec codec = N(static_cast<int>(t.size()), 2);
    ByteVec native(8, 0xEE);
    double expected = 0;
    // The reference result. The invariant settings are passed explicitly so that the point is the
    // separator here too, whatever settings are current.
    const bool parsed = TryStrToFloat(t, expected, InvariantFormatSettings());
    // A text the parser refuses, such as "12.34.5", must read as null and not raise.
    EXPECT_EQ(DecodeField(codec, Str(t), native), parsed);
    if (parsed) {
      EXPECT_EQ(native, Dbl(expected));
    }
  }
}

// Integer N fields: the short path for plain texts gives what the parser gives, and a text it
// does not take (trailing blanks, 19 digits, stray bytes) still reads as the parser reads it.
TEST(FieldValues, IntegerTextsReadAsTheParserReadsThem) {
  // The values sit on both sides of the 32-bit and 64-bit limits: 9223372036854775807 is the
  // largest 64-bit integer, and the next text is one more and must be refused. The long run of
  // zeros has more than 19 digits but a small value, so the digit count alone must not decide.
  const char* texts[] = {
      "    0", "   -0", "   +7", "   42", "-2147483648", "2147483647", "2147483648", "-2147483649",
      "999999999999999999",   // 18 digits: the short path's limit
      "9223372036854775807",  // 19 digits: the parser's
      "9223372036854775808",  "-9223372036854775808", "12  ", "  1 2", "- 5", "+", "-",
      "     ", "1.0", "1e3", "0x10", "00000000000000000000001",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const std::string t(text);
    // Runs a text under its own length and again under a declared length of 20. A short one such
    // as "   42" is thus read as ftInteger first and as ftLargeint second.
    for (int len : {static_cast<int>(t.size()), 20}) {
      // The type is chosen at 10 characters, as in N(). Width stays the size of the text even when
      // Len is 20, since the field passed in has just those bytes.
      const TFieldCodec codec = len >= 10 ? Codec('N', ftLargeint, len, t.size())
                                          : Codec('N', ftInteger, len, t.size());
      ByteVec native(8, 0xEE);
      std::int64_t expected = 0;
      bool parsed = TryStrToInt64(t, expected);
      if (codec.Type == ftInteger) parsed = parsed && std::in_range<std::int32_t>(expected);
      const bool got = DecodeField(codec, Str(t), native);
      EXPECT_EQ(got, parsed);
      // EXPECT_EQ records a mismatch and goes on, so both answers are checked before the buffer is
      // read.
      if (!parsed || !got) continue;
      if (codec.Type == ftLargeint) {
        EXPECT_EQ(qd::LoadLE<std::int64_t>(native), expected);
      } else {
        // An ftInteger result takes the first four bytes of the 8-byte buffer; the others are not
        // looked at.
        EXPECT_EQ(qd::LoadLE<std::int32_t>(native), expected);
      }
    }
  }
}

namespace {
// A native value and the bytes it must become. The blank start shows which bytes the encoder
// leaves alone: "a" in a FixedChar field of width 4 writes 'a' and a zero, and the last two blanks
// stay.
struct WriteCase {
  const char* name;
  TFieldCodec codec;
  ByteVec native;
  ByteVec stored;  // the field after the write (it starts as blanks)
};
}  // namespace

// Checks the stored bytes first, then decodes them again, so a codec whose two directions share
// the same mistake still fails on the bytes.
TEST(FieldValues, WriteEveryTypeLetter) {
  // The moment of the T row, 63839754000000 ms. Encoding divides it by 86400000, giving day 738886
  // with 3600000 ms left, and adds kJulianDayDelta: 738886 + 1721425 = 2460311.
  const double t2024ms =
      (static_cast<double>(EncodeDate(2024, 1, 1)) + DateDelta) * 86400000.0 + 3600000.0;
  // An O field is a double stored high byte first so that its bytes sort in number order. A
  // positive value gets its sign bit set, 3F F0 becoming BF F0 for 1.0; a negative one has all its
  // bits inverted, BF F0 00... becoming 40 0F FF... for -1.0. An R6 holds the exponent in its
  // first byte and the sign in the top bit of its last: -2.5 is -1.25 * 2, so the exponent is 0x82
  // and the last byte is 0x20 for the .25 plus 0x80 for the sign.
  const std::vector<WriteCase> cases = {
      {"C pads with blanks", C(5), Z("ab"), Str("ab   ")},
      {"C is cut to its width", C(3), Z("abcdef"), Str("abc")},
      {"N integer right-aligned", N(5, 0), LE<std::int32_t>(-12), Str("  -12")},
      {"N large integer", N(12, 0), LE<std::int64_t>(-123456789), Str("  -123456789")},
      {"N float rounds to dec", N(8, 2), Dbl(3.14159), Str("    3.14")},
      {"N float fills the width", N(6, 2), Dbl(-99.5), Str("-99.50")},
      {"D year first", Codec('D', ftDate, 8, 8), Day(2024, 3, 1), Str("20240301")},
      {"D year below 1000", Codec('D', ftDate, 8, 8), Day(987, 12, 31), Str("09871231")},
      {"L true", Codec('L', ftBoolean, 1, 1), LE<std::uint16_t>(0xFFFF), Str("T")},
      {"L false", Codec('L', ftBoolean, 1, 1), LE<std::uint16_t>(0), Str("F")},
      {"O 1.0", Codec('O', ftFloat, 21, 8, xBaseVII), Dbl(1.0),
       ByteVec{0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"O -1.0", Codec('O', ftFloat, 21, 8, xBaseVII), Dbl(-1.0),
       ByteVec{0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"I VII -5", Codec('I', ftInteger, 11, 4, xBaseVII), LE<std::int32_t>(-5),
       ByteVec{0x7F, 0xFF, 0xFF, 0xFB}},
      {"I VII 0", Codec('I', ftInteger, 11, 4, xBaseVII), LE<std::int32_t>(0),
       ByteVec{0x80, 0, 0, 0}},
      {"I VFP little-endian", Codec('I', ftInteger, 11, 4, xVisualFoxPro), LE<std::int32_t>(-5),
       ByteVec{0xFB, 0xFF, 0xFF, 0xFF}},
      {"T day and milliseconds", Codec('T', ftDateTime, 8, 8, xVisualFoxPro), Dbl(t2024ms),
       Cat(LE<std::int32_t>(2460311), LE<std::int32_t>(3600000))},
      {"@ reversed", Codec('@', ftDateTime, 8, 8, xBaseVII), Dbl(2.0),
       ByteVec{0x40, 0, 0, 0, 0, 0, 0, 0}},
      {"Y native", Codec('Y', ftCurrency, 25, 8, xVisualFoxPro), Dbl(1.5), Dbl(1.5)},
      {"B VFP native", Codec('B', ftFloat, 34, 8, xVisualFoxPro), Dbl(1.5), Dbl(1.5)},
      {"M VFP block", Codec('M', ftMemo, 4, 4, xVisualFoxPro), ByteVec{3, 0, 0, 0},
       ByteVec{3, 0, 0, 0}},
      {"E S1", E(dbftS1, ftSmallint, 1), LE<std::int16_t>(-1), ByteVec{0xFF}},
      {"E S2_N", E(dbftS2_N, ftSmallint, 3), LE<std::int16_t>(-2), ByteVec{1, 0xFE, 0xFF}},
      {"E U4_NB sets presence", E(dbftU4_NB, ftInteger, 4), LE<std::int32_t>(5),
       ByteVec{5, 0, 0, 0x80}},
      {"E R6", E(dbftR6, ftFloat, 6), Dbl(-2.5), ByteVec{0x82, 0, 0, 0, 0, 0xA0}},
      {"E R10", E(dbftR10, ftFloat, 10), Dbl(1.0), ByteVec{0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
      {"E String cut", E(dbftString, ftString, 5, 3), Z("abcdef"), ByteVec{3, 0, 'a', 'b', 'c'}},
      {"E String_N", E(dbftString_N, ftString, 6, 3), Z("hi"), ByteVec{1, 2, 0, 'h', 'i', ' '}},
      {"E FixedChar keeps the rest", E(dbftFixedChar, ftFixedChar, 4, 3), Z("a"),
       ByteVec{'a', 0, ' ', ' '}},
      {"E BCD marks presence", E(dbftBCD, ftBCD, 34), Cat(ByteVec{1, 0, 0x50}, ByteVec(31, 0)),
       Cat(ByteVec{1, 0x40, 0x50}, ByteVec(31, 0))},
      {"E Clob_NB", E(dbftClob_NB, ftMemo, 4), ByteVec{9, 0, 0, 0}, ByteVec{9, 0, 0, 0x80}},
  };
  for (const WriteCase& wc : cases) {
    SCOPED_TRACE(wc.name);
    ByteVec field(wc.codec.Width, ' ');
    EncodeField(wc.codec, field, wc.native);
    EXPECT_EQ(field, wc.stored);
    // What was written reads back as the value (texts cut to the field excepted).
    ByteVec back(wc.native.size(), 0);
    // dbftString_N and dbftFixedChar do take part, as the texts in their rows fit their fields.
    if (wc.codec.Letter != 'C' && wc.codec.Ext != dbftString) {
      EXPECT_TRUE(DecodeField(wc.codec, field, back));
      // N texts are rounded, BCD and _NB references keep their presence bits.
      if (wc.codec.Letter != 'N' && wc.codec.Ext != dbftBCD && wc.codec.Ext != dbftClob_NB) {
        // A U4_NB number is compared because decoding strips its presence bit, 05 00 00 80 giving
        // 5 again. A Clob_NB reference is handed over with the bit still set, so it would differ
        // from the 9 written.
        EXPECT_EQ(back, wc.native);
      }
    }
  }
}

// Writes null over a filled field, then asks the null test about the result. The two need not
// agree, since some types have no stored form for null.
TEST(FieldValues, WriteNullByType) {
  struct NullCase {
    const char* name;
    TFieldCodec codec;
    ByteVec stored;  // the field after writing null (it starts as 0x11 bytes)
    bool isNull;     // the null test afterwards
  };
  const std::vector<NullCase> cases = {
      {"C blanks, not null without TrimCType", C(3), Str("   "), false},
      {"C blanks, null with TrimCType", C(3, true), Str("   "), true},
      {"N blanks", N(4, 0), Str("    "), true},
      {"D blanks", Codec('D', ftDate, 8, 8), Str("        "), true},
      {"I zeros", Codec('I', ftInteger, 11, 4, xBaseVII), ByteVec(4, 0), true},
      {"O zeros", Codec('O', ftFloat, 21, 8, xBaseVII), ByteVec(8, 0), true},
      {"@ zeros", Codec('@', ftDateTime, 8, 8, xBaseVII), ByteVec(8, 0), true},
      {"T blanks", Codec('T', ftDateTime, 8, 8, xVisualFoxPro), Str("        "), true},
      {"Y VFP zeros, never null", Codec('Y', ftCurrency, 25, 8, xVisualFoxPro), ByteVec(8, 0),
       false},
      {"B VFP zeros, never null", Codec('B', ftFloat, 34, 8, xVisualFoxPro), ByteVec(8, 0), false},
      {"M VFP zeros", Codec('M', ftMemo, 4, 4, xVisualFoxPro), ByteVec(4, 0), true},
      {"M dBASE blanks", Codec('M', ftMemo, 10, 10), Str("          "), true},
      {"E _N first two blank", E(dbftS2_N, ftSmallint, 3), ByteVec{' ', ' ', 0x11}, true},
      {"E String first two blank", E(dbftString, ftString, 4, 2), ByteVec{' ', ' ', 0x11, 0x11},
       true},
      {"E _NB clears presence", E(dbftU2_NB, ftWord, 2), ByteVec{0x11, 0x11 & 0x7F}, true},
      {"E plain untouched", E(dbftS2, ftSmallint, 2), ByteVec{0x11, 0x11}, false},
      {"E FixedChar blanks", E(dbftFixedChar, ftFixedChar, 3, 2), Str("   "), true},
  };
  for (const NullCase& nc : cases) {
    SCOPED_TRACE(nc.name);
    // 0x11 is neither a blank nor a zero, so both kinds of null show up against it, as do the
    // bytes left alone.
    ByteVec field(nc.codec.Width, 0x11);
    EncodeNull(nc.codec, field);
    EXPECT_EQ(field, nc.stored);
    EXPECT_EQ(FieldIsNull(nc.codec, field), nc.isNull);
  }
}

// A refused value must raise before the first byte is stored, so an encoder has to finish its
// range check, or format its text aside, before it touches the field.
TEST(FieldValues, RefusedWritesLeaveTheField) {
  struct Bad {
    const char* name;
    TFieldCodec codec;
    ByteVec native;
  };
  // Signs count towards an N field's width: -123 needs four characters and 123456.78 needs nine.
  // An _NB kind gives its top bit to the presence flag, so U1_NB ends at 127 and a negative
  // number, whose sign is that same bit, cannot be stored. A signed byte ends at 127 too, well
  // short of 300. An R6 has an 8-bit exponent and reaches about 1.7e38.
  const std::vector<Bad> cases = {
      {"N integer wider than the field", N(3, 0), LE<std::int32_t>(1234)},
      {"N negative wider than the field", N(3, 0), LE<std::int32_t>(-123)},
      {"N float wider than the field", N(8, 2), Dbl(123456.78)},
      {"N float not finite", N(8, 2), Dbl(HUGE_VAL)},
      {"E S1 outside a byte", E(dbftS1, ftSmallint, 1), LE<std::int16_t>(300)},
      {"E U1 outside a byte", E(dbftU1, ftWord, 1), LE<std::uint16_t>(256)},
      {"E U1_NB above 127", E(dbftU1_NB, ftWord, 1), LE<std::uint16_t>(128)},
      {"E U4_NB negative", E(dbftU4_NB, ftInteger, 4), LE<std::int32_t>(-1)},
      {"E R8_NB negative", E(dbftR8_NB, ftFloat, 8), Dbl(-1.0)},
      {"E Date_NB negative", E(dbftDate_NB, ftDate, 4), LE<std::int32_t>(-5)},
      {"E R6 beyond its range", E(dbftR6, ftFloat, 6), Dbl(1e300)},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.name);
    ByteVec field(b.codec.Width, 0x11);
    EXPECT_THROW(EncodeField(b.codec, field, b.native), ERangeError);
    // The filling must be intact over the full width; a partly written number would show here.
    EXPECT_EQ(field, ByteVec(b.codec.Width, 0x11));
  }
}

TEST(FieldValues, LengthsFromTheFileAreBounded) {
  // Large enough for the texts below, so the first refusal comes from the stored count, 200
  // against the three bytes that follow it, and not from lack of room in the buffer.
  ByteVec native(40);
  // A dbftString whose stored length runs past its 5-byte field.
  EXPECT_THROW(DecodeField(E(dbftString, ftString, 5, 3), ByteVec{200, 0, 'a', 'b', 'c'}, native),
               EDatabaseError);
  // A field shorter than its width is refused, never read past.
  EXPECT_THROW(DecodeField(N(5, 0), Str("12"), native), ERangeError);
  // A native buffer shorter than the value is never written past.
  ByteVec small(3, 0);
  // The text is cut to two characters so that the zero byte still fits in three bytes. The answer
  // stays true: a cut value is still a value, not null.
  EXPECT_TRUE(DecodeField(C(10), Str("ABCDEFGHIJ"), small));
  EXPECT_EQ(small, Z("AB"));
}

TEST(FieldValues, RealFormatsRoundTrip) {
  // The values lie within the range of the 48-bit real, which is the narrower of the two formats.
  // 0.1 has no finite binary form, so it uses every bit of the double and shows what each format
  // keeps.
  for (double v : {0.0, 1.0, -1.0, 0.1, 123456.789, -1e-20, 1e30}) {
    SCOPED_TRACE(v);
    ByteVec six(6), ten(10);
    DoubleToReal48(v, six);
    // A 48-bit real keeps 40 significant bits against a double's 53, so an error of around 1e-12
    // of the value is expected and 1e-11 leaves some room. For 0.0 the tolerance is zero, so it
    // must come back exactly.
    EXPECT_NEAR(Real48ToDouble(six), v, std::fabs(v) * 1e-11);
    DoubleToExtended80(v, ten);
    // The 80-bit format has a 64-bit significand and a wider exponent than a double, so nothing is
    // lost and equality is required.
    EXPECT_EQ(Extended80ToDouble(ten), v);
  }
}
