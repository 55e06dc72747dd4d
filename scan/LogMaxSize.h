// Conversion of the MaxFilesize text into the 32-bit size handed to the
// device library. Plain C++ so that it can be fuzzed on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvex {

// Accepts optional spaces or tabs around the number, an optional '+' or '-'
// sign, then one or more ASCII decimal digits whose value fits a 32-bit
// signed integer. Everything else (empty text, commas, a decimal point,
// exponents, hexadecimal, other digits, out of range) gives no value.
[[nodiscard]] std::optional<std::int32_t> parseLogMaxSize(std::string_view text);

} // namespace korvex
