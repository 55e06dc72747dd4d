#include "Terminal.h"

#include "Platform.h"

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace korvex::cli {

void Terminal::line(std::string_view message, bool stamped, Output::Kind kind)
{
    m_output.toStdout((stamped ? localTimestamp() + " " : std::string()) + std::string(message)
                          + std::string(platform::NewLine),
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

std::string localTimestamp()
{
    using namespace std::chrono;
    const system_clock::time_point now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm local = platform::localTime(seconds);
    // The offset from UTC: the local fields read as if they were UTC,
    // less the time itself.
    const sys_days day = year(local.tm_year + 1900) / (local.tm_mon + 1) / local.tm_mday;
    const auto asUtc = (day + hours(local.tm_hour) + minutes(local.tm_min) + std::chrono::seconds(local.tm_sec))
                           .time_since_epoch()
                           .count();
    const long long offset = (asUtc - static_cast<long long>(seconds)) / 60;
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02lld:%02lld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis),
                  offset < 0 ? '-' : '+', std::llabs(offset) / 60, std::llabs(offset) % 60);
    return text;
}

} // namespace korvex::cli
