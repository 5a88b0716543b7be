// Temporary files.
//
// GetTempFileName creates a new, empty file that no one else has (exclusive creation, mode
// 0600) named prefix + random letters + ".tmp" and returns its full path; the caller owns the
// file and deletes it. Folder names are taken whole, blanks and all.
#pragma once

#include "platform/rtl/AnsiString.h"

// The system's temporary folder: TMPDIR when set and not empty, else /tmp; with its trailing
// delimiter.
AnsiString GetTempPath();

// Creates the file in folder (with or without a trailing delimiter; "" is the current
// directory). Returns the full path, or "" when the file cannot be created (the thread's last
// error tells why).
AnsiString GetTempFileName(const AnsiString& folder, const AnsiString& prefix);
