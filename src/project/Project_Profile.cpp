// scr_read: loads one substance profile of "list.txt" into the calling
// instance. Profile n is the seven-line block after 7 × n lines (the header
// is block 0). The file is left open in the caller's file, which closes it.
#include <cmath>
#include <set>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Exception.h"
#include "project/Project_Code.h"

namespace {

// Each fault of the profile file is told once for each profile: the screen
// reads the names of all profiles every frame.
std::set<long long> s_missingTold, s_colourTold;

// Whether the last read found the block of the profile it was asked for.
bool s_lastFound = false;

// Lines skipped before the skipping looks for the end of the file: the
// header and the blocks of the first 64 profiles.
constexpr long long kUncheckedLines = 7 * 65;

bool FirstTelling(std::set<long long>& told, double profile)
{
    const long long key = profile >= -1e15 && profile <= 1e15 ? static_cast<long long>(profile) : 0;
    return told.insert(key).second;
}

}  // namespace

namespace project {

void ForgetProfileFaults()
{
    s_missingTold.clear();
    s_colourTold.clear();
}

bool LastProfileFound() { return s_lastFound; }

bool IsProfileColour(const ZTRValue& colour)
{
    for (int index = 1; index <= 11; ++index)
        if (colour == index) return true;
    return false;
}

// The hourly intensities T0 to T23.
const ZTVAR* const kHourVars[24] = {
    &g_VAR_T0,  &g_VAR_T1,  &g_VAR_T2,  &g_VAR_T3,  &g_VAR_T4,  &g_VAR_T5,  &g_VAR_T6,  &g_VAR_T7,
    &g_VAR_T8,  &g_VAR_T9,  &g_VAR_T10, &g_VAR_T11, &g_VAR_T12, &g_VAR_T13, &g_VAR_T14, &g_VAR_T15,
    &g_VAR_T16, &g_VAR_T17, &g_VAR_T18, &g_VAR_T19, &g_VAR_T20, &g_VAR_T21, &g_VAR_T22, &g_VAR_T23,
};

}  // namespace project

ZTRValue& hvl_Script_scr_read(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    using namespace project;
    Frame frame(self, "hvl_Script_scr_read");
    MakeUndefined(result);
    ZTHVL_GetStaticObject(g_Script_hvl_Script_scr_read.id);

    frame.Line(1);
    Store(self, g_VAR_ii, Argument(argc, args, 0));
    Store(self, g_VAR_pl, Argument(argc, args, 1));
    frame.Line(2);
    s_lastFound = false;
    const ZTRValue opened = OpenDataFile(self, other, "list.txt");
    if (!HasValue(opened)) return result;
    frame.Line(3);
    Store(self, g_VAR_file, opened);
    // The caller closes the file once the script returns; a script stopped by
    // an error closes it here, since no caller will.
    TextFileGuard guard(self, other, Var(self, g_VAR_file));

    frame.Line(4);
    // Past the end of the file a skipped line is no line, so the skipping
    // stops there: a profile number of any size (a hand-edited slot may hold
    // one) costs no more than the file. The profiles the screen reads every
    // frame lie within the first blocks, which are skipped unchecked.
    long long skipped = 0;
    ZTRValue counter(0);
    // The unchecked lines are counted first and read past in one go: the
    // skipping touches neither the counter nor the profile number.
    while (skipped < kUncheckedLines && counter < Var(self, g_VAR_ii) * 7) {
        counter += 1;
        ++skipped;
    }
    SkipLine(Var(self, g_VAR_file), skipped);
    for (; counter < Var(self, g_VAR_ii) * 7; counter += 1, ++skipped) {
        if (skipped % 7 == 0 && Builtin(self, other, g_FUNC_file_text_eof, {Var(self, g_VAR_file)})) break;
        SkipLine(Var(self, g_VAR_file));
    }

    // Past the end of the file every read gives the empty text or 0: a
    // profile the user removed reads as an empty one.
    const double profile = REAL_RValue(&Var(self, g_VAR_ii));
    const bool atEnd = Builtin(self, other, g_FUNC_file_text_eof, {Var(self, g_VAR_file)});
    if (atEnd && FirstTelling(s_missingTold, profile))
        rel_csol->Output("list.txt: profile %g is missing; it reads as an empty profile (base dosage 0)\n", profile);
    // A profile is named by a whole number from 1 whose block begins before
    // the end of the file; 0 and below read the header, a fraction the middle
    // of some block.
    s_lastFound = !atEnd && profile >= 1 && double(skipped) == 7 * std::round(profile);
    auto readReal = [&] { return Builtin(self, other, g_FUNC_file_text_read_real, {Var(self, g_VAR_file)}); };

    frame.Line(5);
    Set(self, g_VAR_length, 0);
    frame.Line(6);
    Store(self, g_VAR_name, Builtin(self, other, g_FUNC_file_text_read_string, {Var(self, g_VAR_file)}));
    Store(self, g_VAR_colour, readReal());
    if (!IsProfileColour(Var(self, g_VAR_colour)) && FirstTelling(s_colourTold, profile))
        rel_csol->Output("list.txt: profile %g has colour %g, outside 1 to 11; it adds no colour of its own\n", profile,
                         REAL_RValue(&Var(self, g_VAR_colour)));
    frame.Line(7);
    if (Var(self, g_VAR_pl) == 1) {
        guard.Closed();
        result = Var(self, g_VAR_name);
        return result;
    }

    frame.Line(8);
    for (const ZTVAR* share : {&g_VAR_psych, &g_VAR_stim, &g_VAR_diss, &g_VAR_b_dosage})
        Store(self, *share, readReal());
    frame.Line(9);
    if (Var(self, g_VAR_pl) == 2) {
        guard.Closed();
        result = Var(self, g_VAR_b_dosage);
        return result;
    }

    frame.Line(10);
    for (int hour = 0; hour < 24; ++hour) {
        const ZTVAR& intensity = *kHourVars[hour];
        Store(self, intensity, readReal());
        if (Var(self, intensity) > 0) Var(self, g_VAR_length) += 1;
        // The curve needs a start: an hour-0 intensity of 0 becomes 0.2, uncounted.
        if (hour == 0 && Var(self, intensity) == 0) Set(self, intensity, 0.2);
    }
    frame.Line(11);
    Store(self, g_VAR_unit, readReal());
    frame.Line(12);
    guard.Closed();
    if (Var(self, g_VAR_pl) == 3) result = Var(self, g_VAR_unit);
    return result;
}
