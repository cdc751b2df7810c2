// What every data-structure kind shares: the precision, the mutex, the value
// comparison, the cell arithmetic, counted storage of values and the
// collector proxy.
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_DS_Map.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/ScriptRef.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

// Numbers no further apart than this compare as equal: 1 and 1.000000001 do, 1 and 1.0000001 do
// not.
double theprec = 1e-8;
Mutex* g_DsMutex = nullptr;

// With a negative tolerance SignOf would find no two numbers equal, not even a number and itself,
// hence the absolute value: -0.5 sets 0.5.
void DS_SetPrecision(double precision) { theprec = std::fabs(precision); }

namespace {

// Created once, on first use, whichever thread comes first.
Mutex* DsMutex()
{
    // The language runs the initializer of a function's static once and makes other threads wait
    // for it. Only the pointer is static, so no destructor takes the mutex away at program exit
    // while something may still lock it.
    static Mutex* const s_mutex = [] {
        auto* mutex = new Mutex("DsMutex");
        g_DsMutex = mutex;
        return mutex;
    }();
    return s_mutex;
}

}  // namespace

DS_AutoMutex::DS_AutoMutex() { DsMutex()->Lock(); }
DS_AutoMutex::~DS_AutoMutex() { DsMutex()->Unlock(); }

// ---------------------------------------------------------------------------
// The comparison

namespace {

// Takes a difference and a tolerance, not two values. Two double arguments select this overload
// and two integers the exact template below, so doubles have to be subtracted before the call. The
// bound is inclusive.
inline int SignOf(double d, double p)
{
    if (std::fabs(d) <= p) return 0;
    return d < 0 ? -1 : 1;  // a difference that is not a number orders after
}

template <typename T> inline int SignOf(T l, T r) { return l < r ? -1 : (l > r ? 1 : 0); }

inline const char* TextOf(const RValue& v)
{
    return v.pRefString != nullptr ? v.pRefString->get() : nullptr;
}

// A reference's number is the instance id in its low 32 bits.
inline int32_t Int32Of(const RValue& v) { return v.v32; }

int CompareRealString(double real, const RValue& text, bool report, bool realOnLeft)
{
    const char* s = TextOf(text);
    bool failed = false;
    const double other = ConvertStringToDouble(s != nullptr ? s : "", report, failed);
    if (failed) return 1;
    const double l = realOnLeft ? real : other;
    const double r = realOnLeft ? other : real;
    // Exact, without the precision that the comparison of two reals uses. Text that does not
    // convert has already given 1, whichever side it was on.
    if (l == r) return 0;
    return l < r ? -1 : 1;
}

int CompareIntString(int64_t number, const RValue& text, bool report, bool numberOnLeft, bool narrow)
{
    const char* s = TextOf(text);
    bool failed = false;
    int64_t other = ConvertStringToInt64(s != nullptr ? s : "", report, failed);
    if (failed) return 1;
    // Keeps the low 32 bits when the other side is a 32-bit number, so the text "4294967297"
    // compares equal to the integer 1.
    if (narrow) other = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(other)));
    return numberOnLeft ? SignOf(number, other) : SignOf(other, number);
}

int CompareBoolString(double boolean, const RValue& text, bool report, bool boolOnLeft)
{
    const char* s = TextOf(text);
    bool failed = false;
    const int64_t other = ConvertStringToBool(s != nullptr ? s : "", report, failed) ? 1 : 0;
    if (failed) return 1;
    // Truncates toward zero: a bool holding 0.5 compares as 0, while the text side is already 0 or
    // 1.
    const auto number = static_cast<int64_t>(boolean);
    return boolOnLeft ? SignOf(number, other) : SignOf(other, number);
}

