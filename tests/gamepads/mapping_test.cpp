// Mapping lines: parsing, the text form, the database's order and platform
// filter, and the value of a standard control worked out from raw values.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "Files/Code/RefString.h"
#include "Files/IO/Gamepad_Mapping.h"

namespace {

struct MappingDeleter {
    void operator()(SGamepadMapping* m) const { delete m; }
};
using MappingPtr = std::unique_ptr<SGamepadMapping, MappingDeleter>;

std::string Text(const SGamepadMapping& m)
{
    char* text = m.ToString();
    std::string s = text;
    ZTFree(text);
    return s;
}

int AddLines(const char* text)
{
    return SGamepadMapping::CreateFromFileAsString(reinterpret_cast<const unsigned char*>(text),
                                                   static_cast<int>(std::strlen(text)));
}

const unsigned char kGuidBytes[16] = {0x03, 0x00, 0x00, 0x00, 0x5e, 0x04, 0x00, 0x00,
                                      0x8e, 0x02, 0x00, 0x00, 0x14, 0x01, 0x00, 0x00};
const char* const kGuid = "030000005e0400008e02000014010000";

class MappingDatabase : public ::testing::Test {
protected:
    void SetUp() override { SGamepadMapping::ClearDatabase(); }
    void TearDown() override { SGamepadMapping::ClearDatabase(); }
};

TEST(MappingLines, ParseAndTextForm)
{
    struct Case {
        const char* line;
        const char* text;  // null: the line does not parse
    } const kCases[] = {
        {"G,Pad,a:b0,b:b1,leftx:a0,lefty:a1,platform:Mac OS X,", "G,Pad,platform:Mac OS X,a:b0,b:b1,leftx:a0,lefty:a1,"},
        // Controls come out in id order, whatever the line's order.
        {"G,Pad,back:b6,a:b0,platform:Mac OS X", "G,Pad,platform:Mac OS X,a:b0,back:b6,"},
        // Hats, half axes and inverted axes keep their modifiers, so the text reads back the same.
        {"G,Pad,dpup:h0.1,dpdown:h0.4,lefttrigger:+a2,-leftx:-a0,righty:a3~",
         "G,Pad,platform:Mac OS X,lefttrigger:+a2,dpup:h0.1,dpdown:h0.4,-leftx:-a0,righty:a3~,"},
        {"G,Pad,A:b0,PLATFORM:Linux", "G,Pad,platform:linux,a:b0,"},
        {"G,Pad,a:b0,platform:android", "G,Pad,platform:android,a:b0,"},
        {"G,Pad,a:b0,platform:Windows", "G,Pad,platform:Windows,a:b0,"},
        {"G,Pad,a:b0,platform:Amiga", "G,Pad,platform:Windows,a:b0,"},
        // Unknown keys, empty values and unknown source letters map nothing.
        {"G,Pad,misc1:b15,crc:1234,a:,b:x3,x:b2", "G,Pad,platform:Mac OS X,x:b2,"},
        // A field without a colon ends the fields.
        {"G,Pad,a:b0,junk,b:b1", "G,Pad,platform:Mac OS X,a:b0,"},
        {"G,Pad,", "G,Pad,platform:Mac OS X,"},
        {"G,Pad", nullptr},
        {"G", nullptr},
        {"", nullptr},
    };
    for (const Case& c : kCases) {
        MappingPtr m(SGamepadMapping::CreateFromString(c.line));
        if (c.text == nullptr) {
            EXPECT_EQ(m, nullptr) << c.line;
            continue;
        }
        ASSERT_NE(m, nullptr) << c.line;
        EXPECT_EQ(Text(*m), c.text) << c.line;
        MappingPtr again(SGamepadMapping::CreateFromString(Text(*m).c_str()));
        EXPECT_EQ(Text(*again), c.text) << c.line;
    }
}

TEST(MappingLines, ValuesSetKindIndexMaskAndFlags)
{
    struct Case {
        const char* value;
        int32_t type, index, mask, flags;
    } const kCases[] = {
        {"b3", GP_ENTRY_BUTTON, 3, -1, 0},
        {"a1", GP_ENTRY_AXIS, 1, -1, 0},
        {"-a0", GP_ENTRY_AXIS, 0, -1, GP_ENTRY_FLAG_NEGATIVE},
        {"+a5", GP_ENTRY_AXIS, 5, -1, GP_ENTRY_FLAG_POSITIVE},
        {"a2~", GP_ENTRY_AXIS, 2, -1, GP_ENTRY_FLAG_INVERT},
        {"h0.1", GP_ENTRY_HAT, 0, 1, 0},
        {"h1.8", GP_ENTRY_HAT, 1, 8, 0},
        // Numbers that are missing, negative or past 32 bits name no source.
        {"b", GP_ENTRY_BUTTON, -1, -1, 0},
        {"b-2", GP_ENTRY_BUTTON, -1, -1, 0},
        {"a99999999999", GP_ENTRY_AXIS, -1, -1, 0},
        {"h0", GP_ENTRY_HAT, -1, -1, 0},
        // Other letters leave the entry as it was.
        {"x1", GP_ENTRY_UNMAPPED, -1, -1, 0},
    };
    for (const Case& c : kCases) {
        SGamepadEntry e;
        e.FromString(c.value);
        EXPECT_EQ(e.m_type, c.type) << c.value;
        EXPECT_EQ(e.m_index, c.index) << c.value;
        EXPECT_EQ(e.m_hatMask, c.mask) << c.value;
        EXPECT_EQ(e.m_flags, c.flags) << c.value;
    }
}

TEST_F(MappingDatabase, NewestFirstAndOnlyTheRunnersPlatformIsFound)
{
    testing::internal::CaptureStdout();
    const std::string first = std::string(kGuid) + ",Old,a:b0,platform:Mac OS X\r\n# comment\n\nnot a mapping\n";
    EXPECT_EQ(AddLines(first.c_str()), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Unable to parse mapping string - not a mapping\n"), std::string::npos) << out;
    ASSERT_NE(SGamepadMapping::FindFromGUID(kGuidBytes), nullptr);
    EXPECT_STREQ(SGamepadMapping::FindFromGUID(kGuidBytes)->m_pName, "Old");

    // A later file for the same GUID wins; GUIDs compare ignoring case.
    std::string upper = kGuid;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(AddLines((upper + ",New,a:b1,platform:Mac OS X\n").c_str()), 1);
    EXPECT_STREQ(SGamepadMapping::FindFromGUID(kGuidBytes)->m_pName, "New");

    // Rows of other platforms stay in the database but are never found.
    for (const char* platform : {"Windows", "Linux", "Android"})
        EXPECT_EQ(AddLines((std::string(kGuid) + ",Other,a:b2,platform:" + platform + "\n").c_str()), 1);
    EXPECT_STREQ(SGamepadMapping::FindFromGUID(kGuidBytes)->m_pName, "New");
    EXPECT_STREQ(SGamepadMapping::s_pGPDatabaseEntries->m_pName, "Other");
    EXPECT_TRUE(SGamepadMapping::s_pGPDatabaseEntries->m_database);

    const unsigned char other[16] = {1};
    EXPECT_EQ(SGamepadMapping::FindFromGUID(other), nullptr);
    EXPECT_EQ(SGamepadMapping::CreateFromFileAsString(nullptr, 5), 0);
}

TEST_F(MappingDatabase, StartUpLoadsBuiltInRowsThenTheEnvironment)
{
    setenv("SDL_GAMECONTROLLERCONFIG", (std::string(kGuid) + ",FromEnvironment,a:b3").c_str(), 1);
    SGamepadMapping::LoadDatabase();
    unsetenv("SDL_GAMECONTROLLERCONFIG");
    ASSERT_NE(SGamepadMapping::FindFromGUID(kGuidBytes), nullptr);
    EXPECT_STREQ(SGamepadMapping::FindFromGUID(kGuidBytes)->m_pName, "FromEnvironment");
    // The built-in rows are SDL's own, all tagged with the runner's platform.
    int rows = 0;
    for (const SGamepadMapping* m = SGamepadMapping::s_pGPDatabaseEntries; m != nullptr; m = m->m_pNext) {
        EXPECT_EQ(m->m_platform, GP_RUNNER_PLATFORM) << m->m_pName;
        EXPECT_EQ(std::strlen(m->m_pGUID), 32u) << m->m_pName;
        ++rows;
    }
    EXPECT_GT(rows, 100);
    EXPECT_EQ(std::strncmp(pGameControllDB, "# ", 2), 0);
}

TEST(MappedValues, FirstValidEntryDecides)
{
    struct Case {
        const char* fields;
        eGPUserId id;
        float axes[3];
        float buttons[2];
        unsigned hat;
        float expected;
    } const kCases[] = {
        {"leftx:a0", GP_LEFTX, {0.5f}, {}, 0, 0.5f},
        {"leftx:a0", GP_LEFTX, {-1.0f}, {}, 0, -1.0f},
        // The positive half does not apply to a negative value: the whole axis is read next.
        {"+leftx:+a0,leftx:a1", GP_LEFTX, {-0.2f, 0.25f}, {}, 0, 0.25f},
        {"+leftx:+a0,leftx:a1", GP_LEFTX, {0.6f, 0.25f}, {}, 0, 0.6f},
        {"-leftx:-a0", GP_LEFTX, {-0.4f}, {}, 0, -0.4f},
        {"a:b1", GP_A, {}, {0.0f, 0.75f}, 0, 0.75f},
        {"lefttrigger:a2", GP_LEFTTRIGGER, {0, 0, -1.0f}, {}, 0, 0.0f},
        {"lefttrigger:a2", GP_LEFTTRIGGER, {0, 0, 1.0f}, {}, 0, 1.0f},
        {"lefttrigger:+a2", GP_LEFTTRIGGER, {0, 0, 0.3f}, {}, 0, 0.3f},
        // A button on the negative half reads how far the axis is pushed into it.
        {"dpup:-a1", GP_DPUP, {0, -1.0f}, {}, 0, 1.0f},
        {"dpup:-a1", GP_DPUP, {0, 0.0f}, {}, 0, 0.0f},
        {"dpup:-a1", GP_DPUP, {0, 0.5f}, {}, 0, 0.0f},
        {"dpup:h0.1", GP_DPUP, {}, {}, 1, 1.0f},
        {"dpup:h0.1", GP_DPUP, {}, {}, 4, 0.0f},
        {"dpup:h0.1", GP_DPUP, {}, {}, 3, 1.0f},
        // Sources the pad lacks are no sources: a stick reads centred, not fully deflected.
        {"leftx:a7", GP_LEFTX, {0.5f}, {}, 0, 0.0f},
        {"a:b9", GP_A, {}, {1.0f, 1.0f}, 0, 0.0f},
        {"dpup:h3.1", GP_DPUP, {}, {}, 1, 0.0f},
        {"a:b-1", GP_A, {}, {1.0f, 1.0f}, 0, 0.0f},
        {"b:b0", GP_A, {}, {1.0f}, 0, 0.0f},
    };
    for (const Case& c : kCases) {
        MappingPtr m(SGamepadMapping::CreateFromString((std::string("G,Pad,") + c.fields).c_str()));
        ASSERT_NE(m, nullptr);
        const unsigned hats[1] = {c.hat};
        EXPECT_FLOAT_EQ(m->GetMappedPadValue(c.id, c.axes, 3, c.buttons, 2, hats, 1), c.expected) << c.fields;
    }
}

TEST(MappedValues, UsedAxesAndButtons)
{
    MappingPtr m(SGamepadMapping::CreateFromString("G,Pad,a:b0,b:b3,leftx:a1,lefty:a4,dpup:h0.1,x:b9"));
    bool axes[3], buttons[4];
    m->GetMappedAxes(axes, 3);
    m->GetMappedButtons(buttons, 4);
    EXPECT_FALSE(axes[0]);
    EXPECT_TRUE(axes[1]);
    EXPECT_FALSE(axes[2]);
    EXPECT_TRUE(buttons[0]);
    EXPECT_FALSE(buttons[1]);
    EXPECT_TRUE(buttons[3]);
}

}  // namespace
