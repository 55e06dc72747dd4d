// The Win32 panel's poll pass against the bare Win32 loop, side by side in
// one process and on one window, the two sides taking turns:
//
//   panel  a click of btnStartScan on the real frmMain: Module1's poll loop
//          through LazyDeviceLibrary into the bench device library;
//   limit  the loop alone on the same window: the same status call through
//          a plain function pointer and the same message drain (the
//          window's yield) each pass; at the end the same focus move, the
//          same two yields, then EX_Stop.
//
// The bench device library (../benchdevice.c, as QZ_USB2k.dll beside this
// program) takes the times inside the calls: the rate from the start of
// status call 100 to the return of the call that reports the automatic end,
// and the reaction from that return to the start of EX_Stop.
//
//     bench-win32.exe [ROUNDS [PASSES]]      (default 15 rounds of 100000)
#include "LazyDeviceLibrary.h"
#include "Loader.h"
#include "benchdevice.h"
#include "frmMain.h"
#include "qz_usb2k_abi.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t RateFrom = 100;

struct Scan
{
    double passesPerSecond;
    double reactionUs;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Scan measured(const BenchDevState &state, std::int64_t passes)
{
    return {static_cast<double>(passes - RateFrom) * 1e9 / static_cast<double>(state.autoEndNs - state.markNs),
            static_cast<double>(state.stopNs - state.autoEndNs) / 1e3};
}

template <typename Fn>
Fn function(HMODULE library, const char *name)
{
    auto *address = reinterpret_cast<void *>(GetProcAddress(library, name));
    if (address == nullptr) {
        std::fprintf(stderr, "bench-win32: %s not found in the bench device library\n", name);
        std::exit(EXIT_FAILURE);
    }
    return reinterpret_cast<Fn>(address);
}

} // namespace

int main(int argc, char *argv[])
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    const std::int64_t passes = argc > 2 ? std::atoll(argv[2]) : 100000;
    if (rounds < 1 || passes <= RateFrom) {
        std::fprintf(stderr, "usage: bench-win32.exe [ROUNDS [PASSES > %lld]]\n", static_cast<long long>(RateFrom));
        return EXIT_FAILURE;
    }

    korvex::LazyDeviceLibrary device(korvex::loader::programFolder());
    korvex::frmMain window(device);
    window.show();
    window.yield();
    SendMessageW(window.control("BtnConnect"), BM_CLICK, 0, 0);
    window.yield();

    // The library the binding has loaded, for the limit's own pointers.
    HMODULE library = GetModuleHandleW(L"QZ_USB2k.dll");
    if (library == nullptr) {
        std::fprintf(stderr, "bench-win32: the bench device library was not loaded: %s\n", window.logText().c_str());
        return EXIT_FAILURE;
    }
    BenchDevState &state = *function<benchdev_state_fn>(library, "benchdev_state")();
    const auto run = function<EX_Run_fn>(library, "EX_Run");
    const auto status = function<EX_CheckScanStatus_fn>(library, "EX_CheckScanStatus");
    const auto stop = function<EX_Stop_fn>(library, "EX_Stop");
    const auto stopComplete = function<EX_StopComplete_fn>(library, "EX_StopComplete");
    HWND endScan = window.control("btnEndScan");
    state.markAt = RateFrom;
    state.autoEndAt = passes;

    const auto panelScan = [&] {
        SendMessageW(window.control("btnStartScan"), BM_CLICK, 0, 0);
        return measured(state, passes);
    };
    const auto limitScan = [&] {
        // The focus and the buttons as the click and the panel set them for
        // a scan, and back after it.
        using Control = korvex::PanelView::Control;
        SetFocus(window.control("btnStartScan"));
        window.setControlEnabled(Control::EndScan, true);
        window.setControlEnabled(Control::StartScan, false);
        window.setControlEnabled(Control::Connect, false);
        run(1);
        std::int32_t a = 0;
        std::uint8_t b = 0;
        std::int32_t flags = 0;
        for (;;) {
            status(1, &a, &b, &flags);
            if ((flags & QZ_STATUS_AUTO_END) != 0) {
                if (IsWindowEnabled(endScan))
                    SetFocus(endScan);
                window.yield();
                window.yield();
                stop(1);
                stopComplete(1);
                window.setControlEnabled(Control::EndScan, false);
                window.setControlEnabled(Control::StartScan, true);
                window.setControlEnabled(Control::Connect, true);
                break;
            }
            window.yield();
        }
        return measured(state, passes);
    };

    std::vector<double> panelRate, limitRate, panelReaction, limitReaction;
    for (int round = 0; round < rounds; ++round) {
        // Turn about, so that neither side always runs first.
        for (int side = 0; side < 2; ++side) {
            const bool panel = (round + side) % 2 == 0;
            const Scan scan = panel ? panelScan() : limitScan();
            (panel ? panelRate : limitRate).push_back(scan.passesPerSecond);
            (panel ? panelReaction : limitReaction).push_back(scan.reactionUs);
        }
    }
    window.setLogText({});

    const double rate = median(panelRate) / median(limitRate);
    std::printf("| figure | limit median | panel median | ratio | goal | met |\n");
    std::printf("|---|---|---|---|---|---|\n");
    std::printf("| poll pass, passes/s | %.0f | %.0f | %.3f | >= 0.95 | %s |\n", median(limitRate), median(panelRate),
                rate, rate >= 0.95 ? "yes" : "NO");
    std::printf("| automatic end -> EX_Stop, us | %.2f | %.2f | %.3f | | |\n", median(limitReaction),
                median(panelReaction), median(panelReaction) / median(limitReaction));
    // Wine says so through an export of its ntdll.
    using WineVersion = const char *(CDECL *)();
    auto *wine = reinterpret_cast<WineVersion>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")));
    std::printf("\n%d rounds a side, %lld passes a scan (rate from pass %lld), %zu-bit, %s%s\n", rounds,
                static_cast<long long>(passes), static_cast<long long>(RateFrom), sizeof(void *) * 8,
                wine != nullptr ? "Wine " : "Windows", wine != nullptr ? wine() : "");
    return 0;
}
