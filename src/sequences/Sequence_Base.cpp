// Change tracking and the life cycle shared by every sequence object.
#include "sequences/Sequence_Base.h"

#include "Files/Code/Code_GC.h"

int32_t g_CurrSeqObjChangeIndex = 1;

CSequenceBaseClass::CSequenceBaseClass() : ZTObjectBase(0, VALUE_UNSET)
{
    TakeSlotAndGeneration();
    m_changeIndex = g_CurrSeqObjChangeIndex;
    m_dirtyCheckIndex = g_CurrSeqObjChangeIndex;
    ++g_CurrSeqObjChangeIndex;
}

CSequenceBaseClass::~CSequenceBaseClass()
{
    // Objects released by the collector gave their slot up before; objects
    // their owners delete while the collector is off still hold one.
    if (m_slot >= 0) {
        g_slotObjects.freeSlot(m_slot);
        m_slot = -1;
    }
}

void CSequenceBaseClass::Free(bool final)
{
    FreeVars(this, final, nullptr);
    delete this;
}

void CSequenceBaseClass::ThreadFree(bool final, GCContext* context)
{
    FreeVars(this, final, context);
    delete this;
}

bool CSequenceBaseClass::IsDirty(int since)
{
    if (m_dirtyCheckIndex < g_CurrSeqObjChangeIndex) {
        UpdateDirtiness();
        m_dirtyCheckIndex = g_CurrSeqObjChangeIndex;
    }
    return m_changeIndex > since;
}

void CSequenceBaseClass::SignalChange() { m_changeIndex = g_CurrSeqObjChangeIndex++; }
