// The checks every stretch of bytecode passes before it runs. Bytecode comes
// from the game file, so nothing in it is trusted: each instruction must lie
// inside the code, and the stack it works on is followed entry by entry from
// every function start. An entry is a 4-byte number, an 8-byte number, a
// string reference, a whole value or a with-environment record, as the
// instructions that pushed it say; an instruction that takes an entry of
// another kind, or more entries than the code pushed, is refused, as is code
// whose stack differs between two ways that reach one instruction.
//
// What the runtime needs of the result is kept per instruction (VMCheck):
// the stack change of its handler, whether it starts a function, whether a
// scope or with target it reads from the stack was proven to be one that
// takes further operands, whether it is a try hook whose handlers were
// checked, whether the entry on top is a whole value where a run ends, and
// whether a function leaves entries holding references where it ends.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Debug/Debug_Breakpoints.h"
#include "Files/Instance/Instance_Targets.h"
#include "Files/Runner/Runner_Form.h"

namespace vmcheck {

// E_Mark takes no bytes: it stands where a try block was opened. What lies
// below it is what an exception resumes with, so nothing takes it until the
// block is closed.
enum EEntry : uint8_t { E_None, E_Raw4, E_Raw8, E_String, E_Value, E_Env, E_Mark };

const char* EntryName(int kind)
{
    static const char* const kNames[] = {"nothing", "a 4-byte number", "an 8-byte number", "a string reference",
                                         "a value", "a with-environment record", "the mark of an open try block"};
    return kNames[kind];
}

int EntrySize(int kind)
{
    static const int kSizes[] = {0, 4, 8, 8, 16, VM_ENV_RECORD_BYTES, 0};
    return kSizes[kind];
}

// The entry a stack type leaves; none for the types without one.
uint8_t EntryOfType(int type)
{
    switch (type) {
    case VMT_Real64: case VMT_Int64: return E_Raw8;
    case VMT_Real32: case VMT_Int32: case VMT_Bool: return E_Raw4;
    case VMT_Value: return E_Value;
    case VMT_String: return E_String;
    default: return E_None;
    }
}

constexpr int32_t kCheckScopeStackTop = -9;
constexpr int32_t kCheckScopeMember = -10;
constexpr int32_t kMaxEntries = 1 << 16;   // entries one frame's stack may hold
constexpr size_t kMaxNodes = 1u << 21;     // the checker's own memory for one stretch of code

// The result kind of an operator over two raw entries under the standard
// rules; none when the pair always fails.
uint8_t RawBinaryResult(int opcode, int left, int right)
{
    auto isNumber = [](int t) { return t == VMT_Real64 || t == VMT_Int32 || t == VMT_Int64; };
    auto width = [](int t) { return t == VMT_Int32 ? E_Raw4 : E_Raw8; };
    const bool bitwise = opcode == VMO_And || opcode == VMO_Or || opcode == VMO_Xor;
    // Every instruction but add and multiply reads strings as reals.
    if (opcode != VMO_Add && opcode != VMO_Mul) {
        if (left == VMT_String) left = VMT_Real64;
        if (right == VMT_String) right = VMT_Real64;
    }
    if (opcode == VMO_Add && left == VMT_String) return right == VMT_String ? E_String : E_None;
    if (opcode == VMO_Add && right == VMT_String) return isNumber(left) ? width(left) : E_None;
    if (opcode == VMO_Mul && (left == VMT_String || right == VMT_String))
        return right == VMT_String && (left == VMT_Real64 || left == VMT_Int32) ? E_String : E_None;
    if (bitwise && (left == VMT_Bool || right == VMT_Bool)) {
        if (left == VMT_Bool && right == VMT_Bool) return E_Raw4;
        if (opcode != VMO_Xor && (left == VMT_Real64 || right == VMT_Real64)) return E_Raw8;
        return E_None;
    }
    if (!isNumber(left) || !isNumber(right)) return E_None;
    return left == VMT_Int32 && right == VMT_Int32 ? E_Raw4 : E_Raw8;
}

inline uint32_t ReadWord(const unsigned char* p)
{
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

class Checker {
public:
    // underBreakpoints: the code is read as it was translated, a planted break
    // word as the instruction word it stands over.
    Checker(const unsigned char* code, int32_t size, char* error, int errorSize, bool underBreakpoints = false)
        : m_code(code), m_size(size), m_error(error), m_errorSize(errorSize), m_underBreakpoints(underBreakpoints)
    {
        m_nodes.push_back(Node{});  // node 0: the empty stack
    }

    bool Run(const int32_t* roots, int rootCount, VMCheck* checks);
    // After Run: the bytes of the entries the instruction at offset finds
    // and does not take (those under its operands); -1 when no function
    // start reaches it.
    int32_t BytesKeptAt(int32_t offset);
    // After Run: the entries the instruction at offset finds, oldest first,
    // from the newest try mark up (or the whole frame's stack).
    bool EntriesAt(int32_t offset, bool aboveNewestTry, std::vector<VMStackEntry>& out) const;
    // After Run: gives back what only the run needed, for a checker that is kept.
    void Settle();

private:
    // One entry of a stack state; states share the entries below them.
    struct Node {
        int32_t below = 0;
        int32_t count = 0;   // entries from the frame up to this one
        int32_t bytes = 0;   // bytes from the frame up to this one
        uint8_t kind = E_None;
        bool known = false;  // value holds the number a 4-byte entry or an int-made value holds
        int32_t value = 0;
    };
    // A stack entry as an instruction takes it.
    struct Taken {
        uint8_t kind;
        bool known;
        int32_t value;
    };
    // What one instruction does, filled by Step.
    struct Outcome {
        int32_t delta = VMCheck::kNoDelta;
        uint8_t flags = 0;
    };

    template <typename... Args> bool Fail(const char* format, Args... args)
    {
        std::snprintf(m_error, static_cast<size_t>(m_errorSize), format, args...);
        return false;
    }

    int32_t Push(int32_t s, uint8_t kind, bool known = false, int32_t value = 0)
    {
        const Node& below = m_nodes[static_cast<size_t>(s)];
        Node n;
        n.below = s;
        n.count = below.count + 1;
        n.bytes = below.bytes + EntrySize(kind);
        n.kind = kind;
        n.known = known;
        n.value = value;
        m_nodes.push_back(n);
        return static_cast<int32_t>(m_nodes.size() - 1);
    }

    // Takes the entries want names (top first) from s; fails with the reason
    // when there are fewer or they are of other kinds. already counts the
    // bytes the instruction took before.
    bool Take(int32_t& s, const uint8_t* want, int n, Taken* out, int32_t at, int32_t already = 0)
    {
        int32_t needs = already;
        for (int i = 0; i < n; ++i) needs += EntrySize(want[i]);
        for (int i = 0; i < n; ++i) {
            const Node& node = m_nodes[static_cast<size_t>(s)];
            if (node.count == 0)
                return Fail("the instruction at offset %d takes %d bytes from a stack that holds %d", at, needs,
                            m_nodes[static_cast<size_t>(m_in)].bytes);
            if (node.kind != want[i])
                return Fail("the instruction at offset %d reads %s where the stack holds %s", at,
                            EntryName(want[i]), EntryName(node.kind));
            if (out != nullptr) out[i] = Taken{node.kind, node.known, node.value};
            s = node.below;
            Lower(s);
        }
        return true;
    }
    bool Take1(int32_t& s, uint8_t want, int32_t at, Taken* out = nullptr, int32_t already = 0)
    {
        return Take(s, &want, 1, out, at, already);
    }
    // Takes count entries of one kind.
    bool TakeMany(int32_t& s, uint8_t want, int32_t count, int32_t at, int32_t already = 0)
    {
        m_want.assign(static_cast<size_t>(count), want);
        return Take(s, m_want.data(), count, nullptr, at, already);
    }

    // While an instruction is probed: the stack s is as deep as it took entries.
    void Lower(int32_t s)
    {
        if (m_probing) m_lowest = std::min(m_lowest, m_nodes[static_cast<size_t>(s)].count);
    }

    bool Reach(int32_t offset, int32_t s, int32_t from);
    int32_t Merge(int32_t a, int32_t b);
    bool Step(size_t i, int32_t s, Outcome& o);
    bool References(uint32_t word, bool push, int32_t& s, int32_t at, Outcome& o, int32_t already);
    bool Rearrange(uint32_t word, int32_t& s, int32_t at);
    bool Call(uint32_t word, int32_t& s, int32_t at, Outcome& o, bool& stops);
    bool Break(uint32_t word, int32_t& s, int32_t at, Outcome& o);
    bool Static(int32_t at, uint32_t word);
    int32_t WithoutNewestMark(int32_t s);
    int32_t WithoutMarks(int32_t s);
    uint8_t Ownership(int32_t s) const;

    bool IsTarget(int32_t offset) const
    {
        return offset == m_size || (offset >= 0 && offset < m_size && (offset & 3) == 0 &&
                                    m_position[static_cast<size_t>(offset / 4)] >= 0);
    }
    size_t PositionOf(int32_t offset) const
    {
        return offset == m_size ? m_starts.size() : static_cast<size_t>(m_position[static_cast<size_t>(offset / 4)]);
    }
    // The word of the instruction starting at offset at. Breakpoints stand
    // only on instruction starts, so operands are read as they are.
    uint32_t InstructionWord(int32_t at) const
    {
        const uint32_t word = ReadWord(m_code + at);
        if (!m_underBreakpoints || word != VM::kBreakpointWord) return word;
        return VM::WordUnderBreakpoint(m_code + at, word);
    }

    const unsigned char* m_code;
    int32_t m_size;
    char* m_error;
    int m_errorSize;
    bool m_underBreakpoints;
    std::vector<Node> m_nodes;
    std::vector<int32_t> m_starts;
    std::vector<int32_t> m_position;
    std::vector<int32_t> m_state;     // per instruction and the end: the stack it starts with, -1 unreached
    std::vector<size_t> m_work;
    std::vector<char> m_queued;
    std::vector<uint8_t> m_want;
    int32_t m_in = 0;                 // the state of the instruction being stepped
    int32_t m_tryHook = -1;           // the built-ins that open and close a try block
    int32_t m_tryUnhook = -1;
    bool m_endMixed = false;          // the end of the code is reached with stacks of different shapes
    bool m_probing = false;           // BytesKeptAt steps one instruction again: its successors are known
    int32_t m_lowest = 0;             // the fewest entries the probed instruction left under what it took
};

int32_t Checker::Merge(int32_t a, int32_t b)
{
    if (a == b) return a;
    if (m_nodes[static_cast<size_t>(a)].count != m_nodes[static_cast<size_t>(b)].count) return -1;
    std::vector<std::pair<int32_t, int32_t>> path;
    bool same = true;
    int32_t x = a, y = b;
    while (x != y) {
        const Node& p = m_nodes[static_cast<size_t>(x)];
        const Node& q = m_nodes[static_cast<size_t>(y)];
        if (p.kind != q.kind) return -1;
        if (p.known && (!q.known || p.value != q.value)) same = false;
        path.emplace_back(x, y);
        x = p.below;
        y = q.below;
    }
    if (same) return a;
    // Numbers that differ between the ways in are no longer known.
    int32_t s = x;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const Node p = m_nodes[static_cast<size_t>(it->first)];
        const Node& q = m_nodes[static_cast<size_t>(it->second)];
        const bool known = p.known && q.known && p.value == q.value;
        s = Push(s, p.kind, known, p.value);
    }
    return s;
}

bool Checker::Reach(int32_t offset, int32_t s, int32_t from)
{
    if (m_probing) return true;
    const size_t i = PositionOf(offset);
    int32_t& state = m_state[i];
    int32_t next = s;
    if (state >= 0) {
        next = Merge(state, s);
        // Runs may end with different stacks; only a value on top every way is a result.
        if (next < 0 && i == m_starts.size()) {
            m_endMixed = true;
            return true;
        }
        if (next < 0)
            return Fail("the stack at offset %d differs between the ways that reach it (from offset %d)", offset,
                        from);
        if (next == state) return true;
    }
    state = next;
    if (i < m_starts.size() && !m_queued[i]) {
        m_queued[i] = 1;
        m_work.push_back(i);
    }
    return true;
}

// The reference operands of a variable push or pop: the array index, the
// scope when it comes from the stack, and the values scopes -9 and -10 take.
bool Checker::References(uint32_t word, bool push, int32_t& s, int32_t at, Outcome& o, int32_t already)
{
    int32_t scope = VM_Low16(word);
    bool scopeKnown = true;
    bool fromStack = false;
    if ((word & VM_OPERAND_BIT) != 0) {
        const uint32_t ref = ReadWord(m_code + at + 4);
        const bool noIndex = (ref & 0x80000000u) != 0;
        if (!noIndex || (push && (ref & 0x10000000u) != 0)) {
            if (!Take1(s, E_Raw4, at, nullptr, already)) return false;
            already += 4;
        }
        if ((ref & 0x20000000u) == 0) {
            Taken taken;
            if (!Take1(s, E_Raw4, at, &taken, already)) return false;
            already += 4;
            fromStack = true;
            scopeKnown = taken.known;
            scope = taken.value;
        }
        // An instance id past the largest scope names no scope the handler
        // reads values for; it refuses it at run time.
        if ((ref & 0x40000000u) != 0)
            scope = scope > INT32_MAX - TARGET_FIRST_INSTANCE_ID ? INT32_MAX : scope + TARGET_FIRST_INSTANCE_ID;
    }
    // A scope from the stack that is not known takes nothing more; the
    // handler refuses it at run time should it name -9 or -10.
    if (!scopeKnown || (scope != kCheckScopeStackTop && scope != kCheckScopeMember)) return true;
    if (fromStack) o.flags |= VMCheck::kStackOperands;
    return TakeMany(s, E_Value, scope == kCheckScopeStackTop ? 1 : 2, at, already);
}

// The pop of first type VMT_Short moves bytes, not entries: it is followed
// over 4-byte cells and must leave whole entries, none of them twice.
bool Checker::Rearrange(uint32_t word, int32_t& s, int32_t at)
{
    const int32_t len = ParamSizeOnStack(VM_Type2(word));
    const int32_t n = 4 * static_cast<int8_t>(word & 0xFF);
    const int32_t raise = VM_Low16(word) >> 6;
    if (n < 0) return Fail("the rearranging pop at offset %d moves a negative length", at);
    if (raise < 0) return Fail("the rearranging pop at offset %d lowers the stack", at);
    const int32_t delta = raise & ~3;
    const int32_t span = std::max({2 * n, n + len, delta});

    // The entries the move touches, top first, as cells: entry, part.
    struct Cell {
        int32_t entry;
        int32_t part;
    };
    std::vector<Node> entries;
    std::vector<Cell> cells;
    int32_t base = s;
    while (static_cast<int32_t>(cells.size()) * 4 < span) {
        const Node& node = m_nodes[static_cast<size_t>(base)];
        if (node.count == 0)
            return Fail("the instruction at offset %d takes %d bytes from a stack that holds %d", at, span,
                        m_nodes[static_cast<size_t>(s)].bytes);
        if (node.kind == E_Env || node.kind == E_Mark)
            return Fail("the instruction at offset %d reads %s where the stack holds %s", at, EntryName(E_Raw4),
                        EntryName(node.kind));
        for (int32_t part = 0; part < EntrySize(node.kind) / 4; ++part)
            cells.push_back(Cell{static_cast<int32_t>(entries.size()), part});
        entries.push_back(node);
        base = node.below;
        Lower(base);
    }
    const std::vector<Cell> before = cells;
    const int32_t lenCells = len / 4, nCells = n / 4;
    for (int32_t k = 0; k < nCells; ++k) {
        const int32_t to = nCells - lenCells + k;
        if (to >= 0) cells[static_cast<size_t>(to)] = before[static_cast<size_t>(nCells + k)];
    }
    for (int32_t k = 0; k < lenCells; ++k) cells[static_cast<size_t>(nCells + k)] = before[static_cast<size_t>(k)];

    // The cells above the new top must form whole entries again.
    std::vector<int32_t> order;  // the entries left, top first
    std::vector<char> used(entries.size(), 0);
    for (size_t c = static_cast<size_t>(delta / 4); c < cells.size();) {
        const Cell first = cells[c];
        const Node& e = entries[static_cast<size_t>(first.entry)];
        const size_t parts = static_cast<size_t>(EntrySize(e.kind) / 4);
        bool whole = first.part == 0 && c + parts <= cells.size();
        for (size_t p = 1; whole && p < parts; ++p)
            whole = cells[c + p].entry == first.entry && cells[c + p].part == static_cast<int32_t>(p);
        if (!whole) return Fail("the rearranging pop at offset %d splits a stack entry", at);
        if (used[static_cast<size_t>(first.entry)] && (e.kind == E_String || e.kind == E_Value))
            return Fail("the rearranging pop at offset %d copies a reference", at);
        used[static_cast<size_t>(first.entry)] = 1;
        order.push_back(first.entry);
        c += parts;
    }
    // What the raise leaves above the new top is gone unreleased: no reference may be among it.
    for (size_t e = 0; e < entries.size(); ++e) {
        if (!used[e] && (entries[e].kind == E_String || entries[e].kind == E_Value))
            return Fail("the rearranging pop at offset %d drops a reference", at);
    }
    s = base;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const Node& e = entries[static_cast<size_t>(*it)];
        s = Push(s, e.kind, e.known, e.value);
    }
    return true;
}

