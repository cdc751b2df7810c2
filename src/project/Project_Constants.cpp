// scr_read_const: the eight tuning constants of "Constants.txt", each on the
// line after its label. A value line is read whole, so a blank or missing
// value reads 0 and never pulls the next label in as a value.
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "project/Project_Code.h"

namespace {

// The number at the start of a line, after optional white space; 0 when none
// stands there. Whatever follows it on the line is ignored.
double LeadingNumber(const ZTRValue& line)
{
    if ((line.kind & MASK_KIND_RVALUE) != VALUE_STRING || line.pRefString == nullptr) return 0.0;
    double value = 0.0;
    return tryParseDouble(line.pRefString->get(), value) ? value : 0.0;
}

}  // namespace

ZTRValue& hvl_Script_scr_read_const(CInstance* self, CInstance* other, ZTRValue& result, int, ZTRValue**)
{
    using namespace project;
    Frame frame(self, "hvl_Script_scr_read_const");
    MakeUndefined(result);

    struct Constant {
        const ZTVAR* var;
        double divisor;
    };
    // The three decay constants are kept in the file 10000 times their value.
    static const Constant kConstants[] = {
        {&g_VAR_mini_base, 1},          {&g_VAR_synergy, 1},     {&g_VAR_p_tol_constant, 10000},
        {&g_VAR_s_tol_constant, 10000}, {&g_VAR_d_tol_constant, 10000}, {&g_VAR_ext_len, 1},
        {&g_VAR_peak_height, 1},        {&g_VAR_peak_percentage, 1},
    };

    frame.Line(1);
    const ZTRValue opened = OpenDataFile(self, other, "Constants.txt");
    if (!HasValue(opened)) return result;
    frame.Line(2);
    Store(self, g_VAR_file, opened);
    TextFileGuard guard(self, other, Var(self, g_VAR_file));
    frame.Line(3);
    SkipLine(Var(self, g_VAR_file));

    const int count = static_cast<int>(sizeof kConstants / sizeof kConstants[0]);
    for (int k = 0; k < count; ++k) {
        frame.Line(4);
        const ZTRValue line = Builtin(self, other, g_FUNC_file_text_read_string, {Var(self, g_VAR_file)});
        SkipLine(Var(self, g_VAR_file));
        SetGlobal(*kConstants[k].var, LeadingNumber(line) / kConstants[k].divisor);
        // The next constant's label.
        if (k < count - 1) SkipLine(Var(self, g_VAR_file));
    }
    frame.Line(5);
    Builtin(self, other, g_FUNC_file_text_close, {Var(self, g_VAR_file)});
    guard.Closed();
    return result;
}
