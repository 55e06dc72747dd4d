// bench-driver: runs the bench programs side by side under the X display it
// is given and prints the table. Every figure of the panel is measured in
// the same run as its reference, the programs interleaved, each figure as
// median and p99 with the ratio. No Qt here: the driver only starts
// programs, reads what they print and what /proc says about them.
//
//   bench-driver [--quick] [--only startup|scans|idle] [--markdown FILE]
#include "benchdevice.h"

#include <csignal>
#include <dirent.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Monotonic time in nanoseconds. The cast comes before the multiplication, so the product is
// computed in 64 bits whatever the width of time_t. Start times and read deadlines both use this
// clock.
std::int64_t nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Ends the driver at once with status 2. Since it never returns, callers need no fallback value
// after it.
[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "bench-driver: %s\n", what.c_str());
    std::exit(2);
}

// Raw samples of one figure, one value per scan or per program start. They are kept unsorted in
// arrival order, and a percentile is computed afresh when asked for.
struct Samples
{
    std::vector<double> values;

    void add(double value) { values.push_back(value); }
    [[nodiscard]] bool empty() const { return values.empty(); }
    // Nearest rank.
    [[nodiscard]] double percentile(double p) const
    {
        // No samples gives NaN rather than zero, so that a figure that was not measured stays
        // distinguishable; number() prints it as "-" and table() drops the row.
        if (values.empty())
            return NAN;
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        // With 4 samples p50 has rank ceil(2.0) = 2, the lower of the two middle values, not their
        // mean. With 40 samples p99 has rank ceil(39.6) = 40, so it is simply the largest one.
        const auto rank = std::size_t(std::ceil(p / 100.0 * double(sorted.size())));
        // The clamp keeps a rank of 0 (p = 0) from wrapping below the first element; the final -1
        // turns the 1-based rank into an index.
        return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
    }
    [[nodiscard]] double median() const { return percentile(50); }
    [[nodiscard]] double p99() const { return percentile(99); }
};

// Per-pass intervals pooled over scans, in the bench library's bins.
struct Histogram
{
    std::map<long, unsigned long long> bins; // lower edge in ns -> count
    // Passes too long for any bin. They have no edge of their own, but they count in total(), so
    // they still push the high percentiles up.
    unsigned long long overflow = 0;
    long long longest = 0;

    [[nodiscard]] unsigned long long total() const
    {
        unsigned long long n = overflow;
        for (const auto &[edge, count] : bins)
            n += count;
        return n;
    }
    // The bin's middle; infinity when the rank falls among the overflow.
    [[nodiscard]] double percentile(double p) const
    {
        const unsigned long long n = total();
        if (n == 0)
            return NAN;
        // Same nearest rank as in Samples, found by adding up counts in ascending edge order,
        // which std::map guarantees. For example, counts 3 and 1 give n = 4: p50 has rank 2 and
        // lands in the first bin, p99 has rank 4 and lands in the second.
        const auto rank = (unsigned long long)std::ceil(p / 100.0 * double(n));
        unsigned long long seen = 0;
        for (const auto &[edge, count] : bins) {
            seen += count;
            if (seen >= rank)
                return double(edge) + BENCHDEV_BIN_NS / 2.0;
        }
        // The bins together hold fewer passes than the rank, so the value lies beyond the last one
        // and has no finite estimate. number() shows it as a lower bound and ratio() as "-".
        return INFINITY;
    }
};

// A started program and the read end of its standard output. It must be passed to finish() once,
// which closes the pipe and reaps the process.
struct Child
{
    pid_t pid = -1;
    // Becomes -1 once readLine() has met the end of output and closed it, which tells later calls
    // to drain the buffer and finish() not to close it again.
    int out = -1;
    std::int64_t startNs = 0;
    // Bytes read but not yet returned: one read may bring several lines, or part of one.
    std::string buffer;
};

// Folder of the driver's own executable, without a trailing slash. main() sets it before the first
// spawn().
std::string g_binDir;

