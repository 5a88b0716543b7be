// Locale string comparison.
//
// CompareStringA/CompareStringW compare two texts by a locale's collation (ICU) and answer as the
// platform does: 1 less, 2 equal, 3 greater, and 0 when the locale is not known (the thread's last
// error is then EINVAL). LOCALE_USER_DEFAULT (1024) and LOCALE_SYSTEM_DEFAULT (2048) are the
// process's default locale; other locale ids are Windows LCIDs such as 1046 or 1033.
//
// Two texts compare equal only when they are the same characters (with NORM_IGNORECASE: the same
// apart from case); where the collation finds no difference otherwise, the code units decide, so
// the order is total and stable. CompareStringA takes Windows-1252 bytes.
//
// LocaleCompare is the same comparison under the default locale, as -1, 0 or 1.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/rtl/AnsiString.h"

inline constexpr std::uint32_t LOCALE_USER_DEFAULT = 0x0400;
inline constexpr std::uint32_t LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr std::uint32_t NORM_IGNORECASE = 0x0001;

inline constexpr int CSTR_LESS_THAN = 1;
inline constexpr int CSTR_EQUAL = 2;
inline constexpr int CSTR_GREATER_THAN = 3;

int CompareStringA(std::uint32_t localeId, std::uint32_t flags, std::string_view a,
                   std::string_view b);
int CompareStringW(std::uint32_t localeId, std::uint32_t flags, std::u16string_view a,
                   std::u16string_view b);

int LocaleCompare(std::string_view a, std::string_view b, bool ignoreCase = false);
