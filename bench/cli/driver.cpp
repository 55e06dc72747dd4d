// korvex-scan's benchmark: the real korvex-scan against the limit
// (bench-cli-limit), both on the bench device library beside them, each
// process started in turn, the order rotated round by round, and the
// figures that the library wrote for each scan gathered into one Markdown
// table of medians, p99 and ratios.
//
//     bench-cli-driver [--rounds N] [--quick] [--markdown FILE] [--wineserver PID] NAME=FOLDER...
//
// Each FOLDER is a build's bench/cli/ folder: korvex-scan, bench-cli-limit,
// the bench device library and simulated/ with the simulated one; a folder
// with korvex-scan.exe is a Windows build, run under wine (WINEPREFIX and
// the rest from the environment; PID, the Wine server's, for its CPU time,
// to be given before the folders). Per round and folder:
//
//   back to back  --poll-interval 0, the end reported from status call P on:
//                 the limit (no pause), korvex-scan, and korvex-scan with a
//                 --duration armed (a deadline that never comes);
//   simulated     the same, the bench library forwarding every call to the
//                 simulated library first: the limit and korvex-scan;
//   recording     korvex-scan alone on the bench library forwarding to the
//                 simulated one, without and with --data-folder on the
//                 folder where the simulated library's data log grows (its
//                 watcher and the journal of scans kept there), the end
//                 arising a set time after EX_Run, long enough for the
//                 watcher's readings, 4 a second;
//   clock         the same on the bench library alone, the end arising a
//                 set time after EX_Run, so that each status call reads the
//                 clock: the limit and korvex-scan;
//   interval      the default poll interval (1 ms; the limit sleeps as long
//                 between passes), the end arising a set time after EX_Run,
//                 at every phase of the interval: the limit and korvex-scan.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One scan as the bench device library wrote it.
struct Scan
{
    double polls = 0;
    double rate = 0;      // status calls a second, back to back only
    double latencyNs = 0; // the end to EX_Stop
    double cpuNs = 0;
    double wallNs = 0;
    double serverNs = 0; // the Wine server's CPU time
};

struct Settings
{
    int rounds = 15;
    long long backToBackPolls = 30'000'000;
    long long simulatedPolls = 20'000'000;
    int scans = 3;          // a process, back to back
    int intervalScans = 10; // a process, at the default interval
    long long intervalEndUs = 150'000;
    long long clockEndUs = 300'000;       // back to back, the status call reading the clock
    long long recordingEndUs = 1'000'000; // back to back, the data log watched
};

struct Platform
{
    std::string name;
    fs::path folder;
    bool windows = false;
    std::string server{}; // under Wine: the process id of its server, if known

    // A path as the program sees it: under Wine, on its drive Z:.
    [[nodiscard]] std::string path(const fs::path &file) const { return (windows ? "Z:" : "") + file.string(); }
    [[nodiscard]] std::string program(const char *name) const
    {
        return (folder / (std::string(name) + (windows ? ".exe" : ""))).string();
    }
};

using Environment = std::vector<std::pair<std::string, std::string>>;

struct Side
{
    std::string name;
    bool limit;
    std::vector<std::string> arguments;
};

struct Experiment
{
    std::string name;
    Environment environment;
    std::vector<Side> sides;
    int scans;
};

[[noreturn]] void fail(const std::string &why)
{
    std::fprintf(stderr, "bench-cli-driver: %s\n", why.c_str());
    std::exit(EXIT_FAILURE);
}

