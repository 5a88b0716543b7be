// Variant: construction, type information and arrays.
#include "platform/rtl/Variant.h"

#include <cmath>

#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Variant_impl.h"

namespace qd::variant_impl {

// Builds Variants, answers questions about their type, and manages their one-dimensional arrays.
// An array Variant carries only the bare varArray tag; its low bound, element type and items sit
// in a block that copies share. Readers reach that block through ArrayData, while writers go
// through MutableArrayData, which gives the Variant its own block before anything changes. The
// free functions are mostly thin wrappers over these members, and the creating and resizing ones
// also check bounds and fill new slots.
void CastError(const Variant& from, TVarType to) {
  ThrowVariantTypeCast(VarTypeAsText(from.VarType()), VarTypeAsText(to));
}

}  // namespace qd::variant_impl

// Integers are held in a signed 64-bit field, so the checked cast refuses values above the int64
// maximum instead of letting them wrap to negatives.
Variant::Variant(unsigned long v) : type_(varInt64), i_(qd::CheckedCast<std::int64_t>(v)) {}
Variant::Variant(unsigned long long v) : type_(varInt64), i_(qd::CheckedCast<std::int64_t>(v)) {}

Variant Variant::FromDateTime(TDateTime v) {
  // The day number is stored as a Double would be; only the tag is then changed, so the raw value
  // stays in d_.
  Variant r(v);
  r.type_ = varDate;
  return r;
}

Variant Variant::MakeNull() {
  Variant r;
  r.type_ = varNull;
  return r;
}

TVarType Variant::VarType() const {
  // The element type lives in the shared block, not in type_, so it is merged in here: an array of
  // varInteger reports 0x2000 | 0x0003 = 0x2003.
  return type_ == varArray ? static_cast<TVarType>(varArray | array_->elementType) : type_;
}

const qd::VarArrayData& Variant::ArrayData() const {
  if (type_ != varArray) qd::ThrowVariantInvalidOp();
  return *array_;
}

qd::VarArrayData& Variant::MutableArrayData() {
  if (type_ != varArray) qd::ThrowVariantInvalidOp();
  // Copying a Variant copies only the pointer, so a block with more than one owner is cloned
  // before a write. Without this, changing one Variant would change its copies too. Nested arrays
  // inside the clone stay shared until they are written themselves.
  if (array_.use_count() > 1) array_ = std::make_shared<qd::VarArrayData>(*array_);
  return *array_;
}

int Variant::ArrayLowBound() const { return ArrayData().low; }

int Variant::ArrayHighBound() const {
  const auto& a = ArrayData();
  // An empty array gives low - 1: low 0 with no items yields -1, while low 1 with three items
  // yields 3.
  return a.low + static_cast<int>(a.items.size()) - 1;
}

const Variant& Variant::operator[](int index) const {
  const auto& a = ArrayData();
  // The offset is taken in 64 bits because index - low can overflow an int when low is negative.
  // With low 5, index 7 gives offset 2.
  const std::int64_t k = static_cast<std::int64_t>(index) - a.low;
  if (k < 0 || k >= static_cast<std::int64_t>(a.items.size())) qd::ThrowVariantBadIndex();
  return a.items[static_cast<std::size_t>(k)];
}

Variant& Variant::operator[](int index) {
  // Any use of this overload on a shared array clones it, even for a plain read and even if the
  // index then proves bad. Read through a const Variant to avoid the copy.
  auto& a = MutableArrayData();
  const std::int64_t k = static_cast<std::int64_t>(index) - a.low;
  if (k < 0 || k >= static_cast<std::int64_t>(a.items.size())) qd::ThrowVariantBadIndex();
  return a.items[static_cast<std::size_t>(k)];
}

Variant Null() { return Variant::MakeNull(); }
Variant Unassigned() { return Variant(); }

TVarType VarType(const Variant& v) { return v.VarType(); }
bool VarIsNull(const Variant& v) { return v.IsNull(); }
bool VarIsEmpty(const Variant& v) { return v.IsEmpty(); }
bool VarIsClear(const Variant& v) { return v.IsEmpty(); }
bool VarIsArray(const Variant& v) { return v.IsArray(); }
bool VarIsStr(const Variant& v) { return qd::variant_impl::IsStringKind(v.VarType()); }
bool VarIsOrdinal(const Variant& v) {
  return qd::variant_impl::IsIntegerKind(v.VarType()) || v.VarType() == varBoolean;
}
bool VarIsFloat(const Variant& v) {
  // Currency is added by hand because it is stored as a scaled integer rather than a floating
  // value.
  return qd::variant_impl::IsFloatKind(v.VarType()) || v.VarType() == varCurrency;
}
bool VarIsNumeric(const Variant& v) { return VarIsOrdinal(v) || VarIsFloat(v); }

