// Extension packages: the chunk read into packages, files, functions and
// options; the queries by name and id; the options as values; the binding
// of every native function to the id tables; initialisation and finalisation.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Extension/Extension_Class.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Extension/Support_DLL.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Script/Script_Main.h"
#include "Files/Code/Code_Array.h"
#include "extensions_fixture.h"
#include "gamedata/Description.h"
#include "support/collector.h"
#include "support/extension_image.h"
#include "support/game_image.h"
#include "support/script_image.h"
#include "support/value_makers.h"

namespace extensions_test {
namespace {

using gamedata::ExtensionFile;
using gamedata::ExtensionOption;
using gamedata::ExtensionPackage;
using test_support::Function;
using test_support::Package;

// Shared setup for the tests that load packages. Each test fills the global package table through
// m_image, and TearDown drops scripts first and leftover objects after them. The classes test
// above the chunk section does without this fixture because it builds its objects on the stack.
class Packages : public ::testing::Test {
protected:
    void SetUp() override { test_support::ResetCollector(); }
    void TearDown() override
    {
        // Runs after tests that loaded no script as well, and a second time after the
        // initialisation test, which frees its scripts itself, so it has to cope with an empty
        // script table.
        Script_Free();
        test_support::FreeLeftoverObjects();
    }

    // Fixture members are destroyed after TearDown has returned, so the image is still there while
    // scripts and objects are being freed.
    test_support::ExtensionImage m_image;
};

// --- the classes

TEST(ExtensionClasses, ListsResizeAndLookUpInOrder)
{
    CExtensionFile file;
    file.SetFunctionsCount(3);
    // Gives index 0 "twin" with id 10, index 1 "other" with id 11 and index 2 "twin" with id 12.
    // The repeated name is there to show which of two matches a search returns.
    for (int i = 0; i < 3; ++i) {
        file.GetFunction(i)->SetName(i == 2 ? "twin" : (i == 0 ? "twin" : "other"));
        file.GetFunction(i)->m_id = 10 + i;
    }
    // With a duplicate name the earliest entry wins: id 10 comes back, not 12.
    EXPECT_EQ(file.FunctionFindName("twin")->m_id, 10);
    EXPECT_EQ(file.FunctionFindId(11)->m_pName, std::string("other"));
    EXPECT_EQ(file.FunctionFindName("absent"), nullptr);
    // Valid indices run from 0 to count - 1, so 3 is the first one outside a list of three. Both
    // ends answer with null instead of reading past the list.
    EXPECT_EQ(file.GetFunction(3), nullptr);
    EXPECT_EQ(file.GetFunction(-1), nullptr);
    // Shrinking keeps the front of the list and drops the tail, so the entry with id 12 at index 2
    // can no longer be found.
    file.SetFunctionsCount(1);
    EXPECT_EQ(file.m_functionsCount, 1);
    EXPECT_EQ(file.FunctionFindId(12), nullptr);
    // A negative count is taken as zero and leaves an empty list.
    file.SetFunctionsCount(-4);
    EXPECT_EQ(file.m_functionsCount, 0);

    // A new function starts with an argument count of -1, which can be told apart from a function
    // declared with 0 arguments. Its result and argument types start as real.
    CExtensionFunction fresh;
    EXPECT_EQ(fresh.m_argCount, -1);
    EXPECT_EQ(fresh.m_returnType, CExtensionFunction::kReal);
    EXPECT_EQ(fresh.GetArgType(0), CExtensionFunction::kReal);
    fresh.SetArgType(16, CExtensionFunction::kString);  // outside: ignored
    // 15 is the last of the 16 type slots. It is read back below to prove that the slot works
    // while its neighbour 16 is refused.
    fresh.SetArgType(15, CExtensionFunction::kString);
    EXPECT_EQ(fresh.GetArgType(16), CExtensionFunction::kReal);
    EXPECT_EQ(fresh.GetArgType(-1), CExtensionFunction::kReal);
    EXPECT_EQ(fresh.GetArgType(15), CExtensionFunction::kString);
    fresh.SetName("f");
    fresh.m_id = 9;
    CExtensionFunction copy;
    // Assign has to duplicate the name: the text is equal but the pointer differs, so the copy
    // does not lean on the source's string. The last type slot is checked as well, to show that
    // the type table is copied to its end.
    copy.Assign(fresh);
    EXPECT_STREQ(copy.m_pName, "f");
    EXPECT_NE(copy.m_pName, fresh.m_pName);
    EXPECT_EQ(copy.m_id, 9);
    EXPECT_EQ(copy.GetArgType(15), CExtensionFunction::kString);

    CExtensionPackage package;
    ASSERT_NE(package.m_pFolder, nullptr);
    const std::string folder = package.m_pFolder;
    // rfind with position 0 can match only at the start, so this is a prefix test. It must stop
    // the test on failure, because the number after the four letters of "temp" is parsed next and
    // std::stoi throws when there are no digits.
    ASSERT_EQ(folder.rfind("temp", 0), 0u) << folder;
    EXPECT_LT(std::stoi(folder.substr(4)), 999);
}

// --- the chunk

TEST_F(Packages, TheChunkFillsPackagesFilesFunctionsAndOptions)
{
    // The arguments after the name are the id, the argument types, the result type and the
    // external name, as the checks on function a below show. The last argument of Package is the
    // folder.
    ExtensionPackage first = Package("First", "first.so", {Function("a", 3, {1, 2}, 1, "a_native")}, "fold");
    first.files.push_back(std::nullopt);  // an empty place
    // Eighteen types are two more than a function record keeps, so this function tests both the
    // stored count and the cut-off type list.
    gamedata::ExtensionFunction many = Function("many", 4, std::vector<int32_t>(18, 1));
    many.kind = 12;
    // The final function's name comes before the init function's in this initialiser; the checks
    // on the second file confirm which is which.
    first.files.push_back(ExtensionFile{"second.hvl", "fin", "ini", 2, {many}});
    first.options = {ExtensionOption{"flag", "True", 0}, std::nullopt, ExtensionOption{"speed", "0.1", 1}};
    // The middle package is an empty place, so that the index of the third one shows whether
    // places are kept or closed up.
    ASSERT_TRUE(m_image.Load({first, std::nullopt, Package("Third", "", {})}));

    // The count includes the empty place, whose entry is null. Code that walks this table must
    // test each entry before using it.
    ASSERT_EQ(Extension_Main_number, 3);
    EXPECT_EQ(Extension_Main_items[1], nullptr);
    const CExtensionPackage* p = Extension_Main_items[0];
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->m_pName, "First");
    EXPECT_STREQ(p->m_pFolder, "fold");
    // An empty place in the file list still counts, but unlike an empty package it becomes a real
    // object with no functions, so GetInclude(1) can be dereferenced.
    ASSERT_EQ(p->m_includesCount, 3);
    const CExtensionFile* f = p->GetInclude(0);
    EXPECT_STREQ(f->m_pFileName, "first.so");
    ASSERT_EQ(f->m_functionsCount, 1);
    const CExtensionFunction* a = f->GetFunction(0);
    EXPECT_STREQ(a->m_pName, "a");
    EXPECT_STREQ(a->m_pExternalName, "a_native");
    EXPECT_EQ(a->m_id, 3);
    EXPECT_EQ(a->m_returnType, 1);
    EXPECT_EQ(a->m_argCount, 2);
    EXPECT_EQ(a->GetArgType(0), 1);
    EXPECT_EQ(a->GetArgType(1), 2);
    EXPECT_EQ(p->GetInclude(1)->m_functionsCount, 0);  // the empty place
    const CExtensionFile* second = p->GetInclude(2);
    EXPECT_STREQ(second->m_pInitFunction, "ini");
    EXPECT_STREQ(second->m_pFinalFunction, "fin");
    EXPECT_EQ(second->m_kind, 2);
    // Only the first 16 argument types are kept; the count is the chunk's.
    EXPECT_EQ(second->GetFunction(0)->m_argCount, 18);
    EXPECT_EQ(second->GetFunction(0)->GetArgType(15), 1);
    EXPECT_EQ(second->GetFunction(0)->m_kind, 12);
    ASSERT_EQ(p->m_optionsCount, 3);
    // "speed" stands at index 2, behind the unnamed option at index 1, so the search has to step
    // over a null name without comparing it.
    EXPECT_STREQ(p->OptionFindName("speed")->m_pValue, "0.1");
    EXPECT_EQ(p->OptionFindName("speed")->m_kind, 1);
    EXPECT_EQ(p->GetOption(1)->m_pName, nullptr);
    // The package-wide searches go through the files in turn. This function is in the third file,
    // behind an empty one, and both searches must return the very object the file holds, not a
    // copy.
    EXPECT_EQ(p->FunctionFindId(4), second->GetFunction(0));
    EXPECT_EQ(p->FunctionFindName("many"), second->GetFunction(0));
}

// Damages one word of a valid image at a time and expects the load to fail as a whole, leaving no
// half-filled package table behind.
TEST_F(Packages, EveryOffsetAndCountMustFitTheChunk)
{
    // Words of the chunk as the writer lays out one package with one file of
    // one function and one option: [0] count, [1] package offset, then the
    // package record {folder, name, class, file list, option list}.
    const ExtensionPackage one = Package("P", "p.so", {Function("f", 0, {2})});
    // One kind of damage: patch receives the finished image and the position at which the chunk
    // starts in it, and overwrites a word in place.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&, size_t)> patch;
    };
    // Words are written and read with memcpy because a position in a byte vector need not be
    // aligned for a 32-bit access.
    auto put = [](std::vector<uint8_t>& image, size_t at, uint32_t value) { std::memcpy(&image[at], &value, 4); };
    auto word = [](const std::vector<uint8_t>& image, size_t at) {
        uint32_t v;
        std::memcpy(&v, &image[at], 4);
        return v;
    };
    // Offsets in the chunk count from the start of the image, so a word read from one record can
    // index the image directly. Some values are picked to wrap: 0x40000000 packages at 4 bytes
    // each make 0x100000000, which is 0 in 32 bits, and 0xFFFFFFF0 plus a 20-byte package record
    // ends at 4. A range check done in 32-bit arithmetic would let both through.
    const Case kCases[] = {
        {"package count", [&](auto& image, size_t chunk) { put(image, chunk, 0x40000000u); }},
        {"package before the chunk", [&](auto& image, size_t chunk) { put(image, chunk + 4, 8); }},
        {"package past the image", [&](auto& image, size_t chunk) { put(image, chunk + 4, 0xFFFFFFF0u); }},
        {"name past the image",
         [&](auto& image, size_t chunk) { put(image, word(image, chunk + 4) + 4, uint32_t(image.size() + 4)); }},
        {"file count",
         [&](auto& image, size_t chunk) { put(image, word(image, word(image, chunk + 4) + 12), 0x10000000u); }},
        {"function count",
         [&](auto& image, size_t chunk) {
             // Follows package word 3 to the file list, whose word 0 is the count and word 1 the
             // offset of the first file. The function count sits 16 bytes into that file record.
             const uint32_t list = word(image, word(image, chunk + 4) + 12);
             put(image, word(image, list + 4) + 16, 0x7FFFFFFFu);
         }},
        {"argument count",
         [&](auto& image, size_t chunk) {
             // One level deeper than the case before: the word after the function count, at 20,
             // leads to the first function, and the argument count lies 20 bytes into that record.
             const uint32_t list = word(image, word(image, chunk + 4) + 12);
             const uint32_t file = word(image, list + 4);
             put(image, word(image, file + 20) + 20, 0xFFFFFFFFu);
         }},
        {"function record at 0",
         [&](auto& image, size_t chunk) {
             // A function offset of 0 makes the load fail; it is not read as an empty place in the
             // list.
             const uint32_t list = word(image, word(image, chunk + 4) + 12);
             put(image, word(image, list + 4) + 20, 0);
         }},
        {"option list past the chunk",
         [&](auto& image, size_t chunk) { put(image, word(image, chunk + 4) + 16, uint32_t(image.size() - 2)); }},
    };
    // The nine cases share one m_image, so each load also has to start cleanly after the failure
    // before it.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(m_image.Load({one}, c.patch));
        EXPECT_EQ(Extension_Main_number, 0);
        EXPECT_EQ(Extension_Main_items, nullptr);
    }
    // The same package without a patch loads, which shows that the refusals above came from the
    // changed words and not from the description.
    EXPECT_TRUE(m_image.Load({one}));
    EXPECT_EQ(Extension_Main_number, 1);
}

