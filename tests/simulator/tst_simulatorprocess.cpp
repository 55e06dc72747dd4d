// Cases that need the library freshly loaded: every run of the probe is a
// new process with its own environment, so the settings are read anew, no
// connection exists yet, the end of the process can be watched, and limits
// set for the process stay with it.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include "DataLogReader.h"
#include "SimTest.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using simtest::ProgramRun;

namespace {

using Words = std::vector<std::string>;
using simtest::fromUtf8;

// A folder name beyond ASCII and beyond any one ANSI code page (Latin with an
// umlaut, and Greek), for the paths that must come through whole.
constexpr char OtherScripts[] = "Mess-Ständer Ω";

Words split(const std::string &line)
{
    Words words;
    std::istringstream in(line);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// The words after `command` of each output line that starts with it.
std::vector<Words> replies(const ProgramRun &run, const std::string &command)
{
    std::vector<Words> found;
    for (const std::string &line : simtest::lines(run.out))
        if (Words words = split(line); !words.empty() && words.front() == command)
            found.emplace_back(words.begin() + 1, words.end());
    return found;
}

Words reply(const ProgramRun &run, const std::string &command)
{
    const std::vector<Words> found = replies(run, command);
    return found.empty() ? Words() : found.front();
}

long long number(const Words &words, std::size_t i) { return i < words.size() ? std::stoll(words[i]) : -1; }

// A fresh temporary folder ({tmp}) with a home folder in it, for one or
// more runs of the probe.
struct Probe
{
    simtest::TempDir tmp;
    Probe() { fs::create_directories(tmp / "home"); }

    // Runs the probe with args. Its environment is this one without any
    // QZSIM_ or XDG_DATA_HOME variable, with HOME in {tmp}/home, no connect
    // delay and the data folder {tmp}/data; then each item of `env` applies:
    // "NAME=value" sets, "NAME" removes. {tmp} stands for the folder.
    ProgramRun run(const Words &args, const Words &env = {}, const fs::path &workDir = {}) const
    {
        std::map<std::string, std::string> vars;
        for (const std::string &item : simtest::environment())
            if (item.rfind("QZSIM_", 0) != 0 && item.rfind("XDG_DATA_HOME=", 0) != 0)
                vars.emplace(item.substr(0, item.find('=')), item.substr(item.find('=') + 1));
        vars["HOME"] = simtest::utf8(tmp / "home");
        vars["QZSIM_CONNECT_MS"] = "0";
        vars["QZSIM_DATA_DIR"] = simtest::utf8(tmp / "data");
        for (std::string item : env) {
            if (const auto at = item.find("{tmp}"); at != std::string::npos)
                item.replace(at, 5, simtest::utf8(tmp.path()));
            if (const auto eq = item.find('='); eq == std::string::npos)
                vars.erase(item);
            else
                vars[item.substr(0, eq)] = item.substr(eq + 1);
        }
        Words list;
        for (const auto &[name, value] : vars)
            list.push_back(name + "=" + value);
        return simtest::runProgram(KORVEX_SIMPROBE, args, list, workDir.empty() ? tmp.path() : workDir);
    }

    // The one data log in `folder` below {tmp}; empty when not exactly one.
    [[nodiscard]] fs::path onlyDataLog(const fs::path &folder = "data") const
    {
        const Words names = dataLogNames(tmp / folder);
        return names.size() == 1 ? tmp / folder / names.front() : fs::path();
    }
};

constexpr char Prefix[] = "QZ_USB2k simulator: ";

} // namespace

TEST_CASE("connecting searches for the set time and reports the set device; an invalid setting gives one warning "
          "and the default")
{
    struct Case
    {
        const char *name;
        Words env;
        std::string connected; // "RESULT ID-IN-THE-REFERENCE"
        int searchMs;
        std::string warning; // in the one line on standard error; "" for none
    };
    const Case cases[] = {
        {"defaults", {"QZSIM_CONNECT_MS"}, "1 1", 1500, ""},
        {"search of 300 ms", {"QZSIM_CONNECT_MS=300"}, "1 1", 300, ""},
        {"no search", {}, "1 1", 0, ""},
        {"negative id", {"QZSIM_DEVICE_ID=-7"}, "1 -7", 0, ""},
        {"lowest id", {"QZSIM_DEVICE_ID=-32768"}, "1 -32768", 0, ""},
        {"highest id", {"QZSIM_DEVICE_ID=32767"}, "1 32767", 0, ""},
        {"id 0", {"QZSIM_DEVICE_ID=0"}, "1 0", 0, ""},
        // Not found after the full search; the reference keeps what it held.
        {"no device attached", {"QZSIM_ATTACHED=0", "QZSIM_CONNECT_MS=200"}, "0 12345", 200, ""},
        {"device attached", {"QZSIM_ATTACHED=1"}, "1 1", 0, ""},
        {"id above the range", {"QZSIM_DEVICE_ID=32768"}, "1 1", 0, "ignoring QZSIM_DEVICE_ID=\"32768\""},
        {"id below the range", {"QZSIM_DEVICE_ID=-32769"}, "1 1", 0, "ignoring QZSIM_DEVICE_ID=\"-32769\""},
        {"id not a number", {"QZSIM_DEVICE_ID=seven"}, "1 1", 0, "ignoring QZSIM_DEVICE_ID=\"seven\""},
        {"id with trailing text", {"QZSIM_DEVICE_ID=12abc"}, "1 1", 0, "ignoring QZSIM_DEVICE_ID=\"12abc\""},
        {"id with a plus sign", {"QZSIM_DEVICE_ID=+3"}, "1 1", 0, "ignoring QZSIM_DEVICE_ID=\"+3\""},
        {"attached neither 0 nor 1", {"QZSIM_ATTACHED=yes"}, "1 1", 0, "ignoring QZSIM_ATTACHED=\"yes\""},
        {"negative search time", {"QZSIM_CONNECT_MS=-1"}, "1 1", 1500, "ignoring QZSIM_CONNECT_MS=\"-1\""},
        {"rate 0", {"QZSIM_RATE_HZ=0"}, "1 1", 0, "ignoring QZSIM_RATE_HZ=\"0\""},
        {"rate above the range", {"QZSIM_RATE_HZ=1000001"}, "1 1", 0, "ignoring QZSIM_RATE_HZ=\"1000001\""},
        {"rate not whole", {"QZSIM_RATE_HZ=12.5"}, "1 1", 0, "ignoring QZSIM_RATE_HZ=\"12.5\""},
        {"seed negative", {"QZSIM_SEED=-1"}, "1 1", 0, "ignoring QZSIM_SEED=\"-1\""},
        {"seed above the range", {"QZSIM_SEED=18446744073709551616"}, "1 1", 0, "ignoring QZSIM_SEED="},
        {"empty data folder", {"QZSIM_DATA_DIR="}, "1 1", 0, "ignoring QZSIM_DATA_DIR=\"\""},
        {"stall not a number", {"QZSIM_STALL_AFTER_MS=soon"}, "1 1", 0, "ignoring QZSIM_STALL_AFTER_MS=\"soon\""},
        {"stall negative", {"QZSIM_STALL_AFTER_MS=-1"}, "1 1", 0, "ignoring QZSIM_STALL_AFTER_MS=\"-1\""},
    };
    for (const Case &c : cases) {
        INFO(std::string(c.name));
        const ProgramRun run = Probe().run({"timed-connect"}, c.env);
        // The case and the probe's standard error, which says why when it
        // could not be started.
        CHECK_MESSAGE(run.exitCode == 0, std::string(c.name) << ": " << run.err);
        const Words words = reply(run, "connect");
        REQUIRE(words.size() == 3);
        CHECK(words[0] + " " + words[1] == c.connected);
        const long long ms = number(words, 2);
        CHECK(ms >= c.searchMs);
        CHECK(ms < c.searchMs + 1500);
        const Words err = simtest::lines(run.err);
        if (c.warning.empty()) {
            CHECK(err.empty());
        } else {
            REQUIRE(err.size() == 1);
            CHECK(err.front().rfind(Prefix + c.warning, 0) == 0);
            CHECK(err.front().find("; using ") != std::string::npos);
        }
    }
}

TEST_CASE("a scan acquires QZSIM_RATE_HZ sample sets a second, each at its time, the first at t = 0")
{
    // 48000 a second is a period of 20.833... us: its times are rounded to
    // the microsecond, not cut.
    const std::pair<const char *, int> cases[] = {
        {"QZSIM_RATE_HZ=1", 1},    {"QZSIM_RATE_HZ=50", 50},       {"QZSIM_RATE_HZ", 1000},
        {"QZSIM_RATE_HZ=0", 1000}, {"QZSIM_RATE_HZ=48000", 48000}, {"QZSIM_RATE_HZ=1000000", 1000000},
    };
    for (const auto &c : cases) {
        const std::string env = c.first;
        const int rate = c.second;
        INFO(env);
        const Probe probe;
        const ProgramRun run =
            probe.run({"connect", "run", "sleep", "300", "elapsed", "stop", "elapsed", "status", "complete"},
                      {env, "QZSIM_SEED=7"});
        CHECK(run.exitCode == 0);
        const std::vector<Words> elapsed = replies(run, "elapsed");
        const long long count = number(reply(run, "status"), 1);
        REQUIRE(elapsed.size() == 2);
        // At least those due by the time the probe called EX_Stop, at most
        // those due by the time EX_Stop had returned.
        const auto due = [rate](long long us) { return static_cast<long long>(rate) * us / 1'000'000 + 1; };
        CHECK(count >= due(number(elapsed[0], 0)));
        CHECK(count <= due(number(elapsed[1], 1)));
        const DataLog log = readDataLog(probe.onlyDataLog());
        CHECK(log.problem == "");
        REQUIRE(static_cast<long long>(log.rows.size()) == count);

        // Sample set k at k / rate seconds, to the nearest microsecond.
        int wrong = 0;
        for (std::size_t k = 0; k < log.rows.size() && wrong < 5; ++k) {
            const long long us = std::llround(log.rows[k][0] * 1e6);
            if (const long long expected = std::llround(double(k) * 1e6 / rate); us != expected) {
                ++wrong;
                FAIL_CHECK("sample set " << k << " at " << us << " us, expected " << expected << " us");
            }
        }
        // The first line is the documented waveforms at t = 0 (sines,
        // sawtooth, ground and the random walk at 0 V, the square wave at
        // +3 V, the triangle at -4 V, the reference at 2.5 V), within their
        // noise of 1 mV.
        const std::array<double, 8> atZero = {0, 0, 3, -4, 0, 2.5, 0, 0};
        for (std::size_t ch = 0; ch < atZero.size(); ++ch) {
            CAPTURE(ch + 1);
            CHECK(std::abs(log.rows.front()[ch + 1] - atZero[ch]) < 0.006);
        }
    }
}

TEST_CASE("before a connection everything is refused, with its reason, and before any scan the status is all 0")
{
    struct Case
    {
        const char *name;
        Words env;
        Words args;
        std::string out;
    };
    const Case cases[] = {
        {"run, not connected", {}, {"run", "reason"}, "run 0\nreason [not connected]\n"},
        {"options, not connected", {}, {"opt", "9", "8", "reason"}, "opt 0\nreason [not connected]\n"},
        {"status, not connected", {}, {"status"}, "status 0 0 0 0\n"},
        {"stop, not connected", {}, {"stop", "complete"}, "stop 0\ncomplete 0\n"},
        {"no device attached",
         {"QZSIM_ATTACHED=0"},
         {"connect", "reason", "opt", "9", "8", "run", "status", "stop", "complete", "reason"},
         "connect 0 12345\nreason [no device found]\nopt 0\nrun 0\nstatus 0 0 0 0\nstop 0\ncomplete 0\nreason [not "
         "connected]\n"},
        // Each connect, options or run clears the reason; the others leave it.
        {"null reference connects nothing",
         {},
         {"connect-null", "reason", "run", "reason", "connect", "reason", "run", "reason", "complete"},
         "connect-null 0\nreason [no place for the device's id]\nrun 0\nreason [not connected]\nconnect 1 "
         "1\nreason []\nrun 1\nreason []\ncomplete 1\n"},
        {"connected, no scan yet",
         {},
         {"reason", "connect", "status", "stop", "complete"},
         "reason []\nconnect 1 1\nstatus 1 0 0 0\nstop 0\ncomplete 0\n"},
    };
    for (const Case &c : cases) {
        INFO(std::string(c.name));
        const ProgramRun run = Probe().run(c.args, c.env);
        CHECK(run.exitCode == 0);
        CHECK(run.out == c.out);
        CHECK(run.err == "");
    }
}

TEST_CASE("the data folder: where it is, made with every missing parent for the owner only; the data log's mode")
{
    struct Case
    {
        const char *name;
        Words env;
        std::string workDir;     // below {tmp}; made before the run
        std::string folder;      // where the data log must be, below {tmp}
        std::string createdFrom; // the first folder the library has to make
        std::string umask;
        fs::perms fileMode;
        bool posixOnly = false; // Windows has no umask, and its default folder is Local AppData's
    };
    using P = fs::perms;
    const P readable = P::owner_read | P::owner_write | P::group_read | P::others_read;
    const std::string otherScripts = std::string(OtherScripts) + "/" + OtherScripts;
    const Case cases[] = {
        {"QZSIM_DATA_DIR", {"QZSIM_DATA_DIR={tmp}/logs/a/b"}, "", "logs/a/b", "logs", "022", readable},
        {"QZSIM_DATA_DIR with a trailing slash", {"QZSIM_DATA_DIR={tmp}/logs/"}, "", "logs", "logs", "022", readable},
        {"QZSIM_DATA_DIR naming folders in other scripts",
         {"QZSIM_DATA_DIR={tmp}/" + otherScripts},
         "",
         otherScripts,
         OtherScripts,
         "022",
         readable},
        {"QZSIM_DATA_DIR relative to the working folder",
         {"QZSIM_DATA_DIR=rel/logs"},
         "work",
         "work/rel/logs",
         "work/rel",
         "022",
         readable},
        {"XDG_DATA_HOME",
         {"QZSIM_DATA_DIR", "XDG_DATA_HOME={tmp}/xdg"},
         "",
         "xdg/korvex-panel/datalogs",
         "xdg",
         "022",
         readable,
         true},
        {"HOME when there is no XDG_DATA_HOME",
         {"QZSIM_DATA_DIR"},
         "",
         "home/.local/share/korvex-panel/datalogs",
         "home/.local",
         "022",
         readable,
         true},
        {"a relative XDG_DATA_HOME is ignored",
         {"QZSIM_DATA_DIR", "XDG_DATA_HOME=xdg"},
         "",
         "home/.local/share/korvex-panel/datalogs",
         "home/.local",
         "022",
         readable,
         true},
        {"the umask narrows the data log's mode", {}, "", "data", "data", "077", P::owner_read | P::owner_write, true},
    };
    for (const Case &c : cases) {
        INFO(std::string(c.name));
        if (c.posixOnly && !simtest::IsPosix)
            continue;
        const Probe probe;
        if (!c.workDir.empty())
            fs::create_directories(probe.tmp / c.workDir);
        Words args = {"connect", "run", "complete", "folder"};
        if (simtest::IsPosix)
            args.insert(args.begin(), {"umask", c.umask});
        const ProgramRun run = probe.run(args, c.env, c.workDir.empty() ? fs::path() : probe.tmp / c.workDir);
        const std::string replies =
            std::string(simtest::IsPosix ? "umask 1\n" : "") + "connect 1 1\nrun 1\ncomplete 1\n";
        REQUIRE(run.out.rfind(replies, 0) == 0);
        CHECK(run.err == "");
        const fs::path log = probe.onlyDataLog(fromUtf8(c.folder));
        REQUIRE(!log.empty());
        // QZSIM_DataFolder names that folder, absolute.
        const std::string told = run.out.substr(replies.size());
        REQUIRE(told.rfind("folder [", 0) == 0);
        fs::path folder = fromUtf8(told.substr(8, told.size() - 10));
        CAPTURE(told);
        CHECK(folder.is_absolute());
        folder = folder.lexically_normal(); // Wine finds no folder at a name that ends in a separator
        CHECK(fs::equivalent(folder.has_filename() ? folder : folder.parent_path(), probe.tmp / fromUtf8(c.folder)));
        CHECK(readDataLog(log).problem == "");
        if (!simtest::IsPosix)
            continue; // no POSIX modes to check
        CHECK((fs::symlink_status(log).permissions() & P::all) == c.fileMode);
        // Every folder the library made is its owner's alone.
        for (fs::path dir = fromUtf8(c.folder); dir.string().size() >= c.createdFrom.size(); dir = dir.parent_path()) {
            CAPTURE(dir);
            CHECK((fs::symlink_status(probe.tmp / dir).permissions() & P::all) == P::owner_all);
        }
    }
}

TEST_CASE("a data log that cannot be created refuses the scan with one message, its reason too, and nothing is "
          "written through a link")
{
    struct Case
    {
        const char *name;
        std::string obstacle;
        std::string message; // in the one line on standard error
    };
    const Case cases[] = {
        {"a file where a parent folder should be", "file above", "cannot create the data folder"},
        {"a file where the folder should be", "file", "cannot create the data folder"},
        // The folder's name comes through whole, into the message too.
        {"a file where a folder named in other scripts should be", "file above, in other scripts",
         std::string(OtherScripts) + "/logs: "},
        {"symbolic link to a file at the name", "link", "is taken by a symbolic link; refusing to write through it"},
        {"dangling symbolic link at the name", "dangling link",
         "is taken by a symbolic link; refusing to write through it"},
    };
    for (const Case &c : cases) {
        INFO(std::string(c.name));
        const Probe probe;
        const fs::path data = probe.tmp / "data";
        const fs::path target = probe.tmp / "target.csv";
        Words env;
        if (c.obstacle.find("link") == std::string::npos) {
            const std::string plain = c.obstacle.find("other scripts") != std::string::npos ? OtherScripts : "plain";
            simtest::writeFile(probe.tmp / fromUtf8(plain), "");
            env.push_back("QZSIM_DATA_DIR={tmp}/" + plain + (c.obstacle == "file" ? "" : "/logs"));
        } else {
            // Links at the names of the next five seconds, one for each
            // millisecond, where the scan would put its data log.
            fs::create_directories(data);
            if (c.obstacle == "link")
                simtest::writeFile(target, "keep me\n");
            const auto now = std::chrono::system_clock::now();
            std::string cannotLink;
            for (int ms = 0; ms < 5000 && cannotLink.empty(); ++ms)
                simtest::makeLink(target, data / simtest::dataLogName(now + std::chrono::milliseconds(ms)), cannotLink);
            if (!cannotLink.empty()) {
                MESSAGE("no symbolic links here: " << cannotLink);
                continue;
            }
        }
        const ProgramRun run = probe.run({"connect", "run", "status", "reason"}, env);
        const Words err = simtest::lines(run.err);
        REQUIRE(err.size() == 1);
        CHECK(err.front().rfind(std::string(Prefix) + "not starting the scan: ", 0) == 0);
        // QZSIM_LastFailure tells what standard error does.
        CHECK(run.out
              == "connect 1 1\nrun 0\nstatus 1 0 0 0\nreason [" + err.front().substr(std::strlen(Prefix)) + "]\n");
        CHECK(err.front().find(c.message) != std::string::npos);
        if (c.obstacle == "link")
            CHECK(simtest::readFile(target) == "keep me\n");
        if (c.obstacle == "dangling link")
            CHECK(!fs::exists(target));
        for (const std::string &name : dataLogNames(data))
            CHECK(simtest::isLink(data / name));
    }
}

TEST_CASE("leaving or unloading during a scan, or ending right after EX_Stop, leaves every sample set on disk")
{
    struct Case
    {
        const char *name;
        Words args;
        std::string counted; // the reply whose count the data log must match
    };
    // 155 ms is off the worker's 10 ms blocks, so some sample sets are still
    // unwritten when the end comes. After the unload the probe lives on for
    // a while: a worker left running in unmapped code would crash it.
    const Case cases[] = {
        {"exit while scanning", {"connect", "run", "sleep", "155", "elapsed"}, "elapsed"},
        {"unload while scanning", {"connect", "run", "sleep", "155", "elapsed", "unload", "sleep", "50"}, "elapsed"},
        {"EX_Stop, then _Exit", {"connect", "run", "sleep", "150", "stop", "status", "exit"}, "status"},
        {"automatic end, then exit", {"connect", "opt", "9", "4", "run", "wait-end"}, "wait-end"},
    };
    constexpr long long Rate = 5000;
    for (const Case &c : cases) {
        INFO(std::string(c.name));
        const Probe probe;
        const ProgramRun run = probe.run(c.args, {"QZSIM_RATE_HZ=5000"});
        CHECK(run.exitCode == 0);
        CHECK(run.err == "");
        if (c.name == std::string("unload while scanning"))
            CHECK(reply(run, "unload") == Words{"1"});
        const DataLog log = readDataLog(probe.onlyDataLog());
        CHECK(log.problem == "");
        const auto rows = static_cast<long long>(log.rows.size());
        const Words words = reply(run, c.counted);
        if (c.counted == "elapsed") { // everything up to the moment the probe began to leave
            CHECK(rows >= Rate * number(words, 0) / 1'000'000 + 1);
        } else if (c.counted == "status") {
            CHECK(number(words, 2) == 3);
            CHECK(rows == number(words, 1));
        } else {
            CHECK(number(words, 1) == 2);
            CHECK(rows == number(words, 0));
            CHECK(log.size <= 4096);
        }
    }
}

TEST_CASE("the data-log reader reads whole lines only and drops a partial last line")
{
    const std::string header = std::string(ExpectedHeader) + "\n";
    const std::string line0 = "0.000000,0.0010,-0.0002,3.0003,-3.9991,0.0000,2.5007,0.0004,-0.0011\n";
    const std::string line1 = "0.000001,0.0312,0.1266,2.9990,-3.9997,0.0057,2.4998,-0.0008,0.0007\n";
    struct Case
    {
        const char *name;
        std::string text;
        std::size_t rows;
        std::int64_t dropped;
        bool wholeOk;
        bool cutOk;
    };
    const Case cases[] = {
        {"whole lines", header + line0 + line1, 2, 0, true, true},
        {"a partial last line", header + line0 + line1.substr(0, 13), 1, 13, false, true},
        {"a last line cut before its line end", header + line0 + line1.substr(0, line1.size() - 1), 1,
         std::int64_t(line1.size()) - 1, false, true},
        {"the header alone", header, 0, 0, true, true},
        {"a partial header", header.substr(0, 12), 0, 12, false, false},
        {"empty", "", 0, 0, false, false},
        {"a broken line before whole ones", header + line0.substr(0, 20) + "\n" + line1, 0, 0, false, false},
    };
    const simtest::TempDir tmp;
    for (const Case &c : cases) {
        INFO(std::string(c.name));
        simtest::writeFile(tmp / "log.csv", c.text);
        const DataLog whole = readDataLog(tmp / "log.csv");
        const DataLog cut = readDataLog(tmp / "log.csv", Ending::MayBeCut);
        CHECK(whole.problem.empty() == c.wholeOk);
        CHECK(cut.problem.empty() == c.cutOk);
        for (const DataLog *log : {&whole, &cut}) {
            CHECK(log->size == static_cast<std::int64_t>(c.text.size()));
            CHECK(log->dropped == c.dropped);
        }
        if (c.cutOk) {
            CHECK(cut.rows.size() == c.rows);
            CHECK(whole.rows.size() == c.rows);
        }
    }
}

TEST_CASE("a kill during a scan at 10^6 sample sets a second leaves whole lines, then at most one partial line")
{
    // The kill comes while a block of some 10 000 lines is being written,
    // or between two blocks.
    for (const char *ms : {"105", "153", "201"}) {
        INFO(ms << " ms");
        const Probe probe;
        const ProgramRun run = probe.run({"connect", "run", "sleep", ms, "kill"}, {"QZSIM_RATE_HZ=1000000"});
        CHECK(run.out == "connect 1 1\nrun 1\n");
        const DataLog log = readDataLog(probe.onlyDataLog(), Ending::MayBeCut);
        CHECK(log.problem == "");
        CHECK(log.dropped < LongestLine);
        // The whole lines are the sample sets from the first on, none missing.
        REQUIRE(!log.rows.empty());
        int wrong = 0;
        for (std::size_t k = 0; k < log.rows.size() && wrong < 5; ++k)
            if (std::llround(log.rows[k][0] * 1e6) != static_cast<long long>(k)) {
                ++wrong;
                FAIL_CHECK("line " << k + 2 << " is at " << log.rows[k][0] << " s");
            }
    }
}

TEST_CASE("with QZSIM_SEED every scan repeats exactly; without, each is new; the data log fills up to the "
          "maximum to the byte, and the end is reported once it is on disk")
{
    const Words seeded = {"QZSIM_SEED=20261222", "QZSIM_RATE_HZ=20000"};
    const Probe unlimited;
    REQUIRE(unlimited.run({"connect", "run", "sleep", "600", "stop", "complete"}, seeded).exitCode == 0);
    const std::string full = simtest::readFile(unlimited.onlyDataLog());
    REQUIRE(readDataLog(unlimited.onlyDataLog()).problem == "");

    // The smallest maximum (in KiB) at which one of this seed's lines ends
    // `past` bytes beyond it: 0, the line ends exactly at the maximum and is
    // kept; 1, it would cross the maximum by its last byte and is left out.
    const auto maximumWithLineEnd = [&full](std::size_t past) -> long long {
        for (std::size_t end = full.find('\n'); end != std::string::npos; end = full.find('\n', end + 1))
            if ((end + 1 - past) % 1024 == 0)
                return static_cast<long long>(end + 1 - past) / 1024;
        return 0;
    };
    for (const std::size_t past : {0, 1}) {
        CAPTURE(past);
        const long long kib = maximumWithLineEnd(past);
        REQUIRE_MESSAGE(kib > 0, "no line of this seed's first 600 ms ends there: pick another seed");
        // The file is this seed's whole lines up to the maximum: with 0,
        // exactly the maximum; with 1, all but the line that would cross it.
        const auto maxBytes = static_cast<std::size_t>(kib) * 1024;
        const std::size_t expected = full.rfind('\n', maxBytes - 1) + 1;

        // Two scans in one process, both with that maximum: each repeats the
        // unlimited scan, to the byte, up to the maximum.
        const Probe limited;
        const std::string max = std::to_string(kib);
        const ProgramRun run = limited.run({"watch-flushes", "connect", "opt", "9", max, "run", "wait-end", "complete",
                                            "opt", "9", max, "run", "wait-end", "complete"},
                                           seeded);
        CHECK(run.err == "");
        const Words names = dataLogNames(limited.tmp / "data");
        const std::vector<Words> ends = replies(run, "wait-end");
        REQUIRE(names.size() == 2);
        REQUIRE(ends.size() == 2);
        for (std::size_t scan = 0; scan < 2; ++scan) {
            CAPTURE(scan);
            const std::string log = simtest::readFile(limited.tmp / "data" / names[scan]);
            CHECK(log.size() == expected);
            CHECK(log == full.substr(0, log.size()));
            CHECK(number(ends[scan], 0)
                  == static_cast<long long>(readDataLog(limited.tmp / "data" / names[scan]).rows.size()));
            CHECK(number(ends[scan], 1) == 2);
            CHECK((number(ends[scan], 2) & (1 | 8 | 16)) == 8);
            if (reply(run, "watch-flushes") == Words{"1"}) // this scan's flush had finished when bit 8 was seen
                CHECK(number(ends[scan], 3) >= static_cast<long long>(scan) + 1);
        }
    }

    // Without a seed, two scans differ from the first sample set on.
    const Probe fresh;
    fresh.run({"connect", "run", "complete", "run", "complete"});
    const Words freshNames = dataLogNames(fresh.tmp / "data");
    REQUIRE(freshNames.size() == 2);
    const DataLog first = readDataLog(fresh.tmp / "data" / freshNames[0]);
    const DataLog second = readDataLog(fresh.tmp / "data" / freshNames[1]);
    REQUIRE(!first.rows.empty());
    REQUIRE(!second.rows.empty());
    CHECK(first.rows[0] != second.rows[0]);
}

TEST_CASE("with QZSIM_STALL_AFTER_MS the data log stops growing while the scan goes on, and is whole after its end")
{
    // At 1000 a second a data log grows by some 80 KB a second; the stall
    // comes after 100 ms. Armed at 32 KiB, the scan would end by itself
    // after some 400 ms; stalled, it runs until it is ended.
    struct Case
    {
        const char *name;
        Words end; // after the scan has run for 1 s
    };
    const Case cases[] = {
        {"armed, then EX_Stop and EX_StopComplete",
         {"opt", "9", "32", "run", "sleep", "300", "log-size", "status", "sleep", "700", "log-size", "status", "stop",
          "complete"}},
        {"EX_StopComplete alone",
         {"run", "sleep", "300", "log-size", "status", "sleep", "700", "log-size", "status", "complete"}},
    };
    for (const Case &c : cases) {
        INFO(std::string(c.name));
        const Probe probe;
        Words args = {"connect"};
        args.insert(args.end(), c.end.begin(), c.end.end());
        args.insert(args.end(), {"log-size", "status", "failed"});
        const ProgramRun run = probe.run(args, {"QZSIM_RATE_HZ=1000", "QZSIM_STALL_AFTER_MS=100"});
        CHECK(run.exitCode == 0);
        CHECK(run.err == "");
        const std::vector<Words> sizes = replies(run, "log-size");
        const std::vector<Words> statuses = replies(run, "status");
        REQUIRE(sizes.size() == 3);
        REQUIRE(statuses.size() == 3);
        // Something before the stall, and not a byte more during it...
        CHECK(number(sizes[0], 0) > 1000);
        CHECK(number(sizes[1], 0) == number(sizes[0], 0));
        // ...while the scan goes on, its count growing.
        for (const Words &during : {statuses[0], statuses[1]})
            CHECK(number(during, 2) == 1);
        CHECK(number(statuses[1], 1) > number(statuses[0], 1) + 500);
        // At the end the data log holds every sample set counted, beyond
        // the armed maximum too, with no failure.
        const fs::path log = probe.onlyDataLog();
        REQUIRE(!log.empty());
        const DataLog whole = readDataLog(log);
        CHECK(whole.problem == "");
        CHECK(whole.size == number(sizes[2], 0));
        CHECK(whole.size > 32 * 1024);
        CHECK(static_cast<long long>(whole.rows.size()) == number(statuses[2], 1));
        CHECK(number(statuses[2], 2) == 3);
        CHECK(reply(run, "failed") == Words{"0"});
    }
}

TEST_CASE("a write that fails (a file-size limit) ends the scan with bits 8 and 16, state 4, whole lines counted, "
          "and QZSIM_DataLogFailed says so until the next EX_Run")
{
    constexpr long long Limit = 40000;
    const Probe probe;
    // The failing scan; then a wrong id, and a scan that writes its data log
    // whole under a limit raised again.
    std::istringstream script("watch-flushes limit-file-size " + std::to_string(Limit)
                              + " connect failed run wait-end failed stop complete status failed failed 99"
                                " limit-file-size 1000000000 run stop complete failed");
    const Words commands{std::istream_iterator<std::string>(script), std::istream_iterator<std::string>()};
    const ProgramRun run = probe.run(commands, {"QZSIM_RATE_HZ=20000"});
    if (reply(run, "limit-file-size") != Words{"1"}) {
        MESSAGE("no file-size limit can be set here");
        return;
    }
    CHECK(run.exitCode == 0);
    const Words end = reply(run, "wait-end");
    CHECK(number(end, 1) == 4);
    CHECK((number(end, 2) & (1 | 2 | 8 | 16)) == (8 | 16));
    if (reply(run, "watch-flushes") == Words{"1"})
        CHECK(number(end, 3) >= 1); // the kept lines were on disk when bit 8 was seen

    // Cut back to whole lines, every one of them counted: the first of the
    // two scans' data logs.
    const Words names = dataLogNames(probe.tmp / "data");
    REQUIRE(names.size() == 2);
    const DataLog log = readDataLog(probe.tmp / "data" / names.front());
    CHECK(log.problem == "");
    CHECK(log.size <= Limit);
    CHECK(log.size > Limit - LongestLine);
    CHECK(static_cast<long long>(log.rows.size()) == number(end, 0));

    // One message, and the outcome stays through EX_Stop and EX_StopComplete.
    const Words err = simtest::lines(run.err);
    REQUIRE(err.size() == 1);
    CHECK(err.front().rfind(std::string(Prefix) + "writing the data log ", 0) == 0);
    CHECK(err.front().find("; the scan has ended after " + end[0] + " sample sets") != std::string::npos);
    CHECK(reply(run, "stop") == Words{"1"});
    CHECK(reply(run, "complete") == Words{"1"});
    const Words after = reply(run, "status");
    CHECK(number(after, 2) == 4);
    CHECK((number(after, 3) & (8 | 16)) == (8 | 16));
    // Before the failure, from it on through the end (0 for a wrong id),
    // and after the next scan, which writes its data log whole.
    CHECK(replies(run, "failed") == std::vector<Words>{{"0"}, {"1"}, {"1"}, {"0"}, {"0"}});
    CHECK(replies(run, "run") == std::vector<Words>{{"1"}, {"1"}});
}
