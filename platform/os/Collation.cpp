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

// The collator of a locale id and strength, or none for an unknown locale. The last choice is
// kept per thread, since a table compares many texts in a row under one locale. The program
// never changes ICU's default locale, which ICU settles at its first use, so a choice for a
// default id holds for the whole process. Collators live until the process ends, so a kept
// pointer stays good.
UCollator* ChooseCollator(std::uint32_t localeId, bool ignoreCase) {
  struct Choice {
    bool made = false;
    std::uint32_t localeId = 0;
    bool ignoreCase = false;
    UCollator* collator = nullptr;
  };
  thread_local Choice last;
  if (last.made && last.localeId == localeId && last.ignoreCase == ignoreCase) return last.collator;
  Choice next;
  next.localeId = localeId;
  next.ignoreCase = ignoreCase;
  std::string locale;
  if (LocaleName(localeId, locale)) {
    std::lock_guard<std::mutex> lock(g_mutex);
    next.collator = CollatorFor(locale, ignoreCase);
  }
  next.made = true;
  last = next;
  return last.collator;
}

// -1, 0, 1 by the collation alone.
int Collate(UCollator* c, std::u16string_view a, std::u16string_view b) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const UCollationResult r =
      ucol_strcoll(c, reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
                   reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size()));
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

// The UTF-16 form of a Windows-1252 text, on the stack when it is short.
class Wide {
 public:
  explicit Wide(std::string_view ansi) {
    if (ansi.size() <= kSmall) {
      for (std::size_t i = 0; i < ansi.size(); ++i) small_[i] = Win1252ToUtf16Unit(static_cast<unsigned char>(ansi[i]));
      view_ = {small_, ansi.size()};
    } else {
      large_ = Win1252ToUtf16(ansi);
      view_ = large_;
    }
  }
  Wide(const Wide&) = delete;
  Wide& operator=(const Wide&) = delete;
  std::u16string_view View() const { return view_; }

 private:
  static constexpr std::size_t kSmall = 64;
  char16_t small_[kSmall];
  std::u16string large_;
  std::u16string_view view_;
};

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
int CompareWith(UCollator* c, bool ignoreCase, std::u16string_view a, std::u16string_view b,
                TieBreak tieBreak) {
  const int order = Collate(c, a, b);
  if (order != 0) return ToResult(order);
  if (ignoreCase) return ToResult(CompareUnits(FoldCase(a), FoldCase(b)));
  return ToResult(tieBreak());
}

// The collator for the flags, or none after setting the last error for an unknown locale.
UCollator* CollatorOrError(std::uint32_t localeId, std::uint32_t flags) {
  UCollator* c = ChooseCollator(localeId, (flags & NORM_IGNORECASE) != 0);
  if (c == nullptr) SetLastError(EINVAL);
  return c;
}

}  // namespace

// Identical texts are equal under every collation and strength: they need no collation.
int CompareStringA(std::uint32_t localeId, std::uint32_t flags, std::string_view a,
                   std::string_view b) {
  UCollator* c = CollatorOrError(localeId, flags);
  if (c == nullptr) return 0;
  if (a == b) return CSTR_EQUAL;
  const Wide wa(a), wb(b);
  return CompareWith(c, (flags & NORM_IGNORECASE) != 0, wa.View(), wb.View(), [&] { return CompareBytes(a, b); });
}

int CompareStringW(std::uint32_t localeId, std::uint32_t flags, std::u16string_view a,
                   std::u16string_view b) {
  UCollator* c = CollatorOrError(localeId, flags);
  if (c == nullptr) return 0;
  if (a == b) return CSTR_EQUAL;
  return CompareWith(c, (flags & NORM_IGNORECASE) != 0, a, b, [&] { return CompareUnits(a, b); });
}

int LocaleCompare(std::string_view a, std::string_view b, bool ignoreCase) {
  const int r = CompareStringA(LOCALE_USER_DEFAULT, ignoreCase ? NORM_IGNORECASE : 0, a, b);
  return r == 0 ? CompareBytes(a, b) : r - 2;
}
