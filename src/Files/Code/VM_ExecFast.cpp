// The fast loop: the translated records' inline cases, with a call of the instruction's handler for the rest.
#include "Files/Code/VM_Exec_Internal.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Files/Code/Code_Array.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VM_FastOps.h"
#include "Files/Code/VM_Operand.h"
#include "Files/Code/VM_Stack.h"
#include "Files/Debug/Debug_Breakpoints.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Main.h"

using namespace vmstack;
using namespace vmexec;

namespace {

// Fast-path reads of a locals object's variable: the slot array, else the map.
inline RValue* LocalCell(ZTObjectBase* locals, int32_t slot)
{
    if (locals->m_slots != nullptr && static_cast<uint32_t>(slot) < locals->m_numVars) return &locals->m_slots[slot];
    const CVarMap* map = locals->m_pVarMap;
    if (map == nullptr) return nullptr;
    const int at = map->FindPositionCheckKey(slot);
    return at >= 0 ? map->m_elements[at].v : nullptr;
}

// The kinds the arithmetic fast paths compute with (bools as 0.0 or 1.0).
inline bool IsRealKind(uint32_t kind) { return kind == VALUE_REAL || kind == VALUE_BOOL; }

// A value as the fast loop moves it: two 8-byte halves, the payload and the
// word pair of flags and kind. Writing and reading the same halves lets the
// processor hand each read the write that made it; a 16-byte read over two
// 8-byte writes would wait for the writes to reach the cache. (The loop is
// built without merging neighbouring moves into vector ones.)
struct Halves {
    uint64_t payload;
    uint64_t tag;
};
static_assert(VALUE_REAL == 0, "a real's flags and kind are the zero tag");

inline Halves ReadHalves(const void* p)
{
    Halves h;
    std::memcpy(&h.payload, p, 8);
    std::memcpy(&h.tag, static_cast<const unsigned char*>(p) + 8, 8);
    return h;
}
inline void WriteHalves(void* p, Halves h)
{
    std::memcpy(p, &h.payload, 8);
    std::memcpy(static_cast<unsigned char*>(p) + 8, &h.tag, 8);
}
inline void WriteReal(void* p, double value)
{
    Halves h;
    std::memcpy(&h.payload, &value, 8);
    h.tag = 0;
    WriteHalves(p, h);
}
inline uint32_t ExecKindOf(const Halves& h) { return static_cast<uint32_t>(h.tag >> 32); }
inline double RealOf(const Halves& h)
{
    double value;
    std::memcpy(&value, &h.payload, 8);
    return value;
}

// RealToInt32 as the processor's truncation gives it, where that gives the
// most negative int32 for NaN and values outside the range as RealToInt32 does.
inline int32_t ToInt32(double d)
{
#if defined(__SSE2__)
    return _mm_cvttsd_si32(_mm_set_sd(d));
#else
    return RealToInt32(d);
#endif
}

// The real behind a stack operand for the arithmetic fast paths: a raw real,
// or a variable holding a real or a bool.
inline bool RealOperand(int type, const unsigned char* p, double& out, int& size)
{
    if (type == VMT_Value) {
        if (!IsRealKind(LoadKind(p))) return false;
        out = Load<double>(p);
        size = 16;
        return true;
    }
    if (type == VMT_Real64) {
        out = Load<double>(p);
        size = 8;
        return true;
    }
    return false;
}

// As RealOperand, also taking a raw 32-bit integer (comparisons).
inline bool NumberOperand(int type, const unsigned char* p, double& out, int& size)
{
    if (type == VMT_Int32) {
        out = Load<int32_t>(p);
        size = 4;
        return true;
    }
    return RealOperand(type, p, out, size);
}

// The four operators of the real fast paths, by their fast case: the handlers' own.
static_assert(VMF_Sub - VMF_Add == vmops::RO_Sub && VMF_Mul - VMF_Add == vmops::RO_Mul &&
                  VMF_Div - VMF_Add == vmops::RO_Div,
              "the fast cases of the operators follow the handlers' order");
template <int Op> inline double Arithmetic(double left, double right)
{
    static_assert(Op >= VMF_Add && Op <= VMF_Div, "a real operator");
    return vmops::RealOperator<Op - VMF_Add>(left, right);
}

// The two stack operands of an operator record as reals (a real against a
// real or a raw 32-bit integer; the translation sends two raw integers to the
// handler): the right operand on top, the left below it. bytes: what they take.
inline bool RealPair(const VMFastOp& f, const unsigned char* sp, double& left, double& right, int& bytes)
{
    // Two whole values holding reals, the common case, at a glance.
    if (f.rightType == VMT_Value && f.leftType == VMT_Value && (LoadKind(sp) | LoadKind(sp + 16)) == VALUE_REAL) {
        right = Load<double>(sp);
        left = Load<double>(sp + 16);
        bytes = 32;
        return true;
    }
    int rightSize, leftSize;
    if (!NumberOperand(f.rightType, sp, right, rightSize) || !NumberOperand(f.leftType, sp + rightSize, left, leftSize))
        return false;
    bytes = rightSize + leftSize;
    return true;
}

// The operator record's fast case: the result ends where the left operand
// ended, a whole value when either operand was one.
template <int Op> inline bool FastArithmetic(const VMFastOp& f, unsigned char*& sp)
{
    double left, right;
    int bytes;
    if (!RealPair(f, sp, left, right, bytes)) return false;
    unsigned char* end = sp + bytes;
    const double result = Arithmetic<Op>(left, right);
    if (f.rightType == VMT_Value || f.leftType == VMT_Value) {
        sp = end - 16;
        WriteReal(sp, result);
    } else {
        sp = end - 8;
        Store(sp, result);
    }
    return true;
}

// The standard rules of an int32 pair record (op: its record) on left and
// right, at 32 bits with wrap-around; false for a zero divisor, which the
// handler reports.
inline bool Int32Operator(const VMFastOp& op, int32_t left, int32_t right, uint32_t& out)
{
    const auto l = static_cast<uint32_t>(left), r = static_cast<uint32_t>(right);
    switch (op.inner) {
    case VMO_Add: out = l + r; return true;
    case VMO_Sub: out = l - r; return true;
    case VMO_Mul: out = l * r; return true;
    case VMO_And: out = l & r; return true;
    case VMO_Or: out = l | r; return true;
    case VMO_Xor: out = l ^ r; return true;
    case VMO_Shl: out = l << (r & 31u); return true;
    case VMO_Shr:
        out = (op.word & 0x8000u) != 0 ? l >> (r & 31u) : static_cast<uint32_t>(left >> (r & 31u));
        return true;
    default:  // VMO_Div, VMO_Rem (both the quotient of two int32 values), VMO_Mod
        if (right == 0) return false;
        out = static_cast<uint32_t>(op.inner == VMO_Mod ? vmops::Remainder32(left, right)
                                                       : vmops::Quotient32(left, right));
        return true;
    }
}

// The int32 pair record's fast case on the two entries on top.
inline bool FastInt32Pair(const VMFastOp& f, unsigned char*& sp)
{
    uint32_t out;
    if (!Int32Operator(f, Load<int32_t>(sp + 4), Load<int32_t>(sp), out)) return false;
    sp += 4;
    Store<uint32_t>(sp, out);
    return true;
}

// The standard comparisons of two numbers, as a tolerance test of their
// difference; false (no result) when the difference is NaN.
inline bool FastCompare(const VMFastOp& f, unsigned char*& sp)
{
    double right, left;
    int rightSize, leftSize;
    if (!NumberOperand(f.rightType, sp, right, rightSize) || !NumberOperand(f.leftType, sp + rightSize, left, leftSize))
        return false;
    const double d = left - right;
    if (d != d) return false;
    sp += rightSize + leftSize - 4;
    Store<int32_t>(sp, vmops::CompareDifference(f.kind, d) ? 1 : 0);
    return true;
}

// Where a difference lies against the comparison tolerance: 0 below it, 1
// within it, 2 above it. The standard comparisons are sets of these regions
// (the tolerance is positive, so they do not overlap).
inline int ToleranceRegion(double d)
{
    const double e = g_HVLMathEpsilon;
    return 1 - static_cast<int>(d < -e) + static_cast<int>(d > e);
}

// Whether a branch taken in the set of regions Regions (one of
// kVMTakenRegions) is taken for the difference d, as ToleranceRegion places
// it; false when d is NaN, which leaves the decision to the comparison's own
// record. Each set is one comparison of d, or of its size, with the tolerance.
template <uint8_t Regions> __attribute__((always_inline)) inline bool Decide(double d, bool& taken)
{
    const double e = g_HVLMathEpsilon;
    if constexpr (Regions == 0b001 || Regions == 0b110) {
        const double low = -e;
        if (d < low) {
            taken = Regions == 0b001;
            return true;
        }
        taken = Regions == 0b110;
        return d >= low;
    } else if constexpr (Regions == 0b100 || Regions == 0b011) {
        if (d > e) {
            taken = Regions == 0b100;
            return true;
        }
        taken = Regions == 0b011;
        return d <= e;
    } else {
        static_assert(Regions == 0b010 || Regions == 0b101, "a set of kVMTakenRegions");
        const double size = std::fabs(d);
        if (size > e) {
            taken = Regions == 0b101;
            return true;
        }
        taken = Regions == 0b010;
        return size <= e;
    }
}

// The constant of a push record as the real an operator fused with it takes.
inline double ConstantReal(const VMFastOp& push)
{
    double value;
    std::memcpy(&value, &push.bits, sizeof value);
    return value;
}
// The constant of a push of four bytes as an int32.
inline int32_t Int32Constant(const VMFastOp& push) { return static_cast<int32_t>(push.word); }

// The cells of the variables the code names (its locals, and the array
// variables of its element records in the locals, self, other or the global
// object), by the place the translation gave each (VMFastOp::cell), for the
// stretch of fast records between two handler calls: only handlers change
// the locals object, self or other, make or remove a variable or free an
// object, and a variable's cell stays where it is while it lives. The cache
// is emptied whenever a handler has run, so a filled place needs no look at
// the object.
//
// Beside a cell, the elements and length of the array it holds, once an
// element record of the stretch has read or written it there: no fast record
// stores a whole value over a variable that holds an array, and an array
// keeps its storage, length, owner, count of holders and flags until a
// handler runs, so an element access that the general road would make in
// place the first time makes it in place for the rest of the stretch. The
// first access also gives the array its owner, as the general road does.
struct CellCache {
    struct Span {
        RValue* elements;  // null: not taken in this stretch
        uint32_t length;
        uint32_t writable;  // a write in place was allowed
    };
    // One more place than records use: kVMNoCell reads the last one, which
    // stays empty, so every place can be read unchecked.
    RValue* cells[kVMCellCacheSize + 1];
    Span spans[kVMCellCacheSize + 1];
    uint32_t filled;  // the places filled since the last clear, a bit each
    const VMExec* exec;  // the run, whose self, other and locals the records name
    static_assert(kVMCellCacheSize <= 32, "a bit for every place");

