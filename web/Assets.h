// The browser panel's files (its page, style sheet, script and icon), built
// into the program so that korvex-scan --serve needs nothing beside itself.
#pragma once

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

} // namespace korvex::web
