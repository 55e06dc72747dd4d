// The command after each scan (headless/AfterScan.h) through the real shell
// (/bin/sh; cmd under Wine): order, one at a time, the scan's variables,
// how a command ended, where its output goes, and the end of a run with a
// command still running. The test program itself is the slow command
// ("--step MS LOG"), the same on both systems.
#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest/doctest.h>

#include "AfterScan.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

using korvex::headless::AfterScan;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string utf8(const fs::path &path)
{
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

std::string contents(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// "--step MS LOG": "start N" to LOG, MS milliseconds of sleep, "end N".
int step(int milliseconds, const char *log)
{
    const char *scan = std::getenv("KORVEX_SCAN_NUMBER");
    const std::string number = scan != nullptr ? scan : "?";
    std::ofstream(log, std::ios::app | std::ios::binary) << "start " << number << "\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    std::ofstream(log, std::ios::app | std::ios::binary) << "end " << number << "\n";
    return 0;
}

fs::path self()
{
#ifdef _WIN32
    wchar_t name[MAX_PATH];
    return fs::path(std::wstring(name, GetModuleFileNameW(nullptr, name, MAX_PATH)));
#else
    return fs::read_symlink("/proc/self/exe");
#endif
}

std::string quoted(const fs::path &path)
{
#ifdef _WIN32
    return "\"" + utf8(path) + "\"";
#else
    return "'" + utf8(path) + "'";
#endif
}

// Ends with a quote, as a command that cmd would take apart without /s.
std::string stepCommand(int milliseconds, const fs::path &log)
{
    return quoted(self()) + " --step " + std::to_string(milliseconds) + " " + quoted(log);
}

struct Folder
{
    fs::path path = fs::temp_directory_path() / ("korvex-afterscan-" + std::to_string(std::random_device{}()));
    Folder() { fs::create_directories(path); }
    ~Folder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
};

// The outcomes handed to done, in order.
struct Outcomes
{
    std::mutex mutex;
    std::vector<AfterScan::Outcome> list;
    std::function<void(const AfterScan::Outcome &)> done()
    {
        return [this](const AfterScan::Outcome &outcome) {
            const std::lock_guard lock(mutex);
            list.push_back(outcome);
        };
    }
    std::size_t size()
    {
        const std::lock_guard lock(mutex);
        return list.size();
    }
};

AfterScan::Job numbered(std::int64_t scan) { return {scan, {{"KORVEX_SCAN_NUMBER", std::to_string(scan)}}}; }

bool eventually(const std::function<bool()> &condition)
{
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
        if (condition())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// Points our standard output or error at a file while it lives.
class Redirect
{
public:
#ifdef _WIN32
    Redirect(DWORD which, const fs::path &file) : m_which(which), m_old(GetStdHandle(which))
    {
        m_file = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0,
                             nullptr);
        REQUIRE(m_file != INVALID_HANDLE_VALUE);
        SetStdHandle(which, m_file);
    }
    ~Redirect()
    {
        SetStdHandle(m_which, m_old);
        CloseHandle(m_file);
    }
#else
    Redirect(int which, const fs::path &file) : m_which(which), m_old(dup(which))
    {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        REQUIRE(fd >= 0);
        dup2(fd, which);
        close(fd);
    }
    ~Redirect()
    {
        dup2(m_old, m_which);
        close(m_old);
    }
#endif
    Redirect(const Redirect &) = delete;
    Redirect &operator=(const Redirect &) = delete;

private:
#ifdef _WIN32
    DWORD m_which;
    HANDLE m_old;
    HANDLE m_file;
#else
    int m_which;
    int m_old;
#endif
};

#ifdef _WIN32
constexpr DWORD standardOutput = STD_OUTPUT_HANDLE, standardError = STD_ERROR_HANDLE;
void setVariable(const char *name, const char *value) { SetEnvironmentVariableA(name, value); }
#else
constexpr int standardOutput = 1, standardError = 2;
void setVariable(const char *name, const char *value) { setenv(name, value, 1); }
#endif

} // namespace

TEST_CASE("commands run one at a time, in the order queued, and queue() does not wait for them")
{
    const Folder folder;
    const fs::path log = folder.path / "steps.log";
    Outcomes outcomes;
    AfterScan after(stepCommand(300, log), outcomes.done());
    CHECK_FALSE(after.running());
    after.queue(numbered(1));
    REQUIRE(eventually([&] { return after.running() == 1; }));
    after.queue(numbered(2));
    after.queue(numbered(3));
    CHECK(after.running() == 1);

    const AfterScan::Left left = after.finish(60s);
    CHECK_FALSE(left.running);
    CHECK(left.notStarted.empty());
    CHECK(contents(log) == "start 1\nend 1\nstart 2\nend 2\nstart 3\nend 3\n");
    REQUIRE(outcomes.size() == 3);
    for (std::size_t at = 0; at < 3; ++at) {
        CHECK(outcomes.list[at].scan == static_cast<std::int64_t>(at + 1));
        CHECK(outcomes.list[at].exitStatus == 0);
        CHECK(outcomes.list[at].failure.empty());
    }
}

TEST_CASE("the command sees the scan's variables over the program's, and the program's others")
{
    const Folder folder;
    const fs::path out = folder.path / "variables.txt";
    setVariable("KORVEX_X", "old");
    setVariable("KORVEX_KEPT", "kept");
#ifdef _WIN32
    const std::string command = R"(echo %KORVEX_X%,%KORVEX_KEPT%>"%KORVEX_OUT%")";
#else
    const std::string command = R"(printf '%s,%s\n' "$KORVEX_X" "$KORVEX_KEPT" >"$KORVEX_OUT")";
#endif
    Outcomes outcomes;
    AfterScan after(command, outcomes.done());
    after.queue({7, {{"KORVEX_X", "new value"}, {"KORVEX_OUT", utf8(out)}}});
    CHECK(after.finish(60s).notStarted.empty());
    REQUIRE(outcomes.size() == 1);
    CHECK(outcomes.list[0].exitStatus == 0);
    std::string text = contents(out);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    CHECK(text == "new value,kept");
}

TEST_CASE("how a command ended")
{
    struct Row
    {
        std::string command;
        std::optional<int> exitStatus;
        std::optional<int> signal;
    };
    const std::vector<Row> rows = {
        {"exit 0", 0, std::nullopt},
        {"exit 3", 3, std::nullopt},
#ifndef _WIN32
        {"kill -TERM $$", std::nullopt, SIGTERM},
#endif
    };
    for (const Row &row : rows) {
        CAPTURE(row.command);
        Outcomes outcomes;
        AfterScan after(row.command, outcomes.done());
        after.queue(numbered(1));
        after.finish(60s);
        REQUIRE(outcomes.size() == 1);
        CHECK(outcomes.list[0].exitStatus == row.exitStatus);
        CHECK(outcomes.list[0].signal == row.signal);
        CHECK(outcomes.list[0].failure == "");
    }
}

TEST_CASE("the command's standard output goes to our standard error")
{
    const Folder folder;
    const fs::path out = folder.path / "stdout.txt";
    const fs::path err = folder.path / "stderr.txt";
    Outcomes outcomes;
    {
        const Redirect toOut(standardOutput, out);
        const Redirect toErr(standardError, err);
        AfterScan after("echo korvex-after-scan", outcomes.done());
        after.queue(numbered(1));
        after.finish(60s);
    }
    REQUIRE(outcomes.size() == 1);
    CHECK(outcomes.list[0].exitStatus == 0);
    CHECK(contents(err).find("korvex-after-scan") != std::string::npos);
    CHECK(contents(out).find("korvex-after-scan") == std::string::npos);
}

TEST_CASE("the end of a run waits as long as told, leaves a slow command running and reports nothing after")
{
    const Folder folder;
    const fs::path log = folder.path / "slow.log";
    Outcomes outcomes;
    auto after = std::make_unique<AfterScan>(stepCommand(2500, log), outcomes.done());
    after->queue(numbered(1));
    after->queue(numbered(2));
    REQUIRE(eventually([&] { return contents(log) == "start 1\n"; }));

    const auto before = std::chrono::steady_clock::now();
    const AfterScan::Left left = after->finish(300ms);
    CHECK(std::chrono::steady_clock::now() - before >= 300ms);
    CHECK(left.running == 1);
    CHECK(left.notStarted == std::vector<std::int64_t>{2});
    CHECK(after->running() == 1);
    after.reset();
    // Neither finish() nor the destructor waited for the command.
    CHECK(contents(log) == "start 1\n");

    // The command ends by itself, unreported; the dropped one never starts.
    REQUIRE(eventually([&] { return contents(log) == "start 1\nend 1\n"; }));
    std::this_thread::sleep_for(500ms);
    CHECK(outcomes.size() == 0);
    CHECK(contents(log) == "start 1\nend 1\n");
}

int main(int argc, char **argv)
{
    if (argc == 4 && std::string_view(argv[1]) == "--step")
        return step(std::atoi(argv[2]), argv[3]);
    doctest::Context context(argc, argv);
    return context.run();
}