    // Every run begins here. In straight 16-byte stores: the string
    // instruction the two zeroing loops otherwise become takes longer to
    // start than a short event's code takes to run.
    void Clear()
    {
        static_assert(std::is_standard_layout_v<CellCache> && offsetof(CellCache, spans) == sizeof cells,
                      "the places lie together");
        constexpr size_t kBytes = sizeof cells + sizeof spans;
        ClearBlocks(cells, std::make_index_sequence<kBytes / 16>{});
        if constexpr (kBytes % 16 != 0) std::memset(reinterpret_cast<char*>(cells) + kBytes / 16 * 16, 0, kBytes % 16);
        filled = 0;
    }
    template <size_t... K> void ClearBlocks(void* from, std::index_sequence<K...>)
    {
        char* bytes = static_cast<char*>(from);
#if defined(__SSE2__)
        (_mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 16 * K), _mm_setzero_si128()), ...);
#else
        (std::memset(bytes + 16 * K, 0, 16), ...);
#endif
    }
    // Only the places the stretch filled (none in calls and returns in a row).
    void Forget()
    {
        if (filled == 0) return;
        for (uint32_t left = filled; left != 0; left &= left - 1) {
            const int k = __builtin_ctz(left);
            cells[k] = nullptr;
            spans[k] = Span{};
        }
        filled = 0;
    }
    // The cell of the variable a record names; null when there is none the
    // fast records may use.
    inline RValue* Find(ZTObjectBase* locals, const VMFastOp& f)
    {
        if (RValue* cell = cells[f.cell]) return cell;
        return Fill(locals, f);
    }
    RValue* Fill(ZTObjectBase* locals, const VMFastOp& f)
    {
        RValue* cell;
        if (f.holder == VMH_Local) {
            if (locals == nullptr || locals->m_numVars == 0) return nullptr;
            cell = LocalCell(locals, f.a);
        } else {
            cell = HolderCell(*exec, f.holder, f.a);
        }
        if (cell != nullptr && f.cell < kVMCellCacheSize) {
            cells[f.cell] = cell;
            filled |= 1u << f.cell;
        }
        return cell;
    }

    // The element index of the array the variable of element record f holds,
    // when a read takes a copy of it and nothing more (Array_ElementToRead);
    // null when the general road decides.
    inline const RValue* ElementToRead(ZTObjectBase* locals, const VMFastOp& f, int32_t index)
    {
        const Span& span = spans[f.cell];
        if (__builtin_expect(span.elements == nullptr, 0)) return FirstRead(locals, f, index);
        return static_cast<uint32_t>(index) < span.length ? span.elements + index : nullptr;
    }
    // The same for a write that replaces the element (Array_ElementToWrite),
    // into an object the fast records may write to.
    inline RValue* ElementToWrite(ZTObjectBase* locals, const VMFastOp& f, int32_t index)
    {
        const Span& span = spans[f.cell];
        if (__builtin_expect(span.writable == 0, 0)) return FirstWrite(locals, f, index);
        return static_cast<uint32_t>(index) < span.length ? span.elements + index : nullptr;
    }
    // The array the variable of f holds, and its span when it has storage.
    RefDynamicArrayOfRValue* ArrayOf(ZTObjectBase* locals, const VMFastOp& f)
    {
        const RValue* cell = Find(locals, f);
        if (cell == nullptr || (cell->kind & MASK_KIND_RVALUE) != VALUE_ARRAY) return nullptr;
        return cell->pRefArray;
    }
    void Take(const VMFastOp& f, RefDynamicArrayOfRValue* array, bool writable)
    {
        if (f.cell >= kVMCellCacheSize || array->m_Array == nullptr) return;
        spans[f.cell] = Span{array->m_Array, static_cast<uint32_t>(array->m_length), writable ? 1u : 0u};
        filled |= 1u << f.cell;
    }
    __attribute__((noinline)) const RValue* FirstRead(ZTObjectBase* locals, const VMFastOp& f, int32_t index)
    {
        RefDynamicArrayOfRValue* array = ArrayOf(locals, f);
        if (array == nullptr) return nullptr;
        Array_SetOwner(array);
        Take(f, array, false);
        if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(array->m_length) || array->m_Array == nullptr)
            return nullptr;
        return array->m_Array + index;
    }
    __attribute__((noinline)) RValue* FirstWrite(ZTObjectBase* locals, const VMFastOp& f, int32_t index)
    {
        if (!HolderTakesPlainWrites(f.holder)) return nullptr;
        RefDynamicArrayOfRValue* array = ArrayOf(locals, f);
        if (array == nullptr || (array->m_arrayFlags & ARRAY_FLAG_IMMUTABLE) != 0) return nullptr;
        // As Array_ElementToWrite: the running code's own array, or one that
        // needs no copy first; the owner given as the write gives it.
        void* const owner = array->m_Owner;
        if (owner != g_CurrentArrayOwner || owner == nullptr) {
            if (g_fCopyOnWriteEnabled && g_CurrentArrayOwner != owner && array->m_refCount != 1) return nullptr;
            Array_SetOwner(array);
        }
        Take(f, array, true);
        if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(array->m_length) || array->m_Array == nullptr)
            return nullptr;
        return array->m_Array + index;
    }
};

// The value of the variable a read record names (a local or an argument,
// its own case in `own`) when the fast loop may read it; false sends the
// record to its own case.
__attribute__((always_inline)) inline bool ReadVariable(const VMFastOp& read, int own, CellCache& cache,
                                                        ZTObjectBase* locals, Halves& value)
{
    const RValue* cell;
    if (own == VMF_PushLocal) {
        cell = cache.Find(locals, read);
        if (cell == nullptr) return false;
    } else {
        if (read.a >= g_ArgumentCount) return false;
        cell = &Argument[read.a];
    }
    value = ReadHalves(cell);
    return true;
}

// As ReadVariable, for a variable that holds a real or a bool: its real.
__attribute__((always_inline)) inline bool ReadRealVariable(const VMFastOp& read, int own, CellCache& cache,
                                                            ZTObjectBase* locals, double& out)
{
    Halves value;
    if (!ReadVariable(read, own, cache, locals, value) || !IsRealKind(ExecKindOf(value))) return false;
    out = RealOf(value);
    return true;
}

// The reals of the two variables a two-read sequence at f names (the first
// read's own case in `kind`, the second's in `fusedFlag`); false when either
// is missing or holds no real or bool.
__attribute__((always_inline)) inline bool TwoVariableReals(const VMFastOp* f, CellCache& cache, ZTObjectBase* locals,
                                                            double& left, double& right)
{
    return ReadRealVariable(f[0], f->kind, cache, locals, left) &&
           ReadRealVariable(f[1], f->fusedFlag, cache, locals, right);
}

// The int32 index of an element step: the index variable a read record
// names (its own case in `own`), converted to int32; false when it is
// missing or holds no real or bool.
__attribute__((always_inline)) inline bool IndexOf(const VMFastOp& read, int own, CellCache& cache,
                                                   ZTObjectBase* locals, int32_t& index)
{
    double value;
    if (!ReadRealVariable(read, own, cache, locals, value)) return false;
    index = ToInt32(value);
    return true;
}

// What a read of a plain element leaves in the reports of the variable reads.
inline void ReportPlainRead()
{
    g_fInstanceNotFound = false;
    g_fIndexOutOfRange = 0;
    g_pArraySetContainer = nullptr;
}

