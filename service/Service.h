// korvex-scan --serve: the run as a local HTTP/JSON service. It listens,
// prints its URL, then carries out the requests' commands on the calling
// thread (the only one that calls the device library) until a stop signal.
#pragma once

#include "DeviceLibrary.h"
#include "Run.h"
#include "ScanRecord.h"
#include "StartSettings.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::service {

struct Settings
{
    std::string listen; // [ADDRESS:]PORT
    std::optional<std::string> tokenFile;
    std::vector<std::string> allowedHosts;
    // A start's defaults: the command line's --no-auto-end, --max-size, --duration.
    headless::StartSettings start;
    std::chrono::milliseconds pollInterval{1};
    // Connects once listening, and tries again while no device is found.
    bool connectAtStart = false;
    // The data folder, the journal and the command after each scan.
    headless::RecordSettings record{};
};

// The first and the longest wait of connectAtStart between a connect that
// failed and the next try; each wait is twice the one before.
inline constexpr std::chrono::seconds ConnectRetryFirst{1};
inline constexpr std::chrono::seconds ConnectRetryLongest{60};

// Where the service's output goes: each message of the log with its seq,
// each ended scan, the URL once listening, and notes of the program's own
// (a warning, why it cannot listen).
struct Output
{
    std::function<void(const headless::LogLine &, std::uint64_t seq)> message;
    std::function<void(const headless::ScanRecord &)> scanEnded;
    std::function<void(const std::string &url)> listening;
    std::function<void(std::string_view)> note;
};

// Whether text is an address that the service can listen at:
// [ADDRESS:]PORT (service/ListenAddress.h).
[[nodiscard]] bool isListenAddress(std::string_view text);

class Inbox;

class Service
{
public:
    Service(Settings settings, DeviceLibrary &device, Output output);
    ~Service();
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;
    Service(Service &&) = delete;
    Service &operator=(Service &&) = delete;

    // Listens and serves until a stop; returns the stop's exit status, or
    // 2 when it could not listen (nothing was asked of the device then).
    int run();

    // What a stop signal calls, from any thread, at any time (also after
    // the service has ended): a running scan is ended with the end
    // procedure, then the service closes and run() returns status.
    [[nodiscard]] std::function<void(int status)> stopper() const;

private:
    Settings m_settings;
    DeviceLibrary &m_device;
    Output m_output;
    std::shared_ptr<Inbox> m_inbox;
};

} // namespace korvex::service
