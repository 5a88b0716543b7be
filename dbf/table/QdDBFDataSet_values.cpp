// Field codecs: stored bytes of each DBF type letter and extended type <-> native buffers.
#include "dbf/table/QdDBFDataSet_values.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

#include "dbf/table/QdDBFDataSet_fielddefs.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/SysUtils.h"

namespace qd::dbf {

namespace {

// Blank bytes serve both as padding and, for several field kinds, as the null mark, so the
// encoders and the null tests share this one constant.
constexpr std::uint8_t kBlank = ' ';
constexpr double kMSecsPerDay = 86400000.0;
// The sign bit of a 64-bit double; the sortable 'O' form tests and flips it.
constexpr std::uint64_t kTop64 = 0x8000000000000000ULL;
// The top bit of a 32-bit word, used in two ways: the sign bit flipped for xBaseVII integers, and
// the presence bit of an _NB memo reference.
constexpr std::uint32_t kTop32 = 0x80000000U;

// An empty span counts as blank, and likewise as zero in AllZero, because all_of is true when
// there is nothing to test.
bool AllBlank(qd::Bytes b) {
  return std::all_of(b.begin(), b.end(), [](std::uint8_t c) { return c == kBlank; });
}
bool AllZero(qd::Bytes b) {
  return std::all_of(b.begin(), b.end(), [](std::uint8_t c) { return c == 0; });
}

// The view points into the record bytes without copying, so it must not outlive them.
std::string_view AsText(qd::Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Goes through the integer bits, so the stored order is little-endian whatever the host;
// StoreDouble is its exact inverse.
double LoadDouble(qd::Bytes b, std::size_t at = 0) {
  return std::bit_cast<double>(qd::LoadU64LE(b, at));
}
void StoreDouble(qd::MutableBytes b, std::size_t at, double v) {
  qd::StoreLE<std::uint64_t>(b, at, std::bit_cast<std::uint64_t>(v));
}

// The text of a native string buffer: up to its zero byte.
std::size_t TextLength(qd::Bytes native) {
  // Without a zero byte, find stops at the end and the whole buffer counts as text.
  return static_cast<std::size_t>(std::find(native.begin(), native.end(), 0) - native.begin());
}

// Copies n bytes of text and a zero byte, within the native buffer.
void PutText(qd::MutableBytes native, qd::Bytes text) {
  // An empty buffer has no room for the zero byte, and size() - 1 below would wrap to a huge
  // count.
  if (native.empty()) return;
  // One byte is kept for the terminator: 10 bytes of text in an 8-byte buffer keep their first 7.
  const std::size_t n = std::min(text.size(), native.size() - 1);
  std::copy_n(text.begin(), n, native.begin());
  native[n] = 0;
}

// Copies the shorter of the two lengths and adds no terminator; native bytes past the copied part
// keep their old content.
void PutBytes(qd::MutableBytes native, qd::Bytes bytes) {
  std::copy_n(bytes.begin(), std::min(bytes.size(), native.size()), native.begin());
}

// Right-aligned number text in a field of blanks; a wider text is refused.
void PutNumberText(qd::MutableBytes field, std::string_view text) {
  // Tested before the fill, so a refused number leaves the field's old text in place.
  if (text.size() > field.size()) qd::ThrowRangeError();
  std::fill(field.begin(), field.end(), kBlank);
  // "12.50" in an 8-byte field lands at offset 3, after three blanks.
  std::copy(text.begin(), text.end(), field.end() - static_cast<std::ptrdiff_t>(text.size()));
}

// ---- the base forms of the extended types ----

TQdDBFType BaseOf(TQdDBFType ext) {
  // Indexed by the distance from dbftS1_N, so the entries must stay in the order of the _N
  // enumerators; the next table does the same from dbftU1_NB.
  static constexpr std::array<TQdDBFType, 18> kN = {
      dbftS1, dbftU1,  dbftS2, dbftU2, dbftS4, dbftU4,   dbftS8,   dbftR4,       dbftR6,
      dbftR8, dbftR10, dbftD1, dbftD2, dbftD3, dbftDate, dbftTime, dbftCurrency, dbftString};
  static constexpr std::array<TQdDBFType, 17> kNB = {
      dbftU1,   dbftU2,   dbftU4,      dbftR4,      dbftR6,        dbftR8,
      dbftD1,   dbftD2,   dbftD3,      dbftDate,    dbftTime,      dbftCurrency,
      dbftClob, dbftBlob, dbftGraphic, dbftFmtMemo, dbftDBFDataSet};
  // An _N type maps to the plain type behind its marker byte, an _NB type to the one whose top bit
  // it borrows, and other types map to themselves.
  if (ext >= dbftS1_N && ext <= dbftString_N) return kN[ext - dbftS1_N];
  if (ext >= dbftU1_NB && ext <= dbftDBFDataSet_NB) return kNB[ext - dbftU1_NB];
  return ext;
}

bool IsN(TQdDBFType ext) { return ext >= dbftS1_N && ext <= dbftString_N; }
bool IsNB(TQdDBFType ext) { return ext >= dbftU1_NB && ext <= dbftDBFDataSet_NB; }
bool IsMemoBase(TQdDBFType base) { return base >= dbftClob && base <= dbftDBFDataSet; }

// Stored bytes of the value alone, without the marker byte of an _N type. The default of 8 also
// catches dbftString, which has no fixed width, so string forms have to be handled before this is
// asked.
std::size_t BaseWidth(TQdDBFType base) {
  switch (base) {
    case dbftS1:
    case dbftU1: return 1;
    case dbftS2:
    case dbftU2: return 2;
    case dbftS4:
    case dbftU4:
    case dbftR4:
    case dbftDate:
    case dbftTime: return 4;
    case dbftClob:
    case dbftBlob:
    case dbftGraphic:
    case dbftFmtMemo:
    case dbftDBFDataSet: return 4;
    case dbftR6:
    case dbftD3: return 6;
    case dbftR10: return 10;
    default: return 8;
  }
}

// The native form of date-time values here is a count of milliseconds in a double; this pair
// converts between it and TDateTime through a time stamp.
TDateTime MSecsToDateTime(double ms) { return TimeStampToDateTime(MSecsToTimeStamp(ms)); }
double DateTimeToMSecs(TDateTime dt) { return TimeStampToMSecs(DateTimeToTimeStamp(dt)); }

// Reads a plain base type. For D3 the 48-bit real is a date-time number, unless it holds the
// native milliseconds (the _NB form).
void DecodePlain(TQdDBFType base, qd::Bytes f, qd::MutableBytes n, bool d3Millis) {
  switch (base) {
    // The cast to int8_t extends the sign: the byte 0xFF becomes -1 and is stored as 0xFFFF, while
    // dbftU1 turns it into 255.
    case dbftS1: qd::StoreLE<std::int16_t>(n, 0, static_cast<std::int8_t>(f[0])); return;
    case dbftU1: qd::StoreLE<std::uint16_t>(n, 0, f[0]); return;
    // Signed and unsigned share one path because only the bits are moved; the reader of the native
    // value decides what the top bit means.
    case dbftS2:
    case dbftU2: qd::StoreLE<std::uint16_t>(n, 0, qd::LoadU16LE(f)); return;
    case dbftS4:
    case dbftU4:
    case dbftDate:
    case dbftTime: qd::StoreLE<std::uint32_t>(n, 0, qd::LoadU32LE(f)); return;
    // All four are moved as 64 raw bits, so dbftD2 holds native milliseconds in the file, unlike
    // dbftD1, which holds a TDateTime.
    case dbftS8:
    case dbftR8:
    case dbftD2:
    case dbftCurrency: qd::StoreLE<std::uint64_t>(n, 0, qd::LoadU64LE(f)); return;
    case dbftR4: StoreDouble(n, 0, std::bit_cast<float>(qd::LoadU32LE(f))); return;
    case dbftR6: StoreDouble(n, 0, Real48ToDouble(f)); return;
    case dbftR10: StoreDouble(n, 0, Extended80ToDouble(f)); return;
    case dbftD1: StoreDouble(n, 0, DateTimeToMSecs(LoadDouble(f))); return;
    case dbftD3: {
      const double v = Real48ToDouble(f);
      StoreDouble(n, 0, d3Millis ? v : DateTimeToMSecs(v));
      return;
    }
    default: return;
  }
}

// Writes a plain base type; values the stored form cannot hold are refused. NonNegative: the
// _NB forms, whose top bit is the presence bit.
void EncodePlain(TQdDBFType base, qd::MutableBytes f, qd::Bytes n, bool d3Millis,
                 bool nonNegative) {
  // A negative value would already occupy the bit that marks presence, so the _NB forms refuse it
  // before anything is written.
  const auto check_sign = [nonNegative](bool negative) {
    if (nonNegative && negative) qd::ThrowRangeError();
  };
  switch (base) {
    case dbftS1:
      f[0] = static_cast<std::uint8_t>(qd::CheckedCast<std::int8_t>(qd::LoadLE<std::int16_t>(n)));
      return;
    case dbftU1: {
      const std::uint16_t v = qd::LoadU16LE(n);
      // Bit 7 is the presence bit in the _NB form, which halves the range: 200 is accepted as a
      // plain dbftU1 and refused as dbftU1_NB.
      if (v > (nonNegative ? 0x7F : 0xFF)) qd::ThrowRangeError();
      f[0] = static_cast<std::uint8_t>(v);
      return;
    }
    // Needs no check: every 16-bit pattern fits, and the _NB table has no signed integer base.
    case dbftS2: qd::StoreLE<std::uint16_t>(f, 0, qd::LoadU16LE(n)); return;
    case dbftU2: {
      const std::uint16_t v = qd::LoadU16LE(n);
      check_sign(v & 0x8000);
      qd::StoreLE<std::uint16_t>(f, 0, v);
      return;
    }
    case dbftS4:
    case dbftU4:
    case dbftDate:
    case dbftTime: {
      // Loaded as signed so that an unsigned value of 2^31 or more shows up as negative and is
      // refused for _NB; otherwise its bits pass through unchanged.
      const std::int32_t v = qd::LoadLE<std::int32_t>(n);
      check_sign(v < 0);
      qd::StoreLE<std::int32_t>(f, 0, v);
      return;
    }
    case dbftS8: qd::StoreLE<std::uint64_t>(f, 0, qd::LoadU64LE(n)); return;
    case dbftR8:
    case dbftD2:
    case dbftCurrency: {
      const double v = LoadDouble(n);
      // signbit is used rather than v < 0 because -0.0 also has its top bit set.
      check_sign(std::signbit(v));
      StoreDouble(f, 0, v);
      return;
    }
    case dbftR4: {
      const double v = LoadDouble(n);
      check_sign(std::signbit(v));
      // The value is rounded to float precision, so 0.1 reads back as about 0.10000000149.
      qd::StoreLE<std::uint32_t>(f, 0, std::bit_cast<std::uint32_t>(static_cast<float>(v)));
      return;
    }
    case dbftR6: {
      const double v = LoadDouble(n);
      check_sign(std::signbit(v));
      DoubleToReal48(v, f);
      return;
    }
    case dbftR10: DoubleToExtended80(LoadDouble(n), f); return;
    case dbftD1: {
      const double v = LoadDouble(n);
      const TDateTime dt = MSecsToDateTime(v);
      // The sign is tested on the stored TDateTime, not on the native milliseconds, because the
      // stored number is the one whose top bit is borrowed.
      check_sign(std::signbit(dt));
      StoreDouble(f, 0, dt);
      return;
    }
    case dbftD3: {
      const double v = LoadDouble(n);
      // The _NB form keeps the milliseconds themselves, the other forms a TDateTime; the flag must
      // match the one given to DecodePlain or the value changes scale on its way back.
      const double stored = d3Millis ? v : MSecsToDateTime(v);
      check_sign(std::signbit(stored));
      DoubleToReal48(stored, f);
      return;
    }
    default: return;
  }
}

// The presence bit of an _NB value: bit 7 of its last byte.
std::uint8_t& PresenceByte(qd::MutableBytes f, TQdDBFType base) {
  // The bases of _NB types are little-endian, so their last byte carries the topmost bit, which is
  // also the sign bit of the reals. The range check keeps a field shorter than its base from being
  // indexed past its end.
  qd::CheckByteRange(f.size(), 0, BaseWidth(base));
  return f[BaseWidth(base) - 1];
}
bool PresenceBit(qd::Bytes f, TQdDBFType base) {
  qd::CheckByteRange(f.size(), 0, BaseWidth(base));
  return (f[BaseWidth(base) - 1] & 0x80) != 0;
}

// Copies the reference before judging it, so the native buffer is written even when the answer is
// null. For an _NB type the copy still has the presence bit set.
bool DecodeMemoRef(const TFieldCodec& c, qd::Bytes f, qd::MutableBytes n) {
  PutBytes(n, f);
  if (IsNB(c.Ext)) return (qd::LoadU32LE(f) & kTop32) != 0;
  // A binary block number is null when zero; any other reference is text and is null when blank.
  if (IsBlockReference(c)) return qd::LoadU32LE(f) != 0;
  return !AllBlank(f);
}

bool DecodeString(qd::Bytes f, qd::MutableBytes n, std::size_t width) {
  const std::uint16_t len = qd::LoadU16LE(f);
  // Two blanks read as the length 0x2020, which is how EncodeNull marks a null string. Anything
  // from 0x2020 up is taken as null, so a valid length stays below 8224.
  if (len >= 0x2020) return false;
  // A length beyond the field is damage, not a shorter text.
  if (static_cast<std::size_t>(len) + 2 > width)
    throw EDatabaseError("TQdSmartDBF.GetFieldData: String length " + IntToStr(len) +
                         " exceeds its field of " + IntToStr(width) + " bytes");
  // Starts after the two length bytes; a 12-byte field can hold up to 10 bytes of text.
  PutText(n, f.subspan(2, len));
  return true;
}

// The layout is a 4-byte count of bytes, the two-byte units, then a two-byte zero. Four blanks in
// place of the count mean null.
bool DecodeWide(qd::Bytes f, qd::MutableBytes n) {
  if (AllBlank(f.first(4))) return false;
  const std::uint32_t count = qd::LoadU32LE(f);
  // The 6 covers the count and the terminator, so a 26-byte field allows 20 bytes, or 10 units.
  // The sum is made in 64 bits, since a damaged count near 2^32 would wrap and pass.
  if (count % 2 != 0 || static_cast<std::uint64_t>(count) + 6 > f.size())
    throw EDatabaseError("TQdSmartDBF.GetFieldData: WideString byte count " + IntToStr(count) +
                         " exceeds its field of " + IntToStr(f.size()) + " bytes");
  // There is no room even for the terminator, so the value is reported as present without any
  // text.
  if (n.size() < 2) return true;
  // Rounded down to whole units after keeping two bytes for the terminator: an 11-byte buffer
  // takes 8 bytes of text.
  const std::size_t copy = std::min<std::size_t>(count, (n.size() - 2) & ~std::size_t{1});
  std::copy_n(f.begin() + 4, copy, n.begin());
  n[copy] = n[copy + 1] = 0;
  return true;
}

bool DecodeExtended(const TFieldCodec& c, qd::Bytes f, qd::MutableBytes n) {
  const TQdDBFType base = BaseOf(c.Ext);
  // Memo types go first: their _NB forms also satisfy IsNB, but they keep a reference instead of a
  // value that DecodePlain could read.
  if (IsMemoBase(base)) return DecodeMemoRef(c, f, n);
  switch (c.Ext) {
    // Bit 0x40 of the second byte is the presence mark, set by EncodeExtended; the bytes are
    // copied whether or not it is set.
    case dbftBCD: PutBytes(n, f); return (f[1] & 0x40) != 0;
    case dbftString: return DecodeString(f, n, f.size());
    case dbftFixedChar: {
      if (AllBlank(f)) return false;
      // The last byte belongs to the terminator, so a field without any zero byte loses its final
      // character.
      const qd::Bytes text = f.first(std::min(TextLength(f), f.size() - 1));
      PutText(n, text);
      return true;
    }
    case dbftWideString: return DecodeWide(f, n);
    default: break;
  }
  if (IsN(c.Ext)) {
    // The first byte of an _N field is a marker: blank for null, 1 as written by EncodeExtended.
    // The value starts at the second byte.
    if (f[0] == kBlank) return false;
    if (base == dbftString) return DecodeString(f.subspan(1), n, f.size() - 1);
    DecodePlain(base, f.subspan(1), n, false);
    return true;
  }
  if (IsNB(c.Ext)) {
    const bool present = PresenceBit(f, base);
    // A working copy, because the record bytes are read-only and the presence bit has to come off.
    // Ten bytes cover the widest base, dbftR10.
    std::array<std::uint8_t, 10> v{};
    std::copy_n(f.begin(), BaseWidth(base), v.begin());
    // Left in place, the bit would make a real negative or add to an integer: a dbftU1_NB byte of
    // 0x85 is present with the value 5.
    v[BaseWidth(base) - 1] &= 0x7F;
    DecodePlain(base, qd::Bytes(v).first(BaseWidth(base)), n, base == dbftD3);
    return present;
  }
  if (c.Ext >= dbftS1 && c.Ext <= dbftCurrency) {
    DecodePlain(c.Ext, f, n, false);
    return true;
  }
  return false;
}

// The plain N text, [blanks][sign]digits[.digits][blanks] of at most 15 digits, read without
// the general parser: the digits make an integer below 2^53 and the scale a power of ten that
// a double holds exactly, so one division rounds as the parser does. Any other text (an
// exponent, more digits, stray bytes) answers false and goes to the parser.
bool PlainDecimal(std::string_view text, double& value) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  std::size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  bool negative = false;
  // Steps over the sign while reading it; a blank between sign and digits is then a stray byte and
  // sends the text to the parser.
  if (b < e && (text[b] == '+' || text[b] == '-')) negative = text[b++] == '-';
  std::uint64_t mantissa = 0;
  int digits = 0;
  int scale = -1;  // digits after the point; -1 before a point
  for (std::size_t i = b; i < e; ++i) {
    const char ch = text[i];
    if (ch >= '0' && ch <= '9') {
      // Leading zeros count towards the 15 as well; such a text merely takes the slower way
      // through the parser.
      if (++digits > 15) return false;
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(ch - '0');
      if (scale >= 0) ++scale;
    } else if (ch == '.' && scale < 0) {
      // Opens the count of decimals. A second point finds scale at 0 or more and falls into the
      // refusal below.
      scale = 0;
    } else {
      return false;
    }
  }
  // Catches blanks, a lone sign and a lone point, none of which is a number.
  if (digits == 0) return false;
  // For "-12.50" the mantissa is 1250 and the scale 2, so 1250 / 100 gives 12.5 and the next line
  // negates it.
  const double v = static_cast<double>(mantissa) / kPow10[scale < 0 ? 0 : scale];
  value = negative ? -v : v;
  return true;
}

// The plain integer text, [blanks][sign]digits of at most 18 digits (nothing may follow), read
// without the general parser; any other text answers false and goes to the parser, which
// accepts the same texts and gives the same value.
bool PlainInteger(std::string_view text, std::int64_t& value) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Rejects a text with nothing after its blanks and sign. Eighteen digits stay below 10^18, so
  // the sum cannot overflow an int64.
  if (i == text.size() || text.size() - i > 18) return false;
  std::int64_t v = 0;
  for (; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + (ch - '0');
  }
  value = negative ? -v : v;
  return true;
}

[[gnu::noinline]] bool DecodeNumber(const TFieldCodec& c, qd::Bytes f, qd::MutableBytes n) {
  // At most the first 255 bytes of a field are read as a number.
  const std::string_view text = AsText(f.first(std::min<std::size_t>(f.size(), 255)));
  if (c.Type == ftFloat) {
    double v = 0;
    // A plain decimal holds a digit, so it is never the blank (null) field: that test is left
    // to the other texts.
    if (!PlainDecimal(text, v) &&
        (AllBlank(f) || !TryStrToFloat(text, v, InvariantFormatSettings())))
      return false;
    StoreDouble(n, 0, v);
    return true;
  }
  std::int64_t v = 0;
  // A text that neither reader accepts is answered as null rather than raised as an error; blank
  // fields take the same way out.
  if (!PlainInteger(text, v) && !TryStrToInt64(text, v)) return false;
  if (c.Type == ftLargeint) {
    qd::StoreLE<std::int64_t>(n, 0, v);
    return true;
  }
  // A number outside the 32-bit range also reads as null instead of being cut to its low bits.
  if (!std::in_range<std::int32_t>(v)) return false;
  qd::StoreLE<std::int32_t>(n, 0, static_cast<std::int32_t>(v));
  return true;
}

// Reads YYYYMMDD: "20240517" gives the parts 2024, 5 and 17. A non-digit makes the field null.
bool DecodeDText(qd::Bytes f, qd::MutableBytes n) {
  if (f.size() < 8 || AllBlank(f)) return false;
  int parts[3] = {0, 0, 0};
  static constexpr int kDigits[3] = {4, 2, 2};
  std::size_t at = 0;
  for (int p = 0; p < 3; ++p)
    for (int i = 0; i < kDigits[p]; ++i, ++at) {
      const std::uint8_t ch = f[at];
      if (ch < '0' || ch > '9') return false;
      parts[p] = parts[p] * 10 + (ch - '0');
    }
  TDateTime date = 0;
  // Eight digits need not be a real date; "20240230" is refused here and reads as null.
  if (!TryEncodeDate(parts[0], parts[1], parts[2], date)) return false;
  // The native date is a whole day count shifted by DateDelta, which EncodeDText takes off again.
  qd::StoreLE<std::int32_t>(n, 0, static_cast<std::int32_t>(date) + DateDelta);
  return true;
}

bool DecodeT(qd::Bytes f, qd::MutableBytes n) {
  if (f[0] == kBlank || AllZero(f)) return false;
  // The field holds a Julian day and the milliseconds of that day, both 32-bit little-endian. The
  // subtraction is done in 64 bits so that a damaged day number cannot overflow.
  const std::int64_t day = qd::LoadLE<std::int32_t>(f, 0) - kJulianDayDelta;
  const std::int32_t ms = qd::LoadLE<std::int32_t>(f, 4);
  // Two days past the base day and 1000 ms give 2 * 86400000 + 1000 = 172801000.
  StoreDouble(n, 0, static_cast<double>(day) * kMSecsPerDay + ms);
  return true;
}

void EncodeText(qd::MutableBytes f, qd::Bytes native) {
  // Text wider than the field is cut without an error, whereas PutNumberText refuses a number that
  // is too wide.
  const std::size_t n = std::min(TextLength(native), f.size());
  std::copy_n(native.begin(), n, f.begin());
  std::fill(f.begin() + static_cast<std::ptrdiff_t>(n), f.end(), kBlank);
}

void EncodeNumber(const TFieldCodec& c, qd::MutableBytes f, qd::Bytes n) {
  if (c.Type == ftFloat) {
    const double v = LoadDouble(n);
    // Infinity and NaN have no decimal text that belongs in a number field.
    if (!std::isfinite(v)) qd::ThrowRangeError();
    // Dec fixes the decimals: 1234.5 with two of them becomes "1234.50" and needs 7 bytes.
    PutNumberText(f, FloatToStrF(v, ffFixed, 18, c.Dec, InvariantFormatSettings()));
    return;
  }
  const std::int64_t v =
      c.Type == ftLargeint ? qd::LoadLE<std::int64_t>(n) : qd::LoadLE<std::int32_t>(n);
  PutNumberText(f, IntToStr(v));
}

void EncodeDText(qd::MutableBytes f, qd::Bytes n) {
  int y = 0, m = 0, d = 0;
  ::DecodeDate(static_cast<TDateTime>(qd::LoadLE<std::int32_t>(n)) - DateDelta, y, m, d);
  const int parts[3] = {y, m, d};
  static constexpr int kDigits[3] = {4, 2, 2};
  std::size_t at = 8;
  // Works from the last digit back: day 17 puts '7' at offset 7 and '1' at 6, then month 5 puts
  // '5' at 5 and '0' at 4. Short parts get their leading zeros this way.
  for (int p = 2; p >= 0; --p) {
    int v = parts[p];
    for (int i = 0; i < kDigits[p]; ++i, v /= 10) f[--at] = static_cast<std::uint8_t>('0' + v % 10);
  }
}

void EncodeT(qd::MutableBytes f, qd::Bytes n) {
  const double ms = LoadDouble(n);
  if (!std::isfinite(ms)) qd::ThrowRangeError();
  // Floor, not truncation, keeps the time of day from going negative: -1 ms is day -1 with
  // 86399999 ms.
  double day = std::floor(ms / kMSecsPerDay);
  double rest = std::round(ms - day * kMSecsPerDay);
  // Rounding can reach a full day: 86399999.7 ms becomes 86400000 and must carry into the next day
  // with a time of 0.
  if (rest >= kMSecsPerDay) {
    day += 1;
    rest -= kMSecsPerDay;
  }
  // Checked before either half is written, so a day outside the 32-bit range leaves the field as
  // it was.
  const auto julian = qd::CheckedTrunc<std::int32_t>(day + static_cast<double>(kJulianDayDelta));
  qd::StoreLE<std::int32_t>(f, 0, julian);
  qd::StoreLE<std::int32_t>(f, 4, static_cast<std::int32_t>(rest));
}

void EncodeExtended(const TFieldCodec& c, qd::MutableBytes f, qd::Bytes n) {
  const TQdDBFType base = BaseOf(c.Ext);
  if (IsMemoBase(base)) {
    if (IsNB(c.Ext)) {
      // The presence bit is added on the way into the record, so the caller's native reference
      // need not carry it.
      qd::StoreLE<std::uint32_t>(f, 0, qd::LoadU32LE(n) | kTop32);
      return;
    }
    std::copy_n(n.begin(), f.size(), f.begin());
    return;
  }
  // Writes the length prefix and as much text as fits behind it. The length stored is the cut one,
  // so DecodeString accepts what was written; bytes past the text keep their old content.
  const auto encode_string = [&](qd::MutableBytes s) {
    const std::size_t len = std::min(TextLength(n), s.size() - 2);
    qd::StoreLE<std::uint16_t>(s, 0, static_cast<std::uint16_t>(len));
    std::copy_n(n.begin(), len, s.begin() + 2);
  };
  switch (c.Ext) {
    case dbftBCD:
      std::copy_n(n.begin(), f.size(), f.begin());
      f[1] |= 0x40;
      return;
    case dbftString: encode_string(f); return;
    case dbftFixedChar: {
      // Keeps one byte for the zero. Old bytes after that zero are harmless because the decoder
      // stops at it.
      const std::size_t len = std::min(TextLength(n), f.size() - 1);
      std::copy_n(n.begin(), len, f.begin());
      f[len] = 0;
      return;
    }
    case dbftWideString: {
      // Counts two-byte units up to a zero unit or the end of the buffer; an odd last byte is
      // ignored.
      std::size_t units = 0;
      while (units * 2 + 1 < n.size() && (n[units * 2] | n[units * 2 + 1]) != 0) ++units;
      // Leaves room for the count and the terminator and rounds down to whole units, the same
      // limit DecodeWide enforces.
      const std::size_t bytes = std::min(units * 2, (f.size() - 6) & ~std::size_t{1});
      qd::StoreLE<std::uint32_t>(f, 0, static_cast<std::uint32_t>(bytes));
      std::copy_n(n.begin(), bytes, f.begin() + 4);
      f[4 + bytes] = f[5 + bytes] = 0;
      return;
    }
    default: break;
  }
  if (IsN(c.Ext)) {
    // Encoded aside first, so that a refused value leaves the field as it was.
    std::array<std::uint8_t, 10> v{};
    if (base == dbftString) {
      // Strings are written directly because encode_string cuts long text and refuses nothing.
      f[0] = 1;
      encode_string(f.subspan(1));
      return;
    }
    EncodePlain(base, qd::MutableBytes(v).first(BaseWidth(base)), n, false, false);
    f[0] = 1;
    std::copy_n(v.begin(), BaseWidth(base), f.begin() + 1);
    return;
  }
  if (IsNB(c.Ext)) {
    // Runs first, since it refuses values that need the top bit; only then is the bit free to mark
    // presence. A dbftU1_NB value of 5 is stored as 0x85.
    EncodePlain(base, f, n, base == dbftD3, true);
    PresenceByte(f, base) |= 0x80;
    return;
  }
  if (c.Ext >= dbftS1 && c.Ext <= dbftCurrency) EncodePlain(c.Ext, f, n, false, false);
}

}  // namespace

