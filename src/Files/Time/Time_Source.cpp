// Time sources: the trees, ticking, expiry and the callbacks.
#include "Files/Time/Time_Source.h"

#include <cstring>

#include "Files/Code/Code_Call.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Variable/Variable_Main.h"
#include "Platform/MemoryManager.h"

int32_t CTimeSource::idCtr = 0;

// The roots are made before any user source, so they take ids 0 to 2.
CTimeSource g_GlobalTimeSource(eTimeSourceType_Stateless, 0);
CStatefulTimeSource g_GameTimeSource(eTimeSourceType_Stateful, 1);
CTimeSource g_SDTimeSourceParent(eTimeSourceType_Stateless, 2);

namespace {

struct GameSourceStartsActive {
    GameSourceStartsActive() { g_GameTimeSource.m_state = eTimeSourceState_Active; }
} s_gameSourceStartsActive;

}  // namespace

// ---------------------------------------------------------------------------
// The tree

CTimeSource::CTimeSource(int type) : m_type(type), m_id(idCtr++) {}

CTimeSource::CTimeSource(int type, int id) : m_type(type), m_id(id)
{
    if (id < idCtr) ZTAssertFailed("_id >= idCtr", "Files/Time/Time_Source", 115);
    idCtr = id + 1;
}

CTimeSource::~CTimeSource()
{
    for (int i = 0; i < m_numChildren; ++i) delete m_pChildren[i];
    MemoryManager::Free(m_pChildren);
    m_pChildren = nullptr;
    m_numChildren = m_capacity = 0;
}

void CTimeSource::AddChild(CTimeSource* child)
{
    if (m_numChildren >= m_capacity) {
        const int capacity = m_capacity > 0 ? m_capacity * 2 : 4;
        m_pChildren = static_cast<CTimeSource**>(
            MemoryManager::ReAlloc(m_pChildren, sizeof(CTimeSource*) * size_t(capacity), __FILE__, __LINE__));
        m_capacity = capacity;
    }
    m_pChildren[m_numChildren++] = child;
}

bool CTimeSource::RemoveChild(CTimeSource* child)
{
    for (int i = 0; i < m_numChildren; ++i) {
        if (m_pChildren[i] != child) continue;
        std::memmove(m_pChildren + i, m_pChildren + i + 1, sizeof(CTimeSource*) * size_t(m_numChildren - i - 1));
        --m_numChildren;
        return true;
    }
    return false;
}

bool CTimeSource::HasChild(const CTimeSource* child) const
{
    for (int i = 0; i < m_numChildren; ++i)
        if (m_pChildren[i] == child) return true;
    return false;
}

void CTimeSource::Destroy(CTimeSource* child)
{
    if (RemoveChild(child)) delete child;
}

CTimeSource* CTimeSource::FindLockedSource()
{
    for (int i = 0; i < m_numChildren; ++i)
        if (CTimeSource* locked = m_pChildren[i]->FindLockedSource()) return locked;
    return nullptr;
}

void CTimeSource::MarkForDestruction(bool recursive)
{
    if (!recursive) return;
    for (int i = 0; i < m_numChildren; ++i) m_pChildren[i]->MarkForDestruction(true);
}

void CTimeSource::TickChildren()
{
    const int64_t amount = m_pending;
    m_pending = 0;
    for (int i = 0; i < m_numChildren; ++i) m_pChildren[i]->Tick(amount);
}

void CTimeSource::CheckChildren()
{
    if (m_numChildren == 0) return;
    // Callbacks may add and remove sources: walk a copy, skipping those gone.
    const int count = m_numChildren;
    auto** copy = static_cast<CTimeSource**>(MemoryManager::Alloc(sizeof(CTimeSource*) * size_t(count), __FILE__,
                                                                   __LINE__, false));
    std::memcpy(copy, m_pChildren, sizeof(CTimeSource*) * size_t(count));
    for (int i = 0; i < count; ++i) {
        CTimeSource* child = copy[i];
        if (!HasChild(child)) continue;
        if (child->IsMarked()) {
            Destroy(child);
            continue;
        }
        if (child->m_type >= eTimeSourceType_Configurable) {
            auto* source = static_cast<CConfigurableTimeSource*>(child);
            if (source->m_state == eTimeSourceState_Active && source->m_elapsed >= source->m_period)
                source->HandleExpiry();
        }
        if (!HasChild(child)) continue;
        child->CheckChildren();
        if (HasChild(child) && child->IsMarked()) Destroy(child);
    }
    MemoryManager::Free(copy);
}

int CTimeSource::CountNodes() const
{
    int n = 1;
    for (int i = 0; i < m_numChildren; ++i) n += m_pChildren[i]->CountNodes();
    return n;
}

int CountTimeSources()
{
    return g_GlobalTimeSource.CountNodes() + g_GameTimeSource.CountNodes() + g_SDTimeSourceParent.CountNodes() - 3;
}

// ---------------------------------------------------------------------------
// States

void CStatefulTimeSource::SetTreeState(int32_t state)
{
    m_state = state;
    for (int i = 0; i < m_numChildren; ++i)
        if (m_pChildren[i]->m_type != eTimeSourceType_Stateless)
            static_cast<CStatefulTimeSource*>(m_pChildren[i])->SetTreeState(state);
}

void CStatefulTimeSource::Start() { SetTreeState(eTimeSourceState_Active); }

void CStatefulTimeSource::Pause()
{
    if (m_state == eTimeSourceState_Active) m_state = eTimeSourceState_Paused;
    for (int i = 0; i < m_numChildren; ++i)
        if (m_pChildren[i]->m_type != eTimeSourceType_Stateless) static_cast<CStatefulTimeSource*>(m_pChildren[i])->Pause();
}

