// The game area's registration: movement, collisions, instances, rooms and
// geometry. Only the rows built so far are registered, in their order.
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Game.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Function/Function_Result.h"

// 1 when x1 <= px <= x2 and y1 <= py <= y2, compared in that order on 32-bit
// floats; NaN anywhere gives 0.
void F_Point_In_Rectangle(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    const float px = ZTGetFloat(args, 0);
    const float py = ZTGetFloat(args, 1);
    const float x1 = ZTGetFloat(args, 2);
    const float y1 = ZTGetFloat(args, 3);
    const float x2 = ZTGetFloat(args, 4);
    const float y2 = ZTGetFloat(args, 5);
    Result_SetReal(result, px >= x1 && px <= x2 && py >= y1 && py <= y2 ? 1.0 : 0.0);
}

void InitGameFunctions()
{
    static const FunctionRow kRows[] = {
        {"instance_create_depth", F_InstanceCreateDepth, 4},
        {"instance_create_layer", F_InstanceCreateLayer, 4},
        {"instance_destroy", F_InstanceDestroy, -1},
        {"point_in_rectangle", F_Point_In_Rectangle, 6},
    };
    Function_AddRows(kRows, static_cast<int>(sizeof kRows / sizeof kRows[0]));
}