// --- queries

TEST_F(Packages, FunctionsAreFoundByNameAndId)
{
    // Ids and names overlap on purpose: "neg" and "twice" occur in both packages, and the ids 2
    // and 7 are each used twice.
    ExtensionPackage first = Package("First", "a.so", {Function("neg", -5), Function("twice", 2, {2, 2})});
    // An unnamed function that shares id 7 with "id7" in the second package, placed so that a
    // search by id meets it first.
    first.files[0]->functions.push_back(Function("", 7));
    ExtensionPackage second = Package("Second", "b.so", {Function("neg", 4), Function("twice", 9, {2}),
                                                         Function("id7", 7), Function("late", 2, {2, 2, 2})});
    ASSERT_TRUE(m_image.Load({std::nullopt, first, second}));

    // A search by name passes over negative ids: "neg" is -5 in the first package, so the 4 from
    // the second is returned. "twice" stops at its first match, 2, and does not reach 9. A miss
    // and a null name both give -1.
    struct NameCase {
        const char* name;
        int id;
    } const kNames[] = {{"neg", 4}, {"twice", 2}, {"late", 2}, {"absent", -1}, {nullptr, -1}};
    for (const NameCase& c : kNames) EXPECT_EQ(Extension_Function_GetId(c.name), c.id) << (c.name ? c.name : "null");

    // A search by id does accept negative ids, so -5 finds "neg". Id 2 belongs to "twice" and
    // "late" and gives the earlier one with its 2 arguments, and for id 7 the unnamed function is
    // not the answer. An unknown id gives -100 arguments and a null name.
    struct IdCase {
        int id;
        int arguments;
        const char* name;
    } const kIds[] = {{2, 2, "twice"}, {7, 0, "id7"}, {-5, 0, "neg"}, {4, 0, "neg"}, {100, -100, nullptr}};
    for (const IdCase& c : kIds) {
        EXPECT_EQ(Extension_Function_GetArguments(c.id), c.arguments) << c.id;
        const char* name = Extension_Function_GetName(c.id);
        // A std::string must not be built from a null pointer, so null on either side is turned
        // into the same marker text before comparing.
        EXPECT_EQ(name == nullptr ? std::string("(null)") : std::string(name),
                  c.name == nullptr ? std::string("(null)") : std::string(c.name))
            << c.id;
    }
    // The index counts the empty place in front: First is 1 and Second is 2. The comparison is
    // case-sensitive.
    EXPECT_EQ(Extension_FindName("Second"), 2);
    EXPECT_EQ(Extension_FindName("second"), -1);
    EXPECT_EQ(Extension_FindName(nullptr), -1);
    // The registry finds extension functions by name in their own id range.
    int id = 0;
    // Extension ids start at 500000 in the registry, so "late" with id 2 becomes 500002. The next
    // check goes the other way: 500009 is id 9, the second "twice", which has one argument.
    EXPECT_TRUE(Code_Function_Find("late", &id));
    EXPECT_EQ(id, 500002);
    EXPECT_EQ(Function_GetArguments(500009), 1);
}

