// What a scan is started with when no window is there to say it, and the
// one default of each: korvex-scan's options and the service's start
// requests begin from these.
#pragma once

#include "LogMaxSize.h"

#include <chrono>
#include <optional>
#include <string>

namespace korvex::headless {

struct StartSettings
{
    bool autoEnd = true;
    // The MaxFilesize text, as given: the start reads it by the panel's
    // own rule, and only with the automatic end.
    std::string maxSize = LogMaxSizeDefault;
    // The scan is ended after this long, unless it ended by itself first.
    std::optional<std::chrono::milliseconds> duration;
};

} // namespace korvex::headless
