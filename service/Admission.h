// Which commands the service's state lets through, and the 409 of each one
// it does not, its code and its text: asked by the board before a command
// is posted and by the run's thread before it is carried out, so that both
// refuse alike.
#pragma once

#include "Errors.h"
#include "Records.h"

#include <optional>
#include <string_view>

namespace korvex::service {

// The commands that change the state (the reads are always let through).
enum class Change { Connect, StartScan, StopScan, Mark };

// Why a change is refused in a state.
struct Denial
{
    ErrorCode code;
    std::string_view text;
    friend bool operator==(const Denial &, const Denial &) = default;
};

// The reason for refusing change in state, or none when it may run.
[[nodiscard]] std::optional<Denial> refusal(Change change, State state);

// A refusal's reply: 409 with its code and text.
[[nodiscard]] inline HttpError conflict(const Denial &denial) { return {409, denial.code, std::string(denial.text)}; }

} // namespace korvex::service
