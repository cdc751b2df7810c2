// The script side of native libraries and packages: external_define,
// external_call and external_free over a copy of the test library in the
// bundle, the extension option built-ins, and the option callbacks of the
// table a library receives.
#include <cmath>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Text.h"
#include "Files/Extension/Extension_Interface.h"
#include "Files/Extension/Support_DLL.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Runner/Runner_Form.h"
#include "extensions_fixture.h"
#include "support/builtin_call.h"
#include "support/collector.h"
#include "support/extension_image.h"

namespace extensions_test {
namespace {

using gamedata::ExtensionOption;
using test_support::Package;

// A literal argument: a number or a text.
struct A {
    // The constructors are left implicit so that the case tables can list plain numbers and texts
    // in braces.
    A(double d) : text(nullptr), real(d) {}
    // Needed for the literal 0: without an int overload it would convert equally well to double
    // and to a null const char*, and the call would be ambiguous.
    A(int i) : text(nullptr), real(i) {}
    A(const char* t) : text(t), real(0) {}
    // Null marks a number; Call looks at this field to decide which of the two to pass.
    const char* text;
    double real;
};

// The result of a call as text: "number 3.5", "string x", "int64 2", ...; and the errors it reported.
struct Outcome {
    std::string result;
    std::vector<std::string> errors;
};

// Turns a value into its kind and content in one string, so that a single comparison checks both.
// Undefined comes out as "undefined undefined", since the kind's name and the rendered value are
// the same word.
std::string Shown(const RValue& value)
{
    // Flag bits outside the mask would make the comparisons below miss.
    const uint32_t kind = value.kind & MASK_KIND_RVALUE;
    if (kind == VALUE_REAL) {
        char text[64];
        // Nine significant digits keep a float apart from a double: 0.1f shows as 0.100000001 and
        // 0.1 as 0.1.
        std::snprintf(text, sizeof text, "number %.9g", value.val);
        return text;
    }
    if (kind == VALUE_INT64) return "int64 " + std::to_string(value.v64);
    ZTRenderBuffer rendered(64);
    rendered.Render(&value);
    return std::string(KindName(&value)) + " " + rendered.Text();
}

// Gives each test a freshly filled function registry, which Call needs because it looks the
// built-ins up by name. The g_SteamWorkshop flag is global, so it is saved, set to false for the
// test and put back afterwards.
class ScriptBuiltins : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_support::ResetCollector();
        m_workshop = g_SteamWorkshop;
        g_SteamWorkshop = false;
        // Empties the registry before filling it, so rows left by an earlier test are not mixed
        // with the new ones.
        FINALIZE_Code_Function();
        InitMiscFunctions();
    }
    void TearDown() override
    {
        FINALIZE_Code_Function();
        g_SteamWorkshop = m_workshop;
        test_support::FreeLeftoverObjects();
    }

    // Runs a built-in the way a script would and returns its result as text together with the
    // errors it reported.
    static Outcome Call(const char* name, std::vector<A> arguments)
    {
        std::vector<ZTRValue> args;
        for (const A& a : arguments) {
            ZTRValue v;
            if (a.text != nullptr) v = test_support::Str(a.text);
            else MakeReal(&v, a.real);
            args.push_back(std::move(v));
        }
        Outcome outcome;
        // Set up after the arguments are built, so it collects what the call itself reports. The
        // messages are copied out while the capture still exists.
        ZTErrorCapture capture;
        const ZTRValue result = test_support::CallBuiltin(name, std::move(args));
        outcome.result = Shown(result);
        outcome.errors = capture.messages();
        return outcome;
    }

    bool m_workshop = false;
};

TEST_F(ScriptBuiltins, ExternalFunctionsAreDefinedCalledAndFreed)
{
    // A copy under its own name, so that freeing it at the end does not take away the library the
    // other tests use. It is declared first and therefore outlives the calls below.
    LibraryCopy copy("libZTExternalRows.so");
    const char* lib = "libZTExternalRows.so";
    // After the library and function come the calling form, the result kind, the argument count
    // and then one kind per argument. Here that is a number as result and two arguments, a number
    // and a text.
    const Outcome realText = Call("external_define", {lib, "ext_r_dt", 0, 0, 2, 0, 1});
    ASSERT_TRUE(realText.errors.empty());
    // Skips the seven characters of "number " to get the id: "number 12" gives 12. A failed
    // definition would give -1, which external_call answers with -1.
    const double realTextId = std::stod(realText.result.substr(7));
    const Outcome textResult = Call("external_define", {lib, "ext_t_td", 1, 1, 2, 1, 2});
    const double textResultId = std::stod(textResult.result.substr(7));
    // The runner's own calling form is never a script's to choose: a plain function stays plain.
    const Outcome asked = Call("external_define", {lib, "ext_r_d", 2, 0, 1, 0});
    const double askedId = std::stod(asked.result.substr(7));
    const Outcome many = Call("external_define", {lib, "ext_sum5", 0, 0, 5, 0, 0, 0, 0, 0});
    const double manyId = std::stod(many.result.substr(7));

    // The first entry is the id and the rest are the arguments. An id of -1, with or without
    // arguments, and an empty list give -1 without an error.
    struct Case {
        std::vector<A> args;
        const char* result;
    } const kCalls[] = {
        {{realTextId, 2, "abc"}, "number 2008.5"},
        {{textResultId, "q", 4}, "string tq|d4"},  // kind 2 passes a double
        {{askedId, 3}, "number 3.5"},
        {{manyId, 1, 1, 1, 1, 1}, "number 15.5"},
        {{-1}, "number -1"},
        {{-1, 5, 6}, "number -1"},
        {{}, "number -1"},
    };
    for (const Case& c : kCalls) {
        const Outcome outcome = Call("external_call", c.args);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_TRUE(outcome.errors.empty());
    }

    EXPECT_EQ(Call("external_free", {lib}).errors.size(), 0u);
    // A freed function is not the same as an unknown one: its id is still accepted but the call
    // gives 0, while an id that was never defined gives -1.
    EXPECT_EQ(Call("external_call", {realTextId, 2, "abc"}).result, "number 0");
}

