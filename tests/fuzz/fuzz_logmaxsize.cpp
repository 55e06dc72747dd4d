// libFuzzer target for parseLogMaxSize: every input is also judged by an
// independent reading built on std::strtol, and any disagreement aborts.
//
// The reading accepts exactly: optional spaces and tabs, an optional single
// '+' or '-', one or more ASCII digits, optional spaces and tabs, with a
// value within 32 bits. The form is checked character by character before
// strtol sees the text, since strtol on its own takes other white space,
// hexadecimal with base 0, and saturates out-of-range values.
//
// Built with clang++ -fsanitize=fuzzer,address,undefined by
// scripts/stages/40-fuzz.sh; replay.cpp runs the same check over the seed
// corpus in the ordinary test suite.
#include "LogMaxSize.h"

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
    if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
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
    return 0;
}