bool Checker::Call(uint32_t word, int32_t& s, int32_t at, Outcome& o, bool& stops)
{
    const int32_t argc = static_cast<int32_t>(word & 0xFFFF);
    const int type1 = VM_Type1(word);
    if (type1 == VMT_Value) {
        // The function value on top, the target below it, then the arguments.
        if (!TakeMany(s, E_Value, argc + 2, at)) return false;
        s = Push(s, E_Value);
        return true;
    }
    if (type1 != VMT_Int32) {
        stops = true;  // the handler reports the type and leaves the run
        return true;
    }
    const int32_t id = static_cast<int32_t>(ReadWord(m_code + at + 4));
    Taken hook[2];
    if (id == m_tryHook) {
        if (!Take(s, std::array<uint8_t, 2>{E_Value, E_Value}.data(), 2, hook, at)) return false;
    } else if (!TakeMany(s, E_Value, argc, at)) {
        return false;
    }
    // Built-ins and extensions answer in place; scripts run in a frame of their own.
    const bool native = id < FUNCTION_ID_SCRIPT_BASE || id >= FUNCTION_ID_EXTENSION_BASE;
    if (native) o.delta = (argc - 1) * 16;
    if (id == m_tryHook) {
        // A hook whose handlers are not known constants is refused when it runs.
        if (!hook[0].known || !hook[1].known) {
            stops = true;
            return true;
        }
        // An exception resumes at either handler with the stack of the
        // hook's caller, kept under the block's mark, and the exception value on it.
        s = Push(s, E_Mark);
        const int32_t resume = Push(s, E_Value);
        for (const Taken& target : hook) {
            if (target.value == -1) continue;
            if (!IsTarget(target.value) || target.value == m_size)
                return Fail("the try block at offset %d names a handler at %d, not on an instruction of the code", at,
                            target.value);
            if (!Reach(target.value, resume, at)) return false;
        }
        o.flags |= VMCheck::kTryHook;
    }
    if (id == m_tryUnhook) s = WithoutNewestMark(s);
    s = Push(s, E_Value);
    return true;
}

