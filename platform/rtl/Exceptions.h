// The exception family of the run-time layer.
//
// Every failure of the system is raised as an Exception carrying its message text, in
// Windows-1252. what() returns the same bytes. Destructors never throw.
#pragma once

#include <exception>
#include <string>

#include "platform/rtl/AnsiString.h"

class Exception : public std::exception {
 public:
  explicit Exception(AnsiString message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const AnsiString& Message() const noexcept { return message_; }
  void SetMessage(AnsiString message) { message_ = std::move(message); }

 private:
  AnsiString message_;
};

#define QD_DECLARE_EXCEPTION(Name, Base) \
  class Name : public Base {             \
   public:                               \
    using Base::Base;                    \
  }

QD_DECLARE_EXCEPTION(EDatabaseError, Exception);
QD_DECLARE_EXCEPTION(ERangeError, Exception);         // index or value outside its range
QD_DECLARE_EXCEPTION(EIntOverflow, Exception);        // checked integer arithmetic overflowed
QD_DECLARE_EXCEPTION(EConvertError, Exception);       // text that is not a number or a date
QD_DECLARE_EXCEPTION(EVariantError, Exception);       // variant operation that cannot be done
QD_DECLARE_EXCEPTION(EVariantTypeCastError, EVariantError);  // invalid variant cast
QD_DECLARE_EXCEPTION(EVariantBadIndexError, EVariantError);  // array index outside its bounds
QD_DECLARE_EXCEPTION(EVariantInvalidOpError, EVariantError); // operation the kinds do not allow
QD_DECLARE_EXCEPTION(EMathError, Exception);          // floating-point arithmetic failed
QD_DECLARE_EXCEPTION(EZeroDivide, EMathError);        // floating-point division by zero
QD_DECLARE_EXCEPTION(EDivByZero, Exception);          // integer division by zero
QD_DECLARE_EXCEPTION(EInvalidCast, Exception);
QD_DECLARE_EXCEPTION(EInvalidOperation, Exception);
QD_DECLARE_EXCEPTION(EListError, Exception);
QD_DECLARE_EXCEPTION(EStreamError, Exception);
QD_DECLARE_EXCEPTION(EFOpenError, EStreamError);      // a file stream could not open its file
QD_DECLARE_EXCEPTION(EFCreateError, EStreamError);    // a file stream could not create its file
QD_DECLARE_EXCEPTION(EReadError, EStreamError);
QD_DECLARE_EXCEPTION(EWriteError, EStreamError);
QD_DECLARE_EXCEPTION(EInOutError, Exception);         // an operating-system file operation failed
QD_DECLARE_EXCEPTION(EAbort, Exception);              // silent abort of an operation

// Raises EDatabaseError with the message.
[[noreturn]] void DatabaseError(const AnsiString& message);

namespace qd {
// The run-time layer's own failures, each message in one place (Exceptions.cpp).
[[noreturn]] void ThrowVariantTypeCast(const AnsiString& fromType, const AnsiString& toType);
[[noreturn]] void ThrowVariantBadIndex();
[[noreturn]] void ThrowVariantInvalidOp();
[[noreturn]] void ThrowZeroDivide();
[[noreturn]] void ThrowDivByZero();
}  // namespace qd
