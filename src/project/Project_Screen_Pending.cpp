// Placeholders for the grid screen's scripts and events (obj_grid and the two
// time markers) until the screen itself is built: each does nothing. Their
// rows in the tables and in the game data are already in place.
#include "project/Project_Code.h"

ZTRValue& hvl_Script_scr_grid(CInstance*, CInstance*, ZTRValue& result, int, ZTRValue**)
{
    project::MakeUndefined(result);
    return result;
}

ZTRValue& hvl_Script_scr_draw_ds(CInstance*, CInstance*, ZTRValue& result, int, ZTRValue**)
{
    project::MakeUndefined(result);
    return result;
}

void hvl_Object_obj_grid_Create_0(CInstance*, CInstance*) {}
void hvl_Object_obj_grid_Alarm_0(CInstance*, CInstance*) {}
void hvl_Object_obj_grid_Alarm_1(CInstance*, CInstance*) {}
void hvl_Object_obj_grid_Alarm_2(CInstance*, CInstance*) {}
void hvl_Object_obj_grid_Alarm_3(CInstance*, CInstance*) {}
void hvl_Object_obj_grid_Alarm_4(CInstance*, CInstance*) {}
void hvl_Object_obj_grid_Alarm_5(CInstance*, CInstance*) {}
void hvl_Object_obj_grid_Draw_0(CInstance*, CInstance*) {}
void hvl_Object_obj_grid_Draw_73(CInstance*, CInstance*) {}
void hvl_Object_obj_grid_KeyPress_1(CInstance*, CInstance*) {}
void hvl_Object_obj_end_Create_0(CInstance*, CInstance*) {}
void hvl_Object_obj_end_Draw_64(CInstance*, CInstance*) {}
void hvl_Object_obj_start_Create_0(CInstance*, CInstance*) {}
void hvl_Object_obj_start_Draw_64(CInstance*, CInstance*) {}
