// Ini files: parsing, changing, writing back and the ini built-ins.
#include <cstring>

#include "Files/Base/IniFile.h"
#include "files_fixture.h"

namespace {

using namespace files_test;

// Tests the IniFile class directly and then the ini built-ins that work on one open ini at a time.
// Text is parsed into sections and keys, changed in memory, and written to the save folder by a
// close, a flush, the opening of another ini or FINALIZE_Function_File. The game folder's copy is
// read if the save folder has none, and is left unchanged.
class IniTest : public FilesTest {};

TEST_F(IniTest, ParsingFollowsTheFileLayout)
{
    struct Case {
        const char* text;
        const char* section;
        const char* key;
        const char* value;  // null: no such key
    };
    // A key belongs to the section above it, so "a" is not found in "s". Blanks inside the
    // brackets are part of the section name, while those around a key or value are dropped. A ';'
    // starts a note unless it is quoted, a key with nothing after its '=' is not kept, and when a
    // section comes twice the later value is found.
    const Case kCases[] = {
        {"a=1\n[s]\nb=2\n", "s", "b", "2"},
        {"a=1\n[s]\nb=2\n", "s", "a", nullptr},
        {" [ s ] \nk=v\n", " s ", "k", "v"},
        {"[s]\nkey = value ; note\n", "s", "key", "value"},
        {"[s]\nkey = \"x ; y\" ; note\n", "s", "key", "x ; y"},
        {"[s]\nkey =\nvalue\n", "s", "key", nullptr},
        {"[s]\n; note\nk=v\n", "s", "k", "v"},
        {"[s]\nk=1\n[s]\nk=2\n", "s", "k", "2"},
        {"[s]\nk='unclosed\n", "s", "k", "unclosed"},
    };
    for (const Case& c : kCases) {
        IniFile ini;
        ini.SetText(c.text);
        const IniFile::Key* key = ini.GetKey(c.section, c.key);
        if (c.value == nullptr)
            EXPECT_EQ(key, nullptr) << c.text;
        else
            EXPECT_STREQ(key != nullptr ? key->m_pValue : "<none>", c.value) << c.text;
    }
}

TEST_F(IniTest, WritingReversesTheOrderAndQuotesValues)
{
    IniFile ini;
    // Sections come out last to first, and so do the keys in each: B before A, and y before x.
    ini.SetText("[A]\nk=1\n[B]\nx=2\ny=3\n");
    char* text = ini.WriteIniFile();
    EXPECT_STREQ(text, "[B]\r\ny=\"3\"\r\nx=\"2\"\r\n[A]\r\nk=\"1\"\r\n");
    EXPECT_EQ(ini.CalcFileSize(), static_cast<int>(std::strlen(text)));
    // WriteIniFile hands its buffer to the caller, who frees it with ZTFree.
    ZTFree(text);

    // Values holding quotes or line breaks read back as they were written.
    const char* kValues[] = {"say \"hi\"", "two\r\nlines", "back\\slash`tick\n", "'single'"};
    const char* kKeys[] = {"k0", "k1", "k2", "k3"};
    IniFile out;
    for (int i = 0; i < 4; ++i) out.SetKey("s", kKeys[i], kValues[i]);
    text = out.WriteIniFile();
    IniFile in;
    in.SetText(text);
    // Freed before the reads below, so the parsed ini must not depend on this buffer.
    ZTFree(text);
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(in.ReadString("s", kKeys[i], "<none>"), kValues[i]) << kValues[i];

    EXPECT_TRUE(out.DeleteKey("s", "k0"));
    EXPECT_FALSE(out.DeleteKey("s", "k0"));
    // Keys k1 to k3 are still in the section and go with it.
    EXPECT_TRUE(out.DeleteSection("s"));
    EXPECT_FALSE(out.DeleteSection("s"));
    EXPECT_FALSE(out.SetKey(nullptr, "k", "v"));
}

TEST_F(IniTest, BuiltInsOpenChangeAndWriteBack)
{
    Put(m_game + "settings.ini", "[A]\nk=1\n[B]\nname=bundled\n");
    Call("ini_open", {Str("settings.ini")});
    EXPECT_EQ(Text("ini_read_string", {Str("B"), Str("name"), Str("d")}), "bundled");
    EXPECT_EQ(Text("ini_read_string", {Str("B"), Str("none"), N(5)}), "5") << "the default's display text";
    EXPECT_EQ(Real("ini_read_real", {Str("A"), Str("k"), N(9)}), 1);
    EXPECT_EQ(Real("ini_read_real", {Str("A"), Str("none"), N(9)}), 9);
    EXPECT_EQ(Real("ini_key_exists", {Str("A"), Str("k")}), 1);
    EXPECT_EQ(Real("ini_section_exists", {Str("C")}), 0);
    // A real is stored with six decimals, so 2.5 is written as "2.500000".
    Call("ini_write_real", {Str("s"), Str("k"), N(2.5)});
    // Deleting the last key keeps its section, which is why "[A]" still appears in the text at the
    // close.
    Call("ini_key_delete", {Str("A"), Str("k")});
    Call("ini_section_delete", {Str("B")});
    Call("ini_open", {Str("")});
    EXPECT_EQ(Real("ini_section_exists", {Str("s")}), 1) << "an empty name keeps the ini open";
    EXPECT_EQ(Text("ini_close"), "[s]\r\nk=\"2.500000\"\r\n[A]\r\n");
    EXPECT_EQ(Get(m_save + "settings.ini"), "[s]\r\nk=\"2.500000\"\r\n[A]\r\n") << "written to the save area";
    EXPECT_EQ(Get(m_game + "settings.ini"), "[A]\nk=1\n[B]\nname=bundled\n") << "the bundle is never written";

    Call("ini_open", {Str("settings.ini")});
    // This section, key and value together ask for a write to the disk at once. The [t] key comes
    // after it, so it can reach the file just through the next open.
    Call("ini_write_string", {Str("SYSTEM_COMMAND"), Str("INI_FILE_FLUSH"), Str("NOW")});
    Call("ini_write_string", {Str("t"), Str("v"), Str("1")});
    Call("ini_open_from_string", {Str("[x]\ny=2\n")});
    EXPECT_NE(Get(m_save + "settings.ini").find("[t]"), std::string::npos) << "opening another writes back";
    EXPECT_EQ(Real("ini_read_real", {Str("x"), Str("y"), N(0)}), 2);
    Call("ini_close");
    EXPECT_EQ(Call("ini_close").kind, VALUE_STRING);

    ZTErrorCapture capture;
    // With no ini open a read still returns the caller's default, here 4, besides reporting the
    // error.
    EXPECT_EQ(Real("ini_read_real", {Str("a"), Str("b"), N(4)}), 4);
    Call("ini_write_string", {Str("a"), Str("b"), Str("c")});
    Call("ini_key_delete", {Str("a"), Str("b")});
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{"Trying to read from undefined INI file", "Trying to write to undefined INI file",
                                        "Trying to change undefined INI file"}));
}

