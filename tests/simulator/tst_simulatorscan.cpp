// The simulated library loaded once into this process, connected, and
// scanning at 20 000 sample sets per second into a temporary data folder:
// the data log, the automatic end, stopping, the status, and callers on
// several threads.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include "DataLogReader.h"
#include "SimTest.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int Rate = 20000;
constexpr std::int16_t DeviceId = -42;

struct Status
{
    int result = 0;
    std::int32_t a = 0;
    std::uint8_t b = 0;
    std::int32_t flags = 0;
};

// Sample sets due between a start and a stop: those at 0, 1/rate, ...
std::int64_t sampleSetsIn(Clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count() * Rate / 1'000'000 + 1;
}

// The library, loaded and connected once for the whole program.
struct Simulator
{
    simtest::TempDir tmp;
    fs::path dataDir = tmp / "datalogs";
    simtest::SimulatorLibrary lib;
    bool ready = false;

    Simulator()
    {
        // The library reads these when it is loaded, just below.
        simtest::setEnvironment("QZSIM_CONNECT_MS", "0");
        simtest::setEnvironment("QZSIM_DEVICE_ID", "-42");
        simtest::setEnvironment("QZSIM_RATE_HZ", "20000");
        simtest::setEnvironment("QZSIM_ATTACHED", "1");
        simtest::setEnvironment("QZSIM_DATA_DIR", simtest::utf8(dataDir).c_str());
        simtest::setEnvironment("QZSIM_SEED", nullptr);
        std::int16_t id = 0;
        ready = lib.load() && lib.EX_Connect(&id) == 1 && id == DeviceId;
    }
};

// Each test case starts with an empty data folder (made by the first scan)
// and no scan, and leaves none behind even when it fails.
struct Fixture
{
    Simulator &sim;
    simtest::SimulatorLibrary &lib;

    Fixture() : sim(simulator()), lib(sim.lib)
    {
        REQUIRE_MESSAGE(sim.ready, "the simulated library did not load and connect: " << lib.error());
        std::error_code none;
        for (const auto &entry : fs::directory_iterator(sim.dataDir, none))
            fs::remove(entry.path());
    }
    ~Fixture() { lib.EX_StopComplete(DeviceId); }
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;

    static Simulator &simulator()
    {
        static Simulator instance;
        return instance;
    }

    Status status(std::int32_t previousA = 0) const
    {
        Status s;
        s.a = previousA;
        s.result = lib.EX_CheckScanStatus(DeviceId, &s.a, &s.b, &s.flags);
        return s;
    }
    // Polls until the acquisition no longer runs (20 s at most).
    Status waitUntilEnded() const
    {
        const auto deadline = Clock::now() + 20s;
        Status s = status();
        while ((s.flags & 1) != 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
            s = status();
        }
        return s;
    }
    [[nodiscard]] std::vector<std::string> names() const { return dataLogNames(sim.dataDir); }
    // The one data log that is new since `before`; empty when not exactly one.
    [[nodiscard]] fs::path newDataLog(const std::vector<std::string> &before) const
    {
        std::vector<std::string> added;
        for (const std::string &name : names())
            if (std::find(before.begin(), before.end(), name) == before.end())
                added.push_back(name);
        return added.size() == 1 ? sim.dataDir / added.front() : fs::path();
    }
};

} // namespace

