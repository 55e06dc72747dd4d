#include "Recording.h"

#include "ProgramVersion.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace korvex::headless {

namespace {

std::string utf8(const std::filesystem::path &path)
{
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

nlohmann::json settingsJson(const ScanRecord &scan)
{
    return {{"auto_end", scan.autoEnd},
            {"max_size_kib", scan.maxSizeKib ? nlohmann::json(*scan.maxSizeKib) : nlohmann::json()},
            {"duration_ms", scan.durationMs ? nlohmann::json(*scan.durationMs) : nlohmann::json()}};
}

// The fields that both of a scan's lines carry.
nlohmann::json journalLine(std::string_view event, const ScanRecord &scan, const JournalContext &context)
{
    return {{"event", event},
            {"number", scan.number},
            {"started", isoTime(scan.started)},
            {"local_offset", offsetText(localOffset(scan.started))},
            {"device_id", context.deviceId},
            {"host", context.host},
            {"version", ProgramVersion},
            {"settings", settingsJson(scan)}};
}

bool sameFigures(const std::optional<DataLogFigures> &a, const std::optional<DataLogFigures> &b)
{
    if (!a || !b)
        return a.has_value() == b.has_value();
    return a->path == b->path && a->bytes == b->bytes && a->bytesPerS == b->bytesPerS && a->lastGrowth == b->lastGrowth;
}

} // namespace

std::string bytesText(std::uint64_t bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    constexpr const char *Units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(Units)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, value < 10.0 ? "%.1f %s" : "%.0f %s", value, Units[unit]);
    return text;
}

std::string secondsText(std::chrono::milliseconds time)
{
    char text[32];
    const long long ms = time.count();
    if (ms % 1000 == 0)
        std::snprintf(text, sizeof text, "%lld s", ms / 1000);
    else
        std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
    return text;
}

std::string journalStartLine(const ScanRecord &scan, const JournalContext &context)
{
    return dump(journalLine("start", scan, context));
}

std::string journalEndLine(const ScanRecord &scan, const JournalContext &context)
{
    nlohmann::json line = journalLine("end", scan, context);
    line["ended"] = scan.ended ? nlohmann::json(isoTime(*scan.ended)) : nlohmann::json();
    line["ended_by"] = endedByName(scan.endedBy);
    line["reason"] = scan.failure.empty() ? std::string(endedByReason(scan.endedBy)) : scan.failure;
    line["data_log"] =
        scan.dataLog ? nlohmann::json{{"path", scan.dataLog->path}, {"bytes", scan.dataLog->bytes}} : nlohmann::json();
    line["markers"] = markersJson(scan.markers);
    return dump(line);
}

Recorder::Recorder(RecordSettings settings, std::function<void()> post)
    : m_settings(std::move(settings)), m_post(std::move(post))
{
    if (m_settings.onScanEnd)
        m_afterScan = std::make_unique<AfterScan>(*m_settings.onScanEnd, [this](const AfterScan::Outcome &outcome) {
            {
                const std::lock_guard lock(m_mutex);
                m_outcomes.push_back(outcome);
            }
            m_post();
        });
}

Recorder::~Recorder() = default;

void Recorder::settle(DeviceLibrary &device, std::int16_t deviceId, const Say &say)
{
    m_context.deviceId = deviceId;
    if (std::exchange(m_settled, true))
        return;
    m_context.host = hostName();
    if (m_settings.dataFolder) {
        m_folder = std::filesystem::absolute(*m_settings.dataFolder);
    } else if (const std::optional<std::string> told = device.dataFolder(); told && !told->empty()) {
        m_folder = std::filesystem::path(std::u8string(told->begin(), told->end()));
    } else {
        say({Said::Kind::Note,
             "the device library does not tell where it writes its data logs, and no --data-folder was given: the "
             "data log, the free space and the default journal are not tracked"});
    }
    if (m_folder) {
        std::error_code error;
        if (!std::filesystem::is_directory(*m_folder, error))
            say({Said::Kind::Note, "the data folder " + utf8(*m_folder)
                                       + " is not a folder that can be read: no data log is found until it is"});
        m_freeBytes = headless::freeBytes(*m_folder);
        m_watch = std::make_unique<DataLogWatch>(
            *m_folder, DataLogWatch::Limits{.minFreeBytes = m_settings.minFreeBytes, .stall = m_settings.stallWarning},
            m_post);
    }
}

std::optional<std::filesystem::path> Recorder::journalPath() const
{
    if (m_settings.noJournal)
        return std::nullopt;
    if (m_settings.journal)
        return std::filesystem::absolute(*m_settings.journal);
    if (m_folder)
        return *m_folder / JournalName;
    return std::nullopt;
}

std::optional<std::string> Recorder::spaceRefusal(std::optional<std::int32_t> maxSizeKib)
{
    if (!m_folder)
        return std::nullopt;
    m_freeBytes = headless::freeBytes(*m_folder);
    const std::uint64_t most = maxSizeKib ? static_cast<std::uint64_t>(*maxSizeKib) * 1024 : 0;
    if (!m_freeBytes || *m_freeBytes >= most + m_settings.minFreeBytes)
        return std::nullopt;
    std::string text =
        "Not enough free space for a scan in " + utf8(*m_folder) + ": " + bytesText(*m_freeBytes) + " free, but ";
    if (maxSizeKib)
        text += "the data log may grow to " + bytesText(most) + " (MaxFilesize) and ";
    return text + bytesText(m_settings.minFreeBytes) + " is to stay free (--min-free)";
}

