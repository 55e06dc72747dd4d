#include "DataLogWatch.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace korvex::headless {

std::optional<std::uint64_t> freeBytes(const fs::path &path)
{
    std::error_code error;
    const fs::space_info space = fs::space(path, error);
    if (error || space.available == static_cast<std::uintmax_t>(-1))
        return std::nullopt;
    return static_cast<std::uint64_t>(space.available);
}

namespace {

// The growth rate is taken over the readings of about this long.
constexpr std::chrono::seconds RateWindow{2};

// The size of the file that a scan writes. On Windows a stat reads the
// directory's entry, which lags behind a file that another process holds
// open for writing; the size of an open handle does not.
std::optional<std::uint64_t> sizeOf(const fs::path &file)
{
#if defined(_WIN32)
    HANDLE handle =
        CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    LARGE_INTEGER size{};
    const bool read = GetFileSizeEx(handle, &size) != 0;
    CloseHandle(handle);
    if (!read || size.QuadPart < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
#else
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    if (error)
        return std::nullopt;
    return static_cast<std::uint64_t>(size);
#endif
}

fs::path normalPath(const fs::path &path)
{
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    return (error ? path : absolute).lexically_normal();
}

bool sameFigures(const std::optional<DataLogFigures> &a, const std::optional<DataLogFigures> &b)
{
    if (!a || !b)
        return a.has_value() == b.has_value();
    return a->path == b->path && a->bytes == b->bytes && a->bytesPerS == b->bytesPerS && a->lastGrowth == b->lastGrowth;
}

bool sameReading(const DataLogWatch::Reading &a, const DataLogWatch::Reading &b)
{
    return sameFigures(a.log, b.log) && a.freeBytes == b.freeBytes && a.stalled == b.stalled
           && a.lowSpace == b.lowSpace;
}

} // namespace

struct DataLogWatch::State
{
    struct Sample
    {
        SteadyClock::time_point time;
        std::uint64_t bytes;
    };

    Limits limits;
    std::function<void()> news;

    // Guards the flags below and the reading; never held while the file
    // system is touched or news is called.
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool watching = false;
    bool looking = false; // the thread is in a look or in news
    Reading reading;

    // What a look works on: the thread's while watching or looking, the
    // caller's (arm, finish) once it has seen neither.
    std::map<fs::path, std::uint64_t> armed; // the folder's files at arm, by normal path
    std::vector<fs::path> ignore;            // normal paths
    std::optional<fs::path> found;
    std::optional<SteadyClock::time_point> startedAt;
    std::optional<SteadyClock::time_point> grewAt;
    std::deque<Sample> samples; // the found file's sizes over RateWindow

    std::thread thread;

    // Waits until the thread neither watches nor looks: then a look's
    // state belongs to the caller.
    void quiet(std::unique_lock<std::mutex> &lock)
    {
        watching = false;
        wake.notify_all();
        wake.wait(lock, [this] { return !looking; });
    }

    bool ignored(const fs::path &normal, const fs::path &listed) const
    {
        for (const fs::path &path : ignore) {
            std::error_code error;
            if (path == normal || (path.filename() == listed.filename() && fs::equivalent(path, listed, error)))
                return true;
        }
        return false;
    }

    // Calls each(normal path, size, time written) for the folder's regular
    // files (not those of its folders) but the ignored ones.
    template <typename Each>
    void list(const fs::path &folder, Each each) const
    {
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            std::error_code entryError;
            if (!it->is_regular_file(entryError))
                continue;
            const std::uintmax_t bytes = it->file_size(entryError);
            const fs::file_time_type written = it->last_write_time(entryError);
            const fs::path normal = normalPath(it->path());
            if (!entryError && !ignored(normal, it->path()))
                each(normal, static_cast<std::uint64_t>(bytes), written);
        }
    }

    // The log: a file not in the folder at arm (the last written of them),
    // else one that has grown since (likewise).
    std::optional<std::pair<fs::path, std::uint64_t>> search(const fs::path &folder) const
    {
        struct Candidate
        {
            fs::path path;
            std::uint64_t bytes;
            fs::file_time_type written;
        };
        std::optional<Candidate> added;
        std::optional<Candidate> grown;
        list(folder, [&](const fs::path &path, std::uint64_t bytes, fs::file_time_type written) {
            const auto before = armed.find(path);
            if (before != armed.end() && bytes <= before->second)
                return;
            std::optional<Candidate> &slot = before == armed.end() ? added : grown;
            if (!slot || written > slot->written)
                slot = Candidate{path, bytes, written};
        });
        const std::optional<Candidate> &log = added ? added : grown;
        if (!log)
            return std::nullopt;
        return std::pair{log->path, log->bytes};
    }