TEST_CASE_FIXTURE(Fixture, "a scan's data log: named after its start, the header, then the documented channels")
{
    const auto before = std::chrono::system_clock::now();
    REQUIRE(lib.EX_Run(DeviceId) == 1);
    const auto after = std::chrono::system_clock::now();
    std::this_thread::sleep_for(150ms);
    REQUIRE(lib.EX_Stop(DeviceId) == 1);
    const Status s = status();
    REQUIRE(lib.EX_StopComplete(DeviceId) == 1);

    const fs::path path = newDataLog({});
    REQUIRE(!path.empty());
    // The UTC time of the start, to the millisecond: the names have one
    // length, so a name between two others is a time between theirs.
    const std::string name = path.filename().string();
    CHECK(name.size() == simtest::dataLogName(before).size());
    CHECK(name >= simtest::dataLogName(before));
    CHECK(name <= simtest::dataLogName(after));

    const DataLog log = readDataLog(path);
    REQUIRE(log.problem == "");
    CHECK(static_cast<std::int64_t>(log.rows.size()) == s.a);
    CHECK(s.a >= Rate / 10);

    // The waveforms within the noise (1 mV standard deviation) plus
    // rounding. Square and sawtooth are not compared right at their jumps,
    // where one sample period decides the side.
    constexpr double twoPi = 2 * std::numbers::pi;
    const auto phase = [](double cycles) { return cycles - std::floor(cycles); };
    const std::array<std::function<std::optional<double>(double)>, 7> expected = {
        [&](double t) { return std::optional(5 * std::sin(twoPi * t)); },
        [&](double t) { return std::optional(2 * std::sin(twoPi * 10 * t)); },
        [&](double t) -> std::optional<double> {
            const double p = phase(2 * t);
            const double twoSamples = 2 * 2.0 / Rate; // in cycles of the 2 Hz wave
            if (std::abs(p - 0.5) < twoSamples || p < twoSamples || p > 1 - twoSamples)
                return std::nullopt;
            return p < 0.5 ? 3.0 : -3.0;
        },
        [&](double t) {
            const double p = phase(0.5 * t);
            return std::optional(p < 0.5 ? -4 + 16 * p : 12 - 16 * p);
        },
        [&](double t) -> std::optional<double> {
            const double p = phase(t);
            if (p < 2.0 / Rate || p > 1 - 2.0 / Rate)
                return std::nullopt;
            return 5 * p;
        },
        [](double) { return std::optional(2.5); },
        [](double) { return std::optional(0.0); },
    };
    int wrong = 0;
    for (std::size_t i = 0; i < log.rows.size() && wrong < 5; ++i) {
        const auto &row = log.rows[i];
        const double t = double(i) / Rate;
        if (std::abs(row[0] - t) >= 0.6e-6) {
            ++wrong;
            FAIL_CHECK("line " << i + 2 << ": elapsed " << row[0] << " s, expected " << t << " s");
        }
        for (int c = 0; c < 7; ++c) {
            if (const std::optional<double> v = expected[c](t); v && std::abs(row[c + 1] - *v) > 0.008) {
                ++wrong;
                FAIL_CHECK("line " << i + 2 << ", ch" << c + 1 << ": " << row[c + 1] << " V, expected " << *v << " V");
            }
        }
        // The random walk from 0 V: small steps at this rate.
        const double previous = i == 0 ? 0.0 : log.rows[i - 1][8];
        if (std::abs(row[8] - previous) >= 0.05) {
            ++wrong;
            FAIL_CHECK("line " << i + 2 << ", ch8: " << row[8] << " V after " << previous << " V");
        }
    }
}

TEST_CASE_FIXTURE(Fixture, "every scan gets a new data log, never an earlier one's, and the names sort in scan order")
{
    // Earlier data logs under the names of the next two seconds, one for
    // each millisecond: a scan that starts among them takes the first free
    // name after them.
    fs::create_directories(sim.dataDir);
    const auto now = std::chrono::system_clock::now();
    for (int ms = 0; ms < 2000; ++ms)
        simtest::writeFile(sim.dataDir / simtest::dataLogName(now + std::chrono::milliseconds(ms)), "earlier data\n");
    const std::vector<std::string> earlier = names();
    REQUIRE(earlier.size() == 2000);

    std::vector<std::string> added;
    for (int scan = 0; scan < 3; ++scan) {
        const std::vector<std::string> before = names();
        REQUIRE(lib.EX_Run(DeviceId) == 1);
        REQUIRE(lib.EX_StopComplete(DeviceId) == 1);
        const fs::path path = newDataLog(before);
        REQUIRE(!path.empty());
        CHECK(readDataLog(path).problem == "");
        added.push_back(path.filename().string());
    }

    for (const std::string &name : earlier)
        CHECK(simtest::readFile(sim.dataDir / name) == "earlier data\n");
    // Sorted by name, the scans come after the earlier logs, in the order
    // they ran.
    std::vector<std::string> inScanOrder = earlier;
    inScanOrder.insert(inScanOrder.end(), added.begin(), added.end());
    CHECK(names() == inScanOrder);
}

