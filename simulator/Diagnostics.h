// Messages for the user, one line each on standard error.
#pragma once

#include <string>
#include <string_view>

namespace qzsim {

// Writes "QZ_USB2k simulator: <message>" and a newline to standard error in
// one write, so lines from different threads never interleave. Control
// characters in the message are replaced, so a message is always one line.
void report(std::string_view message) noexcept;

// The system's text for an errno value (thread-safe).
std::string errorText(int error);

} // namespace qzsim
