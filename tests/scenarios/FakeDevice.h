// A scripted in-process stand-in for the device library. It records every
// call in order, together with what the window showed at that moment, and
// lets a scenario act from inside a call: post a click that the poll loop's
// next yield delivers, set the automatic-end bit on the Nth status call, or
// report a function as missing. Standard C++ only, for every front end.
//
// Its status is the simulated library's (simulator/README.md) in every
// scenario: state 1 and bit 1 while the acquisition runs, bit 2 for a scan
// armed with a maximum size, bit 4 when the count has moved since the call
// before (it moves on every second poll), and state 2 with bit 8 at the
// scripted automatic end. So a poll loop that tests any bit but 8, or the
// flags as a whole, ends too early and fails the scenarios.
#pragma once

#include "DeviceLibrary.h"
#include "qz_usb2k_abi.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvex::test {

class FakeDevice final : public DeviceLibrary
{
public:
    struct Call
    {
        std::string name;
        std::vector<long long> args; // by-value arguments, then what came in by reference
        std::string snapshot;        // what the observer saw at the call
        std::vector<long long> left; // what a status call left in its references
    };

    // --- script --------------------------------------------------------
    std::uint8_t connectResult = 1;
    std::int16_t connectId = 1;
    bool connectWritesId = true;
    // Results of the calls whose results the panel does not examine.
    std::uint8_t optionsResult = 1;
    std::uint8_t statusResult = 1;
    std::uint8_t stopResult = 1;
    std::uint8_t stopCompleteResult = 1;
    std::uint8_t runResult = 1;
    // The status call (1-based within a scan) that first reports the
    // automatic end; 0 for never.
    int autoEndOnPoll = 0;
    // Guard against a poll loop that never ends: at this many status calls
    // of one scan the fake reports every bit and sets pollLimitHit, so that
    // a loop waiting for any bit ends and the test fails instead of hanging.
    int pollLimit = 100000;
    // Changes what the status call leaves in the three references, after
    // the fake has put its own status there and before the scripted
    // automatic end.
    std::function<void(int poll, std::int32_t &a, std::uint8_t &b, std::int32_t &flags)> fillStatus;
    // Runs inside each call, after it is recorded: name, and how many calls
    // of that name there have been (this one included).
    std::function<void(const std::string &name, int count)> onCall;
    // Names of functions to report as missing.
    std::set<std::string> missing;
    // Describes the window at a call.
    std::function<std::string()> observer;

    // --- record ----------------------------------------------------------
    std::vector<Call> calls;
    int pollsThisScan = 0;
    bool pollLimitHit = false;

    [[nodiscard]] int count(const std::string &name) const
    {
        const auto found = counts.find(name);
        return found == counts.end() ? 0 : found->second;
    }
    [[nodiscard]] std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const Call &call : calls)
            out.push_back(call.name);
        return out;
    }
    // The names with consecutive EX_CheckScanStatus calls folded into one
    // "EX_CheckScanStatus*N".
    [[nodiscard]] std::vector<std::string> folded() const
    {
        std::vector<std::string> out;
        int run = 0;
        auto flush = [&] {
            if (run > 0)
                out.push_back("EX_CheckScanStatus*" + std::to_string(run));
            run = 0;
        };
        for (const Call &call : calls) {
            if (call.name == "EX_CheckScanStatus") {
                ++run;
                continue;
            }
            flush();
            out.push_back(call.name);
        }
        flush();
        return out;
    }
    [[nodiscard]] const Call *last(const std::string &name) const
    {
        const auto found =
            std::find_if(calls.rbegin(), calls.rend(), [&name](const Call &call) { return call.name == name; });
        return found == calls.rend() ? nullptr : &*found;
    }

    // Forgets what was recorded; the script stays.
    void forget()
    {
        calls.clear();
        counts.clear();
    }

    // --- DeviceLibrary -------------------------------------------------
    CallResult EX_Connect(std::int16_t &devId) override
    {
        if (auto missed = record("EX_Connect", {devId}))
            return *missed;
        if (connectWritesId)
            devId = connectId;
        return CallResult::ok(connectResult);
    }
    CallResult EX_SetDataLogOptions(std::int16_t devId, std::int32_t option, std::int32_t maxSize,
                                    std::int32_t reserved) override
    {
        if (auto missed = record("EX_SetDataLogOptions", {devId, option, maxSize, reserved}))
            return *missed;
        if (optionsResult != 0 && option == QZ_OPTION_MAX_LOG_SIZE && maxSize > 0)
            armed = true;
        return CallResult::ok(optionsResult);
    }
    CallResult EX_Run(std::int16_t devId) override
    {
        pollsThisScan = 0;
        if (auto missed = record("EX_Run", {devId}))
            return *missed;
        if (runResult != 0) {
            scan = {.state = Scanning, .armed = armed};
            armed = false; // for this scan only
        }
        return CallResult::ok(runResult);
    }
    CallResult EX_CheckScanStatus(std::int16_t devId, std::int32_t &statusA, std::uint8_t &statusB,
                                  std::int32_t &statusFlags) override
    {
        ++pollsThisScan;
        if (auto missed = record("EX_CheckScanStatus", {devId, statusA, statusB, statusFlags}))
            return *missed;
        const std::size_t call = calls.size() - 1;
        const bool autoEnd = autoEndOnPoll > 0 && pollsThisScan >= autoEndOnPoll;
        if (scan.state == Scanning) {
            scan.count = pollsThisScan / 2;
            if (autoEnd)
                scan.state = EndedAutomatically;
        }
        statusFlags = (scan.state == Scanning ? 1 : 0) | (scan.armed ? 2 : 0) | (scan.count != statusA ? 4 : 0);
        statusA = scan.count;
        statusB = scan.state;
        if (fillStatus)
            fillStatus(pollsThisScan, statusA, statusB, statusFlags);
        if (autoEnd)
            statusFlags |= QZ_STATUS_AUTO_END;
        if (pollsThisScan >= pollLimit) {
            // A runaway loop: end it so the test can fail instead of hang.
            pollLimitHit = true;
            statusFlags = -1;
        }
        calls[call].left = {statusA, statusB, statusFlags};
        return CallResult::ok(statusResult);
    }
    CallResult EX_Stop(std::int16_t devId) override
    {
        if (auto missed = record("EX_Stop", {devId}))
            return *missed;
        stopScan();
        return CallResult::ok(stopResult);
    }
    CallResult EX_StopComplete(std::int16_t devId) override
    {
        if (auto missed = record("EX_StopComplete", {devId}))
            return *missed;
        stopScan();
        return CallResult::ok(stopCompleteResult);
    }

private:
    // The states of the simulated library's statusB.
    enum State : std::uint8_t { Idle, Scanning, EndedAutomatically, Stopped };
    struct Scan
    {
        State state = Idle;
        bool armed = false;
        std::int32_t count = 0; // sample sets so far
    };

    std::map<std::string, int> counts;
    bool armed = false; // a maximum size for the next scan
    Scan scan;

    // The acquisition ends; an automatic end stays reported as such.
    void stopScan()
    {
        if (scan.state == Scanning)
            scan.state = Stopped;
    }

    std::optional<CallResult> record(const char *name, std::vector<long long> args)
    {
        calls.push_back({name, std::move(args), observer ? observer() : std::string(), {}});
        const int n = ++counts[name];
        if (onCall)
            onCall(name, n);
        if (missing.contains(name))
            return CallResult::failed(std::string("function ") + name + " not found in the fake library");
        return std::nullopt;
    }
};

} // namespace korvex::test