// Kind 0 reads as a bool, 1 as a real and 2 as a string; another kind, such as 7, gives undefined.
// Only the exact text "True" is true, so "true" and "1" are both false, and a real that does not
// parse gives 0.
TEST_F(Packages, OptionsReadAsTheirKind)
{
    ExtensionPackage package = Package("Opts", "o.so", {});
    package.options = {ExtensionOption{"yes", "True", 0},   ExtensionOption{"lower", "true", 0},
                       ExtensionOption{"one", "1", 0},      ExtensionOption{"tenth", "0.1", 1},
                       ExtensionOption{"junk", "x", 1},     ExtensionOption{"text", "hello", 2},
                       ExtensionOption{"odd", "5", 7},      ExtensionOption{"empty", "", 2}};
    ASSERT_TRUE(m_image.Load({package, Package("Bare", "b.so", {})}));

    struct Case {
        const char* name;
        uint32_t kind;
        double real;
        const char* text;
    } const kCases[] = {
        {"yes", VALUE_BOOL, 1, nullptr},
        {"lower", VALUE_BOOL, 0, nullptr},
        {"one", VALUE_BOOL, 0, nullptr},
        {"tenth", VALUE_REAL, static_cast<double>(0.1f), nullptr},  // the nearest float, widened
        {"junk", VALUE_REAL, 0, nullptr},
        {"text", VALUE_STRING, 0, "hello"},
        {"empty", VALUE_STRING, 0, ""},
        {"odd", VALUE_UNDEFINED, 0, nullptr},
        {"absent", VALUE_UNDEFINED, 0, nullptr},
    };
    for (const Case& c : kCases) {
        // Starts from 77 so that an undefined answer must have been written by the call and cannot
        // be a value left in place.
        RValue value = Real(77.0);
        Extension_Option_GetValue(0, c.name, value);
        EXPECT_EQ(value.kind, c.kind) << c.name;
        // Text is compared through its own path, and an undefined result has its kind checked but
        // not its number, which carries no meaning.
        if (c.kind == VALUE_STRING) {
            EXPECT_EQ(TextOf(value), c.text) << c.name;
        } else if (c.kind != VALUE_UNDEFINED) {
            EXPECT_EQ(value.val, c.real) << c.name;
        }
        FREE_RValue(&value);
    }
    // Guards the "tenth" case: 0.1f widened is about 0.1000000015, which differs from the double
    // 0.1. If the two were equal, that case could not tell a float conversion from a double one.
    EXPECT_NE(0.1, static_cast<double>(0.1f));

    // Package 1 exists without options and counts 0, while 2 and -1 name no package and count -1.
    // The same split decides below between an empty array or struct and undefined.
    struct CountCase {
        int package;
        int count;
    } const kCounts[] = {{0, 8}, {1, 0}, {2, -1}, {-1, -1}};
    for (const CountCase& c : kCounts) {
        EXPECT_EQ(Extension_Option_GetCount(c.package), c.count) << c.package;
        RValue value = Real(1.0);
        Extension_Option_GetValue(c.package, "yes", value);
        EXPECT_EQ(value.kind, c.package == 0 ? VALUE_BOOL : VALUE_UNDEFINED) << c.package;
        // Reusing value without freeing it is fine here, since it holds a bool or undefined and
        // neither owns memory. The array and the struct that follow do, so each is freed.
        Extension_Option_GetNames(c.package, value);
        EXPECT_EQ(value.kind, c.count >= 0 ? VALUE_ARRAY : VALUE_UNDEFINED) << c.package;
        FREE_RValue(&value);
        SetUndefined(&value);
        Extension_Option_GetOptions(c.package, value);
        EXPECT_EQ(value.kind, c.count >= 0 ? VALUE_OBJECT : VALUE_UNDEFINED) << c.package;
        FREE_RValue(&value);
    }
}