// Runs one process to its end (at most two minutes) and returns the scans
// it wrote.
std::vector<Scan> runOnce(const Platform &platform, const Experiment &experiment, const Side &side,
                          const fs::path &work)
{
    const fs::path out = work / "scans.txt";
    const fs::path errors = work / "stderr.txt";
    fs::remove(out);
    std::vector<std::string> command;
    if (platform.windows)
        command.emplace_back("wine");
    command.push_back(platform.program(side.limit ? "bench-cli-limit" : "korvex-scan"));
    command.insert(command.end(), side.arguments.begin(), side.arguments.end());

    const pid_t pid = fork();
    if (pid < 0)
        fail("fork failed");
    if (pid == 0) {
        setenv("KXBENCH_OUT", platform.path(out).c_str(), 1);
        if (platform.windows) {
            setenv("KXBENCH_MARK", std::to_string(getpid()).c_str(), 1);
            if (!platform.server.empty())
                setenv("KXBENCH_SERVER_TASKS", ("Z:/proc/" + platform.server + "/task").c_str(), 1);
        }
        for (const auto &[name, value] : experiment.environment)
            setenv(name.c_str(), value.c_str(), 1);
        if (!freopen("/dev/null", "w", stdout) || !freopen(errors.c_str(), "w", stderr))
            _exit(127);
        std::vector<char *> argv;
        argv.reserve(command.size() + 1);
        for (std::string &argument : command)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            fail(side.name + " on " + platform.name + " took more than two minutes");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream errorText(errors);
    const std::string said((std::istreambuf_iterator<char>(errorText)), std::istreambuf_iterator<char>());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(side.name + " on " + platform.name + " (" + experiment.name + ") failed: " + said);

    std::vector<Scan> scans;
    std::ifstream lines(out);
    for (Scan scan; lines >> scan.polls >> scan.rate >> scan.latencyNs >> scan.cpuNs >> scan.wallNs >> scan.serverNs;)
        scans.push_back(scan);
    if (scans.size() != static_cast<std::size_t>(experiment.scans))
        fail(side.name + " on " + platform.name + " (" + experiment.name + ") wrote " + std::to_string(scans.size())
             + " scans, not " + std::to_string(experiment.scans));
    return scans;
}

std::vector<Experiment> experiments(const Platform &platform, const Settings &settings, const fs::path &work)
{
    const std::string scans = std::to_string(settings.scans);
    const std::string intervalScans = std::to_string(settings.intervalScans);
    const std::vector<std::string> backToBack = {"--poll-interval", "0", "--scans", scans};
    std::vector<std::string> deadline = backToBack;
    deadline.insert(deadline.end(), {"--duration", "1h"});
    std::vector<std::string> recording = backToBack;
    recording.insert(recording.end(), {"--data-folder", platform.path(work / "datalogs")});
    const Environment simulated = {
        {"KXBENCH_END_POLL", std::to_string(settings.simulatedPolls)},
        {"KXBENCH_FORWARD",
         platform.path(platform.folder / "simulated" / (platform.windows ? "QZ_USB2k.dll" : "libQZ_USB2k.so"))},
        {"QZSIM_CONNECT_MS", "0"},
        {"QZSIM_DATA_DIR", platform.path(work / "datalogs")},
    };
    Environment watched = simulated;
    watched.front() = {"KXBENCH_END_US", std::to_string(settings.recordingEndUs)};
    return {
        {"back to back",
         {{"KXBENCH_END_POLL", std::to_string(settings.backToBackPolls)}},
         {{"limit", true, {scans, "0"}},
          {"korvex-scan", false, backToBack},
          {"korvex-scan --duration", false, deadline}},
         settings.scans},
        {"simulated", simulated, {{"limit", true, {scans, "0"}}, {"korvex-scan", false, backToBack}}, settings.scans},
        {"recording",
         watched,
         {{"korvex-scan", false, backToBack}, {"korvex-scan --data-folder", false, recording}},
         settings.scans},
        {"clock",
         {{"KXBENCH_END_US", std::to_string(settings.clockEndUs)}},
         {{"limit", true, {scans, "0"}}, {"korvex-scan", false, backToBack}},
         settings.scans},
        {"interval",
         {{"KXBENCH_END_US", std::to_string(settings.intervalEndUs)}, {"KXBENCH_SPREAD_US", "1000"}},
         {{"limit", true, {intervalScans, "1"}}, {"korvex-scan", false, {"--scans", intervalScans}}},
         settings.intervalScans},
    };
}

// The value at fraction q of the sorted values (nearest rank).
double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

double median(const std::vector<double> &values)
{
    if (values.empty())
        return 0;
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    double one = 0;
    file >> one;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", one);
    return text;
}

std::string number(double value)
{
    char text[64];
    const double size = std::fabs(value);
    std::snprintf(text, sizeof text,
                  size >= 1000  ? "%.0f"
                  : size >= 10  ? "%.1f"
                  : size >= 0.1 ? "%.3f"
                                : "%.4f",
                  value);
    return text;
}

std::vector<double> values(const std::vector<Scan> &scans, double (*of)(const Scan &))
{
    std::vector<double> out;
    out.reserve(scans.size());
    for (const Scan &scan : scans)
        out.push_back(of(scan));
    return out;
}

class Table
{
public:
    // The names of the two sides' columns: the first the one that the
    // ratios divide by.
    explicit Table(std::string base = "limit", std::string side = "korvex-scan")
        : m_base(std::move(base)), m_side(std::move(side))
    {}

    // What is measured of a scan, and whether a higher value is the better.
    struct Figure
    {
        const char *name;
        double (*of)(const Scan &);
        bool higherBetter;
    };

    void row(const std::string &platform, const Figure &figure, const std::vector<Scan> &limit,
             const std::vector<Scan> &korvex, const std::string &goal, const std::string &met)
    {
        const std::vector<double> l = values(limit, figure.of);
        const std::vector<double> k = values(korvex, figure.of);
        // The p99 of a rate is its slowest 1 %.
        const double q = figure.higherBetter ? 0.01 : 0.99;
        const double lm = median(l);
        const double lp = quantile(l, q);
        const double km = median(k);
        const double kp = quantile(k, q);
        m_text += "| " + platform + " | " + figure.name + " | " + number(lm) + " | " + number(lp) + " | " + number(km)
                  + " | " + number(kp) + " | " + ratio(km, lm) + " | " + ratio(kp, lp) + " | " + goal + " | " + met
                  + " |\n";
    }

    static std::string ratio(double a, double b)
    {
        if (b == 0)
            return "-";
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", a / b);
        return text;
    }

    [[nodiscard]] std::string text() const
    {
        return "| platform | figure | " + m_base + " median | " + m_base + " p99 | " + m_side + " median | " + m_side
               + " p99 | ratio median | ratio p99 | goal | met |\n|---|---|---|---|---|---|---|---|---|---|\n" + m_text;
    }

private:
    std::string m_base;
    std::string m_side;
    std::string m_text;
};

const char *yes(bool met) { return met ? "yes" : "NO"; }

} // namespace

