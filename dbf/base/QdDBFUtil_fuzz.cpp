// Field texts reach the LIKE matcher and the string functions of the expression language as
// they are: this target feeds them arbitrary bytes and checks the matcher against the plain
// table definition.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "dbf/base/QdDBFUtil.h"

namespace {

bool ReferenceMatch(std::string_view p, std::string_view s) {
  if (auto end = p.find('\0'); end != std::string_view::npos) p = p.substr(0, end);
  if (s.empty()) return p == "%";
  std::vector<std::vector<bool>> m(p.size() + 1, std::vector<bool>(s.size() + 1, false));
  m[0][0] = true;
  for (std::size_t i = 1; i <= p.size(); ++i)
    for (std::size_t j = 0; j <= s.size(); ++j)
      m[i][j] = p[i - 1] == '%' ? m[i - 1][j] || (j > 0 && m[i][j - 1])
                                : j > 0 && m[i - 1][j - 1] &&
                                      (p[i - 1] == '_' || p[i - 1] == s[j - 1]);
  return m[p.size()][s.size()];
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
  (void)Stuff(source, a, b, pattern);
  const AnsiString same = StrTran(source, pattern, pattern, a, b);
  if (same != source) std::abort();
  (void)StrTran(source, pattern, "xy", a, b);
  (void)IsAllBlank(std::span(data, size), static_cast<int>(size));
  return 0;
}
