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
//   wait-end            polls status until the acquisition has ended (20 s
//                        at most): "wait-end A B FLAGS", and " FLUSHED" after
//                        watch-flushes: the flushes done when the end was seen
//   stop [ID], complete [ID]   "stop RESULT", "complete RESULT"
//   failed [ID]         QZSIM_DataLogFailed: "failed RESULT"
//   reason              QZSIM_LastFailure: "reason [TEXT]"
//   folder              QZSIM_DataFolder: "folder [TEXT]"
//   log-size            "log-size BYTES": of the data logs in that folder
//   sleep MS
//   elapsed             "elapsed US_SINCE_RUN_RETURNED US_SINCE_RUN_CALLED"
//                        for the last successful run, in microseconds
//   unload              dlclose: "unload GONE" (1 when no longer loaded)
//   exit                leaves at once with _exit(0): no destructors run
//   kill                ends the process as SIGKILL does (TerminateProcess
//                        on Windows): no thread of it runs any more
//   umask OCTAL         sets the file-creation mask: "umask OK"
//   limit-file-size N   writes past N bytes fail: "limit-file-size OK"
//   watch-flushes       every flush to disk first waits 100 ms, so that an
//                        end reported before its flush is seen: "watch-flushes OK"
// After the last command the probe leaves with exit(0), the library still
// loaded. ID defaults to the one the last successful connect gave, or 1.
#include "SimTest.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

using Clock = std::chrono::steady_clock;

int main(int argc, char **argv)
{
    simtest::SimulatorLibrary lib;
    if (!lib.load()) {
        std::fprintf(stderr, "simprobe: %s\n", lib.error().c_str());
        return 2;
    }
    std::int16_t id = 1;
    std::int32_t a = 0;
    std::uint8_t b = 0;
    std::int32_t flags = 0;
    Clock::time_point runCalled{};
    Clock::time_point runReturned{};
    bool watching = false;

    for (int i = 1; i < argc; ++i) {
        const std::string cmd = argv[i];
        const auto hasNumber = [&] {
            return i + 1 < argc && argv[i + 1][0] != '\0'
                   && std::strspn(argv[i + 1], "-0123456789") == std::strlen(argv[i + 1]);
        };
        const auto number = [&](int base = 10) -> long {
            if (!hasNumber()) {
                std::fprintf(stderr, "simprobe: %s needs a number\n", cmd.c_str());
                std::exit(2);
            }
            return std::strtol(argv[++i], nullptr, base);
        };
        const auto idArg = [&] { return hasNumber() ? static_cast<std::int16_t>(number()) : id; };
        const auto us = [](Clock::duration d) {
            return static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
        };

        if (cmd == "connect" || cmd == "timed-connect") {
            std::int16_t ref = 12345;
            const auto start = Clock::now();
            const int r = lib.EX_Connect(&ref);
            const long long ms = us(Clock::now() - start) / 1000;
            if (r != 0)
                id = ref;
            if (cmd == "connect")
                std::printf("connect %d %d\n", r, ref);
            else
                std::printf("connect %d %d %lld\n", r, ref, ms);
        } else if (cmd == "connect-null") {
            std::printf("connect-null %d\n", lib.EX_Connect(nullptr));
        } else if (cmd == "opt") {
            const auto code = static_cast<std::int32_t>(number());
            const auto kib = static_cast<std::int32_t>(number());
            std::printf("opt %d\n", lib.EX_SetDataLogOptions(idArg(), code, kib, 0));
        } else if (cmd == "run") {
            const std::int16_t runId = idArg();
            const auto called = Clock::now();
            const int r = lib.EX_Run(runId);
            if (r != 0) {
                runCalled = called;
                runReturned = Clock::now();
            }
            std::printf("run %d\n", r);
        } else if (cmd == "status") {
            const int r = lib.EX_CheckScanStatus(idArg(), &a, &b, &flags);
            std::printf("status %d %d %d %d\n", r, a, b, flags);
        } else if (cmd == "wait-end") {
            const auto deadline = Clock::now() + std::chrono::seconds(20);
            while (lib.EX_CheckScanStatus(id, &a, &b, &flags) == 1 && (flags & 1) != 0 && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const int flushed = simtest::flushesFinished();
            std::printf("wait-end %d %d %d", a, b, flags);
            if (watching)
                std::printf(" %d", flushed);
            std::printf("\n");
        } else if (cmd == "stop") {
            std::printf("stop %d\n", lib.EX_Stop(idArg()));
        } else if (cmd == "complete") {
            std::printf("complete %d\n", lib.EX_StopComplete(idArg()));
        } else if (cmd == "failed") {
            std::printf("failed %d\n", lib.QZSIM_DataLogFailed(idArg()));
        } else if (cmd == "reason") {
            std::printf("reason [%s]\n", lib.lastFailure().c_str());
        } else if (cmd == "folder") {
            std::printf("folder [%s]\n", lib.dataFolder().c_str());
        } else if (cmd == "log-size") {
            unsigned long long bytes = 0;
            std::error_code none;
            for (const auto &entry : std::filesystem::directory_iterator(simtest::fromUtf8(lib.dataFolder()), none))
                if (entry.path().extension() == ".csv")
                    bytes += entry.file_size(none);
            std::printf("log-size %llu\n", bytes);
        } else if (cmd == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(number()));
        } else if (cmd == "elapsed") {
            const auto now = Clock::now();
            std::printf("elapsed %lld %lld\n", us(now - runReturned), us(now - runCalled));
        } else if (cmd == "unload") {
            std::printf("unload %d\n", lib.unload() ? 1 : 0);
        } else if (cmd == "exit") {
            std::fflush(stdout);
            std::_Exit(0);
        } else if (cmd == "kill") {
            std::fflush(stdout);
            simtest::killThisProcess();
        } else if (cmd == "umask") {
            std::printf("umask %d\n", simtest::setUmask(static_cast<unsigned>(number(8))) ? 1 : 0);
        } else if (cmd == "limit-file-size") {
            std::printf("limit-file-size %d\n", simtest::limitFileSize(static_cast<std::uint64_t>(number())) ? 1 : 0);
        } else if (cmd == "watch-flushes") {
            watching = simtest::watchFlushes([] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
            std::printf("watch-flushes %d\n", watching ? 1 : 0);
        } else {
            std::fprintf(stderr, "simprobe: unknown command %s\n", cmd.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    // A normal exit that leaves the library loaded: its own clean-up at
    // exit has to finish a scan still running.
    std::exit(0);
}