TEST_F(Packages, AllOptionsAsAStructAndTheirNamesAsAnArray)
{
    ExtensionPackage package = Package("Opts", "o.so", {});
    package.options = {ExtensionOption{"flag", "True", 0}, ExtensionOption{"speed", "2.5", 1},
                       ExtensionOption{"title", "Hi", 2}};
    ASSERT_TRUE(m_image.Load({package}));

    RValue names = MakeValue(VALUE_UNDEFINED);
    Extension_Option_GetNames(0, names);
    ASSERT_EQ(names.kind, VALUE_ARRAY);
    // The length has to be right before the loop indexes the array. The names come in the order of
    // the chunk.
    ASSERT_EQ(names.pRefArray->m_length, 3);
    const char* const kNames[] = {"flag", "speed", "title"};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(TextOf(names.pRefArray->m_Array[i]), kNames[i]);
    FREE_RValue(&names);

    RValue options = MakeValue(VALUE_UNDEFINED);
    Extension_Option_GetOptions(0, options);
    ASSERT_EQ(options.kind, VALUE_OBJECT);
    const RValue* flag = options.pObj->FindValue("flag");
    const RValue* speed = options.pObj->FindValue("speed");
    const RValue* title = options.pObj->FindValue("title");
    // Stops here if a member is missing, before the pointers are dereferenced.
    ASSERT_TRUE(flag && speed && title);
    EXPECT_EQ(flag->kind, VALUE_BOOL);
    EXPECT_EQ(flag->val, 1.0);
    EXPECT_EQ(speed->val, 2.5);
    EXPECT_EQ(TextOf(*title), "Hi");
}

