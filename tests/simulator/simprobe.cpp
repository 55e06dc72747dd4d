// Probe: loads the simulated library into a fresh process (so it reads the
// environment it is given) and calls it as the command line says, printing
// one line per call. The tests run it under many environments.
//
//   connect             "connect RESULT ID" (ID as the reference holds it
//                        after the call; it starts at 12345)
//   timed-connect       "connect RESULT ID MILLISECONDS"
//   connect-null        "connect-null RESULT"
//   opt CODE KIB [ID]   "opt RESULT"
//   run [ID]            "run RESULT"
//   status [ID]         "status RESULT A B FLAGS" (A, B, FLAGS carried from
//                        call to call, starting at 0, as the panel does)
//   wait-end            polls status until the acquisition has ended
//                        (5 s at most): "wait-end A B FLAGS"
//   stop [ID], complete [ID]   "stop RESULT", "complete RESULT"
//   sleep MS
//   elapsed             "elapsed MS": whole milliseconds since the last
//                        successful run returned
//   unload              dlclose: "unload GONE" (1 when no longer loaded)
//   exit                leaves at once with _exit(0): no destructors run
// After the last command the probe leaves with exit(0), the library still
// loaded.
// ID defaults to the one the last successful connect gave, or 1.
#include "SimulatorLibrary.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <unistd.h>

int main(int argc, char **argv)
{
    SimulatorLibrary lib;
    if (!lib.load()) {
        std::fprintf(stderr, "simprobe: %s\n", lib.error().c_str());
        return 2;
    }
    std::int16_t id = 1;
    std::int32_t a = 0;
    std::uint8_t b = 0;
    std::int32_t flags = 0;
    std::chrono::steady_clock::time_point started{};

    for (int i = 1; i < argc; ++i) {
        const char *cmd = argv[i];
        const auto number = [&](bool optional, long fallback) -> long {
            if (i + 1 < argc
                && (std::isdigit(static_cast<unsigned char>(argv[i + 1][0]))
                    || (argv[i + 1][0] == '-' && argv[i + 1][1] != '\0')))
                return std::strtol(argv[++i], nullptr, 10);
            if (!optional) {
                std::fprintf(stderr, "simprobe: %s needs a number\n", cmd);
                std::exit(2);
            }
            return fallback;
        };
        const auto idArg = [&] { return static_cast<std::int16_t>(number(true, id)); };

        if (!std::strcmp(cmd, "connect") || !std::strcmp(cmd, "timed-connect")) {
            std::int16_t ref = 12345;
            const auto start = std::chrono::steady_clock::now();
            const int r = lib.connect(&ref);
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            if (r != 0)
                id = ref;
            if (cmd[0] == 't')
                std::printf("connect %d %d %lld\n", r, ref, static_cast<long long>(ms));
            else
                std::printf("connect %d %d\n", r, ref);
        } else if (!std::strcmp(cmd, "connect-null")) {
            std::printf("connect-null %d\n", lib.connect(nullptr));
        } else if (!std::strcmp(cmd, "opt")) {
            const auto code = static_cast<std::int32_t>(number(false, 0));
            const auto kib = static_cast<std::int32_t>(number(false, 0));
            std::printf("opt %d\n", lib.setDataLogOptions(idArg(), code, kib, 0));
        } else if (!std::strcmp(cmd, "run")) {
            const int r = lib.run(idArg());
            if (r != 0)
                started = std::chrono::steady_clock::now();
            std::printf("run %d\n", r);
        } else if (!std::strcmp(cmd, "status")) {
            const int r = lib.checkScanStatus(idArg(), &a, &b, &flags);
            std::printf("status %d %d %d %d\n", r, a, b, flags);
        } else if (!std::strcmp(cmd, "wait-end")) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (lib.checkScanStatus(id, &a, &b, &flags) == 1 && (flags & 1) != 0
                   && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::printf("wait-end %d %d %d\n", a, b, flags);
        } else if (!std::strcmp(cmd, "stop")) {
            std::printf("stop %d\n", lib.stop(idArg()));
        } else if (!std::strcmp(cmd, "complete")) {
            std::printf("complete %d\n", lib.stopComplete(idArg()));
        } else if (!std::strcmp(cmd, "sleep")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(number(false, 0)));
        } else if (!std::strcmp(cmd, "elapsed")) {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                    .count();
            std::printf("elapsed %lld\n", static_cast<long long>(ms));
        } else if (!std::strcmp(cmd, "unload")) {
            std::printf("unload %d\n", lib.unload() ? 1 : 0);
        } else if (!std::strcmp(cmd, "exit")) {
            std::fflush(stdout);
            ::_exit(0);
        } else {
            std::fprintf(stderr, "simprobe: unknown command %s\n", cmd);
            return 2;
        }
        std::fflush(stdout);
    }
    // A normal exit that leaves the library loaded: its own clean-up at
    // exit has to finish a scan still running.
    std::exit(0);
}
