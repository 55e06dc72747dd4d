#include "JsonLines.h"

#include "ScanRecord.h"

namespace korvex::cli {

using headless::dump;

std::string jsonMessage(std::string_view time, std::string_view text, bool failure, std::optional<std::int64_t> scan)
{
    return dump({{"time", time},
                 {"text", text},
                 {"tone", failure ? "failure" : "step"},
                 {"scan", scan ? nlohmann::json(*scan) : nlohmann::json()}});
}

std::string jsonScanEnded(const nlohmann::json &record)
{
    nlohmann::json json = {{"event", "scan-ended"}};
    json.update(record);
    return dump(json);
}

std::string jsonListening(std::string_view url) { return dump({{"event", "listening"}, {"url", url}}); }

} // namespace korvex::cli
