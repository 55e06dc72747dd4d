// The data-log watcher (headless/DataLogWatch.h) on a real folder, with
// writer threads that append to real files: which file it takes for the
// scan's, what it reads of it, and the stall and free-space flags. Waits are
// bounded polls of a few seconds at most; the stall limits are short.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include "DataLogWatch.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>

using korvex::headless::DataLogWatch;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

// A folder of its own under the temporary one, removed at the end.
struct TempFolder
{
    fs::path path;
    TempFolder()
    {
        std::random_device random;
        path = fs::temp_directory_path() / ("korvex-datalogwatch-" + std::to_string(random()));
        fs::create_directories(path);
    }
    ~TempFolder()
    {
        std::error_code error;
        fs::remove_all(path, error);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
};

void writeFile(const fs::path &path, std::size_t bytes)
{
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

// Appends a line to a file (held open, as a recording program holds it)
// every few milliseconds until stopped.
class Writer
{
public:
    explicit Writer(fs::path path) : m_path(std::move(path)), m_thread([this] { run(); }) {}
    ~Writer() { stop(); }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // Stops after the write in progress; what the file then holds.
    std::uint64_t stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_written;
    }
    SteadyClock::time_point lastWrite() const
    {
        return SteadyClock::time_point(SteadyClock::duration(m_lastWrite.load()));
    }

private:
    void run()
    {
        std::ofstream out(m_path, std::ios::binary | std::ios::app);
        const std::string line = "0.125,1.250,2.500,5.000\n";
        while (!m_stop) {
            out << line << std::flush;
            m_written += line.size();
            m_lastWrite = SteadyClock::now().time_since_epoch().count();
            std::this_thread::sleep_for(20ms);
        }
    }

    fs::path m_path;
    std::atomic<bool> m_stop = false;
    std::atomic<std::uint64_t> m_written = 0;
    std::atomic<SteadyClock::rep> m_lastWrite = SteadyClock::now().time_since_epoch().count();
    std::thread m_thread;
};

// Polls until done() holds or a few seconds have passed; whether it held.
bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds limit = 4s)
{
    const SteadyClock::time_point end = SteadyClock::now() + limit;
    while (!done()) {
        if (SteadyClock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::string text(const fs::path &path)
{
    const std::u8string utf8 = fs::absolute(path).lexically_normal().u8string();
    return {utf8.begin(), utf8.end()};
}

// A watcher and the number of times it told of news.
struct Watched
{
    std::atomic<int> news = 0;
    DataLogWatch watch;
    Watched(const fs::path &folder, DataLogWatch::Limits limits) : watch(folder, limits, [this] { ++news; }) {}
};

} // namespace

TEST_CASE("a new file is found and its growth read; finish gives its final size")
{
    TempFolder folder;
    writeFile(folder.path / "earlier.csv", 100);
    Watched watched(folder.path, {});
    watched.watch.arm({});
    watched.watch.started();
    Writer writer(folder.path / "scan.csv");
    const auto growing = [&] {
        const DataLogWatch::Reading now = watched.watch.reading();
        return now.log && now.log->bytes > 0 && now.log->bytesPerS > 0.0;
    };
    REQUIRE(waitFor(growing));
    const DataLogWatch::Reading reading = watched.watch.reading();
    CHECK(reading.log->path == text(folder.path / "scan.csv"));
    CHECK(reading.log->lastGrowth.has_value());
    CHECK(reading.freeBytes.has_value());
    CHECK_FALSE(reading.stalled);
    CHECK_FALSE(reading.lowSpace);
    CHECK(watched.news > 0);

    // Once the window holds no growth, no rate; the last size at the end.
    const std::uint64_t written = writer.stop();
    CHECK(waitFor([&] { return watched.watch.reading().log->bytesPerS == 0.0; }));
    const DataLogWatch::Reading last = watched.watch.finish();
    REQUIRE(last.log.has_value());
    CHECK(last.log->path == text(folder.path / "scan.csv"));
    CHECK(last.log->bytes == written);
}

TEST_CASE("a grown file is taken, never the ignored journal nor an idle file")
{
    TempFolder folder;
    writeFile(folder.path / "idle.csv", 1000);
    const fs::path journal = folder.path / "korvex-scans.jsonl";
    // The same journal as the run names it, through another spelling.
    const fs::path journalNamed = folder.path / "sub" / ".." / "korvex-scans.jsonl";
    fs::path log;
    SUBCASE("the journal is new, the log an existing file that grows")
    {
        log = folder.path / "appended.csv";
        writeFile(log, 10);
    }
    SUBCASE("the journal exists and grows, the log is new")
    {
        writeFile(journal, 10);
        log = folder.path / "new.csv";
    }
    Watched watched(folder.path, {});
    watched.watch.arm({journalNamed});
    watched.watch.started();
    Writer journalWriter(journal);
    // The journal gets written well before the log does.
    std::this_thread::sleep_for(2 * DataLogWatch::Period);
    CHECK_FALSE(watched.watch.reading().log.has_value());
    Writer logWriter(log);
    REQUIRE(waitFor([&] { return watched.watch.reading().log.has_value(); }));
    CHECK(watched.watch.reading().log->path == text(log));

    // Once finished, no more news although both still grow.
    const DataLogWatch::Reading last = watched.watch.finish();
    REQUIRE(last.log.has_value());
    CHECK(last.log->path == text(log));
    const int news = watched.news;
    std::this_thread::sleep_for(2 * DataLogWatch::Period);
    CHECK(watched.news == news);
    CHECK(watched.watch.reading().log->bytes == last.log->bytes);
}

TEST_CASE("a stall is told once, after the stall time without growth, until the next arm")
{
    TempFolder folder;
    constexpr auto stall = 300ms;
    std::atomic<bool> newsOfStall = false;
    std::unique_ptr<DataLogWatch> watch;
    watch = std::make_unique<DataLogWatch>(folder.path, DataLogWatch::Limits{0, stall},
                                           [&] { newsOfStall = newsOfStall || watch->reading().stalled; });
    const auto stalled = [&] { return watch->reading().stalled; };

    SUBCASE("a log that stops growing")
    {
        watch->arm({});
        watch->started();
        Writer writer(folder.path / "scan.csv");
        // Growing for longer than the stall time is no stall.
        std::this_thread::sleep_for(2 * stall);
        CHECK_FALSE(stalled());
        writer.stop();
        REQUIRE(waitFor(stalled));
        CHECK(SteadyClock::now() - writer.lastWrite() >= stall);
        CHECK(watch->reading().log.has_value());
    }
    SUBCASE("no log at all")
    {
        watch->arm({});
        const SteadyClock::time_point start = SteadyClock::now();
        watch->started();
        REQUIRE(waitFor(stalled));
        CHECK(SteadyClock::now() - start >= stall);
        CHECK_FALSE(watch->reading().log.has_value());
    }
    CHECK(newsOfStall);
    std::this_thread::sleep_for(2 * DataLogWatch::Period);
    CHECK(stalled());
    CHECK(watch->finish().stalled);
    watch->arm({});
    CHECK_FALSE(stalled());
    watch.reset();
}

TEST_CASE("free space below the margin is low space")
{
    TempFolder folder;
    CHECK(korvex::headless::freeBytes(folder.path).has_value());
    CHECK_FALSE(korvex::headless::freeBytes(folder.path / "absent" / "folder").has_value());

    Watched watched(folder.path, {std::numeric_limits<std::uint64_t>::max() / 2, 0ms});
    watched.watch.arm({});
    watched.watch.started();
    REQUIRE(waitFor([&] { return watched.watch.reading().lowSpace; }));
    CHECK(watched.news > 0);
    // A stall limit of zero tells of no stall.
    std::this_thread::sleep_for(2 * DataLogWatch::Period);
    CHECK_FALSE(watched.watch.finish().stalled);
}

TEST_CASE("finish without a start still looks once")
{
    TempFolder folder;
    writeFile(folder.path / "old.csv", 10);
    Watched watched(folder.path, {0, 1ms});
    watched.watch.arm({});
    writeFile(folder.path / "failed.csv", 42);
    std::this_thread::sleep_for(2 * DataLogWatch::Period);
    const DataLogWatch::Reading last = watched.watch.finish();
    REQUIRE(last.log.has_value());
    CHECK(last.log->path == text(folder.path / "failed.csv"));
    CHECK(last.log->bytes == 42);
    CHECK(last.log->lastGrowth.has_value()); // found with bytes: it grew
    CHECK(last.freeBytes.has_value());
    // Nothing watched, so no stall for a scan that never started, and no news.
    CHECK_FALSE(last.stalled);
    CHECK(watched.news == 0);
}
