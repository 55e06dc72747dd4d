#include "StopRoute.h"

#include <utility>

namespace korvex::cli {

void StopRoute::open(Target target, Terminal &terminal)
{
    const std::lock_guard lock(m_mutex);
    const std::lock_guard targetLock(m_targetMutex);
    m_target = std::move(target);
    m_terminal = &terminal;
}

void StopRoute::close()
{
    const std::lock_guard lock(m_mutex);
    const std::lock_guard targetLock(m_targetMutex);
    m_target = {};
    m_terminal = nullptr;
}

void StopRoute::failed(int status)
{
    const std::lock_guard targetLock(m_targetMutex);
    if (m_target.stop)
        m_target.stop(status);
}

void StopRoute::stop(int status, const char *name)
{
    const std::lock_guard lock(m_mutex);
    if (m_terminal == nullptr)
        return;
    std::string note;
    {
        const std::lock_guard targetLock(m_targetMutex);
        m_target.stop(status);
        // The first stop of a user's is answered as such even when the run
        // was already ending for another reason (standard output gone).
        if (!m_noted)
            note = std::string(name) + ": " + m_target.stopping();
        else if (!m_target.notesRepeats)
            return;
    }
    if (std::exchange(m_noted, true)) {
        const auto now = std::chrono::steady_clock::now();
        if (m_lastRepeat && now - *m_lastRepeat < std::chrono::seconds(1))
            return;
        m_lastRepeat = now;
        note = std::string(name) + ": already stopping; waiting for the device to finish its stop";
    }
    m_terminal->note(note);
}

} // namespace korvex::cli
