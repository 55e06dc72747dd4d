// The headless run (headless/Run.h) over the scenario tests' scripted
// device: each way a scan ends gives its record, with the settings it was
// started with and what ended it. No case waits on the clock: a deadline
// is a duration of zero, due at the run's first look at the clock.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include "FakeDevice.h"
#include "LibraryEnd.h"
#include "Run.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

using namespace korvex;
using headless::EndedBy;
using std::chrono::milliseconds;

namespace {

// A front end that keeps what the run hands it, and ends the scan as asked
// when something it posted arrives.
struct RecordingFront final : headless::Front
{
    struct Line
    {
        std::string text;
        bool failure;
        std::optional<std::int64_t> scan;
    };
    std::vector<Line> lines;
    std::vector<headless::ScanRecord> started;
    std::vector<headless::ScanRecord> ended;
    std::vector<bool> connectingCalls;
    int stoppingCalls = 0;
    headless::Run *run = nullptr;
    std::optional<EndedBy> endWith; // on the next arrival

    void message(const headless::LogLine &line) override
    {
        lines.push_back({std::string(line.text), line.tone == PanelView::Tone::Failure, line.scan});
    }
    void connecting(bool underWay) override { connectingCalls.push_back(underWay); }
    void scanStarted(const headless::ScanRecord &scan) override { started.push_back(scan); }
    void scanStopping() override { ++stoppingCalls; }
    void scanEnded(const headless::ScanRecord &scan) override { ended.push_back(scan); }
    void arrived(const headless::Wakeups::Due & /*due*/) override
    {
        if (endWith)
            run->end(*std::exchange(endWith, std::nullopt));
    }
    [[nodiscard]] std::vector<std::string> failures() const
    {
        std::vector<std::string> out;
        for (const Line &line : lines) {
            if (line.failure)
                out.push_back(line.text);
        }
        return out;
    }
};

struct Fixture
{
    test::FakeDevice device;
    headless::Wakeups wakeups;
    RecordingFront front;
    std::optional<headless::Run> run;

    explicit Fixture(milliseconds pollInterval = milliseconds::zero())
    {
        run.emplace(device, wakeups, front, headless::RunSettings{.pollInterval = pollInterval});
        front.run = &*run;
    }
    // At the status call `poll` of the scan, another thread's post arrives
    // asking for an end with `by`.
    void endAtPoll(int poll, EndedBy by)
    {
        device.onCall = [this, poll, by](const std::string &name, int count) {
            if (name == "EX_CheckScanStatus" && count == poll) {
                front.endWith = by;
                wakeups.post();
            }
        };
    }
};

headless::StartSettings settings(bool autoEnd, std::string maxSize, std::optional<milliseconds> duration = {})
{
    return {.autoEnd = autoEnd, .maxSize = std::move(maxSize), .duration = duration};
}

} // namespace