TFieldCodec CodecOf(const TQdDBFFieldDef& Def, TFieldType Type, xBaseVersion Version,
                    bool TrimCType) {
  TFieldCodec c;
  c.Letter = Def.field_type();
  // The extended type counts only for the letter 'E'; for other letters it is dropped, so a
  // leftover setting cannot steer the codec.
  c.Ext = c.Letter == 'E' ? Def.extend_type() : dbftUndefined;
  c.Type = Type;
  c.Len = Def.len();
  c.Dec = Def.dec();
  c.Width = Def.Width();
  c.Version = Version;
  c.Binary = Def.FieldFlag()->BinaryColumn();
  c.TrimCType = TrimCType;
  return c;
}

// Tells a 4-byte binary block number from a reference kept as text. Decoding, the null test and
// EncodeNull all rely on it, because null is zero in one form and blanks in the other.
bool IsBlockReference(const TFieldCodec& c) {
  switch (c.Letter) {
    case 'M':
    case 'G':
    case 'P': return c.Width == 4;
    // The letter 'B' has two meanings: a double when the field type is ftFloat, otherwise a memo
    // reference.
    case 'B': return c.Type != ftFloat && c.Width == 4;
    case 'E': return IsMemoBase(BaseOf(c.Ext)) && c.Width == 4;
    default: return false;
  }
}

