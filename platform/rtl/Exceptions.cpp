/*
 * Raises the layer's exceptions from plain functions that each consist of a single throw, so
 * control never comes back to the caller.
 */
#include "platform/rtl/Exceptions.h"

void DatabaseError(const AnsiString& message) { throw EDatabaseError(message); }

namespace qd {

void ThrowVariantTypeCast(const AnsiString& fromType, const AnsiString& toType) {
  throw EVariantTypeCastError("Could not convert variant of type (" + fromType + ") into type (" +
                              toType + ")");
}

void ThrowVariantBadIndex() {
  throw EVariantBadIndexError("Variant or safe array index out of bounds");
}

void ThrowVariantInvalidOp() { throw EVariantInvalidOpError("Invalid variant operation"); }

void ThrowZeroDivide() { throw EZeroDivide("Floating point division by zero"); }

// EDivByZero derives straight from Exception, so a handler for EMathError catches ThrowZeroDivide
// but not this one.
void ThrowDivByZero() { throw EDivByZero("Division by zero"); }

}  // namespace qd
