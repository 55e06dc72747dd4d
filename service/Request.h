// The request-to-command step: from a request's method, target, content
// type and body to what it asks of the service, or to the error it gets.
// A pure function, so that it can be fuzzed on its own; access (the token,
// Host and Origin) is checked before it, in Access.h.
#pragma once

#include "Errors.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace korvex::service {

struct GetStatus
{};
struct GetMessages
{
    std::uint64_t after = 0;
};
struct GetEvents
{
    std::optional<std::uint64_t> after; // none: not in the query
};
struct GetAsset
{
    std::string path;    // without the query
    bool allowed = true; // a GET or a HEAD: a file of the page takes no other method
};
struct GetScans
{};
struct GetScan
{
    std::uint64_t number = 0;
};
struct Connect
{};
// A start's settings; a field not given takes the command line's default.
struct StartScan
{
    std::optional<bool> autoEnd;
    // The MaxFilesize text: a JSON integer in decimal, or a string as a user
    // typed it; either way the panel's rule judges it at the start.
    std::optional<std::string> maxSize;
    std::optional<std::int64_t> durationMs; // positive
    // The 400 of a max_size_kib of the wrong type, given when the start
    // ends automatically (max_size_kib is not read otherwise).
    std::optional<HttpError> maxSizeRefused;
};
struct StopScan
{};
// A marker on the running scan: its text, as sent.
struct MarkScan
{
    std::string text;
};

using Command = std::variant<GetStatus, GetMessages, GetEvents, GetAsset, GetScans, GetScan, Connect, StartScan,
                             StopScan, MarkScan>;

// The 404 of a path that names nothing served.
[[nodiscard]] inline HttpError noSuchResource() { return {404, ErrorCode::NotFound, "no such resource"}; }
// The 405 of a method that a resource does not take: allow, those it takes.
[[nodiscard]] inline HttpError methodNotAllowed(std::string_view allow)
{
    return {405, ErrorCode::MethodNotAllowed, "the methods allowed here: " + std::string(allow), std::string(allow)};
}
// The methods of the page's files.
inline constexpr std::string_view AssetMethods = "GET, HEAD";

// The largest body accepted, in bytes, and the 413 of a larger one.
inline constexpr std::size_t MaxBodySize = std::size_t{64} * 1024;
[[nodiscard]] inline HttpError bodyTooLarge()
{
    return {413, ErrorCode::TooLarge, "the body is larger than " + std::to_string(MaxBodySize) + " bytes"};
}
// The longest duration a start accepts: a hundred years, as the command line.
inline constexpr std::int64_t MaxDurationMs = 100LL * 366 * 24 * 3'600'000;

[[nodiscard]] std::variant<Command, HttpError> parseRequest(std::string_view method, std::string_view target,
                                                            std::string_view contentType, std::string_view body);

// An event stream's request with the Last-Event-ID header of a reconnecting
// EventSource: the header stands for `after` when the query has none, read
// by the same rule (400 otherwise). Any other request is returned as it is.
[[nodiscard]] std::variant<Command, HttpError> withLastEventId(std::variant<Command, HttpError> parsed,
                                                               std::string_view lastEventId);

// The value of name in target's query, percent-decoded; none when absent.
[[nodiscard]] std::optional<std::string> queryValue(std::string_view target, std::string_view name);

} // namespace korvex::service
