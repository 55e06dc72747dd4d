// korvex-scan: scans from the command line, for unattended and scripted
// runs. Binds the device library exactly as the panel does and runs the
// panel's own connect, scan start and scan end, reporting on standard
// output what the panel's message log would show.
#include "Console.h"
#include "Events.h"
#include "JsonLines.h"
#include "LazyDeviceLibrary.h"
#include "Loader.h"
#include "Options.h"
#include "Output.h"
#include "Platform.h"
#include "Service.h"
#include "Terminal.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>
#include <variant>

#ifndef KORVEX_VERSION
#define KORVEX_VERSION "unknown"
#endif

int korvexScanMain(int argc, char **argv);

namespace {

using namespace korvex::cli;

// Closes a stop route when the run that opened it ends, however it ends.
template <typename Route>
struct Closing
{
    Route &route;
    ~Closing() { route.close(); }
};

// The run's status once standard output has had its say, what is still
// queued written first (for a bounded time), so that a failure of the last
// texts counts too: a failed write fails the run (the output has said why
// on standard error), and a reader that has gone makes a run that went well
// end as a closed pipe does.
int ended(Output &output, int status)
{
    output.finish(Output::ExitWait);
    if (const auto failure = output.failure()) {
        if (failure->first == Output::Failure::Failed)
            status = korvex::ExitFailed;
        else if (status == korvex::ExitDone)
            status = korvex::ExitClosedOutput;
    }
    platform::runEnded();
    return status;
}

// Where the platform's stop thread hands a stop to while the service runs.
class ServiceStopRoute
{
public:
    void open(std::function<void(int)> stop, Terminal &terminal)
    {
        const std::lock_guard lock(m_mutex);
        m_stop = std::move(stop);
        m_terminal = &terminal;
    }
    void close()
    {
        const std::lock_guard lock(m_mutex);
        m_stop = nullptr;
        m_terminal = nullptr;
    }
    void stop(int status, const char *name)
    {
        const std::lock_guard lock(m_mutex);
        if (!m_stop)
            return;
        // One note: the service takes the first stop and ignores the rest.
        if (!std::exchange(m_noted, true))
            m_terminal->note(std::string(name)
                             + ": stopping the service; a scan that runs is ended first, as EndScan does");
        m_stop(status);
    }

private:
    std::mutex m_mutex;
    std::function<void(int)> m_stop;
    Terminal *m_terminal = nullptr;
    bool m_noted = false;
};

// --serve: the run as a service; standard output gets what the console's
// run would print (the messages, or with --json their JSON Lines).
int serve(const Options &options)
{
    static ServiceStopRoute route;
    // Standard output failing stops the service as a signal would. Its own
    // lock, never held while writing: the output calls this under its lock.
    struct
    {
        std::mutex mutex;
        std::function<void(int)> stop;
    } onFailure;
    Output out([&onFailure](Output::Failure failure, const std::string & /*error*/) {
        const std::lock_guard lock(onFailure.mutex);
        if (onFailure.stop)
            onFailure.stop(failure == Output::Failure::Closed ? korvex::ExitClosedOutput : korvex::ExitFailed);
    });
    Terminal terminal(out, false);
    korvex::LazyDeviceLibrary device(korvex::loader::programFolder());
    korvex::service::Output output;
    output.message = [&options, &terminal](const korvex::service::Message &message) {
        const bool failure = message.tone == korvex::PanelView::Tone::Failure;
        const Output::Kind kind = failure ? Output::Kind::Kept : Output::Kind::Routine;
        if (options.json)
            terminal.line(jsonMessage(localTimestamp(), message.text, failure, message.scan), false, kind);
        else if (failure || !options.quiet)
            terminal.line(message.text, true, kind);
    };
    if (options.json) {
        output.scanEnded = [&terminal](const korvex::service::ScanRecord &scan) {
            terminal.line(jsonScanEnded(korvex::service::toJson(scan, std::chrono::steady_clock::now())), false,
                          Output::Kind::Kept);
        };
    }
    output.listening = [&options, &terminal](const std::string &url) {
        terminal.line(listeningLine(url, options.tokenFile, options.json), false, Output::Kind::Kept);
    };
    output.note = [&terminal](std::string_view text) { terminal.note(text); };
    korvex::service::Settings settings{*options.serve,  options.tokenFile, options.allowedHosts, options.autoEnd,
                                       options.maxSize, options.duration,  options.pollInterval};
    korvex::service::Service service(std::move(settings), device, std::move(output));
    {
        const std::lock_guard lock(onFailure.mutex);
        onFailure.stop = service.stopper();
    }
    route.open(service.stopper(), terminal);
    const Closing<ServiceStopRoute> closing{route};
    platform::watchStops([](int status, const char *name) { route.stop(status, name); });
    return ended(out, service.run());
}

int run(const Options &options)
{
    if (options.serve)
        return serve(options);
    // Made once, for the rest of the process: the platform's thread hands
    // each stop to it, also after this run has closed it.
    static StopRoute route;
    Events events;
    // Standard output failing ends the run as a stop does: 141 as SIGPIPE
    // would have it, for a reader that has gone; 1 for a failed write.
    Output output([&events](Output::Failure failure, const std::string & /*error*/) {
        events.requestStop(failure == Output::Failure::Closed ? korvex::ExitClosedOutput : korvex::ExitFailed);
    });
    Terminal terminal(output, options.progress.value_or(!options.quiet && progressByDefault()));
    route.open(events, terminal);
    const Closing<StopRoute> closing{route};
    platform::watchStops([](int status, const char *name) { route.stop(status, name); });
    korvex::LazyDeviceLibrary device(korvex::loader::programFolder());
    Console console(options, device, terminal, events);
    return ended(output, console.run());
}

} // namespace

int korvexScanMain(int argc, char **argv)
{
    platform::prepare();
    const Request request = parseArguments(argc, argv);
    if (const auto *error = std::get_if<UsageError>(&request)) {
        std::fprintf(stderr, "korvex-scan: %s (see korvex-scan --help)\n", error->message.c_str());
        return korvex::ExitUsage;
    }
    if (std::holds_alternative<ShowHelp>(request)) {
        std::fputs(helpText().c_str(), stdout);
        return korvex::ExitDone;
    }
    if (std::holds_alternative<ShowVersion>(request)) {
        std::puts("korvex-scan " KORVEX_VERSION);
        return korvex::ExitDone;
    }
    // A thread or memory that the system refuses (ulimit -u, ulimit -v):
    // the threads start before the device is touched, so nothing is left
    // running.
    try {
        return run(std::get<Options>(request));
    } catch (const std::system_error &error) {
        std::fprintf(stderr, "korvex-scan: cannot run: %s\n", error.what());
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "korvex-scan: cannot run: out of memory\n");
    }
    return korvex::ExitFailed;
}

#if !defined(_WIN32)
int main(int argc, char **argv) { return korvexScanMain(argc, argv); }
#endif
