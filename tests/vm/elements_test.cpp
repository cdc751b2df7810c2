// Element reads, writes and read-modify-writes of the arrays of the locals,
// self, other (structs and instances) and the global object: the fast loop's
// records and the handlers' direct road give what the general road gives
// (a traced run takes it for every read and write), value and reports alike,
// for every element the general road treats apart: outside the array, below
// it, a missing variable, one that holds no array, a string, an array or an
// accessor in the element, a shared array, a built-in variable, a managed
// instance and an immutable array.
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "Files/Code/VM_FastOps.h"
#include "Files/Object/Object_Main.h"
#include "support/running_room.h"
#include "vm_fixture.h"

namespace vm_test {
namespace {

// Where a case's arrays live.
struct Holder {
    const char* name;
    const char* scope;  // the assembler's scope
    bool instance;      // self and other are instances rather than structs
};
const Holder kHolders[] = {
    {"self struct", "self", false}, {"self instance", "self", true}, {"other struct", "other", false},
    {"other instance", "other", true}, {"global", "global", false}, {"local", "local", false},
};

// The roads a program's variable accesses can take: a debugger's watch runs
// the debugging loop with a count of instructions left.
enum class Road { Fast, Debugging, General, Watch };
const char* RoadName(Road road)
{
    return road == Road::Fast        ? "fast loop"
           : road == Road::Debugging ? "debugging loop"
           : road == Road::Watch     ? "a watch"
                                     : "general road";
}

struct Outcome {
    std::string value;
    std::vector<std::string> messages;
    std::string log;  // what accessors and built-ins were asked
    bool operator==(const Outcome&) const = default;
};

std::string s_log;

// An accessor whose reads give index * 10 + 1 and whose writes are logged.
ZTRValue& GetProperty(CInstance*, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto& out = reinterpret_cast<RValue&>(result);
    const auto* index = reinterpret_cast<RValue*>(args[0]);
    FREE_RValue(&out);
    out = Real(static_cast<double>(index->v64) * 10 + 1);
    s_log += "get " + std::to_string(index->v64) + ";";
    return result;
}
ZTRValue& SetProperty(CInstance*, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    const auto* value = reinterpret_cast<RValue*>(args[0]);
    const auto* index = reinterpret_cast<RValue*>(args[1]);
    char text[64];
    std::snprintf(text, sizeof text, "set %lld = %g;", static_cast<long long>(index->v64), REAL_RValue(value));
    s_log += text;
    return result;
}

// The built-in array variable "vm_rows" of instances (slot 0): the same.
bool GetRows(CInstance*, int index, RValue* out)
{
    FREE_RValue(out);
    *out = Real(index * 10.0 + 1);
    s_log += "row " + std::to_string(index) + ";";
    return true;
}
bool SetRows(CInstance*, int index, RValue* value)
{
    char text[64];
    std::snprintf(text, sizeof text, "row %d = %g;", index, REAL_RValue(value));
    s_log += text;
    return true;
}

// What a case prepares before it runs, beside its program.
enum class Prepared { None, Accessor, Managed, ManagedGuarded, Immutable, NoOther };

struct Case {
    std::string name;
    std::string program;  // "H." names the holder's scope
    Prepared setup = Prepared::None;
    int record = -1;  // a fast record the fast loop must take, or -1
};

class Elements : public VMTest, public test_support::RunningRoom {
protected:
    void SetUp() override
    {
        VMTest::SetUp();
        Object_Init();
        EnterRoom();
        m_object = Object_Add();
        FINALIZE_Variable_BuiltIn();
        Variable_BuiltIn_Add("vm_rows", GetRows, SetRows, true);
        g_nStartGlobalVariables = builtin_numb;
    }
    void TearDown() override
    {
        g_enableManagedObjects = false;
        g_nManagedObjectGuard = 0;
        g_fVMDebug = false;
        FINALIZE_Variable_BuiltIn();
        g_nStartGlobalVariables = 0;
        LeaveRoom();
        VMTest::TearDown();
    }