bool IsAutoIncField(const TFieldCodec& c) { return c.Type == ftAutoInc; }

bool FieldIsNull(const TFieldCodec& c, qd::Bytes Field) {
  // The field may be longer than the codec's width but not shorter; the rest of the function looks
  // only at the first Width bytes.
  qd::CheckByteRange(Field.size(), 0, c.Width);
  const qd::Bytes f = Field.first(c.Width);
  switch (c.Letter) {
    // A blank text is null only when trailing blanks are trimmed; otherwise the blanks are the
    // value.
    case 'C': return c.TrimCType && AllBlank(f);
    case 'I':
    // In xBaseVII the number 0 is stored as 80 00 00 00, which leaves all zero bytes free to mean
    // null. Other versions have no null mark, so the field is never null.
    case '+': return c.Version == xBaseVII && qd::LoadU32BE(f) == 0;
    case 'O':
    case '@': return AllZero(f);
    case 'T': return f[0] == kBlank || AllZero(f);
    // No bit pattern is set aside for null here; EncodeNull writes zeros, which read back as the
    // value 0.
    case 'Y': return false;
    case 'B':
      if (c.Type == ftFloat) return false;
      [[fallthrough]];
    case 'M':
    case 'G':
    case 'P': return IsBlockReference(c) ? qd::LoadU32LE(f) == 0 : AllBlank(f);
    case 'E': {
      const TQdDBFType base = BaseOf(c.Ext);
      if (IsNB(c.Ext)) return !PresenceBit(f, base);
      if (IsMemoBase(base)) return IsBlockReference(c) ? qd::LoadU32LE(f) == 0 : AllBlank(f);
      if (IsN(c.Ext)) return f[0] == kBlank;
      switch (c.Ext) {
        case dbftString: return qd::LoadU16LE(f) >= 0x2020;
        case dbftFixedChar: return AllBlank(f);
        case dbftBCD: return (f[1] & 0x40) == 0;
        case dbftWideString: return AllBlank(f.first(4));
        // The plain extended types use every bit pattern for values and cannot express null.
        default: return false;
      }
    }
    default: return AllBlank(f);
  }
}

