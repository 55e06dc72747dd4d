// The admission rules as a table: every command in every state, with the
// refusal it gets; and the board, which judges a connect against the ones
// already asked for, and a start or a stop only while Connect runs.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include "Admission.h"
#include "Board.h"

#include <doctest/doctest.h>

#include <optional>
#include <string_view>

using namespace korvex::service;

namespace {

constexpr std::string_view BusyConnect = "Connect is not possible while connecting, scanning or stopping";
constexpr std::string_view NoScan = "no scan is running";
constexpr std::string_view Running = "a scan is running";

struct Row
{
    Change change;
    State state;
    std::optional<Denial> refused;
};

constexpr Row Rows[] = {
    {Change::Connect, State::Disconnected, std::nullopt},
    {Change::Connect, State::Connected, std::nullopt},
    {Change::Connect, State::Connecting, Denial{ErrorCode::ConnectRunning, BusyConnect}},
    {Change::Connect, State::Scanning, Denial{ErrorCode::ScanRunning, BusyConnect}},
    {Change::Connect, State::Stopping, Denial{ErrorCode::Stopping, BusyConnect}},
    {Change::StartScan, State::Connected, std::nullopt},
    {Change::StartScan, State::Disconnected, Denial{ErrorCode::NotConnected, "not connected: connect first"}},
    {Change::StartScan, State::Connecting, Denial{ErrorCode::ConnectRunning, "not connected: Connect runs"}},
    {Change::StartScan, State::Scanning, Denial{ErrorCode::ScanRunning, Running}},
    {Change::StartScan, State::Stopping, Denial{ErrorCode::Stopping, Running}},
    {Change::StopScan, State::Scanning, std::nullopt},
    {Change::StopScan, State::Stopping, Denial{ErrorCode::Stopping, NoScan}},
    {Change::StopScan, State::Connected, Denial{ErrorCode::NoScan, NoScan}},
    {Change::StopScan, State::Connecting, Denial{ErrorCode::NoScan, NoScan}},
    {Change::StopScan, State::Disconnected, Denial{ErrorCode::NoScan, NoScan}},
};

void setState(Board &board, State state)
{
    board.update([state](Status &status) { status.state = state; });
}

} // namespace

TEST_CASE("every command in every state")
{
    for (const Row &row : Rows) {
        CAPTURE(static_cast<int>(row.change));
        CAPTURE(stateName(row.state));
        const std::optional<Denial> refused = refusal(row.change, row.state);
        CHECK(refused.has_value() == row.refused.has_value());
        if (refused && row.refused) {
            CHECK(codeName(refused->code) == codeName(row.refused->code));
            CHECK(refused->text == row.refused->text);
        }
    }
}

TEST_CASE("the board lets one connect through, and judges starts and stops only while it runs")
{
    Board board("instance");
    // Not connected: a start is left to the run's thread, which knows
    // whether a command queued before it connects.
    CHECK(board.admit(Change::StartScan) == std::nullopt);
    CHECK(board.admit(Change::StopScan) == std::nullopt);

    CHECK(board.admit(Change::Connect) == std::nullopt);
    CHECK(board.status().state == State::Connecting);
    // The run's thread has not taken it: a second one, a start and a stop
    // are refused at once.
    CHECK(board.admit(Change::Connect) == Denial{ErrorCode::ConnectRunning, BusyConnect});
    CHECK(board.admit(Change::StartScan) == Denial{ErrorCode::ConnectRunning, "not connected: Connect runs"});
    CHECK(board.admit(Change::StopScan) == Denial{ErrorCode::NoScan, NoScan});

    // A status written while the claim stands still says "connecting".
    setState(board, State::Connected);
    CHECK(board.status().state == State::Connecting);
    board.releaseConnect();
    setState(board, State::Connected);
    CHECK(board.status().state == State::Connected);
    CHECK(board.admit(Change::StartScan) == std::nullopt);

    setState(board, State::Scanning);
    CHECK(board.admit(Change::Connect) == Denial{ErrorCode::ScanRunning, BusyConnect});
    CHECK(board.status().state == State::Scanning);
}
