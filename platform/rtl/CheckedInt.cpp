/*
 * Raises the fixed-text errors of the checked helpers, outside their templates.
 */
#include "platform/rtl/CheckedInt.h"

#include "platform/rtl/Exceptions.h"

namespace qd {

void ThrowIntOverflow() { throw EIntOverflow("Integer overflow"); }

void ThrowRangeError() { throw ERangeError("Range check error"); }

}  // namespace qd