namespace {

// Every letter but the plain text and the numbers, kept out of line so that these, the
// commonest reads, are decoded without the register saves the large switch needs.
[[gnu::noinline]] bool DecodeOther(const TFieldCodec& c, qd::Bytes f, qd::MutableBytes Native) {
  switch (c.Letter) {
    case 'C':
      if (c.Type == ftBytes) {
        PutBytes(Native, f);
        return true;
      }
      if (c.TrimCType) {
        std::size_t n = f.size();
        while (n > 0 && f[n - 1] == kBlank) --n;
        // Trailing blanks become zero bytes in the whole text area.
        std::fill(
            Native.begin(),
            Native.begin() + static_cast<std::ptrdiff_t>(std::min(Native.size(), f.size() + 1)), 0);
        // A wholly blank field gives an empty string and the answer null.
        PutText(Native, f.first(n));
        return n > 0;
      }
      PutText(Native, f);
      return true;
    case '0': PutBytes(Native, f); return true;
    case 'N':
    case 'F': return DecodeNumber(c, f, Native);
    case 'D': return DecodeDText(f, Native);
    case 'L':
      if (f[0] == 'T' || f[0] == 'F') {
        // True is a word with all bits set; EncodeField takes any nonzero word as true.
        qd::StoreLE<std::uint16_t>(Native, 0, f[0] == 'T' ? 0xFFFF : 0);
        return true;
      }
      return false;
    case 'B':
      if (c.Type == ftFloat) {
        PutBytes(Native, f);
        return true;
      }
      return DecodeMemoRef(c, f, Native);
    case 'M':
    case 'G':
    case 'P': return DecodeMemoRef(c, f, Native);
    case 'O': {
      const std::uint64_t p = qd::LoadU64BE(f);
      if (p == 0) return false;
      // Undoes the sortable form of EncodeField: a set top bit means 0 or more and is cleared, a
      // clear one means negative and every bit is inverted. Stored 0xBFF0000000000000 is 1.0 and
      // 0x400FFFFFFFFFFFFF is -1.0.
      StoreDouble(Native, 0, std::bit_cast<double>((p & kTop64) ? (p & ~kTop64) : ~p));
      return true;
    }
    case 'I':
    case '+':
      if (c.Version == xBaseVII) {
        const std::uint32_t u = qd::LoadU32BE(f);
        if (u == 0) return false;
        // Flipping the sign bit back turns 80 00 00 05 into 5 and 7F FF FF FF into -1; stored this
        // way, big-endian, the bytes sort as the numbers do.
        qd::StoreLE<std::uint32_t>(Native, 0, u ^ kTop32);
        return true;
      }
      qd::StoreLE<std::uint32_t>(Native, 0, qd::LoadU32LE(f));
      return true;
    case 'T': return DecodeT(f, Native);
    case '@': {
      const std::uint64_t p = qd::LoadU64BE(f);
      if (p == 0) return false;
      qd::StoreLE<std::uint64_t>(Native, 0, p);
      return true;
    }
    case 'Y': PutBytes(Native, f.first(8)); return true;
    case 'E': return DecodeExtended(c, f, Native);
    default: return false;
  }
}

}  // namespace

