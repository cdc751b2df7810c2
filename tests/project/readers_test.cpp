// The two readers of the save folder's text files: one substance profile of
// "list.txt" into the calling instance, and the eight tuning constants of
// "Constants.txt" into their globals.
#include <filesystem>

#include "calculator_fixture.h"

namespace calculator_test {
namespace {

class ProfileReader : public CalculatorTest {
protected:
    void SetUp() override
    {
        CalculatorTest::SetUp();
        FirstStart();
        m_reader = Make(project::obj_drug);
    }

    // scr_read(profile, part), the file closed afterwards as its callers do.
    ZTRValue Read(ZTRValue profile, ZTRValue part = Undefined())
    {
        ZTRValue result = Call(hvl_Script_scr_read, m_reader, {profile, part});
        if (Var(m_reader, g_VAR_file).kind == VALUE_REAL) Builtin(g_FUNC_file_text_close, {Var(m_reader, g_VAR_file)});
        return result;
    }
    double Field(const ZTVAR& var) { return RealOf(Var(m_reader, var)); }
    double Hour(int h) { return Field(*project::kHourVars[h]); }
    static ZTRValue Undefined() { return project::Undefined(); }

    CInstance* m_reader = nullptr;
};

TEST_F(ProfileReader, AWholeProfileLandsInTheCaller)
{
    const ZTRValue result = Read(ZTRValue(1));
    EXPECT_EQ(result.kind, VALUE_UNDEFINED);
    EXPECT_EQ(TextOf(Var(m_reader, g_VAR_name)), "LSD");
    EXPECT_EQ(Field(g_VAR_colour), 3.0);
    EXPECT_EQ(Field(g_VAR_psych), 70.0);
    EXPECT_EQ(Field(g_VAR_stim), 20.0);
    EXPECT_EQ(Field(g_VAR_diss), 10.0);
    EXPECT_EQ(Field(g_VAR_b_dosage), 100.0);
    EXPECT_EQ(Hour(0), 0.2);  // 0 in the file: the curve's start
    EXPECT_EQ(Hour(1), 3.0);
    EXPECT_EQ(Hour(6), 8.0);
    EXPECT_EQ(Field(g_VAR_length), 15.0);
    EXPECT_EQ(Field(g_VAR_unit), 2.0);
    EXPECT_EQ(Field(g_VAR_ii), 1.0);
    EXPECT_EQ(Var(m_reader, g_VAR_pl).kind, VALUE_UNDEFINED);
}

TEST_F(ProfileReader, APartSelectorStopsEarlyAndLeavesTheRest)
{
    EXPECT_EQ(RealOf(Read(ZTRValue(1), ZTRValue(2))), 100.0);
    EXPECT_EQ(RealOf(Read(ZTRValue(1), ZTRValue(3))), 2.0);
    EXPECT_EQ(Field(g_VAR_length), 15.0);

    // Selector 1: name and colour only; length starts again, the rest stays.
    EXPECT_EQ(TextOf(Read(ZTRValue(3), ZTRValue(1))), "4-HO-MET");
    EXPECT_EQ(Field(g_VAR_colour), 7.0);
    EXPECT_EQ(Field(g_VAR_length), 0.0);
    EXPECT_EQ(Field(g_VAR_psych), 70.0);
    EXPECT_EQ(Field(g_VAR_unit), 2.0);
    EXPECT_EQ(Hour(1), 3.0);
}

TEST_F(ProfileReader, TheHeaderAndProfilesPastTheFileReadAsEmpty)
{
    struct Case {
        const char* list;  // null: the default file
        double profile;
        std::string name;
    };
    // Profile 0 and below read the header, whose next text is no number; a
    // profile past the end of the file reads the empty text and zeros. The
    // short list holds three profiles of intensity 1 in every hour.
    std::string hours;
    for (int h = 0; h < 24; ++h) hours += "1 ";
    std::string shortList = "h1\r\nh2\r\nh3\r\nh4\r\nh5\r\nh6\r\n\r\n";
    for (int p = 1; p <= 3; ++p)
        shortList += "P" + std::to_string(p) + "\r\n4 \r\n50 30 20 \r\n10\r\n" + hours + "\r\n1 \r\n\r\n";
    const Case kCases[] = {{nullptr, 0, "DRUG NAME"}, {nullptr, -2, "DRUG NAME"}, {nullptr, 31, ""},
                           {nullptr, 1000, ""},       {shortList.c_str(), 4, ""}, {shortList.c_str(), 5, ""}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.profile);
        if (c.list != nullptr) WriteSave("list.txt", c.list);
        Read(ZTRValue(c.profile));
        EXPECT_EQ(TextOf(Var(m_reader, g_VAR_name)), c.name);
        for (const ZTVAR* var : {&g_VAR_colour, &g_VAR_psych, &g_VAR_stim, &g_VAR_diss, &g_VAR_b_dosage,
                                 &g_VAR_length, &g_VAR_unit})
            EXPECT_EQ(Field(*var), 0.0) << var->pName;
        EXPECT_EQ(Hour(0), 0.2);
        EXPECT_EQ(Hour(23), 0.0);
    }
    EXPECT_EQ(RealOf(Read(ZTRValue(3), ZTRValue(3))), 1.0) << "the short file's last profile is whole";
    EXPECT_EQ(TextOf(Var(m_reader, g_VAR_name)), "P3");
    EXPECT_EQ(Field(g_VAR_length), 24.0);
    // The part selectors stop where they stop for a profile in the file.
    EXPECT_EQ(TextOf(Read(ZTRValue(5), ZTRValue(1))), "");
    EXPECT_EQ(RealOf(Read(ZTRValue(5), ZTRValue(2))), 0.0);
    EXPECT_EQ(RealOf(Read(ZTRValue(5), ZTRValue(3))), 0.0);
}

TEST_F(ProfileReader, LineEndsMarksAndSpacingDoNotChangeWhatIsRead)
{
    // Hour 0 negative is kept and not counted; a tiny value is within the
    // epsilon of 0 and becomes the start value.
    const std::string header = "h1\nh2\nh3\nh4\nh5\nh6\n\n";
    const std::string blocks =
        "Neg\n2\n50 30 20\n40\n-1 1e-6 2\t\t3    4 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n1\n\n"
        "Tiny\n5\n10 10 80\n1\n0.000001 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n3\n\n";
    for (const std::string& form : {header + blocks, "\xEF\xBB\xBF" + header + blocks}) {
        std::string crlf;
        for (char c : form) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        for (const std::string& bytes : {form, crlf}) {
            WriteSave("list.txt", bytes);
            Read(ZTRValue(1));
            EXPECT_EQ(TextOf(Var(m_reader, g_VAR_name)), "Neg");
            EXPECT_EQ(Hour(0), -1.0);
            EXPECT_EQ(Hour(1), 1e-6);
            EXPECT_EQ(Hour(3), 3.0);
            EXPECT_EQ(Field(g_VAR_length), 3.0);  // 1e-6 is not above 0
            EXPECT_EQ(Field(g_VAR_unit), 1.0);
            Read(ZTRValue(2));
            EXPECT_EQ(TextOf(Var(m_reader, g_VAR_name)), "Tiny");
            EXPECT_EQ(Hour(0), 0.2);
            EXPECT_EQ(Field(g_VAR_length), 1.0);
            EXPECT_EQ(Field(g_VAR_unit), 3.0);
        }
    }
}

TEST_F(ProfileReader, WithoutTheFileNothingIsTouched)
{
    Read(ZTRValue(2));
    std::filesystem::remove(SavePath("list.txt"));
    const double handle = Field(g_VAR_file);
    const ZTRValue result = Read(ZTRValue(1), ZTRValue(1));
    EXPECT_EQ(result.kind, VALUE_UNDEFINED);
    EXPECT_EQ(TextOf(Var(m_reader, g_VAR_name)), "2CB");
    EXPECT_EQ(Field(g_VAR_file), handle);
    EXPECT_EQ(Field(g_VAR_ii), 1.0);
}

TEST_F(ProfileReader, TheFileStaysOpenForTheCallerAndEveryLeftHandleHoldsASlot)
{
    Call(hvl_Script_scr_read, m_reader, {ZTRValue(2), ZTRValue(1)});
    // The caller may read on where the reader stopped.
    EXPECT_EQ(RealOf(Builtin(g_FUNC_file_text_read_real, {Var(m_reader, g_VAR_file)})), 65.0);
    for (int opened = 1; opened < 31; ++opened) Call(hvl_Script_scr_read, m_reader, {ZTRValue(1), ZTRValue(1)});
    ZTErrorCapture capture;
    Call(hvl_Script_scr_read, m_reader, {ZTRValue(1), ZTRValue(1)});
    ASSERT_FALSE(capture.messages().empty());
    EXPECT_EQ(capture.messages().front(), "Cannot open another file (maximum exceeded).");
}

TEST_F(ProfileReader, AReaderStoppedByAnErrorLeavesNoFileOpen)
{
    // A profile number that is text stops the script at the line skip.
    bool stopped = false;
    try {
        Call(hvl_Script_scr_read, m_reader, {project::Text("two"), ZTRValue(1)});
    } catch (const ZTHVLException&) {
        stopped = true;
    }
    EXPECT_TRUE(stopped);
    EXPECT_EQ(NextTextHandle(), 1.0);
}

// ---------------------------------------------------------------------------

struct ConstantsCase {
    const char* what;
    std::string file;
    std::vector<double> values;  // as stored: the three decay constants divided by 10000
};

std::string Pairs(const std::vector<std::string>& values, const char* end = "\r\n")
{
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) text += "label " + std::to_string(i + 1) + end + values[i] + end;
    return text;
}

