#include "Pause.h"

#include <thread>

#if defined(_WIN32)
#include <windows.h>

#include <system_error>
#endif

namespace korvex::headless {

#if defined(_WIN32)
Pause::Pause() : m_event(CreateEventW(nullptr, FALSE, FALSE, nullptr))
{
    if (m_event == nullptr)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateEvent");
}

Pause::~Pause() { CloseHandle(m_event); }

void Pause::wait(std::optional<std::chrono::milliseconds> timeout)
{
    if (timeout && *timeout <= ShortPause) {
        Sleep(static_cast<DWORD>(timeout->count()));
        return;
    }
    // At most 2147483647 ms (the longest poll interval), below INFINITE.
    WaitForSingleObject(m_event, timeout ? static_cast<DWORD>(timeout->count()) : INFINITE);
}

void Pause::wake() { SetEvent(m_event); }
#else
Pause::Pause() = default;
Pause::~Pause() = default;

void Pause::wait(std::optional<std::chrono::milliseconds> timeout)
{
    if (timeout && *timeout <= ShortPause) {
        std::this_thread::sleep_for(*timeout);
        return;
    }
    std::unique_lock lock(m_mutex);
    if (timeout)
        m_woken.wait_for(lock, *timeout, [this] { return m_wakeUp; });
    else
        m_woken.wait(lock, [this] { return m_wakeUp; });
    m_wakeUp = false;
}

void Pause::wake()
{
    {
        const std::lock_guard lock(m_mutex);
        m_wakeUp = true;
    }
    m_woken.notify_one();
}
#endif

} // namespace korvex::headless