// True means a value is present. On false the native buffer may be untouched or, as for memo
// references, already written, so its content must not be used.
bool DecodeField(const TFieldCodec& c, qd::Bytes Field, qd::MutableBytes Native) {
  // An empty native buffer turns the call into a pure null test.
  if (Native.empty()) return !FieldIsNull(c, Field);
  qd::CheckByteRange(Field.size(), 0, c.Width);
  const qd::Bytes f = Field.first(c.Width);
  // Text that is not trimmed is never null, so it can be answered here without entering the large
  // switch.
  if (c.Letter == 'C' && c.Type != ftBytes && !c.TrimCType) {
    PutText(Native, f);
    return true;
  }
  if (c.Letter == 'N' || c.Letter == 'F') return DecodeNumber(c, f, Native);
  return DecodeOther(c, f, Native);
}

void EncodeField(const TFieldCodec& c, qd::MutableBytes Field, qd::Bytes Native) {
  qd::CheckByteRange(Field.size(), 0, c.Width);
  const qd::MutableBytes f = Field.first(c.Width);
  switch (c.Letter) {
    case 'C':
      if (c.Type == ftBytes) {
        // A native buffer shorter than the field leaves the remaining field bytes unchanged.
        std::copy_n(Native.begin(), std::min(Native.size(), f.size()), f.begin());
        return;
      }
      EncodeText(f, Native);
      return;
    case '0': std::copy_n(Native.begin(), std::min(Native.size(), f.size()), f.begin()); return;
    case 'N':
    case 'F': EncodeNumber(c, f, Native); return;
    case 'D': EncodeDText(f, Native); return;
    case 'L': f[0] = qd::LoadU16LE(Native) != 0 ? 'T' : 'F'; return;
    case 'B':
      if (c.Type == ftFloat) {
        qd::StoreLE<std::uint64_t>(f, 0, qd::LoadU64LE(Native));
        return;
      }
      [[fallthrough]];
    case 'M':
    case 'G':
    case 'P':
      // The reference is copied at full field width, so a shorter native buffer has to be refused
      // before the copy.
      qd::CheckByteRange(Native.size(), 0, f.size());
      std::copy_n(Native.begin(), f.size(), f.begin());
      return;
    case 'O': {
      const std::uint64_t u = std::bit_cast<std::uint64_t>(LoadDouble(Native));
      // A value of 0 or more gets its sign bit set, a negative one every bit inverted, so the
      // stored bytes sort as the numbers do.
      qd::StoreBE<std::uint64_t>(f, 0, (u & kTop64) ? ~u : (u | kTop64));
      return;
    }
    case 'I':
    case '+':
      if (c.Version == xBaseVII)
        qd::StoreBE<std::uint32_t>(f, 0, qd::LoadU32LE(Native) ^ kTop32);
      else
        qd::StoreLE<std::uint32_t>(f, 0, qd::LoadU32LE(Native));
      return;
    case 'T': EncodeT(f, Native); return;
    case '@': qd::StoreBE<std::uint64_t>(f, 0, qd::LoadU64LE(Native)); return;
    case 'Y': qd::StoreLE<std::uint64_t>(f, 0, qd::LoadU64LE(Native)); return;
    case 'E': EncodeExtended(c, f, Native); return;
    default: return;
  }
}

