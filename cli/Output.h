// Ordered output that never holds up its caller: texts for standard output
// and standard error are queued and written, in the order given, by a
// thread of their own, so that a reader that stops reading (Ctrl+S on the
// terminal, a pipe that nobody empties) stalls that thread only. One status
// line on standard error (a progress line) is kept beneath the rest: erased
// before each text is written and drawn again after it, cut to the
// terminal's width; while texts wait, only its latest value is drawn, once
// they are out. Texts for standard output that wait are bounded: those of
// routine messages are dropped, oldest first, when standard output is not
// read fast enough; the others are kept. Safe to use from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace korvex::cli {

class Output
{
public:
    // Why standard output can no longer be written: its reader has gone
    // (a closed pipe), or the write failed (a full device, an I/O error).
    enum class Failure { Closed, Failed };
    // Called once, on the output's thread, when standard output fails;
    // error is the system's reason for Failed, which the output also writes
    // on standard error ("korvex-scan: standard output: ERROR"). It runs
    // under the output's lock: it may post elsewhere, never call this
    // output. Later texts for standard output are dropped; standard error
    // is still written.
    using FailureHandler = std::function<void(Failure failure, const std::string &error)>;

    // A text for standard output: a routine message, which may be dropped
    // when too many wait, or one that is kept whatever it costs (a
    // failure, a record of an ended scan, the service's URL).
    enum class Kind { Routine, Kept };
    // At most this many routine texts wait for standard output. With one
    // more, the older half of them are dropped, and a note on standard
    // error says how many, just before the next routine text is written.
    static constexpr std::size_t RoutineLimit = 1000;

    // How long finish() waits at exit for a reader that does not read: by
    // then the run has ended everything it started, so what waits is only
    // its last messages, and a reader stalled longer than this is taken as
    // gone rather than keeping the program (and the device library) alive.
    static constexpr std::chrono::seconds ExitWait{3};

    // Starts the output's thread; throws std::system_error when it cannot.
    explicit Output(FailureHandler onFailure);
    ~Output(); // finish(ExitWait)
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    Output(Output &&) = delete;
    Output &operator=(Output &&) = delete;

    void toStdout(std::string text, Kind kind = Kind::Routine);
    void toStderr(std::string text);
    // Replaces the status line; an empty text erases it.
    void status(std::string text);

    // Erases the status line and waits until everything queued is written,
    // for at most limit; what is still queued then is dropped. Nothing is
    // written after it.
    void finish(std::chrono::milliseconds limit);

    // How standard output failed, if it did; after finish(), also on the
    // last texts.
    [[nodiscard]] std::optional<std::pair<Failure, std::string>> failure() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

} // namespace korvex::cli
