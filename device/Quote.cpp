#include "Quote.h"

#include <algorithm>
#include <array>
#include <iterator>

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

struct Range
{
    char32_t first;
    char32_t last;
};

// The characters beyond ASCII that a quote shows as an escape: those that
// break a line, that change how the text around them reads while showing
// nothing themselves (U+202E turns the rest of a log line around; a
// zero-width space makes "5000" look like a valid number), or that look like
// a plain space. In order, the ranges from Unicode 15.1's
// DerivedGeneralCategory.txt for C1 controls (Cc), line and paragraph
// separators (Zl, Zp), format characters (Cf) and spaces other than U+0020
// (Zs). A new Unicode version may add to Cf and Zs: add the ranges here.
constexpr auto Escaped = std::to_array<Range>({
    {0x0080, 0x009f},   // Cc: C1 controls
    {0x00a0, 0x00a0},   // Zs: no-break space
    {0x00ad, 0x00ad},   // Cf: soft hyphen
    {0x0600, 0x0605},   // Cf: Arabic number signs
    {0x061c, 0x061c},   // Cf: Arabic letter mark
    {0x06dd, 0x06dd},   // Cf: Arabic end of ayah
    {0x070f, 0x070f},   // Cf: Syriac abbreviation mark
    {0x0890, 0x0891},   // Cf: Arabic pound and piastre marks above
    {0x08e2, 0x08e2},   // Cf: Arabic disputed end of ayah
    {0x1680, 0x1680},   // Zs: Ogham space mark
    {0x180e, 0x180e},   // Cf: Mongolian vowel separator
    {0x2000, 0x200a},   // Zs: en quad to hair space
    {0x200b, 0x200f},   // Cf: zero-width space, non-joiner, joiner; left-to-right and right-to-left marks
    {0x2028, 0x2029},   // Zl, Zp: line and paragraph separators
    {0x202a, 0x202e},   // Cf: bidirectional embeddings and overrides
    {0x202f, 0x202f},   // Zs: narrow no-break space
    {0x205f, 0x205f},   // Zs: medium mathematical space
    {0x2060, 0x2064},   // Cf: word joiner, invisible operators
    {0x2066, 0x206f},   // Cf: bidirectional isolates, deprecated format characters
    {0x3000, 0x3000},   // Zs: ideographic space
    {0xfeff, 0xfeff},   // Cf: zero-width no-break space (byte order mark)
    {0xfff9, 0xfffb},   // Cf: interlinear annotation
    {0x110bd, 0x110bd}, // Cf: Kaithi number sign
    {0x110cd, 0x110cd}, // Cf: Kaithi number sign above
    {0x13430, 0x1343f}, // Cf: Egyptian hieroglyph format controls
    {0x1bca0, 0x1bca3}, // Cf: shorthand format controls
    {0x1d173, 0x1d17a}, // Cf: musical symbol format controls
    {0xe0001, 0xe0001}, // Cf: language tag
    {0xe0020, 0xe007f}, // Cf: tag characters
});
static_assert(std::ranges::is_sorted(Escaped, {}, &Range::first));

bool escaped(char32_t character)
{
    const auto *const range = std::ranges::upper_bound(Escaped, character, {}, &Range::first);
    return range != Escaped.begin() && character <= std::prev(range)->last;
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
        } else if (character > 0x7f && escaped(character)) {
            if (character > 0xffff)
                appendHex(out, 'U', character, 8);
            else
                appendHex(out, 'u', character, 4);
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length == 0 ? 1 : length);
    }
    return out + "\"";
}

} // namespace korvex
