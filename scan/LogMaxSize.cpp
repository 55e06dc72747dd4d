#include "LogMaxSize.h"

#include <array>
#include <charconv>
#include <system_error>

namespace korvex {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The length of the UTF-8 sequence that starts text and the character it
// encodes, or 0 where text does not start with a whole, shortest one.
std::size_t decode(std::string_view text, char32_t &character)
{
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    if (lead < 0x80)
        length = 1, character = lead;
    else if (lead >= 0xc2 && lead < 0xe0)
        length = 2, character = lead & 0x1fU;
    else if (lead >= 0xe0 && lead < 0xf0)
        length = 3, character = lead & 0x0fU;
    else if (lead >= 0xf0 && lead < 0xf5)
        length = 4, character = lead & 0x07U;
    if (length == 0 || text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0U) != 0x80)
            return 0;
        character = (character << 6U) | (byte(i) & 0x3fU);
    }
    constexpr std::array<char32_t, 5> Smallest = {0, 0, 0x80, 0x800, 0x10000};
    const bool valid =
        character >= Smallest[length] && character <= 0x10ffff && (character < 0xd800 || character > 0xdfff);
    return valid ? length : 0;
}

void appendHex(std::string &out, const char *prefix, char32_t value, int digits)
{
    static constexpr char Digits[] = "0123456789abcdef";
    out += prefix;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out += Digits[(value >> static_cast<unsigned>(shift)) & 0xfU];
}

} // namespace

std::optional<std::int32_t> parseLogMaxSize(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);

    // from_chars takes a '-' but not a '+', and nothing else before the
    // digits; a second sign after the first is left for it to refuse.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+'))
            return std::nullopt;
    }
    if (text.empty())
        return std::nullopt;

    std::int32_t value = 0;
    const char *const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
    if (error != std::errc{} || stop != end || value < LogMaxSizeMin)
        return std::nullopt;
    return value;
}

std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t shown = 0; !text.empty(); ++shown) {
        if (shown == ExcerptLength) {
            out += "\xe2\x80\xa6"; // …
            break;
        }
        char32_t character = 0;
        const std::size_t length = decode(text, character);
        if (length == 0) {
            appendHex(out, "\\x", static_cast<unsigned char>(text.front()), 2);
            text.remove_prefix(1);
            continue;
        }
        switch (character) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\\':
        case '"':
            out += '\\';
            out += static_cast<char>(character);
            break;
        default:
            // C0 and C1 controls, DEL, and the Unicode line and paragraph
            // separators, which a text box would show as a line break.
            if (character < 0x20 || character == 0x7f)
                appendHex(out, "\\x", character, 2);
            else if ((character >= 0x80 && character < 0xa0) || character == 0x2028 || character == 0x2029)
                appendHex(out, "\\u", character, 4);
            else
                out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out + "\"";
}

} // namespace korvex
