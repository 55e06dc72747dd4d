#include "ScanRecord.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace korvex::headless {

std::string_view endedByName(EndedBy by)
{
    constexpr std::array<std::string_view, 6> Names = {"auto-end", "duration", "request",
                                                       "signal",   "failure",  "stop-after"};
    return Names.at(static_cast<std::size_t>(by));
}

std::string_view toneName(PanelView::Tone tone) { return tone == PanelView::Tone::Failure ? "failure" : "step"; }

std::string isoTime(SystemTime time, std::chrono::minutes offset)
{
    using namespace std::chrono;
    const auto millis = floor<milliseconds>(time + offset);
    const auto day = floor<days>(millis);
    const year_month_day date(day);
    const hh_mm_ss clock(millis - day);
    const long long away = std::llabs(offset.count());
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03d%c%02lld:%02lld", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()),
                  offset.count() < 0 ? '-' : '+', away / 60, away % 60);
    return text;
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

nlohmann::json toJson(const ScanRecord &scan, SteadyTime now, TimeText timeText)
{
    const auto time = [timeText](SystemTime at) { return timeText ? timeText(at) : isoTime(at); };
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
    };
    if (scan.ended) {
        json["ended"] = time(*scan.ended);
        json["ended_by"] = endedByName(scan.endedBy);
    }
    return json;
}

} // namespace korvex::headless
