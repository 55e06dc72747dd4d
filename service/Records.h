// What the service reports about the run: its state, the running and the
// last ended scan, and the messages of the log, with their JSON forms.
#pragma once

#include "PanelView.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvex::service {

using SystemTime = std::chrono::system_clock::time_point;
using SteadyTime = std::chrono::steady_clock::time_point;

enum class State { Disconnected, Connecting, Connected, Scanning, Stopping };

[[nodiscard]] std::string_view stateName(State state);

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

struct Status
{
    State state = State::Disconnected;
    std::optional<std::int16_t> deviceId;
    std::optional<ScanRecord> scan;
    std::optional<ScanRecord> lastScan;
    std::int64_t scans = 0;
};

[[nodiscard]] nlohmann::json toJson(const Status &status, std::string_view instance, SteadyTime now);

struct Message
{
    std::uint64_t seq = 0; // from 1
    SystemTime time;
    std::string text;
    PanelView::Tone tone = PanelView::Tone::Step;
    // The message replaced the whole log (the panel sets its log there).
    bool set = false;
    // The scan that was running or ending when it was logged, if any.
    std::optional<std::int64_t> scan;
};

[[nodiscard]] std::string_view toneName(PanelView::Tone tone);
[[nodiscard]] nlohmann::json toJson(const Message &message);

// ISO 8601 in UTC with milliseconds and the offset: 2026-12-25T10:20:00.123+00:00.
[[nodiscard]] std::string isoTime(SystemTime time);

// json as one line of text; bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::string dump(const nlohmann::json &json);

} // namespace korvex::service
