// Field texts reach the LIKE matcher and the string functions of the expression language as
// they are: this target feeds them arbitrary bytes and checks the matcher against the plain
// table definition, and each string routine against what its contract promises: SubStr is a
// piece of its source where it says, Stuff's insertion is undone by deleting it again, StrTran
// replaces every occurrence a plain left-to-right count finds, NegateNumKey is its own inverse,
// ReplaceSpaces leaves no blank, IntToStrZero reads back as its value, and IsAllBlank and
// SwapBytes32 agree with the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/base/QdDBFUtil.h"
#include "dbf/base/QdDBFUtil_testing.h"
#include "platform/rtl/Bytes.h"

namespace {

using qdtest::ReferenceMatch;

// Occurrences of Search in Source, left to right, none overlapping.
std::size_t Occurrences(std::string_view Source, std::string_view Search) {
  std::size_t n = 0;
  for (std::size_t at = Source.find(Search); at != std::string_view::npos;
       at = Source.find(Search, at + Search.size()))
    ++n;
  return n;
}

void Check(bool Holds) {
  if (!Holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const int a = static_cast<std::int8_t>(data[0]);
  const int b = static_cast<std::int8_t>(data[1]);
  const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t cut = static_cast<std::size_t>(data[0]) % (rest.size() + 1);
  const std::string_view pattern = rest.substr(0, cut);
  const std::string_view source = rest.substr(cut);

  if (pattern.size() <= 64 && source.size() <= 256 &&
      WildcardMatch(pattern, source, '%', '_') != ReferenceMatch(pattern, source))
    std::abort();

  (void)StrVal(source);
  const AnsiString sub = SubStr(source, a, b);
  if (sub.size() > source.size()) std::abort();
  if (a <= static_cast<int>(source.size())) {
    Check(source.substr(static_cast<std::size_t>(std::max(a, 1) - 1)).starts_with(sub));
    Check(b < 1 || sub.size() <= static_cast<std::size_t>(b));
  } else {
    Check(sub.empty());
  }
  (void)Stuff(source, a, b, pattern);
  if (a >= 1 && a <= static_cast<int>(source.size()) && !pattern.empty())
    Check(Stuff(Stuff(source, a, 0, pattern), a, static_cast<int>(pattern.size()), "") == source);
  const AnsiString same = StrTran(source, pattern, pattern, a, b);
  if (same != source) std::abort();
  const AnsiString replaced = StrTran(source, pattern, "xy", a, b);
  if (!pattern.empty() && a <= 1 && b <= 0)
    Check(replaced.size() + Occurrences(source, pattern) * pattern.size() ==
          source.size() + Occurrences(source, pattern) * 2);
  AnsiString negated(source);
  NegateNumKey(negated);
  NegateNumKey(negated);
  Check(negated == source);
  AnsiString unblanked(source);
  ReplaceSpaces(unblanked, '_');
  Check(unblanked.size() == source.size() && unblanked.find(' ') == AnsiString::npos);
  const std::int32_t value = static_cast<std::int32_t>(
      std::uint32_t{data[0]} << 24 | std::uint32_t{data[1]} << 12 | (data[2] * 977u + size));
  const int width = data[2] % 40;
  const AnsiString zeroed = IntToStrZero(value, width);
  Check(std::stoll(zeroed) == value && zeroed.size() >= static_cast<std::size_t>(width));
  Check(IsAllBlank(std::span(data, size), static_cast<int>(size)) ==
        std::all_of(data, data + size, [](std::uint8_t c) { return c == ' '; }));
  if (size >= 4)
    Check(SwapBytes32(qd::Bytes(data, size)) ==
          static_cast<std::int32_t>(std::uint32_t{data[0]} << 24 | std::uint32_t{data[1]} << 16 |
                                    std::uint32_t{data[2]} << 8 | data[3]));
  return 0;
}
