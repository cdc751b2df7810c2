// The instance built-ins: creation and destruction of instances by target.
#include "Files/Function/Function_Instance.h"

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Result.h"
#include "Files/Instance/Instance_Commands.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_With.h"
#include "Files/Object/Object_Event.h"

namespace {

constexpr int kTargetSelf = -1;
// What the creation built-ins return when they made nothing.
constexpr int kNoInstanceByDepth = -1;
constexpr int kNoInstanceByLayer = -4;

// The optional fifth argument: a struct whose variables the new instance
// gets before its create event. Anything else is reported and left out.
ZTObjectBase* CreationVariables(int argc, RValue* args)
{
    if (argc < 5) return nullptr;
    if ((args[4].kind & MASK_KIND_RVALUE) == VALUE_OBJECT && args[4].pObj != nullptr) return args[4].pObj;
    ZTError("argument 5 needs to be a struct");
    return nullptr;
}

void SetCreated(RValue& result, CInstance* instance, int none)
{
    FREE_RValue(&result);
    MakeInstanceRef(&result, instance != nullptr ? instance->m_ID : none);
}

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

void F_InstanceCreateDepth(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ZTObjectBase* variables = CreationVariables(argc, args);
    const int object = ZTGetInt32(args, 3);
    const float x = ZTGetFloat(args, 0);
    const float y = ZTGetFloat(args, 1);
    const float depth = static_cast<float>(ZTGetInt32(args, 2));
    SetCreated(result, Command_Create_Depth(object, x, y, depth, nullptr, variables), kNoInstanceByDepth);
}

void F_InstanceCreateLayer(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ZTObjectBase* variables = CreationVariables(argc, args);
    const int object = ZTGetInt32(args, 3);
    const float x = ZTGetFloat(args, 0);
    const float y = ZTGetFloat(args, 1);
    CInstance* made = (args[2].kind & MASK_KIND_RVALUE) == VALUE_STRING
                          ? Command_Create_Layer(object, x, y, ZTGetString(args, 2), nullptr, variables)
                          : Command_Create_Layer(object, x, y, ZTGetInt32(args, 2), nullptr, variables);
    SetCreated(result, made, kNoInstanceByLayer);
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
