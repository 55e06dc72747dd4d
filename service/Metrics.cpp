#include "Metrics.h"

#include "Board.h"
#include "ProgramVersion.h"

#include <charconv>
#include <chrono>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
// psapi's call as kernel32 exports it: no library more to link.
#include <psapi.h>
#else
#include <fstream>
#include <limits>
#include <sstream>
#include <unistd.h>
#include <vector>
#endif

namespace korvex::service {

void Counters::responded(int status)
{
    if (status >= FirstCode && status < FirstCode + static_cast<int>(CodeCount))
        bump(m_responses.at(static_cast<std::size_t>(status - FirstCode)));
}

std::uint64_t Counters::responses(int status) const
{
    if (status < FirstCode || status >= FirstCode + static_cast<int>(CodeCount))
        return 0;
    return read(m_responses.at(static_cast<std::size_t>(status - FirstCode)));
}

std::string_view platformName()
{
#if defined(_WIN64)
    return "windows-x86_64";
#elif defined(_WIN32)
    return "windows-x86";
#elif defined(__linux__) && defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__linux__)
    return "linux";
#else
    return "unknown";
#endif
}

#if defined(_WIN32)

std::optional<ProcessFigures> processFigures()
{
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    HANDLE self = GetCurrentProcess();
    if (GetProcessTimes(self, &created, &exited, &kernel, &user) == 0
        || K32GetProcessMemoryInfo(self, &memory, sizeof memory) == 0)
        return std::nullopt;
    // FILETIMEs count 100 ns; the creation's from 1601-01-01.
    const auto ticks = [](const FILETIME &time) {
        return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32U) | time.dwLowDateTime;
    };
    constexpr std::uint64_t EpochFrom1601 = 116'444'736'000'000'000ULL;
    return ProcessFigures{.cpuSeconds = static_cast<double>(ticks(kernel) + ticks(user)) / 1e7,
                          .residentBytes = memory.WorkingSetSize,
                          .startTime = static_cast<double>(ticks(created) - EpochFrom1601) / 1e7};
}

#else

