// korvex-scan: scans from the command line, for unattended and scripted
// runs. Binds the device library exactly as the panel does and runs the
// panel's own connect, scan start and scan end, reporting on standard
// output what the panel's message log would show.
#include "Console.h"
#include "Events.h"
#include "LazyDeviceLibrary.h"
#include "Loader.h"
#include "Options.h"
#include "Output.h"
#include "Platform.h"
#include "Terminal.h"

#include <cstdio>
#include <new>
#include <system_error>
#include <variant>

#ifndef KORVEX_VERSION
#define KORVEX_VERSION "unknown"
#endif

int korvexScanMain(int argc, char **argv);

namespace {

using namespace korvex::cli;

int run(const Options &options)
{
    // Made once, for the rest of the process: the platform's thread hands
    // each stop to it, also after this run has closed it.
    static StopRoute route;
    Events events;
    // Standard output failing ends the run as a stop does: 141 as SIGPIPE
    // would have it, for a reader that has gone; 1 for a failed write.
    Output output([&events](Output::Failure failure, const std::string & /*error*/) {
        events.requestStop(failure == Output::Failure::Closed ? ExitClosedOutput : ExitFailed);
    });
    Terminal terminal(output, options.progress.value_or(!options.quiet && progressByDefault()));
    route.open(events, terminal);
    struct Closer
    {
        StopRoute &route;
        ~Closer() { route.close(); }
    } const closer{route};
    platform::watchStops([](int status, const char *name) { route.stop(status, name); });
    korvex::LazyDeviceLibrary device(korvex::loader::programFolder());
    Console console(options, device, terminal, events);
    int status = console.run();
    if (const auto failure = output.failure(); failure && failure->first == Output::Failure::Failed) {
        terminal.note("standard output: " + failure->second);
        status = ExitFailed;
    }
    output.finish(Output::ExitWait);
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
    return ExitFailed;
}

#if !defined(_WIN32)
int main(int argc, char **argv) { return korvexScanMain(argc, argv); }
#endif
