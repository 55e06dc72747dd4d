#include "JsonLines.h"

#include "Quote.h"
#include "Terminal.h"

namespace korvex::cli {

using headless::dump;

std::string jsonMessage(const headless::LogLine &line, std::uint64_t seq)
{
    return dump(headless::toJson(line, seq, localTimestamp(std::chrono::system_clock::now())));
}

std::string jsonScanEnded(const headless::ScanRecord &scan)
{
    nlohmann::json json = {{"event", "scan-ended"}};
    json.update(headless::toJson(scan, scan.endedSteady.value_or(std::chrono::steady_clock::now()), localTimestamp));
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
