// obj_grid's draw event: the whole main screen, drawn and served by the
// mouse in one pass. Buttons only change the editor's globals and raise
// requests (select, enter, clear, back, next); the upkeep at the end of the
// pass carries select and enter out, so a request raised by any earlier
// section of the frame is served in the same frame.
#include "Files/Code/Code_Exception.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_DS_Grid.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Function/Zantor_Functions.h"
#include "macos/Mac_Services.h"
#include "project/Project_Screen.h"

using namespace project;

namespace {

constexpr int kWhite = 16777215;
constexpr int kBlack = 0;
constexpr int kGrey = 8421504;
// The address HELP opens is a setting: key "HelpAddress" of section
// "Pellary2" in "options.ini" (the save folder's copy, else the game's), by
// default the project's documentation page.
constexpr const char* kDocumentationAddress = "https://pellary2.org/help";
constexpr const char* kSettingsFile = "options.ini";
constexpr const char* kSettingsSection = "Pellary2";
constexpr const char* kHelpAddressKey = "HelpAddress";
// Dosages the editor keeps within.
constexpr double kDosageMax = 1000;

// The layout every section reads, in room pixels.
struct Layout {
    double rw, rh;      // room size
    double mw, bd;      // menu_width, bar_depth
    double menu_unit;      // the spacing unit of the menu column and the top bar
    double button_height;  // of every button and list row
    double text_gap;
    double x0;          // left edge of the menu column's contents
};

// The button idiom: white, pointer test, half alpha while hovered, the action
// on a press, half alpha while switched on, the fill, then the label in black.
// A switch's state is read after the action, so a press shows in its own frame.
template <typename Action, typename On>
void Button(CInstance* self, const Rect& r, const ZTRValue& label, double offset, Action action, On on)
{
    SetColour(kWhite);
    const bool hover = Hover(self, r);
    SetAlpha(hover ? 0.5 : 1);
    if (hover && Pressed(self)) action();
    if (on()) SetAlpha(0.5);
    Fill(r);
    SetAlpha(1);
    SetColour(kBlack);
    DrawText(self, r.x1 + offset, r.y1, label);
}

template <typename Action>
void Button(CInstance* self, const Rect& r, const char* label, double offset, Action action)
{
    Button(self, r, Text(label), offset, action, [] { return false; });
}

void Toggle(const ZTVAR& var) { SetGlobal(var, Global(var) == 0 ? 1 : 0); }

void ClampDosage()
{
    if (Global(g_VAR_dosage) > ZTRValue(kDosageMax)) SetGlobal(g_VAR_dosage, kDosageMax);
    if (Global(g_VAR_dosage) < 0) SetGlobal(g_VAR_dosage, 0);
}

void Preamble(CInstance* self, CInstance* other)
{
    if (Global(g_VAR_back) == 1) {
        if (Global(g_VAR_page) > 0) Global(g_VAR_page) += -1.0;
        SetGlobal(g_VAR_back, 0);
    }
    if (Global(g_VAR_next) == 1) {
        if (Global(g_VAR_page) < 2) Global(g_VAR_page) += 1;
        SetGlobal(g_VAR_next, 0);
    }
    ClampDosage();
    Store(self, g_VAR_current, ReadProfile(self, other, Global(g_VAR_drug), 1));
}

void BackAndNext(CInstance* self, const Layout& l)
{
    const double width = (l.mw - 2 * l.menu_unit) / 4;
    const double y = l.menu_unit / 2;
    Button(self, Box(l.rw - l.mw + l.menu_unit, y, width, l.button_height), "BACK", 1, [] { SetGlobal(g_VAR_back, 1); });
    Button(self, Box(l.rw - l.menu_unit - width, y, width, l.button_height), "NEXT", 0, [] { SetGlobal(g_VAR_next, 1); });
}

// The name of profile row r, read from the list file as it stands now.
ZTRValue RowName(CInstance* self, CInstance* other, int row, bool* found)
{
    *found = false;
    const ZTRValue opened = OpenDataFile(self, other, "list.txt");
    if (!HasValue(opened)) return Undefined();
    Store(self, g_VAR_file, opened);
    TextFileGuard guard(self, other, Var(self, g_VAR_file));
    SkipLine(Var(self, g_VAR_file), 7 + 7 * int64_t{row});
    ZTRValue name = Builtin(self, other, g_FUNC_file_text_read_string, {Var(self, g_VAR_file)});
    guard.Closed();
    Builtin(self, other, g_FUNC_file_text_close, {Var(self, g_VAR_file)});
    *found = true;
    return name;
}

void CompoundList(CInstance* self, CInstance* other, const Layout& l)
{
    const double x = l.rw - l.mw + l.menu_unit;
    const double width = l.mw - 2 * l.menu_unit;
    const double y0 = l.bd + l.button_height * 2.5;
    for (ZTRValue r(0); r < Global(g_VAR_drugs_max); r += 1) {
        const int row = r;
        const Rect box = {x, y0 + row * l.button_height, x + width, y0 + (row + 1) * l.button_height};
        SetColour(kWhite);
        const bool hover = Hover(self, box);
        SetAlpha(hover ? 0.5 : 1);
        if (hover && Pressed(self)) {
            SetGlobal(g_VAR_drug, row + 1);
            SetGlobal(g_VAR_select, 1);
        }
        if (Global(g_VAR_drug) == row + 1) SetAlpha(0.5);
        Fill(box);
        SetAlpha(1);
        SetColour(kBlack);
        bool found = false;
        const ZTRValue name = RowName(self, other, row, &found);
        if (found) DrawTextAt(self, x, box.y1, String(self, name));
        Outline(box);
    }
    SetColour(kWhite);
    DrawText(self, x, y0 - l.button_height * 2.5, Text("COMPOUND"));
}

// Every entry goes; a new preview entry of no profile takes the preview's place.
void ClearRequest(CInstance* self, CInstance* other)
{
    if (Global(g_VAR_clear) != 1) return;
    DestroyInstances(self, other, ZTRValue(obj_drug));
    Store(self, g_VAR_inst, RunScript(hvl_Script_scr_drug, self, other,
                                      {Global(g_VAR_drugs_max), ZTRValue(0), ZTRValue(0), ZTRValue(1), ZTRValue(0)}));
    SetGlobal(g_VAR_clear, 0);
    SetAlarm(self, 1, 2);
    RunScript(hvl_Script_scr_save, self, other, {Global(g_VAR_preset)});
}

void ViewLimits()
{
    if (Global(g_VAR_h_zero) > 23) SetGlobal(g_VAR_h_zero, 0);
    if (Global(g_VAR_h_zero) < 0) SetGlobal(g_VAR_h_zero, 23);
    if (Global(g_VAR_zoom_hr) > 12) SetGlobal(g_VAR_zoom_hr, 12);
    if (Global(g_VAR_zoom_hr) < 0) SetGlobal(g_VAR_zoom_hr, 0);
}

void ShiftView(double by)
{
    const ZTVAR& var = Global(g_VAR_hr24) ? g_VAR_h_zero : g_VAR_zoom_hr;
    Global(var) += by;
}

void TopBar(CInstance* self, CInstance* other, const Layout& l)
{
    const auto at = [&](double x, double width) { return Box(x * l.menu_unit, l.menu_unit, width * l.menu_unit, l.button_height); };
    const auto is = [](const ZTVAR& var, bool state) { return [&var, state] { return static_cast<bool>(Global(var)) == state; }; };
    Button(self, at(1, 4), "CLEAR", 0, [] { SetGlobal(g_VAR_clear, 1); });
    ClearRequest(self, other);
    Button(self, at(6, 1.4), "<<<", 0, [] { ShiftView(-1); });
    Button(self, at(11.5, 1.4), ">>>", 0, [] { ShiftView(1); });
    ViewLimits();
    Button(self, at(8, 3), Text("ZOOM"), 0, [] { Toggle(g_VAR_hr24); }, is(g_VAR_hr24, false));
    // The entries read these two switches: they are rebuilt.
    const auto rebuild = [self](const ZTVAR& var) {
        return [self, &var] {
            SetAlarm(self, 2, 2);
            SetGlobal(g_VAR_select, 1);
            Toggle(var);
        };
    };
    Button(self, at(14, 3.5), Text("EFFECT"), 0, rebuild(g_VAR_effect), is(g_VAR_effect, true));
    Button(self, at(18, 3), Text("LINES"), 0, rebuild(g_VAR_lines), is(g_VAR_lines, true));
    Button(self, at(21.5, 5), Text("INDICATOR"), 0, [] { Toggle(g_VAR_indicator); }, is(g_VAR_indicator, true));
    Button(self, at(27, 3), "HELP", 2, [self, other] {
        Builtin(self, other, g_FUNC_ini_open, {Text(kSettingsFile)});
        const ZTRValue address = Builtin(self, other, g_FUNC_ini_read_string,
                                         {Text(kSettingsSection), Text(kHelpAddressKey), Text(kDocumentationAddress)});
        Builtin(self, other, g_FUNC_ini_close);
        // The setting is the user's: one that url_open would take for a fatal
        // error is shown to copy instead, and the calculator goes on.
        const char* text = (address.kind & MASK_KIND_RVALUE) == VALUE_STRING && address.pRefString != nullptr
                               ? address.pRefString->get()
                               : nullptr;
        if (const char* why = URL_FatalReason(text)) {
            Mac_AddressNotOpened(text != nullptr ? text : "",
                                 std::string(why) + " (" + kHelpAddressKey + " in " + kSettingsFile + ")");
            return;
        }
        Builtin(self, other, g_FUNC_url_open, {address});
    });
}

// The label panel at the right end of the top bar: profile, dosage with its
// unit, and the clock time of the preview entry.
void StatusLine(CInstance* self, const Layout& l)
{
    const Rect panel = Box(l.rw - l.mw - 16 * l.menu_unit, l.menu_unit, 16 * l.menu_unit, l.button_height);
    SetColour(kWhite);
    SetAlpha(1);
    Fill(panel);
    SetAlpha(1);
    SetColour(kBlack);
    const ZTRValue text = String(self, Var(self, g_VAR_current)) + Text(" ") + String(self, Global(g_VAR_dosage)) +
                          UnitText(self, Global(g_VAR_unit)) + Text(" ") +
                          ClockText(self, Global(g_VAR_hour), Global(g_VAR_h_zero));
    DrawText(self, panel.x1, panel.y1, text);
}

// The stepper button of the editor: label, then a black outline.
template <typename Action>
void Stepper(CInstance* self, const Rect& r, const ZTRValue& label, Action action)
{
    SetColour(kWhite);
    const bool hover = Hover(self, r);
    SetAlpha(hover ? 0.5 : 1);
    if (hover && Pressed(self)) action();
    Fill(r);
    SetAlpha(1);
    SetColour(kBlack);
    DrawTextAt(self, r.x1, r.y1, label);
    Outline(r);
}

void StepDosage(double by)
{
    Global(g_VAR_dosage) += by;
    ClampDosage();
    SetGlobal(g_VAR_select, 1);
}

// The hour buttons set a whole grid hour; the refresh waits for alarm 5.
void HourButton(CInstance* self, const Rect& r, int clock, int delay)
{
    SetColour(kWhite);
    const bool hover = Hover(self, r);
    SetAlpha(hover ? 0.5 : 1);
    if (hover && Pressed(self)) {
        SetAlarm(self, 5, delay);
        ZTRValue t = ZTRValue(clock) - Global(g_VAR_h_zero);
        if (t < 0) t += 24;
        StoreGlobal(g_VAR_hour, t);
    }
    const ZTRValue shown = Builtin(self, self, g_FUNC_floor, {Global(g_VAR_hour)}) + Global(g_VAR_h_zero);
    if (shown == clock || shown == clock + 24) SetAlpha(0.5);
    Fill(r);
    SetAlpha(1);
    SetColour(kBlack);
    DrawTextAt(self, r.x1, r.y1, String(self, ZTRValue(clock)) + Text(":00"));
    Outline(r);
}

// The latest quarter hour of the day an entry can start at.
constexpr double kLastQuarter = 23.75;

void Editor(CInstance* self, const Layout& l)
{
    const double x0 = l.x0;
    Button(self, Box(x0, l.rh - 2 * l.bd + l.rh / 20, l.mw - 2 * l.menu_unit, l.rh / 20), "ENTER", 2, [self] {
        SetGlobal(g_VAR_enter, 1);
        MarkEntriesWritten(self);
    });

    SetColour(kWhite);
    SetAlpha(1);
    DrawText(self, x0, l.bd, Text("DOSAGE"));
    struct Steps {
        const char *plus, *minus;
        double step;
    };
    static const Steps kGram[] = {{"+0.01", "-0.01", 0.01}, {"+0.1", "-0.1", 0.1}, {"+1", "-1", 1}};
    static const Steps kOther[] = {{"+1", "-1", 1}, {"+10", "-10", 10}, {"+100", "-100", 100}};
    const double wS = l.mw / 2 - l.menu_unit;
    const double rowHeight = l.rh / 15;
    for (int sign = 0; sign < 2; ++sign) {
        for (int row = 0; row < 3; ++row) {
            const Steps& s = (Global(g_VAR_unit) == 3 ? kGram : kOther)[row];
            const Rect r = Box(x0 + sign * wS, l.bd + rowHeight * (row + 1), wS, rowHeight);
            const double by = sign == 0 ? s.step : -s.step;
            Stepper(self, r, Text(sign == 0 ? s.plus : s.minus), [by] { StepDosage(by); });
        }
    }

    const double hourHeight = l.rh / 25;
    const double yT = l.bd + 5 * l.rh / 15;
    SetColour(kWhite);
    SetAlpha(1);
    DrawText(self, x0, yT - hourHeight / 1.2, Text("TIME"));
    const double wT = l.mw / 2 - 3 * l.menu_unit;
    const double xH = x0 + wT + l.text_gap;
    for (int row = 0; row < 12; ++row) HourButton(self, Box(x0, yT + row * hourHeight, wT, hourHeight), row, 3);
    for (int row = 0; row < 12; ++row) HourButton(self, Box(xH, yT + row * hourHeight, wT, hourHeight), row + 12, 1);

    const double xQ = xH + wT + l.text_gap;
    const double yQ = yT + l.text_gap / 2;
    const double wQ = l.mw / 3 - 1.5 * l.menu_unit;
    const double hQ = 6 * l.rh / 25 - l.text_gap;
    Button(self, Box(xQ, yQ, wQ, hQ), "+15 MIN", 2, [] {
        if (Global(g_VAR_hour) < kLastQuarter) Global(g_VAR_hour) += 0.25;
        SetGlobal(g_VAR_select, 1);
    });
    Button(self, Box(xQ, yQ + hQ + l.text_gap, wQ, hQ), "-15 MIN", 2, [] {
        if (Global(g_VAR_hour) > 0) Global(g_VAR_hour) += -0.25;
        SetGlobal(g_VAR_select, 1);
    });
}

void DosageBox(CInstance* self, const Layout& l)
{
    const double hB = l.rh / 40;
    const double yB = l.bd + l.text_gap + hB;
    const double wB = (l.mw - 2 * l.menu_unit) / 3 * 2;
    SetColour(kWhite);
    Fill(Box(l.x0, yB, wB, hB));
    SetAlpha(1);
    SetColour(kBlack);
    DrawText(self, l.x0, yB, String(self, Global(g_VAR_dosage)));

    const Rect base = Box(l.x0 + wB + l.text_gap, yB, (l.mw - 2 * l.menu_unit) / 3 - l.text_gap, hB);
    Button(self, base, String(self, Var(self, g_VAR_b_d)), 0,
           [self] {
               StoreGlobal(g_VAR_dosage, Var(self, g_VAR_b_d));
               SetGlobal(g_VAR_select, 1);
           },
           [] { return false; });
}

// After a load by button or key, keys wait this many steps.
constexpr int kSlotLock = 12;

void SaveSlots(CInstance* self, CInstance* other, const Layout& l)
{
    const double button_x = l.x0;
    const double button_y = l.bd + l.text_gap;
    const double button_width = (l.mw - 2 * l.menu_unit) / 5;
    SetColour(kWhite);
    for (int row = 0; row < 5; ++row) {
        const double left = button_x + row * button_width;
        const Rect r = {left, button_y + l.button_height, left + button_width, button_y + 2 * l.button_height};
        const bool hover = Hover(self, r);
        SetAlpha(hover ? 0.5 : 1);
        if (Global(g_VAR_preset) == row + 1) SetAlpha(0.5);
        // A press while the sums are pending is dropped.
        if (hover && Pressed(self) && AlarmOf(self, 1) == -1) {
            SetGlobal(g_VAR_preset, row + 1);
            RunScript(hvl_Script_scr_load, self, other, {ZTRValue(row + 1)});
            SetAlarm(self, 3, kSlotLock);
        }
        SetColour(kWhite);
        Fill(r);
        SetAlpha(1);
        SetColour(kBlack);
        Outline(r);
        DrawTextAt(self, button_x + 8 + row * button_width, button_y + l.button_height, String(self, ZTRValue(row + 1)));
    }
}

// One row of the schedule; false once the row was picked, which ends the list
// for this frame.
bool ScheduleRow(CInstance* self, CInstance* other, const Layout& l, int row, int i)
{
    const int list = Var(self, g_VAR_list);
    const double button_x = l.x0;
    const double button_y = l.bd + l.button_height * 1.5;
    const double button_width = l.mw - 2 * l.menu_unit;
    const double top = button_y + row * l.button_height;

    ZTRValue profile;
    ZTHVL_ds_grid_get(profile, list, 0, i);
    if (profile.kind == VALUE_UNDEFINED || profile.kind == VALUE_UNSET) profile = ZTRValue(0);
    ZTRValue entry;
    ZTHVL_ds_grid_get(entry, list, 4, i);
    const ZTRValue name = ReadProfile(self, other, profile, 1);
    const ZTRValue unit = UnitText(self, ReadProfile(self, other, profile, 3));

    const Rect r = {button_x, top, button_x + button_width, top + l.button_height};
    SetColour(kWhite);
    const bool hover = Hover(self, r);
    SetAlpha(hover ? 0.5 : 1);
    if (hover && Pressed(self)) {
        // The picked entry goes back into the editor; the refresh of this
        // frame's upkeep shows it as the preview entry.
        if (CInstance* picked = LiveEntry(entry)) {
            for (const ZTVAR* field : {&g_VAR_drug, &g_VAR_dosage, &g_VAR_hour, &g_VAR_tolerance})
                StoreGlobal(*field, Var(picked, *field));
            SetGlobal(g_VAR_select, 1);
            DestroyInstances(self, other, ZTRValue(static_cast<double>(picked->m_ID)));
        } else {
            SetGlobal(g_VAR_select, 1);
        }
        RunScript(hvl_Script_scr_save, self, other, {Global(g_VAR_preset)});
        return false;
    }
    Fill(r);
    SetAlpha(1);
    SetColour(kBlack);
    Outline(r);

    ZTRValue hour;
    ZTHVL_ds_grid_get(hour, list, 1, i);
    ZTRValue dosage;
    ZTHVL_ds_grid_get(dosage, list, 2, i);
    const ZTRValue clock = hour + Global(g_VAR_h_zero);
    const ZTRValue minutes = Builtin(self, other, g_FUNC_frac, {clock}) / 0.25 * 15;
    ZTRValue hours = Builtin(self, other, g_FUNC_floor, {clock});
    if (!(clock < ZTRValue(24))) hours = hours - 24;
    const ZTRValue head = String(self, name) + Text(" ") + String(self, dosage) + String(self, unit) + Text(" ") +
                          String(self, hours);
    DrawTextAt(self, button_x, top, head + Text(":") + String(self, minutes));
    if (minutes == 0) DrawTextAt(self, button_x, top, head + Text(":00"));
    return true;
}

void Schedule(CInstance* self, CInstance* other, const Layout& l)
{
    for (ZTRValue row(1); row < Global(g_VAR_written) + 1; row += 1) {
        const int i = Global(g_VAR_written) - row;
        if (!ScheduleRow(self, other, l, row, i)) break;
    }
    SetColour(kWhite);
    DrawText(self, l.x0, l.bd, Text("SCHEDULE"));
}

void Upkeep(CInstance* self, CInstance* other, const Layout& l)
{
    if (Global(g_VAR_enter) == 1 && Global(g_VAR_count) < Var(self, g_VAR_max_list) - 1) {
        SetAlarm(self, 1, 2);
        // An entry entered by the ENTER button has not had its step yet: it
        // takes its list row now so that the save below holds it.
        CInstance* entered = LiveEntry(Var(self, g_VAR_inst));
        if (entered != nullptr) ListEntry(entered);
        MakeUndefined(Var(self, g_VAR_inst));
        SetGlobal(g_VAR_select, 1);
        StoreGlobal(g_VAR_drug, Global(g_VAR_drugs_max));
        SetGlobal(g_VAR_tolerance, 1);
        // Without the entered entry, a slot load of this same step destroyed it
        // and the loaded entries have no list rows yet: a save now would write
        // an empty slot over the one just loaded.
        if (entered != nullptr) RunScript(hvl_Script_scr_save, self, other, {Global(g_VAR_preset)});
    }
    if (Global(g_VAR_select) == 1) {
        SetAlarm(self, 2, 3);
        RefreshEntries(self, other);
    }
    if (AlarmOf(self, 0) == -1) SetAlarm(self, 0, 1);
    SetGlobal(g_VAR_enter, 0);
    if (Var(self, g_VAR_loaded) == 0) {
        SetAlarm(self, 4, 4);
        Set(self, g_VAR_loaded, 1);
    }

    // The menu column and the top bar are tinted a fifth towards grey.
    SetColour(kGrey);
    SetAlpha(0.2);
    Fill({l.rw - l.mw, 0, l.rw, l.rh});
    Fill({0, 0, l.rw - (l.mw + 1), l.bd});
    SetAlpha(1);
}

}  // namespace

