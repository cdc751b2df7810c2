// With-iteration in bytecode: DoPushEnv switches self and other to the
// instances a with names and leaves an environment record on the VM stack;
// DoPopEnv steps to the next instance or ends the loop and restores them.
//
// The record, from the top down: the list part, three words (0: nothing more
// to visit; the next instance; or -1, the cursor and the base of a heap array
// whose entry 0 is null), the saved other, the saved self. Its size is the
// same whatever it visits, so that the entries a block pushed above it can be
// found from below when an exception leaves the block.
#include <cstdint>

#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Operand.h"
#include "Files/Code/VM_Stack.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_With.h"

using namespace vmstack;

namespace {

constexpr uint32_t kStructForm = 0x00800000u;  // the top value is the struct or instance to visit
constexpr int64_t kArrayPart = -1;
constexpr int kEnvListBytes = 24;
static_assert(kEnvListBytes + 16 == VM_ENV_RECORD_BYTES);

// Saves self and other below the list part to come; other becomes the old self.
unsigned char* SaveScope(unsigned char* sp, VMExec* exec)
{
    VM_KeepCallerScope(exec);
    sp -= 8;
    Store(sp, exec->pSelf);
    sp -= 8;
    Store(sp, exec->pOther);
    exec->pOther = exec->pSelf;
    return sp;
}

// Pushes the list part: the next instance to visit, or none.
inline unsigned char* PushListPart(unsigned char* sp, const void* next)
{
    sp -= kEnvListBytes;
    Store(sp, next);
    Store<void*>(sp + 8, nullptr);
    Store<void*>(sp + 16, nullptr);
    return sp;
}

// Nothing to visit: the record ends at once and the loop is skipped.
unsigned char* SkipBlock(uint32_t word, unsigned char* sp, unsigned char* operand, VMExec* exec)
{
    sp = PushListPart(sp, nullptr);
    return DoBranch(word, sp, operand, exec);
}

// One struct or instance visited once; its value's 16 bytes become the save area.
unsigned char* VisitObject(unsigned char* sp, ZTObjectBase* object, VMExec* exec)
{
    VM_KeepCallerScope(exec);
    Store(sp, exec->pOther);
    Store(sp + 8, exec->pSelf);
    exec->pOther = exec->pSelf;
    exec->pSelf = object;
    return PushListPart(sp, nullptr);
}

// Visits what was gathered for all or an object index; none skips the block.
unsigned char* VisitGathered(uint32_t word, unsigned char* sp, unsigned char* operand, VMExec* exec, int count)
{
    if (count == 0) return SkipBlock(word, sp, operand, exec);
    if (count <= 2) {
        CInstance* first = FirstHandledInstance();
        CInstance* second = count == 2 ? first->m_withNode.m_pNext : nullptr;
        ClearHandledContainer();
        exec->pSelf = first;
        return PushListPart(sp, second);
    }
    CInstance* last = nullptr;
    CInstance** list = TakeVisitArray(&last);
    if (list == nullptr) return SkipBlock(word, sp, operand, exec);
    exec->pSelf = last;
    sp = PushListPart(sp, nullptr);
    Store<int64_t>(sp, kArrayPart);
    Store(sp + 8, list + count);
    Store(sp + 16, list);
    return sp;
}

// Drops the list part at sp (an array part frees its array); the position of the saves.
unsigned char* DropListPart(unsigned char* sp)
{
    if (Load<int64_t>(sp) == kArrayPart) ZTFree(Load<void*>(sp + 16));
    return sp + kEnvListBytes;
}

unsigned char* RestoreScope(unsigned char* sp, VMExec* exec)
{
    VM_KeepCallerScope(exec);
    exec->pOther = Load<ZTObjectBase*>(sp);
    exec->pSelf = Load<ZTObjectBase*>(sp + 8);
    return sp + 16;
}

}  // namespace

void VM_DropEnvList(unsigned char* p)
{
    DropListPart(p);
    Store<void*>(p, nullptr);
}