// The real of element index of the array of element record f, read as its
// own step reads it (the reports left as it leaves them); false when the
// element is outside the array or holds no real or bool.
__attribute__((always_inline)) inline bool ElementReal(CellCache& cache, ZTObjectBase* locals, const VMFastOp& f,
                                                       int32_t index, double& out)
{
    const RValue* element = cache.ElementToRead(locals, f, index);
    if (element == nullptr) return false;
    const Halves value = ReadHalves(element);
    if (!IsRealKind(ExecKindOf(value))) return false;
    ReportPlainRead();
    out = RealOf(value);
    return true;
}

// The increment record's fast case: its local, and the value it now holds;
// false (nothing written) when the local is missing or holds no real or bool.
__attribute__((always_inline)) inline bool Increment(const VMFastOp* f, CellCache& cache, ZTObjectBase* locals,
                                                     RValue*& cell, double& updated)
{
    cell = cache.Find(locals, *f);
    if (cell == nullptr) return false;
    const Halves value = ReadHalves(cell);
    if (!IsRealKind(ExecKindOf(value))) return false;
    const double step = ConstantReal(f[1]);
    updated = f->inner == VMF_Sub ? Arithmetic<VMF_Sub>(RealOf(value), step) : Arithmetic<VMF_Add>(RealOf(value), step);
    WriteReal(cell, updated);
    return true;
}

// The right operand of a local update (VMF_UpdateLocal at f): the variable
// read by e[0] with the inner operator and the constant or the variable of
// e[1], as the records would compute it on the stack; false when a variable
// is missing or holds no real or bool.
inline bool UpdateOperand(const VMFastOp& f, const VMFastOp* e, CellCache& cache, ZTObjectBase* locals, double& out)
{
    double left, right;
    if (!ReadRealVariable(e[0], f.fusedFlag, cache, locals, left)) return false;
    if (f.fusedOp == 0) {
        right = ConstantReal(e[1]);
    } else if (!ReadRealVariable(e[1], f.fusedOp, cache, locals, right)) {
        return false;
    }
    switch (f.inner) {
    case VMF_Add: out = Arithmetic<VMF_Add>(left, right); break;
    case VMF_Sub: out = Arithmetic<VMF_Sub>(left, right); break;
    case VMF_Mul: out = Arithmetic<VMF_Mul>(left, right); break;
    default: out = Arithmetic<VMF_Div>(left, right); break;
    }
    return true;
}

// The step and test of a counting loop: the increment of its counter (the
// record at increment, which has just taken its test to the loop's body) as
// its record computes it, and the test that follows it. Loops whose body is
// one record run their passes with the counter in a register (see
// CountingLoop): no handler runs in between, so nothing can read it there.
struct CountingStep {
    const VMFastOp* body;
    const VMFastOp* test;
    const VMFastOp* taken;
    const VMFastOp* untaken;
    double limit;
    double step;
    bool subtracts;
    bool goesOnWhenTaken;
    uint8_t regions;
    mutable uint32_t passesLeft;

    CountingStep(const VMFastOp* body, const VMFastOp* increment, uint32_t passes)
        : body(body),
          test(VM_Linked(increment, increment->fused)),
          taken(VM_Linked(test + 3, test[3].a)),
          untaken(VM_Linked(test, test->fused)),
          limit(ConstantReal(test[1])),
          step(ConstantReal(increment[1])),
          subtracts(increment->inner == VMF_Sub),
          goesOnWhenTaken(taken == body),
          regions(test->fusedOp),
          passesLeft(passes)
    {
    }

    // Steps count; false when the loop leaves, with the record it goes on at in
    // out, or when its passes are used up: then out is the body, whose record
    // takes the next pass as the passes would.
    __attribute__((always_inline)) bool Next(double& count, const VMFastOp*& out) const
    {
        // As the increment computes it: the constant added or subtracted.
        count = subtracts ? Arithmetic<VMF_Sub>(count, step) : Arithmetic<VMF_Add>(count, step);
        const double d = count - limit;
        if (d != d) {
            out = test;  // the test's own record decides
            return false;
        }
        const bool isTaken = ((regions >> ToleranceRegion(d)) & 1) != 0;
        if (isTaken == goesOnWhenTaken) {
            if (__builtin_expect(--passesLeft != 0, 1)) return true;
            out = body;
            return false;
        }
        out = isTaken ? taken : untaken;
        return false;
    }
};

// The passes of a counting loop whose body is one update x = x op (y inner c)
// of a local (the record at update). x stays in a register with the counter
// and is written back when the loop leaves; each pass computes what the
// records compute, in their order. y is the counter or a local the loop
// leaves alone.
template <int Op, int Inner>
const VMFastOp* CountingPasses(const VMFastOp* update, const VMFastOp* increment, RValue* x,
                               RValue* counter, bool yIsCounter, double y, uint32_t passes)
{
    const CountingStep loop(update, increment, passes);
    const double c = ConstantReal(update[2]);
    double value = RealOf(ReadHalves(x));
    double count = RealOf(ReadHalves(counter));
    const VMFastOp* out;
    do {
        const double right = Arithmetic<Inner>(yIsCounter ? count : y, c);
        value = Arithmetic<Op>(value, right);
    } while (loop.Next(count, out));
    WriteReal(x, value);
    WriteReal(counter, count);
    return out;
}

const VMFastOp* CountingUpdates(const VMFastOp* update, const VMFastOp* increment, CellCache& cache,
                                ZTObjectBase* locals, RValue* counter, uint32_t passes)
{
    if (update->fusedOp != 0 || update->fusedFlag != VMF_PushLocal) return nullptr;
    RValue* x = cache.Find(locals, *update);
    const RValue* y = cache.Find(locals, update[1]);
    if (x == nullptr || y == nullptr || x == counter || y == x) return nullptr;
    if (!IsRealKind(ExecKindOf(ReadHalves(x))) || !IsRealKind(ExecKindOf(ReadHalves(y)))) return nullptr;
    const bool yIsCounter = y == counter;
    const double yValue = RealOf(ReadHalves(y));
    // One loop per operator and inner operator: a pass tests neither.
    using Passes = const VMFastOp* (*)(const VMFastOp*, const VMFastOp*, RValue*, RValue*, bool, double, uint32_t);
#define VM_PASSES_BY_INNER(Op)                                                                     \
    CountingPasses<Op, VMF_Add>, CountingPasses<Op, VMF_Sub>, CountingPasses<Op, VMF_Mul>,          \
        CountingPasses<Op, VMF_Div>
    static constexpr Passes kPasses[16] = {VM_PASSES_BY_INNER(VMF_Add), VM_PASSES_BY_INNER(VMF_Sub),
                                           VM_PASSES_BY_INNER(VMF_Mul), VM_PASSES_BY_INNER(VMF_Div)};
#undef VM_PASSES_BY_INNER
    const int op = update->op - VMF_UpdateLocal;
    const int inner = update->inner - VMF_Add;
    if (op < 0 || op > 3 || inner < 0 || inner > 3) return nullptr;
    return kPasses[op * 4 + inner](update, increment, x, counter, yIsCounter, yValue, passes);
}

// The passes of a counting loop whose body is one element write a[i] = v
// (the record at write) at the counter's element: the array stays where it
// is and keeps its length (nothing runs that could change them), the first
// pass's element is taken as the record takes it, and each pass writes a
// plain value over a plain element as the record does. v is the counter or
// a variable the loop leaves alone. A pass the record would not take leaves
// the loop at the record.
const VMFastOp* CountingElementWrites(const VMFastOp* write, const VMFastOp* increment, CellCache& cache,
                                      ZTObjectBase* locals, RValue* counter, uint32_t passes)
{
    if (write->fusedFlag != VMF_PushLocal || cache.Find(locals, write[1]) != counter) return nullptr;
    Halves value;
    if (!ReadVariable(write[0], write->kind, cache, locals, value) || !IsPlainKind(ExecKindOf(value))) return nullptr;
    const bool valueIsCounter = write->kind == VMF_PushLocal && cache.Find(locals, write[0]) == counter;
    RValue* cell = cache.Find(locals, write[3]);
    if (cell == nullptr || cell == counter) return nullptr;
    double count = RealOf(ReadHalves(counter));
    RValue* element = cache.ElementToWrite(locals, write[3], ToInt32(count));
    if (element == nullptr || !IsPlainKind(element->kind)) return nullptr;
    g_fIndexOutOfRange = 0;
    RValue* const elements = cell->pRefArray->m_Array;
    const auto length = static_cast<uint32_t>(cell->pRefArray->m_length);
    const CountingStep loop(write, increment, passes);
    const VMFastOp* out;
    for (;;) {
        if (valueIsCounter) WriteReal(element, count);
        else WriteHalves(element, value);
        if (!loop.Next(count, out)) break;
        const auto index = static_cast<uint32_t>(ToInt32(count));
        if (index >= length || !IsPlainKind(elements[index].kind)) {
            out = write;
            break;
        }
        element = elements + index;
    }
    WriteReal(counter, count);
    return out;
}

