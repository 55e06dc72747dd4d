// The browser panel's files (its page, style sheet, script and icon), built
// into the program so that korvex-scan --serve needs nothing beside itself,
// and what a GET of each is answered with. Free of any HTTP library: the
// server turns a Response into its own.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace korvex::web {

struct Asset
{
    std::string_view contentType;
    std::string_view body;
};

// The file served at path (the request path without its query; "/" is the
// page), or nullptr when there is none.
const Asset *find(std::string_view path);

struct Header
{
    std::string_view name;
    std::string_view value;
};

// A file's answer: its type and body, and the headers of the page's own.
struct Response
{
    std::string_view contentType;
    std::string_view body;
    std::span<const Header> headers;
};

// The answer to a GET of path, or none when no file is served there. The
// files hold no token (the page reads it from the address it was opened
// with), so that they are served as they are, without one.
std::optional<Response> response(std::string_view path);

} // namespace korvex::web
