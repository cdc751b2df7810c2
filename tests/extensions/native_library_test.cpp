// Native libraries: where they may load from and under which names, the
// table of resolved functions, and calls with script values marshalled into
// doubles and texts through the fixed signatures.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Files/Base/IniFile.h"
#include "Files/Extension/Support_DLL.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Async.h"
#include "Files/Run/Run_Main.h"
#include "extensions_fixture.h"
#include "support/console_copy.h"
#include "support/file_roots.h"
#include "support/temp_folder.h"
#include "support/value_makers.h"

namespace extensions_test {
namespace {

// In types, 0 stands for a double and 1 for a text, unlike the 2 and 1 of an extension package.
// Returns the function's number, or -1 if it was refused.
int Define(const char* name, std::vector<int32_t> types, bool textResult = false, const char* file = kLibrary,
           int convention = DLL_CALL_PLAIN)
{
    return DLL_Define(file, name, convention, static_cast<int>(types.size()), types.data(), textResult);
}

// Calls function n with the arguments; the result (release it).
RValue Call(int n, std::vector<RValue> args)
{
    // Starts at a value no test expects, so a zero in the result shows that DLL_Call wrote it and
    // did not merely leave the result alone.
    RValue result = Real(123.0);
    DLL_Call(nullptr, nullptr, n, static_cast<int>(args.size()), args.data(), result);
    // The arguments belong to Call and are released here, so a text result must not depend on
    // them.
    Release(args);
    return result;
}

// Arguments of a form: a text where bit i of mask is set, else a double.
std::vector<Arg> FormArguments(int count, unsigned mask)
{
    // Each place gets a value of its own, so swapped arguments change the outcome. For count 3 and
    // mask 2 the list is -1.75, "bb", 0.75.
    std::vector<Arg> args;
    for (int i = 0; i < count; ++i) {
        if ((mask >> i) & 1u) args.push_back({true, 0.0, std::string(static_cast<size_t>(i) + 1, char('a' + i))});
        else args.push_back({false, 1.25 * (i + 1) - 3.0, ""});
    }
    return args;
}

// Builds the name of the export for a form: count 3 and mask 2 with a double result give
// "ext_r_dtd", and no arguments give "ext_r_void".
std::string FormName(bool textResult, int count, unsigned mask)
{
    std::string kinds;
    for (int i = 0; i < count; ++i) kinds += ((mask >> i) & 1u) ? 't' : 'd';
    return std::string(textResult ? "ext_t_" : "ext_r_") + (kinds.empty() ? "void" : kinds);
}

TEST(NativeCalls, EveryMixedFormPassesItsArgumentsInOrder)
{
    int forms = 0;
    for (bool textResult : {false, true})
        for (int count = 0; count <= DLL_MAX_MIXED_ARGUMENTS; ++count)
            for (unsigned mask = 0; mask < (1u << count); ++mask) {
                const std::string name = FormName(textResult, count, mask);
                SCOPED_TRACE(name);
                std::vector<int32_t> types;
                for (int i = 0; i < count; ++i) types.push_back((mask >> i) & 1u);
                // The other convention is called the same way.
                const int convention = textResult ? DLL_CALL_STD : DLL_CALL_PLAIN;
                const int n = Define(name.c_str(), types, textResult, kLibrary, convention);
                ASSERT_GE(n, 0);
                const std::vector<Arg> args = FormArguments(count, mask);
                RValue result = Call(n, Values(args));
                if (textResult) {
                    EXPECT_EQ(result.kind, VALUE_STRING);
                    EXPECT_EQ(TextOf(result), Describe(args));
                } else {
                    EXPECT_EQ(result.kind, VALUE_REAL);
                    // Compared exactly: the values are multiples of 0.25 and small, so the sum has
                    // no rounding.
                    EXPECT_EQ(result.val, Weigh(args));
                }
                FREE_RValue(&result);
                ++forms;
            }
    // A count of n has 2^n masks, so counts 0 to 4 make 1 + 2 + 4 + 8 + 16 = 31 forms, and the two
    // result kinds make 62. The number guards against loops that silently run short.
    EXPECT_EQ(forms, 62);
}

TEST(NativeCalls, FiveToSixteenArgumentsAreAllDoubles)
{
    for (int count = DLL_MAX_MIXED_ARGUMENTS + 1; count <= DLL_MAX_ARGUMENTS; ++count)
        for (bool textResult : {false, true}) {
            const std::string name = (textResult ? "ext_list" : "ext_sum") + std::to_string(count);
            SCOPED_TRACE(name);
            // Past the mixed forms the type list is all zeros, that is doubles only; the result
            // may still be a text. The convention changes with the result kind, so both are
            // covered for each count.
            const int n = Define(name.c_str(), std::vector<int32_t>(static_cast<size_t>(count), 0), textResult,
                                 kLibrary, textResult ? DLL_CALL_STD : DLL_CALL_PLAIN);
            ASSERT_GE(n, 0);
            const std::vector<Arg> args = FormArguments(count, 0);
            RValue result = Call(n, Values(args));
            if (textResult) {
                EXPECT_EQ(TextOf(result), Describe(args));
            } else {
                EXPECT_EQ(result.val, Weigh(args));
            }
            FREE_RValue(&result);
        }
}

TEST(NativeCalls, DefinitionsOutsideTheSignaturesAreRefused)
{
    // The first two refused cases name exports that the other cases and tests do bind, so the
    // refusal comes from the signature. The last has a permitted signature but no such export.
    struct Case {
        const char* name;
        std::vector<int32_t> types;
        bool defined;
    } const kCases[] = {
        {"ext_sum16", std::vector<int32_t>(17, 0), false},  // 17 arguments
        {"ext_sum5", {0, 0, 1, 0, 0}, false},               // 5 with a text
        {"ext_r_tttt", {1, 1, 1, 1}, true},                 // 4 texts
        {"ext_sum16", std::vector<int32_t>(16, 0), true},
        {"no_such_function", {}, false},
    };
    for (const Case& c : kCases) EXPECT_EQ(Define(c.name, c.types) >= 0, c.defined) << c.name << " " << c.types.size();
}

TEST(NativeCalls, ArgumentsBecomeDoublesOrTextsByTheirKind)
{
    const int real = Define("ext_r_d", {0});
    const int text = Define("ext_r_t", {1});
    const int peek = Define("ext_peek", {1});
    ASSERT_GE(real, 0);
    ASSERT_GE(text, 0);
    ASSERT_GE(peek, 0);
    // ext_peek reads through the pointer it is given, so this variable has to outlive the calls.
    int32_t pointed = 1234;
    RValue pointer = MakeValue(VALUE_PTR);
    pointer.ptr = &pointed;
    RValue int64 = MakeValue(VALUE_INT64);
    // Too large for 32 bits but exact as a double, so a conversion by way of an int would show.
    int64.v64 = 40000000000LL;
    // With one argument the library returns 0.5 plus its weight. An empty text would weigh 1000,
    // so the 500 expected for a number or an undefined value shows that these do not arrive as
    // empty texts.
    struct Case {
        int function;
        RValue arg;
        double expected;
    } const kCases[] = {
        {real, Real(2.5), 0.5 + 2.5},
        {real, Int32(-7), 0.5 - 7},
        {real, int64, 0.5 + 40000000000.0},
        {real, Real(1.0, VALUE_BOOL), 0.5 + 1},
        {real, Int32(5), 5.5},
        {real, MakeValue(VALUE_UNDEFINED), 0.5},
        {real, pointer, 0.5},                 // a pointer is 0 as a double...
        {peek, pointer, 1234},                // ...and its address as a text
        {text, Real(3.0), 0.5 + 500},         // a number is no text
        {text, MakeValue(VALUE_UNDEFINED), 0.5 + 500},
    };
    for (size_t i = 0; i < std::size(kCases); ++i) {
        RValue result = Call(kCases[i].function, {kCases[i].arg});
        EXPECT_EQ(result.val, kCases[i].expected) << "case " << i;
    }
    RValue result = Call(text, {String("four")});
    // The text has 4 characters and so weighs 1000 + 4.
    EXPECT_EQ(result.val, 0.5 + 1004);
}

TEST(NativeCalls, UnusableNumbersAndCountsGiveTheRealZero)
{
    const int two = Define("ext_r_dd", {0, 0});
    ASSERT_GE(two, 0);
    struct Case {
        int n;
        int argc;
    } const kCases[] = {{two, 1}, {two, 3}, {two, 0}, {-1, 2}, {-1000, 0}, {1 << 30, 2}};
    // Covers too few and too many arguments for a function of two, and numbers below and far above
    // the table. Call starts its result at 123, so the zero has to come from DLL_Call.
    for (const Case& c : kCases) {
        RValue result = Call(c.n, std::vector<RValue>(static_cast<size_t>(c.argc), Real(1.0)));
        EXPECT_EQ(result.kind, VALUE_REAL) << c.n << " " << c.argc;
        EXPECT_EQ(result.val, 0.0) << c.n << " " << c.argc;
    }
    // The lookup answers null for numbers outside the table, so a caller has to check it before
    // using the entry.
    EXPECT_EQ(DLL_GetFunc(-1), nullptr);
    EXPECT_EQ(DLL_GetFunc(1 << 30), nullptr);
    ASSERT_NE(DLL_GetFunc(two), nullptr);
    EXPECT_STREQ(DLL_GetFunc(two)->m_pName, "ext_r_dd");
}

TEST(NativeCalls, ATextResultWithoutTextIsAStringHoldingNone)
{
    const int n = Define("ext_no_text", {0}, true);
    ASSERT_GE(n, 0);
    RValue result = Call(n, {Real(1.0)});
    EXPECT_EQ(result.kind, VALUE_STRING);
    // The kind alone does not promise a text: code that reads a string result has to allow for a
    // null pRefString, as TextOf does.
    EXPECT_EQ(result.pRefString, nullptr);
    FREE_RValue(&result);
}

TEST(NativeCalls, RunnerSignatureFunctionsTakeTheValuesThemselves)
{
    const int n = Define("ext_native", {});
    ASSERT_GE(n, 0);
    // Define passed the plain convention, so the native kind was chosen by the definition itself
    // and not by the caller.
    EXPECT_EQ(DLL_GetFunc(n)->m_callKind, DLL_CALL_NATIVE);
    // The count is not compared with the definition's.
    RValue result = Call(n, {Real(4.0), String("x"), Real(1.0)});
    EXPECT_EQ(result.val, 34.0);
}

TEST(NativeCalls, TheCommandLineSwitchCallsNothing)
{
    const int plain = Define("ext_r_dd", {0, 0});
    const int standard = Define("ext_t_dd", {0, 0}, true, kLibrary, DLL_CALL_STD);
    const int native = Define("ext_native", {});
    // Makes sure the three functions really cover different kinds of call: plain, standard and
    // native.
    ASSERT_EQ(DLL_GetFunc(standard)->m_callKind, DLL_CALL_STD);
    const int registerCalls = Export<int (*)()>("ext_register_calls")();
    // The functions are defined before the switch is set, so the calls below are stopped when they
    // are made, not for want of a definition.
    ExtDisabled = true;
    for (int n : {plain, standard, native}) {
        RValue result = Call(n, {Real(1.0), Real(2.0)});
        EXPECT_EQ(result.kind, VALUE_REAL);
        EXPECT_EQ(result.val, 0.0) << n;
    }
    // Defining this name normally calls the function at once. With the switch set the counter has
    // to stay where it was; the returned number does not matter here.
    Define("ext_RegisterCallbacks", {0, 0, 0, 0});
    EXPECT_EQ(Export<int (*)()>("ext_register_calls")(), registerCalls);
    ExtDisabled = false;
    // The same number works again once the switch is off, so nothing was unbound meanwhile: 0.5 +
    // 1 * 1 + 2 * 2 = 5.5.
    RValue result = Call(plain, {Real(1.0), Real(2.0)});
    EXPECT_EQ(result.val, 0.5 + 1 + 4);
}

TEST(NativeLibraries, DefiningAgainKeepsTheNumberAndTakesTheNewTypes)
{
    // The same file and name share one entry, so a later definition also changes what a number
    // handed out earlier does.
    const int first = Define("ext_r_dd", {1, 1}, true);
    const int again = Define("ext_r_dd", {0, 0}, false);
    EXPECT_EQ(first, again);
    ASSERT_NE(DLL_GetFunc(again), nullptr);
    EXPECT_EQ(DLL_GetFunc(again)->m_argTypes[0], 0);
    EXPECT_EQ(DLL_GetFunc(again)->m_resultType, 0);
    // Had the old text types stayed, the two reals would not have been passed as doubles and the
    // sum would not be 0.5 + 1 + 4.
    RValue result = Call(again, {Real(1.0), Real(2.0)});
    EXPECT_EQ(result.val, 5.5);
}

TEST(NativeLibraries, OnlyPlainNamesInTheBundleOrBesideTheProgramLoad)
{
    const std::string real = std::filesystem::canonical(Runner_FindNativeLibrary(kLibrary)).string();
    TempFolder save;
    // A real library that could be loaded, placed where only the file roots set next lead to it,
    // so a refusal is not for want of the file.
    std::filesystem::copy_file(real, save / "libSaveOnly.so");
    FileRoots roots(save.path(), save.path());
    ConsoleCopy console;
    const std::string escape = "../Resources/" + std::string(kLibrary);
    const std::string backslash = "..\\Resources\\" + std::string(kLibrary);
    for (const std::string& file : {real, escape, backslash, std::string("libSaveOnly.so"), std::string("a..b.so"),
                                    std::string("")}) {
        // Definition and initialisation are separate ways to open a library, so each name is tried
        // through both.
        EXPECT_EQ(Define("ext_r_dd", {0, 0}, false, file.c_str()), -1) << file;
        EXPECT_EQ(DLL_CallInitFunction(file.c_str(), "PreGraphicsInitialisation", ""), -1) << file;
    }
    EXPECT_EQ(DLL_Define(nullptr, "ext_r_dd", 0, 0, nullptr, false), -1);
    EXPECT_NE(console.Text().find("error trying to load"), std::string::npos);
}

// The host's ".so" names first, then the ".dylib" names games made for the
// other naming carry; all of them only in the bundle or beside the program.
TEST(NativeLibraries, ANameThatDoesNotLoadIsTriedAsASharedLibrary)
{
    // The copies are removed when the test ends. pe_f exists under both endings, which is what
    // shows that ".so" is preferred.
    const LibraryCopy plain("pe_d.dylib");
    const LibraryCopy prefixed("libpe_e.dylib");
    const LibraryCopy both("pe_f.so");
    const LibraryCopy bothToo("pe_f.dylib");
    struct Case {
        const char* file;
        const char* found;  // nullptr: not defined
    } const kCases[] = {
        {"ZTTestExtension.dylib", kLibrary},   // "ZTTestExtension.so", then "libZTTestExtension.so"
        {"ZTTestExtension.x.dll", nullptr},
        {"libZTTestExtension.dll", kLibrary},  // "libZTTestExtension.so"
        {"ZTTestExtension", nullptr},          // no extension to replace
        {kLibrary, kLibrary},
        {"pe_d.dll", "pe_d.dylib"},
        {"pe_e.dll", "libpe_e.dylib"},
        {"pe_f.dll", "pe_f.so"},  // the host's name first
        {"pe_g.dll", nullptr},
    };
    for (const Case& c : kCases) {
        const int n = Define("ext_r_dd", {0, 0}, false, c.file);
        EXPECT_EQ(n >= 0, c.found != nullptr) << c.file;
        // A wrong outcome has been reported by the line above; without a number, or without an
        // expected file, there is no entry to look at.
        if (n < 0 || c.found == nullptr) continue;
        const std::string path = DLL_GetFunc(n)->m_pPath;
        // Only the name after the last slash is compared. Without a slash, npos + 1 wraps to 0 and
        // the whole text is compared.
        EXPECT_EQ(path.substr(path.rfind('/') + 1), c.found) << c.file;
        RValue result = Call(n, {Real(1.0), Real(2.0)});
        EXPECT_EQ(result.val, Weigh({{false, 1.0, ""}, {false, 2.0, ""}})) << c.file << " is bound";
    }

    // A ".dylib" name in the save folder is not looked at.
    TempFolder save;
    std::filesystem::copy_file(plain.path(), save / "pe_h.dylib");
    FileRoots roots(save.path(), save.path());
    // The name differs from the copies in the bundle, so only the file in the save folder could
    // have satisfied it.
    EXPECT_EQ(Define("ext_r_dd", {0, 0}, false, "pe_h.dll"), -1);
}

TEST(NativeLibraries, RegisterCallbacksIsCalledAtEachDefinitionWithTheRunnersRoutines)
{
    auto calls = Export<int (*)()>("ext_register_calls");
    auto callback = Export<void* (*)(int)>("ext_callback");
    ASSERT_NE(calls, nullptr);
    const int before = calls();
    ASSERT_GE(Define("ext_RegisterCallbacks", {0, 0, 0, 0}), 0);
    EXPECT_EQ(calls(), before + 1);
    // The library keeps the four pointers in the order it was given them: queue an event with a
    // map, create a map, add a number, add a text.
    EXPECT_EQ(callback(0), reinterpret_cast<void*>(&CreateAsynEventWithDSMap));
    EXPECT_EQ(callback(1), reinterpret_cast<void*>(&CreateDsMap));
    // F_DsMapAdd_Internal is overloaded, so the cast is needed to pick the version whose address
    // is compared.
    EXPECT_EQ(callback(2), reinterpret_cast<void*>(static_cast<bool (*)(int, const char*, double)>(F_DsMapAdd_Internal)));
    EXPECT_EQ(callback(3),
              reinterpret_cast<void*>(static_cast<bool (*)(int, const char*, const char*)>(F_DsMapAdd_Internal)));
    // The name already has an entry by now, and the call is made all the same.
    ASSERT_GE(Define("ext_RegisterCallbacks", {0, 0, 0, 0}), 0);
    EXPECT_EQ(calls(), before + 2);
}

TEST(NativeLibraries, AFreedLibraryKeepsItsNumbersAndItsCallsGiveZero)
{
    // The library is closed below under this name, so the entries of the other tests, bound to
    // kLibrary, are left alone.
    LibraryCopy copy("libZTFreeTest.so");
    const int before = Define("ext_r_dd", {0, 0}, false, "libZTFreeTest.so");
    ASSERT_GE(before, 0);
    RValue result = Call(before, {Real(1.0), Real(1.0)});
    EXPECT_EQ(result.val, 3.5);

    // Returns the number of functions in the table, which closing a library does not lower:
    // entries stay, so numbers already handed out keep their meaning.
    EXPECT_EQ(DLL_Free("libZTFreeTest.so"), function_number);
    // A null library marks the entry as closed, and the call below then gives zero instead of
    // entering code that may be unloaded.
    EXPECT_EQ(DLL_GetFunc(before)->m_pLibrary, nullptr);
    result = Call(before, {Real(1.0), Real(1.0)});
    EXPECT_EQ(result.val, 0.0);

    // Defined again: the old number, still closed; a new function opens the library anew.
    EXPECT_EQ(Define("ext_r_dd", {0, 0}, false, "libZTFreeTest.so"), before);
    result = Call(before, {Real(1.0), Real(1.0)});
    EXPECT_EQ(result.val, 0.0);
    const int fresh = Define("ext_r_d", {0}, false, "libZTFreeTest.so");
    // New entries are added behind the old ones, so a fresh number is larger than one given
    // before.
    ASSERT_GT(fresh, before);
    result = Call(fresh, {Real(2.0)});
    EXPECT_EQ(result.val, 2.5);

    // By its recorded path as well.
    DLL_Free(DLL_GetFunc(fresh)->m_pPath);
    EXPECT_EQ(DLL_GetFunc(fresh)->m_pLibrary, nullptr);
}

TEST(NativeLibraries, InitialisationListsTakeTheFirstPlainNameThatIsThere)
{
    auto preGraphics = Export<const char* (*)(int*)>("ext_pre_graphics");
    ASSERT_NE(preGraphics, nullptr);
    int before = 0;
    preGraphics(&before);
    ConsoleCopy console;
    // Empty places between bars and names that are not there are passed over, so the first list
    // reaches its third name. Names with a folder are refused, and a list with nothing usable
    // gives -1.
    struct Case {
        const char* list;
        int result;
        int calls;
    } const kCases[] = {
        {"|libNoSuch.so||libZTTestExtension.so|libOther.so", 0, 1},
        {"libZTTestExtension.so", 0, 1},
        {"../Resources/libZTTestExtension.so|/tmp/libZTTestExtension.so", -1, 0},
        {"", -1, 0},
        {"||", -1, 0},
    };
    for (const Case& c : kCases) {
        // The list is passed as the argument too, so the text the library remembers tells which
        // call it came from.
        EXPECT_EQ(DLL_CallInitFunctionMulti(c.list, "PreGraphicsInitialisation", c.list), c.result) << c.list;
        int calls = 0;
        const std::string argument = preGraphics(&calls);
        EXPECT_EQ(calls, before + c.calls) << c.list;
        // The library keeps the argument of its latest call, so after a list that called nothing
        // the text would still be that of an earlier case.
        if (c.calls > 0) {
            EXPECT_EQ(argument, c.list);
        }
        before = calls;
    }
    EXPECT_NE(console.Text().find("Failed to initialized extension, tried files: ../Resources/libZTTestExtension.so|"
                                  "/tmp/libZTTestExtension.so.\n"),
              std::string::npos);
    // The first name that is there is the only one tried.
    EXPECT_EQ(DLL_CallInitFunctionMulti("libZTTestExtension.so|libZTFreeTest.so", "no_such_entry", ""), -1);
}

TEST(NativeLibraries, TheOptionsFileHandsItsWholeListOn)
{
    auto preGraphics = Export<const char* (*)(int*)>("ext_pre_graphics");
    int before = 0;
    preGraphics(&before);
    // The section name does not matter, and each section that has the key makes its own call, so
    // [A] and [B] together make two. A null argument means that no call is expected and the text
    // is not compared.
    struct Case {
        const char* text;
        int calls;
        const char* argument;
    } const kCases[] = {
        {"[Mac]\nPreGraphicsInitFile=|libNoSuch.so|libZTTestExtension.so\nPreGraphicsInitArg=from ini\n", 1,
         "from ini"},
        {"[Other]\nPreGraphicsInitFile=libZTTestExtension.so\n", 1, ""},  // no argument: an empty text
        {"[A]\nPreGraphicsInitFile=libZTTestExtension.so\n[B]\nPreGraphicsInitFile=libZTTestExtension.so\n", 2, ""},
        {"[Mac]\nPreGraphicsInitFile=../Resources/libZTTestExtension.so\n", 0, nullptr},
    };
    for (const Case& c : kCases) {
        IniFile ini;
        ini.SetText(c.text);
        Platform_SetupM(&ini);
        int calls = 0;
        // Read in the same call as the counter, so the text and the count describe the same
        // moment.
        const std::string argument = preGraphics(&calls);
        EXPECT_EQ(calls, before + c.calls) << c.text;
        if (c.argument != nullptr) {
            EXPECT_EQ(argument, c.argument) << c.text;
        }
        // The counter keeps running over the cases, so each one is measured from where the last
        // ended.
        before = calls;
    }
}

}  // namespace
}  // namespace extensions_test
