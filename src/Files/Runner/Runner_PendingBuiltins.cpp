// Built-ins the compiled project binds by name whose areas have not landed
// yet. Each is registered only when no area registered it, so the area's own
// row wins the moment it exists; this file goes once all of them have.
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Result.h"
#include "Files/Runner/Runner_Pending.h"

namespace {

// Opening a link: nothing is opened; the result is the 0 of a handed-on URL.
void PendingOpenURL(RValue& result, CInstance*, CInstance*, int, RValue*) { Result_SetReal(result, 0.0); }

}  // namespace

void Pending_RegisterMissingBuiltins()
{
    static const FunctionRow kRows[] = {
        {"url_open", PendingOpenURL, 1},
    };
    for (const FunctionRow& row : kRows) {
        int id = -1;
        if (!Code_Function_Find(row.name, &id)) Function_Add(row.name, row.routine, row.argc, false);
    }
}