// The passes of a counting loop whose body is one update x = x op a[i] of a
// local from the counter's element (the record at update), with x in a
// register beside the counter: as CountingElementWrites, for reads of reals.
template <int Op>
const VMFastOp* CountingElementUpdates(const VMFastOp* update, const VMFastOp* increment, RValue* x,
                                       const RValue* elements, uint32_t length, RValue* counter, uint32_t passes)
{
    const CountingStep loop(update, increment, passes);
    double value = RealOf(ReadHalves(x));
    double count = RealOf(ReadHalves(counter));
    const VMFastOp* out;
    auto index = static_cast<uint32_t>(ToInt32(count));
    for (;;) {
        value = Arithmetic<Op>(value, RealOf(ReadHalves(elements + index)));
        if (!loop.Next(count, out)) break;
        index = static_cast<uint32_t>(ToInt32(count));
        if (index >= length || !IsRealKind(elements[index].kind)) {
            out = update;
            break;
        }
    }
    WriteReal(x, value);
    WriteReal(counter, count);
    return out;
}

const VMFastOp* CountingElementUpdates(const VMFastOp* update, const VMFastOp* increment, CellCache& cache,
                                       ZTObjectBase* locals, RValue* counter, uint32_t passes)
{
    if (update->fusedFlag != VMF_PushLocal || cache.Find(locals, update[1]) != counter) return nullptr;
    RValue* x = cache.Find(locals, *update);
    if (x == nullptr || x == counter || !IsRealKind(ExecKindOf(ReadHalves(x)))) return nullptr;
    RValue* cell = cache.Find(locals, update[3]);
    if (cell == nullptr || cell == x || cell == counter) return nullptr;
    const RValue* element = cache.ElementToRead(locals, update[3], ToInt32(RealOf(ReadHalves(counter))));
    if (element == nullptr || !IsRealKind(element->kind)) return nullptr;
    // What every read of a plain element leaves.
    ReportPlainRead();
    const RValue* const elements = cell->pRefArray->m_Array;
    const auto length = static_cast<uint32_t>(cell->pRefArray->m_length);
    switch (update->op - VMF_UpdateFromElement) {
    case 0: return CountingElementUpdates<VMF_Add>(update, increment, x, elements, length, counter, passes);
    case 1: return CountingElementUpdates<VMF_Sub>(update, increment, x, elements, length, counter, passes);
    case 2: return CountingElementUpdates<VMF_Mul>(update, increment, x, elements, length, counter, passes);
    default: return CountingElementUpdates<VMF_Div>(update, increment, x, elements, length, counter, passes);
    }
}

// A counting loop whose body (the record at body) is one record that comes
// back to the increment: its passes run in registers, when its shape allows.
// Returns the record the run goes on at, or null (nothing done).
const VMFastOp* CountingLoop(const VMFastOp* body, const VMFastOp* increment, CellCache& cache, ZTObjectBase* locals,
                             RValue* counter, uint32_t passes)
{
    const uint8_t op = body->op;
    const bool update = op >= VMF_UpdateLocal && op < VMF_UpdateLocal + 4;
    const bool elementUpdate = op >= VMF_UpdateFromElement && op < VMF_UpdateFromElement + 4;
    if ((!update && !elementUpdate && op != VMF_LocalToElement) || VM_Linked(body, body->fused) != increment)
        return nullptr;
    if (update) return CountingUpdates(body, increment, cache, locals, counter, passes);
    if (elementUpdate) return CountingElementUpdates(body, increment, cache, locals, counter, passes);
    return CountingElementWrites(body, increment, cache, locals, counter, passes);
}

// The text of a string local followed by a constant text, in a new block
// (null when none could be had), as the join of the two would make it, and
// its length.
char* JoinTexts(const RefString* record, const void* constant, size_t& length)
{
    const char* text = vmops::TextOf(record);
    const char* add = static_cast<const char*>(constant);
    const size_t la = std::strlen(text), lb = std::strlen(add);
    auto* joined = static_cast<char*>(ZTAlloc(la + lb + 1));
    if (joined == nullptr) return nullptr;
    std::memcpy(joined, text, la);
    std::memcpy(joined + la, add, lb + 1);
    length = la + lb;
    return joined;
}

// Stores joined text into a string local as the pop of the joined value
// would: a record the local alone holds takes the text in place of its old
// one (the collector's thread only drops counts of records other holders
// share, so a count of 1 stays 1); another gets a record of its own.
void StoreJoined(RValue* cell, char* joined, size_t length)
{
    RefString* record = cell->pRefString;
    if (record != nullptr && record->m_refCount == 1) {
        if (!record->isConst() && record->m_thing != nullptr) ZTStrFree(record->m_thing);
        record->m_thing = joined;
        record->m_size = static_cast<int32_t>(std::min<size_t>(length, 0x7FFFFFFF));
    } else {
        cell->pRefString = RefString::CreateOwned(joined, length);
        RefString::remove(record);
    }
    cell->flags = 0;
}

// Checks the script a call record names as the fast loop's call takes it (a
// converted buffer with code and a checked start) and keeps what it found in
// the record's call site; false leaves the call to its handler.
__attribute__((noinline)) bool CheckCallee(const VMFastOp& call, VMCallSite& site)
{
    // The script table as Script_Data reads it.
    if (static_cast<uint32_t>(call.a) >= static_cast<uint32_t>(Script_Main_number)) return false;
    CScript* script = Script_Main_items[call.a];
    CCode* callee = script != nullptr ? script->GetCode() : nullptr;
    VMBuffer* buffer = callee != nullptr ? callee->m_pVM : nullptr;
    if (buffer == nullptr || !buffer->IsConverted() || buffer->m_size <= 0 ||
        static_cast<int>(call.word & 0xFFFF) < callee->m_argsCount)
        return false;
    const int32_t position = EntryPosition(callee, buffer);
    if (position < 0) return false;
    site.callee = callee;
    site.buffer = buffer;
    site.entry = buffer->m_pFastOps + position;
    site.index = callee->m_entry < buffer->m_size ? position : 0;
    site.epoch = g_VMCodeEpoch;
    return true;
}

// The first eight bytes of a frame the fast loop's call pushed that holds
// nothing more (no statics, self and other the callee's own, no try block).
constexpr uint64_t kFastFrameHead = uint64_t(VM_FRAME_FAST) << 32 | VM_FRAME_MARKER;
static_assert(offsetof(VMCallFrame, form) == 4, "the marker and the form make the head");

// Whether the run's current frame is one the fast loop's call pushed and
// nothing was added to since (no statics, self and other the callee's own,
// no try block), whose caller's record it names is still in place: no
// translation was freed since the call (the code epoch is the call's). Only
// such a frame returns in the loop; the return of any other, and of the base
// frame, is its handler's.
__attribute__((always_inline)) inline bool ReturnsInLoop(const VMExec& exec)
{
    const auto* frame = reinterpret_cast<const VMCallFrame*>(exec.pBP);
    uint64_t head;
    std::memcpy(&head, frame, sizeof head);
    return head == kFastFrameHead && frame->callEpoch == g_VMCodeEpoch;
}

// The fast loop's return out of a frame ReturnsInLoop takes: PopFrame, and
// the record the caller goes on at, which the frame names, so the caller's
// place needs no look-up; its pop reports nothing, so the run's place is left
// to the caller's next handler.
__attribute__((always_inline)) inline unsigned char* ReturnFast(VMExec& exec, const VMFastOp*& ip)
{
    auto* frame = reinterpret_cast<VMCallFrame*>(exec.pBP);
    if (__builtin_expect(g_bProfile, 0) && exec.pCode != nullptr && VM_ProfilesCode(exec.pCode->m_index))
        g_Profiler.Pop();
    --exec.retCount;
    ip = frame->returnOp;
    return PopCallerFrame<true>(&exec, frame);
}

}  // namespace

// Values move in halves here: merged into 16-byte moves, their reads would
// wait for the 8-byte writes before them (see Halves).
#if defined(__GNUC__) && !defined(__clang__)
#define VM_MOVES_IN_HALVES __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define VM_MOVES_IN_HALVES
#endif

