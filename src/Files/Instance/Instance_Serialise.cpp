// The saved form of one instance (inside a room's saved block) and its dump
// on a console. Writer and reader walk the same fields in the same order.
#include <cmath>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Fields.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Instance/Instance.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "object-model/Javascript_Core.h"

namespace {

// Slots of variables a saved record may name: those the instance name table knows.
bool KnownSlot(int32_t slot) { return slot >= 0 && slot < g_VarNamesInstance.m_Count; }

float Clamp01(float value) { return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f; }

// The flags a record restores: the instance's own state. Its place (list,
// layer, index, pending changes) comes from the room reading it; what the
// object, the sprite or the image fields decide is derived again; a link to
// a sequence instance is not saved, nor is a pending rollback destroy.
constexpr uint32_t kRestoredFlags = INSTANCE_FLAG_MARKED | INSTANCE_FLAG_CREATED | INSTANCE_FLAG_VISIBLE |
                                    INSTANCE_FLAG_SOLID | INSTANCE_FLAG_PERSISTENT | INSTANCE_FLAG_DESTROY_STARTED |
                                    INSTANCE_FLAG_TIMELINE_RUNNING | INSTANCE_FLAG_TIMELINE_LOOP |
                                    INSTANCE_FLAG_OUTSIDE_ROOM | INSTANCE_FLAG_DRAWN_BY_SEQUENCE;

}  // namespace