// Writes the pattern that FieldIsNull recognises for the same codec. Kinds without a null mark get
// a neutral value such as 0, or are left alone.
void EncodeNull(const TFieldCodec& c, qd::MutableBytes Field) {
  qd::CheckByteRange(Field.size(), 0, c.Width);
  const qd::MutableBytes f = Field.first(c.Width);
  // Clamped to the field, so the fixed counts below cannot run past a narrow one.
  const auto fill = [&f](std::size_t n, std::uint8_t b) {
    std::fill_n(f.begin(), std::min(n, f.size()), b);
  };
  switch (c.Letter) {
    case 'I':
    case '+': fill(4, 0); return;
    case 'O':
    case '@': fill(8, 0); return;
    case 'Y': fill(8, 0); return;
    case 'B':
      if (c.Type == ftFloat) {
        fill(8, 0);
        return;
      }
      [[fallthrough]];
    case 'M':
    case 'G':
    case 'P': fill(f.size(), IsBlockReference(c) ? 0 : kBlank); return;
    case 'E': {
      const TQdDBFType base = BaseOf(c.Ext);
      if (IsNB(c.Ext)) {
        // For xVisualFoxPro the whole reference is zeroed; elsewhere only the presence bit is
        // cleared and the other bits of the value stay in the record.
        if (IsMemoBase(base) && c.Version == xVisualFoxPro)
          fill(4, 0);
        else
          PresenceByte(f, base) &= 0x7F;
        return;
      }
      if (IsMemoBase(base)) {
        fill(f.size(), IsBlockReference(c) ? 0 : kBlank);
        return;
      }
      if (IsN(c.Ext) || c.Ext == dbftString || c.Ext == dbftBCD) {
        // Two blanks serve all three kinds: a blank marker byte for _N, the length 0x2020 for a
        // string, and for BCD a second byte of 0x20, in which bit 0x40 is clear.
        fill(2, kBlank);
        return;
      }
      if (c.Ext == dbftFixedChar) fill(f.size(), kBlank);
      if (c.Ext == dbftWideString) fill(4, kBlank);
      return;
    }
    default: fill(f.size(), kBlank); return;
  }
}

