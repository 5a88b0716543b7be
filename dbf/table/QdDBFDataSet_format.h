// The DBF file format as this engine reads and writes it: the version enumeration, the
// extended field types, the 32-byte header, the two descriptor forms and the rules that tie a
// field's type letter to its width in the record and to a platform data type.
//
// Everything here works on byte images (spans) and raises on bad input; nothing reads past a
// span. The table (QdDBFDataSet_open.cpp, QdDBFDataSet_create.cpp) is the only user; the
// field-value codecs build on the record layout fixed here (a field starts at the sum of the
// widths of the fields before it, plus the deletion flag).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/rtl/AnsiString.h"
#include "platform/rtl/Bytes.h"

// A table's version, in this order (the order matters: "at least xBaseIV" means xBaseIV or a
// later value).
enum xBaseVersion : std::uint8_t {
  xUnknown,
  xClipper,
  xBaseIII,
  xBaseIV,
  xBaseV,
  xBaseVII,
  xFoxPro,
  xVisualFoxPro
};

// The extended type of an E field. The ordinal is what descriptor byte 12 (32-byte form) or
// byte 35 (48-byte form) stores in its low seven bits, so these numbers are part of the file
// format and must never be renumbered:
//    0 dbftUndefined
//    1..26  base types: S1 U1 S2 U2 S4 U4 S8 R4 R6 R8 R10 D1 D2 D3 Date Time Currency BCD
//           String FixedChar WideString Clob Blob Graphic FmtMemo DBFDataSet
//   27..44  the _N forms (leading presence byte): S1 U1 S2 U2 S4 U4 S8 R4 R6 R8 R10 D1 D2 D3
//           Date Time Currency String
//   45..61  the _NB forms (presence bit in the value): U1 U2 U4 R4 R6 R8 D1 D2 D3 Date Time
//           Currency Clob Blob Graphic FmtMemo DBFDataSet
//   62, 63  dbftBytes, dbftGuid: known names that no field may use
// Any ordinal above dbftDBFDataSet_NB is a type this engine does not know.
enum TQdDBFType : std::uint8_t {
  dbftUndefined = 0,
  dbftS1, dbftU1, dbftS2, dbftU2, dbftS4, dbftU4, dbftS8,
  dbftR4, dbftR6, dbftR8, dbftR10,
  dbftD1, dbftD2, dbftD3, dbftDate, dbftTime,
  dbftCurrency, dbftBCD,
  dbftString, dbftFixedChar, dbftWideString,
  dbftClob, dbftBlob, dbftGraphic, dbftFmtMemo, dbftDBFDataSet,  // = 26
  dbftS1_N, dbftU1_N, dbftS2_N, dbftU2_N, dbftS4_N, dbftU4_N, dbftS8_N,
  dbftR4_N, dbftR6_N, dbftR8_N, dbftR10_N,
  dbftD1_N, dbftD2_N, dbftD3_N, dbftDate_N, dbftTime_N,
  dbftCurrency_N, dbftString_N,  // = 44
  dbftU1_NB, dbftU2_NB, dbftU4_NB, dbftR4_NB, dbftR6_NB, dbftR8_NB,
  dbftD1_NB, dbftD2_NB, dbftD3_NB, dbftDate_NB, dbftTime_NB, dbftCurrency_NB,
  dbftClob_NB, dbftBlob_NB, dbftGraphic_NB, dbftFmtMemo_NB, dbftDBFDataSet_NB,  // = 61
  dbftBytes, dbftGuid
};

namespace qd::dbf {

inline constexpr std::size_t kHeaderSize = 32;
inline constexpr std::size_t kDbase7Extra = 36;   // zero bytes after the header of V and VII
inline constexpr std::size_t kBacklinkSize = 263;  // Visual FoxPro, zero bytes after the list
inline constexpr std::uint8_t kTerminator = 0x0D;
inline constexpr std::uint8_t kEndOfFile = 0x1A;
inline constexpr std::uint8_t kLiveFlag = ' ';
inline constexpr std::uint8_t kDeletedFlag = '*';
// Nested-table descriptor lists deeper than this are taken as damage, not as data.
inline constexpr int kMaxNesting = 8;

// Offsets in the 32-byte header.
namespace hdr {
inline constexpr std::size_t kVersion = 0, kYear = 1, kMonth = 2, kDay = 3, kRecordCount = 4,
                             kHeaderLength = 8, kRecordLength = 10, kTableFlag = 28;
}

// The header image with typed access; the bytes are the file's, little-endian.
struct TDbfHeader {
  std::array<std::uint8_t, kHeaderSize> Raw{};

