// The limit of korvex-scan's benchmark: the least a program can do to run
// the same scans on the same device library. It opens the library as the
// binding does (korvex::loader, from the program's own folder) and connects;
// then, for each scan, arms the automatic end and runs the scan as
// korvex-scan does by default (EX_SetDataLogOptions with 5000 KiB, EX_Run),
// loops on the status call through a plain function pointer, testing bit 8
// and one atomic flag (set by Ctrl+C), with a plain sleep of the poll
// interval between two passes if there is one, and ends with EX_Stop and
// EX_StopComplete.
//
//     bench-cli-limit SCANS INTERVAL_MS
#include "Loader.h"
#include "qz_usb2k_abi.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::atomic<bool> stopAsked{false};

extern "C" void onInterrupt(int /*signal*/) { stopAsked.store(true, std::memory_order_relaxed); }

template <typename Fn>
Fn function(void *library, const char *name)
{
    std::string why;
    void *address = korvex::loader::symbol(library, name, why);
    if (address == nullptr) {
        std::fprintf(stderr, "bench-cli-limit: %s\n", why.c_str());
        std::exit(EXIT_FAILURE);
    }
    return reinterpret_cast<Fn>(address);
}

} // namespace

int main(int argc, char **argv)
{
    const long long scans = argc == 3 ? std::atoll(argv[1]) : 0;
    const std::chrono::milliseconds interval(argc == 3 ? std::atoll(argv[2]) : -1);
    if (scans < 1 || interval.count() < 0) {
        std::fprintf(stderr, "usage: bench-cli-limit SCANS INTERVAL_MS\n");
        return EXIT_FAILURE;
    }
    std::signal(SIGINT, onInterrupt);

    const korvex::loader::Library library = korvex::loader::open(korvex::loader::programFolder(), QZ_USB2K_FILE_NAME);
    if (library.handle == nullptr) {
        std::fprintf(stderr, "bench-cli-limit: %s\n", library.error.c_str());
        return EXIT_FAILURE;
    }
    const auto connect = function<EX_Connect_fn>(library.handle, "EX_Connect");
    const auto options = function<EX_SetDataLogOptions_fn>(library.handle, "EX_SetDataLogOptions");
    const auto run = function<EX_Run_fn>(library.handle, "EX_Run");
    const auto status = function<EX_CheckScanStatus_fn>(library.handle, "EX_CheckScanStatus");
    const auto stop = function<EX_Stop_fn>(library.handle, "EX_Stop");
    const auto stopComplete = function<EX_StopComplete_fn>(library.handle, "EX_StopComplete");

    std::int16_t id = 0;
    if (connect(&id) == 0)
        return EXIT_FAILURE;
    for (long long scan = 0; scan < scans && !stopAsked.load(std::memory_order_relaxed); ++scan) {
        options(id, QZ_OPTION_MAX_LOG_SIZE, 5000, 0);
        if (run(id) == 0)
            return EXIT_FAILURE;
        std::int32_t a = 0;
        std::uint8_t b = 0;
        std::int32_t flags = 0;
        for (;;) {
            status(id, &a, &b, &flags);
            if ((flags & QZ_STATUS_AUTO_END) != 0 || stopAsked.load(std::memory_order_relaxed))
                break;
            if (interval.count() != 0)
                std::this_thread::sleep_for(interval);
        }
        stop(id);
        stopComplete(id);
    }
    return EXIT_SUCCESS;
}
