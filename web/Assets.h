// The files of the page that korvex-scan --serve serves, built into the
// program: looked up by the request path without its query.
#pragma once

#include <string>
#include <string_view>

namespace korvex::web {

struct Asset
{
    std::string_view contentType;
    std::string_view body;
};

// The file for path ("/" is the page, e.g. "/panel.js"); nullptr when there
// is none.
const Asset *find(std::string_view path);

} // namespace korvex::web