namespace {

// The case a record runs on its own: a sequence's first record keeps it in `kind`.
inline uint8_t OwnCase(const VMFastOp& op) { return op.op >= VMF_ArithConst ? op.kind : op.op; }

// Whether a break word is planted over the instruction of op.
inline bool BreakWordAt(const VMExec& exec, const VMFastOp& op)
{
    return op.op != VMF_End &&
           __atomic_load_n(reinterpret_cast<const uint32_t*>(exec.pBuffer + op.offs), __ATOMIC_RELAXED) ==
               VM::kBreakpointWord;
}

// The passes of a counting loop run between two looks at the debugger's flag.
constexpr uint32_t kDebuggingPasses = 4096;

// The fast loop's records. Debugging, the run goes back to the debugging
// loop, with its place in exec and s_switchLoop set, before any record when
// g_VMDebugAttention is up (a step, a pause, a snippet, break words put in or
// taken out); in code with a break word planted, each record runs its own
// case and one over a break word goes back too (so no sequence runs there,
// nor the passes of a counting loop). Elsewhere those passes run in rounds of
// kDebuggingPasses, with the flag looked at between rounds: nothing in the
// run can raise it between two passes (they run no handler), so only the
// debugger's thread can, and its pause, step or break word is seen a few
// microseconds later, as if it had come that much later.
template <bool Debugging>
__attribute__((hot)) VM_MOVES_IN_HALVES unsigned char* RunRecords(VMExec& exec, unsigned char* sp)
{
#define VM_BY_OPERATOR(name) &&name##_add, &&name##_sub, &&name##_mul, &&name##_div
#define VM_BY_REGIONS(name) \
    &&name##_lt, &&name##_le, &&name##_eq, &&name##_ne, &&name##_ge, &&name##_gt
    static void* const kOps[] = {
        &&op_generic,   &&op_end,       &&op_push8,     &&op_push4,      &&op_pushlocal, &&op_pushargument,
        &&op_poplocal,  &&op_convintvalue, &&op_convvaluebool, &&op_convvalueint, &&op_add, &&op_sub,
        &&op_mul,       &&op_div,       &&op_compare,   &&op_branch,     &&op_branchtrue, &&op_branchfalse,
        &&op_popvalue,  &&op_pop4,      &&op_pop8,      &&op_pushelement, &&op_popelement,
        &&op_callscript, &&op_returnvalue,
        &&op_int32pair,
        VM_BY_OPERATOR(op_arithconst), VM_BY_OPERATOR(op_vararithconst), VM_BY_OPERATOR(op_vararithvar),
        VM_BY_OPERATOR(op_arithpoplocal), VM_BY_OPERATOR(op_arithreturn), &&op_returnvariable,
        VM_BY_OPERATOR(op_updatelocal), &&op_pushlocalint, &&op_int32const, &&op_int32poplocal,
        &&op_elementbylocal, &&op_popelementbylocal, &&op_appendlocal, VM_BY_OPERATOR(op_vararithvarpop),
        VM_BY_REGIONS(op_compareconstbranch), VM_BY_REGIONS(op_varcompareconstbranch),
        VM_BY_REGIONS(op_int32compareconstbranch), VM_BY_REGIONS(op_varvarcomparebranch),
        &&op_incrementlocal, VM_BY_REGIONS(op_incrementtest), &&op_localtoelement,
        VM_BY_OPERATOR(op_updatefromelement), VM_BY_OPERATOR(op_elementarith), VM_BY_OPERATOR(op_arithvar),
        VM_BY_REGIONS(op_comparevarbranch), VM_BY_OPERATOR(op_elementarithpop), VM_BY_OPERATOR(op_arithvarpop),
        VM_BY_OPERATOR(op_elementarithconst),
    };
#undef VM_BY_OPERATOR
#undef VM_BY_REGIONS
    static_assert(sizeof kOps / sizeof kOps[0] == VMF_Count, "a case for every fast record");

    // The records of the code the run is in: its buffer's, whatever calls and
    // returns the loop makes (links lead from record to record without them).
#define VM_OPS() (static_cast<const VMFastOp*>(exec.pVMBuffer->m_pFastOps))
    unsigned char* low = exec.pStack + kStackMargin;  // the stack grows below this
    ZTObjectBase* locals = exec.pLocals;
    // Debugging: whether break words stand in the code the run is in, and that code.
    [[maybe_unused]] bool planted = Debugging && VM::BreakWordsIn(exec.pBuffer, exec.bufferSize);
    [[maybe_unused]] const unsigned char* plantedCode = exec.pBuffer;
    const VMFastOp* ip = VM_OPS() + (exec.offs < exec.bufferSize ? exec.index : exec.pIndexMap[exec.bufferSize / 4]);
    if (exec.bufferSize <= 0) ip = VM_OPS();
    CellCache cache;
    cache.Clear();
    cache.exec = &exec;

#define VM_DISPATCH()                                                                          \
    do {                                                                                       \
        if constexpr (Debugging) {                                                             \
            if (__builtin_expect(g_VMDebugAttention.load(std::memory_order_relaxed), 0)) goto handback; \
            if (__builtin_expect(planted, 0)) {                                                \
                if (BreakWordAt(exec, *ip)) goto handback;                                     \
                goto* kOps[OwnCase(*ip)];                                                      \
            }                                                                                  \
        }                                                                                      \
        goto* kOps[ip->op];                                                                    \
    } while (0)
// The run went into other code by a call or a return of this loop: whether
// break words stand in it. Planting them raises the attention flag, which
// ends this loop before the next record, so the answer for the same code holds.
#define VM_CODE_ENTERED()                                                                      \
    do {                                                                                       \
        if constexpr (Debugging) {                                                             \
            if (exec.pBuffer != plantedCode) VM_CODE_CHANGED();                                \
        }                                                                                      \
    } while (0)
// After a handler, which may have planted break words anywhere (and run code
// that lowered the flag again).
#define VM_CODE_CHANGED()                                                                      \
    do {                                                                                       \
        if constexpr (Debugging) {                                                             \
            planted = VM::BreakWordsIn(exec.pBuffer, exec.bufferSize);                         \
            plantedCode = exec.pBuffer;                                                        \
        }                                                                                      \
    } while (0)
#define VM_NEXT()     \
    do {              \
        ++ip;         \
        VM_DISPATCH(); \
    } while (0)
// Pushing records first make sure of the room the stack keeps free.
#define VM_ROOM()                     \
    do {                              \
        if (__builtin_expect(sp < low, 0)) goto grow; \
    } while (0)
// A sequence whose values do not fit runs its first record's own case.
#define VM_OWN_CASE() goto* kOps[ip->kind]
// Back in the caller after ReturnFast, which set ip: it goes on after
// its call, on the same stack block, in code that holds a record there (the
// end record when the call was its last instruction).
#define VM_RETURNED()                  \
    do {                               \
        locals = exec.pLocals;         \
        VM_CODE_ENTERED();             \
        cache.Forget();                \
        VM_DISPATCH();                 \
    } while (0)

    VM_DISPATCH();

grow: {
    exec.offs = ip->offs;
    exec.lastOffs = ip->offs;
    exec.index = static_cast<int32_t>(ip - VM_OPS());
    // The stack pointer stays in a register: only this copy is handed out.
    unsigned char* moved = sp;
    if (!EnsureStackBefore(exec, moved)) {
        sp = moved;
        goto finish;
    }
    sp = moved;
    low = exec.pStack + kStackMargin;
    VM_DISPATCH();
}

op_push8:
    VM_ROOM();
    sp -= 8;
    Store(sp, ip->bits);
    VM_NEXT();

op_push4:
    VM_ROOM();
    sp = PushInt32(sp, Int32Constant(*ip));
    VM_NEXT();

op_pushlocal: {
    VM_ROOM();
    const RValue* cell = cache.Find(locals, *ip);
    if (cell == nullptr) goto op_generic;
    const Halves value = ReadHalves(cell);
    if (!IsPlainKind(ExecKindOf(value))) goto op_generic;
    sp -= 16;
    WriteHalves(sp, value);
    VM_NEXT();
}

op_pushargument: {
    VM_ROOM();
    if (ip->a >= g_ArgumentCount) {
        sp -= 16;
        WriteHalves(sp, Halves{0, static_cast<uint64_t>(VALUE_UNDEFINED) << 32});
        VM_NEXT();
    }
    const Halves value = ReadHalves(&Argument[ip->a]);
    if (!IsPlainKind(ExecKindOf(value))) goto op_generic;
    sp -= 16;
    WriteHalves(sp, value);
    VM_NEXT();
}

op_poplocal: {
    const Halves value = ReadHalves(sp);
    if (!IsPlainKind(ExecKindOf(value))) goto op_generic;
    RValue* cell = cache.Find(locals, *ip);
    if (cell == nullptr || !IsPlainKind(cell->kind)) goto op_generic;
    WriteHalves(cell, value);
    sp += 16;
    VM_NEXT();
}

op_pushelement: {
    // A read of a plain element (tracing, which would show it, is never on
    // in this loop: see op_callscript).
    VM_ROOM();
    const RValue* element = cache.ElementToRead(locals, *ip, Load<int32_t>(sp));
    if (element == nullptr) goto op_generic;
    const Halves value = ReadHalves(element);
    if (!IsPlainKind(ExecKindOf(value))) goto op_generic;
    ReportPlainRead();
    sp -= 12;  // the value takes the index's place
    WriteHalves(sp, value);
    VM_NEXT();
}

op_popelement: {
    // A plain value over a plain element.
    const Halves value = ReadHalves(sp + 4);
    if (!IsPlainKind(ExecKindOf(value))) goto op_generic;
    RValue* element = cache.ElementToWrite(locals, *ip, Load<int32_t>(sp));
    if (element == nullptr || !IsPlainKind(element->kind)) goto op_generic;
    WriteHalves(element, value);
    g_fIndexOutOfRange = 0;
    sp += 20;
    VM_NEXT();
}

op_convintvalue: {
    VM_ROOM();
    const int32_t value = Load<int32_t>(sp);
    sp -= 12;
    WriteReal(sp, value);
    VM_NEXT();
}

op_convvaluebool:
op_convvalueint: {
    const uint32_t kind = LoadKind(sp);
    if (!IsRealKind(kind)) goto op_generic;
    const double value = Load<double>(sp);
    sp += 12;
    Store<int32_t>(sp, ip->op == VMF_ConvValueToBool ? (value > 0.5 ? 1 : 0) : ToInt32(value));
    VM_NEXT();
}

op_add:
    if (!FastArithmetic<VMF_Add>(*ip, sp)) goto op_generic;
    VM_NEXT();
op_sub:
    if (!FastArithmetic<VMF_Sub>(*ip, sp)) goto op_generic;
    VM_NEXT();
op_mul:
    if (!FastArithmetic<VMF_Mul>(*ip, sp)) goto op_generic;
    VM_NEXT();
op_div:
    if (!FastArithmetic<VMF_Div>(*ip, sp)) goto op_generic;
    VM_NEXT();

op_compare:
    if (!FastCompare(*ip, sp)) goto op_generic;
    VM_NEXT();

op_int32pair:
    if (!FastInt32Pair(*ip, sp)) goto op_generic;
    VM_NEXT();

op_branch:
    ip = VM_Linked(ip, ip->a);
    VM_DISPATCH();
op_branchtrue: {
    const int32_t value = Load<int32_t>(sp);
    sp += 4;
    if (value != 0) goto op_branch;
    VM_NEXT();
}
op_branchfalse: {
    const int32_t value = Load<int32_t>(sp);
    sp += 4;
    if (value == 0) goto op_branch;
    VM_NEXT();
}

op_popvalue: {
    RValue value = LoadValue(sp);
    if (value.kind == VALUE_UNSET) goto op_generic;
    FREE_RValue(&value);
    sp += 16;
    VM_NEXT();
}
op_pop4:
    sp += 4;
    VM_NEXT();
op_pop8:
    sp += 8;
    VM_NEXT();

op_incrementlocal: {
    RValue* cell;
    double updated;
    if (!Increment(ip, cache, locals, cell, updated)) VM_OWN_CASE();
    ip = VM_Linked(ip, ip->fused);
    VM_DISPATCH();
}

// The sequences that end in a comparison and its branch, once per set of
// regions that takes the branch.
#define VM_COMPARE_BRANCHES(name, Regions)                                                     \
    op_compareconstbranch_##name : {                                                           \
        const Halves left = ReadHalves(sp);                                                    \
        bool taken;                                                                            \
        if (!IsRealKind(ExecKindOf(left)) ||                                                   \
            !Decide<Regions>(RealOf(left) - ConstantReal(*ip), taken))                         \
            VM_OWN_CASE();                                                                     \
        sp += 16;                                                                              \
        ip = (taken ? VM_Linked(ip + 2, ip[2].a) : VM_Linked(ip, ip->fused));                                      \
        VM_DISPATCH();                                                                         \
    }                                                                                          \
    op_varcompareconstbranch_##name : {                                                        \
        double left;                                                                           \
        bool taken;                                                                            \
        if (!ReadRealVariable(*ip, ip->kind, cache, locals, left) ||                           \
            !Decide<Regions>(left - ConstantReal(ip[1]), taken))                               \
            VM_OWN_CASE();                                                                     \
        ip = (taken ? VM_Linked(ip + 3, ip[3].a) : VM_Linked(ip, ip->fused));                                      \
        VM_DISPATCH();                                                                         \
    }                                                                                          \
    op_int32compareconstbranch_##name : {                                                      \
        /* An int32 less a constant is never NaN. */                                           \
        bool taken;                                                                            \
        Decide<Regions>(static_cast<double>(Load<int32_t>(sp)) - ConstantReal(*ip), taken);    \
        sp += 4;                                                                               \
        ip = (taken ? VM_Linked(ip + 2, ip[2].a) : VM_Linked(ip, ip->fused));                                      \
        VM_DISPATCH();                                                                         \
    }                                                                                          \
    op_varvarcomparebranch_##name : {                                                          \
        VM_ROOM();                                                                             \
        double left, right;                                                                    \
        bool taken;                                                                            \
        if (!TwoVariableReals(ip, cache, locals, left, right) ||                               \
            !Decide<Regions>(left - right, taken))                                             \
            VM_OWN_CASE();                                                                     \
        ip = (taken ? VM_Linked(ip + 3, ip[3].a) : VM_Linked(ip, ip->fused));                                      \
        VM_DISPATCH();                                                                         \
    }                                                                                          \
    op_incrementtest_##name : {                                                                \
        /* The loop's test of the same local follows: it is taken here, on the                 \
           value just written, as its own record would take it (a NaN leaves it to             \
           that record). */                                                                    \
        RValue* cell;                                                                          \
        double updated;                                                                        \
        if (!Increment(ip, cache, locals, cell, updated)) VM_OWN_CASE();                       \
        const VMFastOp* test = VM_Linked(ip, ip->fused);                                      \
        bool taken;                                                                            \
        if (!Decide<Regions>(updated - ConstantReal(test[1]), taken)) {                        \
            ip = test;                                                                         \
            VM_DISPATCH();                                                                     \
        }                                                                                      \
        const VMFastOp* next = taken ? VM_Linked(test + 3, test[3].a) : VM_Linked(test, test->fused); \
        /* A body of one record that comes back here: the passes run with the                  \
           counter in a register (nothing else runs between them). */                          \
        if (ip->fusedFlag != 0 && sp >= low) {                                                 \
            const VMFastOp* after = CountingLoop(next, ip, cache, locals, cell,                \
                                                 Debugging ? kDebuggingPasses : UINT32_MAX);   \
            if (after != nullptr) next = after;                                                \
        }                                                                                      \
        ip = next;                                                                             \
        VM_DISPATCH();                                                                         \
    }
    VM_COMPARE_BRANCHES(lt, 0b001)
    VM_COMPARE_BRANCHES(le, 0b011)
    VM_COMPARE_BRANCHES(eq, 0b010)
    VM_COMPARE_BRANCHES(ne, 0b101)
    VM_COMPARE_BRANCHES(ge, 0b110)
    VM_COMPARE_BRANCHES(gt, 0b100)
