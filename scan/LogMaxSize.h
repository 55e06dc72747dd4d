// The maximum data-log size as the user gives it (the MaxFilesize text, the
// command line's --max-size), and how a text the user gave is quoted back in
// a message. Plain C++ so that both can be fuzzed on their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvex {

// The sizes accepted, in KiB: a data log needs room for at least one KiB.
inline constexpr std::int32_t LogMaxSizeMin = 1;
inline constexpr std::int32_t LogMaxSizeMax = INT32_MAX;
// What a refused text is told, after its quote.
inline constexpr char LogMaxSizeRule[] = "is not a whole number from 1 to 2147483647 (digits only, no commas)";

// Accepts optional spaces or tabs around the number, an optional '+' or '-'
// sign, then one or more ASCII decimal digits whose value lies from
// LogMaxSizeMin to LogMaxSizeMax. Everything else (empty text, commas, a
// decimal point, exponents, hexadecimal, other digits, zero, negative or
// out of range) gives no value.
[[nodiscard]] std::optional<std::int32_t> parseLogMaxSize(std::string_view text);

// text as a message quotes it: in double quotes, on one line, at most
// ExcerptLength characters of it, with "…" after the closing quote when
// there is more. Line
// breaks and other control characters are shown as escapes (\n, \r, \t,
// \x1b, \u2028), as are a backslash (\\), a double quote (\") and bytes that
// are not UTF-8, so the quote is one line that can only be read one way.
inline constexpr std::size_t ExcerptLength = 40;
[[nodiscard]] std::string quoted(std::string_view text);

} // namespace korvex
