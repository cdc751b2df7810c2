/*
 * Looks asset names up in a map that tests fill, giving -1 for null or unknown names.
 */
#include "stand_ins_until_units_land.h"

std::map<std::string, int> g_pendingAssets;

enum eAssetType : int;

int ResourceGetTypeIndex(const char* name, eAssetType& kind)
{
    if (name == nullptr) return -1;
    auto it = g_pendingAssets.find(name);
    if (it == g_pendingAssets.end()) return -1;
    kind = static_cast<eAssetType>(1);
    return it->second;
}
