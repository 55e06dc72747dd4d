// Whether Qt has a display to show a window on. Without one Qt aborts with a
// terse message; programs check first and say plainly what is missing.
#pragma once

namespace korvex {

[[nodiscard]] bool displayAvailable();

} // namespace korvex