void CInstance::Serialise(IBuffer* buffer)
{
    if ((m_instFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) Compute_BoundingBox(true);
    BufferFieldWriter out(buffer);
    out.S32(m_ID);
    out.U32(m_instFlags);
    out.S32(m_ObjectIndex);
    out.S32(m_SpriteIndex);
    for (float f : {m_imageIndex, m_imageSpeed, m_imageScaleX, m_imageScaleY, m_imageAngle, m_imageAlpha}) out.F32(f);
    out.U32(m_imageBlend);
    out.S32(m_MaskIndex);
    out.F32(m_depth);
    for (float f : {m_x, m_y, m_xstart, m_ystart, m_xprevious, m_yprevious, m_direction, m_speed, m_friction,
                    m_gravityDirection, m_gravity, m_hspeed, m_vspeed, m_bboxLeft, m_bboxRight, m_bboxTop,
                    m_bboxBottom})
        out.F32(f);
    out.Bool((m_instFlags & INSTANCE_FLAG_PERSISTENT) != 0);
    for (int32_t alarm : m_alarm) out.S32(alarm);
    const CPathAndTimeline* p = m_pPathAndTimeline;
    out.Bool(p != nullptr);
    if (p != nullptr) {
        out.S32(p->m_pathIndex);
        for (float f : {p->m_pathPosition, p->m_pathPositionPrevious, p->m_pathSpeed, p->m_pathScale,
                        p->m_pathOrientation})
            out.F32(f);
        out.S32(p->m_pathEndAction);
        out.F32(p->m_pathStartX);
        out.F32(p->m_pathStartY);
        out.S32(p->m_timelineIndex);
        out.F32(p->m_timelinePositionPrevious);
        out.F32(p->m_timelinePosition);
        out.F32(p->m_timelineSpeed);
    }
    out.S32(m_layerID);

    const CVarMap* map = m_pVarMap;
    out.S32(map != nullptr ? map->m_numUsed : 0);
    if (map == nullptr) return;
    for (int i = 0; i < map->m_curSize; ++i) {
        const auto& entry = map->m_elements[i];
        if (entry.hash == 0) continue;
        const int32_t slot = entry.k;
        const bool inArray = m_slots != nullptr && slot >= 0 && uint32_t(slot) < m_numVars;
        out.S32(slot);
        (inArray ? &m_slots[slot] : entry.v)->Serialise(buffer);
    }
}

bool CInstance::DeSerialise(IBuffer* buffer, bool addToLists)
{
    // The alarms and motion read so far are counted however the record ends.
    const SStepFieldsNoted noted{this};
    BufferFieldReader in(buffer);
    m_ID = in.S32();
    m_instFlags = (in.U32() & kRestoredFlags) | (m_instFlags & ~kRestoredFlags);
    // A record saved from a destroy or clean-up event of the instance's has its
    // destroy begun and not yet its mark: those events ran in the game that
    // saved it, and it goes as it would have once they ended, instead of
    // staying with nothing able to destroy it.
    if ((m_instFlags & (INSTANCE_FLAG_DESTROY_STARTED | INSTANCE_FLAG_MARKED)) == INSTANCE_FLAG_DESTROY_STARTED)
        m_instFlags |= INSTANCE_FLAG_MARKED;
    // Every mark is counted: the removal passes over a room with none.
    if ((m_instFlags & INSTANCE_FLAG_MARKED) != 0) ++ms_markedCount;
    const int32_t object = in.S32();
    if (!in.Ok()) return false;
    SetObjectIndex(object, addToLists && (m_instFlags & INSTANCE_FLAG_DEACTIVATED) == 0);
    m_skeletonFrameCount = -1.0f;
    m_SpriteIndex = in.S32();
    for (float* f : {&m_imageIndex, &m_imageSpeed, &m_imageScaleX, &m_imageScaleY, &m_imageAngle, &m_imageAlpha})
        *f = in.F32();
    m_imageBlend = in.U32();
    Instance_UpdateUntransformed(this);
    m_MaskIndex = in.S32();
    m_depth = in.F32();
    for (float* f : {&m_x, &m_y, &m_xstart, &m_ystart, &m_xprevious, &m_yprevious, &m_direction, &m_speed,
                     &m_friction, &m_gravityDirection, &m_gravity, &m_hspeed, &m_vspeed, &m_bboxLeft, &m_bboxRight,
                     &m_bboxTop, &m_bboxBottom})
        *f = in.F32();
    if (in.Bool()) m_instFlags |= INSTANCE_FLAG_PERSISTENT;
    else m_instFlags &= ~INSTANCE_FLAG_PERSISTENT;
    for (int32_t& alarm : m_alarm) alarm = in.S32();
    if (in.Bool()) {
        CPathAndTimeline* p = PathAndTimeline();
        p->m_pathIndex = in.S32();
        p->m_pathPosition = Clamp01(in.F32());
        p->m_pathPositionPrevious = Clamp01(in.F32());
        for (float* f : {&p->m_pathSpeed, &p->m_pathScale, &p->m_pathOrientation}) *f = in.F32();
        p->m_pathEndAction = in.S32();
        p->m_pathStartX = in.F32();
        p->m_pathStartY = in.F32();
        p->m_timelineIndex = in.S32();
        p->m_timelinePositionPrevious = in.F32();
        p->m_timelinePosition = in.F32();
        p->m_timelineSpeed = in.F32();
    }
    m_layerID = in.S32();

    // Each entry takes at least its slot and the value's kind word.
    const int32_t count = in.Count(8, INT32_MAX);
    for (int32_t i = 0; i < count && in.Ok(); ++i) {
        const int32_t slot = in.S32();
        if (!in.Ok() || !KnownSlot(slot)) return false;
        RValue* cell = m_slots != nullptr && uint32_t(slot) < m_numVars ? &m_slots[slot] : InternalGetZTVar(slot);
        RValue value;
        SetUndefined(&value);
        if (!value.DeSerialise(buffer)) return false;
        FREE_RValue(cell);
        *cell = value;
    }
    return in.Ok();
}

void CInstance::Dump(tagIConsole* console)
{
    const char* sprite = Sprite_Exists(m_SpriteIndex) ? Sprite_Name(m_SpriteIndex) : "";
    console->Output("i_id                   = %d\n", m_ID);
    console->Output("i_spriteindex          = %d(%s)\n", m_SpriteIndex, sprite != nullptr ? sprite : "");
    console->Output("i_imageindex           = %f\n", double(m_imageIndex));
    console->Output("i_imagespeed           = %f\n", double(m_imageSpeed));
    console->Output("i_imagescalex          = %f\n", double(m_imageScaleX));
    console->Output("i_imagescaley          = %f\n", double(m_imageScaleY));
    console->Output("i_imageangle           = %f\n", double(m_imageAngle));
    console->Output("i_imagealpha           = %f\n", double(m_imageAlpha));
    console->Output("i_imageblend           = %d\n", int(m_imageBlend));
    console->Output("i_maskindex            = %d\n", m_MaskIndex);
    console->Output("i_depth                = %f\n", double(m_depth));
    console->Output("i_x                    = %f\n", double(m_x));
    console->Output("i_y                    = %f\n", double(m_y));
    console->Output("i_xstart               = %f\n", double(m_xstart));
    console->Output("i_ystart               = %f\n", double(m_ystart));
    console->Output("i_xprevious            = %f\n", double(m_xprevious));
    console->Output("i_yprevious            = %f\n", double(m_yprevious));
    console->Output("i_direction            = %f\n", double(m_direction));
    console->Output("i_speed                = %f\n", double(m_speed));
    console->Output("i_friction             = %f\n", double(m_friction));
    console->Output("i_gravitydir           = %f\n", double(m_gravityDirection));
    console->Output("i_gravity              = %f\n", double(m_gravity));
    console->Output("i_hspeed               = %f\n", double(m_hspeed));
    console->Output("i_vspeed               = %f\n", double(m_vspeed));
    console->Output("i_bbox.left            = %d\n", Sprite_TruncateToInt(m_bboxLeft));
    console->Output("i_bbox.right           = %d\n", Sprite_TruncateToInt(m_bboxRight));
    console->Output("i_bbox.top             = %d\n", Sprite_TruncateToInt(m_bboxTop));
    console->Output("i_bbox.bottom          = %d\n", Sprite_TruncateToInt(m_bboxBottom));
    console->Output("i_objindex             = %d\n", m_ObjectIndex);
    for (int n = 0; n < 12; ++n) console->Output("i_timer[%d]           = %d\n", n, m_alarm[n]);

    const CVarMap* map = m_pVarMap;
    if (map == nullptr) return;
    for (int i = 0; i < map->m_curSize; ++i) {
        const auto& entry = map->m_elements[i];
        if (entry.hash == 0 || entry.v == nullptr || (entry.v->kind & MASK_KIND_RVALUE) == VALUE_UNSET) continue;
        const char* name = Code_Variable_Find_Name(-1, entry.k + VARIABLE_ID_INSTANCE_BASE);
        console->Output("%s = ", name != nullptr ? name : "");
        OutputValue(console, *entry.v);
        console->Output("\n");
    }
}
