#include "Options.h"

#include "LogMaxSize.h"
#include "Quote.h"
#include "Service.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string_view>
#include <variant>

namespace korvex::cli {

namespace {

using std::chrono::milliseconds;

// Text joined at compile time: a help paragraph that names a constant.
template <std::size_t... N>
constexpr auto joined(const char (&...parts)[N])
{
    std::array<char, (N + ...) - sizeof...(N) + 1> text{};
    std::size_t at = 0;
    for (const std::string_view part : {std::string_view(parts, N - 1)...})
        for (const char c : part)
            text.at(at++) = c;
    return text;
}

constexpr auto MaxSizeText =
    joined("end a scan by itself once its data log reaches KIB KiB (a whole number from 1 to 2147483647; default ",
           LogMaxSizeDefault, ")");
constexpr std::string_view MaxSizeHelp(MaxSizeText.data(), MaxSizeText.size() - 1);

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

// The units of a time, in microseconds, so that "0.5ms" is seen to be
// below the least time rather than rounded up to it.
struct Unit
{
    std::string_view name;
    std::int64_t us;
};
constexpr std::array<Unit, 6> Units = {{
    {"ms", 1000},
    {"s", 1'000'000},
    {"sec", 1'000'000},
    {"m", 60'000'000},
    {"min", 60'000'000},
    {"h", 3'600'000'000},
}};
// A hundred years is more than any recording; beyond it a deadline would
// not fit the clock.
constexpr std::int64_t LongestUs = 100LL * 366 * 24 * 3'600'000'000;

// "90" (seconds), "1.5s", "1500ms", "10m", "0.25h", "1h30min", "1h 30min":
// one or more terms of a decimal number and a unit, added up; a number
// without a unit is seconds and stands alone. From 1 ms to a hundred years,
// rounded to the millisecond.
std::optional<milliseconds> duration(std::string_view text)
{
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto span = [&text](auto belongs) {
        std::size_t length = 0;
        while (length < text.size() && belongs(text[length]))
            ++length;
        const std::string_view taken = text.substr(0, length);
        text.remove_prefix(length);
        return taken;
    };
    std::int64_t total = 0;
    for (bool first = true; first || !text.empty(); first = false) {
        if (!first)
            span([](char c) { return c == ' '; });
        const std::string_view whole = span(isDigit);
        std::string_view fraction;
        if (text.starts_with('.')) {
            text.remove_prefix(1);
            fraction = span(isDigit);
            if (fraction.empty())
                return std::nullopt;
        }
        const std::string_view unitName = span([](char c) { return c >= 'a' && c <= 'z'; });
        if (whole.empty() && fraction.empty())
            return std::nullopt;
        std::int64_t unit = 1'000'000;
        if (!unitName.empty()) {
            const auto *const found = std::find_if(
                Units.begin(), Units.end(), [unitName](const Unit &candidate) { return candidate.name == unitName; });
            if (found == Units.end())
                return std::nullopt;
            unit = found->us;
        } else if (!first || !text.empty()) {
            return std::nullopt;
        }
        const std::optional<std::int64_t> count = whole.empty() ? 0 : wholeNumber(whole, LongestUs / unit);
        if (!count)
            return std::nullopt;
        // 0.d1d2d3... of the unit, from the last digit back, each step exact
        // but for what lies below a microsecond.
        std::int64_t part = 0;
        for (std::size_t at = fraction.size(); at-- > 0;)
            part = (part + (fraction[at] - '0') * unit) / 10;
        total += *count * unit + part;
        if (total > LongestUs)
            return std::nullopt;
    }
    if (total < 1000)
        return std::nullopt;
    return milliseconds((total + 500) / 1000);
}

// How a time is written, for --help and for a refused one.
std::string timeForm()
{
    std::string units;
    for (const Unit &unit : Units)
        units += (units.empty() ? "" : ", ") + std::string(unit.name);
    return "a number and a unit (" + units
           + "), as 90s, 1.5s, 10m or 0.25h, or several added up, as 1h30m or \"1h 30min\"; a number alone is "
             "seconds; from 1ms to 100 years";
}

// The units of a size, in bytes.
struct SizeUnit
{
    std::string_view name;
    unsigned shift;
};
constexpr std::array<SizeUnit, 8> SizeUnits = {{
    {"K", 10},
    {"KiB", 10},
    {"M", 20},
    {"MiB", 20},
    {"G", 30},
    {"GiB", 30},
    {"T", 40},
    {"TiB", 40},
}};

// "1073741824", "1G", "1GiB", "512M", "0": a whole number of bytes, or of a
// unit of 1024s; at most 2^60 bytes.
std::optional<std::uint64_t> size(std::string_view text)
{
    const std::size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
    const std::string_view unitName = text.substr(digits);
    unsigned shift = 0;
    if (!unitName.empty()) {
        const auto *const found = std::find_if(SizeUnits.begin(), SizeUnits.end(),
                                               [unitName](const SizeUnit &unit) { return unit.name == unitName; });
        if (found == SizeUnits.end())
            return std::nullopt;
        shift = found->shift;
    }
    constexpr std::int64_t Most = std::int64_t{1} << 60U;
    const std::optional<std::int64_t> count = wholeNumber(text.substr(0, digits), Most >> shift);
    if (!count)
        return std::nullopt;
    return static_cast<std::uint64_t>(*count) << shift;
}

constexpr std::string_view SizeForm = "a whole number of bytes, or of K, M, G or T (KiB, MiB, GiB, TiB), as 1G or 500M";

// A time as duration() reads it, or 0 for none.
std::optional<milliseconds> durationOrZero(std::string_view text)
{
    if (text == "0")
        return milliseconds::zero();
    return duration(text);
}

// What reading the arguments comes to so far: the options, and help or
// version once asked for, which ends the reading.
struct Reading
{
    Options options;
    std::optional<Request> answer;
};

// The rule a refused value breaks, said after its quote; none: taken.
using Refusal = std::optional<std::string>;

// One of korvex-scan's options. The parsing and --help are made from these
// rows alone: an option is added by adding its row.
struct Row
{
    std::string_view name;     // --name
    char letter;               // -letter, or 0 for none
    std::string_view argument; // the value's name in the help; empty: a flag, which takes no value
    std::string_view help;     // one paragraph, wrapped by helpText
    Refusal (*take)(Reading &, std::string_view value);
};

constexpr std::array Rows = {
    Row{"max-size", 0, "KIB", MaxSizeHelp,
        [](Reading &reading, std::string_view value) -> Refusal {
            if (!parseLogMaxSize(value))
                return LogMaxSizeRule;
            reading.options.start.maxSize = value;
            return {};
        }},
    Row{"no-auto-end", 0, "", "no automatic end: a scan ends after --duration, --stop-after or on Ctrl+C only",
        [](Reading &reading, std::string_view) -> Refusal {
            reading.options.start.autoEnd = false;
            reading.options.start.maxSize.clear();
            return {};
        }},
    Row{"duration", 0, "TIME", "end each scan after TIME, unless it ended by itself before",
        [](Reading &reading, std::string_view value) -> Refusal {
            reading.options.start.duration = duration(value);
            if (!reading.options.start.duration)
                return "is not a time: " + timeForm();
            return {};
        }},
    Row{"scans", 0, "N", "N scans, one after the other (default 1)",
        [](Reading &reading, std::string_view value) -> Refusal {
            reading.options.scans = wholeNumber(value, std::numeric_limits<std::int64_t>::max());
            if (!reading.options.scans || *reading.options.scans == 0)
                return "is not a whole number of scans from 1";
            return {};
        }},
    Row{"continuous", 0, "",
        "scan after scan, until stopped: a long recording as a series of data logs, each at most the maximum size",
        [](Reading &reading, std::string_view) -> Refusal {
            reading.options.scans.reset();
            return {};
        }},
    Row{"stop-after", 0, "TIME",
        "end the whole run TIME after its start: the running scan is ended as EndScan does, and the exit status is 0",
        [](Reading &reading, std::string_view value) -> Refusal {
            reading.options.stopAfter = duration(value);
            if (!reading.options.stopAfter)
                return "is not a time: " + timeForm();
            return {};
        }},
    Row{"poll-interval", 0, "MS",
        "pause MS milliseconds between two status calls (a whole number from 0 to 2147483647; default 1; 0 polls "
        "back to back)",
        [](Reading &reading, std::string_view value) -> Refusal {
            const std::optional<std::int64_t> ms = wholeNumber(value, std::numeric_limits<std::int32_t>::max());
            if (!ms)
                return "is not a whole number of milliseconds from 0 to 2147483647";
            reading.options.pollInterval = milliseconds(*ms);
            return {};
        }},
    Row{"serve", 0, "[ADDRESS:]PORT",
        "run as a local HTTP/JSON service on ADDRESS (default 127.0.0.1) and PORT (0: a free one): print the URL, "
        "then connect and scan on its requests only; --max-size, --no-auto-end and --duration are the defaults of a "
        "start",
        [](Reading &reading, std::string_view value) -> Refusal {
            if (!service::isListenAddress(value))
                return "is not [ADDRESS:]PORT: an IP address, then a port from 0 to 65535";
            reading.options.serve = value;
            return {};
        }},
    Row{"token-file", 0, "FILE",
        "with --serve: the token in FILE, made there (mode 0600) when FILE is missing, which the printed URL then "
        "leaves out, naming FILE; otherwise a new one each start",
        [](Reading &reading, std::string_view value) -> Refusal {
            reading.options.tokenFile = value;
            return {};
        }},
    // The waits as service/Service.h has them.
    Row{"connect-at-start", 0, "",
        "with --serve: connect once listening; while no device is found, try again after 1 s, then after twice "
        "the wait before, at most 60 s, until connected or stopped",
        [](Reading &reading, std::string_view) -> Refusal {
            reading.options.connectAtStart = true;
            return {};
        }},
    Row{"allow-host", 0, "NAME",
        "with --serve on an address that is not a loopback one: a Host name that requests may use (repeatable)",
        [](Reading &reading, std::string_view value) -> Refusal {
            reading.options.allowedHosts.emplace_back(value);
            return {};
        }},
    Row{"data-folder", 0, "DIR",
        "the folder where the device library writes its data logs, when it does not tell it itself (the simulated "
        "library does): each scan's data log is found there and its size followed, the free space guarded, and "
        "the journal kept",
        [](Reading &reading, std::string_view value) -> Refusal {
            if (value.empty())
                return "is not a folder";
            reading.options.record.dataFolder = std::filesystem::path(std::u8string(value.begin(), value.end()));
            return {};
        }},
    Row{"min-free", 0, "SIZE",
        "free space to keep in the data folder (default 1G): a start is refused when less than the maximum size "
        "plus SIZE is free, and a scan warns once when free space falls below SIZE; 0: no guard",
        [](Reading &reading, std::string_view value) -> Refusal {
            const std::optional<std::uint64_t> bytes = size(value);
            if (!bytes)
                return "is not a size: " + std::string(SizeForm);
            reading.options.record.minFreeBytes = *bytes;
            return {};
        }},
    Row{"stall-warning", 0, "TIME",
        "warn once when a scan's data log has not grown for TIME (default 10s; 0: never); the scan goes on",
        [](Reading &reading, std::string_view value) -> Refusal {
            const std::optional<milliseconds> time = durationOrZero(value);
            if (!time)
                return "is not a time: " + timeForm() + ", or 0";
            reading.options.record.stallWarning = *time;
            return {};
        }},
    Row{"journal", 0, "FILE",
        "append a JSON line to FILE at each scan's start and end (default: korvex-scans.jsonl in the data folder, "
        "when it is known)",
        [](Reading &reading, std::string_view value) -> Refusal {
            if (value.empty())
                return "is not a file";
            reading.options.record.journal = std::filesystem::path(std::u8string(value.begin(), value.end()));
            return {};
        }},
    Row{"no-journal", 0, "", "keep no journal of scans",
        [](Reading &reading, std::string_view) -> Refusal {
            reading.options.record.noJournal = true;
            return {};
        }},
    Row{"markers-from-stdin", 0, "", "put a marker with each line of standard input on the running scan",
        [](Reading &reading, std::string_view) -> Refusal {
            reading.options.markersFromStdin = true;
            return {};
        }},
    Row{"on-scan-end", 0, "COMMAND",
        "run COMMAND through the shell after each scan, one at a time, with KORVEX_DATA_LOG, KORVEX_SCAN_NUMBER, "
        "KORVEX_ENDED_BY and KORVEX_JOURNAL in its environment; its output goes to standard error",
        [](Reading &reading, std::string_view value) -> Refusal {
            if (value.empty())
                return "is not a command";
            reading.options.record.onScanEnd = value;
            return {};
        }},
    Row{"on-scan-end-wait", 0, "TIME",
        "at the end of the run, wait at most TIME for the --on-scan-end command that runs (default 30s; 0: no "
        "wait); one still running is left running",
        [](Reading &reading, std::string_view value) -> Refusal {
            const std::optional<milliseconds> time = durationOrZero(value);
            if (!time)
                return "is not a time: " + timeForm() + ", or 0";
            reading.options.record.onScanEndWait = *time;
            return {};
        }},
    Row{"json", 0, "", "standard output as JSON Lines: each message, each ended scan's record",
        [](Reading &reading, std::string_view) -> Refusal {
            reading.options.json = true;
            return {};
        }},
    Row{"progress", 0, "",
        "draw the progress line on standard error even when it is not a terminal or standard output is a pipe",
        [](Reading &reading, std::string_view) -> Refusal {
            reading.options.progress = true;
            return {};
        }},
    Row{"no-progress", 0, "", "never draw the progress line",
        [](Reading &reading, std::string_view) -> Refusal {
            reading.options.progress = false;
            return {};
        }},
    Row{"quiet", 'q', "", "report failures only",
        [](Reading &reading, std::string_view) -> Refusal {
            reading.options.quiet = true;
            return {};
        }},
    Row{"help", 'h', "", "show this help and exit",
        [](Reading &reading, std::string_view) -> Refusal {
            reading.answer = ShowHelp{};
            return {};
        }},
    Row{"version", 'V', "", "show the version and exit",
        [](Reading &reading, std::string_view) -> Refusal {
            reading.answer = ShowVersion{};
            return {};
        }},
};

static_assert(service::ConnectRetryFirst == std::chrono::seconds(1)
              && service::ConnectRetryLongest == std::chrono::seconds(60));
// The defaults as the rows' help has them.
static_assert(headless::DefaultMinFreeBytes == std::uint64_t{1} << 30U
              && headless::DefaultStallWarning == std::chrono::seconds(10)
              && headless::DefaultOnScanEndWait == std::chrono::seconds(30)
              && headless::JournalName == "korvex-scans.jsonl");

// Options that contradict each other, by name.
constexpr std::array<std::array<std::string_view, 2>, 7> Exclusive = {{
    {"journal", "no-journal"},
    {"serve", "markers-from-stdin"},
    {"max-size", "no-auto-end"},
    {"scans", "continuous"},
    {"serve", "scans"},
    {"serve", "continuous"},
    {"serve", "stop-after"},
}};
// Options that mean something only beside another: {option, what it needs}.
constexpr std::array<std::array<std::string_view, 2>, 4> Needs = {{
    {"on-scan-end-wait", "on-scan-end"},
    {"token-file", "serve"},
    {"allow-host", "serve"},
    {"connect-at-start", "serve"},
}};

constexpr std::size_t rowOf(std::string_view name)
{
    for (std::size_t row = 0; row < Rows.size(); ++row)
        if (Rows.at(row).name == name)
            return row;
    return Rows.size();
}

// Every name and letter once, and the contradictions named by the rows' names.
static_assert(std::ranges::all_of(Rows, [](const Row &row) {
    return std::ranges::count(Rows, row.name, &Row::name) == 1
           && (row.letter == 0 || std::ranges::count(Rows, row.letter, &Row::letter) == 1);
}));
constexpr bool namesRows(const auto &pairs)
{
    return std::ranges::all_of(
        pairs, [](const auto &pair) { return rowOf(pair[0]) != Rows.size() && rowOf(pair[1]) != Rows.size(); });
}
static_assert(namesRows(Exclusive) && namesRows(Needs));

// The row of a long name, given whole or shortened to an unambiguous
// start; or the message that says why there is none.
std::variant<std::size_t, std::string> longRow(std::string_view name)
{
    if (const std::size_t exact = rowOf(name); exact != Rows.size())
        return exact;
    std::size_t found = Rows.size();
    std::string candidates;
    for (std::size_t row = 0; row < Rows.size(); ++row) {
        if (name.empty() || !Rows[row].name.starts_with(name))
            continue;
        found = found == Rows.size() ? row : Rows.size() + 1;
        candidates += (candidates.empty() ? "--" : ", --") + std::string(Rows[row].name);
    }
    if (found == Rows.size())
        return "unknown option " + korvex::quoted("--" + std::string(name));
    if (found > Rows.size())
        return "option " + korvex::quoted("--" + std::string(name)) + " is ambiguous: " + candidates;
    return found;
}

} // namespace

Request parseArguments(int argc, char **argv)
{
    Reading reading;
    std::array<bool, Rows.size()> given{};
    const char *stray = nullptr;
    // Takes one option's value; an answer to return if that ends the reading.
    const auto take = [&](std::size_t row, std::string_view value) -> std::optional<Request> {
        given.at(row) = true;
        if (const Refusal refusal = Rows.at(row).take(reading, value))
            return UsageError{"--" + std::string(Rows.at(row).name) + ": " + korvex::quoted(value) + " " + *refusal};
        return reading.answer;
    };
    // The value of an option that takes one from the next argument.
    const auto next = [&](int &at) -> std::optional<std::string_view> {
        if (at + 1 >= argc)
            return std::nullopt;
        return argv[++at];
    };
    const auto needsValue = [](std::size_t row) {
        return UsageError{"--" + std::string(Rows.at(row).name) + " needs a value"};
    };
    for (int at = 1; at < argc; ++at) {
        const std::string_view argument = argv[at];
        if (argument == "--") {
            if (stray == nullptr && at + 1 < argc)
                stray = argv[at + 1];
            break;
        }
        if (argument.starts_with("--")) {
            const std::size_t equals = argument.find('=');
            const auto found = longRow(argument.substr(2, equals == std::string_view::npos ? equals : equals - 2));
            if (const auto *message = std::get_if<std::string>(&found))
                return UsageError{*message};
            const std::size_t row = std::get<std::size_t>(found);
            std::optional<std::string_view> value;
            if (equals != std::string_view::npos)
                value = argument.substr(equals + 1);
            if (Rows.at(row).argument.empty() && value)
                return UsageError{"--" + std::string(Rows.at(row).name) + " takes no value"};
            if (!Rows.at(row).argument.empty() && !value && !(value = next(at)))
                return needsValue(row);
            if (auto answer = take(row, value.value_or("")))
                return *answer;
        } else if (argument.size() > 1 && argument.front() == '-') {
            // Short flags, one or several; one that takes a value takes the
            // rest of the argument, or else the next one.
            for (std::size_t letter = 1; letter < argument.size(); ++letter) {
                const auto *const found = std::find_if(Rows.begin(), Rows.end(), [&](const Row &candidate) {
                    return candidate.letter != 0 && candidate.letter == argument[letter];
                });
                if (found == Rows.end())
                    return UsageError{"unknown option " + korvex::quoted(std::string{'-', argument[letter]})};
                const auto row = static_cast<std::size_t>(found - Rows.begin());
                std::optional<std::string_view> value;
                if (!found->argument.empty()) {
                    value = argument.substr(letter + 1);
                    if (value->empty() && !(value = next(at)))
                        return needsValue(row);
                }
                if (auto answer = take(row, value.value_or("")))
                    return *answer;
                if (value)
                    break;
            }
        } else if (stray == nullptr) {
            stray = argv[at];
        }
    }
    if (stray != nullptr)
        return UsageError{std::string("unexpected argument ") + korvex::quoted(stray)
                          + ": korvex-scan takes options only"};
    for (const auto &[first, second] : Exclusive)
        if (given.at(rowOf(first)) && given.at(rowOf(second)))
            return UsageError{"--" + std::string(first) + " and --" + std::string(second)
                              + " cannot be given together"};
    for (const auto &[option, needed] : Needs)
        if (given.at(rowOf(option)) && !given.at(rowOf(needed)))
            return UsageError{"--" + std::string(option) + " needs --" + std::string(needed)};
    return reading.options;
}

std::string helpText()
{
    std::string text = R"(Usage: korvex-scan [OPTION]...
Connects to the data-acquisition device, then runs one scan or a series of
scans, each ending by itself once the device library's data log reaches the
maximum size, after --duration, or on Ctrl+C. The device library writes the
voltages to its data logs; every step is reported on standard output, one
line each, after the local time.

)";
    // Each option's names, then its help from the column on, wrapped.
    constexpr std::size_t Column = 24;
    constexpr std::size_t Width = 79;
    const auto paragraph = [&text](std::string_view words, std::size_t column) {
        std::size_t used = column;
        while (!words.empty()) {
            const std::size_t end = std::min(words.find(' '), words.size());
            if (used > column && used + 1 + end > Width) {
                text += "\n" + std::string(column, ' ');
                used = column;
            } else if (used > column) {
                text += ' ';
                ++used;
            }
            text += words.substr(0, end);
            used += end;
            words.remove_prefix(std::min(end + 1, words.size()));
        }
        text += '\n';
    };
    for (const Row &row : Rows) {
        std::string names = row.letter != 0 ? std::string{' ', ' ', '-', row.letter, ',', ' '} : "  ";
        names += "--" + std::string(row.name);
        if (!row.argument.empty())
            names += " " + std::string(row.argument);
        text += names;
        if (names.size() + 2 > Column)
            text += "\n" + std::string(Column, ' ');
        else
            text += std::string(Column - names.size(), ' ');
        paragraph(row.help, Column);
    }
    text += '\n';
    paragraph("TIME is " + timeForm() + ".", 0);
    text += R"(
Ctrl+C, SIGTERM and SIGHUP (on Windows Ctrl+C, Ctrl+Break and closing the
console) end the running scan as EndScan does, then end the program; a stop
is never cut short. A stop during Connect lets the connect finish and starts
nothing. A signal ignored at the start stays ignored, so nohup works.

The simulated device library writes its data logs to $QZSIM_DATA_DIR, else
to $XDG_DATA_HOME/korvex-panel/datalogs, else to
~/.local/share/korvex-panel/datalogs.

Exit status:
  0      done: every scan ran and ended, or --stop-after ended the run
  1      the device library or the device failed (not found, failed to
         connect, failed to start); a scan ended by itself under
         --no-auto-end; a data log could not be written (full disk,
         file-size limit); free space in the data folder fell short of
         --min-free, before a start or during a scan; a thread or
         resource failed; or standard output failed (full device, I/O
         error)
  2      bad command line; the device was not touched
  141    standard output was closed (a closed pipe), on Linux and Windows
  128+N  stopped by signal N after the running scan was ended (130 Ctrl+C,
         143 SIGTERM, 129 SIGHUP; on Windows 130 Ctrl+C, 149 Ctrl+Break,
         129 the console closed, 143 log-off or shut-down)
)";
    return text;
}

} // namespace korvex::cli
