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

struct Row
{
    Change change;
    State state;
    std::optional<std::string_view> refused;
};

constexpr Row Rows[] = {
    {Change::Connect, State::Disconnected, std::nullopt},
    {Change::Connect, State::Connected, std::nullopt},
    {Change::Connect, State::Connecting, BusyConnect},
    {Change::Connect, State::Scanning, BusyConnect},
    {Change::Connect, State::Stopping, BusyConnect},
    {Change::StartScan, State::Connected, std::nullopt},
    {Change::StartScan, State::Disconnected, "not connected: connect first"},
    {Change::StartScan, State::Connecting, "not connected: Connect runs"},
    {Change::StartScan, State::Scanning, "a scan is running"},
    {Change::StartScan, State::Stopping, "a scan is running"},
    {Change::StopScan, State::Scanning, std::nullopt},
    {Change::StopScan, State::Stopping, NoScan},
    {Change::StopScan, State::Connected, NoScan},
    {Change::StopScan, State::Connecting, NoScan},
    {Change::StopScan, State::Disconnected, NoScan},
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
        CHECK(refusal(row.change, row.state) == row.refused);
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
    CHECK(board.admit(Change::Connect) == BusyConnect);
    CHECK(board.admit(Change::StartScan) == std::optional<std::string_view>("not connected: Connect runs"));
    CHECK(board.admit(Change::StopScan) == NoScan);

    // A status written while the claim stands still says "connecting".
    setState(board, State::Connected);
    CHECK(board.status().state == State::Connecting);
    board.releaseConnect();
    setState(board, State::Connected);
    CHECK(board.status().state == State::Connected);
    CHECK(board.admit(Change::StartScan) == std::nullopt);

    setState(board, State::Scanning);
    CHECK(board.admit(Change::Connect) == BusyConnect);
    CHECK(board.status().state == State::Scanning);
}
