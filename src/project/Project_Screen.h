// What the grid screen's events share: the immediate-mode button of the
// menu column and the top bar, drawing with reals, the texts of units and
// clock times, and the refresh that rebuilds the preview entry and re-sorts
// the written entries.
#pragma once

#include "project/Project_Code.h"

namespace project {

// A rectangle by its corners; both edges belong to it.
struct Rect {
    double x1, y1, x2, y2;
};
inline Rect Box(double left, double top, double width, double height)
{
    return {left, top, left + width, top + height};
}

// A real for drawing: reals as they are, anything else converted.
inline double Num(const ZTRValue& value)
{
    return value.kind == VALUE_REAL ? value.val : REAL_RValue_Ex(&value);
}
// A colour from three real channels, each truncated toward zero first.
int Rgb(double red, double green, double blue);

void SetColour(int colour);
void SetAlpha(double alpha);
void Fill(const Rect& r);
void Outline(const Rect& r);
void DrawText(CInstance* self, double x, double y, const ZTRValue& text);
// draw_text_transformed at scale 1 by 1, angle 0.
void DrawTextAt(CInstance* self, double x, double y, const ZTRValue& text);

// point_in_rectangle of the pointer in room coordinates.
bool Hover(CInstance* self, const Rect& r);
// The left button went down in this step.
bool Pressed(CInstance* self);

// string(value).
ZTRValue String(CInstance* self, const ZTRValue& value);
// "mg", "ug" or "g" for unit codes 1 to 3; any other code as its text.
ZTRValue UnitText(CInstance* self, const ZTRValue& unit);
// The clock time of a grid hour: "h:00" on the hour, else "h:m".
ZTRValue ClockText(CInstance* self, const ZTRValue& hour, const ZTRValue& zero);

// Runs one of the project's scripts on self with these arguments.
ZTRValue RunScript(PFUNC_ZTScript script, CInstance* self, CInstance* other, std::initializer_list<ZTRValue> args = {});
// instance_destroy of an instance id, or of every instance of an object index.
void DestroyInstances(CInstance* self, CInstance* other, const ZTRValue& target);

// Closes the list file the profile reader left open; a reader that found no
// file opened none and nothing is closed.
void CloseListFile(CInstance* self, CInstance* other);
// scr_read(profile, what) on self, the file closed again.
ZTRValue ReadProfile(CInstance* self, CInstance* other, const ZTRValue& profile, int what);

// Alarm element n of self.
int AlarmOf(CInstance* self, int n);
void SetAlarm(CInstance* self, int n, int steps);

// Sets written to 1 on every dose entry (ENTER and the Enter key); only
// while fewer than max_list - 1 entries exist.
void MarkEntriesWritten(CInstance* self);
// The refresh: a new preview entry from the editor's values in place of the
// old one, and, while fewer than 21 are written, every written entry
// re-created in order of decreasing hour.
void RefreshEntries(CInstance* self, CInstance* other);

// Sections of the draw event, in frame order.
void DrawHourGrid(CInstance* self, CInstance* other);
void DrawMiniGrid(CInstance* self);
// The mini grid's column width and row height, from the visible columns.
void MiniGeometry(CInstance* self);

}  // namespace project
