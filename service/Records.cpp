#include "Records.h"

#include "ProgramVersion.h"

#include <array>

namespace korvex::service {

std::string_view stateName(State state)
{
    constexpr std::array<std::string_view, 5> Names = {"disconnected", "connecting", "connected", "scanning",
                                                       "stopping"};
    return Names.at(static_cast<std::size_t>(state));
}

nlohmann::json toJson(const Status &status, std::string_view instance, SteadyTime now)
{
    return {
        {"state", stateName(status.state)},
        {"device_id", status.deviceId ? nlohmann::json(*status.deviceId) : nlohmann::json()},
        {"scan", status.scan ? toJson(*status.scan, now, nullptr, headless::Markers::Counted) : nlohmann::json()},
        {"last_scan",
         status.lastScan ? toJson(*status.lastScan, now, nullptr, headless::Markers::Counted) : nlohmann::json()},
        {"data_folder",
         status.dataFolder
             ? nlohmann::json{{"path", *status.dataFolder},
                              {"free_bytes", status.freeBytes ? nlohmann::json(*status.freeBytes) : nlohmann::json()},
                              {"min_free_bytes", status.minFreeBytes}}
             : nlohmann::json()},
        {"scans", status.scans},
        {"instance", instance},
        {"version", ProgramVersion},
    };
}

nlohmann::json toJson(const Message &message)
{
    return toJson(
        headless::LogLine{.text = message.text, .tone = message.tone, .set = message.set, .scan = message.scan},
        message.seq, isoTime(message.time));
}

} // namespace korvex::service
