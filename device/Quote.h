// How a text that somebody gave (a setting, an argument, a file or folder
// name) is quoted back in a message, so that the message stays one line that
// can only be read one way. Plain C++ so that it can be fuzzed on its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvex {

// text as a message quotes it: in double quotes, on one line, at most
// limit characters of it, with "…" after the closing quote when there is
// more. Line breaks and other control characters are shown as escapes (\n,
// \r, \t, \x1b, \u0085, \u2028), as are format characters (\u202e, \u200b,
// \ufeff, \U000e0041), spaces other than U+0020 (\u00a0), a backslash (\\),
// a double quote (\") and bytes that are not UTF-8.
inline constexpr std::size_t ExcerptLength = 40;
[[nodiscard]] std::string quoted(std::string_view text, std::size_t limit = ExcerptLength);

} // namespace korvex