// --- binding

TEST_F(Packages, BindingFillsTheIdTablesForNativeFilesOnly)
{
    // "add" is the one function here with a usable id. -3 lies below the table and 1 << 22, which
    // is 4194304, above the accepted range, so neither may enlarge it.
    const ExtensionPackage native =
        Package("Native", kLibrary, {Function("add", 1, {2, 2}, 2, "ext_r_dd"), Function("neg", -3, {}, 2, "ext_r_void"),
                                     Function("huge", 1 << 22, {}, 2, "ext_r_void")});
    const ExtensionPackage scripts = Package("Scripts", "helpers.hvl", {Function("helper", 2, {2}, 2, "ext_r_d")});
    // Id 40 is higher than the other usable ids, so if packages in the runner's folder were
    // counted, maxfunction would come out as 40 and not 3.
    const ExtensionPackage runner = Package("Runner", kLibrary, {Function("own", 40, {}, 2, "ext_r_void")},
                                            EXTENSION_RUNNER_FOLDER);
    const ExtensionPackage missing = Package("Missing", "libNoSuchLibrary.so", {Function("gone", 3, {2}, 2, "g")});
    ASSERT_TRUE(m_image.Load({native, scripts, runner, missing}));
    // Binding works on the packages already in the global table, so it has to follow a successful
    // load.
    Extension_PrePrepare();

    // The runner's own package and out-of-range ids do not count.
    EXPECT_EQ(maxfunction, 3);
    // Kind -1 means the id has no entry, and kind 0 an entry from a native file. bound tells
    // whether calllist holds a usable number, and called whether the call functions accept the id
    // at all. Id 3 is the mixed case: accepted but not bound.
    struct Case {
        int n;
        int kind;
        bool bound;  // a native number
        bool called;
    } const kCases[] = {
        {0, -1, false, false}, {1, 0, true, true}, {2, -1, false, false},  // the script file is not bound
        {3, 0, false, true},                                                // bound to nothing: calls give 0
        {4, -1, false, false}, {-1, -1, false, false}, {40, -1, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(Extension_Function_GetKind(c.n), c.kind);
        EXPECT_EQ(Extension_Function_GetCode(c.n), nullptr);
        // calllist has entries for 0 to maxfunction, so -1, 4 and 40 must not be used as an index.
        if (c.n >= 0 && c.n <= maxfunction) {
            EXPECT_EQ(calllist[c.n] >= 0, c.bound);
        }
        // The 9 shows whether a call wrote anything: a refused id leaves it alone, id 3 turns it
        // into 0 and "add" gives 5.5. One check after both calls is enough for the refusals, since
        // neither may have touched it.
        RValue result = Real(9.0);
        RValue args[2] = {Real(1.0), Real(2.0)};
        EXPECT_EQ(Extension_Call_DLL_Function(nullptr, nullptr, c.n, 2, args, result), c.called);
        // Ext_Call takes the id as scripts know it, with the base added, and must treat it just
        // like the direct call above.
        EXPECT_EQ(Ext_Call(nullptr, nullptr, FUNCTION_ID_EXTENSION_BASE + c.n, 2, args, result), c.called);
        EXPECT_EQ(result.val, c.called ? (c.bound ? 5.5 : 0.0) : 9.0);
    }
    // Each bound id keeps a link to its function record, and the record one to its package, so a
    // call can be traced back to the extension it came from.
    ASSERT_NE(callextfuncs[1], nullptr);
    EXPECT_STREQ(callextfuncs[1]->m_pName, "add");
    EXPECT_EQ(callextfuncs[1]->m_pPackage, Extension_Main_items[0]);
    EXPECT_EQ(callextfuncs[2], nullptr);
    // A missing library leaves the kind at 0 and the number negative. Code that tests callkind
    // alone would take id 3 for callable.
    EXPECT_EQ(callkind[3], 0);
    EXPECT_LT(calllist[3], 0);
}

TEST_F(Packages, NoPackagesBindNothing)
{
    // Clears the global table first, so the result does not depend on packages loaded earlier in
    // the process.
    FINALIZE_Extension_Main();
    Extension_PrePrepare();
    // 0 is also what maxfunction would be if id 0 were the highest one bound, so the kind of id 0
    // is checked too.
    EXPECT_EQ(maxfunction, 0);
    EXPECT_EQ(Extension_Function_GetKind(0), -1);
    RValue result = Real(1.0);
    EXPECT_FALSE(Extension_Call_DLL_Function(nullptr, nullptr, 0, 0, nullptr, result));
    // Having nothing to run counts as success for both steps.
    EXPECT_TRUE(Extension_Initialize());
    EXPECT_TRUE(Extension_Finalize());
}

// --- initialisation and finalisation

TEST_F(Packages, InitialisationAndFinalisationRunEveryFilesFunctions)
{
    // These counters live in the test library itself, so they show that its functions really ran
    // and not merely that a name was found.
    auto initCalls = Export<double (*)()>("ext_init_calls");
    auto finalCalls = Export<double (*)()>("ext_final_calls");
    ASSERT_NE(initCalls, nullptr);
    ExtensionPackage native = Package("Native", kLibrary, {Function("ext_init", 0), Function("ext_final", 1)});
    native.files[0]->initFunction = "ext_init";
    native.files[0]->finalFunction = "ext_final";
    // The runner's own package binds nothing, yet its functions are looked for.
    ExtensionPackage runner = Package("Runner", kLibrary, {Function("own_init", 5)}, EXTENSION_RUNNER_FOLDER);
    runner.files[0]->initFunction = "own_init";
    // A script of the game named "hvl_Script_" + the name runs in place of a function.
    ExtensionPackage scripted = Package("Scripted", "s.hvl", {});
    // "made" is not in this package's function list, so it can be found only through the script
    // hvl_Script_made that is loaded below.
    scripted.files[0]->initFunction = "made";
    scripted.files[0]->finalFunction = "made";
    ASSERT_TRUE(m_image.Load({native, runner, scripted}));
    Extension_PrePrepare();

    test_support::ScriptImageBuilder scripts;
    const uint32_t text = scripts.Text("");
    const uint32_t chunk = scripts.Chunk({scripts.Script("hvl_Script_made", text)});
    // The chunk position was taken before the bytes are moved out. The vector is not resized
    // afterwards, so the pointers handed to Script_Load stay valid until the scripts are freed at
    // the end of the test.
    std::vector<uint8_t> bytes = std::move(scripts.bytes());
    ASSERT_TRUE(Script_Load(bytes.data() + chunk, static_cast<uint32_t>(bytes.size() - chunk), bytes.data(),
                            bytes.size()));

    // The library keeps its counts between tests in one process, so the checks compare differences
    // and not absolute values.
    const double inits = initCalls();
    const double finals = finalCalls();
    ZTErrorCapture capture;
    EXPECT_TRUE(Extension_Initialize());
    EXPECT_TRUE(Extension_Finalize());
    // The streamed part is evaluated only when the check fails, that is, when there is a message,
    // so front() is not called on an empty list.
    EXPECT_TRUE(capture.messages().empty()) << capture.messages().front();
    // Exactly one more call each: the runner's and the scripted package must not reach ext_init or
    // ext_final.
    EXPECT_EQ(initCalls(), inits + 1);
    EXPECT_EQ(finalCalls(), finals + 1);
    Script_Free();  // before the image its names lie in
}

// An init or final function that cannot be found gives one error and a false result, and the
// packages after it are not run.
TEST_F(Packages, AMissingFunctionIsReportedAndStopsTheRest)
{
    auto initCalls = Export<double (*)()>("ext_init_calls");
    // The runner's own packages are looked through too.
    ExtensionPackage broken = Package("Broken", kLibrary, {Function("ext_init", 0)}, EXTENSION_RUNNER_FOLDER);
    broken.files[0]->initFunction = "nowhere";
    broken.files[0]->finalFunction = "gone";
    // This package is valid by itself. Its counter would rise if initialisation went on past the
    // broken one.
    ExtensionPackage later = Package("Later", kLibrary, {Function("ext_init", 0)});
    later.files[0]->initFunction = "ext_init";
    ASSERT_TRUE(m_image.Load({broken, later}));
    Extension_PrePrepare();
    const double inits = initCalls();
    ZTErrorCapture capture;
    EXPECT_FALSE(Extension_Initialize());
    // Finalisation still works through the packages after a failed initialisation and reports its
    // own missing function.
    EXPECT_FALSE(Extension_Finalize());
    // Exactly two messages, one per step. The size must hold before the entries are indexed.
    ASSERT_EQ(capture.messages().size(), 2u);
    EXPECT_NE(capture.messages()[0].find("Could not locate initialization function nowhere"), std::string::npos);
    EXPECT_NE(capture.messages()[1].find("Could not locate finalization function gone"), std::string::npos);
    EXPECT_EQ(initCalls(), inits);
}

}  // namespace
}  // namespace extensions_test

