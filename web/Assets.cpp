#include "Assets.h"

#include "AssetTable.h"

#include <algorithm>
#include <array>

namespace korvex::web {

namespace {

// The page is never framed, runs only its own files (no inline script or
// style, nothing from elsewhere) and names itself to no site it links to.
constexpr std::array<Header, 3> PageHeaders{{
    {"X-Frame-Options", "DENY"},
    {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
    {"Referrer-Policy", "no-referrer"},
}};

} // namespace

const Asset *find(std::string_view path)
{
    const auto entry =
        std::ranges::find_if(assetTable, [path](const AssetEntry &candidate) { return candidate.path == path; });
    return entry == assetTable.end() ? nullptr : &entry->asset;
}

std::optional<Response> response(std::string_view path)
{
    const Asset *asset = find(path);
    if (asset == nullptr)
        return std::nullopt;
    return Response{asset->contentType, asset->body, PageHeaders};
}

} // namespace korvex::web