TEST_CASE_FIXTURE(Fixture, "the automatic end: whole lines up to the maximum, bits 2 and 8, state 2, and nothing after")
{
    for (const int kib : {1, 8, 200}) {
        CAPTURE(kib);
        const std::int64_t maxBytes = std::int64_t{kib} * 1024;
        const std::vector<std::string> before = names();
        REQUIRE(lib.EX_SetDataLogOptions(DeviceId, 9, kib, 0) == 1);
        REQUIRE(lib.EX_Run(DeviceId) == 1);
        const Status s = waitUntilEnded();
        CHECK(s.result == 1);
        CHECK(s.b == 2);
        CHECK((s.flags & (1 | 2 | 8 | 16)) == (2 | 8));

        // Complete lines only, never past the maximum, and filled up to it:
        // the line that would have crossed it is the one left out.
        const fs::path path = newDataLog(before);
        REQUIRE(!path.empty());
        const DataLog log = readDataLog(path);
        CHECK(log.problem == "");
        CHECK(log.size <= maxBytes);
        CHECK(log.size > maxBytes - LongestLine);
        CHECK(static_cast<std::int64_t>(log.rows.size()) == s.a);

        // The acquisition has ended: nothing more arrives, before or after
        // the caller's stop, and the outcome stays reported.
        std::this_thread::sleep_for(30ms);
        CHECK(static_cast<std::int64_t>(fs::file_size(path)) == log.size);
        CHECK(lib.EX_Stop(DeviceId) == 1);
        CHECK(lib.EX_StopComplete(DeviceId) == 1);
        CHECK(static_cast<std::int64_t>(fs::file_size(path)) == log.size);
        const Status after = status(s.a);
        CHECK(after.b == 2);
        CHECK(after.a == s.a);
        CHECK(after.flags == (2 | 8));
    }
}

TEST_CASE_FIXTURE(Fixture, "the maximum size applies to the next scan only")
{
    std::vector<std::string> before = names();
    REQUIRE(lib.EX_SetDataLogOptions(DeviceId, 9, 1, 0) == 1);
    REQUIRE(lib.EX_Run(DeviceId) == 1);
    CHECK(waitUntilEnded().b == 2);
    const fs::path first = newDataLog(before);
    REQUIRE(!first.empty());
    before = names();

    // Straight on to the next scan, without EX_Stop: the ended scan is
    // completed, and the new one has no maximum.
    REQUIRE(lib.EX_Run(DeviceId) == 1);
    CHECK((status().flags & (1 | 2 | 8)) == 1);
    std::this_thread::sleep_for(60ms); // some 1200 lines, far past 1 KiB
    CHECK((status().flags & (1 | 2 | 8)) == 1);
    REQUIRE(lib.EX_StopComplete(DeviceId) == 1);
    const Status s = status();

    const DataLog firstLog = readDataLog(first);
    CHECK(firstLog.problem == "");
    CHECK(firstLog.size <= 1024);
    const fs::path second = newDataLog(before);
    REQUIRE(!second.empty());
    const DataLog secondLog = readDataLog(second);
    CHECK(secondLog.problem == "");
    CHECK(secondLog.size > 50 * 1024);
    CHECK(static_cast<std::int64_t>(secondLog.rows.size()) == s.a);
}

