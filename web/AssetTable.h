// The table of built-in files, written at build time by Embed.cmake from
// the files that CMakeLists.txt names.
#pragma once

#include "Assets.h"

#include <span>
#include <string_view>

namespace korvex::web {

struct AssetEntry
{
    std::string_view path;
    Asset asset;
};

extern const std::span<const AssetEntry> assetTable;

} // namespace korvex::web