void CStatefulTimeSource::Resume()
{
    if (m_state == eTimeSourceState_Paused) m_state = eTimeSourceState_Active;
    for (int i = 0; i < m_numChildren; ++i)
        if (m_pChildren[i]->m_type != eTimeSourceType_Stateless)
            static_cast<CStatefulTimeSource*>(m_pChildren[i])->Resume();
}

// ---------------------------------------------------------------------------
// Configurable sources

CConfigurableTimeSource::CConfigurableTimeSource(CTimeSource* parent, int64_t period, int32_t units,
                                                 const RValue& callback, int64_t repetitions, int32_t expiryType,
                                                 int type)
    : CStatefulTimeSource(type),
      m_period(period),
      m_pParent(parent),
      m_units(units),
      m_repetitions(repetitions),
      m_repsRemaining(repetitions),
      m_expiryType(expiryType)
{
    m_callback = callback;
    if (callback.kind == VALUE_OBJECT && callback.pObj != nullptr &&
        callback.pObj->m_kind == OBJECT_KIND_SCRIPTREF)
        m_pCallbackProxy = new TSCallback_GCProxy(callback.pObj);
    if (parent != nullptr) parent->AddChild(this);
}

CConfigurableTimeSource::~CConfigurableTimeSource()
{
    if (m_pCallbackProxy != nullptr) m_pCallbackProxy->Detach();
    m_pCallbackProxy = nullptr;
}

void CConfigurableTimeSource::Tick(int64_t amount)
{
    m_pending = amount;
    if (m_state == eTimeSourceState_Active) m_elapsed += m_units == eTimeSourceUnits_Frames ? 1 : amount;
    for (int i = 0; i < m_numChildren; ++i) m_pChildren[i]->Tick(amount);
    m_pending = 0;
}

CTimeSource* CConfigurableTimeSource::FindLockedSource()
{
    return m_locked ? this : CTimeSource::FindLockedSource();
}

void CConfigurableTimeSource::MarkForDestruction(bool recursive)
{
    m_markedForDestruction = true;
    CTimeSource::MarkForDestruction(recursive);
}

void CConfigurableTimeSource::Start()
{
    if (m_repsRemaining == 0) {
        m_state = eTimeSourceState_Initial;
        m_elapsed = 0;
        m_repsRemaining = m_repetitions;
    }
    SetTreeState(eTimeSourceState_Active);
}

void CConfigurableTimeSource::Stop()
{
    if (m_state != eTimeSourceState_Initial && m_repsRemaining != 0) {
        m_state = eTimeSourceState_Stopped;
        m_elapsed = 0;
    }
    for (int i = 0; i < m_numChildren; ++i)
        if (m_pChildren[i]->m_type >= eTimeSourceType_Configurable)
            static_cast<CConfigurableTimeSource*>(m_pChildren[i])->Stop();
}

void CConfigurableTimeSource::Reset()
{
    SetTreeState(eTimeSourceState_Initial);
    m_elapsed = 0;
    m_repsRemaining = m_repetitions;
    m_repsCompleted = 0;
}

void CConfigurableTimeSource::CallCallback()
{
    m_locked = true;
    ZTRValue result;
    const ZTRValue& method = static_cast<const ZTRValue&>(m_callback);
    CInstance* global = reinterpret_cast<CInstance*>(g_pGlobal);
    try {
        ZTHVL_CallMethod(global, global, result, 0, method, nullptr);
    } catch (...) {
        m_locked = false;
        throw;
    }
    m_locked = false;
}

void CConfigurableTimeSource::Expire(bool destroyWhenDone)
{
    ++m_repsCompleted;
    if (m_repsRemaining > 0) --m_repsRemaining;
    if (m_repsRemaining != 0) {
        m_elapsed = m_period > 0 ? m_elapsed % m_period : 0;
    } else if (destroyWhenDone) {
        m_markedForDestruction = true;
    } else {
        m_elapsed = m_period;
        m_state = eTimeSourceState_Stopped;
    }
    CallCallback();
}

void CConfigurableTimeSource::HandleExpiry() { Expire(false); }

CSelfDestructingTimeSource::CSelfDestructingTimeSource(CTimeSource* parent, int64_t period, int32_t units,
                                                       const RValue& callback, bool loop)
    : CConfigurableTimeSource(parent, period, units, callback, loop ? -1 : 1, 1, eTimeSourceType_SelfDestructing)
{
    m_state = eTimeSourceState_Active;
}

void CSelfDestructingTimeSource::HandleExpiry() { Expire(true); }

// ---------------------------------------------------------------------------
// Callback proxy

TSCallback_GCProxy::TSCallback_GCProxy(ZTObjectBase* method)
    : ZTObjectBase(0, VALUE_UNSET), m_pScriptRef(method)
{
    TakeSlotAndGeneration();
    m_kind = OBJECT_KIND_GCPROXY;
    AddGlobalObject(this);
    DeterminePotentialRoot(this, method);
}

void TSCallback_GCProxy::Detach()
{
    m_pScriptRef = nullptr;
    RemoveGlobalObject(this);
}

bool TSCallback_GCProxy::Mark4GC(unsigned* bits, int numSlots)
{
    if (!ZTObjectBase::Mark4GC(bits, numSlots)) return false;
    if (m_pScriptRef != nullptr) AddGCRefObj(m_pScriptRef, false, this, false);
    return true;
}

void TSCallback_GCProxy::Free(bool final)
{
    FreeVars(this, final, nullptr);
    delete this;
}

void TSCallback_GCProxy::ThreadFree(bool final, GCContext* context)
{
    FreeVars(this, final, context);
    delete this;
}