TEST_CASE_FIXTURE(Fixture, "EX_SetDataLogOptions arms option 9 with a positive size for the connected device")
{
    struct Case
    {
        const char *name;
        int idOffset;
        std::int32_t option;
        std::int32_t kib;
        std::int32_t reserved;
        bool accepted;
    };
    // Accepted sizes are large enough not to end the 20 ms scan below.
    const Case cases[] = {
        {"maximum size", 0, 9, 4096, 0, true},
        {"reserved is ignored", 0, 9, 4096, 77, true},
        // 2^31 - 1 KiB is some 2 TiB: in 32 bits it would wrap to a negative size.
        {"largest size", 0, 9, INT_MAX, 0, true},
        {"option 8", 0, 8, 8, 0, false},
        {"option 10", 0, 10, 8, 0, false},
        {"option 0", 0, 0, 8, 0, false},
        {"option -9", 0, -9, 8, 0, false},
        {"size 0", 0, 9, 0, 0, false},
        {"size -1", 0, 9, -1, 0, false},
        {"size INT_MIN", 0, 9, INT_MIN, 0, false},
        {"wrong id", 1, 9, 8, 0, false},
        {"the id's sign flipped", 84, 9, 8, 0, false},
    };
    for (const Case &c : cases) {
        INFO(std::string(c.name));
        CHECK(lib.EX_SetDataLogOptions(std::int16_t(DeviceId + c.idOffset), c.option, c.kib, c.reserved)
              == (c.accepted ? 1 : 0));
        CHECK(lib.lastFailure().empty() == c.accepted);
        // The next scan shows whether the maximum was armed (and a refused
        // call armed nothing).
        REQUIRE(lib.EX_Run(DeviceId) == 1);
        std::this_thread::sleep_for(20ms);
        const Status s = status();
        CHECK((s.flags & 2) == (c.accepted ? 2 : 0));
        CHECK((s.flags & (1 | 8)) == 1);
        REQUIRE(lib.EX_StopComplete(DeviceId) == 1);
    }
}

TEST_CASE_FIXTURE(Fixture, "EX_Stop, or EX_StopComplete alone, writes every sample set up to the stop to disk")
{
    for (const bool stopFirst : {true, false}) {
        CAPTURE(stopFirst);
        const std::vector<std::string> before = names();
        const auto beforeRun = Clock::now();
        REQUIRE(lib.EX_Run(DeviceId) == 1);
        const auto afterRun = Clock::now();
        const fs::path path = newDataLog(before);
        REQUIRE(!path.empty());
        std::this_thread::sleep_for(150ms);
        const auto beforeStop = Clock::now();
        REQUIRE((stopFirst ? lib.EX_Stop(DeviceId) : lib.EX_StopComplete(DeviceId)) == 1);
        const auto afterStop = Clock::now();

        const Status s = status();
        CHECK(s.b == 3);
        CHECK((s.flags & (1 | 8 | 16)) == 0);
        // Paced by the clock: every sample set up to the stop, none beyond.
        CHECK(s.a >= sampleSetsIn(beforeStop - afterRun));
        CHECK(s.a <= sampleSetsIn(afterStop - beforeRun));

        // All of them are in the file once the call returns.
        const DataLog log = readDataLog(path);
        REQUIRE(log.problem == "");
        REQUIRE(static_cast<std::int64_t>(log.rows.size()) == s.a);
        CHECK(log.rows.back()[0] == std::round((s.a - 1) * 1e6 / Rate) / 1e6);

        if (stopFirst)
            CHECK(lib.EX_StopComplete(DeviceId) == 1);
        CHECK(static_cast<std::int64_t>(fs::file_size(path)) == log.size);
        // Nothing is left to stop: harmless, and the report stays.
        CHECK(lib.EX_Stop(DeviceId) == 0);
        CHECK(lib.EX_StopComplete(DeviceId) == 0);
        const Status after = status(s.a);
        CHECK(after.a == s.a);
        CHECK(after.b == 3);
        CHECK(after.flags == 0);
    }
}