TEST_F(CalculatorTest, ConstantsAreTakenFromTheLineAfterTheirLabel)
{
    const std::vector<double> defaults = {255, 0.08, 0.0000018, 0.0000016, 0.0000004, 1.3, 0.9, 0.35};
    const std::vector<ConstantsCase> cases = {
        {"written form", Pairs({"255 ", "0.08 ", "0.018 ", "0.016 ", "0.004 ", "1.3 ", "0.9 ", "0.35 "}), defaults},
        {"LF line ends", Pairs({"255", "0.08", "0.018", "0.016", "0.004", "1.3", "0.9", "0.35"}, "\n"), defaults},
        {"words after the number, exponent, letters",
         Pairs({"  7.5 and more", "1e-3", "none", "0.016", "0.004", "1.3", "0.9", "0.35"}),
         {7.5, 0.001, 0, 0.0000016, 0.0000004, 1.3, 0.9, 0.35}},
        {"fifteen lines", "a\r\n1\r\nb\r\n2\r\nc\r\n3\r\nd\r\n4\r\ne\r\n5\r\nf\r\n6\r\ng\r\n7\r\nh\r\n",
         {1, 2, 0.0003, 0.0004, 0.0005, 6, 7, 0}},
        {"labels empty or numeric", "\r\n1\r\n99\r\n2\r\n\r\n3\r\n\r\n4\r\n\r\n5\r\n\r\n6\r\n\r\n7\r\n\r\n8\r\n",
         {1, 2, 0.0003, 0.0004, 0.0005, 6, 7, 8}},
        // A blank value reads 0 and the later constants keep their own lines.
        {"blank value line", Pairs({"1", "   ", "3", "4", "5", "6", "7", "8"}), {1, 0, 0.0003, 0.0004, 0.0005, 6, 7, 8}},
        {"negative and huge", Pairs({"-1", "0", "1e300", "0", "0", "0", "0", "0"}), {-1, 0, 1e296, 0, 0, 0, 0, 0}},
    };
    const ZTVAR* globals[] = {&g_VAR_mini_base,      &g_VAR_synergy, &g_VAR_p_tol_constant, &g_VAR_s_tol_constant,
                              &g_VAR_d_tol_constant, &g_VAR_ext_len, &g_VAR_peak_height,    &g_VAR_peak_percentage};
    CInstance* reader = Make(project::obj_file);
    for (const ConstantsCase& c : cases) {
        WriteSave("Constants.txt", c.file);
        Call(hvl_Script_scr_read_const, reader);
        for (int k = 0; k < 8; ++k) EXPECT_DOUBLE_EQ(RealOf(Global(*globals[k])), c.values[k]) << c.what << " " << k;
        EXPECT_EQ(NextTextHandle(), 1.0) << c.what;
    }

    // Without the file nothing changes.
    std::filesystem::remove(SavePath("Constants.txt"));
    SetGlobal(g_VAR_synergy, 0.5);
    Call(hvl_Script_scr_read_const, reader);
    EXPECT_EQ(RealOf(Global(g_VAR_synergy)), 0.5);
}

}  // namespace
}  // namespace calculator_test
