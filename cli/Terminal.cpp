#include "Terminal.h"

#include "Platform.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>

namespace korvex::cli {

Terminal::Terminal(bool progress) : m_showsProgress(progress) {}

Terminal::~Terminal() { progress({}); }

bool Terminal::line(std::string_view message, bool stamped)
{
    const std::lock_guard lock(m_mutex);
    erase();
    const std::string text = (stamped ? localTimestamp() + " " : std::string()) + std::string(message) + "\n";
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    draw();
    return written || errno != EPIPE;
}

void Terminal::note(std::string_view text)
{
    const std::lock_guard lock(m_mutex);
    erase();
    std::fprintf(stderr, "korvex-scan: %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    draw();
}

void Terminal::progress(std::string text)
{
    if (!m_showsProgress)
        return;
    const std::lock_guard lock(m_mutex);
    erase();
    m_progress = std::move(text);
    draw();
}

void Terminal::erase()
{
    if (m_drawn == 0)
        return;
    // Back to the start of the line, blanks over the old text, and back.
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(m_drawn), "");
    std::fflush(stderr);
    m_drawn = 0;
}

void Terminal::draw()
{
    if (m_progress.empty())
        return;
    std::fprintf(stderr, "%s", m_progress.c_str());
    std::fflush(stderr);
    // Counted in characters, for the blanks that erase it.
    m_drawn = 0;
    for (const char c : m_progress)
        m_drawn += (static_cast<unsigned char>(c) & 0xc0U) != 0x80 ? 1 : 0;
}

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