// kOwnedTop and kOwnedUnder of the stack s (the marks of try blocks take no
// place). A with-environment record owns the list of what it had still to
// visit.
uint8_t Checker::Ownership(int32_t s) const
{
    uint8_t flags = 0;
    bool top = true;
    for (; m_nodes[static_cast<size_t>(s)].count > 0; s = m_nodes[static_cast<size_t>(s)].below) {
        const uint8_t kind = m_nodes[static_cast<size_t>(s)].kind;
        if (kind == E_Mark) continue;
        if (kind == E_String || kind == E_Value || kind == E_Env)
            flags |= top ? VMCheck::kOwnedTop : VMCheck::kOwnedUnder;
        top = false;
    }
    return flags;
}

// The stack s with every try block closed.
int32_t Checker::WithoutMarks(int32_t s)
{
    for (int32_t closed = WithoutNewestMark(s); closed != s; closed = WithoutNewestMark(s)) s = closed;
    return s;
}

// The stack s with its newest try block closed (none open: s).
int32_t Checker::WithoutNewestMark(int32_t s)
{
    std::vector<int32_t> above;
    int32_t at = s;
    while (m_nodes[static_cast<size_t>(at)].count > 0 && m_nodes[static_cast<size_t>(at)].kind != E_Mark) {
        above.push_back(at);
        at = m_nodes[static_cast<size_t>(at)].below;
    }
    if (m_nodes[static_cast<size_t>(at)].count == 0) return s;
    int32_t rebuilt = m_nodes[static_cast<size_t>(at)].below;
    for (auto it = above.rbegin(); it != above.rend(); ++it) {
        const Node e = m_nodes[static_cast<size_t>(*it)];
        rebuilt = Push(rebuilt, e.kind, e.known, e.value);
    }
    return rebuilt;
}