unsigned char* DoPushEnv(uint32_t word, unsigned char* sp, unsigned char* operand, VMExec* exec)
{
    if ((word & kStructForm) != 0) {
        const RValue top = LoadValue(sp);
        if ((top.kind & MASK_KIND_RVALUE) != VALUE_OBJECT || top.pObj == nullptr) {
            // Given up before the report, which may leave the handler as an exception.
            vmops::Consumed consumed;
            consumed.Take(VMT_Value, sp);
            VMError(exec, "FOo");
            return sp + 16;
        }
        return VisitObject(sp, top.pObj, exec);
    }

    int32_t target = Load<int32_t>(sp);
    sp += 4;
    // The stack-top target reads the value below it, which only checked code may ask for.
    if (target == TARGET_STACKTOP && (VM_CheckFlags(exec, exec->lastOffs) & VMCheck::kStackOperands) == 0) {
        VMError(exec, "DoPushEnv :: Execution Error - Instruction malformed");
        return sp;
    }
    if (target == TARGET_STACKTOP) {
        RValue value = LoadValue(sp);
        switch (value.kind & MASK_KIND_RVALUE) {
        case VALUE_REAL: case VALUE_STRING: case VALUE_INT32: case VALUE_INT64: case VALUE_BOOL: case VALUE_REF: {
            // Given up however the read ends: a report of a bad text may throw.
            vmops::Consumed consumed;
            consumed.Take(VMT_Value, sp);
            sp += 16;
            target = INT32_RValue(&value);
            if (target == TARGET_STACKTOP) return SkipBlock(word, SaveScope(sp, exec), operand, exec);
            break;
        }
        case VALUE_OBJECT:
            if (value.pObj != nullptr) return VisitObject(sp, value.pObj, exec);
            [[fallthrough]];
        default:
            if ((value.kind & MASK_KIND_RVALUE) != VALUE_UNDEFINED) {
                sp += 16;
                FREE_RValue(&value);
                ZTError("invalid with reference");
                return SkipBlock(word, SaveScope(sp, exec), operand, exec);
            }
            sp += 16;
            return SkipBlock(word, SaveScope(sp, exec), operand, exec);
        }
    }

    switch (target) {
    case TARGET_SELF:
    case TARGET_BUILTIN:
        return PushListPart(SaveScope(sp, exec), nullptr);
    case TARGET_OTHER: {
        ZTObjectBase* oldOther = exec->pOther;
        sp = SaveScope(sp, exec);
        exec->pSelf = oldOther;
        return PushListPart(sp, nullptr);
    }
    case TARGET_ALL:
        sp = SaveScope(sp, exec);
        return VisitGathered(word, sp, operand, exec, GatherWithTarget(TARGET_ALL));
    case TARGET_GLOBAL:
        VMError(exec, "Cannot use global in with statement");
        return sp;
    case TARGET_LOCAL:
        VMError(exec, "Cannot use local in with statement");
        return sp;
    default:
        break;
    }
    sp = SaveScope(sp, exec);
    if (target < 0) return SkipBlock(word, sp, operand, exec);
    if (target >= TARGET_FIRST_INSTANCE_ID) {
        CInstance* instance = CInstance::ms_ID2Instance.Find(target);
        if (instance == nullptr || !instance->IsVisitable()) return SkipBlock(word, sp, operand, exec);
        exec->pSelf = instance;
        return PushListPart(sp, nullptr);
    }
    return VisitGathered(word, sp, operand, exec, GatherWithTarget(target));
}

unsigned char* DoPopEnv(uint32_t word, unsigned char* sp, unsigned char* operand, VMExec* exec)
{
    // The break-out form leaves the loop wherever it stands.
    if (VM_Type2(word) == 15) return RestoreScope(DropListPart(sp), exec);

    const int64_t top = Load<int64_t>(sp);
    ZTObjectBase* next = nullptr;
    if (top == kArrayPart) {
        auto** cursor = Load<CInstance**>(sp + 8) - 1;
        next = *cursor;
        if (next != nullptr) {
            Store(sp + 8, cursor);
        } else {
            ZTFree(Load<void*>(sp + 16));
        }
    } else {
        next = reinterpret_cast<ZTObjectBase*>(static_cast<intptr_t>(top));
        Store<void*>(sp, nullptr);
    }
    if (next == nullptr) return RestoreScope(sp + kEnvListBytes, exec);
    VM_KeepCallerScope(exec);
    exec->pSelf = next;
    return DoBranch(word, sp, operand, exec);
}
