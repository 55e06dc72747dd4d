// Where the platform's stops go, for as long as a run is there to take
// them, the console's run or the service alike: each is handed to the
// run, the first with a note on standard error of what happens now, the
// ones after (when the run says so) with at most one note a second.
// Standard output failing stops the run the same way, without a note.
#pragma once

#include "Terminal.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace korvex::cli {

class StopRoute
{
public:
    struct Target
    {
        // Asks the run to stop with the exit status; from any thread. It
        // never writes to the output.
        std::function<void(int status)> stop;
        // What the first stop's note says after the stop's name: "stopping; ...".
        std::function<std::string()> stopping;
        // Later stops are noted as waiting for the device.
        bool notesRepeats = false;
    };

    void open(Target target, Terminal &terminal);
    void close();
    // On the platform's thread.
    void stop(int status, const char *name);
    // Standard output has failed: called under the output's lock, so it
    // takes only the target's.
    void failed(int status);

private:
    std::mutex m_mutex; // the terminal and the notes; held while noting
    Terminal *m_terminal = nullptr;
    bool m_noted = false;
    std::optional<std::chrono::steady_clock::time_point> m_lastRepeat;

    std::mutex m_targetMutex; // never held while writing
    Target m_target;
};

// Closes a stop route when the run that opened it ends, however it ends.
struct ClosingRoute
{
    StopRoute &route;
    ~ClosingRoute() { route.close(); }
};

} // namespace korvex::cli
