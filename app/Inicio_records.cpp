// The record tests: exact length, valid date, and the 18 combination counters.
#include <cstring>
#include <string>
#include <string_view>

#include "app/Inicio.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/DateTime.h"

// Tests field texts for length and date, and counts records by type, class and coverage.
// ContaRiscos and ContaSinistros share Count, which asks Combination for a slot from 1 to 18 and
// raises it in the array for risks or claims; a record that meets no combination changes nothing.
// These arrays and the labels in Criticas are globals, so ResetCombinations has to run before a
// new count or the old totals carry on. Indexes start at 1, and 0 or 19 raises a range error.
template <typename T>
T& TCombinationArray<T>::operator[](int k) {
  if (k < 1 || k > Count) qd::ThrowRangeError();
  return items_[static_cast<std::size_t>(k - 1)];
}

template <typename T>
const T& TCombinationArray<T>::operator[](int k) const {
  if (k < 1 || k > Count) qd::ThrowRangeError();
  return items_[static_cast<std::size_t>(k - 1)];
}

// The indexing operators are defined in this source file, so other sources can link only against
// the element types instantiated here; a new type needs its own line.
template class TCombinationArray<std::int32_t>;
template class TCombinationArray<AnsiString>;

TCombinationArray<std::int32_t> ContRiscos;
TCombinationArray<std::int32_t> ContSinistros;
TCombinationArray<AnsiString> Criticas;

