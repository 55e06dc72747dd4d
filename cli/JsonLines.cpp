#include "JsonLines.h"

namespace korvex::cli {

namespace {

// One line; bytes that are not UTF-8 become U+FFFD rather than end the run.
std::string line(const nlohmann::json &json)
{
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string jsonMessage(std::string_view time, std::string_view text, bool failure, std::optional<std::int64_t> scan)
{
    return line({{"time", time},
                 {"text", text},
                 {"tone", failure ? "failure" : "step"},
                 {"scan", scan ? nlohmann::json(*scan) : nlohmann::json()}});
}

std::string jsonScanEnded(const nlohmann::json &record)
{
    nlohmann::json json = {{"event", "scan-ended"}};
    json.update(record);
    return line(json);
}

std::string jsonListening(std::string_view url) { return line({{"event", "listening"}, {"url", url}}); }

} // namespace korvex::cli
