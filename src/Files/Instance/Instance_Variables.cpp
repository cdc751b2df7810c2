// Per-instance built-in variables, registered before the global ones. Only
// those the compiled project reads or writes are here so far: the position,
// the id and the alarms.
#include <cmath>

#include "Files/Code/RValue.h"
#include "Files/Instance/Instance.h"
#include "Files/Variable/Variable_BuiltIn.h"

namespace {

void SetRealOut(RValue* out, double value)
{
    out->val = value;
    out->flags = 0;
    out->kind = VALUE_REAL;
}

double NumberOf(RValue* value) { return value->kind == VALUE_REAL ? value->val : REAL_RValue_Ex(value); }

// An index outside 0 to 11 selects alarm 0.
int AlarmIndex(int index) { return index >= 0 && index < 12 ? index : 0; }

void MovedTo(CInstance* self, float x, float y)
{
    if (self->m_x == x && self->m_y == y) return;
    self->m_x = x;
    self->m_y = y;
    self->m_instFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    if (g_ZTInstanceHooks.collisionMarkDirty != nullptr) g_ZTInstanceHooks.collisionMarkDirty(self);
}

}  // namespace

bool GV_X(CInstance* self, int, RValue* out)
{
    SetRealOut(out, self->m_x);
    return true;
}

bool SV_X(CInstance* self, int, RValue* value)
{
    MovedTo(self, static_cast<float>(NumberOf(value)), self->m_y);
    return true;
}

bool GV_Y(CInstance* self, int, RValue* out)
{
    SetRealOut(out, self->m_y);
    return true;
}

bool SV_Y(CInstance* self, int, RValue* value)
{
    MovedTo(self, self->m_x, static_cast<float>(NumberOf(value)));
    return true;
}

bool GV_Id(CInstance* self, int, RValue* out)
{
    if (self->m_kind != OBJECT_KIND_INSTANCE) {
        SetRealOut(out, -1);
        return true;
    }
    MakeInstanceRef(out, self->m_ID);
    return true;
}

bool GV_Alarm(CInstance* self, int index, RValue* out)
{
    SetRealOut(out, self->m_alarm[AlarmIndex(index)]);
    return true;
}

bool SV_Alarm(CInstance* self, int index, RValue* value)
{
    const double steps = std::trunc(NumberOf(value));
    self->m_alarm[AlarmIndex(index)] = steps >= INT32_MIN && steps <= INT32_MAX ? static_cast<int32_t>(steps) : -1;
    return true;
}

void InitLocalVariables()
{
    Variable_BuiltIn_Add("x", GV_X, SV_X);
    Variable_BuiltIn_Add("y", GV_Y, SV_Y);
    Variable_BuiltIn_Add("id", GV_Id, nullptr);
    Variable_BuiltIn_Add("alarm", GV_Alarm, SV_Alarm);
}
