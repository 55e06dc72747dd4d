// GET /metrics: what the service has done and what the run is doing, in
// Prometheus's text format (version 0.0.4). The counters are bumped with
// relaxed atomics by the run's thread and the server's, and read by a
// scrape on the server's thread, which takes nothing else than the board's
// snapshot of the status: a scrape never waits for the device.
#pragma once

#include "Records.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvex::service {

// The media type of the text format.
inline constexpr std::string_view MetricsType = "text/plain; version=0.0.4; charset=utf-8";
// Whether a request's target (its query aside) is /metrics, which needs the
// token as the API does.
[[nodiscard]] inline bool isMetricsTarget(std::string_view target)
{
    return target.substr(0, target.find('?')) == "/metrics";
}

class Counters
{
public:
    static constexpr std::size_t EndedByCount = static_cast<std::size_t>(EndedBy::StopAfter) + 1;
    // The HTTP statuses counted one by one: 100 to 599.
    static constexpr int FirstCode = 100;
    static constexpr std::size_t CodeCount = 500;

    // The run's thread.
    void scanEnded(EndedBy by) { bump(m_scansEnded.at(static_cast<std::size_t>(by))); }
    void failureLogged() { bump(m_failures); }
    // The run's count of its status calls (headless::RunSettings), which
    // its thread alone writes.
    [[nodiscard]] std::atomic<std::uint64_t> &statusCallCount() { return m_statusCalls; }
    // The server's thread: a response was sent (or written) with status.
    void responded(int status);

    [[nodiscard]] std::uint64_t scansEnded(EndedBy by) const
    {
        return read(m_scansEnded.at(static_cast<std::size_t>(by)));
    }
    [[nodiscard]] std::uint64_t failures() const { return read(m_failures); }
    [[nodiscard]] std::uint64_t statusCalls() const { return read(m_statusCalls); }
    // The responses with status; 0 for one outside 100 to 599.
    [[nodiscard]] std::uint64_t responses(int status) const;

private:
    using Count = std::atomic<std::uint64_t>;
    static void bump(Count &count) { count.fetch_add(1, std::memory_order_relaxed); }
    static std::uint64_t read(const Count &count) { return count.load(std::memory_order_relaxed); }

    std::array<Count, EndedByCount> m_scansEnded{};
    Count m_failures{0};
    Count m_statusCalls{0};
    std::array<Count, CodeCount> m_responses{};
};

// The process's own figures, as exporters give them; none where the system
// does not tell them.
struct ProcessFigures
{
    double cpuSeconds = 0.0; // user and system
    std::uint64_t residentBytes = 0;
    std::optional<double> startTime; // seconds since the epoch
};

[[nodiscard]] std::optional<ProcessFigures> processFigures();

// What a scrape reads besides the counters and the status, at its time.
struct Scrape
{
    SteadyTime steadyNow;
    std::optional<std::uint64_t> freeBytes; // of the data folder
    std::optional<ProcessFigures> process;
};

// The data folder's free bytes for an unprivileged writer; none without a
// folder, or when the system cannot tell.
[[nodiscard]] std::optional<std::uint64_t> freeBytes(const std::optional<std::string> &folder);

// The exposition of counters, status and scrape.
[[nodiscard]] std::string metricsText(const Counters &counters, const Status &status, const Scrape &scrape);

class Board;

// A scrape of the board's counters and status snapshot, the data folder's
// free space and the process's figures, now.
[[nodiscard]] std::string scrape(Board &board);

// The platform that the program was built for: "linux-x86_64", "windows-x86"...
[[nodiscard]] std::string_view platformName();

} // namespace korvex::service
