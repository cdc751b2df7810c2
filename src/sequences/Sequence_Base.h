// The base of every script object of the sequence subsystem: a collected
// object that records when it last changed, so that caches built from it can
// tell cheaply whether they are stale.
#pragma once

#include <cstdint>

#include "Files/Instance/ObjectBase.h"

class GCContext;

// The change counter shared by all sequence objects. It starts at 1 and only grows.
extern int32_t g_CurrSeqObjChangeIndex;

inline int32_t GetCurrSeqObjChangeIndex() { return g_CurrSeqObjChangeIndex; }
inline int32_t GetNextSeqObjChangeIndex() { return g_CurrSeqObjChangeIndex++; }

// Change tracking is pulled: a changed object stamps itself with the next
// counter value, and a container raises its own stamp from its parts only
// when asked (IsDirty), at most once per counter value.
class CSequenceBaseClass : public ZTObjectBase {
public:
    CSequenceBaseClass();
    ~CSequenceBaseClass() override;

    void Free(bool final) override;
    void ThreadFree(bool final, GCContext* context) override;

    // Refreshes m_changeIndex from the object's parts; nothing in the base.
    virtual void UpdateDirtiness() {}
    // Whether the object, or a part its UpdateDirtiness consults, changed after `since`.
    virtual bool IsDirty(int since);
    virtual void SignalChange();

    int32_t m_changeIndex;
    int32_t m_dirtyCheckIndex;
};
