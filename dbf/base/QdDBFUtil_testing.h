// Test support for the engine routines: the plain definition of the LIKE matcher, for the
// tests and the fuzz target to hold WildcardMatch against.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace qdtest {

// Whether pattern P ('%' any run, '_' any one character, up to its first NUL) matches S: a
// table of which pattern prefixes match which source prefixes. An empty source is matched
// by "%" alone.
inline bool ReferenceMatch(std::string_view P, std::string_view S) {
  if (auto end = P.find('\0'); end != std::string_view::npos) P = P.substr(0, end);
  if (S.empty()) return P == "%";
  std::vector<std::vector<bool>> m(P.size() + 1, std::vector<bool>(S.size() + 1, false));
  m[0][0] = true;
  for (std::size_t i = 1; i <= P.size(); ++i)
    for (std::size_t j = 0; j <= S.size(); ++j)
      m[i][j] = P[i - 1] == '%' ? m[i - 1][j] || (j > 0 && m[i][j - 1])
                                : j > 0 && m[i - 1][j - 1] &&
                                      (P[i - 1] == '_' || P[i - 1] == S[j - 1]);
  return m[P.size()][S.size()];
}

}  // namespace qdtest
