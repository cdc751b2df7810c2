#include "stand_ins_until_units_land.h"

#include "Files/Code/Code_Function.h"

PendingUnits g_pendingUnits;

enum eAssetType : int;

namespace {
int FindIn(const std::map<std::string, int>& table, const char* name)
{
    if (name == nullptr) return -1;
    auto it = table.find(name);
    return it == table.end() ? -1 : it->second;
}
}  // namespace

int Extension_Function_GetId(const char* name) { return FindIn(g_pendingUnits.extensions, name); }

int Extension_Function_GetArguments(int id)
{
    auto it = g_pendingUnits.extensionArguments.find(id);
    return it == g_pendingUnits.extensionArguments.end() ? FUNCTION_ARGUMENTS_NONE : it->second;
}

int ResourceGetTypeIndex(const char* name, eAssetType& kind)
{
    const int index = FindIn(g_pendingUnits.assets, name);
    if (index >= 0) kind = static_cast<eAssetType>(1);
    return index;
}
