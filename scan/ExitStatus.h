// korvex-scan's exit statuses, the command line's and its service's alike.
#pragma once

namespace korvex {

inline constexpr int ExitDone = 0;
inline constexpr int ExitFailed = 1;
inline constexpr int ExitUsage = 2;
// A stop asked for by a signal or a console event: 128 + its number.
inline constexpr int ExitSignalBase = 128;
// Standard output's reader has gone (a closed pipe), as SIGPIPE would end
// the program.
inline constexpr int ExitClosedOutput = ExitSignalBase + 13;

} // namespace korvex
