// Opening a file with the program that the desktop associates with it.
//
// ShellOpenFile starts "xdg-open" with the file's absolute path as its one argument, directly
// (no shell, so no character of the name is interpreted), and answers with the shell-execute
// result codes: above 32 success, 32 or below failure:
//   2 the file was not found, 3 its folder was not found, 5 access denied, 8 not enough memory,
//   31 no program is associated with the file (or no launcher is installed).
// The launcher is given a short while to report a missing association; one that is still
// running then is taken as success and reaped in the background.
// The launcher runs in a session of its own with no input, so it never takes the terminal the
// program was started from: a viewer that needs a terminal is given one of its own.
//
// Tests replace the launcher with SetShellLauncher so that no program starts.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/AnsiString.h"

inline constexpr int SHELL_OK = 42;  // any value above 32 means success
inline constexpr int SE_ERR_FNF = 2;
inline constexpr int SE_ERR_PNF = 3;
inline constexpr int SE_ERR_ACCESSDENIED = 5;
inline constexpr int SE_ERR_OOM = 8;
inline constexpr int SE_ERR_NOASSOC = 31;

int ShellOpenFile(const AnsiString& fileName);

// What a launcher reports about the program it started.
struct TLaunchOutcome {
  enum Kind { Running, Exited, NotStarted } kind = Running;
  int code = 0;  // the exit status for Exited, the errno value for NotStarted
};
// argv[0] is the program to start, argv[1] the file (UTF-8 path).
using TShellLauncher = std::function<TLaunchOutcome(const std::vector<std::string>& argv)>;
// Replaces the launcher; an empty function restores the real one.
void SetShellLauncher(TShellLauncher launcher);
