// korvex-scan --json: standard output as JSON Lines, one object a line.
#pragma once

#include "ScanRecord.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvex::cli {

// A message of the log, the seq-th, logged now: the fields of the
// service's messages (headless::toJson of a LogLine), the time local.
[[nodiscard]] std::string jsonMessage(const headless::LogLine &line, std::uint64_t seq);

// An ended scan's record, its times local: {"event": "scan-ended", ...record}.
[[nodiscard]] std::string jsonScanEnded(const headless::ScanRecord &scan);

// The service's line once it listens, with --json {"event": "listening",
// "url"}. With --token-file the URL leaves the token out and the line names
// the file: "URL (token in FILE)", or "token_file" in the JSON.
[[nodiscard]] std::string listeningLine(std::string_view url, const std::optional<std::string> &tokenFile, bool json);

} // namespace korvex::cli