bool Checker::Break(uint32_t word, int32_t& s, int32_t at, Outcome& o)
{
    Taken top;
    switch (VM_Low16(word)) {
    case 0:  // a breakpoint runs the word it stands over; in the file it stands over nothing
        o.delta = 0;
        return true;
    case -1:  // the index stays
        if (!Take1(s, E_Raw4, at, &top)) return false;
        s = Push(s, top.kind, top.known, top.value);
        o.delta = 0;
        return true;
    case -2: case -4:  // index; the array value below becomes an element or a pointer to one
        if (!Take(s, std::array<uint8_t, 2>{E_Raw4, E_Value}.data(), 2, nullptr, at)) return false;
        s = Push(s, E_Value);
        o.delta = 4;
        return true;
    case -3:  // index, pointer, value
        if (!Take(s, std::array<uint8_t, 3>{E_Raw4, E_Value, E_Value}.data(), 3, nullptr, at)) return false;
        o.delta = 36;
        return true;
    case -5:
        if (!Take1(s, E_Raw4, at)) return false;
        o.delta = 4;
        return true;
    case -6:
        s = Push(s, E_Raw4);
        o.delta = -4;
        return true;
    case -7: case -8: case -9:
        o.delta = 0;
        return true;
    case -10:
        if (!Take1(s, E_Value, at)) return false;
        s = Push(Push(s, E_Value), E_Raw4);
        o.delta = -4;
        return true;
    default:  // refused by Static
        return false;
    }
}

