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
    } else {
        out += static_cast<char>(0xe0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    }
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
        if (c == 0xc2 && i + 1 < quote.size() && static_cast<unsigned char>(quote[i + 1]) < 0xa0)
            return std::nullopt; // a C1 control left as it is
        if (quote.substr(i, 3) == "\xe2\x80\xa8" || quote.substr(i, 3) == "\xe2\x80\xa9")
            return std::nullopt;
        if (c != '\\') {
            // One character as it is: a whole UTF-8 sequence.
            const std::size_t length = c < 0x80                ? 1
                                       : c >= 0xc2 && c < 0xe0 ? 2
                                       : c >= 0xe0 && c < 0xf0 ? 3
                                       : c >= 0xf0 && c < 0xf5 ? 4
                                                               : 0;
            if (length == 0 || i + length > quote.size())
                return std::nullopt;
            for (std::size_t k = 1; k < length; ++k) {
                if ((static_cast<unsigned char>(quote[i + k]) & 0xc0) != 0x80)
                    return std::nullopt;
            }
            out.text.append(quote.substr(i, length));
            i += length;
            continue;
        }
        if (i + 1 >= quote.size())
            return std::nullopt;
        const char kind = quote[i + 1];
        const std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : 0;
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
        char *end = nullptr;
        const unsigned long code = std::strtoul(hex.c_str(), &end, 16);
        if (end != hex.c_str() + hex.size())
            return std::nullopt;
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
