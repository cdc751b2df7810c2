// The clipboard built-ins over the host's clipboard.
#include <gtest/gtest.h>

#include "Files/Function/Function_Misc.h"
#include "builtins/builtins_fixture.h"
#include "host/host_window.h"

namespace builtins_test {
namespace {

// Needs a working video driver, as the clipboard belongs to the host window system.
class ClipboardBuiltins : public BuiltinTest {
protected:
    void Register() override { InitMiscFunctions(); }
    void SetUp() override
    {
        // Skipping returns from SetUp at once, so nothing is registered and the test body does not
        // run.
        if (!Host_Video_Init()) GTEST_SKIP() << "no video driver";
        BuiltinTest::SetUp();
    }
};

// The rows depend on their order: each read sees the text stored before it, and the second store
// must replace the first.
TEST_F(ClipboardBuiltins, TextStoredIsTextRead)
{
    static const Case kCases[] = {
        {"clipboard_set_text", {"dose: 2.5 mg, \xE2\x9C\x93"}, "number 0"},
        {"clipboard_has_text", {}, "bool 1"},
        {"clipboard_get_text", {}, "string dose: 2.5 mg, \xE2\x9C\x93"},
        {"clipboard_set_text", {"second"}, "number 0"},
        {"clipboard_get_text", {}, "string second"},
    };
    ExpectResults(kCases);
}

TEST_F(ClipboardBuiltins, AnEmptyClipboardLeavesTheResultAlone)
{
    Result("clipboard_set_text", {""});
    EXPECT_EQ(Result("clipboard_has_text"), "bool 0");
    EXPECT_EQ(Result("clipboard_get_text"), "undefined undefined");
}

}  // namespace
}  // namespace builtins_test
