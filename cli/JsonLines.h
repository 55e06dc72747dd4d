// korvex-scan --json: standard output as JSON Lines, one object a line.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvex::cli {

// A message of the log: {"time", "text", "tone", "scan"}; tone is "step"
// or "failure", scan the number of the scan it belongs to, or null.
[[nodiscard]] std::string jsonMessage(std::string_view time, std::string_view text, bool failure,
                                      std::optional<std::int64_t> scan);

// An ended scan's record: {"event": "scan-ended", ...record}.
[[nodiscard]] std::string jsonScanEnded(const nlohmann::json &record);

// The service's line once it listens, with --json {"event": "listening",
// "url"}. With --token-file the URL leaves the token out and the line names
// the file: "URL (token in FILE)", or "token_file" in the JSON.
[[nodiscard]] std::string listeningLine(std::string_view url, const std::optional<std::string> &tokenFile, bool json);

} // namespace korvex::cli
