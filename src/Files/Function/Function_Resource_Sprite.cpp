// The sprite resource built-ins' engine side.
#include "Files/Function/Function_Resource_Sprite.h"

#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Collision.h"

namespace {

void MarkList(const LinkedList<CInstance>& list, int sprite)
{
    for (CInstance* instance = list.m_pFirst; instance != nullptr; instance = instance->m_pNext) {
        if (instance->m_SpriteIndex != sprite) continue;
        instance->m_instFlags |= INSTANCE_FLAG_BBOX_DIRTY;
        CollisionMarkDirty(instance);
    }
}

}  // namespace

void MarkInstancesAsDirty(int sprite)
{
    if (g_pRunRoomInstances == nullptr) return;
    MarkList(g_pRunRoomInstances->m_Active, sprite);
    MarkList(g_pRunRoomInstances->m_Deactive, sprite);
}
