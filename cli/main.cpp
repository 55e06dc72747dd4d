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
#include "ProgramVersion.h"
#include "Service.h"
#include "StopRoute.h"
#include "Terminal.h"

#include <chrono>
#include <cstdio>
#include <new>
#include <system_error>
#include <utility>
#include <variant>

int korvexScanMain(int argc, char **argv);

namespace {

using namespace korvex::cli;

// Made once, for the rest of the process: the platform's thread hands each
// stop to it, also after the run has closed it.
StopRoute &route()
{
    static StopRoute route;
    return route;
}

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

// --serve: the run as a service; standard output gets what the console's
// run would print (the messages, or with --json their JSON Lines).
int serve(const Options &options)
{
    // Standard output failing stops the service as a signal would.
    Output out([](Output::Failure failure, const std::string & /*error*/) {
        route().failed(failure == Output::Failure::Closed ? korvex::ExitClosedOutput : korvex::ExitFailed);
    });
    Terminal terminal(out, false);
    korvex::LazyDeviceLibrary device(korvex::loader::programFolder());
    korvex::service::Output output;
    output.message = [&options, &terminal](const korvex::headless::LogLine &line, std::uint64_t seq) {
        printMessage(terminal, options, line, seq);
    };
    if (options.json)
        output.scanEnded = [&terminal](const korvex::headless::ScanRecord &scan) { printScanEnded(terminal, scan); };
    output.listening = [&options, &terminal](const std::string &url) {
        terminal.line(listeningLine(url, options.tokenFile, options.json), false, Output::Kind::Kept);
    };
    output.note = [&terminal](std::string_view text) { terminal.note(text); };
    korvex::service::Settings settings{*options.serve, options.tokenFile,    options.allowedHosts,
                                       options.start,  options.pollInterval, options.connectAtStart,
                                       options.record};
    korvex::service::Service service(std::move(settings), device, std::move(output));
    // One note: the service takes the first stop and ignores the rest.
    route().open(
        {.stop = service.stopper(),
         .stopping =
             [] { return std::string("stopping the service; a scan that runs is ended first, as EndScan does"); },
         .notesRepeats = false},
        terminal);
    const ClosingRoute closing{route()};
    platform::watchStops([](int status, const char *name) { route().stop(status, name); });
    return ended(out, service.run());
}

int run(const Options &options)
{
    if (options.serve)
        return serve(options);
    Events events;
    // Standard output failing ends the run as a stop does: 141 as SIGPIPE
    // would have it, for a reader that has gone; 1 for a failed write.
    Output output([](Output::Failure failure, const std::string & /*error*/) {
        route().failed(failure == Output::Failure::Closed ? korvex::ExitClosedOutput : korvex::ExitFailed);
    });
    Terminal terminal(output, options.progress.value_or(!options.quiet && progressByDefault()));
    route().open({.stop = [&events](int status) { events.requestStop(status); },
                  .stopping =
                      [&events] {
                          switch (events.phase()) {
                          case Events::Phase::Connecting:
                              return std::string(
                                  "stopping; the connect under way is let finish, and no scan will start");
                          case Events::Phase::Scanning:
                              return std::string("stopping; the running scan is ended first, as EndScan does");
                          case Events::Phase::Starting:
                          case Events::Phase::Idle:
                              break;
                          }
                          return std::string("stopping; no scan will start");
                      },
                  .notesRepeats = true},
                 terminal);
    const ClosingRoute closing{route()};
    platform::watchStops([](int status, const char *name) { route().stop(status, name); });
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
        std::printf("korvex-scan %.*s\n", static_cast<int>(korvex::ProgramVersion.size()),
                    korvex::ProgramVersion.data());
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
