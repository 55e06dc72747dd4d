#include "Admission.h"

namespace korvex::service {

std::optional<std::string_view> refusal(Change change, State state)
{
    switch (change) {
    case Change::Connect:
        // The panel has one Connect button, disabled while it runs and
        // during a scan.
        if (state == State::Disconnected || state == State::Connected)
            return std::nullopt;
        return "Connect is not possible while connecting, scanning or stopping";
    case Change::StartScan:
        switch (state) {
        case State::Connected:
            return std::nullopt;
        case State::Disconnected:
            return "not connected: connect first";
        case State::Connecting:
            return "not connected: Connect runs";
        case State::Scanning:
        case State::Stopping:
            return "a scan is running";
        }
        break;
    case Change::StopScan:
        // A second EndScan while the device stops does nothing.
        if (state == State::Scanning)
            return std::nullopt;
        return "no scan is running";
    }
    return "unknown command";
}

} // namespace korvex::service
