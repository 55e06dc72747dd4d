#include "ScanRecord.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace korvex::headless {

std::string_view endedByName(EndedBy by)
{
    constexpr std::array<std::string_view, 6> Names = {"auto-end", "duration", "request",
                                                       "signal",   "failure",  "stop-after"};
    return Names.at(static_cast<std::size_t>(by));
}

std::string_view endedByReason(EndedBy by)
{
    constexpr std::array<std::string_view, 6> Reasons = {"the device library ended it by itself",
                                                         "its duration was over",
                                                         "a stop was requested",
                                                         "a stop signal",
                                                         "a failure",
                                                         "the run's time (--stop-after) was over"};
    return Reasons.at(static_cast<std::size_t>(by));
}

std::chrono::minutes localOffset(SystemTime time)
{
    using namespace std::chrono;
    const std::time_t seconds = system_clock::to_time_t(time);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    // The local fields read as if they were UTC, less the time itself.
    const sys_days day = year(local.tm_year + 1900) / (local.tm_mon + 1) / local.tm_mday;
    const sys_seconds asUtc = day + hours(local.tm_hour) + minutes(local.tm_min) + std::chrono::seconds(local.tm_sec);
    return duration_cast<minutes>(asUtc - sys_seconds(std::chrono::seconds(seconds)));
}

std::string offsetText(std::chrono::minutes offset)
{
    const long long away = std::llabs(offset.count());
    char text[48];
    std::snprintf(text, sizeof text, "%c%02lld:%02lld", offset.count() < 0 ? '-' : '+', away / 60, away % 60);
    return text;
}

std::string_view toneName(PanelView::Tone tone) { return tone == PanelView::Tone::Failure ? "failure" : "step"; }

std::string isoTime(SystemTime time, std::chrono::minutes offset)
{
    using namespace std::chrono;
    const auto millis = floor<milliseconds>(time + offset);
    const auto day = floor<days>(millis);
    const year_month_day date(day);
    const hh_mm_ss clock(millis - day);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text + offsetText(offset);
}

std::string dump(const nlohmann::json &json)
{
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json toJson(const LogLine &line, std::uint64_t seq, std::string_view time)
{
    return {{"seq", seq},        {"time", time},
            {"text", line.text}, {"tone", toneName(line.tone)},
            {"set", line.set},   {"scan", line.scan ? nlohmann::json(*line.scan) : nlohmann::json()}};
}

namespace {

std::string timeIn(TimeText timeText, SystemTime at) { return timeText ? timeText(at) : isoTime(at); }

} // namespace

nlohmann::json toJson(const DataLogFigures &log, TimeText timeText)
{
    return {{"path", log.path},
            {"bytes", log.bytes},
            {"bytes_per_s", log.bytesPerS},
            {"last_growth", log.lastGrowth ? nlohmann::json(timeIn(timeText, *log.lastGrowth)) : nlohmann::json()}};
}

nlohmann::json toJson(const Marker &marker, TimeText timeText)
{
    return {{"at_ms", marker.at.count()}, {"time", timeIn(timeText, marker.time)}, {"text", marker.text}};
}

nlohmann::json markersJson(const std::vector<Marker> &markers, TimeText timeText)
{
    nlohmann::json list = nlohmann::json::array();
    for (const Marker &marker : markers)
        list.push_back(toJson(marker, timeText));
    return list;
}

nlohmann::json toJson(const ScanRecord &scan, SteadyTime now, TimeText timeText, Markers markers)
{
    const auto time = [timeText](SystemTime at) { return timeIn(timeText, at); };
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const SteadyTime until = scan.endedSteady.value_or(now);
    nlohmann::json json = {
        {"number", scan.number},
        {"started", time(scan.started)},
        {"auto_end", scan.autoEnd},
        {"max_size_kib", scan.maxSizeKib ? nlohmann::json(*scan.maxSizeKib) : nlohmann::json()},
        {"duration_ms", scan.durationMs ? nlohmann::json(*scan.durationMs) : nlohmann::json()},
        {"elapsed_ms", duration_cast<milliseconds>(until - scan.startedSteady).count()},
        {"data_log", scan.dataLog ? toJson(*scan.dataLog, timeText) : nlohmann::json()},
        {"marker_count", scan.markerCount},
    };
    if (markers == Markers::Listed)
        json["markers"] = markersJson(scan.markers, timeText);
    if (scan.ended) {
        json["ended"] = time(*scan.ended);
        json["ended_by"] = endedByName(scan.endedBy);
    }
    return json;
}

} // namespace korvex::headless