// Starts a bench program from g_binDir with its standard output on a pipe. Standard error stays
// shared with the driver, so messages of the program go straight to the terminal.
Child spawn(const std::string &program, const std::vector<std::string> &args)
{
    int fds[2];
    if (pipe(fds) != 0)
        fail("pipe");
    std::vector<std::string> all{g_binDir + "/" + program};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers refer to the strings in `all`, which must stay alive and unchanged until execv.
    // Everything is built before the fork, leaving the child little to do besides redirecting its
    // output and executing.
    std::vector<char *> argv;
    argv.reserve(all.size() + 1);
    for (std::string &arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    Child child;
    // Taken before the fork, so the start-up figure includes the cost of fork, exec and dynamic
    // loading.
    child.startNs = nowNs();
    child.pid = fork();
    if (child.pid < 0)
        fail("fork");
    if (child.pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and stdio buffers inherited
        // from the driver, which would otherwise run or be flushed twice.
        std::perror(argv[0]);
        _exit(127);
    }
    // The driver must give up its copy of the write end, otherwise read() would never report end
    // of output after the program exits.
    close(fds[1]);
    child.out = fds[0];
    return child;
}

// Reads until a whole line is there (returned without its end), or until
// end of output (returns what is left, or nothing); fails on the timeout.
bool readLine(Child &child, std::string &line, int timeoutMs = 120000)
{
    // One deadline for the whole call, not for each read: a program that trickles out bytes
    // without finishing a line still times out.
    const std::int64_t deadline = nowNs() + std::int64_t(timeoutMs) * 1000000;
    for (;;) {
        // The buffer is searched before anything is read, so lines that arrived together are
        // handed out one per call without waiting on the pipe.
        const std::size_t end = child.buffer.find('\n');
        if (end != std::string::npos) {
            line = child.buffer.substr(0, end);
            child.buffer.erase(0, end + 1);
            return true;
        }
        // After end of output, an unterminated last line is returned once; the next call finds the
        // buffer empty and returns false.
        if (child.out < 0) {
            line = child.buffer;
            child.buffer.clear();
            return !line.empty();
        }
        pollfd waitFor{child.out, POLLIN, 0};
        const int left = int((deadline - nowNs()) / 1000000);
        // Less than one millisecond left rounds to 0 and counts as expired. This also keeps a
        // negative value from reaching poll(), where it would mean waiting forever.
        if (left <= 0 || poll(&waitFor, 1, left) == 0) {
            kill(child.pid, SIGKILL);
            fail("a bench program did not answer in time");
        }
        char chunk[65536];
        const ssize_t got = read(child.out, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        // End of output and read errors are treated alike. The loop then goes round once more, and
        // the branch for a closed pipe returns what is left.
        if (got <= 0) {
            close(child.out);
            child.out = -1;
        } else {
            child.buffer.append(chunk, std::size_t(got));
        }
    }
}

// Closes the pipe and reaps the program. Without killIt the program has to end by itself with
// status 0, or the whole run is abandoned. With killIt the status is ignored, because a process
// ended by SIGKILL never exits normally.
void finish(Child &child, bool killIt = false)
{
    if (killIt)
        kill(child.pid, SIGKILL);
    // Closed before the wait, so that a program blocked on a full pipe cannot keep waitpid() from
    // returning.
    if (child.out >= 0)
        close(child.out);
    int status = 0;
    waitpid(child.pid, &status, 0);
    if (!killIt && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        fail("a bench program failed (status " + std::to_string(status) + ")");
}

// --- /proc ---------------------------------------------------------------

struct Usage
{
    double cpuNs = 0;       // run time of all threads
    double voluntary = 0;   // context switches of all threads: a thread that
    double involuntary = 0; // blocks and is woken counts one voluntary
};

// Adds up the counters of the threads that exist at the moment of the call. They are totals since
// each thread started, so a caller gets the use over an interval by subtracting two readings.
Usage usageOf(pid_t pid)
{
    Usage usage;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (dir == nullptr)
        fail("no " + tasks);
    while (dirent *entry = readdir(dir)) {
        // Skips "." and ".."; the other entries are named after thread ids.
        if (entry->d_name[0] == '.')
            continue;
        const std::string task = tasks + "/" + entry->d_name;
        std::ifstream schedstat(task + "/schedstat");
        double runNs = 0;
        // The first field of schedstat is the time spent on the CPU in nanoseconds. If the file
        // cannot be read, for instance because the thread has just ended, nothing is added.
        if (schedstat >> runNs)
            usage.cpuNs += runNs;
        std::ifstream status(task + "/status");
        std::string line;
        while (std::getline(status, line)) {
            // rfind with position 0 tests for a prefix, so the "nonvoluntary" line cannot match
            // here although it contains the same word. 24 and 27 are the lengths of the two
            // labels, and atof skips the blank after them.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                usage.voluntary += std::atof(line.c_str() + 24);
            else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                usage.involuntary += std::atof(line.c_str() + 27);
        }
    }
    closedir(dir);
    return usage;
}

// Peak resident memory of the process so far, in KiB as the kernel reports it. It never falls, so
// one reading at the end of an interval covers everything before it.
double vmHwmKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6);
    }
    fail("no VmHWM");
}