namespace {

// The boot's time, seconds since the epoch: /proc/stat's btime.
std::optional<double> bootTime()
{
    std::ifstream stat("/proc/stat");
    std::string key;
    while (stat >> key) {
        if (key == "btime") {
            double time = 0;
            if (stat >> time)
                return time;
            return std::nullopt;
        }
        stat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return std::nullopt;
}

} // namespace

std::optional<ProcessFigures> processFigures()
{
    std::ifstream file("/proc/self/stat");
    std::string line;
    if (!std::getline(file, line))
        return std::nullopt;
    // After the command's name in parentheses (which may hold anything):
    // the third field, state, then on from the fourth.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    std::vector<std::string> values;
    while (fields >> field)
        values.push_back(field);
    // utime, stime, starttime and rss are the 14th, 15th, 22nd and 24th
    // fields: here from the 3rd.
    constexpr std::size_t First = 3;
    if (values.size() < 24 - First + 1)
        return std::nullopt;
    const auto number = [&values](std::size_t at) { return std::stod(values.at(at - First)); };
    const auto ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const auto page = static_cast<double>(sysconf(_SC_PAGESIZE));
    ProcessFigures figures{.cpuSeconds = (number(14) + number(15)) / ticks,
                           .residentBytes = static_cast<std::uint64_t>(number(24) * page),
                           .startTime = std::nullopt};
    if (const std::optional<double> boot = bootTime())
        figures.startTime = *boot + number(22) / ticks;
    return figures;
}

#endif

std::optional<std::uint64_t> freeBytes(const std::optional<std::string> &folder)
{
    if (!folder)
        return std::nullopt;
    std::error_code error;
    const std::u8string name(folder->begin(), folder->end());
    const std::filesystem::space_info space = std::filesystem::space(std::filesystem::path(name), error);
    if (error || space.available == static_cast<std::uintmax_t>(-1))
        return std::nullopt;
    return space.available;
}

namespace {

// The shortest text that reads back as value, in plain digits (as
// exporters write timestamps) unless too long for that.
std::string number(double value)
{
    std::array<char, 64> text{};
    auto written = std::to_chars(text.begin(), text.end(), value, std::chars_format::fixed);
    if (written.ec != std::errc())
        written = std::to_chars(text.begin(), text.end(), value);
    return {text.begin(), written.ptr};
}

std::string number(std::uint64_t value) { return std::to_string(value); }

// To the millisecond: a round figure stays round in the text.
double seconds(SystemTime time)
{
    using namespace std::chrono;
    return static_cast<double>(duration_cast<milliseconds>(time.time_since_epoch()).count()) / 1000.0;
}

// A label's value with its backslash, double quote and line feed escaped.
std::string escaped(std::string_view value)
{
    std::string text;
    for (const char c : value) {
        if (c == '\\' || c == '"')
            text += '\\';
        text += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return text;
}

// The text's families, each with its help and type before its samples.
class Exposition
{
public:
    void family(std::string_view name, std::string_view type, std::string_view help)
    {
        m_name = name;
        m_text += "# HELP " + m_name + " " + std::string(help) + "\n# TYPE " + m_name + " " + std::string(type) + "\n";
    }
    void sample(const std::string &value, std::string_view label = {}, std::string_view labelValue = {})
    {
        m_text += m_name;
        if (!label.empty())
            m_text += "{" + std::string(label) + "=\"" + escaped(labelValue) + "\"}";
        m_text += " " + value + "\n";
    }
    // A family of one sample.
    void one(std::string_view name, std::string_view type, std::string_view help, const std::string &value)
    {
        family(name, type, help);
        sample(value);
    }
    void raw(const std::string &line) { m_text += line + "\n"; }
    [[nodiscard]] std::string text() && { return std::move(m_text); }

private:
    std::string m_name;
    std::string m_text;
};

constexpr std::string_view Gauge = "gauge";
constexpr std::string_view Counter = "counter";

} // namespace

std::string metricsText(const Counters &counters, const Status &status, const Scrape &scrape)
{
    Exposition out;
    out.family("korvex_info", Gauge, "The program's version and platform, as labels; always 1.");
    out.raw("korvex_info{version=\"" + escaped(ProgramVersion) + "\",platform=\"" + escaped(platformName()) + "\"} 1");
    out.family("korvex_state", Gauge, "The service's state: 1 for the current one, 0 for the others.");
    for (const State state :
         {State::Disconnected, State::Connecting, State::Connected, State::Scanning, State::Stopping})
        out.sample(state == status.state ? "1" : "0", "state", stateName(state));
    if (status.deviceId)
        out.one("korvex_device_id", Gauge, "The connected device's id.",
                std::to_string(static_cast<int>(*status.deviceId)));
    out.one("korvex_scans_started_total", Counter, "Scans started.", number(static_cast<std::uint64_t>(status.scans)));
    out.family("korvex_scans_ended_total", Counter, "Scans ended, by what ended them.");
    for (std::size_t by = 0; by < Counters::EndedByCount; ++by)
        out.sample(number(counters.scansEnded(static_cast<EndedBy>(by))), "ended_by",
                   endedByName(static_cast<EndedBy>(by)));
    out.one("korvex_scan_running", Gauge, "1 while a scan runs (its end procedure included).", status.scan ? "1" : "0");
    if (status.scan) {
        const ScanRecord &scan = *status.scan;
        out.one("korvex_scan_start_time_seconds", Gauge, "When the running scan started, since the epoch.",
                number(seconds(scan.started)));
        out.one("korvex_scan_elapsed_seconds", Gauge, "The running scan's time so far.",
                number(std::chrono::duration<double>(scrape.steadyNow - scan.startedSteady).count()));
        out.one("korvex_scan_markers", Gauge, "The markers put on the running scan.",
                number(static_cast<std::uint64_t>(scan.markerCount)));
        if (scan.dataLog) {
            out.one("korvex_data_log_bytes", Gauge, "The running scan's data log's size.", number(scan.dataLog->bytes));
            out.one("korvex_data_log_growth_bytes_per_second", Gauge,
                    "The running scan's data log's growth over its last readings; 0 while it does not grow.",
                    number(scan.dataLog->bytesPerS));
            if (scan.dataLog->lastGrowth)
                out.one("korvex_data_log_last_growth_time_seconds", Gauge,
                        "When the running scan's data log was last seen growing, since the epoch.",
                        number(seconds(*scan.dataLog->lastGrowth)));
        }
    }
    if (scrape.freeBytes)
        out.one("korvex_data_folder_free_bytes", Gauge, "The data folder's space free for the service's user.",
                number(*scrape.freeBytes));
    out.one("korvex_data_folder_min_free_bytes", Gauge,
            "The free space below which a start fails and a scan warns (--min-free).", number(status.minFreeBytes));
    out.one("korvex_status_calls_total", Counter, "Status calls of the scans' poll loops.",
            number(counters.statusCalls()));
    out.one("korvex_failures_logged_total", Counter, "Messages of the failure tone logged.",
            number(counters.failures()));
    out.family("korvex_http_requests_total", Counter, "HTTP requests answered, by the response's status code.");
    for (int code = Counters::FirstCode; code < Counters::FirstCode + static_cast<int>(Counters::CodeCount); ++code) {
        if (const std::uint64_t count = counters.responses(code); count != 0)
            out.sample(number(count), "code", std::to_string(code));
    }
    if (scrape.process) {
        out.one("process_cpu_seconds_total", Counter, "Total user and system CPU time spent in seconds.",
                number(scrape.process->cpuSeconds));
        out.one("process_resident_memory_bytes", Gauge, "Resident memory size in bytes.",
                number(scrape.process->residentBytes));
        if (scrape.process->startTime)
            out.one("process_start_time_seconds", Gauge, "Start time of the process since unix epoch in seconds.",
                    number(*scrape.process->startTime));
    }
    return std::move(out).text();
}

std::string scrape(Board &board)
{
    const Status status = board.status();
    const Scrape figures{.steadyNow = std::chrono::steady_clock::now(),
                         .freeBytes = freeBytes(status.dataFolder),
                         .process = processFigures()};
    return metricsText(board.counters(), status, figures);
}

} // namespace korvex::service