#undef VM_COMPARE_BRANCHES

// The sequences that end in a real operator, once per operator.
#define VM_FUSED_ARITHMETIC(name, Op)                                                           \
    op_arithconst_##name : {                                                                    \
        /* The value below the constant is the left operand and takes the result in place. */   \
        const Halves left = ReadHalves(sp);                                                     \
        if (!IsRealKind(ExecKindOf(left))) VM_OWN_CASE();                                       \
        WriteReal(sp, Arithmetic<Op>(RealOf(left), ConstantReal(*ip)));                         \
        ip = VM_Linked(ip, ip->fused);                                                         \
        VM_DISPATCH();                                                                          \
    }                                                                                           \
    op_vararithconst_##name : {                                                                 \
        VM_ROOM();                                                                              \
        double left;                                                                            \
        if (!ReadRealVariable(*ip, ip->kind, cache, locals, left)) VM_OWN_CASE();               \
        sp -= 16;                                                                               \
        WriteReal(sp, Arithmetic<Op>(left, ConstantReal(ip[1])));                               \
        ip = VM_Linked(ip, ip->fused);                                                         \
        VM_DISPATCH();                                                                          \
    }                                                                                           \
    op_vararithvar_##name : {                                                                   \
        VM_ROOM();                                                                              \
        double left, right;                                                                     \
        if (!TwoVariableReals(ip, cache, locals, left, right)) VM_OWN_CASE();                   \
        sp -= 16;                                                                               \
        WriteReal(sp, Arithmetic<Op>(left, right));                                             \
        ip = VM_Linked(ip, ip->fused);                                                         \
        VM_DISPATCH();                                                                          \
    }                                                                                           \
    op_arithpoplocal_##name : {                                                                 \
        double left, right;                                                                     \
        int bytes;                                                                              \
        if (!RealPair(*ip, sp, left, right, bytes)) VM_OWN_CASE();                              \
        RValue* cell = cache.Find(locals, ip[1]);                                               \
        if (cell == nullptr || !IsPlainKind(cell->kind)) VM_OWN_CASE();                         \
        WriteReal(cell, Arithmetic<Op>(left, right));                                           \
        sp += bytes;                                                                            \
        ip = VM_Linked(ip, ip->fused);                                                         \
        VM_DISPATCH();                                                                          \
    }                                                                                           \
    op_arithreturn_##name : {                                                                   \
        /* The operands are plain numbers: nothing to release before the return. */             \
        double left, right;                                                                     \
        int bytes;                                                                              \
        if (!ReturnsInLoop(exec) || !RealPair(*ip, sp, left, right, bytes)) VM_OWN_CASE();       \
        const double result = Arithmetic<Op>(left, right);                                      \
        sp = ReturnFast(exec, ip) - 16;                                                         \
        WriteReal(sp, result);                                                                  \
        VM_RETURNED();                                                                          \
    }                                                                                           \
    op_updatelocal_##name : {                                                                   \
        /* x = x op (y inner c): the stack is left as it was; its room is kept as the           \
           pushes of the records would keep it. */                                              \
        VM_ROOM();                                                                              \
        RValue* cell = cache.Find(locals, *ip);                                                 \
        if (cell == nullptr) VM_OWN_CASE();                                                     \
        const Halves left = ReadHalves(cell);                                                   \
        double right;                                                                           \
        if (!IsRealKind(ExecKindOf(left)) || !UpdateOperand(*ip, ip + 1, cache, locals, right)) \
            VM_OWN_CASE();                                                                      \
        WriteReal(cell, Arithmetic<Op>(RealOf(left), right));                                   \
        ip = VM_Linked(ip, ip->fused);                                                         \
        VM_DISPATCH();                                                                          \
    }
    VM_FUSED_ARITHMETIC(add, VMF_Add)
    VM_FUSED_ARITHMETIC(sub, VMF_Sub)
    VM_FUSED_ARITHMETIC(mul, VMF_Mul)
    VM_FUSED_ARITHMETIC(div, VMF_Div)
