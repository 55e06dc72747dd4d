#include "Quote.h"

#include <array>

namespace korvex {

namespace {

// The length of the whole, shortest UTF-8 sequence that starts text, and
// the character it encodes; 0 where there is none.
std::size_t decode(std::string_view text, char32_t &character)
{
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(0);
    const std::size_t length = lead < 0x80   ? 1
                               : lead < 0xc2 ? 0
                               : lead < 0xe0 ? 2
                               : lead < 0xf0 ? 3
                               : lead < 0xf5 ? 4
                                             : 0;
    if (length == 0 || text.size() < length)
        return 0;
    character = length == 1 ? lead : lead & (0x7fU >> length);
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

void appendHex(std::string &out, char kind, char32_t value, int digits)
{
    static constexpr char Digits[] = "0123456789abcdef";
    out += '\\';
    out += kind;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out += Digits[(value >> static_cast<unsigned>(shift)) & 0xfU];
}

} // namespace

std::string quoted(std::string_view text, std::size_t limit)
{
    // Characters shown by a letter after a backslash.
    constexpr std::string_view Plain = "\n\r\t\\\"";
    constexpr std::string_view Letters = "nrt\\\"";
    std::string out = "\"";
    for (std::size_t shown = 0; !text.empty(); ++shown) {
        if (shown == limit)
            return out + "\"\xe2\x80\xa6"; // "…, outside the quotes: the text may end in … itself
        char32_t character = 0;
        const std::size_t length = decode(text, character);
        const std::size_t plain = length == 1 ? Plain.find(static_cast<char>(character)) : std::string_view::npos;
        if (length == 0) {
            appendHex(out, 'x', static_cast<unsigned char>(text.front()), 2);
        } else if (plain != std::string_view::npos) {
            out += '\\';
            out += Letters[plain];
        } else if (character < 0x20 || character == 0x7f) {
            appendHex(out, 'x', character, 2);
        } else if ((character >= 0x80 && character < 0xa0) || character == 0x2028 || character == 0x2029) {
            // C1 controls, and the line and paragraph separators that a text
            // box would show as a line break.
            appendHex(out, 'u', character, 4);
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length == 0 ? 1 : length);
    }
    return out + "\"";
}

} // namespace korvex