// ---- real formats ----

double Real48ToDouble(qd::Bytes b) {
  qd::CheckByteRange(b.size(), 0, 6);
  // A zero exponent byte means 0.0 whatever the other bytes hold.
  if (b[0] == 0) return 0.0;
  // The 39 fraction bits are the low 7 bits of the last byte above the 32 bits of bytes 1 to 4.
  const std::uint64_t mantissa =
      (static_cast<std::uint64_t>(b[5] & 0x7F) << 32) | qd::LoadU32LE(b, 1);
  // The leading 1 is implied and the exponent is biased by 129: an exponent byte of 130 with a
  // last byte of 0x40 gives 1.5 * 2 = 3.0.
  const double v = std::ldexp(1.0 + std::ldexp(static_cast<double>(mantissa), -39), b[0] - 129);
  return (b[5] & 0x80) ? -v : v;
}

void DoubleToReal48(double Value, qd::MutableBytes b) {
  qd::CheckByteRange(b.size(), 0, 6);
  if (!std::isfinite(Value)) qd::ThrowRangeError();
  // Built aside and copied at the end, so a refused value leaves the target untouched.
  std::array<std::uint8_t, 6> out{};
  if (Value != 0.0) {
    int exp = 0;
    const double fr = std::frexp(std::fabs(Value), &exp);  // |v| = fr * 2^exp, fr in [0.5, 1)
    // frexp gives a fraction below 1 while the stored form starts at 1, hence 128 and not 129: 1.0
    // is 0.5 * 2^1 and gets exponent byte 129.
    int e = exp + 128;
    auto mantissa = static_cast<std::uint64_t>(std::llround(std::ldexp(2.0 * fr - 1.0, 39)));
    // Rounding to 39 bits can reach 2^39, that is 2.0; the fraction then restarts at 0 under the
    // next exponent.
    if (mantissa >> 39) {
      mantissa = 0;
      ++e;
    }
    if (e > 255) qd::ThrowRangeError();
    // A value too small for the exponent byte is stored as six zero bytes, so it reads back as
    // 0.0, while one too large is refused above.
    if (e > 0) {
      out[0] = static_cast<std::uint8_t>(e);
      for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<std::uint8_t>(mantissa >> (8 * i));
      out[5] =
          static_cast<std::uint8_t>(((mantissa >> 32) & 0x7F) | (std::signbit(Value) ? 0x80 : 0));
    }
  }
  std::copy(out.begin(), out.end(), b.begin());
}

