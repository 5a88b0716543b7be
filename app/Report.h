// The text of the report: its number forms, its columns, and the block of one data file.
//
// The report is Windows-1252 text read in a fixed-pitch memo, so every column is made of
// blanks and widths count bytes. A text as wide as its column or wider is written whole,
// and the next column starts right after it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "app/Inicio.h"
#include "platform/rtl/AnsiString.h"

namespace report {

// 80 "=".
AnsiString Ruler();
// Text followed by blanks up to Width characters.
AnsiString Column(const AnsiString& Text, std::size_t Width);
// The platform's number format: 15 significant digits, thousands grouped, Decimals places.
AnsiString Grouped(double Value, int Decimals);
// The platform's fixed format with 5 significant digits and 2 decimals.
AnsiString Fixed2(double Value);
// Count * 100 / Total with 2 decimals, grouped; the product is 64-bit, so large files are
// reported rather than aborted.
AnsiString Share(std::int64_t Count, std::int64_t Total);

// One rule row of the file's table as the block lists it.
struct FieldErrors {
  AnsiString TableName;  // as held in the table list
  AnsiString Campo;
  std::int32_t ErroNulo = 0;
  std::int32_t ErroDom = 0;
};

// Everything the block of one data file shows.
struct FileBlock {
  bool IsRisks = true;  // table number 1
  AnsiString CompanyCode, CompanyName;
  AnsiString FileName;       // the text of the file box, unchanged
  std::int32_t FileCount = 0;    // the risks or claims count
  std::int32_t RecordCount = 0;  // records read from this file
  std::vector<FieldErrors> Fields;
  std::int32_t ClassCount = 0, CoverageCount = 0, DeductibleCount = 0;
  std::array<double, 3> Reported{};  // residential, condominium, business
  std::array<double, 3> Sums{};
  const TCombinationArray<std::int32_t>* Counters = nullptr;
};

// The company line that replaces line 2 of the report.
AnsiString CompanyLine(const AnsiString& Code, const AnsiString& Name);

// Appends the block to the lines and sets line 2 to the company line.
void WriteFileBlock(TMemoLines& Lines, const FileBlock& Block);

}  // namespace report
