// The fast records of a translation: one per instruction, with the fused sequences the fast loop runs whole.
#include "Files/Code/VM_Exec_Internal.h"

#include <cstring>

#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_FastOps.h"
#include "Files/Code/VM_Stack.h"
#include "Files/Variable/Variable_BuiltIn.h"

using namespace vmstack;
using namespace vmexec;

namespace {

inline bool FastOperandType(int type) { return type == VMT_Real64 || type == VMT_Int32 || type == VMT_Value; }

// The record for one instruction: an inline case where the word allows one.
VMFastOp FastRecord(const unsigned char* code, int32_t at, int32_t size, const int32_t* indexMap, int32_t count)
{
    VMFastOp f{};
    f.op = VMF_Generic;
    f.word = Load<uint32_t>(code + at);
    f.offs = at;
    f.next = at + VM_InstructionSize(f.word);
    const uint32_t word = f.word;
    if (word >= VM_BREAK_WORD_MIN) return f;
    const unsigned char* operand = code + at + 4;
    const bool hasOperand = (word & VM_OPERAND_BIT) != 0;
    const int type1 = VM_Type1(word);
    const int type2 = VM_Type2(word);
    const int variant = static_cast<int>((word >> 8) & 0xF);
    auto target = [&](int32_t offset) { return offset >= size ? count : indexMap[offset / 4]; };

    switch (VM_Opcode(word)) {
    case VMO_Push:
        if (type1 == VMT_Real64 || type1 == VMT_Int64) {
            f.op = VMF_Push8;
            f.rightType = VMT_Real64;
            std::memcpy(&f.bits, operand, 8);
        } else if (type1 == VMT_Int32 || type1 == VMT_Bool || type1 == VMT_Real32) {
            f.op = VMF_Push4;
            f.rightType = VMT_Int32;
            std::memcpy(&f.a, operand, 4);
        } else if (type1 == VMT_String) {
            // Left to the handler; a sequence that joins it to a local takes its index.
            f.a = static_cast<int32_t>(Load<uint32_t>(operand));
        } else if (type1 == VMT_Short) {
            f.op = VMF_Push4;
            f.rightType = VMT_Int32;
            f.a = VM_Low16(word);
        } else if (type1 == VMT_Value && hasOperand) {
            // A plain variable: no prepare flag, the scope in the word, no
            // index or (for an array of the locals, self, other or the global
            // object) one popped from the stack.
            const uint32_t ref = Load<uint32_t>(operand);
            const int32_t slot = static_cast<int32_t>(ref & 0x7FFFFFF);
            if ((ref & 0xF0000000u) == 0x20000000u && VM_HolderOfScope(VM_Low16(word)) >= 0) {
                f.op = VMF_PushElement;
                f.a = slot;
                f.holder = static_cast<uint8_t>(VM_HolderOfScope(VM_Low16(word)));
                break;
            }
            if ((ref & 0xF0000000u) != 0xA0000000u) break;
            if (VM_Low16(word) == -7) {
                f.op = VMF_PushLocal;
                f.a = slot;
            } else if (VM_Low16(word) == -15 && slot >= g_nStartGlobalVariables + 2) {
                f.op = VMF_PushArgument;
                f.a = slot - (g_nStartGlobalVariables + 2);
            }
        }
        break;
    case VMO_PushLocal:
        f.op = VMF_PushLocal;
        f.a = static_cast<int32_t>(Load<uint32_t>(operand) & 0x7FFFFFF);
        break;
    case VMO_PushImmediate:
        f.op = VMF_Push4;
        f.rightType = VMT_Int32;
        f.a = VM_Low16(word);
        break;
    case VMO_Pop:
        if ((word & 0x40FF0000u) == 0x40550000u) {
            // A whole value into a local: the plain variable, or an element
            // of it with the index popped (and the scope in the word); or
            // likewise into an element of an array of self, other or the
            // global object.
            const uint32_t ref = Load<uint32_t>(operand);
            const int holder = VM_HolderOfScope(VM_Low16(word));
            f.a = static_cast<int32_t>(ref & 0x7FFFFFF);
            if (holder == VMH_Local && (ref & 0xA0000000u) == 0xA0000000u) {
                f.op = VMF_PopLocal;
            } else if (holder >= 0 && (ref & 0xF0000000u) == 0x20000000u) {
                f.op = VMF_PopElement;
                f.holder = static_cast<uint8_t>(holder);
            }
        }
        break;
    case VMO_Conv:
        switch (word & 0x00FF0F00u) {
        case 0x00520000u: f.op = VMF_ConvIntToValue; break;
        case 0x00450000u: f.op = VMF_ConvValueToBool; break;
        case 0x00250000u: f.op = VMF_ConvValueToInt; break;
        default: break;
        }
        break;
    case VMO_Rem:
    case VMO_Mod:
    case VMO_And:
    case VMO_Or:
    case VMO_Xor:
    case VMO_Shl:
    case VMO_Shr:
    case VMO_Add:
    case VMO_Sub:
    case VMO_Mul:
    case VMO_Div: {
        const int opcode = VM_Opcode(word);
        if (VM_EcmaVariant(opcode, variant)) break;
        if (type1 == VMT_Int32 && type2 == VMT_Int32) {
            f.op = VMF_Int32Pair;
            f.inner = static_cast<uint8_t>(opcode);
            break;
        }
        if (opcode != VMO_Add && opcode != VMO_Sub && opcode != VMO_Mul && opcode != VMO_Div) break;
        if (!FastOperandType(type1) || !FastOperandType(type2)) break;
        f.op = opcode == VMO_Add ? VMF_Add : opcode == VMO_Sub ? VMF_Sub : opcode == VMO_Mul ? VMF_Mul : VMF_Div;
        f.rightType = static_cast<uint8_t>(type1);
        f.leftType = static_cast<uint8_t>(type2);
        break;
    }
    case VMO_Set:
        if (variant < 1 || variant > 6 || !FastOperandType(type1) || !FastOperandType(type2)) break;
        f.op = VMF_Compare;
        f.kind = static_cast<uint8_t>(variant);
        f.rightType = static_cast<uint8_t>(type1);
        f.leftType = static_cast<uint8_t>(type2);
        break;
    case VMO_Call: {
        if (type1 != VMT_Int32 || !hasOperand) break;
        const int32_t id = Load<int32_t>(operand);
        if (id < FUNCTION_ID_SCRIPT_BASE || id > FUNCTION_ID_EXTENSION_BASE || id == 499999) break;
        f.op = VMF_CallScript;
        f.a = id - FUNCTION_ID_SCRIPT_BASE;
        break;
    }
    case VMO_Ret:
        if (((word >> 16) & 0xFF) == VMT_Value) f.op = VMF_ReturnValue;
        break;
    case VMO_Branch:
    case VMO_BranchTrue:
    case VMO_BranchFalse:
        f.op = VM_Opcode(word) == VMO_Branch ? VMF_Branch : VM_Opcode(word) == VMO_BranchTrue ? VMF_BranchTrue
                                                                                         : VMF_BranchFalse;
        f.a = target(at + VM_BranchWords(word) * 4);
        break;
    case VMO_PopNull:
    case VMO_Break:
        if (type1 == VMT_Value) f.op = VMF_PopValue;
        else if (type1 == VMT_Int32 || type1 == VMT_Bool || type1 == VMT_Real32) f.op = VMF_Pop4;
        else if (type1 == VMT_Real64 || type1 == VMT_Int64) f.op = VMF_Pop8;
        break;
    default:
        break;
    }
    if (f.op == VMF_Push4) {
        // The four bytes go to the word (see VMFastOp), their int32 as a real to bits.
        const int32_t value = f.a;
        f.word = static_cast<uint32_t>(value);
        const double real = value;
        std::memcpy(&f.bits, &real, sizeof real);
    }
    return f;
}

}  // namespace

