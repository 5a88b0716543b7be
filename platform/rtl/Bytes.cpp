/*
 * Raises ERangeError with offset, width and block size in its text, such as "4+8" for a 10-byte
 * block.
 */
#include "platform/rtl/Bytes.h"

#include <string>

namespace qd {

void ThrowByteRange(std::size_t offset, std::size_t width, std::size_t size) {
  throw ERangeError("Byte range " + std::to_string(offset) + "+" + std::to_string(width) +
                    " lies outside a block of " + std::to_string(size) + " bytes");
}

}  // namespace qd
