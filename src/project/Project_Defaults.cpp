// obj_file's Create event, the project's start: the globals, the data files
// that are missing written with their defaults, the tuning constants read,
// and the grid screen with its two markers created. A file that exists is
// never rewritten, so the user's edits survive every start. A default the
// save folder would not take is read from memory for the run instead.
#include <cstdio>
#include <map>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Function/Function_File.h"
#include "project/Project_Code.h"

namespace {

using namespace project;

// Each missing slot is created as an empty file in Create, so later code finds all five names
// present.
constexpr const char* kSlotFiles[] = {"1.txt", "2.txt", "3.txt", "4.txt", "5.txt"};

constexpr const char* kListHeader[] = {
    "DRUG NAME",
    "COLOUR (1=RED 2=ORANGE 3=YELLOW 4=LIME 5=GREEN 6=TEAL 7=BLUE 8=AZURE 9=INDIGO 10=VIOLET 11=PINK",
    "Pyschedelic/Stimulating/Dissociating, percentage must add up to 100%",
    "BASE DOSAGE",
    "INTENSITY BY HOUR T0 T1 T2 T3 T4... T22 T23",
    "UNIT (1=mg, 2=ug, 3=g",
};

// The values of one block of "list.txt". The colour is an index from 1 to 11 into the channel
// table that scr_colour uses, and the three shares of each preset add up to 100.
struct Profile {
    const char* name;
    double colour;
    double shares[3];  // psychedelic, stimulant, dissociative
    const char* baseDosage;  // written as text
    double hours[24];
    double unit;
};

constexpr Profile kPresets[] = {
    {"LSD", 3, {70, 20, 10}, "100", {0, 3, 5, 6, 7, 7, 8, 7, 7, 5, 4, 3, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 2},
    {"2CB", 4, {65, 30, 5}, "20", {0, 2, 6, 7, 7, 6, 5, 3, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
    {"4-HO-MET", 7, {70, 15, 15}, "15", {0, 2, 6, 7, 7, 6, 5, 3, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
    {"Shrooms", 1, {80, 10, 10}, "2", {0, 4, 8, 7, 5, 3, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 3},
    {"4-ACO-DMT", 1, {80, 10, 10}, "10", {0, 4, 8, 7, 5, 3, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
    {"MDMA", 7, {25, 70, 5}, "150", {0, 2, 7, 8, 7, 5, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
    {"MDMA (NASAL)", 7, {25, 70, 5}, "60", {0, 5, 8, 4, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
    {"4MMC", 8, {20, 75, 5}, "200", {0, 3, 7, 5, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
    {"4MMC (NASAL)", 8, {20, 75, 5}, "80", {0, 8, 6, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
    {"4FA", 9, {20, 75, 5}, "200", {0, 2, 6, 7, 6, 6, 6, 4, 3, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
    {"Ket (Nasal)", 2, {20, 10, 70}, "60", {0, 6, 3, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
    {"3-MEO-PCP", 8, {10, 20, 70}, "10", {0, 5, 7, 7, 6, 5, 4, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
};

// Every free profile number after the presets.
constexpr Profile kPlaceholder = {"-", 1, {0, 0, 0}, "0", {}, 1};

struct Constant {
    const char* label;
    double value;
};

// scr_read_const assigns these by position and never looks at the labels, so this order must match
// its own table. It divides the third to fifth values by 10000: 0.018 in the file becomes
// 0.0000018 in the global.
constexpr Constant kConstants[] = {
    {"Sensitivity of the mini grid (Default 255) higher is less sensitive:", 255},
    {"Overall percentage decrease on synergy for each drug entry that overlaps ever hour:", 0.08},
    {"Decay on psychedelic effects over time as total values are accumulated:", 0.018},
    {"Decay on stimulant effects over time as total values are accumulated:", 0.016},
    {"Decay on dissociative effects over time as total values are accumulated:", 0.004},
    {"How much length of timings is extended by when high peak effects are detected:", 1.3},
    {"What percentage height is considered a high peak effect:", 0.9},
    {"What percentage of hours are required to be above this height to trigger detection:", 0.35},
};

bool Exists(CInstance* self, CInstance* other, const char* name)
{
    return static_cast<bool>(Builtin(self, other, g_FUNC_file_exists, {project::Text(name)}));
}

// The text-file writes of one open file, and the bytes they put in it (each
// line end as CR LF, each number as "%g " as the text writer makes them).
class Writer {
public:
    Writer(CInstance* self, CInstance* other, const ZTRValue& handle) : m_self(self), m_other(other), m_handle(handle) {}

    void Text(const char* text)
    {
        Builtin(m_self, m_other, g_FUNC_file_text_write_string, {m_handle, project::Text(text)});
        // The copy grows whatever the write returned, so the full text is there even when the file
        // took nothing. Each method must extend both in step, or the text in memory would read
        // differently from the file.
        m_written += text;
    }
    void Real(double value)
    {
        Builtin(m_self, m_other, g_FUNC_file_text_write_real, {m_handle, ZTRValue(value)});
        char text[64];
        // The blank after each number keeps several on one line apart: shares of 70, 20 and 10
        // give "70 20 10 ". %g keeps six significant digits, which is enough for every default
        // here.
        std::snprintf(text, sizeof text, "%g ", value);
        m_written += text;
    }
    void LineEnd()
    {
        Builtin(m_self, m_other, g_FUNC_file_text_writeln, {m_handle});
        m_written += "\r\n";
    }
    const std::string& Written() const { return m_written; }

private:
    CInstance* m_self;
    CInstance* m_other;
    ZTRValue m_handle;
    std::string m_written;
};

// The default text of each data file that this start could not write, read
// in the file's place while the file is missing.
std::map<std::string, std::string> s_defaultTexts;

// A default file the save folder did not take: its text serves the run.
void KeepDefault(CInstance* self, CInstance* other, const char* name, const Writer& out, const char* what)
{
    // Meaningful only after the file was closed: if it is there now, OpenDataFile will read it and
    // no copy is needed.
    if (Exists(self, other, name)) return;
    // Keyed by the bare name, without the working directory, because OpenDataFile looks it up that
    // way.
    s_defaultTexts[name] = out.Written();
    rel_csol->Output("%s could not be written: the calculator runs on its default %s and keeps nothing it saves\n",
                     name, what);
}

void WriteProfile(Writer& out, const Profile& profile)
{
    out.Text(profile.name);
    out.LineEnd();
    out.Real(profile.colour);
    out.LineEnd();
    for (double share : profile.shares) out.Real(share);
    out.LineEnd();
    // Goes out as text, so unlike the numbers it has no trailing blank.
    out.Text(profile.baseDosage);
    out.LineEnd();
    for (double intensity : profile.hours) out.Real(intensity);
    out.LineEnd();
    out.Real(profile.unit);
    out.LineEnd();
    // This empty line is the seventh of the block and separates it from the next name.
    out.LineEnd();
}

// Opening for writing starts the file empty, so callers check Exists first to keep a user's file.
ZTRValue OpenWrite(CInstance* self, CInstance* other, const char* name)
{
    return Builtin(self, other, g_FUNC_file_text_open_write, {BuiltIn(self, g_VAR_working_directory) + project::Text(name)});
}

void Close(CInstance* self, CInstance* other, TextFileGuard& guard, const ZTRValue& handle)
{
    // The guard is disarmed only after the close has returned; if the close throws, the guard
    // still holds the handle.
    Builtin(self, other, g_FUNC_file_text_close, {handle});
    guard.Closed();
}

}  // namespace

namespace project {

ZTRValue OpenDataFile(CInstance* self, CInstance* other, const char* name)
{
    // A file on disk wins over a kept text, so one that appears during the run is used from the
    // next open on.
    if (Exists(self, other, name))
        return Builtin(self, other, g_FUNC_file_text_open_read, {BuiltIn(self, g_VAR_working_directory) + Text(name)});
    const auto kept = s_defaultTexts.find(name);
    // Callers test this with HasValue, as scr_read_const does, before they use the handle.
    if (kept == s_defaultTexts.end()) return Undefined();
    // The caller reads and closes this handle just as it would that of a real file.
    return ZTRValue(ZTHVL_file_text_open_from_string(kept->second.c_str()));
}

void ForgetDefaultTexts() { s_defaultTexts.clear(); }

}  // namespace project

void hvl_Object_obj_file_Create_0(CInstance* self, CInstance* other)
{
    Frame frame(self, "hvl_Object_obj_file_Create_0");
    // Each start tells the faults of the profile file anew, and tries its
    // default files anew.
    ForgetProfileFaults();
    // Must come before the writes below, since clearing after them would drop the texts that
    // scr_read_const may need.
    ForgetDefaultTexts();

    frame.Line(1);
    {
        ZTRValue ignored;
        // Comes ahead of the rest because the profile loop below reads the global g_VAR_drugs_max.
        hvl_Script_scr_globals(self, other, ignored, 0, nullptr);
    }

    frame.Line(2);
    for (const char* slot : kSlotFiles) {
        if (Exists(self, other, slot)) continue;
        const ZTRValue handle = OpenWrite(self, other, slot);
        TextFileGuard guard(self, other, handle);
        // Nothing is written between open and close, which leaves an empty slot. No text is kept
        // for a slot that could not be created.
        Close(self, other, guard, handle);
    }

    frame.Line(3);
    ZTRValue profiles(0);
    frame.Line(4);
    if (!Exists(self, other, "list.txt")) {
        const ZTRValue handle = OpenWrite(self, other, "list.txt");
        TextFileGuard guard(self, other, handle);
        Writer out(self, other, handle);
        for (const char* line : kListHeader) {
            out.Text(line);
            out.LineEnd();
        }
        out.LineEnd();
        for (const Profile& preset : kPresets) {
            profiles += 1;
            WriteProfile(out, preset);
        }
        // Starts from the number of presets, 12, and adds placeholders up to the maximum: a
        // maximum of 20 gives eight more blocks, for numbers 13 to 20. At 12 or below the loop
        // adds none, and the presets all stay.
        for (ZTRValue number(profiles); number < Global(g_VAR_drugs_max); number += 1) {
            profiles += 1;
            WriteProfile(out, kPlaceholder);
        }
        Close(self, other, guard, handle);
        // The writer outlives the closed file, so its text can still be copied here.
        KeepDefault(self, other, "list.txt", out, "profiles");
    }

    frame.Line(6);
    if (!Exists(self, other, "Constants.txt")) {
        const ZTRValue handle = OpenWrite(self, other, "Constants.txt");
        TextFileGuard guard(self, other, handle);
        Writer out(self, other, handle);
        for (const Constant& constant : kConstants) {
            out.Text(constant.label);
            out.LineEnd();
            out.Real(constant.value);
            out.LineEnd();
        }
        Close(self, other, guard, handle);
        KeepDefault(self, other, "Constants.txt", out, "constants");
    }

    frame.Line(7);
    {
        ZTRValue ignored;
        // Has to follow the step above: on a first start "Constants.txt" exists, on disk or as
        // kept text, only from there on. Run earlier, it would find neither and return without
        // setting any constant.
        hvl_Script_scr_read_const(self, other, ignored, 0, nullptr);
    }

    frame.Line(8);
    const ZTRValue x = BuiltIn(self, g_VAR_x);
    const ZTRValue y = BuiltIn(self, g_VAR_y);
    // Created last because an instance's Create event runs inside this call, so the globals and
    // tuning constants are already in place for it. All three get this object's own position and
    // depth -1.
    for (int object : {obj_grid, obj_start, obj_end})
        Builtin(self, other, g_FUNC_instance_create_depth, {x, y, ZTRValue(-1), ZTRValue(object)});
}
