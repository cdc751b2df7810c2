// Time sources: timers in trees under three built-in roots. The frame loop
// hands real time to the roots; the step passes it down and checks expiry.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"
#include "Files/Instance/ObjectBase.h"

class GCContext;
class RefDynamicArrayOfRValue;
struct ZTRValue;

enum eTimeSourceUnits : int32_t { eTimeSourceUnits_Seconds = 0, eTimeSourceUnits_Frames = 1 };
enum eTimeSourceState : int32_t {
    eTimeSourceState_Initial = 0,
    eTimeSourceState_Active = 1,
    eTimeSourceState_Paused = 2,
    eTimeSourceState_Stopped = 3,
};
// Stored and validated; both kinds expire at the first check that finds the
// period reached.
enum eTimeSourceExpiryType : int32_t { eTimeSourceExpiryType_Nearest = 0, eTimeSourceExpiryType_After = 1 };
// The built-in sources, which are also their ids.
enum eTimeSource : int32_t { eTimeSource_Global = 0, eTimeSource_Game = 1, eTimeSource_CallLater = 2 };
enum eTimeSourceType : int32_t {
    eTimeSourceType_Stateless = 0,
    eTimeSourceType_Stateful = 1,
    eTimeSourceType_Configurable = 2,
    eTimeSourceType_SelfDestructing = 3,
};

class CTimeSource;

// A source's children in the order they were added; the source owns them.
struct CTimeSourceList {
    CTimeSource** m_pItems = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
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

    int GetId() const { return m_id; }
    void AddChild(CTimeSource* child);
    bool RemoveChild(CTimeSource* child);
    bool HasChild(const CTimeSource* child) const;
    // Deletes every child with its subtree.
    void DestroyChildren();
    // Hands the pending time to every child and clears it.
    void TickChildren();
    // Deletes marked children and runs the expiry of the due ones (recursive).
    void CheckChildren();
    int CountNodes() const;

    int64_t m_pending = 0;
    CTimeSourceList m_children;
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

// What a configuration asks for, as the caller has it; Configure validates it.
struct STimeSourceConfig {
    double period = 1.0;
    int32_t units = eTimeSourceUnits_Seconds;
    const RValue* callback = nullptr;
    // Null (or undefined) for none.
    const RValue* arguments = nullptr;
    int64_t repetitions = 1;
    int32_t expiryType = eTimeSourceExpiryType_After;
};

class CConfigurableTimeSource : public CStatefulTimeSource {
public:
    // Validates and applies the configuration (a script error may leave
    // here), then joins the parent.
    CConfigurableTimeSource(CTimeSource* parent, const STimeSourceConfig& config,
                            int type = eTimeSourceType_Configurable);
    ~CConfigurableTimeSource() override;

    void Tick(int64_t amount) override;
    CTimeSource* FindLockedSource() override;
    void MarkForDestruction(bool recursive) override;
    bool IsMarked() const override { return m_markedForDestruction; }
    void Start() override;
    virtual void HandleExpiry();
    // Validates first; a failed check raises its script error, and with errors
    // suppressed the clipped values are applied all the same.
    void Configure(const STimeSourceConfig& config);
    void Stop();
    void Reset();

    int64_t m_elapsed = 0;
    int64_t m_period = 1;  // microseconds (seconds units) or frames, at least 1
    bool m_markedForDestruction = false;
    CTimeSource* m_pParent;
    TSCallback_GCProxy* m_pCallbackProxy = nullptr;
    RValue m_callback;
    // A copy of the caller's array, kept alive as a global object.
    RefDynamicArrayOfRValue* m_pArguments = nullptr;
    ZTRValue** m_ppArgVector = nullptr;
    int32_t m_argCount = 0;
    int32_t m_units = eTimeSourceUnits_Seconds;
    int64_t m_repetitions = 1;
    int64_t m_repsRemaining = 1;
    int64_t m_repsCompleted = 0;
    int32_t m_expiryType = eTimeSourceExpiryType_After;
    bool m_locked = false;

protected:
    void Expire(bool destroyWhenDone);
    void CallCallback();

private:
    void ReplaceCallback(const RValue* callback);
    void ReplaceArguments(const RValue* arguments);
    void ReleaseArguments();

    // What the running callback reads: its vector, the array the vector
    // points into and the proxy that keeps its method alive. A
    // reconfiguration inside the callback leaves them to the unlock, so that
    // a collection inside the call frees none of them.
    ZTRValue** m_ppCallVector = nullptr;
    RefDynamicArrayOfRValue* m_pCallArguments = nullptr;
    TSCallback_GCProxy* m_pCallProxy = nullptr;
};

// A call-later source: deletes itself when its repetitions are done.
class CSelfDestructingTimeSource : public CConfigurableTimeSource {
public:
    CSelfDestructingTimeSource(CTimeSource* parent, const STimeSourceConfig& config);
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

// --- the script-facing operations, by id. Ids are looked up in the global
// tree, then the game tree; call-later sources and marked sources are not
// found. Misuse prints its message on the debug console.
int TimeSource_Create(int parentId, double period, int units, const RValue& callback, const RValue* arguments,
                      int64_t repetitions, int expiryType);
void TimeSource_Destroy(int id);
void TimeSource_DestroyTree(int id);
void TimeSource_Start(int id);
void TimeSource_Stop(int id);
void TimeSource_Pause(int id);
void TimeSource_Resume(int id);
void TimeSource_Reset(int id);
void TimeSource_Reconfigure(int id, double period, int units, const RValue& callback, const RValue* arguments,
                            int64_t repetitions, int expiryType);
// Seconds or frames; -1 for a built-in source or an unknown id.
double TimeSource_GetPeriod(int id);
double TimeSource_GetTimeRemaining(int id);
int64_t TimeSource_GetRepsCompleted(int id);
int64_t TimeSource_GetRepsRemaining(int id);
int TimeSource_GetUnits(int id);
int TimeSource_GetState(int id);
int TimeSource_GetParent(int id);
// Null for an unknown id.
const CTimeSourceList* TimeSource_GetChildren(int id);
bool TimeSource_Exists(int id);

// A one-shot (or looping) source under the call-later parent, active at once.
int CallLater(double period, int units, const RValue& callback, bool loop);
void CallCancel(int id);

// 60 / x, positive infinity for x not above 0.
double Time_SecondsToBPM(double seconds);
double Time_BPMToSeconds(double bpm);

// Nodes of the three trees, less the three roots.
int CountTimeSources();
// Deletes every user source: callbacks and argument copies are let go before
// the collector's objects are freed at shut-down.
void FINALIZE_Time_Source();
