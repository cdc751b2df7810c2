// Time sources: timers in trees under three built-in roots. The frame loop
// hands real time to the roots; the step passes it down and checks expiry.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"
#include "Files/Instance/ObjectBase.h"

class GCContext;

enum eTimeSourceUnits : int32_t { eTimeSourceUnits_Seconds = 0, eTimeSourceUnits_Frames = 1 };
enum eTimeSourceState : int32_t {
    eTimeSourceState_Initial = 0,
    eTimeSourceState_Active = 1,
    eTimeSourceState_Paused = 2,
    eTimeSourceState_Stopped = 3,
};
enum eTimeSourceType : int32_t {
    eTimeSourceType_Stateless = 0,
    eTimeSourceType_Stateful = 1,
    eTimeSourceType_Configurable = 2,
    eTimeSourceType_SelfDestructing = 3,
};

class CTimeSource {
public:
    explicit CTimeSource(int type);
    // The built-in roots take fixed ids below every user source's.
    CTimeSource(int type, int id);
    virtual ~CTimeSource();
    CTimeSource(const CTimeSource&) = delete;
    CTimeSource& operator=(const CTimeSource&) = delete;

    // Takes a child out of this source and deletes it with its subtree.
    virtual void Destroy(CTimeSource* child);
    virtual CTimeSource* GetDestroyingSource() { return nullptr; }
    virtual void Tick(int64_t amount) { m_pending += amount; }
    // This source or a descendant whose callback is running, or null.
    virtual CTimeSource* FindLockedSource();
    virtual void MarkForDestruction(bool recursive);
    virtual bool IsMarked() const { return false; }

    void AddChild(CTimeSource* child);
    bool RemoveChild(CTimeSource* child);
    bool HasChild(const CTimeSource* child) const;
    // Hands the pending time to every child and clears it.
    void TickChildren();
    // Deletes marked children and runs the expiry of the due ones (recursive).
    void CheckChildren();
    int CountNodes() const;

    int64_t m_pending = 0;
    CTimeSource** m_pChildren = nullptr;
    int32_t m_numChildren = 0;
    int32_t m_capacity = 0;
    int32_t m_type;
    int32_t m_id;

    static int32_t idCtr;
};

class CStatefulTimeSource : public CTimeSource {
public:
    using CTimeSource::CTimeSource;
    virtual void Start();
    // The state of this source and its whole subtree.
    void SetTreeState(int32_t state);
    void Pause();
    void Resume();

    int32_t m_state = eTimeSourceState_Initial;
};

class TSCallback_GCProxy;

class CConfigurableTimeSource : public CStatefulTimeSource {
public:
    // period: microseconds (seconds units) or frames; repetitions -1 forever.
    CConfigurableTimeSource(CTimeSource* parent, int64_t period, int32_t units, const RValue& callback,
                            int64_t repetitions, int32_t expiryType, int type = eTimeSourceType_Configurable);
    ~CConfigurableTimeSource() override;

    void Tick(int64_t amount) override;
    CTimeSource* FindLockedSource() override;
    void MarkForDestruction(bool recursive) override;
    bool IsMarked() const override { return m_markedForDestruction; }
    void Start() override;
    virtual void HandleExpiry();
    void Stop();
    void Reset();

    int64_t m_elapsed = 0;
    int64_t m_period;
    bool m_markedForDestruction = false;
    CTimeSource* m_pParent;
    TSCallback_GCProxy* m_pCallbackProxy = nullptr;
    RValue m_callback;
    int32_t m_units;
    int64_t m_repetitions;
    int64_t m_repsRemaining;
    int64_t m_repsCompleted = 0;
    int32_t m_expiryType;
    bool m_locked = false;

protected:
    void Expire(bool destroyWhenDone);
    void CallCallback();
};

// A call-later source: deletes itself when its repetitions are done.
class CSelfDestructingTimeSource : public CConfigurableTimeSource {
public:
    CSelfDestructingTimeSource(CTimeSource* parent, int64_t period, int32_t units, const RValue& callback, bool loop);
    void HandleExpiry() override;
};

// Keeps a method callback alive while its source holds it.
class TSCallback_GCProxy : public ZTObjectBase {
public:
    explicit TSCallback_GCProxy(ZTObjectBase* method);
    void Detach();
    bool Mark4GC(unsigned* bits, int numSlots) override;
    void Free(bool final) override;
    void ThreadFree(bool final, GCContext* context) override;

    ZTObjectBase* m_pScriptRef;
};

extern CTimeSource g_GlobalTimeSource;
extern CStatefulTimeSource g_GameTimeSource;
extern CTimeSource g_SDTimeSourceParent;

// Nodes of the three trees, less the three roots.
int CountTimeSources();
