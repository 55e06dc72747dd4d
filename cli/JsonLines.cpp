#include "JsonLines.h"

#include "Quote.h"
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

std::string listeningLine(std::string_view url, const std::optional<std::string> &tokenFile, bool json)
{
    if (json) {
        nlohmann::json record = {{"event", "listening"}, {"url", url}};
        if (tokenFile)
            record["token_file"] = *tokenFile;
        return dump(record);
    }
    if (!tokenFile)
        return std::string(url);
    // The file as given; in quotes, as a message quotes a name, when it
    // holds what would break the line or make it read two ways. The
    // backslashes of a Windows path alone need no quotes.
    std::string plain = *tokenFile;
    std::erase(plain, '\\');
    const bool asGiven = korvex::quoted(plain, std::string::npos) == '"' + plain + '"';
    return std::string(url) + " (token in " + (asGiven ? *tokenFile : korvex::quoted(*tokenFile, std::string::npos))
           + ")";
}

} // namespace korvex::cli
