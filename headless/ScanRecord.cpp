#include "ScanRecord.h"

#include <array>
#include <cstdio>

namespace korvex::headless {

std::string_view endedByName(EndedBy by)
{
    constexpr std::array<std::string_view, 5> Names = {"auto-end", "duration", "request", "signal", "failure"};
    return Names.at(static_cast<std::size_t>(by));
}

std::string isoTime(SystemTime time)
{
    using namespace std::chrono;
    const auto millis = floor<milliseconds>(time);
    const auto day = floor<days>(millis);
    const year_month_day date(day);
    const hh_mm_ss clock(millis - day);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03d+00:00", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

std::string dump(const nlohmann::json &json)
{
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json toJson(const ScanRecord &scan, SteadyTime now)
{
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const SteadyTime until = scan.endedSteady.value_or(now);
    nlohmann::json json = {
        {"number", scan.number},
        {"started", isoTime(scan.started)},
        {"auto_end", scan.autoEnd},
        {"max_size_kib", scan.maxSizeKib ? nlohmann::json(*scan.maxSizeKib) : nlohmann::json()},
        {"duration_ms", scan.durationMs ? nlohmann::json(*scan.durationMs) : nlohmann::json()},
        {"elapsed_ms", duration_cast<milliseconds>(until - scan.startedSteady).count()},
    };
    if (scan.ended) {
        json["ended"] = isoTime(*scan.ended);
        json["ended_by"] = endedByName(scan.endedBy);
    }
    return json;
}

} // namespace korvex::headless
