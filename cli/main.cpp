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
#include "Platform.h"
#include "Service.h"
#include "Terminal.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <variant>

#ifndef KORVEX_VERSION
#define KORVEX_VERSION "unknown"
#endif

int korvexScanMain(int argc, char **argv);

namespace {

using namespace korvex::cli;

// Where the platform's stop thread hands a stop to, for as long as the run
// is there to take it.
class StopRoute
{
public:
    void open(Events &events, Terminal &terminal)
    {
        const std::lock_guard lock(m_mutex);
        m_events = &events;
        m_terminal = &terminal;
    }
    void close()
    {
        const std::lock_guard lock(m_mutex);
        m_events = nullptr;
        m_terminal = nullptr;
    }
    void stop(int status, const char *name)
    {
        const std::lock_guard lock(m_mutex);
        if (m_events == nullptr)
            return;
        if (m_events->requestStop(status))
            m_terminal->note(std::string(name) + ": stopping; a running scan is ended first, as EndScan does");
        else
            m_terminal->note(std::string(name) + ": already stopping; waiting for the device to finish its stop");
    }

private:
    std::mutex m_mutex;
    Events *m_events = nullptr;
    Terminal *m_terminal = nullptr;
};

// --serve: the run as a service; standard output gets what the console's
// run would print (the messages, or with --json their JSON Lines).
int serve(const Options &options)
{
    // Static: the platform's stop thread may still note a late stop.
    static Terminal terminal(false);
    korvex::LazyDeviceLibrary device(korvex::loader::programFolder());
    korvex::service::Output output;
    output.message = [&options](const korvex::service::Message &message) {
        const bool failure = message.tone == korvex::PanelView::Tone::Failure;
        if (options.json)
            terminal.line(jsonMessage(localTimestamp(), message.text, failure, message.scan), false);
        else if (failure || !options.quiet)
            terminal.line(message.text);
    };
    if (options.json) {
        output.scanEnded = [](const korvex::service::ScanRecord &scan) {
            terminal.line(jsonScanEnded(korvex::service::toJson(scan, std::chrono::steady_clock::now())), false);
        };
    }
    output.listening = [&options](const std::string &url) {
        terminal.line(options.json ? jsonListening(url) : url, false);
    };
    output.note = [](std::string_view text) { terminal.note(text); };
    korvex::service::Settings settings{*options.serve,  options.tokenFile, options.allowedHosts, options.autoEnd,
                                       options.maxSize, options.duration,  options.pollInterval};
    korvex::service::Service service(std::move(settings), device, std::move(output));
    platform::watchStops([stop = service.stopper()](int status, const char *name) {
        terminal.note(std::string(name) + ": stopping; a running scan is ended first, as EndScan does");
        stop(status);
    });
    const int status = service.run();
    platform::runEnded();
    return status;
}

int run(const Options &options)
{
    if (options.serve)
        return serve(options);
    static StopRoute route;
    platform::watchStops([](int status, const char *name) { route.stop(status, name); });
    Terminal terminal(!options.quiet && platform::stderrIsTerminal());
    Events events(terminal.showsProgress() ? Events::Clock::duration(std::chrono::milliseconds(500))
                                           : Events::Clock::duration::zero());
    route.open(events, terminal);
    korvex::LazyDeviceLibrary device(korvex::loader::programFolder());
    Console console(options, device, terminal, events);
    const int status = console.run();
    route.close();
    platform::runEnded();
    return status;
}

} // namespace

int korvexScanMain(int argc, char **argv)
{
    platform::prepare();
    const Request request = parseArguments(argc, argv);
    if (const auto *error = std::get_if<UsageError>(&request)) {
        std::fprintf(stderr, "korvex-scan: %s (see korvex-scan --help)\n", error->message.c_str());
        return ExitUsage;
    }
    if (std::holds_alternative<ShowHelp>(request)) {
        std::fputs(helpText().c_str(), stdout);
        return ExitDone;
    }
    if (std::holds_alternative<ShowVersion>(request)) {
        std::puts("korvex-scan " KORVEX_VERSION);
        return ExitDone;
    }
    return run(std::get<Options>(request));
}

#if !defined(_WIN32)
int main(int argc, char **argv) { return korvexScanMain(argc, argv); }
#endif
