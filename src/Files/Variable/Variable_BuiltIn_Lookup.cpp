// Lookups of the built-in variable table. A unit of their own: programs that
// stand in their own name table for these two keep the rest of the table.
#include "Files/Variable/Variable_BuiltIn.h"

int Variable_BuiltIn_Find(const char* name)
{
    if (g_builtinVarLookup == nullptr || name == nullptr) return -1;
    // Key text is compared: a name that merely shares a built-in's hash is no built-in.
    const int position = g_builtinVarLookup->FindPositionCheckKey(name);
    return position < 0 ? -1 : g_builtinVarLookup->m_elements[position].v;
}

const char* Variable_BuiltIn_Find_Name(int index)
{
    if (index < 0 || index >= builtin_numb || builtin_variables[index].f_name == nullptr)
        return "<unknown built-in variable>";
    return builtin_variables[index].f_name;
}