TEST_F(ScriptBuiltins, ExternalDefinitionsAreCheckedBeforeTheLibraryIsTouched)
{
    // Five leading arguments plus 17 kinds make 22, so the argument count is consistent and the
    // limit of 16 is what refuses the call. The fill value is given because A has no default
    // constructor.
    std::vector<A> seventeen = {kLibrary, "ext_sum16", 0, 0, 17};
    seventeen.resize(22, A(0));
    // A correct call has 5 + n arguments, where n is the fifth one. With n = 1 that is 6, so the
    // cases with 5 and with 7 both fail. A path that leaves the folder gets the same message as a
    // function that does not exist.
    struct Case {
        std::vector<A> args;
        const char* error;
    } const kCases[] = {
        {{kLibrary, "ext_r_d", 0, 0}, "Wrong number of arguments to external_define()"},
        {{kLibrary, "ext_r_d", 0, 0, 1}, "Wrong number of arguments to external_define()"},
        {{kLibrary, "ext_r_d", 0, 0, 1, 0, 0}, "Wrong number of arguments to external_define()"},
        {{}, "Wrong number of arguments to external_define()"},
        {{kLibrary, "ext_sum5", 0, 0, 5, 0, 0, 1, 0, 0},
         "DLL functions with more than 4 arguments cannot have string arguments"},
        {seventeen, "DLL functions can have at most 16 arguments"},
        {{kLibrary, "no_such_function", 0, 0, 0}, "Error defining an external function."},
        {{"../libZTTestExtension.so", "ext_r_d", 0, 0, 1, 0}, "Error defining an external function."},
    };
    for (const Case& c : kCases) {
        const Outcome outcome = Call("external_define", c.args);
        EXPECT_EQ(outcome.result, "number -1") << c.error;
        // Compares the whole list, so a second message would fail the case just as a wrong one
        // would.
        EXPECT_EQ(outcome.errors, std::vector<std::string>{c.error});
    }
}

// Adds two loaded packages to the base setup, one with four options and one with none. Teardown is
// inherited unchanged.
class ExtensionOptions : public ScriptBuiltins {
protected:
    void SetUp() override
    {
        // Must be called explicitly, since this override replaces the base version, and the
        // built-ins would otherwise not be registered.
        ScriptBuiltins::SetUp();
        gamedata::ExtensionPackage options = Package("Opts", "o.so", {});
        options.options = {ExtensionOption{"yes", "True", 0}, ExtensionOption{"lower", "true", 0},
                           ExtensionOption{"tenth", "0.1", 1}, ExtensionOption{"text", "hello", 2}};
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on the
        // packages being there.
        ASSERT_TRUE(m_image.Load({options, Package("Bare", "b.so", {})}));
    }

    test_support::ExtensionImage m_image;
};

