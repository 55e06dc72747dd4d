#include "LogMaxSize.h"

#include <charconv>
#include <system_error>

namespace korvex {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

} // namespace

std::optional<std::int32_t> parseLogMaxSize(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);

    // from_chars takes a '-' but not a '+'; after a '+', a '-' gives a
    // value below the least, and a second '+' is refused.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    std::int32_t value = 0;
    const char *const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
    if (error != std::errc{} || stop != end || value < LogMaxSizeMin)
        return std::nullopt;
    return value;
}

} // namespace korvex
