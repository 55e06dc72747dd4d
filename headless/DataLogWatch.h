// Watches the data folder while a scan runs, on a thread of its own, so that
// the run's thread never waits on the file system: it finds the file that
// the scan writes (a file that was not in the folder when the scan was
// armed, or one that has grown since), reads its size at most four times a
// second, and the folder's free space with it. It tells of a stall (no
// growth for a while) and of free space below a margin, once a scan each.
#pragma once

#include "ScanRecord.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace korvex::headless {

// The free space of the file system that holds path, for an unprivileged
// writer; none when it cannot be read.
[[nodiscard]] std::optional<std::uint64_t> freeBytes(const std::filesystem::path &path);

class DataLogWatch
{
public:
    static constexpr std::chrono::milliseconds Period{250};

    struct Limits
    {
        std::uint64_t minFreeBytes = 0;    // free space below this is low
        std::chrono::milliseconds stall{}; // no growth this long is a stall
    };

    // What the watcher has seen of the scan armed last.
    struct Reading
    {
        std::optional<DataLogFigures> log; // none until found
        std::optional<std::uint64_t> freeBytes;
        bool stalled = false;  // no growth for Limits::stall (set once, stays until the next arm)
        bool lowSpace = false; // free space fell below Limits::minFreeBytes (likewise)
    };

    // news: called on the watcher's thread whenever a reading changed (the
    // log found, its size or rate changed, stalled or lowSpace set). It must
    // not block: it posts.
    DataLogWatch(std::filesystem::path folder, Limits limits, std::function<void()> news);
    ~DataLogWatch(); // stops and joins the thread
    DataLogWatch(const DataLogWatch &) = delete;
    DataLogWatch &operator=(const DataLogWatch &) = delete;

    // The run's thread, before the scan is started: notes the folder's files
    // and their sizes (the one listing made on the calling thread), except
    // the paths in ignore (the journal). Clears the last reading.
    void arm(std::vector<std::filesystem::path> ignore);
    // The scan has started: the thread begins to watch; stall time counts
    // from now.
    void started();
    // The scan has ended (or did not start): the thread stops watching, and
    // the reading is completed with one last look at the file's size, on
    // the calling thread. Returns that last reading.
    Reading finish();

    // Any thread: the latest reading; takes only the watcher's own lock.
    [[nodiscard]] Reading reading() const;
    [[nodiscard]] const std::filesystem::path &folder() const { return m_folder; }

private:
    struct State;
    std::filesystem::path m_folder;
    std::unique_ptr<State> m_state;
};

} // namespace korvex::headless