TEST_F(ExtensionOptions, OptionsReadByPackageAndName)
{
    // Formatted exactly as Shown does it, so the expected text is that of the widened float,
    // "number 0.100000001".
    char tenth[64];
    std::snprintf(tenth, sizeof tenth, "number %.9g", static_cast<double>(0.1f));
    // An unknown package gives 0 from extension_exists and undefined from the other built-ins. The
    // count built-in thus tells "Bare", with int64 0, from "Nope", with undefined.
    struct Case {
        const char* name;
        std::vector<A> args;
        std::string result;
    } const kCases[] = {
        {"extension_exists", {"Opts"}, "number 1"},
        {"extension_exists", {"opts"}, "number 0"},
        {"extension_get_option_value", {"Opts", "tenth"}, tenth},
        {"extension_get_option_value", {"Opts", "yes"}, "bool 1"},
        {"extension_get_option_value", {"Opts", "lower"}, "bool 0"},
        {"extension_get_option_value", {"Opts", "text"}, "string hello"},
        {"extension_get_option_value", {"Opts", "absent"}, "undefined undefined"},
        {"extension_get_option_value", {"Nope", "yes"}, "undefined undefined"},
        {"extension_get_option_count", {"Opts"}, "int64 4"},
        {"extension_get_option_count", {"Bare"}, "int64 0"},
        {"extension_get_option_count", {"Nope"}, "undefined undefined"},
        {"extension_get_option_names", {"Opts"}, "array [ \"yes\",\"lower\",\"tenth\",\"text\" ]"},
        {"extension_get_option_names", {"Nope"}, "undefined undefined"},
        {"extension_get_options", {"Bare"}, "struct {  }"},
        {"extension_get_options", {"Nope"}, "undefined undefined"},
    };
    for (const Case& c : kCases) {
        const Outcome outcome = Call(c.name, c.args);
        EXPECT_EQ(outcome.result, c.result) << c.name;
        EXPECT_TRUE(outcome.errors.empty()) << c.name;
    }
    // One member per option, named after it.
    RValue args[1];
    SetUndefined(&args[0]);
    ZTCreateString(&args[0], "Opts");
    RValue all;
    SetUndefined(&all);
    // Called directly because Call returns only text, and the members have to be read from the
    // struct itself.
    F_ExtensionGetOptions(all, nullptr, nullptr, 1, args);
    ASSERT_EQ(all.kind & MASK_KIND_RVALUE, VALUE_OBJECT);
    struct Member {
        const char* name;
        const char* shown;
    } const kMembers[] = {{"yes", "bool 1"}, {"lower", "bool 0"}, {"tenth", tenth}, {"text", "string hello"}};
    for (const Member& m : kMembers) {
        // Presence is tested first, so a missing member becomes a null pointer and fails with its
        // name.
        const RValue* value = all.pObj->HasValue(m.name) ? all.pObj->FindValue(m.name) : nullptr;
        ASSERT_NE(value, nullptr) << m.name;
        EXPECT_EQ(Shown(*value), m.shown) << m.name;
    }
    FREE_RValue(&all);
    FREE_RValue(&args[0]);
}

// Too many arguments are refused like too few, even when the first names a real package. On a
// wrong count extension_get_option_count gives int64 0, where the other rows give undefined.
TEST_F(ExtensionOptions, EachRowChecksItsArgumentCount)
{
    struct Case {
        const char* name;
        std::vector<A> args;
        const char* error;
        const char* result;
    } const kCases[] = {
        {"extension_exists", {}, "extension_get_option_value() - requires one argument to be passed in",
         "undefined undefined"},
        {"extension_get_option_value", {"Opts"}, "extension_get_option_value() - requires two arguments to be passed in",
         "undefined undefined"},
        {"extension_get_options", {"Opts", "x"}, "extension_get_options() - requires one argument to be passed in",
         "undefined undefined"},
        {"extension_get_option_count", {}, "extension_get_option_count() - requires one argument to be passed in",
         "int64 0"},
        {"extension_get_option_names", {}, "extension_get_option_names() - requires one argument to be passed in",
         "undefined undefined"},
    };
    for (const Case& c : kCases) {
        const Outcome outcome = Call(c.name, c.args);
        EXPECT_EQ(outcome.errors, std::vector<std::string>{c.error}) << c.name;
        EXPECT_EQ(outcome.result, c.result) << c.name;
    }
}

// Entries 94 to 96 of the table a library receives.
TEST_F(ExtensionOptions, LibrariesReadOptionsThroughTheirTable)
{
    ZTRunnerInterface table{};
    Extension_BuildInterface(&table);
    // An empty shown means that the value is compared as a number and not as text. text is what
    // the string callback returns: a real gets two decimals, so 0.1f becomes "0.10", a bool
    // becomes "1", and a missing option gives "undefined".
    struct Case {
        const char* package;
        const char* option;
        std::string shown;
        const char* text;
        double real;
    } const kCases[] = {
        {"Opts", "tenth", "", "0.10", static_cast<double>(0.1f)},
        {"Opts", "yes", "bool 1", "1", 1.0},
        {"Opts", "text", "string hello", "hello", 0.0},  // a text carries no number
        {"Opts", "absent", "undefined undefined", "undefined", 0.0},
        {"Nope", "yes", "undefined undefined", "undefined", 0.0},
        {nullptr, nullptr, "undefined undefined", "undefined", 0.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.option != nullptr ? c.option : "(null)");
        RValue value;
        // The 9 matches none of the expected results, so a callback that wrote nothing would be
        // noticed.
        MakeReal(&value, 9.0);
        table.extOptGetRValue(&value, c.package, c.option);
        if (!c.shown.empty()) {
            EXPECT_EQ(Shown(value), c.shown);
        }
        else EXPECT_EQ(value.val, c.real);
        FREE_RValue(&value);
        // Even for null names the string callback returns a text and not a null pointer. The test
        // compares it at once and does not free it.
        const char* text = table.extOptGetString(c.package, c.option);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.text);
        // The real callback has no way to say undefined: a missing option and a text both give 0.
        EXPECT_EQ(table.extOptGetReal(c.package, c.option), c.real);
    }
}

}  // namespace
}  // namespace extensions_test