  std::uint8_t VersionByte() const { return Raw[hdr::kVersion]; }
  void SetVersionByte(std::uint8_t v) { Raw[hdr::kVersion] = v; }
  std::uint32_t RecordCount() const { return LoadU32LE(Raw, hdr::kRecordCount); }
  void SetRecordCount(std::uint32_t v) { StoreLE<std::uint32_t>(Raw, hdr::kRecordCount, v); }
  std::uint16_t HeaderLength() const { return LoadU16LE(Raw, hdr::kHeaderLength); }
  void SetHeaderLength(std::uint16_t v) { StoreLE<std::uint16_t>(Raw, hdr::kHeaderLength, v); }
  std::uint16_t RecordLength() const { return LoadU16LE(Raw, hdr::kRecordLength); }
  void SetRecordLength(std::uint16_t v) { StoreLE<std::uint16_t>(Raw, hdr::kRecordLength, v); }
  std::uint8_t TableFlag() const { return Raw[hdr::kTableFlag]; }
  void SetTableFlag(std::uint8_t v) { Raw[hdr::kTableFlag] = v; }
  // Year (1900..2155), month and day of the last update.
  void SetDate(int year, int month, int day);
};

// What a version byte says about the table and its memo file. Known is false for a byte
// this engine does not read.
struct TVersionInfo {
  bool Known = false;
  xBaseVersion Table = xUnknown;
  xBaseVersion Memo = xUnknown;
};
// TableFlag is header byte 28: Visual FoxPro keeps its memo mark there.
TVersionInfo VersionFromByte(std::uint8_t versionByte, std::uint8_t tableFlag);
// The byte creation writes for a version, with or without memo fields.
std::uint8_t VersionByteFor(xBaseVersion version, bool hasMemo);

inline bool UsesLongDescriptors(xBaseVersion v) { return v == xBaseV || v == xBaseVII; }
inline std::size_t DescriptorSize(xBaseVersion v) { return UsesLongDescriptors(v) ? 48 : 32; }
inline std::size_t FirstDescriptorOffset(xBaseVersion v) {
  return UsesLongDescriptors(v) ? kHeaderSize + kDbase7Extra : kHeaderSize;
}

// Offsets inside the two descriptor forms.
namespace d32 {
inline constexpr std::size_t kName = 0, kNameSize = 11, kType = 11, kExtType = 12, kLength = 16,
                             kDecimals = 17, kFlags = 18, kAutoNext = 19, kAutoStep = 23,
                             kValue = 24;
}
namespace d48 {
inline constexpr std::size_t kName = 0, kNameSize = 32, kType = 32, kLength = 33, kDecimals = 34,
                             kExtType = 35, kAutoStep = 36, kFlags = 37, kValue = 38,
                             kAutoNext = 42;
}

inline bool IsNestedType(char letter, TQdDBFType ext) {
  return letter == 'E' && (ext == dbftDBFDataSet || ext == dbftDBFDataSet_NB);
}
// Types whose value lives in the memo file, for the table's version.
bool IsMemoKind(char letter, TQdDBFType ext, xBaseVersion version);
// Extended types whose 16-bit length is stored in the length and decimals bytes.
bool IsLengthTyped(TQdDBFType ext);

// The bytes an E field of extended type `ext` takes in the record, given the definition's
// length; vfpMemo selects the 4-byte memo reference. 0 for a type no field may use.
std::uint32_t ExtendedWidth(TQdDBFType ext, std::uint32_t len, bool vfpMemo);

}  // namespace qd::dbf
