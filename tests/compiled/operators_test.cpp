/*
 * Runs the operators of ZTRValue and pins the resulting kind, the payload and the exact text of
 * reported errors. The arithmetic tests are table driven: a row builds its operands through Maker
 * functions, Apply or a plain += changes the left one in place, and Check compares it with an
 * Expect. A ZTErrorCapture around the operation collects its messages, and the operand is examined
 * even after a refusal. Element writes also leave an entry on the context stack, which the tests
 * pop by hand.
 */
#include <climits>
#include <cmath>
#include <functional>
#include <string>

#include "compiled_fixture.h"

namespace {

using Maker = std::function<ZTRValue()>;

// Check looks only at the field that matches kind; undefined, unset and array have no payload case
// and are compared by kind alone. The helpers below fill the struct by position, so E32 passes a 0
// for real to reach integer.
struct Expect {
    uint32_t kind;
    double real = 0;      // reals and bools
    int64_t integer = 0;  // int32 and int64
    const char* text = nullptr;
};
Expect ER(double d) { return {VALUE_REAL, d}; }
Expect EB(double d) { return {VALUE_BOOL, d}; }
Expect E32(int32_t n) { return {VALUE_INT32, 0, n}; }
Expect E64(int64_t n) { return {VALUE_INT64, 0, n}; }
Expect ES(const char* t) { return {VALUE_STRING, 0, 0, t}; }

// Operands are stored as makers, so a row's values are built only when the loop reaches it, inside
// that row's own capture, and each row works on fresh strings and arrays.
struct Case {
    const char* name;
    Maker left;
    char op;  // + - * / and 'i' for prefix ++ (right unused)
    Maker right;
    Expect result;
    const char* error;  // the one reported message, or null
};

void Apply(ZTRValue& l, char op, const ZTRValue& r)
{
    switch (op) {
    case '+': l += r; break;
    case '-': l -= r; break;
    case '*': l *= r; break;
    case '/': l /= r; break;
    case 'i': ++l; break;
    }
}

void Check(const char* name, const ZTRValue& v, const Expect& e)
{
    SCOPED_TRACE(name);
    // The mask strips marker bits, so a real carrying KIND_MARK_DS_MAP still compares as
    // VALUE_REAL. A mismatch returns from Check before the payload of another kind is read, but
    // the calling loop goes on.
    ASSERT_EQ(v.kind & MASK_KIND_RVALUE, e.kind);
    switch (e.kind) {
    case VALUE_REAL:
    // A bool keeps its number in val and is not reduced to 0 or 1: true + 1.0 is expected as a
    // bool holding 2. EXPECT_DOUBLE_EQ also accepts equal infinities, which the 1 / 0 row needs.
    case VALUE_BOOL: EXPECT_DOUBLE_EQ(v.val, e.real); break;
    case VALUE_INT32: EXPECT_EQ(v.v32, e.integer); break;
    case VALUE_INT64: EXPECT_EQ(v.v64, e.integer); break;
    case VALUE_STRING: EXPECT_EQ(TextOf(v), e.text); break;
    }
}

TEST_F(CompiledTest, CompoundOperatorsFollowTheKindTable)
{
    // The result kind depends on both sides: int32 with real gives real, int32 with bool stays
    // int32, integers with an int64 among them give int64, and a bool on the left of += stays a
    // bool. Refused operations leave the left operand as it was, with two exceptions: text that
    // does not convert counts as 0 after its report, so "abc" - 2 yields -2, and a repeat that is
    // too long yields an empty string.
    const Case kCases[] = {
        {"int32 + real", [] { return I32(5); }, '+', [] { return Real(0.5); }, ER(5.5), nullptr},
        {"int32 + bool", [] { return I32(5); }, '+', [] { return Bool(true); }, E32(6), nullptr},
        {"bool + real stays bool", [] { return Bool(true); }, '+', [] { return Real(1); }, EB(2), nullptr},
        {"int32 + int32 wraps", [] { return I32(INT32_MAX); }, '+', [] { return I32(1); }, E32(INT32_MIN), nullptr},
        {"int64 + int32", [] { return I64(1LL << 40); }, '+', [] { return I32(1); }, E64((1LL << 40) + 1), nullptr},
        {"int64 + real", [] { return I64(2); }, '+', [] { return Real(0.25); }, ER(2.25), nullptr},
        {"string + string", [] { return Str("ab"); }, '+', [] { return Str("cd"); }, ES("abcd"), nullptr},
        {"string + number", [] { return Str("ab"); }, '+', [] { return Real(1); }, ES("ab"),
         "unable to add a number to string"},
        {"undefined + number", [] { return Undef(); }, '+', [] { return Real(1); }, {VALUE_UNDEFINED},
         "invalid type for += lhs=undefined (type=5), rhs=1 (type=0)"},
        {"string - number", [] { return Str("12"); }, '-', [] { return Real(2); }, ER(10), nullptr},
        {"bad string - number", [] { return Str("abc"); }, '-', [] { return Real(2); }, ER(-2),
         "unable to convert string \"abc\" to number"},
        {"int32 - real", [] { return I32(1); }, '-', [] { return Real(0.5); }, ER(0.5), nullptr},
        {"int64 - int32", [] { return I64(10); }, '-', [] { return I32(3); }, E64(7), nullptr},
        {"repeat", [] { return Real(3); }, '*', [] { return Str("ab"); }, ES("ababab"), nullptr},
        {"repeat none", [] { return I32(0); }, '*', [] { return Str("ab"); }, ES(""), nullptr},
        {"repeat negative", [] { return I64(-4); }, '*', [] { return Str("ab"); }, ES(""), nullptr},
        {"repeat too long", [] { return I32(INT32_MAX); }, '*', [] { return Str("ab"); }, ES(""),
         "unable to repeat a string of 2 characters 2147483647 times"},
        {"string * number", [] { return Str("ab"); }, '*', [] { return Real(3); }, ES("ab"),
         "invalid type for *= lhs=ab (type=1), rhs=3 (type=0)"},
        {"int32 * int64", [] { return I32(-3); }, '*', [] { return I64(5000000000LL); }, E64(-15000000000LL), nullptr},
        {"int32 * int32 wraps", [] { return I32(0x10000); }, '*', [] { return I32(0x10000); }, E32(0), nullptr},
        {"int32 * real", [] { return I32(3); }, '*', [] { return Real(0.5); }, ER(1.5), nullptr},
        {"int64 * int32", [] { return I64(-2); }, '*', [] { return I32(4); }, E64(-8), nullptr},
        {"int32 / int32", [] { return I32(7); }, '/', [] { return I32(2); }, E32(3), nullptr},
        {"int32 / int32 truncates", [] { return I32(-7); }, '/', [] { return I32(2); }, E32(-3), nullptr},
        {"int32 / real", [] { return I32(7); }, '/', [] { return Real(2); }, ER(3.5), nullptr},
        {"int32 / int64", [] { return I32(9); }, '/', [] { return I64(2); }, E64(4), nullptr},
        {"int32 / zero", [] { return I32(5); }, '/', [] { return I32(0); }, E32(5), "divide by zero"},
        {"int64 / zero int32", [] { return I64(5); }, '/', [] { return I32(0); }, E64(5), "divide by zero"},
        {"int64 / zero", [] { return I64(5); }, '/', [] { return I64(0); }, E64(5), "divide by zero"},
        {"int32 min / -1", [] { return I32(INT32_MIN); }, '/', [] { return I32(-1); }, E32(INT32_MIN), nullptr},
        {"int64 min / -1", [] { return I64(INT64_MIN); }, '/', [] { return I64(-1); }, E64(INT64_MIN), nullptr},
        {"int64 min / int32 -1", [] { return I64(INT64_MIN); }, '/', [] { return I32(-1); }, E64(INT64_MIN), nullptr},
        {"real / zero", [] { return Real(1); }, '/', [] { return Real(0); }, ER(INFINITY), nullptr},
        {"string / number", [] { return Str("9"); }, '/', [] { return Real(2); }, ER(4.5), nullptr},
        {"real / pointer", [] { return Real(1); }, '/', [] { return Ptr(nullptr); }, ER(1),
         "invalid type for /= lhs=1 (type=0), rhs=null (type=3)"},
        {"++ string", [] { return Str("4"); }, 'i', [] { return Undef(); }, ER(5), nullptr},
        {"++ bool", [] { return Bool(true); }, 'i', [] { return Undef(); }, ER(2), nullptr},
        {"++ int32", [] { return I32(INT32_MAX); }, 'i', [] { return Undef(); }, E32(INT32_MIN), nullptr},
        {"++ int64", [] { return I64(41); }, 'i', [] { return Undef(); }, E64(42), nullptr},
        {"++ undefined", [] { return Undef(); }, 'i', [] { return Undef(); }, {VALUE_UNDEFINED},
         "invalid type for ++ lhs=undefined (type=5), rhs=undefined (type=5)"},
        // An unset operand is named by its kind: rendering it raises nothing of its own.
        {"unset * real", [] { return ZTRValue(); }, '*', [] { return Real(2.5); }, {VALUE_UNSET},
         "invalid type for *= lhs=unknown (type=16777215), rhs=2.50 (type=0)"},
        {"unset - unset", [] { return ZTRValue(); }, '-', [] { return ZTRValue(); }, {VALUE_UNSET},
         "invalid type for -= lhs=unknown (type=16777215), rhs=unknown (type=16777215)"},
        {"++ unset", [] { return ZTRValue(); }, 'i', [] { return Undef(); }, {VALUE_UNSET},
         "invalid type for ++ lhs=unknown (type=16777215), rhs=unknown (type=16777215)"},
        {"array holding an unset value + real",
         [] {
             ZTRValue array = Reals(2);
             // The unset element sits inside the array, so it must be named while the message is
             // being built; a second report from that rendering would break the count of one
             // checked below.
             array.pRefArray->m_Array[1].kind = VALUE_UNSET;
             return array;
         },
         '+', [] { return Real(1); }, {VALUE_ARRAY},
         "invalid type for += lhs=[ 0,unknown ] (type=2), rhs=1 (type=0)"},
    };
    for (const Case& c : kCases) {
        ZTErrorCapture capture;
        ZTRValue l = c.left();
        const ZTRValue r = c.right();
        Apply(l, c.op, r);
        Check(c.name, l, c.result);
        if (c.error == nullptr) {
            // The streamed front() is evaluated only when the expectation fails, which is exactly
            // when the list has an element to show; on an empty list it would be undefined.
            EXPECT_TRUE(capture.messages().empty()) << c.name << ": " << capture.messages().front();
        } else {
            ASSERT_EQ(capture.messages().size(), 1u) << c.name;
            EXPECT_EQ(capture.messages()[0], c.error) << c.name;
        }
    }
}

// Covers += with a plain int or double on the right; the literals 2 and 0.5 pick the overload by
// their type. The last row sets a marker bit on a real: the addition is refused because of it,
// although the message prints type=0, the number without the mark.
TEST_F(CompiledTest, NumberOperatorsExamineTheWholeKindWord)
{
    struct NumberCase {
        const char* name;
        Maker left;
        bool isInt;  // +=(int n) else +=(double d)
        Expect result;
        const char* error;
    };
    const NumberCase kCases[] = {
        {"real += 2", [] { return Real(1); }, true, ER(3), nullptr},
        {"bool += 2", [] { return Bool(true); }, true, EB(3), nullptr},
        {"int32 += 2", [] { return I32(1); }, true, E32(3), nullptr},
        {"int64 += 2", [] { return I64(1); }, true, E64(3), nullptr},
        {"int32 += 0.5", [] { return I32(1); }, false, ER(1.5), nullptr},
        {"int64 += 0.5", [] { return I64(1); }, false, ER(1.5), nullptr},
        {"string += 2", [] { return Str("a"); }, true, ES("a"), "unable to add a number to string"},
        {"string += 0.5", [] { return Str("a"); }, false, ES("a"), "unable to add a number to string"},
        {"marked real += 2",
         [] {
             ZTRValue v = Real(1);
             v.kind |= KIND_MARK_DS_MAP;
             return v;
         },
         true, ER(1), "invalid type for += lhs=1 (type=0), rhs=2 (type=0)"},
    };
    for (const NumberCase& c : kCases) {
        ZTErrorCapture capture;
        ZTRValue l = c.left();
        if (c.isInt)
            l += 2;
        else
            l += 0.5;
        Check(c.name, l, c.result);
        if (c.error == nullptr) {
            EXPECT_TRUE(capture.messages().empty()) << c.name;
        } else {
            ASSERT_EQ(capture.messages().size(), 1u) << c.name;
            EXPECT_EQ(capture.messages()[0], c.error) << c.name;
        }
    }
}

TEST_F(CompiledTest, BinaryOperatorsLeaveTheirOperandsAlone)
{
    const ZTRValue a = I32(7);
    const ZTRValue s = Str("ab");
    // Only a + 1 keeps int32 here. With the number on the left, or with - and *, the number counts
    // as a real, so 2 + 5 style pairs such as 1 + a give the real 8.
    Check("a + 1", a + 1, E32(8));
    Check("1 + a", 1 + a, ER(8));
    Check("a - 2", a - 2, ER(5));  // the number is a real value
    Check("10 - a", 10 - a, ER(3));
    Check("a * 2", a * 2, ER(14));
    Check("2 * s", 2 * s, ES("abab"));
    Check("a * 0.5", a * 0.5, ER(3.5));
    Check("a / 2.0", a / 2.0, ER(3.5));
    Check("s + s", s + s, ES("abab"));
    Check("a unchanged", a, E32(7));
    Check("s unchanged", s, ES("ab"));
    // Back at a single holder: the temporaries made by 2 * s and s + s kept no reference.
    EXPECT_EQ(s.pRefString->m_refCount, 1);
}

TEST_F(CompiledTest, ComparisonsUseTheEpsilonAndRejectIncomparablePairs)
{
    const ZTRValue undef = Undef();
    // An incomparable pair makes <, > and >= all false, so !(a < b) must not be used in place of a
    // >= b.
    EXPECT_FALSE(undef < 1);
    EXPECT_FALSE(undef > 1);
    EXPECT_FALSE(undef >= 1);
    EXPECT_FALSE(undef == 1);
    EXPECT_TRUE(undef != 1);
    EXPECT_TRUE(undef == Undef());

    const ZTRValue one = Real(1.0);
    // About 1e-6 away from 1, which the starting epsilon treats as equal. Once 1e-11 is set below,
    // the same pair becomes ordered, and the rest of this test runs with that tighter value.
    const ZTRValue close = Real(1.000001);
    EXPECT_TRUE(one == close);
    EXPECT_FALSE(one < close);
    EXPECT_TRUE(one >= close);
    g_HVLMathEpsilon = 1e-11;
    EXPECT_FALSE(one == close);
    EXPECT_TRUE(one < close);

    EXPECT_FALSE(I32(3) == I32(4));
    EXPECT_TRUE(I32(3) < I64(4));
    // Both sides round to the same double, 2 to the power 63, so this holds only when two int64
    // values are compared as integers.
    EXPECT_TRUE(I64(INT64_MAX) > I64(INT64_MAX - 1));
    EXPECT_TRUE(Bool(true) == 1);
    EXPECT_TRUE(I32(2) < 2.5);

    // A difference that is not a number counts as twice the epsilon: NaN orders after every number.
    const ZTRValue nan = Real(NAN);
    EXPECT_FALSE(nan < 5);
    EXPECT_TRUE(nan > 5);
    EXPECT_TRUE(nan >= 5);
    EXPECT_FALSE(nan == 5);
    EXPECT_TRUE(nan > nan);
    EXPECT_FALSE(nan == nan);
    // Infinity minus infinity is NaN, which the rule above would call unequal, so equal infinities
    // have to be recognised apart from their difference.
    EXPECT_TRUE(Real(INFINITY) == Real(INFINITY));

    EXPECT_TRUE(Str("B") < Str("a"));
    EXPECT_TRUE(Str("same") == Str("same"));
    EXPECT_TRUE(Real(5) == Str("5.0"));
    EXPECT_TRUE(I32(12) == Str("12"));
    {
        ZTErrorCapture capture;
        // Equality with text that is no number is false and silent, while an ordering needs the
        // number and reports the failed conversion.
        EXPECT_FALSE(Real(5) == Str("abc"));
        EXPECT_TRUE(capture.messages().empty());
        EXPECT_FALSE(Real(5) < Str("abc"));
        ASSERT_EQ(capture.messages().size(), 1u);
        EXPECT_EQ(capture.messages()[0], "unable to convert string \"abc\" to float");
    }

    const ZTRValue array = Reals(2);
    const ZTRValue sameArray = array;
    // Arrays are equal by identity: the copy refers to the same array, whereas a second Reals(2)
    // has the same contents but is another array.
    EXPECT_TRUE(array == sameArray);
    EXPECT_FALSE(array == Reals(2));
    {
        ZTErrorCapture capture;
        EXPECT_FALSE(array == 1);
        EXPECT_TRUE(capture.messages().empty());
        EXPECT_FALSE(array < 1);
        ASSERT_EQ(capture.messages().size(), 1u);
        EXPECT_EQ(capture.messages()[0], "Illegal array use");
    }
}

TEST_F(CompiledTest, TruthAndNumbersOfValues)
{
    // Truth starts above 0.5, so 0.5 itself and -1 are both false; the text "0.7" is converted
    // first and then held to the same limit.
    EXPECT_FALSE(static_cast<bool>(Real(0.5)));
    EXPECT_TRUE(static_cast<bool>(Real(0.51)));
    EXPECT_TRUE(static_cast<bool>(Str("0.7")));
    EXPECT_FALSE(static_cast<bool>(I32(-1)));
    EXPECT_EQ(static_cast<int>(Real(-3.99)), -3);
    EXPECT_EQ(static_cast<long long>(Str("5000000000")), 5000000000LL);
    EXPECT_TRUE(Real(1).is_number());
    EXPECT_TRUE(Bool(false).is_number());
    EXPECT_FALSE(Str("1").is_number());
    ZTRValue marked = Real(1);
    marked.kind |= KIND_MARK_DS_LIST;
    EXPECT_FALSE(marked.is_number());
    EXPECT_EQ(ZTRValue().kind, VALUE_UNSET);
}

TEST_F(CompiledTest, ElementReadsCheckTheRange)
{
    ZTRValue array = Reals(3);
    EXPECT_EQ(array[2]->val, 2.0);
    // Indices are truncated like any integer conversion.
    EXPECT_EQ(array[ZTRValue(1.9)]->val, 1.0);

    ZTErrorCapture capture;
    const ZTRValue* past = array[3];
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0], "index out of bounds request 3 maximum size is 3");
    // No element is handed out: the caller reads undefined, never past the end.
    ASSERT_NE(past, nullptr);
    EXPECT_TRUE(past < array.pRefArray->m_Array || past >= array.pRefArray->m_Array + 3);
    EXPECT_EQ(past->kind, VALUE_UNDEFINED);
    capture.clear();

    array[-1];
    EXPECT_EQ(capture.messages().at(0), "index out of bounds request -1 maximum size is 3");
    capture.clear();

    ZTRValue number = Real(4);
    // On a value that is no array the index operator reports and hands back the value's own
    // address, so the caller still gets a readable pointer.
    EXPECT_EQ(number[0], &number);
    EXPECT_EQ(capture.messages().at(0), "trying to index variable that is not an array");
}

