// Global built-in variables, registered after the per-instance ones. Only
// those the compiled project reads are here so far.
#include <cmath>
#include <string>

#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Pending.h"
#include "Files/Variable/Variable_BuiltIn.h"

bool GV_Undefined(CInstance*, int, RValue* out)
{
    FREE_RValue(out);
    SetUndefined(out);
    return true;
}

// The game folder with a trailing "/" (unless it already ends in one).
bool GV_WorkingDirectory(CInstance*, int, RValue* out)
{
    std::string folder = g_pWorkingDirectory != nullptr ? g_pWorkingDirectory : "";
    if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) folder += '/';
    ZTCreateString(out, folder.c_str());
    return true;
}

namespace {

bool RealOut(RValue* out, double value)
{
    FREE_RValue(out);
    MakeReal(out, value);
    return true;
}

// A number rounded to the nearest integer (ties to even), kept inside 32 bits.
int32_t RoundedInt(const RValue* value)
{
    const double rounded = std::nearbyint(REAL_RValue(value));
    if (std::isnan(rounded)) return 0;
    if (rounded < INT32_MIN) return INT32_MIN;
    return rounded <= INT32_MAX ? static_cast<int32_t>(rounded) : INT32_MAX;
}

}  // namespace

// The running room's size; -1 without a room, whose sets are ignored.
bool GV_RoomWidth(CInstance*, int, RValue* out) { return RealOut(out, Run_Room != nullptr ? Run_Room->m_width : -1); }
bool GV_RoomHeight(CInstance*, int, RValue* out) { return RealOut(out, Run_Room != nullptr ? Run_Room->m_height : -1); }
bool SV_RoomWidth(CInstance*, int, RValue* value)
{
    if (Run_Room != nullptr) Run_Room->m_width = RoundedInt(value);
    return true;
}
bool SV_RoomHeight(CInstance*, int, RValue* value)
{
    if (Run_Room != nullptr) Run_Room->m_height = RoundedInt(value);
    return true;
}

// The pointer in room coordinates, through the first mouse's views.
bool GV_MouseX(CInstance*, int, RValue* out) { return RealOut(out, GR_Window_Views_Mouse_Get_X(0)); }
bool GV_MouseY(CInstance*, int, RValue* out) { return RealOut(out, GR_Window_Views_Mouse_Get_Y(0)); }

void InitGlobalVariables()
{
    g_nStartGlobalVariables = builtin_numb;
    Variable_BuiltIn_Add("undefined", GV_Undefined, nullptr);
    Variable_BuiltIn_Add("working_directory", GV_WorkingDirectory, nullptr);
    Variable_BuiltIn_Add("mouse_x", GV_MouseX, nullptr);
    Variable_BuiltIn_Add("mouse_y", GV_MouseY, nullptr);
    Variable_BuiltIn_Add("room_width", GV_RoomWidth, SV_RoomWidth);
    Variable_BuiltIn_Add("room_height", GV_RoomHeight, SV_RoomHeight);
}
