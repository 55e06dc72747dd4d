// The record of one scan that the front ends without a window report (the
// service's status and replies, korvex-scan --json), with its JSON form.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvex::headless {

using SystemTime = std::chrono::system_clock::time_point;
using SteadyTime = std::chrono::steady_clock::time_point;

// Why a scan ended.
enum class EndedBy { AutoEnd, Duration, Request, Signal, Failure };

[[nodiscard]] std::string_view endedByName(EndedBy by);

struct ScanRecord
{
    std::int64_t number = 0; // from 1, in the order the scans started
    SystemTime started;
    SteadyTime startedSteady;
    bool autoEnd = true;
    std::optional<std::int32_t> maxSizeKib; // none without the automatic end
    std::optional<std::int64_t> durationMs;
    // Once ended:
    std::optional<SystemTime> ended;
    std::optional<SteadyTime> endedSteady;
    EndedBy endedBy = EndedBy::AutoEnd;
};

// The running scan's JSON with its elapsed time at now; an ended one's
// adds "ended" and "ended_by".
[[nodiscard]] nlohmann::json toJson(const ScanRecord &scan, SteadyTime now);

// ISO 8601 in UTC with milliseconds and the offset: 2026-12-25T10:20:00.123+00:00.
[[nodiscard]] std::string isoTime(SystemTime time);

// json as one line of text; bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::string dump(const nlohmann::json &json);

} // namespace korvex::headless
