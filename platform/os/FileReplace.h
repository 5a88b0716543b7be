// Replacing a file in one step: the way to write a file anew without a moment in which neither
// the old nor the new contents exist.
#pragma once

#include "platform/rtl/AnsiString.h"

// Moves Source over Target (replacing Target when it exists) in one step of the file system;
// both must be on one volume. False, with GetLastError() set, when the system refuses; Target
// is then as it was.
bool ReplaceFileAtomic(const AnsiString& Source, const AnsiString& Target);
