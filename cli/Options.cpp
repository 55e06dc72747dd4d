#include "Options.h"

#include "LogMaxSize.h"
#include "Quote.h"

#include <getopt.h>

#include <array>
#include <charconv>
#include <limits>
#include <string_view>

namespace korvex::cli {

namespace {

using std::chrono::milliseconds;

// A whole number of ASCII digits, nothing else, at most max.
std::optional<std::int64_t> wholeNumber(std::string_view text, std::int64_t max)
{
    std::int64_t value = 0;
    const char *const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || text.front() == '-' || error != std::errc{} || stop != end || value > max)
        return std::nullopt;
    return value;
}

// "90" (seconds), "90s", "1500ms", "10min", "2h": a positive time.
std::optional<milliseconds> duration(std::string_view text)
{
    struct Unit
    {
        std::string_view suffix;
        std::int64_t ms;
    };
    constexpr std::array<Unit, 4> Units = {{{"ms", 1}, {"min", 60'000}, {"s", 1000}, {"h", 3'600'000}}};
    std::int64_t unit = 1000;
    for (const Unit &candidate : Units) {
        if (text.ends_with(candidate.suffix)) {
            text.remove_suffix(candidate.suffix.size());
            unit = candidate.ms;
            break;
        }
    }
    // A hundred years is more than any recording; beyond it the deadline
    // would not fit the clock.
    constexpr std::int64_t Longest = 100LL * 366 * 24 * 3'600'000;
    const std::optional<std::int64_t> count = wholeNumber(text, Longest / unit);
    if (!count || *count == 0)
        return std::nullopt;
    return milliseconds(*count * unit);
}

std::string refused(const char *option, std::string_view text, const char *rule)
{
    return std::string("--") + option + ": " + quoted(text) + " " + rule;
}

enum Id : int { MaxSize = 256, NoAutoEnd, Duration, Scans, Continuous, PollInterval, Progress, NoProgress, StopAfter };

} // namespace

Request parseArguments(int argc, char **argv)
{
    static const std::array<option, 13> Long = {{
        {"max-size", required_argument, nullptr, MaxSize},
        {"no-auto-end", no_argument, nullptr, NoAutoEnd},
        {"duration", required_argument, nullptr, Duration},
        {"scans", required_argument, nullptr, Scans},
        {"continuous", no_argument, nullptr, Continuous},
        {"poll-interval", required_argument, nullptr, PollInterval},
        {"progress", no_argument, nullptr, Progress},
        {"no-progress", no_argument, nullptr, NoProgress},
        {"stop-after", required_argument, nullptr, StopAfter},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    }};
    Options options;
    bool sizeGiven = false;
    bool scansGiven = false;
    bool continuous = false;
    // The messages are the program's own; getopt stays quiet.
    opterr = 0;
    optind = 1;
    for (;;) {
        const int id = getopt_long(argc, argv, ":qhV", Long.data(), nullptr);
        if (id == -1)
            break;
        const std::string_view value = optarg != nullptr ? optarg : "";
        switch (id) {
        case MaxSize:
            if (!parseLogMaxSize(value))
                return UsageError{refused("max-size", value, LogMaxSizeRule)};
            options.maxSize = value;
            sizeGiven = true;
            break;
        case NoAutoEnd:
            options.autoEnd = false;
            break;
        case Duration:
            options.duration = duration(value);
            if (!options.duration)
                return UsageError{refused("duration", value,
                                          "is not a positive time: a whole number, then ms, s, min or h (s if none)")};
            break;
        case Scans:
            options.scans = wholeNumber(value, std::numeric_limits<std::int64_t>::max());
            if (!options.scans || *options.scans == 0)
                return UsageError{refused("scans", value, "is not a whole number of scans from 1")};
            scansGiven = true;
            break;
        case Continuous:
            continuous = true;
            break;
        case PollInterval: {
            const std::optional<std::int64_t> ms = wholeNumber(value, std::numeric_limits<std::int32_t>::max());
            if (!ms)
                return UsageError{
                    refused("poll-interval", value, "is not a whole number of milliseconds from 0 to 2147483647")};
            options.pollInterval = milliseconds(*ms);
            break;
        }
        case Progress:
        case NoProgress:
            options.progress = id == Progress;
            break;
        case StopAfter:
            options.stopAfter = duration(value);
            if (!options.stopAfter)
                return UsageError{refused("stop-after", value, "is not a positive time")};
            break;
        case 'q':
            options.quiet = true;
            break;
        case 'h':
            return ShowHelp{};
        case 'V':
            return ShowVersion{};
        case ':':
            return UsageError{std::string(argv[optind - 1]) + " needs a value"};
        default:
            // An unknown short option is named by optopt, a long one only by
            // the argument getopt has just passed.
            return UsageError{"unknown option "
                              + quoted(optopt != 0 ? std::string{'-', static_cast<char>(optopt)} : argv[optind - 1])};
        }
    }
    if (optind < argc)
        return UsageError{std::string("unexpected argument ") + quoted(argv[optind])
                          + ": korvex-scan takes options only"};
    if (sizeGiven && !options.autoEnd)
        return UsageError{"--max-size and --no-auto-end cannot be given together"};
    if (scansGiven && continuous)
        return UsageError{"--scans and --continuous cannot be given together"};
    if (continuous)
        options.scans.reset();
    if (!options.autoEnd)
        options.maxSize.clear();
    return options;
}

std::string helpText()
{
    return R"(Usage: korvex-scan [OPTION]...
Connects to the data-acquisition device, then runs one scan or a series of
scans, each ending by itself once the device library's data log reaches the
maximum size, after --duration, or on Ctrl+C. The device library writes the
voltages to its data logs; every step is reported on standard output, one
line each, after the local time.

  --max-size KIB        end a scan by itself once its data log reaches KIB
                        KiB (a whole number from 1 to 2147483647; default
                        5000)
  --no-auto-end         no automatic end: the scan ends after --duration or
                        on Ctrl+C only
  --duration TIME       end each scan after TIME: a whole number with ms, s,
                        min or h (90, 90s, 1500ms, 10min, 2h; seconds if no
                        unit)
  --scans N             N scans, one after the other (default 1)
  --continuous          scan after scan, until stopped: a long recording as a
                        series of data logs, each at most the maximum size
  --poll-interval MS    pause MS milliseconds between two status calls
                        (default 1; 0 polls back to back)
  -q, --quiet           report failures only
  -h, --help            show this help and exit
  -V, --version         show the version and exit

Ctrl+C, SIGTERM and SIGHUP (on Windows Ctrl+C, Ctrl+Break and closing the
console) end the running scan as EndScan does, then end the program; a stop
is never cut short. When standard error is a terminal, a progress line is
shown there.

Exit status:
  0    every scan ran and ended
  1    the device library or the device failed (not found, failed to connect,
       failed to start)
  2    bad command line; the device was not touched
  128+N  stopped by signal N after the running scan was ended (130 Ctrl+C,
       143 SIGTERM, 129 SIGHUP; on Windows 130 Ctrl+C, 149 Ctrl+Break, 129
       the console closed, 143 log-off or shut-down)
)";
}

} // namespace korvex::cli