    // One look at the folder (until the log is found) or at the log's size,
    // and the folder's free space: the reading it makes.
    Reading look(const fs::path &folder, Reading reading)
    {
        const SteadyClock::time_point now = SteadyClock::now();
        std::optional<std::uint64_t> bytes;
        std::uint64_t before = 0;
        if (found) {
            before = samples.empty() ? 0 : samples.back().bytes;
            // A file that cannot be read now has not grown.
            bytes = sizeOf(*found).value_or(before);
        } else if (auto log = search(folder)) {
            found = std::move(log->first);
            bytes = log->second;
            const std::u8string text = found->u8string();
            reading.log = DataLogFigures{};
            reading.log->path.assign(text.begin(), text.end());
        }
        if (bytes && reading.log) {
            if (*bytes > before) {
                grewAt = now;
                reading.log->lastGrowth = std::chrono::system_clock::now();
            }
            reading.log->bytes = *bytes;
            samples.push_back({now, *bytes});
            while (samples.size() > 1 && now - samples.front().time > RateWindow)
                samples.pop_front();
            const Sample &first = samples.front();
            const std::chrono::duration<double> span = now - first.time;
            reading.log->bytesPerS = *bytes > first.bytes && span.count() > 0
                                         ? static_cast<double>(*bytes - first.bytes) / span.count()
                                         : 0.0;
        }
        reading.freeBytes = freeBytes(folder);
        if (limits.minFreeBytes > 0 && reading.freeBytes && *reading.freeBytes < limits.minFreeBytes)
            reading.lowSpace = true;
        if (limits.stall.count() > 0 && startedAt) {
            const SteadyClock::time_point since = grewAt && *grewAt > *startedAt ? *grewAt : *startedAt;
            if (now - since >= limits.stall)
                reading.stalled = true;
        }
        return reading;
    }

    // Puts a look's reading in place; whether it changed.
    bool update(Reading next)
    {
        const std::scoped_lock lock(mutex);
        const bool changed = !sameReading(reading, next);
        reading = std::move(next);
        return changed;
    }

    void run(const fs::path &folder)
    {
        std::unique_lock lock(mutex);
        while (!stop) {
            if (!watching) {
                wake.wait(lock, [this] { return stop || watching; });
                continue;
            }
            const SteadyClock::time_point due = SteadyClock::now() + DataLogWatch::Period;
            looking = true;
            Reading last = reading;
            lock.unlock();
            const bool changed = update(look(folder, std::move(last)));
            lock.lock();
            // finish() waits while looking, so news never comes after it.
            if (changed && watching && news) {
                lock.unlock();
                news();
                lock.lock();
            }
            looking = false;
            wake.notify_all();
            wake.wait_until(lock, due, [this] { return stop || !watching; });
        }
    }
};

DataLogWatch::DataLogWatch(fs::path folder, Limits limits, std::function<void()> news)
    : m_folder(std::move(folder)), m_state(std::make_unique<State>())
{
    m_state->limits = limits;
    m_state->news = std::move(news);
    m_state->thread = std::thread([this] { m_state->run(m_folder); });
}

DataLogWatch::~DataLogWatch()
{
    {
        const std::scoped_lock lock(m_state->mutex);
        m_state->stop = true;
        m_state->watching = false; // no news from a look in progress
    }
    m_state->wake.notify_all();
    m_state->thread.join();
}

void DataLogWatch::arm(std::vector<fs::path> ignore)
{
    State &state = *m_state;
    {
        std::unique_lock lock(state.mutex);
        state.quiet(lock);
        state.reading = {};
    }
    state.ignore = std::move(ignore);
    for (fs::path &path : state.ignore)
        path = normalPath(path);
    state.armed.clear();
    state.found.reset();
    state.startedAt.reset();
    state.grewAt.reset();
    state.samples.clear();
    state.list(m_folder, [&state](const fs::path &path, std::uint64_t bytes, fs::file_time_type) {
        state.armed.emplace(path, bytes);
    });
}

void DataLogWatch::started()
{
    State &state = *m_state;
    {
        std::unique_lock lock(state.mutex);
        state.quiet(lock);
        state.startedAt = SteadyClock::now();
        state.watching = true;
    }
    state.wake.notify_all();
}

DataLogWatch::Reading DataLogWatch::finish()
{
    State &state = *m_state;
    Reading last;
    {
        std::unique_lock lock(state.mutex);
        state.quiet(lock);
        last = state.reading;
    }
    state.update(state.look(m_folder, std::move(last)));
    return reading();
}

DataLogWatch::Reading DataLogWatch::reading() const
{
    const std::scoped_lock lock(m_state->mutex);
    return m_state->reading;
}

} // namespace korvex::headless
