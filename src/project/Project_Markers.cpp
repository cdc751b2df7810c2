// The start and end markers: two draggable white lines over the hour grid,
// shown while INDICATOR is on. One design, mirrored; only one moves at a
// time, and they stay inside the grid and apart from each other.
#include "Files/Code/Code_Exception.h"
#include "Files/Instance/Instance_With.h"
#include "project/Project_Screen.h"

using namespace project;

namespace {

constexpr int kWhite = 16777215;
// Line width, and half the handle's width.
constexpr double kWidth = 6;
// Near a grid edge: the trigger distance and where the marker comes to rest.
constexpr double kEdgeTrigger = 5;
constexpr double kEdgeRest = 10;
// Between the markers: the trigger distance and the rest distance.
constexpr double kApartTrigger = 20;
constexpr double kApartRest = 25;

// The one instance of a marker object.
CInstance* Marker(CInstance* self, int object)
{
    SWithIterator with;
    CInstance* inner = self;
    CInstance* outer = self;
    CInstance* found = nullptr;
    if (ZTHVL_NewWithIteratorEx(&with, &inner, &outer, object) > 0) found = inner;
    ZTHVL_DeleteWithIterator(&with, &inner, &outer);
    return found;
}

double GridRight() { return Num(Global(g_VAR_startx)) + Num(Global(g_VAR_gridsize)) * Num(Global(g_VAR_gridsx)); }

double X(CInstance* self) { return Num(BuiltIn(self, g_VAR_x)); }
void SetX(CInstance* self, double x) { SetBuiltIn(self, g_VAR_x, ARRAY_INDEX_NO_INDEX, ZTRValue(x)); }

void Create(CInstance* self, double x)
{
    SetX(self, x);
    SetBuiltIn(self, g_VAR_y, ARRAY_INDEX_NO_INDEX, Global(g_VAR_starty));
    Set(self, g_VAR_lock, 0);
}

void Draw(CInstance* self, CInstance* other, bool start)
{
    if (!Global(g_VAR_indicator)) return;
    CInstance* partner = Marker(self, start ? obj_end : obj_start);

    Set(self, g_VAR_d, kWidth);
    const double y = Num(BuiltIn(self, g_VAR_y));
    const double top = y - Num(Global(g_VAR_gridsy)) * Num(Global(g_VAR_gridsize));
    SetAlpha(1);
    SetColour(kWhite);
    const double x = X(self);
    Builtin(self, other, g_FUNC_draw_line_width, {ZTRValue(x), ZTRValue(y), ZTRValue(x), ZTRValue(top), ZTRValue(kWidth)});

    const auto handle = [&] { Fill({X(self) - kWidth, y, X(self) + kWidth, top}); };
    const bool partnerFree = partner == nullptr || Var(partner, g_VAR_lock) == 0;
    if (Hover(self, {x - kWidth, top, x + kWidth, y}) && partnerFree) {
        handle();
        if (Pressed(self)) Set(self, g_VAR_lock, 1);
    }
    if (Var(self, g_VAR_lock) == 1) {
        handle();
        // The end marker follows the pointer only while right of the grid's edge.
        if (start || X(self) > Num(Global(g_VAR_startx))) SetX(self, Num(BuiltIn(self, g_VAR_mouse_x)));
    }

    const double startx = Num(Global(g_VAR_startx));
    if (X(self) < startx + kEdgeTrigger) SetX(self, startx + kEdgeRest);
    if (X(self) > GridRight() - kEdgeTrigger) SetX(self, GridRight() - kEdgeRest);

    if (Builtin(self, other, g_FUNC_mouse_check_button_released, {ZTRValue(1)})) Set(self, g_VAR_lock, 0);

    if (partner == nullptr) return;
    const double theirs = X(partner);
    if (start && X(self) > theirs - kApartTrigger) SetX(self, theirs - kApartRest);
    if (!start && X(self) < theirs + kApartTrigger) SetX(self, theirs + kApartRest);
}

}  // namespace

void hvl_Object_obj_start_Create_0(CInstance* self, CInstance*)
{
    Frame frame(self, "hvl_Object_obj_start_Create_0");
    frame.Line(1);
    Create(self, Num(Global(g_VAR_startx)) + kEdgeRest);
}

void hvl_Object_obj_end_Create_0(CInstance* self, CInstance*)
{
    Frame frame(self, "hvl_Object_obj_end_Create_0");
    frame.Line(1);
    Create(self, GridRight() - kEdgeRest);
}

void hvl_Object_obj_start_Draw_64(CInstance* self, CInstance* other)
{
    Frame frame(self, "hvl_Object_obj_start_Draw_64");
    frame.Line(1);
    Draw(self, other, true);
}

void hvl_Object_obj_end_Draw_64(CInstance* self, CInstance* other)
{
    Frame frame(self, "hvl_Object_obj_end_Draw_64");
    frame.Line(1);
    Draw(self, other, false);
}