void hvl_Object_obj_grid_Draw_0(CInstance* self, CInstance* other)
{
    Frame frame(self, "hvl_Object_obj_grid_Draw_0");
    Layout l;
    l.rw = Num(BuiltIn(self, g_VAR_room_width));
    l.rh = Num(BuiltIn(self, g_VAR_room_height));
    l.mw = Num(Global(g_VAR_menu_width));
    l.bd = Num(Global(g_VAR_bar_depth));
    l.menu_unit = l.mw / 15;
    l.button_height = l.rh / 40;
    l.text_gap = l.button_height * 0.2;
    l.x0 = l.rw - l.mw + l.menu_unit;

    frame.Line(1);
    Preamble(self, other);
    frame.Line(2);
    BackAndNext(self, l);
    frame.Line(3);
    if (Global(g_VAR_page) == 0) CompoundList(self, other, l);
    frame.Line(4);
    TopBar(self, other, l);
    frame.Line(5);
    StatusLine(self, l);
    frame.Line(6);
    if (Global(g_VAR_page) == 1) Editor(self, l);
    frame.Line(7);
    if (Global(g_VAR_page) != 2) DosageBox(self, l);
    frame.Line(8);
    DrawHourGrid(self, other);
    frame.Line(9);
    if (Global(g_VAR_page) == 2) {
        SaveSlots(self, other, l);
        Schedule(self, other, l);
    }
    frame.Line(10);
    Upkeep(self, other, l);
}