std::string machine()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    std::string model = "unknown CPU";
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0) {
            // The + 2 steps over the colon and the space after it. One entry is enough, so the
            // loop stops at the first processor.
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    return "nproc " + std::to_string(std::thread::hardware_concurrency()) + ", " + model;
}

std::string loadAverage()
{
    std::ifstream load("/proc/loadavg");
    std::string one;
    std::string five;
    std::string fifteen;
    load >> one >> five >> fifteen;
    return one.append(" ").append(five).append(" ").append(fifteen);
}

// --- the table --------------------------------------------------------------

struct Row
{
    std::string what, reference;
    // NaN in a median means not measured. The values are in the unit named in `what`, and the
    // ratios are derived from them when the table is built.
    double refMedian, refP99, median, p99;
    // Text for display only: the goal is not evaluated from here, the caller has already decided
    // `met`. Both are empty in a row that is given for information.
    std::string goal, met;
};

// Fewer decimals for larger values, to keep columns narrow: 1234.6 becomes "1235", 123.46 becomes
// "123.5" and 12.346 becomes "12.35".
std::string number(double value)
{
    if (std::isnan(value))
        return "-";
    if (std::isinf(value))
        return ">100000";
    char text[64];
    if (std::fabs(value) >= 1000)
        std::snprintf(text, sizeof text, "%.0f", value);
    else if (std::fabs(value) >= 100)
        std::snprintf(text, sizeof text, "%.1f", value);
    else
        std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Subject over reference, or "-" where the quotient would say nothing. A reference of 0 is a
// normal case here: an empty window may have no wake-ups at all.
std::string ratio(double subject, double reference)
{
    if (std::isnan(subject) || std::isnan(reference) || reference == 0 || std::isinf(subject) || std::isinf(reference))
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", subject / reference);
    return text;
}

std::string table(const std::vector<Row> &rows)
{
    const std::vector<std::string> head{"figure",    "reference",    "ref median", "ref p99", "panel median",
                                        "panel p99", "ratio median", "ratio p99",  "goal",    "met"};
    std::vector<std::vector<std::string>> cells{head};
    for (const Row &row : rows) {
        // Both sides must be missing for a row to go; if one side has figures, the row stays and
        // the other shows "-".
        if (std::isnan(row.refMedian) && std::isnan(row.median))
            continue; // not measured in this run (--only)
        cells.push_back({row.what, row.reference, number(row.refMedian), number(row.refP99), number(row.median),
                         number(row.p99), ratio(row.median, row.refMedian), ratio(row.p99, row.refP99), row.goal,
                         row.met});
    }
    // Widths are taken after the rows are filtered and the numbers formatted, so a dropped row
    // cannot widen a column.
    std::vector<std::size_t> width(head.size(), 0);
    for (const auto &line : cells)
        for (std::size_t i = 0; i < line.size(); ++i)
            width[i] = std::max(width[i], line[i].size());
    std::string out;
    for (std::size_t n = 0; n < cells.size(); ++n) {
        out += "|";
        for (std::size_t i = 0; i < cells[n].size(); ++i) {
            std::string cell = cells[n][i];
            cell.resize(width[i], ' ');
            out += " " + cell + " |";
        }
        out += "\n";
        // The rule under the header is what makes the text a Markdown table. The + 2 covers the
        // spaces around a cell: a column 6 wide gets 8 hyphens.
        if (n == 0) {
            out += "|";
            for (std::size_t w : width)
                out += std::string(w + 2, '-') + "|";
            out += "\n";
        }
    }
    return out;
}

// A goal compared against NaN is false and so reads "NO", but when neither side was measured
// table() drops that row anyway.
const char *yesNo(bool met) { return met ? "yes" : "NO"; }

// --- the measurements -----------------------------------------------------

const std::vector<std::string> Startable{"bench-empty", "bench-limit", "bench-panel"};

struct StartupFigures
{
    Samples wallMs, cpuMs;
};

// Starts the programs one after another, waits for the first paint of each and lets it exit before
// the next starts, so they do not compete with each other.
std::map<std::string, StartupFigures> measureStartup(int rounds)
{
    std::map<std::string, StartupFigures> paint;
    for (int round = -1; round < rounds; ++round) { // round -1 warms the caches
        for (std::size_t i = 0; i < Startable.size(); ++i) {
            // Rotates the order by one place per round so that no program always follows the same
            // position in the round. The + 1 makes the warming round start from 0 instead of
            // converting -1 to a huge unsigned value.
            const std::string &program = Startable[(i + std::size_t(round + 1)) % Startable.size()];
            Child child = spawn(program, {"startup"});
            std::string line;
            if (!readLine(child, line) || line.rfind("paint ", 0) != 0)
                fail(program + " reported no first paint");
            long long at = 0;
            long long cpu = 0;
            if (std::sscanf(line.c_str(), "paint %lld %lld", &at, &cpu) != 2)
                fail(program + ": " += line);
            // The program has to exit on its own after its line; its exit status is checked even
            // in the warming round.
            finish(child);
            if (round >= 0) {
                // `at` is a moment, not a duration: the program must read it from the same
                // monotonic clock as startNs. `cpu` is already an amount and needs no start value.
                paint[program].wallMs.add(double(at - child.startNs) / 1e6);
                paint[program].cpuMs.add(double(cpu) / 1e6);
            }
        }
    }
    return paint;
}

struct IdleFigures
{
    Samples cpuMs, wakeups, involuntary, hwmMiB;
};

// Unlike the start-up measurement, this one keeps the three programs running together, so that
// they idle through the same seconds and see the same disturbances from the machine.
std::map<std::string, IdleFigures> measureIdle(int rounds, int seconds)
{
    std::map<std::string, IdleFigures> idle;
    for (int round = 0; round < rounds; ++round) {
        std::vector<Child> children;
        std::vector<std::string> names;
        for (std::size_t i = 0; i < Startable.size(); ++i) {
            names.push_back(Startable[(i + std::size_t(round)) % Startable.size()]);
            children.push_back(spawn(names.back(), {"idle"}));
        }
        // Waits for all of them before the clock starts; otherwise the start-up work of a slow one
        // would be counted as idle use.
        for (std::size_t i = 0; i < children.size(); ++i) {
            std::string line;
            if (!readLine(children[i], line) || line.rfind("ready ", 0) != 0)
                fail(names[i] + " did not get ready");
        }
        // Lets work left over from start-up settle, so that it falls before the first reading.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // `before`, `names` and `children` share one index, and the order must stay the same
        // through the round.
        std::vector<Usage> before;
        before.reserve(children.size());
        for (const Child &child : children)
            before.push_back(usageOf(child.pid));
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        // Every figure is read before any program goes: one leaving the X
        // display may send the others an event.
        for (std::size_t i = 0; i < children.size(); ++i) {
            const Usage after = usageOf(children[i].pid);
            IdleFigures &figures = idle[names[i]];
            figures.cpuMs.add((after.cpuNs - before[i].cpuNs) / 1e6);
            figures.wakeups.add(after.voluntary - before[i].voluntary);
            figures.involuntary.add(after.involuntary - before[i].involuntary);
            figures.hwmMiB.add(vmHwmKb(children[i].pid) / 1024.0);
        }
        // The programs are killed rather than asked to quit, so their exit status is not checked.
        for (Child &child : children)
            finish(child, true);
    }
    return idle;
}

struct ScanFigures
{
    Samples passNs, autoEndUs, clickUs, cpuPercent, hwmMiB;
    Histogram perPass;
};

// Reads the report of one scan program to its end and adds it to `figures`, which may already hold
// earlier rounds. Each line is a key followed by its numbers. An unknown key stops the run, so the
// key names must agree with what the programs print.
void parseScan(const std::string &program, Child &child, ScanFigures &figures)
{
    std::string line;
    // The five minutes apply to the wait for one line, not to the whole report.
    while (readLine(child, line, 300000)) {
        std::istringstream in(line);
        std::string key;
        in >> key;
        if (key == "pass") {
            double ns = 0;
            in >> ns;
            figures.passNs.add(ns);
        } else if (key == "hist") {
            long edge = 0;
            unsigned long long count = 0;
            in >> edge >> count;
            // Equal edges add up, which pools the passes of all scans and rounds into one
            // distribution. A scan with more passes therefore weighs more here than it does in
            // passNs.
            figures.perPass.bins[edge] += count;
        } else if (key == "histover") {
            unsigned long long count = 0;
            long long longest = 0;
            in >> count >> longest;
            figures.perPass.overflow += count;
            figures.perPass.longest = std::max(figures.perPass.longest, longest);
        } else if (key == "autoend") {
            double ns = 0;
            in >> ns;
            figures.autoEndUs.add(ns / 1e3);
        } else if (key == "click") {
            double ns = 0;
            in >> ns;
            figures.clickUs.add(ns / 1e3);
        } else if (key == "scancpu") {
            double cpu = 0;
            double wall = 0;
            in >> cpu >> wall;
            // Both times are in the same unit, which cancels out. 100 is one core fully used;
            // several busy threads can exceed it.
            figures.cpuPercent.add(100.0 * cpu / wall);
        } else if (key == "hwm") {
            double kb = 0;
            in >> kb;
            figures.hwmMiB.add(kb / 1024.0);
        } else {
            fail(program + ": " += line);
        }
    }
    finish(child);
}

// Runs the two programs in turn, never at the same time, so that neither takes CPU from the other.
// The one that goes first alternates from round to round, and each program's figures gather in one
// entry across all rounds.
std::map<std::string, ScanFigures> measureScans(int rounds, int rateScans, int endScans)
{
    std::map<std::string, ScanFigures> scans;
    const std::vector<std::string> programs{"bench-limit", "bench-panel"};
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < programs.size(); ++i) {
            const std::string &program = programs[(i + std::size_t(round)) % programs.size()];
            Child child = spawn(program, {"scan", std::to_string(rateScans), std::to_string(endScans)});
            parseScan(program, child, scans[program]);
        }
        std::fprintf(stderr, "  scan round %d of %d done\n", round + 1, rounds);
    }
    return scans;
}

} // namespace