#undef VM_FUSED_ARITHMETIC

op_pushlocalint: {
    // A variable as int32, and with the fused flag a constant's int32 operator on it.
    VM_ROOM();
    double value;
    if (!ReadRealVariable(*ip, ip->kind, cache, locals, value)) VM_OWN_CASE();
    uint32_t out = static_cast<uint32_t>(ToInt32(value));
    if (ip->fusedFlag != 0 && !Int32Operator(ip[3], static_cast<int32_t>(out), Int32Constant(ip[2]), out))
        VM_OWN_CASE();
    sp -= 4;
    Store<uint32_t>(sp, out);
    ip = VM_Linked(ip, ip->fused);
    VM_DISPATCH();
}

op_int32const: {
    uint32_t out;
    if (!Int32Operator(ip[1], Load<int32_t>(sp), Int32Constant(*ip), out)) VM_OWN_CASE();
    Store<uint32_t>(sp, out);
    ip = VM_Linked(ip, ip->fused);
    VM_DISPATCH();
}

op_int32poplocal: {
    // An int32 entry, or the int32 operator's result on the two on top, as a real into a local.
    uint32_t out = Load<uint32_t>(sp);
    int bytes = 4;
    if (ip->fusedFlag != 0) {
        if (!Int32Operator(*ip, Load<int32_t>(sp + 4), static_cast<int32_t>(out), out)) VM_OWN_CASE();
        bytes = 8;
    }
    RValue* cell = cache.Find(locals, ip[bytes / 4]);
    if (cell == nullptr || !IsPlainKind(cell->kind)) VM_OWN_CASE();
    WriteReal(cell, static_cast<int32_t>(out));
    sp += bytes;
    ip = VM_Linked(ip, ip->fused);
    VM_DISPATCH();
}


op_elementbylocal: {
    // A plain element at the index a variable holds, as the element read takes it.
    VM_ROOM();
    int32_t index;
    if (!IndexOf(ip[0], ip->kind, cache, locals, index)) VM_OWN_CASE();
    const RValue* element = cache.ElementToRead(locals, ip[2], index);
    if (element == nullptr) VM_OWN_CASE();
    const Halves value = ReadHalves(element);
    if (!IsPlainKind(ExecKindOf(value))) VM_OWN_CASE();
    ReportPlainRead();
    sp -= 16;
    WriteHalves(sp, value);
    ip = VM_Linked(ip, ip->fused);
    VM_DISPATCH();
}

op_popelementbylocal: {
    // A plain value over a plain element at the index a variable holds.
    VM_ROOM();
    int32_t index;
    if (!IndexOf(ip[0], ip->kind, cache, locals, index)) VM_OWN_CASE();
    const Halves value = ReadHalves(sp);
    if (!IsPlainKind(ExecKindOf(value))) VM_OWN_CASE();
    RValue* element = cache.ElementToWrite(locals, ip[2], index);
    if (element == nullptr || !IsPlainKind(element->kind)) VM_OWN_CASE();
    WriteHalves(element, value);
    g_fIndexOutOfRange = 0;
    sp += 16;
    ip = VM_Linked(ip, ip->fused);
    VM_DISPATCH();
}

op_localtoelement: {
    // A plain variable over a plain element at the index a local holds, as
    // the element write takes it from the stack.
    VM_ROOM();
    Halves value;
    if (!ReadVariable(*ip, ip->kind, cache, locals, value) || !IsPlainKind(ExecKindOf(value))) VM_OWN_CASE();
    int32_t index;
    if (!IndexOf(ip[1], ip->fusedFlag, cache, locals, index)) VM_OWN_CASE();
    RValue* element = cache.ElementToWrite(locals, ip[3], index);
    if (element == nullptr || !IsPlainKind(element->kind)) VM_OWN_CASE();
    WriteHalves(element, value);
    g_fIndexOutOfRange = 0;
    ip = VM_Linked(ip, ip->fused);
    VM_DISPATCH();
}

// x = x op a[i] on reals: the element read as its own step takes it, the
// result as the operator and the write into x leave it.
#define VM_UPDATE_FROM_ELEMENT(name, Op)                                                        \
    op_updatefromelement_##name : {                                                             \
        VM_ROOM();                                                                              \
        RValue* x = cache.Find(locals, *ip);                                                    \
        if (x == nullptr) VM_OWN_CASE();                                                        \
        const Halves left = ReadHalves(x);                                                      \
        if (!IsRealKind(ExecKindOf(left))) VM_OWN_CASE();                                       \
        int32_t index;                                                                          \
        double right;                                                                           \
        if (!IndexOf(ip[1], ip->fusedFlag, cache, locals, index) ||                             \
            !ElementReal(cache, locals, ip[3], index, right))                                   \
            VM_OWN_CASE();                                                                      \
        WriteReal(x, Arithmetic<Op>(RealOf(left), right));                                      \
        ip = VM_Linked(ip, ip->fused);                                                         \
        VM_DISPATCH();                                                                          \
    }
    VM_UPDATE_FROM_ELEMENT(add, VMF_Add)
    VM_UPDATE_FROM_ELEMENT(sub, VMF_Sub)
    VM_UPDATE_FROM_ELEMENT(mul, VMF_Mul)
    VM_UPDATE_FROM_ELEMENT(div, VMF_Div)
#undef VM_UPDATE_FROM_ELEMENT

// v op a[i] and v op x on reals, v the value below on the stack: the
// element or the variable read as its own step takes it, the result as the
// operator leaves it, in v's place.
#define VM_ARITH_ON_TOP(name, Op)                                                               \
    op_elementarith_##name : {                                                                  \
        int32_t index;                                                                          \
        double right;                                                                           \
        const Halves left = ReadHalves(sp);                                                     \
        if (!IsRealKind(ExecKindOf(left)) || !IndexOf(ip[0], ip->kind, cache, locals, index) ||  \
            !ElementReal(cache, locals, ip[2], index, right))                                   \
            VM_OWN_CASE();                                                                      \
        WriteReal(sp, Arithmetic<Op>(RealOf(left), right));                                     \
        ip = VM_Linked(ip, ip->fused);                                                         \
        VM_DISPATCH();                                                                          \
    }                                                                                           \
    op_arithvar_##name : {                                                                      \
        const Halves left = ReadHalves(sp);                                                     \
        double right;                                                                           \
        if (!IsRealKind(ExecKindOf(left)) || !ReadRealVariable(*ip, ip->kind, cache, locals, right)) \
            VM_OWN_CASE();                                                                      \
        WriteReal(sp, Arithmetic<Op>(RealOf(left), right));                                     \
        ip = VM_Linked(ip, ip->fused);                                                         \
        VM_DISPATCH();                                                                          \
    }
    VM_ARITH_ON_TOP(add, VMF_Add)
    VM_ARITH_ON_TOP(sub, VMF_Sub)
    VM_ARITH_ON_TOP(mul, VMF_Mul)
    VM_ARITH_ON_TOP(div, VMF_Div)
#undef VM_ARITH_ON_TOP

// a[j] = v op b[i] and a[i] = v op x: the same steps, the result written as
// the pop into an element at a local's index writes a plain value; every
// check before the write, so that a case that does not fit runs its records
// from the start. And a[i] op c, pushed as the constant's operator leaves it.
#define VM_ELEMENT_RESULTS(name, Op)                                                            \
    op_elementarithpop_##name : {                                                               \
        int32_t index, to;                                                                      \
        double right;                                                                           \
        const Halves left = ReadHalves(sp);                                                     \
        if (!IsRealKind(ExecKindOf(left)) || !IndexOf(ip[0], ip->kind, cache, locals, index) ||  \
            !IndexOf(ip[4], ip->fusedFlag, cache, locals, to) || !ElementReal(cache, locals, ip[2], index, right)) \
            VM_OWN_CASE();                                                                      \
        /* A read that succeeded leaves its reports whatever the write does next. */            \
        RValue* target = cache.ElementToWrite(locals, ip[6], to);                               \
        if (target == nullptr || !IsPlainKind(target->kind)) VM_OWN_CASE();                     \
        WriteReal(target, Arithmetic<Op>(RealOf(left), right));                                 \
        sp += 16;                                                                               \
        ip = VM_Linked(ip, ip->fused);                                                         \
        VM_DISPATCH();                                                                          \
    }                                                                                           \
    op_arithvarpop_##name : {                                                                   \
        int32_t to;                                                                             \
        const Halves left = ReadHalves(sp);                                                     \
        double right;                                                                           \
        if (!IsRealKind(ExecKindOf(left)) || !ReadRealVariable(*ip, ip->kind, cache, locals, right) || \
            !IndexOf(ip[2], ip->fusedFlag, cache, locals, to))                                  \
            VM_OWN_CASE();                                                                      \
        RValue* target = cache.ElementToWrite(locals, ip[4], to);                               \
        if (target == nullptr || !IsPlainKind(target->kind)) VM_OWN_CASE();                     \
        g_fIndexOutOfRange = 0;                                                                 \
        WriteReal(target, Arithmetic<Op>(RealOf(left), right));                                 \
        sp += 16;                                                                               \
        ip = VM_Linked(ip, ip->fused);                                                         \
        VM_DISPATCH();                                                                          \
    }                                                                                           \
    op_elementarithconst_##name : {                                                             \
        VM_ROOM();                                                                              \
        int32_t index;                                                                          \
        double value;                                                                           \
        if (!IndexOf(ip[0], ip->kind, cache, locals, index) || !ElementReal(cache, locals, ip[2], index, value)) \
            VM_OWN_CASE();                                                                      \
        sp -= 16;                                                                               \
        WriteReal(sp, Arithmetic<Op>(value, ConstantReal(ip[3])));                              \
        ip = VM_Linked(ip, ip->fused);                                                         \
        VM_DISPATCH();                                                                          \
    }
    VM_ELEMENT_RESULTS(add, VMF_Add)
    VM_ELEMENT_RESULTS(sub, VMF_Sub)
    VM_ELEMENT_RESULTS(mul, VMF_Mul)
    VM_ELEMENT_RESULTS(div, VMF_Div)
