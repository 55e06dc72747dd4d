// korvex-scan's words on its output: the message log on standard output,
// one line a message after the local time; notes of the program's own on
// standard error; and, when it is shown, the progress line beneath them on
// standard error. Written through an Output, so never waited for. Safe to
// use from any thread.
#pragma once

#include "Output.h"

#include <chrono>
#include <string>
#include <string_view>

namespace korvex::cli {

class Terminal
{
public:
    // progress: whether the progress line is shown.
    Terminal(Output &output, bool progress) : m_output(output), m_showsProgress(progress) {}

    // One message of the log on standard output, after the local time
    // unless stamped is false (a JSON line carries its time itself).
    void line(std::string_view message, bool stamped = true, Output::Kind kind = Output::Kind::Routine);
    // A note of the program's own on standard error.
    void note(std::string_view text);
    // Replaces the progress line; an empty text erases it.
    void progress(std::string text);

    [[nodiscard]] bool showsProgress() const { return m_showsProgress; }

private:
    Output &m_output;
    const bool m_showsProgress;
};

// A note of the program's own as a line: "korvex-scan: TEXT" and the line end.
[[nodiscard]] std::string noteLine(std::string_view text);

// Whether the progress line is shown when no option says: standard error
// is a terminal, and standard output is not a pipe (whose reader, tee(1)
// say, may echo to the same terminal, under the line).
[[nodiscard]] bool progressByDefault();

// The local time as ISO 8601 with milliseconds and the offset from UTC:
// 2026-12-22T10:49:29.123+01:00. Every time that korvex-scan prints (the
// lines, the records of --json) is written so.
[[nodiscard]] std::string localTimestamp(std::chrono::system_clock::time_point time);

} // namespace korvex::cli
