#include "Assets.h"

#include "AssetTable.h"

#include <algorithm>

namespace korvex::web {

const Asset *find(std::string_view path)
{
    const auto entry =
        std::ranges::find_if(assetTable, [path](const AssetEntry &candidate) { return candidate.path == path; });
    return entry == assetTable.end() ? nullptr : &entry->asset;
}

} // namespace korvex::web