TEST_F(CompiledTest, ElementWritesMakeArraysAndNameTheHolder)
{
    g_CurrentArrayOwner = this;
    ZTRestoreOnExit<bool> copyOnWrite(g_fCopyOnWriteEnabled);
    g_fCopyOnWriteEnabled = true;
    ZTRValue v = Real(1);
    const int top = g_ContextStackTop;
    *v(4) = Str("x");
    ASSERT_EQ(v.kind, VALUE_ARRAY);
    // Calling v(i) pushes the array it writes to, and the caller pops it after the assignment, so
    // one write needs one pop.
    EXPECT_EQ(g_ContextStackTop, top + 1);
    EXPECT_EQ(GetContextStackTop(), v.pRefArray);
    PopContextStack(1);
    // Index 4 made an array of 5 elements. The real 1 that v held before is not kept: element 0 is
    // 0, as shared shows further down.
    EXPECT_EQ(v.pRefArray->m_length, 5);
    EXPECT_EQ(TextOf(v.pRefArray->m_Array[4]), "x");

    // A shared array owned by other code is copied before the write.
    ZTRValue shared = v;
    // Moving the owner to another address makes the array that v and shared both refer to foreign
    // to this code. The write of 9 therefore gives v an array of its own, and shared keeps its 0.
    g_CurrentArrayOwner = &shared;
    *v(0) = Real(9);
    PopContextStack(1);
    EXPECT_NE(v.pRefArray, shared.pRefArray);
    EXPECT_EQ(shared.pRefArray->m_Array[0].val, 0.0);

    ZTErrorCapture capture;
    // A bad index still returns somewhere to write and still pushes one entry, so the caller's
    // assignment and pop work as they do for a valid index.
    ZTRValue* sink = v(-1);
    EXPECT_EQ(g_ContextStackTop, top + 1);
    PopContextStack(1);
    ASSERT_NE(sink, nullptr);
    *sink = Real(5);  // goes nowhere
    EXPECT_EQ(v.pRefArray->m_length, 5);
    EXPECT_EQ(capture.messages().at(0), "index out of bounds request -1 maximum size is 5");
}