TEST_CASE("each end of a scan gives its record")
{
    struct Case
    {
        const char *name;
        headless::StartSettings start;
        milliseconds pollInterval;
        int autoEndOnPoll;                  // the library ends the scan itself
        std::optional<EndedBy> requestedBy; // asked for from outside at status call 3
        const char *missing;                // a function of the library missing
        EndedBy endedBy;
        std::optional<std::int32_t> maxSizeKib;
        std::optional<std::int64_t> durationMs;
        std::vector<std::string> failures;
    };
    const milliseconds none{0};
    const std::string noStop = "function EX_Stop not found in the fake library";
    const std::string noStatus = "function EX_CheckScanStatus not found in the fake library";
    // name, start, poll interval, the library's end at, an end asked for
    // by, a missing function; the record's ended_by, max_size_kib,
    // duration_ms, and the failures logged.
    const std::vector<Case> cases = {
        {"the automatic end", settings(true, "5000"), none, 4, {}, nullptr, EndedBy::AutoEnd, 5000, {}, {}},
        {"a request", settings(true, " 64"), none, 0, EndedBy::Request, nullptr, EndedBy::Request, 64, {}, {}},
        {"a stop signal, without the automatic end",
         settings(false, ""),
         none,
         0,
         EndedBy::Signal,
         nullptr,
         EndedBy::Signal,
         {},
         {},
         {}},
        {"a deadline, polling back to back",
         settings(false, "", none),
         none,
         0,
         {},
         nullptr,
         EndedBy::Duration,
         {},
         0,
         {}},
        {"a deadline, between pauses",
         settings(true, "8", none),
         milliseconds(1),
         0,
         {},
         nullptr,
         EndedBy::Duration,
         8,
         0,
         {}},
        {"a deadline that the automatic end comes before",
         settings(true, "8", milliseconds(3'600'000)),
         none,
         2,
         {},
         nullptr,
         EndedBy::AutoEnd,
         8,
         3'600'000,
         {}},
        {"a failed status call",
         settings(true, "5000"),
         none,
         0,
         {},
         "EX_CheckScanStatus",
         EndedBy::Failure,
         5000,
         {},
         {noStatus}},
        {"an end of the library's that was not asked for",
         settings(false, ""),
         none,
         2,
         {},
         nullptr,
         EndedBy::Failure,
         {},
         {},
         {std::string(EndedUnaskedText)}},
        {"a request whose end procedure fails",
         settings(true, "5000"),
         none,
         0,
         EndedBy::Request,
         "EX_Stop",
         EndedBy::Request,
         5000,
         {},
         {noStop}},
    };
    for (const Case &c : cases) {
        INFO(std::string(c.name));
        Fixture f(c.pollInterval);
        f.device.autoEndOnPoll = c.autoEndOnPoll;
        if (c.missing != nullptr)
            f.device.missing.insert(c.missing);
        if (c.requestedBy)
            f.endAtPoll(3, *c.requestedBy);
        REQUIRE_FALSE(f.run->connect());
        CHECK(f.run->connected());
        CHECK(f.front.connectingCalls == std::vector<bool>{true, false});

        CHECK(f.run->start(c.start));

        CHECK_FALSE(f.device.pollLimitHit);
        REQUIRE(f.front.started.size() == 1);
        REQUIRE(f.front.ended.size() == 1);
        CHECK(f.front.stoppingCalls == 1);
        const headless::ScanRecord &scan = f.front.ended.front();
        CHECK(scan.number == 1);
        CHECK(scan.endedBy == c.endedBy);
        CHECK(scan.autoEnd == c.start.autoEnd);
        CHECK(scan.maxSizeKib == c.maxSizeKib);
        CHECK(scan.durationMs == c.durationMs);
        CHECK(f.front.started.front().maxSizeKib == c.maxSizeKib);
        CHECK_FALSE(f.run->scan());
        REQUIRE(f.run->lastScan());
        CHECK(f.run->lastScan()->endedBy == c.endedBy);
        CHECK(f.run->scans() == 1);
        CHECK(f.front.failures() == c.failures);

        const nlohmann::json json = headless::toJson(scan, std::chrono::steady_clock::now());
        CHECK(json["ended_by"] == headless::endedByName(c.endedBy));
        CHECK(json["auto_end"] == c.start.autoEnd);
        CHECK(json["max_size_kib"] == (c.maxSizeKib ? nlohmann::json(*c.maxSizeKib) : nlohmann::json()));
        CHECK(json["duration_ms"] == (c.durationMs ? nlohmann::json(*c.durationMs) : nlohmann::json()));

        // The end procedure ran once, after the scan's messages, each of
        // which names the scan.
        CHECK(f.device.count("EX_StopComplete") == 1);
        REQUIRE(f.front.lines.size() >= 3);
        CHECK(f.front.lines.front().text == "Connected to: 1");
        CHECK_FALSE(f.front.lines.front().scan);
        for (std::size_t i = 1; i < f.front.lines.size(); ++i)
            CHECK(f.front.lines[i].scan == 1);
        CHECK(f.front.lines[1].text == "Scan Started");
        const auto ended = std::find_if(f.front.lines.begin(), f.front.lines.end(),
                                        [](const RecordingFront::Line &line) { return line.text == "Scan Ended"; });
        CHECK(ended != f.front.lines.end());
    }
}

TEST_CASE("a start or a connect that fails leaves no record")
{
    SUBCASE("a refused size")
    {
        Fixture f;
        REQUIRE_FALSE(f.run->connect());
        CHECK_FALSE(f.run->start(settings(true, "5,000")));
        CHECK(f.front.started.empty());
        CHECK(f.front.ended.empty());
        CHECK(f.run->scans() == 0);
        REQUIRE(f.front.failures().size() == 1);
        CHECK(f.front.failures().front().starts_with("Scan not started: MaxFilesize"));
        // A start refused is filed under no scan.
        CHECK_FALSE(f.front.lines.back().scan);
        CHECK(f.device.count("EX_Run") == 0);
    }
    SUBCASE("EX_Run refuses")
    {
        Fixture f;
        f.device.runResult = 0;
        REQUIRE_FALSE(f.run->connect());
        CHECK_FALSE(f.run->start(settings(false, "")));
        CHECK(f.front.ended.empty());
        CHECK(f.front.failures() == std::vector<std::string>{"Failed to start scan"});
        CHECK_FALSE(f.front.lines.back().scan);
    }
    SUBCASE("a failed connect")
    {
        Fixture f;
        f.device.connectResult = 0;
        CHECK(f.run->connect() == "Failed to connect");
        CHECK_FALSE(f.run->connected());
        CHECK_FALSE(f.run->connecting());
    }
}

TEST_CASE("an end asked for when no scan runs does nothing")
{
    Fixture f;
    REQUIRE_FALSE(f.run->connect());
    f.run->end(EndedBy::Request);
    CHECK(f.device.count("EX_Stop") == 0);
    CHECK(f.front.ended.empty());
}
