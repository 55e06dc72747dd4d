// Ordered output that never holds up its caller: texts for standard output
// and standard error are queued and written, in the order given, by a
// thread of their own, so that a reader that stops reading (Ctrl+S on the
// terminal, a pipe that nobody empties) stalls that thread only. One status
// line on standard error (a progress line) is kept beneath the rest: erased
// before each text is written and drawn again after it, cut to the
// terminal's width; while texts wait, only its latest value is drawn, once
// they are out. Safe to use from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace korvex::cli {

class Output
{
public:
    // Why standard output can no longer be written: its reader has gone
    // (a closed pipe), or the write failed (a full device, an I/O error).
    enum class Failure { Closed, Failed };
    // Called once, on the output's thread, when standard output fails;
    // error is the system's reason for Failed. It runs under the output's
    // lock: it may post elsewhere, never call this output. Later texts for
    // standard output are dropped; standard error is still written.
    using FailureHandler = std::function<void(Failure failure, const std::string &error)>;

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

    void toStdout(std::string text);
    void toStderr(std::string text);
    // Replaces the status line; an empty text erases it.
    void status(std::string text);

    // Erases the status line and waits until everything queued is written,
    // for at most limit; what is still queued then is dropped. Nothing is
    // written after it.
    void finish(std::chrono::milliseconds limit);

    // How standard output failed, if it did.
    [[nodiscard]] std::optional<std::pair<Failure, std::string>> failure() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace korvex::cli
