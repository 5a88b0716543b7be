// Helpers shared by the Variant source files; not for use outside the Variant unit.
#pragma once

#include "platform/rtl/Variant.h"

namespace qd::variant_impl {

inline bool IsIntegerKind(TVarType t) {
  return t == varShortInt || t == varByte || t == varSmallint || t == varWord ||
         t == varInteger || t == varLongWord || t == varInt64;
}
inline bool IsStringKind(TVarType t) { return t == varString || t == varOleStr; }
inline bool IsFloatKind(TVarType t) { return t == varSingle || t == varDouble; }

// Raises EVariantTypeCastError from the variant's type into the named target type.
[[noreturn]] void CastError(const Variant& from, TVarType to);

}  // namespace qd::variant_impl
