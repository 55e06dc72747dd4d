// korvex-scan's output: the message log on standard output, one line a
// message after the local time, each line flushed as it is written; notes
// of the program's own on standard error; and, when standard error is a
// terminal, one progress line there, kept beneath the rest and erased at
// the end. Safe to use from any thread.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace korvex::cli {

class Terminal
{
public:
    // progress: whether the progress line is drawn (standard error is a
    // terminal and the run is not quiet).
    explicit Terminal(bool progress);
    ~Terminal();
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;
    Terminal(Terminal &&) = delete;
    Terminal &operator=(Terminal &&) = delete;

    // One message of the log on standard output, after the local time
    // unless stamped is false; false if standard output is gone (a closed
    // pipe).
    bool line(std::string_view message, bool stamped = true);
    // A note of the program's own on standard error.
    void note(std::string_view text);
    // Replaces the progress line; an empty text erases it.
    void progress(std::string text);

    [[nodiscard]] bool showsProgress() const { return m_showsProgress; }

private:
    void erase();
    void draw();

    std::mutex m_mutex;
    const bool m_showsProgress;
    std::string m_progress;
    std::size_t m_drawn = 0; // characters of the progress line on the screen
};

// The local time as ISO 8601 with milliseconds and the offset from UTC:
// 2026-12-22T10:49:29.123+01:00.
[[nodiscard]] std::string localTimestamp();

} // namespace korvex::cli
