// The record buffer of a DBF table, shared by its reading and writing sides.
//
// Layout: the record image (record length bytes, exactly as in the file after decryption),
// then a 6-byte trailer: the record number (u32, the bookmark; 0 for a record not in the
// file), a status byte (2 for a new record, 0 otherwise) and the bookmark flag byte; then the
// calculated-field area. The read-ahead block holds bare record images, no trailer.
#pragma once

#include <cstdint>

#include "platform/db/DBTypes.h"
#include "platform/rtl/Bytes.h"

namespace qd::dbf {

inline constexpr std::size_t kTrailerSize = 6;
inline constexpr std::size_t kRecNoAt = 0, kStatusAt = 4, kFlagAt = 5;
inline constexpr std::uint8_t kStatusNew = 2;

inline qd::MutableBytes Trailer(std::uint8_t* buffer, std::uint32_t recordLength) {
  return {buffer + recordLength, kTrailerSize};
}
inline std::uint32_t BufferRecNo(const std::uint8_t* buffer, std::uint32_t recordLength) {
  return qd::LoadU32LE(qd::Bytes(buffer + recordLength, kTrailerSize), kRecNoAt);
}
inline void SetBufferRecNo(std::uint8_t* buffer, std::uint32_t recordLength, std::uint32_t recNo) {
  qd::StoreLE<std::uint32_t>(Trailer(buffer, recordLength), kRecNoAt, recNo);
}

}  // namespace qd::dbf