// The checks of one instruction that need no stack: every instruction of the
// code passes them, reached or not, since translation reads every word.
bool Checker::Static(int32_t at, uint32_t word)
{
    const int type1 = VM_Type1(word);
    const int opcode = VM_Opcode(word);
    const bool hasOperand = (word & VM_OPERAND_BIT) != 0;
    if (word >= VM_BREAK_WORD_MIN) {
        const int32_t code = VM_Low16(word);
        if (code > 0 || code < -10) return Fail("the break at offset %d has the unknown code %d", at, code);
        return true;
    }
    const bool needsOperand = (opcode == VMO_Push && EntryOfType(type1 == VMT_PatchString ? VMT_String : type1) != E_None &&
                               type1 != VMT_Value) ||
                              opcode == VMO_PushLocal || opcode == VMO_PushGlobal || opcode == VMO_PushBuiltin;
    if (needsOperand && !hasOperand) return Fail("the push at offset %d has no operand", at);
    // These read a 4-byte operand after the word; a type without an inline
    // operand ends the instruction at the word even with the operand bit set.
    if (needsOperand && VM_InstructionSize(word) < 8) return Fail("the push at offset %d has no operand", at);
    if (hasOperand && (opcode == VMO_Pop || opcode == VMO_Call) && VM_InstructionSize(word) < 8)
        return Fail("the instruction at offset %d has no room for its operand", at);
    if (opcode == VMO_Push && type1 == VMT_String) {
        const uint32_t index = ReadWord(m_code + at + 4);
        if (index >= static_cast<uint32_t>(g_nStrings > 0 ? g_nStrings : 0))
            return Fail("the string push at offset %d names string %u of %d", at, index, g_nStrings);
    }
    if (opcode == VMO_Call && type1 == VMT_Int32) {
        const int32_t argc = static_cast<int32_t>(word & 0xFFFF);
        if (!hasOperand) return Fail("the call at offset %d has no function id", at);
        const int32_t id = static_cast<int32_t>(ReadWord(m_code + at + 4));
        if (id < FUNCTION_ID_SCRIPT_BASE && !Code_Function_IsBuiltin(id))
            return Fail("the call at offset %d names built-in %d of %d", at, id, the_numb);
        // A built-in's registered count is not compared with argc: handlers
        // test argc before reading, and Call refuses a count above the values
        // the stack holds.
        if (id == 499999 && argc == 0)
            return Fail("the call at offset %d takes its script id from no argument", at);
    }
    const bool branches = opcode == VMO_Branch || opcode == VMO_BranchTrue || opcode == VMO_BranchFalse ||
                          opcode == VMO_PushEnv || (opcode == VMO_PopEnv && VM_Type2(word) != 15);
    const int32_t target = at + VM_BranchWords(word) * 4;
    if (branches && !IsTarget(target))
        return Fail("the branch at offset %d lands at %d, not on an instruction of the code", at, target);
    return true;
}

