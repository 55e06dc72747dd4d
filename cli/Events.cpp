#include "Events.h"

namespace korvex::cli {

bool Events::requestStop(int status)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_stop)
            return false;
        m_stop = status;
    }
    m_wakeups.post();
    return true;
}

std::optional<int> Events::stop()
{
    const std::lock_guard lock(m_mutex);
    return m_stop;
}

} // namespace korvex::cli