namespace extensions_test {
namespace {

// The fuzz target's extension seed is a game that loads and binds, so that
// mutations start from every record form.
TEST(ExtensionChunk, TheFuzzSeedLoadsAndBinds)
{
    const std::filesystem::path seed =
        std::filesystem::path(PELLARY_SOURCE_DIR) / "tests" / "fuzz" / "seeds" / "extensions.json";
    std::ifstream in(seed);
    ASSERT_TRUE(in) << seed;
    std::stringstream json;
    json << in.rdbuf();
    gamedata::GameDataWriter w;
    std::optional<gamedata::DebugDataWriter> debug;
    gamedata::ReadDescription(json.str(), seed.parent_path(), w, debug);
    {
        // The game lives in an inner block, so it is already destroyed when the package table is
        // cleared below.
        test_support::GameImage game;
        ASSERT_TRUE(game.Load(w.Build()));
        ASSERT_EQ(Extension_Main_number, 3);
        EXPECT_EQ(Extension_Main_items[1], nullptr);
        EXPECT_EQ(maxfunction, 2);
        EXPECT_EQ(Extension_Function_GetKind(1), -1);  // in a script file
        EXPECT_EQ(Extension_Function_GetKind(2), 0);   // its library is missing
        // The same state as for the missing library in the binding test: the kind is 0 but no
        // native number is set.
        EXPECT_LT(calllist[2], 0);
        EXPECT_EQ(Extension_Function_GetId("negative"), -1);
        EXPECT_EQ(Extension_Option_GetCount(2), 3);
    }
    FINALIZE_Extension_Main();
}

}  // namespace
}  // namespace extensions_test
