// --markers-from-stdin: standard input read a line at a time on a thread of
// its own, each line handed to the run's thread through its wakeups. The
// thread may stay blocked in its read until the program exits, so it is
// never joined.
#pragma once

#include "Wakeups.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace korvex::cli {

class StdinLines
{
public:
    // The lines are at most this long; the rest of a longer one is cut off.
    static constexpr std::size_t MaxLine = std::size_t{64} * 1024;

    explicit StdinLines(headless::Wakeups &wakeups);
    ~StdinLines();
    StdinLines(const StdinLines &) = delete;
    StdinLines &operator=(const StdinLines &) = delete;

    // The run's thread: the lines read since the last call, without their
    // line ends; empty lines are left out.
    std::deque<std::string> take();

private:
    struct Shared
    {
        std::mutex mutex;
        std::deque<std::string> lines;
        headless::Wakeups *wakeups = nullptr; // null once the reader is gone
    };
    std::shared_ptr<Shared> m_shared;
};

} // namespace korvex::cli
