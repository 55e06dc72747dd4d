// Which commands the service's state lets through, and the 409 text of each
// one it does not: asked by the board before a command is posted and by the
// run's thread before it is carried out, so that both refuse alike.
#pragma once

#include "Records.h"

#include <optional>
#include <string_view>

namespace korvex::service {

// The commands that change the state (the reads are always let through).
enum class Change { Connect, StartScan, StopScan };

// The reason for refusing change in state, or none when it may run.
[[nodiscard]] std::optional<std::string_view> refusal(Change change, State state);

} // namespace korvex::service
