// The whole text of a window or control, in UTF-16 (narrow() makes it
// UTF-8).
#pragma once

#include "WideText.h"

#include <string>

namespace korvex::win32 {

[[nodiscard]] inline std::wstring windowText(HWND window)
{
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

} // namespace korvex::win32
