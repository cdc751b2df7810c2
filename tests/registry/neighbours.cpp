/*
 * Plays the script, extension, asset and built-in variable units by searching the tables in one
 * global that a test fills beforehand. A missing name gives -1; the reverse lookup answers an
 * unknown index with a fixed text.
 */
#include "neighbours.h"

#include <cstring>

Neighbours g_neighbours;
bool g_subFunctionsOption = true;

enum eAssetType : int;

namespace {
// The name becomes a std::string key, so it must not be null.
int FindIn(const std::map<std::string, int>& table, const char* name)
{
    auto it = table.find(name);
    return it == table.end() ? -1 : it->second;
}
}  // namespace

int Script_Find(const char* name) { return FindIn(g_neighbours.scripts, name); }
int Extension_Function_GetId(const char* name) { return FindIn(g_neighbours.extensions, name); }

int Extension_Function_GetArguments(int id)
{
    auto it = g_neighbours.extensionArguments.find(id);
    return it == g_neighbours.extensionArguments.end() ? -100 : it->second;
}

int ResourceGetTypeIndex(const char* name, eAssetType& kind)
{
    const int index = FindIn(g_neighbours.assets, name);
    if (index >= 0) kind = static_cast<eAssetType>(1);
    return index;
}

int Variable_BuiltIn_Find(const char* name)
{
    const auto& names = g_neighbours.builtinVariables;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int>(i);
    return -1;
}

const char* Variable_BuiltIn_Find_Name(int index)
{
    const auto& names = g_neighbours.builtinVariables;
    if (index < 0 || static_cast<size_t>(index) >= names.size()) return "<unknown built-in variable>";
    // The pointer stays valid only until the names are changed or reset.
    return names[static_cast<size_t>(index)].c_str();
}
