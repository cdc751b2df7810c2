// The instance built-ins: creation and destruction of instances by target.
#include "Files/Function/Function_Instance.h"

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_With.h"
#include "Files/Object/Object_Event.h"

namespace {

constexpr int kTargetSelf = -1;

// The arguments by count: none, self with its event; one, that target with
// its event; two or more, the event flag from the second.
struct DestroyArguments {
    int target = kTargetSelf;
    bool performEvent = true;
};

}  // namespace

void DoDestroy(CInstance* instance, bool performEvent, bool /*force*/)
{
    if (instance == nullptr) return;
    if (instance->m_kind != OBJECT_KIND_INSTANCE) {
        Command_Destroy(instance);  // reports it
        return;
    }
    if ((instance->m_instFlags & (INSTANCE_FLAG_MARKED | INSTANCE_FLAG_DEACTIVATED)) != 0) return;
    if (performEvent) {
        Command_Destroy(instance);
        return;
    }
    Perform_Event(instance, instance, EVENT_CLEAN_UP, 0);
    instance->m_instFlags |= INSTANCE_FLAG_MARKED;
    ++CInstance::ms_markedCount;
}

void DoInstanceDestroy(CInstance* self, CInstance* other, int target, bool performEvent, bool force)
{
    for (WithObjIterator it(target, self, other, false); *it != nullptr; it.Next())
        DoDestroy(reinterpret_cast<CInstance*>(*it), performEvent, force);
}

void F_InstanceDestroy(RValue&, CInstance* self, CInstance* other, int argc, RValue* args)
{
    DestroyArguments chosen;
    if (argc >= 2) chosen.performEvent = ZTGetBool(args, 1);
    if (argc >= 1) chosen.target = ZTGetInt32(args, 0);
    DoInstanceDestroy(self, other, chosen.target, chosen.performEvent, false);
}

void ZTHVL_instance_destroy(CInstance* self, CInstance* other, int argc, ZTRValue** args)
{
    DestroyArguments chosen;
    if (argc >= 2 && args != nullptr && args[1] != nullptr) chosen.performEvent = BOOL_RValue(args[1]);
    if (argc >= 1 && args != nullptr && args[0] != nullptr) chosen.target = INT32_RValue(args[0]);
    DoInstanceDestroy(self, other, chosen.target, chosen.performEvent, false);
}
