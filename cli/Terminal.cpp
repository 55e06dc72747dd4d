#include "Terminal.h"

#include "Platform.h"
#include "ScanRecord.h"

#include <chrono>
#include <ctime>

namespace korvex::cli {

void Terminal::line(std::string_view message, bool stamped, Output::Kind kind)
{
    m_output.toStdout((stamped ? localTimestamp(std::chrono::system_clock::now()) + " " : std::string())
                          + std::string(message) + std::string(platform::NewLine),
                      kind);
}

void Terminal::note(std::string_view text) { m_output.toStderr(noteLine(text)); }

std::string noteLine(std::string_view text)
{
    return "korvex-scan: " + std::string(text) + std::string(platform::NewLine);
}

void Terminal::progress(std::string text)
{
    if (m_showsProgress)
        m_output.status(std::move(text));
}

bool progressByDefault() { return platform::stderrIsTerminal() && !platform::stdoutIsPipe(); }

std::string localTimestamp(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const std::time_t seconds = system_clock::to_time_t(time);
    const std::tm local = platform::localTime(seconds);
    // The offset from UTC: the local fields read as if they were UTC,
    // less the time itself.
    const sys_days day = year(local.tm_year + 1900) / (local.tm_mon + 1) / local.tm_mday;
    const sys_seconds asUtc = day + hours(local.tm_hour) + minutes(local.tm_min) + std::chrono::seconds(local.tm_sec);
    return headless::isoTime(time, duration_cast<minutes>(asUtc - sys_seconds(std::chrono::seconds(seconds))));
}

} // namespace korvex::cli
