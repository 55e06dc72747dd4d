// Whether Qt has a display to show a window on. Without one Qt aborts with a
// terse message; programs check first and say plainly what is missing.
#pragma once

#include <cstdlib>

namespace korvex {

[[nodiscard]] inline bool displayAvailable()
{
    const auto isSet = [](const char *name) {
        const char *const value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    return isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

} // namespace korvex
