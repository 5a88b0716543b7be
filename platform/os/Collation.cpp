#include "platform/os/Collation.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/os/SysFile.h"
#include "platform/rtl/AnsiString.h"

namespace {

struct CollatorCloser {
  void operator()(UCollator* c) const noexcept { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

// The ICU locale name of a locale id, or "" for an unknown one. The "C"/POSIX default stands
// for "no choice made" and gets the language-neutral root order, not a code-point order.
bool LocaleName(std::uint32_t localeId, std::string& name) {
  if (localeId == LOCALE_USER_DEFAULT || localeId == LOCALE_SYSTEM_DEFAULT) {
    name = uloc_getDefault();
    if (name == "en_US_POSIX" || name == "c" || name == "C" || name.rfind("en_US_POSIX", 0) == 0)
      name = "root";
    return true;
  }
  char buffer[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = uloc_getLocaleForLCID(localeId, buffer, sizeof buffer, &status);
  if (U_FAILURE(status) || n <= 0) return false;
  name = buffer;
  return true;
}

// Collators by locale and strength, made once; comparisons run under the lock (uncontended in
// this program, and it keeps ICU's per-object rules out of the callers' way).
std::mutex g_mutex;
std::map<std::pair<std::string, bool>, CollatorPtr> g_collators;

UCollator* CollatorFor(const std::string& locale, bool ignoreCase) {
  auto& slot = g_collators[{locale, ignoreCase}];
  if (!slot) {
    UErrorCode status = U_ZERO_ERROR;
    CollatorPtr c(ucol_open(locale == "root" ? "" : locale.c_str(), &status));
    if (U_FAILURE(status) || !c) return nullptr;
    // Ignoring case keeps accents significant (secondary strength).
    ucol_setStrength(c.get(), ignoreCase ? UCOL_SECONDARY : UCOL_TERTIARY);
    slot = std::move(c);
  }
  return slot.get();
}

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

template <typename String>
int CompareUnits(const String& a, const String& b) {
  return Sign(a.compare(b));
}

std::u16string FoldCase(std::u16string_view s) {
  std::u16string out(s.size() * 3 + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strFoldCase(out.data(), static_cast<int32_t>(out.size()), s.data(),
                                  static_cast<int32_t>(s.size()), U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) return std::u16string(s);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// -1, 0, 1 by the collation alone; 2 when the locale is unknown.
int Collate(std::uint32_t localeId, bool ignoreCase, std::u16string_view a,
            std::u16string_view b) {
  std::string locale;
  if (!LocaleName(localeId, locale)) return 2;
  std::lock_guard<std::mutex> lock(g_mutex);
  UCollator* c = CollatorFor(locale, ignoreCase);
  if (c == nullptr) return 2;
  const UCollationResult r =
      ucol_strcoll(c, reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
                   reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size()));
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

// Unsigned bytes, like the platform's byte comparison.
int CompareBytes(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  const int r = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (r != 0) return Sign(r);
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

int ToResult(int order) {
  return order < 0 ? CSTR_LESS_THAN : order > 0 ? CSTR_GREATER_THAN : CSTR_EQUAL;
}

// Where the collation sees no difference: with case ignored the case-folded texts decide,
// otherwise the given tie-breaker (bytes or code units).
template <typename TieBreak>
int CompareWith(std::uint32_t localeId, std::uint32_t flags, std::u16string_view a,
                std::u16string_view b, TieBreak tieBreak) {
  const bool ignoreCase = (flags & NORM_IGNORECASE) != 0;
  const int order = Collate(localeId, ignoreCase, a, b);
  if (order == 2) {
    SetLastError(EINVAL);
    return 0;
  }
  if (order != 0) return ToResult(order);
  if (ignoreCase) return ToResult(CompareUnits(FoldCase(a), FoldCase(b)));
  return ToResult(tieBreak());
}

}  // namespace

int CompareStringA(std::uint32_t localeId, std::uint32_t flags, std::string_view a,
                   std::string_view b) {
  const std::u16string wa = ::Win1252ToUtf16(a);
  const std::u16string wb = ::Win1252ToUtf16(b);
  return CompareWith(localeId, flags, wa, wb, [&] {
    return CompareBytes(a, b);
  });
}

int CompareStringW(std::uint32_t localeId, std::uint32_t flags, std::u16string_view a,
                   std::u16string_view b) {
  return CompareWith(localeId, flags, a, b, [&] { return CompareUnits(a, b); });
}

int LocaleCompare(std::string_view a, std::string_view b, bool ignoreCase) {
  const int r = CompareStringA(LOCALE_USER_DEFAULT, ignoreCase ? NORM_IGNORECASE : 0, a, b);
  return r == 0 ? CompareBytes(a, b) : r - 2;
}
