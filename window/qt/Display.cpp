/*
 * Judges from environment variables alone, without opening a display.
 */
#include "Display.h"

#include <cstdlib>

namespace korvex {

bool displayAvailable()
{
    const auto isSet = [](const char *name) {
        const char *const value = std::getenv(name);
        // An empty value counts as unset.
        return value != nullptr && *value != '\0';
    };
    // One is enough: QT_QPA_PLATFORM=offscreen passes without a display.
    return isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

} // namespace korvex
