// korvex-scan's command line: what a run is asked to do, read from its
// arguments before anything touches the device.
#pragma once

#include "ExitStatus.h"
#include "Recording.h"
#include "StartSettings.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvex::cli {

struct Options
{
    // Each scan's: --max-size (empty with --no-auto-end), --no-auto-end,
    // --duration.
    headless::StartSettings start;
    // How many scans, one after the other; none: until stopped.
    std::optional<std::int64_t> scans = 1;
    std::chrono::milliseconds pollInterval{1};
    bool quiet = false;
    std::optional<bool> progress; // none: drawn only when stderr is a terminal and stdout is not a pipe
    // The whole run ends this long after its start, the running scan as
    // EndScan ends it; none: no such end.
    std::optional<std::chrono::milliseconds> stopAfter;
    // Standard output as JSON Lines.
    bool json = false;
    // --serve [ADDRESS:]PORT: the run as a local HTTP/JSON service (service/).
    std::optional<std::string> serve;
    std::optional<std::string> tokenFile;
    bool connectAtStart = false;
    std::vector<std::string> allowedHosts;
    // The data folder, its guards, the journal and the command after each
    // scan.
    headless::RecordSettings record{};
    // One marker a line from standard input, on the running scan.
    bool markersFromStdin = false;
};

// What the arguments ask for: a run, the help or the version text, or
// nothing at all because they are wrong (the one line that says why).
struct ShowHelp
{};
struct ShowVersion
{};
struct UsageError
{
    std::string message;
};
using Request = std::variant<Options, ShowHelp, ShowVersion, UsageError>;

// Reads the arguments (UTF-8, argv[0] the program) by the option table in
// Options.cpp: GNU style, "--name=value" or "--name value", a long name
// shortened as long as it stays unambiguous, short flags one by one or
// together ("-qV"), "--" before arguments that are not options.
[[nodiscard]] Request parseArguments(int argc, char **argv);

// The text of --help: usage, options and exit statuses.
[[nodiscard]] std::string helpText();

} // namespace korvex::cli