int CompareStrings(const RValue& left, const RValue& right)
{
    const char* l = TextOf(left);
    const char* r = TextOf(right);
    // A missing text equals an empty one or another missing one. Against other text the result is
    // 1 whichever side is missing, so it says "different" and gives no order.
    if (l == nullptr || r == nullptr) {
        const char* other = l == nullptr ? r : l;
        return other == nullptr || *other == '\0' ? 0 : 1;
    }
    const int c = std::strcmp(l, r);  // unsigned byte order; a prefix orders first
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

inline bool IsNumberKind(uint32_t k)
{
    return k == VALUE_REAL || k == VALUE_OBJECT || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL ||
           k == VALUE_REF;
}

int CompareSlow(const RValue& left, const RValue& right, double p, bool report)
{
    const uint32_t kl = left.kind & MASK_KIND_RVALUE;
    const uint32_t kr = right.kind & MASK_KIND_RVALUE;
    const bool realL = kl == VALUE_REAL || kl == VALUE_BOOL;
    const bool realR = kr == VALUE_REAL || kr == VALUE_BOOL;

    if (realL && realR) {
        double d = left.val - right.val;
        // Infinity minus the same infinity is not a number, and the two count as equal. When an
        // operand itself is not a number, the difference becomes twice the precision, for example
        // 2e-8 against 1e-8, which SignOf turns into 1.
        if (std::isnan(d)) d = std::isinf(left.val) && std::isinf(right.val) ? 0.0 : 2.0 * p;
        return SignOf(d, p);
    }

    const bool i32L = kl == VALUE_INT32 || kl == VALUE_REF;
    const bool i32R = kr == VALUE_INT32 || kr == VALUE_REF;

    // Reals against 32-bit integers compare in single precision.
    if ((kl == VALUE_REAL && i32R) || (i32L && kr == VALUE_REAL)) {
        // A float carries 24 significant bits, so the integer 16777217 becomes 16777216 and
        // compares equal to the real 16777216.
        const float l = kl == VALUE_REAL ? static_cast<float>(left.val) : static_cast<float>(Int32Of(left));
        const float r = kr == VALUE_REAL ? static_cast<float>(right.val) : static_cast<float>(Int32Of(right));
        const float d = l - r;
        if (std::fabs(d) <= p) return 0;
        return d < 0 ? -1 : 1;
    }
    if ((kl == VALUE_REAL && kr == VALUE_INT64) || (kl == VALUE_INT64 && kr == VALUE_REAL)) {
        const double l = kl == VALUE_REAL ? left.val : static_cast<double>(left.v64);
        const double r = kr == VALUE_REAL ? right.val : static_cast<double>(right.v64);
        return SignOf(l - r, p);
    }

    if (kl == VALUE_REAL && kr == VALUE_STRING) return CompareRealString(left.val, right, report, true);
    if (kl == VALUE_STRING && kr == VALUE_REAL) return CompareRealString(right.val, left, report, false);
    if (i32L && kr == VALUE_STRING) return CompareIntString(Int32Of(left), right, report, true, true);
    if (kl == VALUE_STRING && i32R) return CompareIntString(Int32Of(right), left, report, false, true);
    if (kl == VALUE_INT64 && kr == VALUE_STRING) return CompareIntString(left.v64, right, report, true, false);
    if (kl == VALUE_STRING && kr == VALUE_INT64) return CompareIntString(right.v64, left, report, false, false);
    if (kl == VALUE_BOOL && kr == VALUE_STRING) return CompareBoolString(left.val, right, report, true);
    if (kl == VALUE_STRING && kr == VALUE_BOOL) return CompareBoolString(right.val, left, report, false);
    if (kl == VALUE_STRING && kr == VALUE_STRING) return CompareStrings(left, right);

    if (kl == VALUE_INT32 && kr == VALUE_INT32) return SignOf(left.v32, right.v32);
    if (i32L && kr == VALUE_INT64) return SignOf(int64_t{Int32Of(left)}, right.v64);
    if (kl == VALUE_INT64 && i32R) return SignOf(left.v64, int64_t{Int32Of(right)});
    // Two references compare on all 64 bits, while a reference against an int64 or a bool uses
    // only its low 32 bits through Int32Of.
    if ((kl == VALUE_INT64 && kr == VALUE_INT64) || (kl == VALUE_REF && kr == VALUE_REF))
        return SignOf(left.v64, right.v64);
    if (i32L && kr == VALUE_BOOL) return SignOf(Int32Of(left), static_cast<int32_t>(right.val));
    if (kl == VALUE_BOOL && i32R) return SignOf(static_cast<int32_t>(left.val), Int32Of(right));
    if (kl == VALUE_INT64 && kr == VALUE_BOOL) return SignOf(left.v64, static_cast<int64_t>(right.val));
    if (kl == VALUE_BOOL && kr == VALUE_INT64) return SignOf(static_cast<int64_t>(left.val), right.v64);

    // Arrays compare by identity and not by contents: two separate arrays with the same elements
    // give 1.
    if (kl == VALUE_ARRAY && kr == VALUE_ARRAY)
        return left.pRefArray != nullptr && left.pRefArray == right.pRefArray ? 0 : 1;
    if ((kl == VALUE_ARRAY && IsNumberKind(kr)) || (kr == VALUE_ARRAY && IsNumberKind(kl))) {
        if (report) ZTError("Illegal array use");
        return 1;
    }
    // The result is -2 in both directions, so it carries no order. It is not 0 either, so DS_Equal
    // does not take undefined for the number 0.
    if ((kl == VALUE_UNDEFINED && IsNumberKind(kr)) || (kr == VALUE_UNDEFINED && IsNumberKind(kl))) return -2;
    if (kl == VALUE_UNDEFINED && kr == VALUE_UNDEFINED) return 0;
    if (kl == VALUE_ARRAY && kr == VALUE_UNDEFINED) return left.pRefArray == nullptr ? 0 : 1;
    if (kl == VALUE_UNDEFINED && kr == VALUE_ARRAY) return right.pRefArray == nullptr ? 0 : 1;
    if ((kl == VALUE_PTR && kr == VALUE_PTR) || (kl == VALUE_OBJECT && kr == VALUE_OBJECT)) {
        const auto l = reinterpret_cast<uintptr_t>(left.ptr);
        const auto r = reinterpret_cast<uintptr_t>(right.ptr);
        if (l == r) return 0;
        return l < r ? 1 : -1;
    }
    const bool unsetL = kl == VALUE_UNSET;
    const bool unsetR = kr == VALUE_UNSET;
    if ((unsetL && (unsetR || kr == VALUE_ARRAY || IsNumberKind(kr))) || (unsetR && (kl == VALUE_ARRAY || IsNumberKind(kl)))) {
        ZTError("Cannot compare unset variables");
        return 0;
    }
    // Pairs with no rule above get a fixed answer: a real against a pointer gives -1, and a string
    // against undefined gives 1. Since neither is 0, a search does not take them for equal.
    return kl == VALUE_REAL ? -1 : 1;
}

}  // namespace