int main(int argc, char **argv)
{
    bool quick = false;
    std::string markdown;
    std::string only;
    // An option that takes a value consumes the next argument through ++i. If it comes last, its
    // condition fails and it ends up reported as unknown.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--markdown") == 0 && i + 1 < argc)
            markdown = argv[++i];
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[++i];
        else
            fail(std::string("unknown argument ") + argv[i]);
    }
    const char *display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        fail("no DISPLAY: run it as bash bench/run.sh, which starts Xvfb");
    // The programs run on the X display, never on a platform inherited
    // from the caller's environment.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    {
        // readlink() does not terminate the string, so one byte is held back for the '\0'.
        // "/a/b/bench-driver" then leaves "/a/b".
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0)
            fail("cannot find the driver's own folder");
        self[n] = '\0';
        g_binDir = self;
        g_binDir.erase(g_binDir.rfind('/'));
    }

    const std::string where = machine();
    // Taken before any program starts, so that it shows the load of others; the second reading, at
    // the end, includes the benchmark's own.
    const std::string loadBefore = loadAverage();
    std::fprintf(stderr, "machine: %s; load %s\n", where.c_str(), loadBefore.c_str());

    const auto wanted = [&only](const char *part) { return only.empty() || only == part; };
    std::map<std::string, StartupFigures> startup;
    std::map<std::string, ScanFigures> scans;
    std::map<std::string, IdleFigures> idle;
    if (wanted("startup")) {
        std::fprintf(stderr, "start-up...\n");
        // Three rounds are enough to see that everything works; 40 give p99 a wider base, though
        // by nearest rank it is still the slowest start.
        startup = measureStartup(quick ? 3 : 40);
    }
    if (wanted("scans")) {
        std::fprintf(stderr, "scans...\n");
        scans = measureScans(quick ? 2 : 10, quick ? 1 : 4, quick ? 10 : 100);
    }
    if (wanted("idle")) {
        std::fprintf(stderr, "idle...\n");
        idle = measureIdle(quick ? 1 : 3, quick ? 2 : 10);
    }

    // operator[] creates an empty entry when the scans were left out by --only. Its medians are
    // NaN and the rows built from it vanish, so the code below needs no case for it. References
    // into a std::map stay valid when the second entry is added.
    ScanFigures &limit = scans["bench-limit"];
    ScanFigures &panel = scans["bench-panel"];
    std::vector<Row> rows;

    // 1. The poll pass.
    const double limitPass = limit.passNs.median();
    const double panelPass = panel.passNs.median();
    // Rates are inverted times, so a high p99 time becomes a low rate. The goal compares medians:
    // 200 ns for the limit and 208 ns for the panel give 200 / 208 = 0.96, which passes.
    rows.push_back({"poll pass, passes/s (per scan)", "limit", 1e9 / limitPass, 1e9 / limit.passNs.p99(),
                    1e9 / panelPass, 1e9 / panel.passNs.p99(), ">= 0.95 x limit",
                    yesNo(limitPass / panelPass >= 0.95)});
    // Drawn from the pooled histogram, so single slow passes show up here that the per-scan figure
    // above does not reveal.
    rows.push_back({"poll pass, ns (each pass)", "limit", limit.perPass.percentile(50), limit.perPass.percentile(99),
                    panel.perPass.percentile(50), panel.perPass.percentile(99), "", ""});

    // 2. Reaction to the automatic end. The limit's end is the same focus
    // move and the same two yields, bare: its p99 is the cost of the two
    // yields, and three limit passes are allowed on top.
    const double budgetUs = limit.autoEndUs.p99() + 3 * limitPass / 1e3;
    // The budget depends on this run's own reference. With a limit p99 of 12 us and a pass of 200
    // ns it is 12 + 3 * 0.2 = 12.6 us.
    char budget[64];
    std::snprintf(budget, sizeof budget, "p99 <= %.1f us", budgetUs);
    rows.push_back({"automatic end -> EX_Stop, us", "limit", limit.autoEndUs.median(), limit.autoEndUs.p99(),
                    panel.autoEndUs.median(), panel.autoEndUs.p99(), budget, yesNo(panel.autoEndUs.p99() <= budgetUs)});

    // 3. Reaction to a click.
    rows.push_back({"click of EndScan -> EX_Stop, us", "limit", limit.clickUs.median(), limit.clickUs.p99(),
                    panel.clickUs.median(), panel.clickUs.p99(), "p99 < 1000 us", yesNo(panel.clickUs.p99() < 1000)});

    // 4. Start-up.
    const Samples &paintEmpty = startup["bench-empty"].wallMs;
    const Samples &paintWidgets = startup["bench-limit"].wallMs;
    const Samples &paintPanel = startup["bench-panel"].wallMs;
    rows.push_back({"start -> first paint, ms", "empty window", paintEmpty.median(), paintEmpty.p99(),
                    paintPanel.median(), paintPanel.p99(), "", ""});
    // Judged by the median, so one slow start does not decide it; the p99 values are shown for
    // information.
    rows.push_back({"start -> first paint, ms", "same controls", paintWidgets.median(), paintWidgets.p99(),
                    paintPanel.median(), paintPanel.p99(), "<= 1.05 x",
                    yesNo(paintPanel.median() <= 1.05 * paintWidgets.median())});
    const Samples &cpuEmpty = startup["bench-empty"].cpuMs;
    const Samples &cpuWidgets = startup["bench-limit"].cpuMs;
    const Samples &cpuPanel = startup["bench-panel"].cpuMs;
    rows.push_back({"CPU to first paint, ms", "empty window", cpuEmpty.median(), cpuEmpty.p99(), cpuPanel.median(),
                    cpuPanel.p99(), "", ""});
    rows.push_back({"CPU to first paint, ms", "same controls", cpuWidgets.median(), cpuWidgets.p99(), cpuPanel.median(),
                    cpuPanel.p99(), "", ""});

    // 5. Memory.
    const IdleFigures &idleEmpty = idle["bench-empty"];
    const IdleFigures &idleWidgets = idle["bench-limit"];
    const IdleFigures &idlePanel = idle["bench-panel"];
    rows.push_back({"VmHWM idle, MiB", "empty window", idleEmpty.hwmMiB.median(), idleEmpty.hwmMiB.p99(),
                    idlePanel.hwmMiB.median(), idlePanel.hwmMiB.p99(), "", ""});
    rows.push_back({"VmHWM idle, MiB", "same controls", idleWidgets.hwmMiB.median(), idleWidgets.hwmMiB.p99(),
                    idlePanel.hwmMiB.median(), idlePanel.hwmMiB.p99(), "<= 1.05 x",
                    yesNo(idlePanel.hwmMiB.median() <= 1.05 * idleWidgets.hwmMiB.median())});
    rows.push_back({"VmHWM in a scan, MiB", "limit", limit.hwmMiB.median(), limit.hwmMiB.p99(), panel.hwmMiB.median(),
                    panel.hwmMiB.p99(), "<= 1.05 x", yesNo(panel.hwmMiB.median() <= 1.05 * limit.hwmMiB.median())});

    // 6. Idle.
    char idleLabel[64];
    // The seconds must match those passed to measureIdle() above, or the label would name another
    // interval than the one measured.
    std::snprintf(idleLabel, sizeof idleLabel, "idle CPU, ms per %d s", quick ? 2 : 10);
    rows.push_back({idleLabel, "empty window", idleEmpty.cpuMs.median(), idleEmpty.cpuMs.p99(),
                    idlePanel.cpuMs.median(), idlePanel.cpuMs.p99(), "", ""});
    rows.push_back({idleLabel, "same controls", idleWidgets.cpuMs.median(), idleWidgets.cpuMs.p99(),
                    idlePanel.cpuMs.median(), idlePanel.cpuMs.p99(), "", ""});
    // The buffer can be used again because the rows above copied the label into their own strings.
    std::snprintf(idleLabel, sizeof idleLabel, "idle wake-ups per %d s", quick ? 2 : 10);
    rows.push_back({idleLabel, "empty window", idleEmpty.wakeups.median(), idleEmpty.wakeups.p99(),
                    idlePanel.wakeups.median(), idlePanel.wakeups.p99(), "", ""});
    // With at most three rounds p99 is the largest sample, so a single voluntary switch in any
    // round gives "NO".
    rows.push_back({idleLabel, "same controls", idleWidgets.wakeups.median(), idleWidgets.wakeups.p99(),
                    idlePanel.wakeups.median(), idlePanel.wakeups.p99(), "none", yesNo(idlePanel.wakeups.p99() == 0)});

    // 7. CPU during a scan.
    rows.push_back({"CPU in a scan, % of a core", "limit", limit.cpuPercent.median(), limit.cpuPercent.p99(),
                    panel.cpuPercent.median(), panel.cpuPercent.p99(), "one core", ""});

    const std::string text = table(rows);
    std::printf("korvex-panel bench on %s\n", where.c_str());
    std::printf("load average before %s, after %s\n", loadBefore.c_str(), loadAverage().c_str());
    // The counts are those of bench-panel, standing for both sides; a part left out by --only
    // shows 0.
    std::printf("samples: start-up %zu a program; scans %zu a side (%zu passes timed), automatic ends "
                "%zu, clicks %zu; idle %zu a program\n",
                paintPanel.values.size(), panel.passNs.values.size(), std::size_t(panel.perPass.total()),
                panel.autoEndUs.values.size(), panel.clickUs.values.size(), idlePanel.cpuMs.values.size());
    std::printf("passes/s: p99 is the rate of the slowest 1%% of scans; ratios are panel / reference\n\n");
    std::printf("%s", text.c_str());
    // The file gets the machine and the table, but not the load averages or sample counts. An
    // existing file is overwritten.
    if (!markdown.empty()) {
        std::ofstream out(markdown);
        out << "Machine: " << where << "\n\n" << text;
    }
    // A goal that was not met shows in the table alone; the exit status stays 0, so a script has
    // to read the "met" column.
    return 0;
}
