#include "StdinLines.h"

#include <cstdio>
#include <thread>
#include <utility>

namespace korvex::cli {

StdinLines::StdinLines(headless::Wakeups &wakeups) : m_shared(std::make_shared<Shared>())
{
    m_shared->wakeups = &wakeups;
    std::thread([shared = m_shared] {
        std::string line;
        for (int c = std::getchar(); c != EOF; c = std::getchar()) {
            if (c != '\n') {
                if (line.size() < MaxLine)
                    line += static_cast<char>(c);
                continue;
            }
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty()) {
                const std::lock_guard lock(shared->mutex);
                if (shared->wakeups == nullptr)
                    return;
                shared->lines.push_back(std::exchange(line, {}));
                shared->wakeups->post();
            }
            line.clear();
        }
    }).detach();
}

StdinLines::~StdinLines()
{
    const std::lock_guard lock(m_shared->mutex);
    m_shared->wakeups = nullptr;
}

std::deque<std::string> StdinLines::take()
{
    const std::lock_guard lock(m_shared->mutex);
    return std::exchange(m_shared->lines, {});
}

} // namespace korvex::cli
