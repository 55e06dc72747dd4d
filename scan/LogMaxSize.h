// The maximum data-log size as the user gives it (the MaxFilesize text, the
// command line's --max-size). Plain C++ so that it can be fuzzed on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvex {

// The least size accepted, in KiB: a data log needs room for one KiB.
inline constexpr std::int32_t LogMaxSizeMin = 1;
// The MaxFilesize text of a start that is given none: the command line's
// --max-size and the service's default. The panel's text box starts with
// the same, as window/form/ describes it.
inline constexpr char LogMaxSizeDefault[] = "5000";
// What a refused text is told, after its quote.
inline constexpr char LogMaxSizeRule[] = "is not a whole number from 1 to 2147483647 (digits only, no commas)";

// Accepts optional spaces or tabs around the number, an optional '+' or '-'
// sign, then one or more ASCII decimal digits whose value lies from
// LogMaxSizeMin to INT32_MAX. Everything else (empty text, commas, a
// decimal point, exponents, hexadecimal, other digits, zero, negative or
// out of range) gives no value.
[[nodiscard]] std::optional<std::int32_t> parseLogMaxSize(std::string_view text);

} // namespace korvex