namespace {

// A piece of a date as plain decimal digits; false for anything else (sign, blank, empty).
bool DigitsToInt(std::string_view s, int& value) {
  // Nine digits at most keep the value below 1,000,000,000, which a 32-bit int holds without
  // overflow.
  if (s.empty() || s.size() > 9) return false;
  value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// The combination (1..18) that type, class and coverage meet; 0 when none.
int Combination(int Tipo, int Classe, int Cobertura) {
  const bool typeOne = Tipo == 1;
  // Class matters only for type 2: with coverage 180, type 1 of class 7 gives slot 2, type 2 of
  // class 3 also gives 2, and type 2 of class 4 gives 0.
  const bool oneOrTwoOfClass3 = Tipo == 1 || (Tipo == 2 && Classe == 3);
  switch (Cobertura) {
    case 170: return typeOne ? 1 : 0;
    case 180: return oneOrTwoOfClass3 ? 2 : 0;
    case 210: return oneOrTwoOfClass3 ? 3 : 0;
    case 290: return oneOrTwoOfClass3 ? 4 : 0;
    case 360: return oneOrTwoOfClass3 ? 5 : 0;
    case 630: return oneOrTwoOfClass3 ? 6 : 0;
    case 640: return typeOne ? 7 : 0;
    case 670: return oneOrTwoOfClass3 ? 8 : 0;
    case 790: return oneOrTwoOfClass3 ? 9 : 0;
    case 800: return Tipo == 1 || Tipo == 3 ? 10 : 0;
    case 810: return oneOrTwoOfClass3 ? 11 : 0;
    case 890: return oneOrTwoOfClass3 ? 12 : 0;
    case 910: return oneOrTwoOfClass3 ? 13 : 0;
    case 920: return oneOrTwoOfClass3 ? 14 : 0;
    // Slots do not follow the coverage codes: 860 and 870 come after 920. Each number has to match
    // the place of its text in ResetCombinations.
    case 860: return typeOne ? 15 : 0;
    case 870: return typeOne ? 16 : 0;
    case 930: return Tipo == 2 || Tipo == 3 ? 17 : 0;
    case 1060: return oneOrTwoOfClass3 ? 18 : 0;
    default: return 0;
  }
}

void Count(TCombinationArray<std::int32_t>& counters, int Tipo, int Classe, int Cobertura) {
  // Slot 0 ends here, since counters[0] would raise. A counter already at 2147483647 raises an
  // overflow error and keeps its value.
  if (int k = Combination(Tipo, Classe, Cobertura)) qd::CheckedInc(counters[k]);
}

}  // namespace

void ResetCombinations() {
  ContRiscos.Fill(0);
  ContSinistros.Fill(0);
  // The text at position k - 1 describes slot k. A surplus text does not compile, but a missing
  // one would leave a null pointer at the end.
  static const char* const labels[TCombinationArray<AnsiString>::Count] = {
      "Tipo=1; Cobertura=170",
      "(Tipo=1,2;Classe=*,03);Cob=180",
      "(Tipo=1,2;Classe=*,03);Cob=210",
      "(Tipo=1,2;Classe=*,03);Cob=290",
      "(Tipo=1,2;Classe=*,03);Cob=360",
      "(Tipo=1,2;Classe=*,03);Cob=630",
      "Tipo=1; Cobertura=640",
      "(Tipo=1,2;Classe=*,03);Cob=670",
      "(Tipo=1,2;Classe=*,03);Cob=790",
      "Tipo=1,3;Cobertura=800",
      "(Tipo=1,2;Classe=*,03);Cob=810",
      "(Tipo=1,2;Classe=*,03);Cob=890",
      "(Tipo=1,2;Classe=*,03);Cob=910",
      "(Tipo=1,2;Classe=*,03);Cob=920",
      "Tipo=1; Cobertura=860",
      "Tipo=1; Cobertura=870",
      "Tipo=2,3;Cobertura=930",
      "(Tipo=1,2;Classe=*,03);Cob=1060",
  };
  for (int k = 1; k <= TCombinationArray<AnsiString>::Count; ++k) Criticas[k] = labels[k - 1];
}

bool TfrmInicio::TamanhoExato(std::string_view S, int N) const {
  // Blanks around the text do not count, so "  abc \t" has length 3 and a blank text passes for N
  // = 0.
  return static_cast<std::int64_t>(TrimView(S).size()) == N;
}

// Only a date that passes the digit and year tests but is not in the calendar shows a message:
// 20230230 does, while 18991231 and 2023-1-1 fail silently. Characters after the eighth are
// ignored.
bool TfrmInicio::DataValida(std::string_view S) {
  // The pieces are read where they stand; a short text gives short (or empty) pieces.
  const std::string_view s = S;
  int year = 0, month = 0, day = 0;
  std::uint64_t w = 0;
  if (s.size() >= 8) std::memcpy(&w, s.data(), 8);
  constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull, kZeros = 0x3030303030303030ull;
  // A high half of 3 admits '0' to '?'. Adding 6 keeps '9' (0x39) at 0x3F but lifts ':' (0x3A) to
  // 0x40, which fails. The first test comes first because it bounds the bytes, so no sum carries
  // into its neighbour.
  if (s.size() >= 8 && (w & kHigh) == kZeros && ((w + 0x0606060606060606ull) & kHigh) == kZeros) {
    // The usual eight digits, each piece read at once (the bytes in memory order).
    const auto digit = [d = w - kZeros](int i) { return static_cast<int>((d >> (8 * i)) & 0xFF); };
    year = digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3);
    month = digit(4) * 10 + digit(5);
    day = digit(6) * 10 + digit(7);
  } else if (!DigitsToInt(s.substr(0, 4), year) || !DigitsToInt(s.size() > 4 ? s.substr(4, 2) : "", month) ||
             !DigitsToInt(s.size() > 6 ? s.substr(6, 2) : "", day)) {
    // Short texts are read piece by piece: 2023021 has day 1 and goes on, while 2023 has an empty
    // month and stops here. The size checks keep substr from starting beyond the end, which would
    // throw.
    return false;
  }
  if (year < 1900) return false;
  // The year of today, decoded again only when the day changes.
  const TDateTime today = Date();
  if (today != year_of_day_) {
    int m = 0, d = 0;
    DecodeDate(today, this_year_, m, d);
    year_of_day_ = today;
  }
  // With 2026 as the current year, 2031 is still accepted and 2032 is not.
  if (year > this_year_ + 5) return false;
  TDateTime value;
  if (!TryEncodeDate(year, month, day, value)) {
    ShowMessage(Win1252("Data Inválida : ") + AnsiString(S));
    return false;
  }
  return true;
}

void TfrmInicio::ContaRiscos(int Tipo, int Classe, int Cobertura) { Count(ContRiscos, Tipo, Classe, Cobertura); }
void TfrmInicio::ContaSinistros(int Tipo, int Classe, int Cobertura) { Count(ContSinistros, Tipo, Classe, Cobertura); }
