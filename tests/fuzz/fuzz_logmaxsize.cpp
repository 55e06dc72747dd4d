// libFuzzer target for parseLogMaxSize and quoted: every input is also
// judged by an independent reading built on std::strtol, its quote is read
// back, and any disagreement aborts.
//
// The reading accepts exactly: optional spaces and tabs, an optional single
// '+' or '-', one or more ASCII digits, optional spaces and tabs, with a
// value from 1 to 2^31 - 1. The form is checked character by character before
// strtol sees the text, since strtol on its own takes other white space,
// hexadecimal with base 0, and saturates out-of-range values.
//
// Built with clang++ -fsanitize=fuzzer,address,undefined by
// scripts/stages/40-fuzz.sh; replay.cpp runs the same check over the seed
// corpus in the ordinary test suite.
#include "LogMaxSize.h"
#include "Quote.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::int32_t> expected(std::string_view text)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && blank(text[first]))
        ++first;
    while (last > first && blank(text[last - 1]))
        --last;
    const std::string number(text.substr(first, last - first));

    std::size_t i = 0;
    if (i < number.size() && (number[i] == '+' || number[i] == '-'))
        ++i;
    if (i == number.size())
        return std::nullopt; // no digits
    for (std::size_t j = i; j < number.size(); ++j) {
        if (!digit(number[j]))
            return std::nullopt;
    }

    errno = 0;
    char *end = nullptr;
    const long long value = std::strtoll(number.c_str(), &end, 10);
    if (end != number.c_str() + number.size())
        std::abort(); // the form check above let through something strtoll stops at
    if (errno == ERANGE || value < 1 || value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// Appends the UTF-8 form of code to out.
void appendUtf8(std::string &out, unsigned long code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xc0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xe0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    }
}

// The character of the well-formed UTF-8 sequence of length bytes at the
// start of text (shortest form, no surrogate, at most U+10FFFF); nullopt if
// it is not one.
std::optional<unsigned long> wellFormed(std::string_view text, std::size_t length)
{
    const auto byte = [&text](std::size_t i) {
        return static_cast<unsigned long>(static_cast<unsigned char>(text[i]));
    };
    unsigned long code = length == 1 ? byte(0) : byte(0) & (0xffUL >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xc0) != 0x80)
            return std::nullopt;
        code = code << 6 | (byte(k) & 0x3f);
    }
    const unsigned long least = length == 1 ? 0 : length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return std::nullopt;
    return code;
}

// Characters that must never stand in a quote as they are: C1 controls, the
// line and paragraph separators, and a sample of the format characters and
// spaces that change how a line reads (bidirectional controls, zero-width
// characters, the byte order mark, the soft hyphen, non-ASCII spaces).
bool mustBeEscaped(unsigned long code)
{
    return (code >= 0x80 && code < 0xa0) || code == 0x2028 || code == 0x2029 || (code >= 0x200b && code <= 0x200f)
           || (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069) || code == 0xfeff || code == 0xad
           || code == 0x061c || code == 0x180e || code == 0xa0 || code == 0x3000 || (code >= 0x2000 && code <= 0x200a)
           || code == 0x202f || code == 0xe0001;
}

// What a quote stands for, read back: the text it shows and whether it was
// cut short; nullopt if it is not a quote of the promised form (in double
// quotes, one line, no control character or separator left in it).
struct ReadBack
{
    std::string text;
    bool cut = false;
    std::size_t characters = 0;
};
std::optional<ReadBack> readBack(std::string_view quote)
{
    static const std::string Ellipsis = "\xe2\x80\xa6";
    ReadBack out;
    if (quote.size() >= Ellipsis.size() && quote.substr(quote.size() - Ellipsis.size()) == Ellipsis) {
        out.cut = true;
        quote.remove_suffix(Ellipsis.size());
    }
    if (quote.size() < 2 || quote.front() != '"' || quote.back() != '"')
        return std::nullopt;
    quote = quote.substr(1, quote.size() - 2);
    for (std::size_t i = 0; i < quote.size(); ++out.characters) {
        const auto c = static_cast<unsigned char>(quote[i]);
        if (c < 0x20 || c == 0x7f || c == '"')
            return std::nullopt;
        if (c != '\\') {
            // One character as it is: a whole, well-formed UTF-8 sequence
            // of a character that may stand as it is.
            const std::size_t length = c < 0x80 ? 1 : c < 0xc0 ? 0 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : c < 0xf8 ? 4 : 0;
            if (length == 0 || i + length > quote.size())
                return std::nullopt;
            const std::optional<unsigned long> code = wellFormed(quote.substr(i), length);
            if (!code || mustBeEscaped(*code))
                return std::nullopt;
            out.text.append(quote.substr(i, length));
            i += length;
            continue;
        }
        if (i + 1 >= quote.size())
            return std::nullopt;
        const char kind = quote[i + 1];
        const std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
        if (digits == 0) {
            const std::string_view plain = "nrt\\\"";
            const std::string_view meant = "\n\r\t\\\"";
            const std::size_t at = plain.find(kind);
            if (at == std::string_view::npos)
                return std::nullopt;
            out.text += meant[at];
            i += 2;
            continue;
        }
        if (i + 2 + digits > quote.size())
            return std::nullopt;
        const std::string hex(quote.substr(i + 2, digits));
        if (hex.find_first_not_of("0123456789abcdef") != std::string::npos)
            return std::nullopt;
        const unsigned long code = std::strtoul(hex.c_str(), nullptr, 16);
        if (kind == 'x')
            out.text += static_cast<char>(code);
        else
            appendUtf8(out.text, code);
        i += 2 + digits;
    }
    return out;
}

void printBytes(const char *label, std::string_view text)
{
    std::fprintf(stderr, "%s (%zu bytes):", label, text.size());
    for (const char c : text)
        std::fprintf(stderr, " %02x", static_cast<unsigned char>(c));
    std::fputc('\n', stderr);
}

std::string shown(const std::optional<std::int32_t> &value)
{
    return value ? std::to_string(*value) : std::string("refused");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::optional<std::int32_t> got = korvex::parseLogMaxSize(text);
    const std::optional<std::int32_t> want = expected(text);
    if (got != want) {
        printBytes("parseLogMaxSize disagrees on the text", text);
        std::fprintf(stderr, "parseLogMaxSize: %s, expected: %s\n", shown(got).c_str(), shown(want).c_str());
        std::abort();
    }
    // The quote shows the text's start exactly, at most 40 characters of it,
    // and says so when there is more.
    const std::string quote = korvex::quoted(text);
    const std::optional<ReadBack> back = readBack(quote);
    const bool whole = back && !back->cut && back->text == text;
    const bool start = back && back->cut && back->characters == korvex::ExcerptLength
                       && text.substr(0, back->text.size()) == back->text && back->text.size() < text.size();
    if (!whole && !start) {
        printBytes("quoted gives a quote that does not read back to the text", text);
        printBytes("the quote", quote);
        std::abort();
    }
    return 0;
}
