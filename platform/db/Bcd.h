// The 34-byte decimal record of BCD fields, and its conversions with Currency.
//
// Layout: byte 0 the precision (number of digits, 1..64); byte 1 the sign in bit 7 and the
// number of decimals in bits 0..5 (bit 6 marks a special, blank value); bytes 2..33 the
// digits, two per byte, high nibble first, the first `precision` nibbles used, the last
// `decimals` of them after the decimal point. Zero is precision 1, one digit 0.
#pragma once

#include "platform/rtl/Bytes.h"
#include "platform/rtl/Currency.h"

inline constexpr int SizeOfTBCD = 34;

// Writes Value into Bcd (34 bytes) with at most Precision digits (1..32) of which Decimals
// (0..4) after the point, rounding half away from zero at that place. False, Bcd untouched,
// when the value needs more integer digits than Precision - Decimals leaves.
bool CurrToBCD(Currency Value, qd::MutableBytes Bcd, int Precision = 32, int Decimals = 4);
// Reads a decimal record; False (Value untouched) for a malformed record or one outside the
// Currency range. Decimals beyond the fourth are rounded half away from zero.
bool BCDToCurr(qd::Bytes Bcd, Currency& Value);
