// What a run without a window keeps of each scan's recording, beside the
// device: the data folder (--data-folder, or the one the device library
// tells), the data log found in it and its growth (DataLogWatch), the free
// space before and during a scan, the journal of scans, the markers, and
// the command after each scan. The device library writes the data logs;
// nothing here reads them, and nothing here ever makes the device wait: the
// watcher and the command have threads of their own, and the run's thread
// only posts and reads their results.
#pragma once

#include "AfterScan.h"
#include "DataLogWatch.h"
#include "DeviceLibrary.h"
#include "Journal.h"
#include "ScanRecord.h"
#include "StartSettings.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvex::headless {

inline constexpr std::uint64_t DefaultMinFreeBytes = std::uint64_t{1} << 30U;
inline constexpr std::chrono::milliseconds DefaultStallWarning{10'000};
inline constexpr std::chrono::milliseconds DefaultOnScanEndWait{30'000};
// The journal's name in the data folder, when no --journal says where.
inline constexpr std::string_view JournalName = "korvex-scans.jsonl";

struct RecordSettings
{
    std::optional<std::filesystem::path> dataFolder; // --data-folder; none: the library's, if it tells one
    std::uint64_t minFreeBytes = DefaultMinFreeBytes;
    std::chrono::milliseconds stallWarning = DefaultStallWarning; // zero: no warning
    std::optional<std::filesystem::path> journal;                 // --journal; none: JournalName in the data folder
    bool noJournal = false;
    std::optional<std::string> onScanEnd; // a shell command
    std::chrono::milliseconds onScanEndWait = DefaultOnScanEndWait;
};

// 1536 → "1.5 KiB"; below 1 KiB in bytes.
[[nodiscard]] std::string bytesText(std::uint64_t bytes);
// 10000 ms → "10 s", 1500 ms → "1.5 s".
[[nodiscard]] std::string secondsText(std::chrono::milliseconds time);

// The journal's lines of a scan: at its start, and at its end with its
// record.
struct JournalContext
{
    std::int16_t deviceId = 0;
    std::string host;
};
[[nodiscard]] std::string journalStartLine(const ScanRecord &scan, const JournalContext &context);
[[nodiscard]] std::string journalEndLine(const ScanRecord &scan, const JournalContext &context);

class Recorder
{
public:
    // What the run is to say: a line of the message log (a failure-toned
    // warning when warning is set), or a note of the program's own.
    struct Said
    {
        enum class Kind { Step, Warning, Failure, Note } kind = Kind::Step;
        std::string text;
    };
    using Say = std::function<void(const Said &)>;

    // post: wakes the run's thread (from the watcher's and the command's
    // threads); it then calls takeNews().
    Recorder(RecordSettings settings, std::function<void()> post);
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // The device is connected: the data folder is settled, the first time.
    void settle(DeviceLibrary &device, std::int16_t deviceId, const Say &say);
    [[nodiscard]] const std::optional<std::filesystem::path> &folder() const { return m_folder; }
    [[nodiscard]] std::optional<std::filesystem::path> journalPath() const;
    // The free space last measured, if a folder is known.
    [[nodiscard]] std::optional<std::uint64_t> freeBytes() const { return m_freeBytes; }
    [[nodiscard]] std::uint64_t minFreeBytes() const { return m_settings.minFreeBytes; }

    // Before a start, with the MaxFilesize it hands the library (none
    // without the automatic end): why the start is refused for lack of
    // space, or none. Measures the free space.
    [[nodiscard]] std::optional<std::string> spaceRefusal(std::optional<std::int32_t> maxSizeKib);
    // Just before the start's EX_Run: the folder's files are noted.
    void arm();
    // The scan has started, or the start failed (scan none).
    void started(const ScanRecord *scan, const Say &say);
    // The run's thread, when woken: takes the watcher's reading into scan
    // (true when its figures changed) and says what is to be said (a stall,
    // low space, a command's end).
    bool takeNews(ScanRecord *scan, const Say &say);
    // The scan's end procedure is over: its final data log goes into its
    // record, its journal line is written and put on the disk, and its
    // command is queued.
    void ended(ScanRecord &scan, const Say &say);
    // Free space fell below the margin during a scan of this run.
    [[nodiscard]] bool lowSpaceSeen() const { return m_lowSpaceSeen; }
    // The end of the run: waits for the commands (at most onScanEndWait).
    void finish(const Say &say);

private:
    void takeOutcomes(const Say &say);

    const RecordSettings m_settings;
    std::function<void()> m_post;
    bool m_settled = false;
    std::optional<std::filesystem::path> m_folder;
    std::optional<std::uint64_t> m_freeBytes;
    JournalContext m_context;
    std::unique_ptr<DataLogWatch> m_watch;
    std::unique_ptr<Journal> m_journal;
    bool m_journalFailed = false; // said once
    bool m_stallSaid = false;
    bool m_lowSpaceSaid = false;
    bool m_lowSpaceSeen = false;
    std::unique_ptr<AfterScan> m_afterScan;

    std::mutex m_mutex; // the commands' outcomes, from the command's thread
    std::vector<AfterScan::Outcome> m_outcomes;
};

} // namespace korvex::headless