// Follows one instruction from the stack s; reaches its successors.
bool Checker::Step(size_t i, int32_t s, Outcome& o)
{
    const int32_t at = m_starts[i];
    const uint32_t word = InstructionWord(at);
    const unsigned char* operand = m_code + at + 4;
    const int type1 = VM_Type1(word);
    const int type2 = VM_Type2(word);
    const int opcode = VM_Opcode(word);
    const int variant = static_cast<int>((word >> 8) & 0xF);
    const int32_t next = at + VM_InstructionSize(word);
    m_in = s;
    const int32_t depthBefore = m_nodes[static_cast<size_t>(s)].bytes;
    bool fallsThrough = true;
    bool deltaFromDepth = true;  // the stack change follows from the depths before and after

    if (word >= VM_BREAK_WORD_MIN) {
        if (!Break(word, s, at, o)) return false;
        return Reach(next, s, at);
    }

    switch (opcode) {
    case VMO_Push:
        switch (type1) {
        case VMT_Real64: case VMT_Int64: s = Push(s, E_Raw8); break;
        case VMT_Int32: case VMT_Bool:
            s = Push(s, E_Raw4, true, static_cast<int32_t>(ReadWord(operand)));
            break;
        case VMT_Real32: s = Push(s, E_Raw4); break;
        case VMT_Short: s = Push(s, E_Raw4, true, VM_Low16(word)); break;
        case VMT_String: s = Push(s, E_String); break;
        case VMT_PatchString: s = Push(s, E_String); break;
        case VMT_Value:
            if (!References(word, true, s, at, o, 0)) return false;
            s = Push(s, E_Value);
            break;
        default: break;
        }
        break;
    case VMO_PushLocal: case VMO_PushGlobal: case VMO_PushBuiltin: s = Push(s, E_Value); break;
    case VMO_PushImmediate: s = Push(s, E_Raw4, true, VM_Low16(word)); break;
    case VMO_Pop:
        if (type1 == VMT_Short) {
            if (!Rearrange(word, s, at)) return false;
            break;
        }
        if ((word & 0x40FFFFFFu) == 0x4055FFF9u) {
            // The translated local store: an index, a scope it skips, the value.
            const uint32_t ref = ReadWord(operand);
            int32_t took = 0;
            if ((ref & 0x80000000u) == 0) {
                if (!Take1(s, E_Raw4, at)) return false;
                took += 4;
            }
            if ((ref & 0x20000000u) == 0) {
                if (!Take1(s, E_Raw4, at, nullptr, took)) return false;
                took += 4;
            }
            if (!Take1(s, E_Value, at, nullptr, took)) return false;
            break;
        }
        if (type1 == VMT_Int32) {
            // The value first, then the reference operands.
            const uint8_t value = type2 == VMT_Real32 ? uint8_t{E_None} : EntryOfType(type2);
            if (value == E_None) {
                fallsThrough = false;  // the handler reports the type and leaves the run
                break;
            }
            if (!Take1(s, value, at)) return false;
            if (!References(word, false, s, at, o, EntrySize(value))) return false;
            break;
        }
        if (type1 == VMT_Value) {
            if (!References(word, false, s, at, o, 0)) return false;
            if (type2 == 8) {
                s = Push(s, E_Raw4);  // the delete form answers whether the variable went
            } else if (type2 != VMT_Undefined) {
                const uint8_t value = type2 == VMT_Real32 ? uint8_t{E_None} : EntryOfType(type2);
                if (value == E_None) {
                    fallsThrough = false;
                    break;
                }
                if (!Take1(s, value, at)) return false;
            }
            break;
        }
        fallsThrough = false;
        break;
    case VMO_Dup: {
        const int type = static_cast<int>((word >> 16) & 0xFF);
        if (type > VMT_String) break;
        const uint8_t kind = EntryOfType(type);
        if ((word & 0x8000u) == 0) {
            const int32_t count = static_cast<int32_t>(word & 0x7FFF) + 1;
            std::vector<Node> copied;
            int32_t below = s;
            for (int32_t k = 0; k < count; ++k) {
                const Node& node = m_nodes[static_cast<size_t>(below)];
                if (node.count == 0 || node.kind != kind) {
                    int32_t probe = s;
                    return TakeMany(probe, kind, count, at);
                }
                copied.push_back(node);
                below = node.below;
            }
            for (auto it = copied.rbegin(); it != copied.rend(); ++it) s = Push(s, it->kind, it->known, it->value);
            break;
        }
        if (type != VMT_Int32 && type != VMT_Value) {
            fallsThrough = false;  // the swap form reports other types and leaves the run
            break;
        }
        const int32_t n = static_cast<int32_t>(word & 0x7FF);
        const int32_t m = static_cast<int32_t>((word >> 11) & 0xF);
        if (n == 0 || m == 0) break;
        std::vector<Node> items;  // top first
        int32_t below = s;
        for (int32_t k = 0; k < n + m; ++k) {
            const Node& node = m_nodes[static_cast<size_t>(below)];
            if (node.count == 0 || node.kind != kind) {
                int32_t probe = s;
                return TakeMany(probe, kind, n + m, at);
            }
            items.push_back(node);
            below = node.below;
        }
        // The top n go below the next m, which end on top.
        s = below;
        Lower(s);
        for (int32_t k = n - 1; k >= 0; --k) s = Push(s, kind, items[static_cast<size_t>(k)].known, items[static_cast<size_t>(k)].value);
        for (int32_t k = n + m - 1; k >= n; --k)
            s = Push(s, kind, items[static_cast<size_t>(k)].known, items[static_cast<size_t>(k)].value);
        break;
    }
    case VMO_Conv: {
        Taken from{E_None, false, 0};
        const uint8_t source = EntryOfType(type1);
        if ((variant & 3) == 0) {
            const uint8_t to = EntryOfType(type2);
            if (source == E_None || to == E_None) {
                fallsThrough = false;  // the handler reports the pair and leaves the run
                break;
            }
            if (!Take1(s, source, at, &from)) return false;
            // Whole numbers stay known through int and value conversions.
            const bool keeps = from.known && (type1 == VMT_Int32 || type1 == VMT_Value) &&
                               (type2 == VMT_Int32 || type2 == VMT_Value);
            s = Push(s, to, keeps, from.value);
            break;
        }
        if (source != E_None && !Take1(s, source, at)) return false;
        s = Push(s, (variant & 1) != 0 ? E_Raw4 : E_Value);
        break;
    }
    case VMO_Mul: case VMO_Div: case VMO_Rem: case VMO_Mod: case VMO_Add: case VMO_Sub:
    case VMO_And: case VMO_Or: case VMO_Xor: case VMO_Shl: case VMO_Shr: {
        const uint8_t right = EntryOfType(type1), left = EntryOfType(type2);
        const int32_t rightSize = EntrySize(right);
        if (right != E_None && !Take1(s, right, at, nullptr)) return false;
        if (left != E_None && !Take1(s, left, at, nullptr, rightSize)) return false;
        if (VM_EcmaVariant(opcode, variant) || type1 == VMT_Value || type2 == VMT_Value) {
            s = Push(s, E_Value);
            break;
        }
        const uint8_t result = RawBinaryResult(opcode, type2, type1);
        if (result == E_None) fallsThrough = false;
        else s = Push(s, result);
        break;
    }
    case VMO_Neg: case VMO_Not: {
        const uint8_t kind = EntryOfType(type1);
        Taken taken{E_None, false, 0};
        if (kind != E_None && !Take1(s, kind, at, &taken)) return false;
        if ((opcode == VMO_Neg && (variant == 1 || variant == 2)) || (opcode == VMO_Not && variant == 2))
            s = Push(s, E_Value);
        else if (opcode == VMO_Not && variant == 1)
            s = Push(s, E_Raw4);
        else if (kind == E_String)
            s = Push(s, E_Value);  // the text's number, as a whole real
        else if (kind != E_None)
            s = Push(s, kind);
        break;
    }
    case VMO_Set: {
        const uint8_t right = EntryOfType(type1), left = EntryOfType(type2);
        if (right != E_None && !Take1(s, right, at)) return false;
        if (left != E_None && !Take1(s, left, at, nullptr, EntrySize(right))) return false;
        s = Push(s, E_Raw4);
        break;
    }
    case VMO_Branch: case VMO_BranchTrue: case VMO_BranchFalse: {
        const int32_t target = at + VM_BranchWords(word) * 4;
        if (!IsTarget(target))
            return Fail("the branch at offset %d lands at %d, not on an instruction of the code", at, target);
        if (opcode != VMO_Branch && !Take1(s, E_Raw4, at)) return false;
        if (!Reach(target, s, at)) return false;
        fallsThrough = opcode != VMO_Branch;
        break;
    }
    case VMO_Call: {
        bool stops = false;
        deltaFromDepth = false;
        if (!Call(word, s, at, o, stops)) return false;
        fallsThrough = !stops;
        break;
    }
    case VMO_PushEnv: {
        const int32_t target = at + VM_BranchWords(word) * 4;
        if (!IsTarget(target))
            return Fail("the branch at offset %d lands at %d, not on an instruction of the code", at, target);
        deltaFromDepth = false;
        if ((word & 0x00800000u) != 0) {
            if (!Take1(s, E_Value, at)) return false;
        } else {
            Taken what;
            if (!Take1(s, E_Raw4, at, &what)) return false;
            // The stack-top target visits the value below it.
            if (what.known && what.value == TARGET_STACKTOP) {
                if (!Take1(s, E_Value, at, nullptr, 4)) return false;
                o.flags |= VMCheck::kStackOperands;
            }
        }
        s = Push(s, E_Env);
        if (!Reach(target, s, at)) return false;
        break;
    }
    case VMO_PopEnv: {
        deltaFromDepth = false;
        const int32_t record = s;
        if (!Take1(s, E_Env, at)) return false;
        if (type2 == 15) break;  // the break-out form leaves the loop where it stands
        const int32_t target = at + VM_BranchWords(word) * 4;
        if (!IsTarget(target))
            return Fail("the branch at offset %d lands at %d, not on an instruction of the code", at, target);
        if (!Reach(target, record, at)) return false;
        break;
    }
    case VMO_Ret: {
        deltaFromDepth = false;
        const int type = static_cast<int>((word >> 16) & 0xFF);
        const uint8_t kind = type <= VMT_String ? EntryOfType(type) : uint8_t{E_None};
        // The return closes the frame's try blocks: it may take what they keep.
        s = WithoutMarks(s);
        if (kind != E_None && !Take1(s, kind, at)) return false;
        o.flags |= Ownership(s);
        fallsThrough = false;
        break;
    }
    case VMO_Exit:
        deltaFromDepth = false;
        if (m_nodes[static_cast<size_t>(WithoutMarks(s))].kind == E_Value) o.flags |= VMCheck::kValueOnTop;
        o.flags |= Ownership(s);
        fallsThrough = false;
        break;
    case VMO_PopNull: case VMO_Break: {
        const uint8_t kind = EntryOfType(type1);
        if (kind != E_None && !Take1(s, kind, at)) return false;
        break;
    }
    }

    if (m_nodes[static_cast<size_t>(s)].count > kMaxEntries)
        return Fail("the stack at offset %d holds more than %d entries", at, kMaxEntries);
    if (m_nodes.size() > kMaxNodes) return Fail("the code is too large to check");
    if (deltaFromDepth && o.delta == VMCheck::kNoDelta && fallsThrough) {
        const int32_t depthAfter = m_nodes[static_cast<size_t>(s)].bytes;
        o.delta = depthBefore - depthAfter;
    }
    if (!fallsThrough) return true;
    return Reach(next, s, at);
}

