// korvex-scan's reading of its arguments, for what cannot be seen by
// running the program cheaply: the exact time of every form a TIME takes
// (an hour and a half is not waited for), and how the option table reads
// names, shortened names, clustered flags and "--". The messages, the exit
// status and the real durations are checked through the program itself
// (cases.sh).
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include "Options.h"

#include <doctest/doctest.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

using namespace korvex::cli;
using std::chrono::milliseconds;

namespace {

Request parse(std::initializer_list<std::string> arguments)
{
    std::vector<std::string> texts{"korvex-scan"};
    texts.insert(texts.end(), arguments);
    std::vector<char *> argv;
    argv.reserve(texts.size() + 1);
    for (std::string &text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    return parseArguments(static_cast<int>(texts.size()), argv.data());
}

Options options(std::initializer_list<std::string> arguments)
{
    const Request request = parse(arguments);
    REQUIRE(std::holds_alternative<Options>(request));
    return std::get<Options>(request);
}

std::string refusal(std::initializer_list<std::string> arguments)
{
    const Request request = parse(arguments);
    REQUIRE(std::holds_alternative<UsageError>(request));
    return std::get<UsageError>(request).message;
}

constexpr std::int64_t HundredYears = 100LL * 366 * 24 * 3'600'000;

} // namespace

TEST_CASE("a TIME: every form, to the millisecond")
{
    struct Case
    {
        const char *text;
        std::int64_t ms;
    };
    const Case cases[] = {
        {"90", 90'000},
        {"0.3", 300},
        {".5", 500},
        {"1.5s", 1500},
        {"2sec", 2000},
        {"1500ms", 1500},
        {"1ms", 1},
        {"10m", 600'000},
        {"10min", 600'000},
        {"0.005m", 300},
        {"0.25h", 900'000},
        {"1h30min", 5'400'000},
        {"1h30m", 5'400'000},
        {"1h 30min", 5'400'000},
        {"1m 0.5s 250ms", 60'750},
        {"0.0015s", 2},                       // rounded to the nearest millisecond
        {"0.000123456789h", 444},             // many decimals, none of them lost above the microsecond
        {"878400h", HundredYears},            // the longest
        {"0000000000000000000000001s", 1000}, // leading zeros are no overflow
    };
    for (const Case &c : cases) {
        CAPTURE(c.text);
        CHECK(options({"--duration", c.text}).start.duration == milliseconds(c.ms));
    }
}

TEST_CASE("a TIME that is refused")
{
    for (const char *text : {"",      "0",   "0s",  "0.9995ms", "0.0009s", "878400h1ms", "99999999999999999999s",
                             "-5s",   "+5s", "5x",  "5S",       "5M",      "5 s",        "1h30",
                             "30 1h", " 5s", "5s ", "1.s",      "1.5.5s",  "1e3s",       "s",
                             "."}) {
        CAPTURE(text);
        const std::string message = refusal({"--duration", text});
        CHECK(message.starts_with("--duration: \""));
        CHECK(message.find("is not a time") != std::string::npos);
    }
}

TEST_CASE("--stop-after takes a TIME, --progress and --no-progress force the line, the last one given counts")
{
    const Options none = options({});
    CHECK_FALSE(none.stopAfter);
    CHECK_FALSE(none.progress);
    CHECK(options({"--stop-after=1h 30min"}).stopAfter == milliseconds(5'400'000));
    CHECK(refusal({"--stop-after", "0.5ms"}).starts_with("--stop-after: \"0.5ms\" is not a time"));
    CHECK(options({"--progress"}).progress == true);
    CHECK(options({"--progress", "--no-progress"}).progress == false);
    CHECK(options({"--no-progress", "--progress"}).progress == true);
}

TEST_CASE("names: whole, shortened while unambiguous, short flags alone or together")
{
    CHECK_FALSE(options({"--cont"}).scans);
    CHECK(options({"--max=8"}).start.maxSize == "8");
    CHECK(options({"--poll", "0"}).pollInterval == milliseconds(0));
    const std::string ambiguous = refusal({"--no"});
    CHECK(ambiguous.find("ambiguous") != std::string::npos);
    CHECK(ambiguous.find("--no-auto-end") != std::string::npos);
    CHECK(ambiguous.find("--no-progress") != std::string::npos);
    CHECK(std::holds_alternative<ShowVersion>(parse({"-qV"})));
    CHECK(refusal({"-qx"}) == "unknown option \"-x\"");
    CHECK(refusal({"--bogus=1"}) == "unknown option \"--bogus\"");
    // A value is the next argument even when it starts with '-'.
    CHECK(refusal({"--duration", "-q"}).starts_with("--duration: \"-q\""));
}

TEST_CASE("arguments that are not options: refused, after the options are read")
{
    CHECK(refusal({"--", "--help"}).starts_with("unexpected argument \"--help\""));
    CHECK(options({"--quiet", "--"}).quiet);
    CHECK(std::holds_alternative<ShowHelp>(parse({"stray", "--help"})));
    CHECK(refusal({"stray", "--bogus"}) == "unknown option \"--bogus\"");
    CHECK(refusal({"-", "x"}).starts_with("unexpected argument \"-\""));
}

TEST_CASE("the help's wrapped lines fit 79 columns")
{
    const std::string help = helpText();
    std::size_t longest = 0;
    for (std::size_t at = 0; at < help.size();) {
        const std::size_t end = help.find('\n', at);
        REQUIRE(end != std::string::npos);
        longest = std::max(longest, end - at);
        at = end + 1;
    }
    CHECK(longest <= 79);
}
