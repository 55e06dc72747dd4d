// libFuzzer target for the framing of korvex-scan --serve's requests
// (readRefusal and framingRefusal over Boost.Beast's parser, as the server
// reads a request): each input is a raw request. A request the server would
// read on is checked against a reading of its own of the head: one HTTP
// version of 1.0 and 1.1, a head within the limits, Transfer-Encoding
// chunked alone or none, and Content-Lengths that agree; a refusal must be
// one of the framing's statuses. Any disagreement aborts.
//
// Built with clang++ -fsanitize=fuzzer,address,undefined by
// scripts/stages/40-fuzz.sh; replay.cpp runs the same check over the seed
// corpus (framing-corpus/) in the ordinary test suite.
#include "Framing.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace korvex::service;
namespace http = boost::beast::http;

namespace {

[[noreturn]] void disagree(const char *what)
{
    std::fprintf(stderr, "framing: %s\n", what);
    std::abort();
}

std::string lower(std::string_view text)
{
    std::string result(text);
    for (char &c : result)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return result;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The head's own reading, for a request the server reads on.
void checkHead(std::string_view raw)
{
    // The limit applies to the request line and to the header fields each.
    const std::size_t end = raw.find("\r\n\r\n");
    std::string_view head = raw.substr(0, end + 2);
    const std::size_t lineEnd = head.find("\r\n");
    if (end == std::string_view::npos || lineEnd + 2 > MaxHeaderSize || end + 4 - (lineEnd + 2) > MaxHeaderSize)
        disagree("a head without its end, or over the limit, read on");
    const std::string_view line = head.substr(0, lineEnd);
    if (!line.ends_with(" HTTP/1.0") && !line.ends_with(" HTTP/1.1"))
        disagree("a version other than 1.0 and 1.1 read on");
    head.remove_prefix(lineEnd + 2);
    std::vector<std::string> encodings;
    std::vector<std::string> lengths;
    std::vector<std::string> *last = nullptr;
    for (std::size_t next = 0; !head.empty(); head.remove_prefix(next + 2)) {
        next = head.find("\r\n");
        const std::string_view field = head.substr(0, next);
        if (field.front() == ' ' || field.front() == '\t') { // a folded line goes on the field before it
            if (last != nullptr && !last->empty())
                last->back() += " " + std::string(trimmed(field));
            continue;
        }
        const std::size_t colon = field.find(':');
        const std::string name = lower(field.substr(0, colon));
        const std::string value(trimmed(field.substr(colon == std::string_view::npos ? field.size() : colon + 1)));
        last = name == "transfer-encoding" ? &encodings : name == "content-length" ? &lengths : nullptr;
        if (last != nullptr)
            last->push_back(value);
    }
    if (!encodings.empty() && (encodings.size() != 1 || lower(trimmed(encodings[0])) != "chunked" || !lengths.empty()))
        disagree("a Transfer-Encoding other than chunked alone read on");
    // Each Content-Length a list of decimal numbers, all the same number.
    std::optional<std::uint64_t> length;
    for (std::string_view list : lengths) {
        for (;;) {
            const std::size_t comma = list.find(',');
            const std::string_view item = trimmed(list.substr(0, comma));
            std::uint64_t value = 0;
            const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
            if (item.empty() || error != std::errc{} || end != item.data() + item.size()
                || (length && *length != value))
                disagree("a malformed Content-Length, or differing ones, read on");
            length = value;
            if (comma == std::string_view::npos)
                break;
            list.remove_prefix(comma + 1);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view raw(reinterpret_cast<const char *>(data), size);
    http::request_parser<http::string_body> parser;
    parser.header_limit(MaxHeaderSize);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max()); // as the server: judged after the head
    parser.eager(false);
    boost::system::error_code error;
    std::string_view rest = raw;
    while (!parser.is_header_done() && !rest.empty() && !error) {
        const std::size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), error);
        rest.remove_prefix(used);
        if (error == http::error::need_more)
            return 0; // the server waits for the rest
    }
    if (!parser.is_header_done() && !error)
        return 0;
    const std::optional<HttpError> refusal = error ? readRefusal(error) : framingRefusal(parser.get());
    if (refusal) {
        if (refusal->status != 400 && refusal->status != 431 && refusal->status != 505)
            disagree("a refusal of the head other than 400, 431 and 505");
        return 0;
    }
    checkHead(raw);
    return 0;
}