TEST_F(CompiledTest, AssignmentKeepsSharedDataAlive)
{
    ZTRValue s = Str("text");
    ZTRValue t;
    t = s;
    EXPECT_EQ(s.pRefString, t.pRefString);
    EXPECT_EQ(s.pRefString->m_refCount, 2);
    t = t;
    EXPECT_EQ(s.pRefString->m_refCount, 2);
    // A pointer on the right is followed to the value it points at. Had t become a pointer itself,
    // the count would have fallen to 1.
    t = &s;
    EXPECT_EQ(s.pRefString->m_refCount, 2);
    t = 3;
    EXPECT_EQ(s.pRefString->m_refCount, 1);
    EXPECT_EQ(t.kind, VALUE_REAL);

    // An array assigned from one of its own elements: the element's array
    // outlives the release of the target.
    ZTRValue outer;
    *outer(0) = Reals(2);
    PopContextStack(1);
    // Kept as a raw pointer, because outer stops leading to the old array after the assignment.
    // The count of 1 belongs to the element inside that old array.
    RefDynamicArrayOfRValue* inner = outer.pRefArray->m_Array[0].pRefArray;
    EXPECT_EQ(inner->m_refCount, 1);
    outer = *outer[0];
    EXPECT_EQ(outer.pRefArray, inner);
    EXPECT_EQ(inner->m_refCount, 2);  // the old outer array (collector-owned) still holds it
}

TEST_F(CompiledTest, ConstantStringsShareTheirText)
{
    // Static storage matters: with true as the second argument the value refers to these very
    // characters instead of copying them, so they must outlive every holder. The checks compare
    // addresses, not text.
    static const char kText[] = "constant";
    ZTRValue s(kText, true);
    ASSERT_EQ(s.kind, VALUE_STRING);
    EXPECT_EQ(s.pRefString->get(), kText);
    ZTRValue copy = s;
    EXPECT_EQ(copy.pRefString->get(), kText);
}

}  // namespace