bool Checker::Run(const int32_t* roots, int rootCount, VMCheck* checks)
{
    if (m_size <= 0) {
        if (checks != nullptr) checks[0] = VMCheck{VMCheck::kNoDelta, VMCheck::kRoot};
        return true;
    }
    if (m_code == nullptr) return Fail("the code is missing");

    // Instruction starts; every instruction with its operand inside the code.
    m_position.assign(static_cast<size_t>(m_size / 4) + 1, -1);
    for (int32_t at = 0; at < m_size;) {
        if (m_size - at < 4) return Fail("the code ends inside the instruction at offset %d", at);
        const int32_t length = VM_InstructionSize(InstructionWord(at));
        if (length > m_size - at) return Fail("the instruction at offset %d runs past the end of the code", at);
        m_position[static_cast<size_t>(at / 4)] = static_cast<int32_t>(m_starts.size());
        m_starts.push_back(at);
        at += length;
    }
    // Every word first, so that a bad one is named before any stack fault.
    for (const int32_t at : m_starts)
        if (!Static(at, InstructionWord(at))) return false;

    int found = -1;
    if (Code_Function_Find("@@try_hook@@", &found)) m_tryHook = found;
    if (Code_Function_Find("@@try_unhook@@", &found)) m_tryUnhook = found;

    const size_t count = m_starts.size();
    m_state.assign(count + 1, -1);
    m_queued.assign(count, 0);
    std::vector<VMCheck> results(count + 1, VMCheck{VMCheck::kNoDelta, 0});
    for (int r = 0; r < rootCount; ++r) {
        if (!IsTarget(roots[r])) return Fail("a function starts at %d, not on an instruction of the code", roots[r]);
        if (!Reach(roots[r], 0, roots[r])) return false;
        results[PositionOf(roots[r])].flags |= VMCheck::kRoot;
    }
    if (!Reach(0, 0, 0)) return false;
    results[0].flags |= VMCheck::kRoot;

    while (!m_work.empty()) {
        const size_t i = m_work.back();
        m_work.pop_back();
        m_queued[i] = 0;
        Outcome o;
        if (!Step(i, m_state[i], o)) return false;
        // The last visit saw the most general stack: what it proved holds on every way in.
        results[i].delta = o.delta;
        results[i].flags = static_cast<uint8_t>((results[i].flags & VMCheck::kRoot) | o.flags);
    }
    const int32_t end = m_state[count];
    if (end >= 0 && !m_endMixed) {
        if (m_nodes[static_cast<size_t>(WithoutMarks(end))].kind == E_Value) results[count].flags |= VMCheck::kValueOnTop;
        results[count].flags |= Ownership(end);
    }
    if (checks != nullptr) std::copy(results.begin(), results.end(), checks);
    return true;
}

