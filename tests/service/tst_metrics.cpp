// The exposition of /metrics from a status and counters made by hand: which
// samples a state gives, with which values, and what the counters count.
// The running service's text goes through promtool in tests/service/lab.py.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include "Metrics.h"
#include "ProgramVersion.h"

#include <doctest/doctest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>

using namespace korvex::service;
using namespace std::chrono_literals;

namespace {

// The samples of a text, by their name and labels; the comments checked to
// come as HELP then TYPE before each family's samples.
std::map<std::string, std::string> samples(const std::string &text)
{
    // The family is the name between "# HELP " and the next space, so "# HELP korvex_state ..."
    // gives korvex_state, and it holds for the lines that follow until the next HELP. A sample
    // with labels still begins with its family's name, which is why the checks below compare only
    // that many characters.
    std::map<std::string, std::string> found;
    std::istringstream lines(text);
    std::string line;
    std::string family;
    while (std::getline(lines, line)) {
        if (line.starts_with("# HELP ")) {
            family = line.substr(7, line.find(' ', 7) - 7);
            continue;
        }
        if (line.starts_with("# TYPE ")) {
            CHECK(line.substr(7, family.size()) == family);
            continue;
        }
        // The value is what follows the last space, not the first, since a label's value may hold
        // spaces itself.
        const std::size_t space = line.rfind(' ');
        const std::string name = line.substr(0, space);
        CHECK(name.substr(0, family.size()) == family);
        // A name with the same labels may come only once in an exposition. The map would hide a
        // repeat by keeping the later value, so it is checked before the value is stored.
        CHECK(found.count(name) == 0);
        found[name] = line.substr(space + 1);
    }
    return found;
}

} // namespace

TEST_CASE("an idle service: its state, no scan's samples, every ended_by at 0")
{
    const Counters counters;
    const Status status;
    // The empty scrape carries neither free bytes nor process figures, so their samples must be
    // missing below.
    const auto found = samples(metricsText(counters, status, {}));
    CHECK(found.at("korvex_state{state=\"disconnected\"}") == "1");
    CHECK(found.at("korvex_state{state=\"scanning\"}") == "0");
    CHECK(found.at("korvex_scan_running") == "0");
    // Each reason is there at 0 before any scan has ended, so that a rate or an increase over it
    // sees the first one counted.
    CHECK(found.at("korvex_scans_ended_total{ended_by=\"failure\"}") == "0");
    CHECK(found.at("korvex_scans_ended_total{ended_by=\"stop-after\"}") == "0");
    CHECK(found.at("korvex_info{version=\"" + std::string(korvex::ProgramVersion) + "\",platform=\""
                   + std::string(platformName()) + "\"}")
          == "1");
    // What is not known is left out rather than given as 0, which would read as a measured value.
    // The message names the sample that was found against this rule.
    for (const char *absent : {"korvex_device_id", "korvex_scan_elapsed_seconds", "korvex_data_log_bytes",
                               "korvex_data_folder_free_bytes", "process_cpu_seconds_total"})
        CHECK_MESSAGE(found.count(absent) == 0, absent);
}

