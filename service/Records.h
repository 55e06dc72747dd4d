// What the service reports about the run: its state, the running and the
// last ended scan, and the messages of the log, with their JSON forms. The
// scan's record is the run's (headless/ScanRecord.h).
#pragma once

#include "PanelView.h"
#include "ScanRecord.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvex::service {

using headless::dump;
using headless::EndedBy;
using headless::isoTime;
using headless::ScanRecord;
using headless::SteadyTime;
using headless::SystemTime;
using headless::toJson;

enum class State { Disconnected, Connecting, Connected, Scanning, Stopping };

[[nodiscard]] std::string_view stateName(State state);

struct Status
{
    State state = State::Disconnected;
    std::optional<std::int16_t> deviceId;
    std::optional<ScanRecord> scan;
    std::optional<ScanRecord> lastScan;
    std::int64_t scans = 0;
    // Where the data logs go, in UTF-8; none when neither --data-folder nor
    // the device library tells it.
    std::optional<std::string> dataFolder;
    // Free space below this fails a start and warns during a scan (--min-free).
    std::uint64_t minFreeBytes = 0;
    // Its free space as last measured: at a connect, a start, and while a
    // scan runs.
    std::optional<std::uint64_t> freeBytes;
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

[[nodiscard]] nlohmann::json toJson(const Message &message);

} // namespace korvex::service