bool Checker::EntriesAt(int32_t offset, bool aboveNewestTry, std::vector<VMStackEntry>& out) const
{
    out.clear();
    if (!IsTarget(offset) || (offset == m_size && m_endMixed)) return false;
    int32_t s = m_state[PositionOf(offset)];
    if (s < 0) return false;
    for (; m_nodes[static_cast<size_t>(s)].count > 0; s = m_nodes[static_cast<size_t>(s)].below) {
        const uint8_t kind = m_nodes[static_cast<size_t>(s)].kind;
        if (kind == E_Mark) {
            if (aboveNewestTry) break;
            continue;
        }
        static const VMStackEntry kPublic[] = {VMStackEntry::kRaw4,  VMStackEntry::kRaw4, VMStackEntry::kRaw8,
                                               VMStackEntry::kString, VMStackEntry::kValue, VMStackEntry::kEnv};
        out.push_back(kPublic[kind]);
    }
    std::reverse(out.begin(), out.end());
    return true;
}

int32_t Checker::BytesKeptAt(int32_t offset)
{
    if (!IsTarget(offset) || offset == m_size) return -1;
    const size_t i = PositionOf(offset);
    const int32_t s = m_state[i];
    if (s < 0) return -1;
    m_probing = true;
    m_lowest = m_nodes[static_cast<size_t>(s)].count;
    const size_t followed = m_nodes.size();
    Outcome o;
    const bool stepped = Step(i, s, o);
    m_probing = false;
    // The states the probe made are its own: the kept checker does not grow with each question.
    m_nodes.resize(followed);
    if (!stepped) return -1;
    int32_t kept = s;
    while (m_nodes[static_cast<size_t>(kept)].count > m_lowest) kept = m_nodes[static_cast<size_t>(kept)].below;
    return m_nodes[static_cast<size_t>(kept)].bytes;
}

void Checker::Settle()
{
    m_nodes.shrink_to_fit();
    std::vector<size_t>().swap(m_work);
    std::vector<char>().swap(m_queued);
}

}  // namespace vmcheck

// The checker of a stretch of code, run once on first need and kept with
// the translation: what it followed answers every later question about the
// entries on the stack at an instruction. It reads the code as translated,
// which no breakpoint planted then or since changes.
class VMStackMap {
public:
    VMStackMap(const unsigned char* code, int32_t size, std::vector<int32_t> roots)
        : m_code(code), m_size(size), m_roots(std::move(roots))
    {
    }

    vmcheck::Checker* Followed()
    {
        if (!m_ran) {
            m_ran = true;
            m_checker =
                std::make_unique<vmcheck::Checker>(m_code, m_size, m_error, static_cast<int>(sizeof m_error), true);
            if (m_checker->Run(m_roots.data(), static_cast<int>(m_roots.size()), nullptr))
                m_checker->Settle();
            else
                m_checker.reset();
        }
        return m_checker.get();
    }

private:
    const unsigned char* m_code;
    int32_t m_size;
    std::vector<int32_t> m_roots;
    bool m_ran = false;
    std::unique_ptr<vmcheck::Checker> m_checker;  // null when the code failed its checks
    char m_error[256] = "";
};

VMStackMap* VM_NewStackMap(const unsigned char* code, int32_t size, std::vector<int32_t> roots)
{
    return new VMStackMap(code, size, std::move(roots));
}

void VM_DeleteStackMap(VMStackMap* map) { delete map; }

int32_t VM_StackMapBytesKeptAt(VMStackMap* map, int32_t offset)
{
    vmcheck::Checker* checker = map != nullptr ? map->Followed() : nullptr;
    return checker != nullptr ? checker->BytesKeptAt(offset) : -1;
}

bool VM_StackMapEntriesAt(VMStackMap* map, int32_t offset, bool aboveNewestTry, std::vector<VMStackEntry>& entries)
{
    vmcheck::Checker* checker = map != nullptr ? map->Followed() : nullptr;
    return checker != nullptr && checker->EntriesAt(offset, aboveNewestTry, entries);
}

bool VM_CheckBytecode(const unsigned char* code, int32_t size, const int32_t* roots, int rootCount, char* error,
                      int errorSize, VMCheck* checks)
{
    vmcheck::Checker checker(code, size, error, errorSize);
    return checker.Run(roots, rootCount, checks);
}
