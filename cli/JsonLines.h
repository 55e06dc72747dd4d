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

// The service's URL once it listens: {"event": "listening", "url"}.
[[nodiscard]] std::string jsonListening(std::string_view url);

} // namespace korvex::cli
