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
    return headless::isoTime(time, headless::localOffset(time));
}

} // namespace korvex::cli