int main(int argc, char **argv)
{
    const char *const usage =
        "usage: bench-cli-driver [--rounds N] [--quick] [--markdown FILE] [--wineserver PID] NAME=FOLDER...";
    Settings settings;
    std::string markdown;
    std::string wineServer;
    std::vector<Platform> platforms;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--rounds" && i + 1 < argc) {
            settings.rounds = std::atoi(argv[++i]);
        } else if (argument == "--quick") {
            settings.rounds = 3;
            settings.backToBackPolls = 3'000'000;
            settings.simulatedPolls = 2'000'000;
            settings.intervalScans = 3;
            settings.intervalEndUs = 50'000;
            settings.clockEndUs = 50'000;
            settings.recordingEndUs = 300'000;
        } else if (argument == "--wineserver" && i + 1 < argc) {
            wineServer = argv[++i];
        } else if (argument == "--markdown" && i + 1 < argc) {
            markdown = argv[++i];
        } else if (const std::size_t at = argument.find('='); at != std::string::npos && at > 0) {
            Platform platform{argument.substr(0, at), fs::absolute(argument.substr(at + 1))};
            platform.windows = fs::exists(platform.folder / "korvex-scan.exe");
            if (platform.windows)
                platform.server = wineServer;
            if (!platform.windows && !fs::exists(platform.folder / "korvex-scan"))
                fail("no korvex-scan in " + platform.folder.string());
            platforms.push_back(std::move(platform));
        } else {
            fail(usage);
        }
    }
    if (platforms.empty() || settings.rounds < 1)
        fail(usage);

    const fs::path work = fs::temp_directory_path() / ("bench-cli-" + std::to_string(getpid()));
    fs::create_directories(work / "datalogs");
    const std::string loadBefore = loadAverage();

    Table table;
    Table recording("without --data-folder", "with --data-folder");
    for (const Platform &platform : platforms) {
        const std::vector<Experiment> runs = experiments(platform, settings, work);
        std::map<std::pair<std::string, std::string>, std::vector<Scan>> scans;
        for (int round = 0; round < settings.rounds; ++round) {
            std::fprintf(stderr, "%s: round %d of %d\n", platform.name.c_str(), round + 1, settings.rounds);
            for (const Experiment &experiment : runs) {
                const std::size_t sides = experiment.sides.size();
                for (std::size_t turn = 0; turn < sides; ++turn) {
                    const Side &side = experiment.sides[(turn + static_cast<std::size_t>(round)) % sides];
                    std::vector<Scan> got = runOnce(platform, experiment, side, work);
                    std::vector<Scan> &all = scans[{experiment.name, side.name}];
                    all.insert(all.end(), got.begin(), got.end());
                }
            }
            fs::remove_all(work / "datalogs");
            fs::create_directories(work / "datalogs");
        }

        const auto of = [&](const char *experiment, const char *side) -> const std::vector<Scan> & {
            return scans[{experiment, side}];
        };
        // The goals are ratios to the limit measured in the same run. A
        // status call that does nothing at all (back to back) shows the
        // pass's own cost; the one that reads the clock, as a real
        // library's does, carries the goal.
        const auto ratio = [](const std::vector<Scan> &korvex, const std::vector<Scan> &limit, auto figure) {
            return median(values(korvex, figure)) / median(values(limit, figure));
        };
        const Table::Figure rate{"status calls/s", [](const Scan &s) { return s.rate; }, true};
        const auto rateRow = [&](const char *what, const char *experiment, const char *side) {
            table.row(platform.name, {what, rate.of, true}, of(experiment, "limit"), of(experiment, side), "", "");
        };
        rateRow("status calls/s, --poll-interval 0", "back to back", "korvex-scan");
        rateRow("status calls/s, --poll-interval 0 --duration 1h", "back to back", "korvex-scan --duration");
        rateRow("status calls/s, --poll-interval 0, simulated library", "simulated", "korvex-scan");
        const auto callsPerSecond = [](const Scan &s) { return s.polls * 1e9 / s.wallNs; };
        // The watcher and the journal against neither, on the same growing
        // data log.
        recording.row(
            platform.name,
            {"status calls/s, --poll-interval 0, simulated library, a status call that reads the clock", callsPerSecond,
             true},
            of("recording", "korvex-scan"), of("recording", "korvex-scan --data-folder"), ">= 0.98",
            yes(ratio(of("recording", "korvex-scan --data-folder"), of("recording", "korvex-scan"), callsPerSecond)
                >= 0.98));
        table.row(platform.name,
                  {"status calls/s, --poll-interval 0, a status call that reads the clock", callsPerSecond, true},
                  of("clock", "limit"), of("clock", "korvex-scan"), ">= 0.95 x limit",
                  yes(ratio(of("clock", "korvex-scan"), of("clock", "limit"), callsPerSecond) >= 0.95));
        table.row(
            platform.name,
            {"automatic end -> EX_Stop, us, --poll-interval 0", [](const Scan &s) { return s.latencyNs / 1e3; }, false},
            of("back to back", "limit"), of("back to back", "korvex-scan"), "", "");

        const std::vector<Scan> &limit = of("interval", "limit");
        const std::vector<Scan> &korvex = of("interval", "korvex-scan");
        table.row(platform.name, {"status calls/s, default interval", callsPerSecond, true}, limit, korvex, "", "");
        const auto cpu = [](const Scan &s) { return s.cpuNs / s.wallNs; };
        table.row(platform.name, {"CPU s per s of scan, default interval", cpu, false}, limit, korvex, "<= 1.1 x limit",
                  yes(ratio(korvex, limit, cpu) <= 1.1));
        if (!platform.server.empty())
            table.row(platform.name,
                      {"Wine server's CPU s per s of scan, default interval",
                       [](const Scan &s) { return s.serverNs / s.wallNs; }, false},
                      limit, korvex, "", "");
        const auto latency = [](const Scan &s) { return s.latencyNs / 1e6; };
        table.row(platform.name, {"automatic end -> EX_Stop, ms, default interval", latency, false}, limit, korvex,
                  "p99 <= 2 ms", yes(quantile(values(korvex, latency), 0.99) <= 2));
    }
    fs::remove_all(work);

    std::ostringstream notes;
    notes << "\n"
          << settings.rounds << " rounds; a round: back to back " << settings.scans << " scans a process of "
          << settings.backToBackPolls << " status calls (" << settings.simulatedPolls
          << " on the simulated library), at the default interval " << settings.intervalScans
          << " scans a process ending " << settings.intervalEndUs / 1000
          << " ms + 0..1 ms after EX_Run; reading the clock " << settings.scans << " scans a process ending "
          << settings.clockEndUs / 1000 << " ms after EX_Run; the data log watched " << settings.scans
          << " scans a process ending " << settings.recordingEndUs / 1000 << " ms after EX_Run. nproc "
          << std::thread::hardware_concurrency() << ", load average " << loadBefore << " before, " << loadAverage()
          << " after.\n";
    notes << "\nkorvex-scan with --data-folder (its data log watched, the journal of scans kept) against without, "
             "on the simulated library's growing data log:\n\n"
          << recording.text();
    const std::string text = table.text() + notes.str();
    std::fputs(text.c_str(), stdout);
    if (!markdown.empty())
        std::ofstream(markdown) << text;
    return 0;
}