TEST_F(IniTest, AnIniOpenAtGameEndIsWrittenBack)
{
    Call("ini_open", {Str("end.ini")});
    Call("ini_write_string", {Str("s"), Str("k"), Str("v")});
    // TearDown calls this again, so it must stand being run twice in a row.
    FINALIZE_Function_File();
    EXPECT_EQ(Get(m_save + "end.ini"), "[s]\r\nk=\"v\"\r\n");
    EXPECT_EQ(g_IniFile, nullptr);
}

// A flush that does not reach the disk leaves the ini changed, so that its
// close writes it.
TEST_F(IniTest, AFailedFlushIsWrittenAtTheClose)
{
    Put(m_save + "flush.ini", "[s]\r\nk=old\r\n");
    const std::string value(64, 'n');
    Call("ini_open", {Str("flush.ini")});
    Call("ini_write_string", {Str("s"), Str("k"), Str(value.c_str())});
    testing::internal::CaptureStderr();
    {
        // The 64-character value cannot fit in 8 bytes, so the flush fails. The inner braces end
        // the limit before ini_close, which has to be able to write.
        FileSizeCeiling ceiling(8);
        Call("ini_write_string", {Str("SYSTEM_COMMAND"), Str("INI_FILE_FLUSH"), Str("NOW")});
    }
    testing::internal::GetCapturedStderr();
    // The old contents are still whole, so a failed write must not cut or partly replace the file.
    EXPECT_EQ(Get(m_save + "flush.ini"), "[s]\r\nk=old\r\n");
    Call("ini_close");
    EXPECT_NE(Get(m_save + "flush.ini").find(value), std::string::npos);
}

}  // namespace