int ZTCompareVal(const RValue& left, const RValue& right, double precision, bool report)
{
    // Tests the whole kind word, so a real that carries marks goes on to CompareSlow, which masks
    // them. A difference that is not a number goes there too.
    if (left.kind == VALUE_REAL && right.kind == VALUE_REAL) {
        const double d = left.val - right.val;
        if (d == d) return SignOf(d, precision);
    }
    return CompareSlow(left, right, precision, report);
}

// ---------------------------------------------------------------------------
// Cell arithmetic

namespace {

inline double NumberOf(RValue* value) { return value->kind == VALUE_REAL ? value->val : REAL_RValue_Ex(value); }

inline void StoreReal(RValue* cell, double d)
{
    DS_FreeValue(cell);
    cell->val = d;
}

}  // namespace

void DoOperation(int op, RValue* cell, RValue* operand)
{
    // Reals into real cells: nothing to count or convert.
    if (operand->kind == VALUE_REAL && cell->kind == VALUE_REAL) {
        switch (op) {
        case DS_OP_SET: cell->val = operand->val; return;
        case DS_OP_ADD: cell->val += operand->val; return;
        case DS_OP_MULTIPLY: cell->val *= operand->val; return;
        default: return;
        }
    }
    switch (op) {
    case DS_OP_SET:
        DS_SetValue(cell, operand);
        break;
    case DS_OP_ADD: {
        const bool stringCell = cell->kind == VALUE_STRING;
        const bool stringOperand = operand->kind == VALUE_STRING;
        if (stringCell && stringOperand) {
            // Joined in a 1024-byte buffer: the result is cut to 1023 bytes.
            char joined[1024];
            const char* a = TextOf(*cell);
            const char* b = TextOf(*operand);
            // Built outside the cell because one of the two sources is the cell's own text. With
            // 1000 bytes in the cell and 100 in the operand, only the first 23 bytes of the
            // operand are kept.
            std::snprintf(joined, sizeof joined, "%s%s", a != nullptr ? a : "", b != nullptr ? b : "");
            ZTCreateString(cell, joined);
        } else if (!stringCell && !stringOperand && DS_Kind(cell) != VALUE_OBJECT && DS_Kind(operand) != VALUE_OBJECT) {
            // Computed before StoreReal releases the cell, so an operand that is the cell itself
            // is still read with its old value.
            const double sum = NumberOf(cell) + NumberOf(operand);
            StoreReal(cell, sum);
        } else {
            // Reached when just one side is a string or when an object takes part. The operand
            // then replaces the cell, so adding "a" to 5 leaves "a".
            DS_SetValue(cell, operand);
        }
        break;
    }
    case DS_OP_MULTIPLY:
        if (cell->kind == VALUE_STRING || operand->kind == VALUE_STRING) break;
        {
            const double product = NumberOf(cell) * NumberOf(operand);
            StoreReal(cell, product);
        }
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Counted storage

void DS_SetValue(RValue* dst, const RValue* src)
{
    if (dst == src) return;
    // Take the new reference before the old one goes: src may live inside what dst holds.
    RValue copy;
    DS_CopyValue(&copy, src);
    DS_FreeValue(dst);
    *dst = copy;
}

void DS_CopyOut(RValue* dst, const RValue* src)
{
    // dst is written without a release, so it must hold nothing on entry. DS_SetValue is the one
    // to use for replacing a held value.
    DS_CopyValue(dst, src);
    dst->kind &= MASK_KIND_RVALUE;
}

bool DS_ResizeSlots(RValue*& slots, int32_t capacity)
{
    if (capacity <= 0) {
        ZTFree(slots);
        slots = nullptr;
        return true;
    }
    // The memory manager zeroes the bytes a block gains, and zero bytes are the real 0.
    static_assert(VALUE_REAL == 0, "a zeroed slot must read as the real 0");
    auto* resized = static_cast<RValue*>(ZTRealloc(slots, static_cast<size_t>(capacity) * sizeof(RValue)));
    // slots still points to the old block here, so a failure loses neither the block nor its
    // values.
    if (resized == nullptr) return false;
    slots = resized;
    return true;
}

// ---------------------------------------------------------------------------
// Collector proxy

DS_GCProxy::DS_GCProxy(int kind, void* structure)
    : ZTObjectBase(0, VALUE_UNSET), m_dsKind(kind), m_pStructure(structure)
{
    TakeSlotAndGeneration();
    m_kind = OBJECT_KIND_GCPROXY;
    // As a global object the proxy is a collector root, so the collector reaches the structure's
    // values through Mark4GC even though the structure itself is not a script object.
    AddGlobalObject(this);
}

DS_GCProxy::~DS_GCProxy() = default;

void DS_GCProxy::Detach()
{
    // From here on Mark4GC takes its default branch and leaves the structure alone, which may be
    // gone before the collector frees the proxy.
    m_dsKind = -1;
    m_pStructure = nullptr;
    RemoveGlobalObject(this);
}

bool DS_GCProxy::Mark4GC(unsigned* bits, int numSlots)
{
    if (!ZTObjectBase::Mark4GC(bits, numSlots)) return false;
    // The casts rely on the kind and the pointer having been given together when the proxy was
    // made. A new kind of structure needs a case here, or the values it holds go unreported.
    switch (m_dsKind) {
    case DS_KIND_MAP: static_cast<CDS_Map*>(m_pStructure)->AddGCRefs(this); break;
    case DS_KIND_LIST: static_cast<CDS_List*>(m_pStructure)->AddGCRefs(this); break;
    case DS_KIND_STACK: static_cast<CDS_Stack*>(m_pStructure)->AddGCRefs(this); break;
    case DS_KIND_QUEUE: static_cast<CDS_Queue*>(m_pStructure)->AddGCRefs(this); break;
    case DS_KIND_GRID: static_cast<CDS_Grid*>(m_pStructure)->AddGCRefs(this); break;
    case DS_KIND_PRIORITY: static_cast<CDS_Priority*>(m_pStructure)->AddGCRefs(this); break;
    default: break;
    }
    return true;
}

void DS_GCProxy::Free(bool final)
{
    FreeVars(this, final, nullptr);
    delete this;
}

void DS_GCProxy::ThreadFree(bool final, GCContext* context)
{
    FreeVars(this, final, context);
    delete this;
}

void DS_EnsureProxy(DS_GCProxy*& proxy, int kind, void* structure)
{
    if (proxy == nullptr) proxy = new DS_GCProxy(kind, structure);
}

void DS_DetachProxy(DS_GCProxy*& proxy)
{
    if (proxy == nullptr) return;
    // The object is not deleted here, because freeing it is left to the collector. A later
    // DS_EnsureProxy makes a fresh one.
    proxy->Detach();
    proxy = nullptr;
}

DS_StoreScope::DS_StoreScope(DS_GCProxy* proxy) : m_pushed(proxy != nullptr)
{
    if (m_pushed) PushContextStack(proxy);
}

DS_StoreScope::~DS_StoreScope()
{
    // Pops only what this scope pushed; a structure without a proxy pushed nothing. The context is
    // a stack, so scopes must end in the reverse order of their start, as block lifetime provides.
    if (m_pushed) PopContextStack(1);
}

void DS_AddGCRefs(RValue* values, int count, ZTObjectBase* holder)
{
    for (int i = 0; i < count; ++i) AddGCRefRValue(&values[i], holder);
}

void DS_MarkChildren(RValue* values, int count, unsigned* bits, int numSlots)
{
    for (int i = 0; i < count; ++i)
        if (DS_Kind(&values[i]) == VALUE_OBJECT || DS_Kind(&values[i]) == VALUE_ACCESSOR)
            RVALUE_GC_THISONLY(&values[i], bits, numSlots);
}

void DS_AddRoots(RValue* values, int count, CGCGeneration* generation)
{
    // The kind is not tested here, unlike in DS_MarkChildren: each value of the range is passed
    // on.
    for (int i = 0; i < count; ++i) RVALUE_GC_ADDROOT(&values[i], generation);
}