TEST_CASE_FIXTURE(Fixture, "during a scan: no second run, no options, other ids refused, connecting again harmless")
{
    const std::vector<std::string> before = names();
    REQUIRE(lib.EX_Run(DeviceId) == 1);

    CHECK(lib.EX_Run(DeviceId) == 0); // already runs
    CHECK(lib.lastFailure() == "a scan runs");
    CHECK(lib.EX_SetDataLogOptions(DeviceId, 9, 1, 0) == 0); // not while scanning
    CHECK(lib.lastFailure() == "a scan runs");
    // Cut to the buffer, NUL-terminated, the whole length returned.
    char cut[5] = "xxxx";
    CHECK(lib.QZSIM_LastFailure(cut, 4) == 11);
    CHECK(std::string(cut) == "a s");
    CHECK(lib.QZSIM_LastFailure(cut, 0) == 11);
    CHECK(std::string(cut) == "a s");
    // The data folder alike.
    const std::string folder = simtest::utf8(sim.dataDir);
    CHECK(lib.dataFolder() == folder);
    CHECK(lib.QZSIM_DataFolder(cut, 4) == folder.size());
    CHECK(std::string(cut) == folder.substr(0, 3));
    CHECK(lib.QZSIM_DataFolder(nullptr, 0) == folder.size());
    CHECK(lib.EX_Run(DeviceId + 1) == 0);
    CHECK(lib.lastFailure() == "not the connected device's id");
    CHECK(lib.EX_Stop(DeviceId + 1) == 0); // not our device
    CHECK(lib.EX_StopComplete(DeviceId + 1) == 0);
    std::int16_t id = 0;
    CHECK(lib.EX_Connect(&id) == 1); // the same device; the scan goes on
    CHECK(id == DeviceId);
    CHECK(lib.lastFailure().empty());

    std::this_thread::sleep_for(50ms);
    const Status s = status();
    CHECK(s.b == 1);
    CHECK((s.flags & (1 | 2 | 8)) == 1);
    REQUIRE(lib.EX_StopComplete(DeviceId) == 1);

    const Status done = status();
    const DataLog log = readDataLog(newDataLog(before));
    CHECK(log.problem == "");
    CHECK(static_cast<std::int64_t>(log.rows.size()) == done.a);
    CHECK(done.a > s.a);

    // The refused option armed nothing for the next scan either.
    REQUIRE(lib.EX_Run(DeviceId) == 1);
    CHECK((status().flags & 2) == 0);
    CHECK(lib.EX_StopComplete(DeviceId) == 1);
}

