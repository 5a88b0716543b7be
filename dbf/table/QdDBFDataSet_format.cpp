/*
 * Answers the format questions that opening and creating a table share: which version a header
 * byte means, which byte to write for a version, which fields keep their value in the memo file
 * and how wide an extended field is. Nothing here holds state or touches a file; SetDate changes
 * three bytes of its header image, and the other functions only map arguments to a result.
 * VersionFromByte serves reading and VersionByteFor creation, but they are not exact inverses
 * because several versions share a byte.
 */
#include "dbf/table/QdDBFDataSet_format.h"

namespace qd::dbf {

void TDbfHeader::SetDate(int year, int month, int day) {
  // The year byte counts from 1900; a clock outside 1900..2155 cannot be stored, so it is held
  // at the nearer end rather than wrapped into a wrong century.
  int y = year - 1900;
  if (y < 0) y = 0;
  if (y > 255) y = 255;
  Raw[hdr::kYear] = static_cast<std::uint8_t>(y);
  Raw[hdr::kMonth] = static_cast<std::uint8_t>(month);
  Raw[hdr::kDay] = static_cast<std::uint8_t>(day);
}

// Without memo fields xBaseIV and xFoxPro are both written as 0x03 and read back as xBaseIII;
// xBaseV always reads back as xBaseVII.
TVersionInfo VersionFromByte(std::uint8_t versionByte, std::uint8_t tableFlag) {
  constexpr std::uint8_t kHasGotMemo = 2;
  switch (versionByte) {
    case 0x03: return {true, xBaseIII, xUnknown};
    case 0x07: return {true, xClipper, xUnknown};
    case 0x83: return {true, xBaseIII, xBaseIII};
    case 0x04: return {true, xBaseVII, xUnknown};
    case 0x7B:
    case 0x8B:
    case 0x8E: return {true, xBaseIV, xBaseIV};
    case 0x8C: return {true, xBaseVII, xBaseVII};
    case 0xF5: return {true, xFoxPro, xFoxPro};
    case 0x30:
    case 0x31:
      // The version byte is the same with or without a memo here, so the flag bit decides: a table
      // flag of 3 has it, 1 does not.
      return {true, xVisualFoxPro, (tableFlag & kHasGotMemo) ? xVisualFoxPro : xUnknown};
    default: return {};
  }
}

std::uint8_t VersionByteFor(xBaseVersion version, bool hasMemo) {
  switch (version) {
    case xBaseIV: return hasMemo ? 0x8B : 0x03;
    case xBaseV:
    case xBaseVII: return hasMemo ? 0x8C : 0x04;
    case xFoxPro: return hasMemo ? 0xF5 : 0x03;
    case xVisualFoxPro: return 0x30;  // its memo mark is the table flag, not the byte
    default: return hasMemo ? 0x83 : 0x03;
  }
}

bool IsMemoKind(char letter, TQdDBFType ext, xBaseVersion version) {
  switch (letter) {
    case 'M': return true;
    case 'P': return version == xFoxPro || version == xVisualFoxPro;
    case 'G': return version == xFoxPro || version == xVisualFoxPro || UsesLongDescriptors(version);
    // In Visual FoxPro the same letter is an 8-byte value inside the record, so the version must
    // be known before the letter is judged.
    case 'B': return UsesLongDescriptors(version);
    case 'E':
      switch (ext) {
        case dbftClob: case dbftBlob: case dbftGraphic: case dbftFmtMemo:
        case dbftClob_NB: case dbftBlob_NB: case dbftGraphic_NB: case dbftFmtMemo_NB:
        case dbftDBFDataSet: case dbftDBFDataSet_NB:
          return true;
        default: return false;
      }
    default: return false;
  }
}

bool IsLengthTyped(TQdDBFType ext) {
  return ext == dbftString || ext == dbftString_N || ext == dbftFixedChar || ext == dbftWideString;
}

// A leading presence byte makes the _N forms one wider than their base: dbftR8 takes 8, dbftR8_N 9
// and dbftR8_NB 8 again. The length counts only for the length-typed types. The result can pass
// 65535, so the range check is left to the caller.
std::uint32_t ExtendedWidth(TQdDBFType ext, std::uint32_t len, bool vfpMemo) {
  switch (ext) {
    case dbftS1: case dbftU1: case dbftU1_NB: return 1;
    case dbftS1_N: case dbftU1_N: return 2;
    case dbftS2: case dbftU2: case dbftU2_NB: return 2;
    case dbftS2_N: case dbftU2_N: return 3;
    case dbftS4: case dbftU4: case dbftR4: case dbftDate: case dbftTime:
    case dbftU4_NB: case dbftR4_NB: case dbftDate_NB: case dbftTime_NB: return 4;
    case dbftS4_N: case dbftU4_N: case dbftR4_N: case dbftDate_N: case dbftTime_N: return 5;
    case dbftR6: case dbftD3: case dbftR6_NB: case dbftD3_NB: return 6;
    case dbftR6_N: case dbftD3_N: return 7;
    case dbftS8: case dbftR8: case dbftD1: case dbftD2: case dbftCurrency:
    case dbftR8_NB: case dbftD1_NB: case dbftD2_NB: case dbftCurrency_NB: return 8;
    case dbftS8_N: case dbftR8_N: case dbftD1_N: case dbftD2_N: case dbftCurrency_N: return 9;
    case dbftR10: return 10;
    case dbftR10_N: return 11;
    case dbftBCD: return 34;
    case dbftString: return len + 2;
    case dbftString_N: return len + 3;
    case dbftFixedChar: return len + 1;
    // A 4-byte byte count, the UTF-16 characters and a 2-byte zero.
    case dbftWideString: return 2 * len + 6;
    case dbftClob: case dbftBlob: case dbftGraphic: case dbftFmtMemo: case dbftDBFDataSet:
      return vfpMemo ? 4 : 10;
    case dbftClob_NB: case dbftBlob_NB: case dbftGraphic_NB: case dbftFmtMemo_NB:
    case dbftDBFDataSet_NB: return 4;
    default: return 0;
  }
}

}  // namespace qd::dbf
