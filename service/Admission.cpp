#include "Admission.h"

namespace korvex::service {

namespace {

// The code of the state that refuses a change, where it is the state's
// own: the text may name several.
Denial busy(State state, std::string_view text)
{
    switch (state) {
    case State::Connecting:
        return {ErrorCode::ConnectRunning, text};
    case State::Stopping:
        return {ErrorCode::Stopping, text};
    default:
        return {ErrorCode::ScanRunning, text};
    }
}

} // namespace

std::optional<Denial> refusal(Change change, State state)
{
    switch (change) {
    case Change::Connect:
        // The panel has one Connect button, disabled while it runs and
        // during a scan.
        if (state == State::Disconnected || state == State::Connected)
            return std::nullopt;
        return busy(state, "Connect is not possible while connecting, scanning or stopping");
    case Change::StartScan:
        switch (state) {
        case State::Connected:
            return std::nullopt;
        case State::Disconnected:
            return Denial{ErrorCode::NotConnected, "not connected: connect first"};
        case State::Connecting:
            return Denial{ErrorCode::ConnectRunning, "not connected: Connect runs"};
        case State::Scanning:
        case State::Stopping:
            return busy(state, "a scan is running");
        }
        break;
    case Change::StopScan:
        // A second EndScan while the device stops does nothing.
        if (state == State::Scanning)
            return std::nullopt;
        if (state == State::Stopping)
            return Denial{ErrorCode::Stopping, "no scan is running"};
        return Denial{ErrorCode::NoScan, "no scan is running"};
    case Change::Mark:
        // A marker goes on a scan until its end procedure is over.
        if (state == State::Scanning || state == State::Stopping)
            return std::nullopt;
        return Denial{ErrorCode::NoScan, "no scan is running"};
    }
    return Denial{ErrorCode::Internal, "unknown command"};
}

} // namespace korvex::service