#undef VM_ELEMENT_RESULTS

// The value below compared with a variable, and the branch, once per set of
// regions that takes it.
#define VM_COMPARE_VARIABLE(name, Regions)                                                      \
    op_comparevarbranch_##name : {                                                              \
        const Halves left = ReadHalves(sp);                                                     \
        double right;                                                                           \
        bool taken;                                                                             \
        if (!IsRealKind(ExecKindOf(left)) || !ReadRealVariable(*ip, ip->kind, cache, locals, right) || \
            !Decide<Regions>(RealOf(left) - right, taken))                                      \
            VM_OWN_CASE();                                                                      \
        sp += 16;                                                                               \
        ip = (taken ? VM_Linked(ip + 2, ip[2].a) : VM_Linked(ip, ip->fused));                   \
        VM_DISPATCH();                                                                          \
    }
    VM_COMPARE_VARIABLE(lt, 0b001)
    VM_COMPARE_VARIABLE(le, 0b011)
    VM_COMPARE_VARIABLE(eq, 0b010)
    VM_COMPARE_VARIABLE(ne, 0b101)
    VM_COMPARE_VARIABLE(ge, 0b110)
    VM_COMPARE_VARIABLE(gt, 0b100)
#undef VM_COMPARE_VARIABLE

op_appendlocal: {
    // x = x + "text" on a string local: the joined text goes into the local's
    // own record when nothing else holds it, else into a new one.
    VM_ROOM();
    RValue* cell = cache.Find(locals, *ip);
    if (cell == nullptr || cell->kind != VALUE_STRING) VM_OWN_CASE();
    const auto table = static_cast<uint32_t>(ip[1].a);
    if (table >= static_cast<uint32_t>(g_nStrings > 0 ? g_nStrings : 0) || g_pStringOffsets == nullptr) VM_OWN_CASE();
    size_t length;
    char* joined = JoinTexts(cell->pRefString, g_pWADBaseAddress + g_pStringOffsets[table] + 4, length);
    if (joined == nullptr) VM_OWN_CASE();
    StoreJoined(cell, joined, length);
    ip = VM_Linked(ip, ip->fused);
    VM_DISPATCH();
}

#define VM_VAR_ARITH_VAR_POP(name, Op)                                                         \
    op_vararithvarpop_##name : {                                                               \
        VM_ROOM();                                                                             \
        double left, right;                                                                    \
        if (!TwoVariableReals(ip, cache, locals, left, right)) VM_OWN_CASE();                  \
        RValue* cell = cache.Find(locals, ip[3]);                                              \
        if (cell == nullptr || !IsPlainKind(cell->kind)) VM_OWN_CASE();                        \
        WriteReal(cell, Arithmetic<Op>(left, right));                                          \
        ip = VM_Linked(ip, ip->fused);                                                        \
        VM_DISPATCH();                                                                         \
    }
    VM_VAR_ARITH_VAR_POP(add, VMF_Add)
    VM_VAR_ARITH_VAR_POP(sub, VMF_Sub)
    VM_VAR_ARITH_VAR_POP(mul, VMF_Mul)
    VM_VAR_ARITH_VAR_POP(div, VMF_Div)
#undef VM_VAR_ARITH_VAR_POP

op_callscript: {
    // What the call handler does for a script that takes the arguments as they
    // lie; anything else (an unknown or unchecked script, arguments to move or
    // widen, a stack to grow) goes to the handler. What the callee's check
    // found stays with the call site until code changes somewhere. Tracing is
    // never on here: only a handler turns it on, and the loop hands the run to
    // the traced loop after that handler.
    VMCallSite* site = VM_CallSiteOf(ip);
    if (__builtin_expect(site->epoch != g_VMCodeEpoch, 0) && !CheckCallee(*ip, *site)) goto op_generic;
    if (!IsAligned(sp) || sp < low + VM_FRAME_SIZE) goto op_generic;
    // The frame takes the place after the call (offset and record) as the
    // run's own; the callee's first handler gives the run its place.
    const VMFastOp* const call = ip;
    ip = site->entry;
    sp = PushFrameIn<true>(&exec, site->callee, site->buffer, site->index, sp, static_cast<int>(call->word & 0xFFFF),
                           0, exec.pSelf, nullptr, call->next, g_VMCodeEpoch, call);
    // The callee starts at a checked start inside its code, on the same stack block.
    locals = exec.pLocals;
    VM_CODE_ENTERED();
    cache.Forget();
    VM_DISPATCH();
}

op_returnvalue: {
    // The returned value takes its references along.
    if (!ReturnsInLoop(exec)) goto op_generic;
    const Halves value = ReadHalves(sp);
    sp = ReturnFast(exec, ip) - 16;
    WriteHalves(sp, value);
    VM_RETURNED();
}

op_returnvariable: {
    // A plain value read and returned from a called function, without the
    // stack entry between.
    Halves value;
    if (!ReturnsInLoop(exec) || sp < low || !ReadVariable(*ip, ip->kind, cache, locals, value) ||
        !IsPlainKind(ExecKindOf(value)))
        VM_OWN_CASE();
    sp = ReturnFast(exec, ip) - 16;
    WriteHalves(sp, value);
    VM_RETURNED();
}

op_end:
    // The code ran off its end: out of a called function with the real 0.
    exec.offs = exec.bufferSize;
    if (exec.retCount <= 0) goto finish;
    ReleaseLeftOver(exec, sp, exec.bufferSize, kOwnedAny);
    sp = PerformReturn(sp, &exec);
    sp = PushValue(sp, MakeReal(0.0));
    goto reload;

op_generic:
    // Handlers may push without looking: the margin is kept before each.
    VM_ROOM();
    exec.offs = ip->next;
    exec.lastOffs = ip->offs;
    exec.index = static_cast<int32_t>(ip - VM_OPS()) + 1;
    ZT_ASSERT((sp > exec.pStack) && (sp <= &exec.pStack[exec.stackSize]));
    {
        const int32_t position = exec.index - 1;
        const uint32_t word = ip->word;
        const int32_t delta = exec.pVMBuffer->m_pChecks[position].delta;
        const int32_t before = DistanceBelowTop(exec, sp);
        // Break words go to their handler whatever the translation holds.
        PFUNC_VMInstruction handler = word >= VM_BREAK_WORD_MIN ? DoPopNull : exec.pHandlers[position];
        sp = handler(word, sp, exec.pBuffer + ip->offs + 4, &exec);
        switch (UnwindState(exec)) {
        case EUnwind::None: CheckBalance(exec, sp, before, delta); break;
        case EUnwind::Resume: sp = ResumeAtCatch(exec, sp, true); break;
        case EUnwind::Leave: return sp;
        }
    }
reload:
    low = exec.pStack + kStackMargin;
    locals = exec.pLocals;
    VM_CODE_CHANGED();
    cache.Forget();
    if (exec.offs >= exec.bufferSize) {
        if (exec.retCount <= 0) goto finish;
        ip = VM_OPS() + exec.pIndexMap[exec.bufferSize / 4];
    } else {
        ip = VM_OPS() + exec.index;
    }
    // Tracing was turned on by a handler (a built-in call): the rest of the
    // run goes through the handlers, which trace.
    if (__builtin_expect(g_fVMDebug, 0)) {
        s_switchLoop = true;
        goto finish;
    }
    VM_DISPATCH();

handback:
    __attribute__((unused));
    exec.offs = ip->offs;
    exec.index = static_cast<int32_t>(ip - VM_OPS());
    s_switchLoop = true;

finish:
#undef VM_DISPATCH
#undef VM_NEXT
#undef VM_ROOM
#undef VM_OWN_CASE
#undef VM_RETURNED
#undef VM_CODE_ENTERED
#undef VM_CODE_CHANGED
#undef VM_OPS
    return sp;
}

}  // namespace

namespace vmexec {

unsigned char* RunFast(VMExec& exec, unsigned char* sp) { return RunRecords<false>(exec, sp); }
unsigned char* RunFastDebugging(VMExec& exec, unsigned char* sp) { return RunRecords<true>(exec, sp); }

}  // namespace vmexec