TEST_CASE_FIXTURE(Fixture, "the status: refused without writing, count in and out, bit 4 for a count that moved")
{
    // Refused without writing: a null pointer, or another device's id.
    std::int32_t a = -5;
    std::uint8_t b = 99;
    std::int32_t flags = -7;
    CHECK(lib.EX_CheckScanStatus(DeviceId, nullptr, &b, &flags) == 0);
    CHECK(lib.EX_CheckScanStatus(DeviceId, &a, nullptr, &flags) == 0);
    CHECK(lib.EX_CheckScanStatus(DeviceId, &a, &b, nullptr) == 0);
    CHECK(lib.EX_CheckScanStatus(DeviceId + 1, &a, &b, &flags) == 0);
    CHECK(a == -5);
    CHECK(b == 99);
    CHECK(flags == -7);

    // While scanning, as the panel calls it: the three start at 0 and each
    // call gets back what the previous one left. Bit 4 says the count has
    // moved since that previous call.
    a = 0;
    b = 0;
    flags = 0;
    REQUIRE(lib.EX_Run(DeviceId) == 1);
    int moved = 0;
    int unchanged = 0;
    int wrong = 0;
    for (const auto deadline = Clock::now() + 20s; (moved < 5 || unchanged == 0) && Clock::now() < deadline;) {
        const std::int32_t previous = a;
        if (lib.EX_CheckScanStatus(DeviceId, &a, &b, &flags) != 1 || a < previous || b != 1
            || ((flags & 4) != 0) != (a != previous))
            ++wrong;
        ++((flags & 4) ? moved : unchanged);
    }
    CHECK(wrong == 0);
    CHECK(moved >= 5);
    CHECK(unchanged > 0);

    // Stopped: the count stays, so only an out-of-date a gets bit 4.
    REQUIRE(lib.EX_Stop(DeviceId) == 1);
    CHECK(lib.EX_CheckScanStatus(DeviceId, &a, &b, &flags) == 1);
    const std::int32_t final = a;
    CHECK(lib.EX_CheckScanStatus(DeviceId, &a, &b, &flags) == 1);
    CHECK((flags & 4) == 0);
    CHECK(a == final);
    for (const std::int32_t stale : {0, final - 1, final + 5}) {
        CAPTURE(stale);
        a = stale;
        CHECK(lib.EX_CheckScanStatus(DeviceId, &a, &b, &flags) == 1);
        CHECK((flags & 4) == 4);
        CHECK(a == final);
        CHECK(b == 3);
    }
    CHECK(lib.EX_StopComplete(DeviceId) == 1);
}

TEST_CASE_FIXTURE(Fixture, "callers on several threads: every report consistent, every data log whole")
{
    std::atomic<bool> done{false};
    std::atomic<long> polls{0};
    std::atomic<long> badPolls{0};
    std::atomic<long> badConnects{0};

    // The panel's busy loop, checking that every report is consistent: the
    // scanning bit goes with state 1; bit 8 with state 2, when armed, or
    // with state 4 and bit 16.
    std::thread poller([&] {
        std::int32_t a = 0;
        std::uint8_t b = 0;
        std::int32_t flags = 0;
        while (!done.load()) {
            const bool ok = lib.EX_CheckScanStatus(DeviceId, &a, &b, &flags) == 1 && b <= 4 && a >= 0
                            && ((flags & 1) != 0) == (b == 1) && ((flags & 8) != 0) == (b == 2 || b == 4)
                            && ((flags & 16) != 0) == (b == 4) && (b != 2 || (flags & 2) != 0);
            if (!ok)
                ++badPolls;
            ++polls;
        }
    });
    std::thread connector([&] {
        while (!done.load()) {
            std::int16_t id = 0;
            if (lib.EX_Connect(&id) != 1 || id != DeviceId)
                ++badConnects;
            std::this_thread::sleep_for(1ms);
        }
    });

    std::vector<std::pair<fs::path, std::int32_t>> scans;
    bool allStarted = true;
    for (int i = 0; i < 24 && allStarted; ++i) {
        const std::vector<std::string> before = names();
        const int variant = i % 3;
        if (variant == 2)
            lib.EX_SetDataLogOptions(DeviceId, 9, 1, 0); // ends within a millisecond
        allStarted = lib.EX_Run(DeviceId) == 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 4 * 3));
        if (variant != 1)
            lib.EX_Stop(DeviceId);
        lib.EX_StopComplete(DeviceId);
        scans.emplace_back(newDataLog(before), status().a);
    }
    done = true;
    poller.join();
    connector.join();

    CHECK(allStarted);
    CHECK(badPolls.load() == 0);
    CHECK(badConnects.load() == 0);
    CHECK(polls.load() > 1000);
    for (const auto &[path, count] : scans) {
        REQUIRE(!path.empty());
        const DataLog log = readDataLog(path);
        CHECK(log.problem == "");
        CHECK(static_cast<std::int64_t>(log.rows.size()) == count);
    }
}