double Extended80ToDouble(qd::Bytes b) {
  // Unlike the 48-bit form, the leading 1 is stored in the mantissa's top bit. For 1.0 the
  // mantissa is 2^63 and the exponent 16383, and the scaling by 2^-63 restores 1.0.
  const std::uint64_t mantissa = qd::LoadU64LE(b, 0);
  const std::uint16_t se = qd::LoadU16LE(b, 8);
  const bool negative = (se & 0x8000) != 0;
  const int e = se & 0x7FFF;
  double v;
  // The top exponent marks the special values: the shift drops the stored leading bit, and any bit
  // left over means NaN, none infinity.
  if (e == 0x7FFF)
    v = (mantissa << 1) != 0 ? std::nan("") : HUGE_VAL;
  else
    v = std::ldexp(static_cast<double>(mantissa), e - 16383 - 63);
  return negative ? -v : v;
}

void DoubleToExtended80(double Value, qd::MutableBytes b) {
  qd::CheckByteRange(b.size(), 0, 10);
  std::uint64_t mantissa = 0;
  int e = 0;
  if (std::isnan(Value)) {
    e = 0x7FFF;
    mantissa = 0xC000000000000000ULL;
  } else if (std::isinf(Value)) {
    e = 0x7FFF;
    mantissa = kTop64;
  } else if (Value != 0.0) {
    int exp = 0;
    const double fr = std::frexp(std::fabs(Value), &exp);
    // The fraction lies in [0.5, 1), so the product always sets bit 63, the explicit leading 1. A
    // double's 53 bits fit without rounding.
    mantissa = static_cast<std::uint64_t>(std::ldexp(fr, 64));
    // For 1.0 frexp gives 0.5 and exponent 1, so 16383 is stored. Zero skips this branch and keeps
    // both parts 0.
    e = exp + 16382;
  }
  qd::StoreLE<std::uint64_t>(b, 0, mantissa);
  qd::StoreLE<std::uint16_t>(b, 8,
                             static_cast<std::uint16_t>(e | (std::signbit(Value) ? 0x8000 : 0)));
}

}  // namespace qd::dbf