    static std::string ForHolder(const std::string& program, const Holder& holder)
    {
        std::string text = program;
        for (size_t at = text.find("H."); at != std::string::npos; at = text.find("H.", at))
            text.replace(at, 2, std::string(holder.scope) + ".");
        return text;
    }

    // Fresh holders for one run: self, other and the global object, with what the case prepares.
    void FreshHolders(const Holder& holder, Prepared setup)
    {
        Object_Data(m_object)->m_Flags &= ~OBJECT_FLAG_MANAGED;
        g_enableManagedObjects = false;
        g_nManagedObjectGuard = 0;
        const auto make = [&]() -> ZTObjectBase* {
            if (holder.instance) return Spawn(m_object);
            return ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        };
        m_self = make();
        m_other = setup == Prepared::NoOther ? nullptr : make();
        g_pGlobal = ZTObjectBase::Alloc(16, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        g_pScopeHead = g_pGlobal;
        ZTObjectBase* target = std::string(holder.scope) == "other" ? m_other : std::string(holder.scope) == "global"
                                                                                    ? g_pGlobal
                                                                                    : m_self;
        if (target == nullptr) return;
        switch (setup) {
        case Prepared::Accessor: {
            RValue property = MakeValue(VALUE_UNDEFINED);
            RValue_AssignProperty(&property, target, GetProperty, SetProperty);
            Place(target, "p", property);
            break;
        }
        case Prepared::Managed:
        case Prepared::ManagedGuarded:
        case Prepared::Immutable: {
            RValue array = MakeValue(VALUE_ARRAY);
            array.pRefArray = ARRAY_RefAlloc();
            Array_Grow(array.pRefArray, 3);
            for (int k = 0; k < 3; ++k) array.pRefArray->m_Array[k] = Real(k + 1.5);
            if (setup == Prepared::Immutable) array.pRefArray->m_arrayFlags |= ARRAY_FLAG_IMMUTABLE;
            Place(target, "a", array);
            if (setup != Prepared::Immutable) {
                Object_Data(m_object)->m_Flags |= OBJECT_FLAG_MANAGED;
                g_enableManagedObjects = true;
                g_nManagedObjectGuard = setup == Prepared::ManagedGuarded ? 1 : 0;
            }
            break;
        }
        default:
            break;
        }
    }

    // Gives the object's variable the value, in the cell every road reads.
    static void Place(ZTObjectBase* object, const char* name, RValue value)
    {
        RValue* cell = Variable_MakeCell(object, Slot(name));
        FREE_RValue(cell);
        *cell = value;
    }

    static std::string ValueText(const RValue& value)
    {
        std::string text = std::to_string(value.kind) + ":" + TextOf(value);
        if (KindInSet(value.kind, KIND_MASK_NUMERIC)) {
            char number[32];
            std::snprintf(number, sizeof number, "%.17g", REAL_RValue(&value));
            text += number;
        }
        // An array shows its elements, one level down.
        if ((value.kind & MASK_KIND_RVALUE) == VALUE_ARRAY && value.pRefArray != nullptr &&
            value.pRefArray->m_Array != nullptr)
            for (int32_t k = 0; k < value.pRefArray->m_length; ++k) {
                const RValue& element = value.pRefArray->m_Array[k];
                text += " " + std::to_string(element.kind) + ":" + TextOf(element);
                if (KindInSet(element.kind, KIND_MASK_NUMERIC)) text += std::to_string(REAL_RValue(&element));
            }
        return text;
    }

    Outcome RunOn(CCode* code, Road road, const Holder& holder, Prepared setup)
    {
        FreshHolders(holder, setup);
        s_log.clear();
        Outcome out;
        RValue result = Undefined();
        {
            LoopChoice loop(road == Road::Debugging || road == Road::Watch);
            const bool quiet = g_fInhibitDefaultOutput;
            g_fInhibitDefaultOutput = true;  // the trace stays off the test's output
            g_fVMDebug = road == Road::General;
            if (road == Road::Watch) g_VMSnippetInstructionsLeft = 1000000;
            out.messages = RunCaptured(code, &result);
            g_VMSnippetInstructionsLeft = -1;
            g_fVMDebug = false;
            g_fInhibitDefaultOutput = quiet;
        }
        out.value = ValueText(result);
        out.log = s_log;
        FREE_RValue(&result);
        g_enableManagedObjects = false;
        g_nManagedObjectGuard = 0;
        return out;
    }

    // The fast records of code hold one of case first.
    static bool Holds(const CCode* code, int first)
    {
        for (const VMFastOp* f = code->m_pVM->m_pFastOps; f->op != VMF_End; ++f)
            if (f->op == first) return true;
        return false;
    }

    // The case on the holder gives the same outcome on every road; the general road's.
    Outcome ExpectSameOnEveryRoad(const Case& c, const Holder& holder,
                                  std::initializer_list<Road> roads = {Road::Fast, Road::Debugging})
    {
        SCOPED_TRACE(c.name + ", " + holder.name);
        CCode* code = Code(ForHolder(c.program, holder));
        const Outcome general = RunOn(code, Road::General, holder, c.setup);
        for (Road road : roads) {
            const Outcome other = RunOn(code, road, holder, c.setup);
            EXPECT_EQ(other.value, general.value) << RoadName(road);
            EXPECT_EQ(other.messages, general.messages) << RoadName(road);
            EXPECT_EQ(other.log, general.log) << RoadName(road);
        }
        if (c.record >= 0) EXPECT_TRUE(Holds(code, c.record)) << "the fast loop's record " << c.record;
        return general;
    }

    int m_object = -1;
};

const std::string kFill = "push.d 3.5\n conv.d.v\n push.i 2\n pop.v.v H.a[]\n push.d 2.5\n conv.d.v\n push.i 1\n"
                          " pop.v.v H.a[]\n push.d 1.5\n conv.d.v\n push.i 0\n pop.v.v H.a[]\n";
const std::string kFillB = "push.d 8\n conv.d.v\n push.i 1\n pop.v.v H.b[]\n push.d 6\n conv.d.v\n push.i 0\n"
                           " pop.v.v H.b[]\n";
const std::string kReturnA = "push.v H.a\n ret.v";
const std::string kAtI = " push.v local.i\n conv.v.i\n";
std::string SetI(int i) { return "push.d " + std::to_string(i) + "\n conv.d.v\n pop.v.v local.i\n"; }
std::string WriteA(const char* value, const char* index)
{
    return std::string("push.d ") + value + "\n conv.d.v\n push.i " + index + "\n pop.v.v H.a[]\n";
}
std::string ReadA(const char* index) { return std::string("push.i ") + index + "\n push.v H.a[]\n"; }

std::vector<Case> Cases()
{
    const std::string count = "push.d 0\n conv.d.v\n pop.v.v local.i\n"
                              "top:\n push.v local.i\n push.i 10\n cmp.i.v LT\n bf done\n";
    const std::string step = " push.v local.i\n push.e 1\n add.i.v\n pop.v.v local.i\n b top\ndone:\n";
    const std::string grown = "push.d 0\n conv.d.v\n push.i 9\n pop.v.v H.a[]\n";
    return {
        {"a read inside", kFill + ReadA("1") + " ret.v", Prepared::None, VMF_PushElement},
        {"a read at a local's index", kFill + SetI(2) + kAtI + " push.v H.a[]\n ret.v", Prepared::None,
         VMF_ElementByLocal},
        {"a write inside", kFill + WriteA("7", "1") + kReturnA, Prepared::None, VMF_PopElement},
        {"a write at a local's index", kFill + SetI(2) + "push.d 7\n conv.d.v\n" + kAtI + " pop.v.v H.a[]\n" + kReturnA,
         Prepared::None, VMF_PopElementByLocal},
        {"a read-modify-write", kFill + SetI(1) + kAtI + " push.v H.a[]\n" + kAtI + " push.v H.a[]\n add.v.v\n" + kAtI +
                                    " pop.v.v H.a[]\n" + kReturnA, Prepared::None, VMF_ElementArithPop},
        {"a read-modify-write with a variable", kFill + SetI(2) + "push.d 0.25\n conv.d.v\n pop.v.v local.g\n" + kAtI +
                                                    " push.v H.a[]\n push.v local.g\n add.v.v\n" + kAtI +
                                                    " pop.v.v H.a[]\n" + kReturnA, Prepared::None, VMF_ArithVarPop},
        {"a read-modify-write past the end", kFill + SetI(1) + kAtI + " push.v H.a[]\n push.d 6\n conv.d.v\n"
                                                 " pop.v.v local.j\n push.v local.j\n conv.v.i\n push.v H.a[]\n add.v.v\n"
                                                 " push.v local.j\n conv.v.i\n pop.v.v H.a[]\n" + kReturnA},
        {"an element and a constant", kFill + SetI(2) + kAtI + " push.v H.a[]\n push.d 4\n add.d.v\n ret.v",
         Prepared::None, VMF_ElementArithConst},
        {"an element compared with a variable", kFill + SetI(2) + "push.d 3\n conv.d.v\n pop.v.v local.b\n" + kAtI +
                                                    " push.v H.a[]\n push.v local.b\n cmp.v.v GT\n bf no\n push.d 1\n"
                                                    " conv.d.v\n ret.v\nno:\n push.d 0\n conv.d.v\n ret.v",
         Prepared::None, VMF_CompareVarBranch + 1},  // GT not taken: the branch goes at LE
        {"a local written into an element", kFill + SetI(1) + "push.d 4\n conv.d.v\n pop.v.v local.v\n"
                                                              " push.v local.v\n" + kAtI + " pop.v.v H.a[]\n" + kReturnA,
         Prepared::None, VMF_LocalToElement},
        {"an element added to a local", kFill + SetI(2) + "push.d 4\n conv.d.v\n pop.v.v local.v\n push.v local.v\n" +
                                            kAtI + " push.v H.a[]\n add.v.v\n pop.v.v local.v\n push.v local.v\n ret.v",
         Prepared::None, VMF_UpdateFromElement},
        {"a read past the end", kFill + ReadA("3") + " ret.v"},
        {"a read below the start", kFill + ReadA("-1") + " ret.v"},
        {"a read at a local's index past the end", kFill + SetI(7) + kAtI + " push.v H.a[]\n ret.v"},
        {"a write below the start", kFill + WriteA("7", "-1") + kReturnA},
        {"a write past the end grows the array", kFill + WriteA("7", "5") + kReturnA},
        {"a read of a missing variable", ReadA("0") + " ret.v"},
        {"a read of a variable that holds a real", "push.d 4\n conv.d.v\n pop.v.v H.a\n" + ReadA("0") + " ret.v"},
        {"a write into a variable that holds a real", "push.d 4\n conv.d.v\n pop.v.v H.a\n" + WriteA("5", "1") + kReturnA},
        {"a string element", kFill + "push.s \"ab\"\n conv.s.v\n push.i 1\n pop.v.v H.a[]\n" + ReadA("1") + " ret.v"},
        {"a real over a string element", kFill + "push.s \"ab\"\n conv.s.v\n push.i 1\n pop.v.v H.a[]\n" +
                                             WriteA("9", "1") + kReturnA},
        {"an array element", kFill + kFillB + "push.v H.b\n push.i 0\n pop.v.v H.a[]\n" + ReadA("0") + " ret.v"},
        // The same code writes both holders' shared array in place; code of
        // another owner writes its own copy.
        {"a shared array written by its owner", kFill + "push.v H.a\n pop.v.v self.b\n" + WriteA("9", "0") +
                                                    "push.v self.b\n ret.v"},
        {"a shared array written by another owner keeps the other holder's",
         kFill + "push.v H.a\n pop.v.v self.b\n push.i 77\n brk -5\n" + WriteA("9", "0") + "push.v self.b\n ret.v"},
        {"a shared array written by another owner, the writer's copy",
         kFill + "push.v H.a\n pop.v.v self.b\n push.i 77\n brk -5\n" + WriteA("9", "0") + kReturnA},
        {"a built-in call between the reads and the write",
         kFill + ReadA("0") + ReadA("1") + " call.i vm_sum 2\n push.i 2\n pop.v.v H.a[]\n" + kReturnA},
        {"the array replaced between two reads", kFill + kFillB + ReadA("0") + "push.v H.b\n pop.v.v H.a\n" +
                                                     ReadA("1") + " add.v.v\n ret.v"},
        {"the array grown between two reads", kFill + ReadA("0") + WriteA("4", "6") + ReadA("5") + " add.v.v\n" +
                                                  ReadA("6") + " add.v.v\n ret.v"},
        {"a counting loop of element writes", grown + count + " push.v local.i\n" + kAtI + " pop.v.v H.a[]\n" + step +
                                                  kReturnA, Prepared::None, VMF_LocalToElement},
        {"a counting loop of element sums", grown + WriteA("3", "4") + "push.d 1\n conv.d.v\n pop.v.v local.v\n" +
                                                count + " push.v local.v\n" + kAtI + " push.v H.a[]\n add.v.v\n"
                                                " pop.v.v local.v\n" + step + "push.v local.v\n ret.v",
         Prepared::None, VMF_UpdateFromElement},
        {"an accessor", "push.i 2\n push.v H.p[]\n push.d 5\n conv.d.v\n push.i 3\n pop.v.v H.p[]\n ret.v",
         Prepared::Accessor},
        {"a built-in array variable", "push.i 2\n push.v H.#0[]\n push.d 5\n conv.d.v\n push.i 3\n pop.v.v H.#0[]\n"
                                      " ret.v"},
        {"a managed instance", WriteA("7", "1") + ReadA("1") + " ret.v", Prepared::Managed},
        {"a managed instance under the guard", WriteA("7", "1") + ReadA("1") + " ret.v", Prepared::ManagedGuarded},
        {"an immutable array", ReadA("1") + WriteA("7", "1") + ReadA("1") + " add.v.v\n ret.v", Prepared::Immutable},
        {"no other", kFill + ReadA("1") + " ret.v", Prepared::NoOther},
    };
}

TEST_F(Elements, EveryRoadGivesTheGeneralRoadsValueAndReports)
{
    for (const Case& c : Cases())
        for (const Holder& holder : kHolders) {
            const bool prepared = c.setup == Prepared::Accessor || c.setup == Prepared::Managed ||
                                  c.setup == Prepared::ManagedGuarded || c.setup == Prepared::Immutable;
            if (prepared && std::string(holder.scope) == "local") continue;  // no locals before the run
            ExpectSameOnEveryRoad(c, holder);
        }
}

// What the general road gives, for the cases the others must follow: the
// reports name the instruction's failure, and the fast road's elements are
// the array's.
TEST_F(Elements, TheGeneralRoadsOutcomesAreTheLanguages)
{
    const std::vector<Case> cases = Cases();
    const auto find = [&](const char* name) -> const Case& {
        for (const Case& c : cases)
            if (c.name == name) return c;
        ADD_FAILURE() << name;
        return cases[0];
    };
    const Holder& self = kHolders[0];
    const Holder& global = kHolders[4];
    EXPECT_EQ(ExpectSameOnEveryRoad(find("a read-modify-write"), self).value, "2: 0:1.500000 0:5.000000 0:3.500000");
    const Outcome past = ExpectSameOnEveryRoad(find("a read past the end"), global);
    ASSERT_EQ(past.messages.size(), 1u);
    EXPECT_EQ(past.messages[0].rfind("Push :: Execution Error - Variable Index [3] out of range [3]", 0), 0u)
        << past.messages[0];
    const Outcome below = ExpectSameOnEveryRoad(find("a write below the start"), self);
    ASSERT_EQ(below.messages.size(), 1u);
    EXPECT_EQ(below.messages[0].rfind("Pop :: Execution Error - Variable Index [-1] out of range [3]", 0), 0u)
        << below.messages[0];
    EXPECT_EQ(ExpectSameOnEveryRoad(find("a write past the end grows the array"), self).value,
              "2: 0:1.500000 0:2.500000 0:3.500000 0:0.000000 0:0.000000 0:7.000000");
    EXPECT_EQ(ExpectSameOnEveryRoad(find("a shared array written by another owner keeps the other holder's"), global)
                  .value,
              "2: 0:1.500000 0:2.500000 0:3.500000");
    EXPECT_EQ(ExpectSameOnEveryRoad(find("a shared array written by its owner"), global).value,
              "2: 0:9.000000 0:2.500000 0:3.500000");
    EXPECT_EQ(ExpectSameOnEveryRoad(find("an accessor"), self).log, "get 2;set 3 = 5;");
    EXPECT_EQ(ExpectSameOnEveryRoad(find("a built-in array variable"), kHolders[1]).log, "row 2;row 3 = 5;");
    EXPECT_FALSE(ExpectSameOnEveryRoad(find("a managed instance under the guard"), kHolders[1]).messages.empty());
}

// Reads and writes of whole variables of self and other: a plain value in
// the object's cell and a built-in position number take the handlers' direct
// road, and give what the general road and a watch give for every variable
// it treats apart: a string, an array, an accessor, a missing variable,
// another built-in, a managed instance, no other.
double s_x = 0;
bool GetX(CInstance*, int, RValue* out)
{
    FREE_RValue(out);
    *out = Real(s_x);
    s_log += "x;";
    return true;
}
bool SetX(CInstance*, int, RValue* value)
{
    s_x = REAL_RValue(value);
    s_log += "x = " + std::to_string(s_x) + ";";
    return true;
}

TEST_F(Elements, WholeVariableReadsAndWritesGiveTheGeneralRoadsValueAndReports)
{
    Variable_BuiltIn_Add("x", GetX, SetX);  // #1: read by the direct road
    g_nStartGlobalVariables = builtin_numb;
    const std::string twice = "push.v H.v\n push.v H.v\n add.v.v\n ret.v";
    const std::vector<Case> cases = {
        {"a real", "push.d 4.5\n conv.d.v\n pop.v.v H.v\n" + twice},
        {"an int", "push.i 3\n pop.v.i H.v\n" + twice},
        {"a string", "push.s \"ab\"\n conv.s.v\n pop.v.v H.v\n" + twice},
        {"an array", kFill + "push.v H.a\n pop.v.v H.v\n push.v H.v\n ret.v"},
        {"a missing variable", "push.v H.v\n ret.v"},
        {"an accessor", "push.v H.p\n ret.v", Prepared::Accessor},
        {"a built-in position", "push.d 7\n conv.d.v\n pop.v.v H.#1\n push.v H.#1\n push.v H.#1\n add.v.v\n ret.v"},
        {"another built-in", "push.v H.#0\n ret.v"},
        {"a real over a string", "push.s \"ab\"\n conv.s.v\n pop.v.v H.v\n push.d 2\n conv.d.v\n pop.v.v H.v\n" + twice},
        {"a string over a real", "push.d 2\n conv.d.v\n pop.v.v H.v\n push.s \"ab\"\n conv.s.v\n pop.v.v H.v\n" + twice},
        {"an accessor written", "push.d 5\n conv.d.v\n pop.v.v H.p\n push.v H.p\n ret.v", Prepared::Accessor},
        {"another built-in written", "push.d 5\n conv.d.v\n pop.v.v H.#0\n push.v H.#0\n ret.v"},
        {"a built-in position on a managed instance",
         "push.d 7\n conv.d.v\n pop.v.v H.#1\n push.d 1\n conv.d.v\n pop.v.v H.v\n push.v H.#1\n ret.v",
         Prepared::ManagedGuarded},
        {"a real and then no other", "push.d 4.5\n conv.d.v\n pop.v.v self.v\n push.v self.v\n push.v H.v\n add.v.v\n"
                                     " ret.v", Prepared::NoOther},
    };
    for (const Case& c : cases)
        for (int h = 0; h < 4; ++h) {  // self and other, structs and instances
            s_x = 0;
            ExpectSameOnEveryRoad(c, kHolders[h], {Road::Fast, Road::Debugging, Road::Watch});
        }
    EXPECT_EQ(ExpectSameOnEveryRoad(cases[0], kHolders[1]).value, "0:9");
    EXPECT_EQ(ExpectSameOnEveryRoad(cases[6], kHolders[3]).log, "x = 7.000000;x;x;");
    EXPECT_EQ(ExpectSameOnEveryRoad(cases[4], kHolders[0]).messages.size(), 1u);
    EXPECT_FALSE(ExpectSameOnEveryRoad(cases[12], kHolders[1]).messages.empty());  // the guard refuses x
}

// Programs made at random from a fixed seed over one holder's array: reads,
// writes and read-modify-writes at constant indices and at a local's, inside
// the array, past its end and below its start, with reals, now and then a
// string, built-in calls between them, the array grown or replaced whole.
// Each leaves the same array, sum and reports on every road.
TEST_F(Elements, RandomProgramsMatchTheGeneralRoad)
{
    uint32_t seed = 4242;
    const auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int n = 0; n < 60; ++n) {
        std::string body = kFill + "push.d 0\n conv.d.v\n pop.v.v local.s\n";
        const auto index = [&]() {
            const int k = static_cast<int>(next(9)) - 1;  // -1 to 7: below, inside, past the end
            if (next(2) == 0) return std::string(" push.i ") + std::to_string(k) + "\n";
            return " push.d " + std::to_string(k) + "\n conv.d.v\n pop.v.v local.i\n" + kAtI;
        };
        for (int step = 0; step < 12; ++step) {
            switch (next(8)) {
            case 0: case 1:  // s = s + a[k]
                body += "push.v local.s\n" + index() + " push.v H.a[]\n add.v.v\n pop.v.v local.s\n";
                break;
            case 2: case 3:  // a[k] = v
                body += "push.d " + std::to_string(next(100)) + ".25\n conv.d.v\n" + index() + " pop.v.v H.a[]\n";
                break;
            case 4:  // a[k] = a[k] * 2
                body += index() + " push.v H.a[]\n push.d 2\n mul.d.v\n" + index() + " pop.v.v H.a[]\n";
                break;
            case 5:  // a string element
                if (next(3) == 0) body += "push.s \"t\"\n conv.s.v\n" + index() + " pop.v.v H.a[]\n";
                break;
            case 6:  // a built-in call between accesses
                body += index() + " push.v H.a[]\n call.i vm_sum 1\n popz.v\n";
                break;
            default:  // the array grown, or replaced by a fresh one
                if (next(2) == 0) body += "push.d 1\n conv.d.v\n push.i " + std::to_string(3 + next(4)) + "\n pop.v.v H.a[]\n";
                else body += kFillB + "push.v H.b\n pop.v.v H.a\n";
                break;
            }
        }
        for (const Holder& holder : kHolders) {
            for (const char* result : {"push.v local.s\n ret.v", "push.v H.a\n ret.v"}) {
                Case c;
                c.name = "program " + std::to_string(n) + ", " + result;
                c.program = body + result;
                ExpectSameOnEveryRoad(c, holder);
            }
        }
    }
}

}  // namespace
}  // namespace vm_test