void Recorder::arm()
{
    m_stallSaid = false;
    m_lowSpaceSaid = false;
    if (m_watch) {
        std::vector<std::filesystem::path> ignore;
        if (const std::optional<std::filesystem::path> journal = journalPath())
            ignore.push_back(*journal);
        m_watch->arm(std::move(ignore));
    }
}

void Recorder::started(const ScanRecord *scan, const Say &say)
{
    if (!scan) {
        if (m_watch)
            (void)m_watch->finish();
        return;
    }
    if (m_watch)
        m_watch->started();
    const std::optional<std::filesystem::path> path = journalPath();
    if (path && !m_journal && !m_journalFailed) {
        std::string failure;
        m_journal = Journal::open(*path, failure);
        if (!m_journal) {
            m_journalFailed = true;
            say({Said::Kind::Warning, "The journal of scans cannot be written: " + failure});
        }
    }
    if (m_journal) {
        if (const std::optional<std::string> failure = m_journal->append(journalStartLine(*scan, m_context)))
            say({Said::Kind::Warning, "The journal of scans cannot be written: " + *failure});
    }
}

bool Recorder::takeNews(ScanRecord *scan, const Say &say)
{
    takeOutcomes(say);
    if (!m_watch || !scan)
        return false;
    const DataLogWatch::Reading reading = m_watch->reading();
    if (reading.freeBytes)
        m_freeBytes = reading.freeBytes;
    if (reading.stalled && !std::exchange(m_stallSaid, true)) {
        say({Said::Kind::Warning, reading.log ? "The data log has not grown for " + secondsText(m_settings.stallWarning)
                                                    + ": " + reading.log->path + " (the scan goes on)"
                                              : "No data log has appeared in " + utf8(*m_folder) + " in "
                                                    + secondsText(m_settings.stallWarning) + " (the scan goes on)"});
    }
    if (reading.lowSpace && !std::exchange(m_lowSpaceSaid, true)) {
        m_lowSpaceSeen = true;
        say({Said::Kind::Warning, "Free space in " + utf8(*m_folder) + " is down to "
                                      + bytesText(reading.freeBytes.value_or(0)) + ", below the "
                                      + bytesText(m_settings.minFreeBytes) + " that is to stay free (--min-free)"});
    }
    if (sameFigures(scan->dataLog, reading.log))
        return false;
    scan->dataLog = reading.log;
    return true;
}

void Recorder::ended(ScanRecord &scan, const Say &say)
{
    if (m_watch) {
        const DataLogWatch::Reading last = m_watch->finish();
        scan.dataLog = last.log;
        if (last.freeBytes)
            m_freeBytes = last.freeBytes;
    }
    if (m_journal) {
        std::optional<std::string> failure = m_journal->append(journalEndLine(scan, m_context));
        if (!failure)
            failure = m_journal->flush();
        if (failure)
            say({Said::Kind::Warning, "The journal of scans cannot be written: " + *failure});
    }
    if (m_afterScan) {
        const std::optional<std::filesystem::path> journal =
            m_journal ? std::optional(m_journal->path()) : std::nullopt;
        m_afterScan->queue({.scan = scan.number,
                            .environment = {{"KORVEX_DATA_LOG", scan.dataLog ? scan.dataLog->path : std::string()},
                                            {"KORVEX_SCAN_NUMBER", std::to_string(scan.number)},
                                            {"KORVEX_ENDED_BY", std::string(endedByName(scan.endedBy))},
                                            {"KORVEX_JOURNAL", journal ? utf8(*journal) : std::string()}}});
    }
}

void Recorder::takeOutcomes(const Say &say)
{
    std::vector<AfterScan::Outcome> outcomes;
    {
        const std::lock_guard lock(m_mutex);
        outcomes.swap(m_outcomes);
    }
    for (const AfterScan::Outcome &outcome : outcomes) {
        const std::string which = "The --on-scan-end command after scan " + std::to_string(outcome.scan);
        if (!outcome.failure.empty())
            say({Said::Kind::Warning, which + " could not be run: " + outcome.failure});
        else if (outcome.signal)
            say({Said::Kind::Warning, which + " was ended by signal " + std::to_string(*outcome.signal)});
        else if (outcome.exitStatus.value_or(0) != 0)
            say({Said::Kind::Warning, which + " failed with exit status " + std::to_string(*outcome.exitStatus)});
        else
            say({Said::Kind::Step, which + " exited with status 0"});
    }
}

void Recorder::finish(const Say &say)
{
    if (!m_afterScan)
        return;
    takeOutcomes(say);
    const std::optional<std::int64_t> running = m_afterScan->running();
    if (running)
        say({Said::Kind::Note, "waiting up to " + secondsText(m_settings.onScanEndWait)
                                   + " for the --on-scan-end command after scan " + std::to_string(*running)});
    const AfterScan::Left left = m_afterScan->finish(m_settings.onScanEndWait);
    takeOutcomes(say);
    if (left.running)
        say({Said::Kind::Note, "the --on-scan-end command after scan " + std::to_string(*left.running)
                                   + " still runs after " + secondsText(m_settings.onScanEndWait)
                                   + "; it is left running"});
    for (const std::int64_t scan : left.notStarted)
        say({Said::Kind::Note, "the --on-scan-end command after scan " + std::to_string(scan) + " was not run"});
}

} // namespace korvex::headless