void VM_TranslateFast(const unsigned char* code, int32_t size, const int32_t* indexMap, VMFastOp* ops, int32_t count,
                      int32_t sites, const VMCheck* checks)
{
    int32_t index = 0;
    int32_t sitesUsed = 0;
    for (int32_t at = 0; at < size && index < count; ++index) {
        VMFastOp& f = ops[index];
        f = FastRecord(code, at, size, indexMap, count);
        at = f.next;
        // A return that leaves references under its value releases them in its handler.
        if (f.op == VMF_ReturnValue && (checks[index].flags & kOwnedAny) != 0) f.op = VMF_Generic;
        if (f.op != VMF_CallScript) continue;
        if (sitesUsed == sites) {
            f.op = VMF_Generic;
            continue;
        }
        // A call site that has checked nothing yet (its link is in bytes already).
        f.fused = (count + 1 + sitesUsed++ - index) * static_cast<int32_t>(sizeof(VMFastOp));
        *VM_CallSiteOf(&f) = VMCallSite{};
    }
    VMFastOp end{};
    end.op = VMF_End;
    end.offs = size;
    end.next = size;
    ops[count] = end;

    // Sequences that run as one record. Each step looks only at records the
    // steps before it left as they were.
    auto constantFor = [](const VMFastOp& push, int type) {
        return (type == VMT_Real64 && push.op == VMF_Push8) || (type == VMT_Int32 && push.op == VMF_Push4);
    };
    auto arithmetic = [](uint8_t op) { return op == VMF_Add || op == VMF_Sub || op == VMF_Mul || op == VMF_Div; };
    auto read = [](uint8_t op) { return op == VMF_PushLocal || op == VMF_PushArgument; };
    auto conditional = [](uint8_t op) { return op == VMF_BranchTrue || op == VMF_BranchFalse; };
    // Where a sequence of n records from i goes on: a branch there is taken at once.
    auto after = [&](int32_t i, int32_t n) {
        int32_t at = i + n;
        for (int hops = 0; hops < 4 && at < count && ops[at].op == VMF_Branch; ++hops) at = ops[at].a;
        return at;
    };
    // The regions in which a conditional branch after one of the six
    // comparisons (kinds 1 to 6, in the order of kVMTakenRegions) is taken.
    auto branchRegions = [](uint8_t kind, uint8_t branch) {
        const uint8_t regions = kVMTakenRegions[kind - 1];
        return static_cast<uint8_t>(branch == VMF_BranchTrue ? regions : ~regions & 7);
    };
    // A comparison sequence's case for the regions that take its branch.
    auto byRegions = [](uint8_t first, uint8_t regions) {
        return static_cast<uint8_t>(first + VM_TakenRegionsIndex(regions));
    };
    auto fuse = [&](VMFastOp& f, uint8_t op, int32_t next, uint8_t fusedOp = 0, uint8_t fusedFlag = 0) {
        f.kind = f.op;
        f.op = op;
        f.fused = next;
        f.fusedOp = fusedOp;
        f.fusedFlag = fusedFlag;
    };
    // Places in the run's cell cache, one per variable (slot and holder) the records name.
    struct Place {
        int32_t slot;
        uint8_t holder;
    };
    Place places[kVMCellCacheSize];
    int used = 0;
    for (int32_t i = 0; i < count; ++i) {
        VMFastOp& f = ops[i];
        f.cell = kVMNoCell;
        if (f.op != VMF_PushLocal && f.op != VMF_PopLocal && f.op != VMF_PushElement && f.op != VMF_PopElement)
            continue;
        const uint8_t holder = f.op == VMF_PushElement || f.op == VMF_PopElement ? f.holder : uint8_t{VMH_Local};
        for (int k = 0; k < used && f.cell == kVMNoCell; ++k)
            if (places[k].slot == f.a && places[k].holder == holder) f.cell = static_cast<uint8_t>(k);
        if (f.cell == kVMNoCell && used < kVMCellCacheSize) {
            places[used] = Place{f.a, holder};
            f.cell = static_cast<uint8_t>(used++);
        }
    }
    ops[count].cell = kVMNoCell;

    auto byOperator = [](uint8_t first, uint8_t op) { return static_cast<uint8_t>(first + (op - VMF_Add)); };
    // A push of a text of the string table (left to its handler) and the
    // standard join of a string constant on top with a value below it.
    auto stringPush = [](const VMFastOp& r) {
        return r.op == VMF_Generic && r.word < VM_BREAK_WORD_MIN && VM_Opcode(r.word) == VMO_Push &&
               VM_Type1(r.word) == VMT_String;
    };
    auto joinsStrings = [](const VMFastOp& r) {
        return r.op == VMF_Generic && r.word < VM_BREAK_WORD_MIN && VM_Opcode(r.word) == VMO_Add &&
               VM_Type1(r.word) == VMT_String && VM_Type2(r.word) == VMT_Value &&
               !VM_EcmaVariant(VMO_Add, static_cast<int>((r.word >> 8) & 0xF));
    };
    for (int32_t i = 0; i < count; ++i) {
        VMFastOp& f = ops[i];
        const VMFastOp* n = ops + i + 1;
        const int32_t left = count - i - 1;  // records after this one
        if (left >= 5 && f.op == VMF_PushLocal && read(n[0].op) &&
            (read(n[1].op) || constantFor(n[1], n[2].rightType)) && arithmetic(n[2].op) &&
            n[2].leftType == VMT_Value && (n[2].rightType == VMT_Value) == read(n[1].op) && arithmetic(n[3].op) &&
            n[3].leftType == VMT_Value && n[3].rightType == VMT_Value && n[4].op == VMF_PopLocal && n[4].a == f.a) {
            // x = x op (y inner c) and x = x op (y inner z): the records from the
            // second keep their own sequences, for code that enters there.
            fuse(f, byOperator(VMF_UpdateLocal, n[3].op), after(i, 6), read(n[1].op) ? n[1].op : 0, n[0].op);
            f.inner = n[2].op;
        } else if (left >= 3 && f.op == VMF_PushLocal && stringPush(n[0]) && joinsStrings(n[1]) &&
                   n[2].op == VMF_PopLocal && n[2].a == f.a) {
            fuse(f, VMF_AppendLocal, after(i, 4));
        } else if (left >= 6 && read(f.op) && n[0].op == VMF_ConvValueToInt && n[1].op == VMF_PushElement &&
                   arithmetic(n[2].op) && n[2].leftType == VMT_Value && n[2].rightType == VMT_Value &&
                   read(n[3].op) && n[4].op == VMF_ConvValueToInt && n[5].op == VMF_PopElement) {
            fuse(f, byOperator(VMF_ElementArithPop, n[2].op), after(i, 7), 0, n[3].op);
        } else if (left >= 4 && read(f.op) && n[0].op == VMF_ConvValueToInt && n[1].op == VMF_PushElement &&
                   arithmetic(n[3].op) && n[3].leftType == VMT_Value && constantFor(n[2], n[3].rightType)) {
            fuse(f, byOperator(VMF_ElementArithConst, n[3].op), after(i, 5));
        } else if (left >= 3 && read(f.op) && n[0].op == VMF_ConvValueToInt && n[1].op == VMF_PushElement &&
                   arithmetic(n[2].op) && n[2].leftType == VMT_Value && n[2].rightType == VMT_Value) {
            fuse(f, byOperator(VMF_ElementArith, n[2].op), after(i, 4));
        } else if (left >= 1 && read(f.op) && n[0].op == VMF_ConvValueToInt) {
            if (left >= 3 && n[1].op == VMF_Push4 && n[2].op == VMF_Int32Pair)
                fuse(f, VMF_PushLocalInt, after(i, 4), 0, 1);
            else if (left >= 2 && n[1].op == VMF_PushElement)
                fuse(f, VMF_ElementByLocal, after(i, 3));
            else if (left >= 2 && n[1].op == VMF_PopElement)
                fuse(f, VMF_PopElementByLocal, after(i, 3));
            else
                fuse(f, VMF_PushLocalInt, after(i, 2));
        } else if (left >= 1 && f.op == VMF_Push4 && n[0].op == VMF_Int32Pair) {
            fuse(f, VMF_Int32Const, after(i, 2));
        } else if (left >= 2 && f.op == VMF_Push4 && n[0].op == VMF_Compare && n[0].leftType == VMT_Int32 &&
                   n[0].rightType == VMT_Int32 && conditional(n[1].op)) {
            const uint8_t regions = branchRegions(n[0].kind, n[1].op);
            fuse(f, byRegions(VMF_Int32CompareConstBranch, regions), after(i, 3), regions);
        } else if (left >= 1 && f.op == VMF_ConvIntToValue && n[0].op == VMF_PopLocal) {
            fuse(f, VMF_Int32PopLocal, after(i, 2));
        } else if (left >= 2 && f.op == VMF_Int32Pair && n[0].op == VMF_ConvIntToValue && n[1].op == VMF_PopLocal) {
            fuse(f, VMF_Int32PopLocal, after(i, 3), 0, 1);
        } else if (left >= 3 && read(f.op) && read(n[0].op) && n[1].op == VMF_ConvValueToInt &&
                   n[2].op == VMF_PopElement) {
            fuse(f, VMF_LocalToElement, after(i, 4), 0, n[0].op);
        } else if (left >= 5 && f.op == VMF_PushLocal && read(n[0].op) && n[1].op == VMF_ConvValueToInt &&
                   n[2].op == VMF_PushElement && arithmetic(n[3].op) && n[3].leftType == VMT_Value &&
                   n[3].rightType == VMT_Value && n[4].op == VMF_PopLocal && n[4].a == f.a) {
            fuse(f, byOperator(VMF_UpdateFromElement, n[3].op), after(i, 6), 0, n[0].op);
        } else if (left >= 3 && read(f.op) && read(n[0].op) && n[1].op == VMF_Compare && n[1].leftType == VMT_Value &&
                   n[1].rightType == VMT_Value && conditional(n[2].op)) {
            const uint8_t regions = branchRegions(n[1].kind, n[2].op);
            fuse(f, byRegions(VMF_VarVarCompareBranch, regions), after(i, 4), regions, n[0].op);
        } else if (left >= 3 && read(f.op) && read(n[0].op) && arithmetic(n[1].op) && n[1].leftType == VMT_Value &&
                   n[1].rightType == VMT_Value && n[2].op == VMF_PopLocal) {
            fuse(f, byOperator(VMF_VarArithVarPop, n[1].op), after(i, 4), 0, n[0].op);
        } else if (left >= 1 && read(f.op) && n[0].op == VMF_ReturnValue) {
            fuse(f, VMF_ReturnVariable, i + 2);
        } else if (left >= 1 && arithmetic(f.op) && (f.rightType == VMT_Value || f.leftType == VMT_Value) &&
                   n[0].op == VMF_ReturnValue) {
            fuse(f, byOperator(VMF_ArithReturn, f.op), i + 2);
        } else if (left >= 3 && f.op == VMF_PushLocal && n[0].op == VMF_Push4 &&
                   (n[1].op == VMF_Add || n[1].op == VMF_Sub) && n[1].rightType == VMT_Int32 &&
                   n[1].leftType == VMT_Value && n[2].op == VMF_PopLocal && n[2].a == f.a) {
            fuse(f, VMF_IncrementLocal, after(i, 4));
            f.inner = n[1].op;
        } else if (left >= 3 && read(f.op) && n[1].op == VMF_Compare && n[1].leftType == VMT_Value &&
                   constantFor(n[0], n[1].rightType) && conditional(n[2].op)) {
            const uint8_t regions = branchRegions(n[1].kind, n[2].op);
            fuse(f, byRegions(VMF_VarCompareConstBranch, regions), after(i, 4), regions);
        } else if (left >= 2 && read(f.op) && read(n[0].op) && arithmetic(n[1].op) && n[1].leftType == VMT_Value &&
                   n[1].rightType == VMT_Value) {
            fuse(f, byOperator(VMF_VarArithVar, n[1].op), after(i, 3), 0, n[0].op);
        } else if (left >= 2 && read(f.op) && arithmetic(n[1].op) && n[1].leftType == VMT_Value &&
                   constantFor(n[0], n[1].rightType)) {
            fuse(f, byOperator(VMF_VarArithConst, n[1].op), after(i, 3));
        } else if (left >= 4 && read(f.op) && arithmetic(n[0].op) && n[0].leftType == VMT_Value &&
                   n[0].rightType == VMT_Value && read(n[1].op) && n[2].op == VMF_ConvValueToInt &&
                   n[3].op == VMF_PopElement) {
            fuse(f, byOperator(VMF_ArithVarPop, n[0].op), after(i, 5), 0, n[1].op);
        } else if (left >= 1 && read(f.op) && arithmetic(n[0].op) && n[0].leftType == VMT_Value &&
                   n[0].rightType == VMT_Value) {
            fuse(f, byOperator(VMF_ArithVar, n[0].op), after(i, 2));
        } else if (left >= 2 && read(f.op) && n[0].op == VMF_Compare && n[0].leftType == VMT_Value &&
                   n[0].rightType == VMT_Value && conditional(n[1].op)) {
            const uint8_t regions = branchRegions(n[0].kind, n[1].op);
            fuse(f, byRegions(VMF_CompareVarBranch, regions), after(i, 3), regions);
        } else if (left >= 2 && (f.op == VMF_Push8 || f.op == VMF_Push4) && n[0].op == VMF_Compare &&
                   n[0].leftType == VMT_Value && constantFor(f, n[0].rightType) && conditional(n[1].op)) {
            const uint8_t regions = branchRegions(n[0].kind, n[1].op);
            fuse(f, byRegions(VMF_CompareConstBranch, regions), after(i, 3), regions);
        } else if (left >= 1 && (f.op == VMF_Push8 || f.op == VMF_Push4) && arithmetic(n[0].op) &&
                   n[0].leftType == VMT_Value && constantFor(f, n[0].rightType)) {
            fuse(f, byOperator(VMF_ArithConst, n[0].op), after(i, 2));
        } else if (left >= 1 && arithmetic(f.op) && (f.rightType == VMT_Value || f.leftType == VMT_Value) &&
                   n[0].op == VMF_PopLocal) {
            fuse(f, byOperator(VMF_ArithPopLocal, f.op), after(i, 2));
        }
    }
    // An increment that goes on at a test of the same local against a
    // constant (a counting loop's step and test) runs the test too.
    for (int32_t i = 0; i < count; ++i) {
        VMFastOp& f = ops[i];
        if (f.op != VMF_IncrementLocal || f.fused >= count) continue;
        const VMFastOp& test = ops[f.fused];
        if (test.op >= VMF_VarCompareConstBranch && test.op < VMF_VarCompareConstBranch + 6 &&
            test.kind == VMF_PushLocal && test.a == f.a) {
            f.op = static_cast<uint8_t>(VMF_IncrementLocal + 1 + (test.op - VMF_VarCompareConstBranch));
            // Marks a loop whose body is one record that comes back here (a
            // local update, an element write or an update from an element),
            // at either of the test's ways on: the loop may run its passes in
            // registers (the run still checks the shape).
            const auto updatesBack = [&](int32_t at) {
                if (at < 0 || at >= count || ops[at].fused != i) return false;
                const uint8_t op = ops[at].op;
                return (op >= VMF_UpdateLocal && op < VMF_UpdateLocal + 4) || op == VMF_LocalToElement ||
                       (op >= VMF_UpdateFromElement && op < VMF_UpdateFromElement + 4);
            };
            const int32_t branch = f.fused + 3;
            f.fusedFlag = (branch < count && updatesBack(ops[branch].a)) || updatesBack(test.fused) ? 1 : 0;
        }
    }
    // The links become byte offsets from their records (see VMFastOp); the
    // records' array, made by one allocation, is short enough for them.
    const auto linkFrom = [](int32_t holder, int32_t target) {
        return (target - holder) * static_cast<int32_t>(sizeof(VMFastOp));
    };
    for (int32_t i = 0; i <= count; ++i) {
        VMFastOp& f = ops[i];
        if (f.op != VMF_CallScript) f.fused = linkFrom(i, f.fused);
        if (f.op == VMF_Branch || f.op == VMF_BranchTrue || f.op == VMF_BranchFalse) f.a = linkFrom(i, f.a);
    }
}