AnsiString VarTypeAsText(TVarType type) {
  // The mask removes the array bit, so the recursion goes one level deep: 0x2003 becomes "Array "
  // plus the name of 0x0003, "Array Integer".
  if (type & varArray) return "Array " + VarTypeAsText(static_cast<TVarType>(type & varTypeMask));
  switch (type) {
    case varEmpty: return "Empty";
    case varNull: return "Null";
    case varSmallint: return "Smallint";
    case varInteger: return "Integer";
    case varSingle: return "Single";
    case varDouble: return "Double";
    case varCurrency: return "Currency";
    case varDate: return "Date";
    case varOleStr: return "OleStr";
    case varBoolean: return "Boolean";
    case varVariant: return "Variant";
    case varShortInt: return "ShortInt";
    case varByte: return "Byte";
    case varWord: return "Word";
    case varLongWord: return "LongWord";
    case varInt64: return "Int64";
    case varString: return "String";
    default: return "Unknown";
  }
}

namespace {

// Empty, Null and codes that carry the array bit are refused, so an array of arrays has to use
// varVariant elements.
bool IsElementType(TVarType t) {
  return t == varVariant || t == varSmallint || t == varInteger || t == varSingle ||
         t == varDouble || t == varCurrency || t == varDate || t == varOleStr ||
         t == varBoolean || t == varShortInt || t == varByte || t == varWord ||
         t == varLongWord || t == varInt64 || t == varString;
}

Variant ElementZero(TVarType t) { return t == varVariant ? Variant() : VarAsType(Variant(0), t); }

}  // namespace

Variant VarArrayCreate(int low, int high, TVarType elementType) {
  if (!IsElementType(elementType)) qd::ThrowVariantInvalidOp();
  // Widening first keeps high - low from overflowing. Bounds 1..3 give 3, and 0..-1 gives 0, which
  // is a valid empty array.
  const std::int64_t count = static_cast<std::int64_t>(high) - low + 1;
  // A bound pair that leaves no room or asks for more than an int can index is no array.
  if (count < 0 || count > 0x7FFFFFF) qd::ThrowVariantBadIndex();
  Variant r;
  r.type_ = varArray;
  r.array_ = std::make_shared<qd::VarArrayData>();
  r.array_->low = low;
  r.array_->elementType = elementType;
  r.array_->items.assign(static_cast<std::size_t>(count), ElementZero(elementType));
  return r;
}

Variant VarArrayOf(const std::vector<Variant>& values) {
  // An empty vector gives a high bound of -1 and so an empty array. The result has a single owner,
  // so the element writes below never clone it.
  Variant r = VarArrayCreate(0, static_cast<int>(values.size()) - 1, varVariant);
  for (std::size_t i = 0; i < values.size(); ++i) r[static_cast<int>(i)] = values[i];
  return r;
}

Variant VarArrayOf(std::initializer_list<Variant> values) {
  return VarArrayOf(std::vector<Variant>(values));
}

int VarArrayDimCount(const Variant& v) { return v.IsArray() ? 1 : 0; }

int VarArrayLowBound(const Variant& v, int dim) {
  if (dim != 1) qd::ThrowVariantInvalidOp();
  return v.ArrayLowBound();
}

int VarArrayHighBound(const Variant& v, int dim) {
  if (dim != 1) qd::ThrowVariantInvalidOp();
  return v.ArrayHighBound();
}

// The const parameter selects the reading overload, so fetching an element does not unshare the
// array.
Variant VarArrayGet(const Variant& array, int index) { return array[index]; }

void VarArrayPut(Variant& array, const Variant& value, int index) {
  const TVarType element = static_cast<TVarType>(array.VarType() & varTypeMask);
  if (!array.IsArray()) qd::ThrowVariantInvalidOp();
  // Converting before the array is touched means a failed conversion leaves it unchanged. Holding
  // a separate value also keeps the call sound when value is an element of this array, or the
  // array itself: the extra owner then forces a clone, so no block ends up containing itself.
  Variant stored = element == varVariant ? value : VarAsType(value, element);
  array[index] = std::move(stored);
}

void VarArrayRedim(Variant& array, int highBound) {
  auto& a = array.MutableArrayData();
  // The low bound stays fixed, so with low 1 a high bound of 4 gives four items. A high bound of
  // low - 1 empties the array, and a smaller one throws.
  const std::int64_t count = static_cast<std::int64_t>(highBound) - a.low + 1;
  if (count < 0 || count > 0x7FFFFFF) qd::ThrowVariantBadIndex();
  a.items.resize(static_cast<std::size_t>(count), ElementZero(a.elementType));
}