TEST_CASE("a running scan and its data log, with the counters")
{
    Counters counters;
    // Three scans have ended, two by a failure and one by request; with the four started that
    // Status tells of below, the fourth is the one running.
    counters.scanEnded(EndedBy::Failure);
    counters.scanEnded(EndedBy::Failure);
    counters.scanEnded(EndedBy::Request);
    counters.failureLogged();
    counters.statusCallCount().store(41);
    counters.responded(200);
    counters.responded(200);
    counters.responded(401);
    counters.responded(0); // a connection closed without a reply
    // One above the highest code that is counted. Neither this nor the 0 above may give a sample,
    // which the count at the end of this test checks.
    counters.responded(600);

    // Read once and used both for the scan's start and for the scrape's time, so the elapsed time
    // is exactly 2.5 s however slowly the test runs.
    const auto steady = std::chrono::steady_clock::now();
    // The wall clock is fixed apart from the steady one: it gives the start time as 1800000000,
    // and the last growth 1250 ms later as 1800000001.25.
    const korvex::headless::SystemTime started{1'800'000'000s};
    ScanRecord scan;
    scan.number = 4;
    scan.started = started;
    scan.startedSteady = steady - 2500ms;
    scan.markerCount = 3;
    scan.dataLog = korvex::headless::DataLogFigures{
        .path = "/d/log.csv", .bytes = 123'456, .bytesPerS = 2048.5, .lastGrowth = started + 1250ms};
    Status status;
    status.state = State::Scanning;
    status.deviceId = -7;
    status.scan = scan;
    status.scans = 4;
    status.dataFolder = "/d";
    status.minFreeBytes = 1'000'000;
    // Figures large enough to show how numbers are written: 5000000000 does not fit in 32 bits,
    // and the start time of 1e9 must come out as 1000000000, without an exponent.
    const Scrape scrape{.steadyNow = steady,
                        .freeBytes = 5'000'000'000ULL,
                        .process = ProcessFigures{.cpuSeconds = 1.5, .residentBytes = 4096, .startTime = 1e9}};
    const auto found = samples(metricsText(counters, status, scrape));
    const std::map<std::string, std::string> expected = {
        {"korvex_state{state=\"scanning\"}", "1"},
        {"korvex_state{state=\"disconnected\"}", "0"},
        {"korvex_device_id", "-7"},
        {"korvex_scans_started_total", "4"},
        {"korvex_scans_ended_total{ended_by=\"failure\"}", "2"},
        {"korvex_scans_ended_total{ended_by=\"request\"}", "1"},
        {"korvex_scans_ended_total{ended_by=\"auto-end\"}", "0"},
        {"korvex_scan_running", "1"},
        {"korvex_scan_start_time_seconds", "1800000000"},
        {"korvex_scan_elapsed_seconds", "2.5"},
        {"korvex_scan_markers", "3"},
        {"korvex_data_log_bytes", "123456"},
        {"korvex_data_log_growth_bytes_per_second", "2048.5"},
        {"korvex_data_log_last_growth_time_seconds", "1800000001.25"},
        {"korvex_data_folder_free_bytes", "5000000000"},
        {"korvex_data_folder_min_free_bytes", "1000000"},
        {"korvex_status_calls_total", "41"},
        {"korvex_failures_logged_total", "1"},
        {"korvex_http_requests_total{code=\"200\"}", "2"},
        {"korvex_http_requests_total{code=\"401\"}", "1"},
        {"process_cpu_seconds_total", "1.5"},
        {"process_resident_memory_bytes", "4096"},
        {"process_start_time_seconds", "1000000000"},
    };
    for (const auto &sample : expected) {
        CAPTURE(sample.first);
        // REQUIRE ends the test case here when a sample is missing, since at() would throw without
        // telling which; a wrong value only fails its CHECK and the others are still compared.
        REQUIRE(found.count(sample.first) == 1);
        CHECK(found.at(sample.first) == sample.second);
    }
    // Only the codes that were sent, 100 to 599.
    std::size_t codes = 0;
    for (const auto &[name, value] : found)
        codes += name.starts_with("korvex_http_requests_total{") ? 1 : 0;
    CHECK(codes == 2);
}

TEST_CASE("a data log not seen growing has no time of its last growth")
{
    ScanRecord scan;
    // The growth rate is not set here and is expected as 0, while the time has no value to give: a
    // 0 there would read as a growth in 1970.
    scan.dataLog = korvex::headless::DataLogFigures{.path = "/d/log.csv", .bytes = 10, .lastGrowth = std::nullopt};
    Status status;
    status.state = State::Scanning;
    status.scan = scan;
    const auto found = samples(metricsText(Counters(), status, {}));
    CHECK(found.at("korvex_data_log_growth_bytes_per_second") == "0");
    CHECK(found.count("korvex_data_log_last_growth_time_seconds") == 0);
}

TEST_CASE("this process's own figures")
{
    const std::optional<ProcessFigures> figures = processFigures();
    // The lines below dereference the optional, so the test cannot go on without it.
    REQUIRE(figures);
    CHECK(figures->residentBytes > 0);
    // More than 1e9 seconds shows a time counted from 1970 and not from the system's boot. A
    // missing value becomes 0 and fails.
    CHECK(figures->startTime.value_or(0) > 1e9);
    CHECK(freeBytes(std::string(".")).value_or(0) > 0);
    CHECK_FALSE(freeBytes(std::nullopt));
    CHECK_FALSE(freeBytes(std::string("/no/such/folder/here")));
}
