// Time sources: the trees, ticking, expiry, configuration and the callbacks.
#include "Files/Time/Time_Source.h"

#include <cmath>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Call.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Variable/Variable_Main.h"
#include "Platform/MemoryManager.h"

// This is set before the roots below are constructed, and each of them moves it past its own id,
// so the first user source gets id 3.
int32_t CTimeSource::idCtr = 0;

// The roots are made before any user source, so they take ids 0 to 2.
CTimeSource g_GlobalTimeSource(eTimeSourceType_Stateless, eTimeSource_Global);
CStatefulTimeSource g_GameTimeSource(eTimeSourceType_Stateful, eTimeSource_Game);
CTimeSource g_SDTimeSourceParent(eTimeSourceType_Stateless, eTimeSource_CallLater);

namespace {

// Objects in one source file are constructed in order of definition, so g_GameTimeSource already
// exists when this runs.
struct GameSourceStartsActive {
    GameSourceStartsActive() { g_GameTimeSource.m_state = eTimeSourceState_Active; }
} s_gameSourceStartsActive;

constexpr double kMinSecondsPeriod = 0.000001;
constexpr double kMinFramesPeriod = 1.0;
// The largest period a double converts to int64 exactly below 2^63.
constexpr double kMaxPeriod = 9.223372036854775e18;
constexpr double kMicrosecondsPerSecond = 1000000.0;

// The expiry check walks copies of child lists, one above the other as it
// recurses; they share this stack, which stops growing once it has held the
// deepest walk, so that a frame's check allocates nothing.
struct SCheckStack {
    // Each frame owns the entries from its base up to the count at its creation. Frames must end
    // in the reverse order of their creation, which their use as local objects ensures.
    CTimeSource** items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
} s_checkStack;

// Counts every change to any child list. While it stands still, a walked
// copy is the live list, and its entries need no search to be trusted.
uint32_t s_treeChanges = 0;

// Pushes a copy of a child list for the scope's life (an error thrown from
// a callback unwinds through it too).
class CheckFrame {
public:
    explicit CheckFrame(const CTimeSourceList& children) : m_base(s_checkStack.count), m_count(children.m_count)
    {
        const int32_t needed = m_base + m_count;
        if (needed > s_checkStack.capacity) {
            // Capacity starts at 16 and doubles: needing 20 entries gives 32.
            int32_t capacity = s_checkStack.capacity > 0 ? s_checkStack.capacity : 16;
            while (capacity < needed) capacity *= 2;
            s_checkStack.items = static_cast<CTimeSource**>(MemoryManager::ReAlloc(
                s_checkStack.items, sizeof(CTimeSource*) * size_t(capacity), __FILE__, __LINE__));
            s_checkStack.capacity = capacity;
        }
        std::memcpy(s_checkStack.items + m_base, children.m_pItems, sizeof(CTimeSource*) * size_t(m_count));
        s_checkStack.count = needed;
    }
    // Dropping the count releases this frame's entries; the memory stays for the next check.
    ~CheckFrame() { s_checkStack.count = m_base; }
    CheckFrame(const CheckFrame&) = delete;
    CheckFrame& operator=(const CheckFrame&) = delete;

    int32_t Count() const { return m_count; }
    // By index: a deeper frame may move the stack.
    CTimeSource* At(int32_t i) const { return s_checkStack.items[m_base + i]; }

private:
    int32_t m_base;
    int32_t m_count;
};

// The casts to CConfigurableTimeSource in this code rest on this test, so a type of another class
// must not be numbered at or above eTimeSourceType_Configurable.
bool IsConfigurable(const CTimeSource* source) { return source->m_type >= eTimeSourceType_Configurable; }
bool IsStateful(const CTimeSource* source) { return source->m_type != eTimeSourceType_Stateless; }

bool IsGivenArguments(const RValue* arguments)
{
    // A null pointer, undefined and unset all mean that no arguments were given, which is not a
    // fault.
    return arguments != nullptr && (arguments->kind & MASK_KIND_RVALUE) != VALUE_UNDEFINED &&
           (arguments->kind & MASK_KIND_RVALUE) != VALUE_UNSET;
}

// Reports every fault of a configuration in the order the checks run; the
// first report may leave by a script exception.
void Validate(const STimeSourceConfig& config)
{
    // The limits on the period depend on the unit, so with an illegal unit the period is not
    // checked.
    const bool unitsValid = config.units == eTimeSourceUnits_Seconds || config.units == eTimeSourceUnits_Frames;
    if (!unitsValid) ZTError("Illegal time source unit type: %d", config.units);

    if (!unitsValid) {
        dbg_csol->Output("Error: Time source units were invalid and so the period could not be validated.\n");
        ZTError("Illegal time source unit type: %d", config.units);
    } else if (config.units == eTimeSourceUnits_Frames) {
        // NaN fails every comparison: it is clipped as too low.
        if (!(config.period >= kMinFramesPeriod))
            dbg_csol->Output("Warning: Frame-based time source period was too low and will be clipped (min: 1).\n");
        else if (config.period != std::trunc(config.period))
            dbg_csol->Output(
                "Warning: Non-integral period for a frame-based time source will be converted to an integer.\n");
    } else if (!(config.period >= kMinSecondsPeriod)) {
        // A period that is too short only draws a warning, because StoredPeriod raises it to the
        // least value; the errors are for values that have no such replacement.
        dbg_csol->Output("Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n");
    }

    if (config.callback == nullptr || !RValue_IsCallable(config.callback))
        ZTError("Time source callback must be a method or function");

    if (IsGivenArguments(config.arguments)) {
        const RValue* arguments = config.arguments;
        // An array that claims elements but has no storage is rejected too, since ReplaceArguments
        // takes pointers into that storage.
        const bool isArray = (arguments->kind & MASK_KIND_RVALUE) == VALUE_ARRAY && arguments->pRefArray != nullptr;
        if (!isArray || (arguments->pRefArray->m_length > 0 && arguments->pRefArray->m_Array == nullptr))
            ZTError("Time source callback arguments must be an array");
    }

    // A repetition count of -1 means without end. Zero is refused because a remaining count of 0
    // marks a source that has finished.
    if (config.repetitions == 0 || config.repetitions < -1)
        ZTError("Illegal time source repetition value: %lld", static_cast<long long>(config.repetitions));
    if (config.expiryType != eTimeSourceExpiryType_Nearest && config.expiryType != eTimeSourceExpiryType_After)
        ZTError("Illegal time source expiry type: %d", config.expiryType);
}

// The period as stored: microseconds or whole frames, clipped to the least
// and capped where int64 still holds it.
int64_t StoredPeriod(double period, int32_t units)
{
    // Half a second is stored as 500000 and 2.7 frames as 2. NaN fails the comparisons and so ends
    // up as the least period.
    double stored;
    if (units == eTimeSourceUnits_Frames)
        stored = period >= kMinFramesPeriod ? std::trunc(period) : kMinFramesPeriod;
    else
        stored = (period >= kMinSecondsPeriod ? period : kMinSecondsPeriod) * kMicrosecondsPerSecond;
    // The cap comes before the conversion, because converting a double outside the range of int64
    // is undefined.
    if (stored > kMaxPeriod) stored = kMaxPeriod;
    // Rounding a microsecond count near 1 must not make it 0.
    const auto whole = static_cast<int64_t>(stored);
    // A period of at least 1 is also what keeps the remainder in Expire from dividing by zero.
    return whole > 0 ? whole : 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// The tree

CTimeSource::CTimeSource(int type) : m_type(type), m_id(idCtr++) {}

CTimeSource::CTimeSource(int type, int id) : m_type(type), m_id(id)
{
    // An explicit id must not lie below the counter. The counter then moves just past it, so ids
    // handed out later cannot repeat it.
    if (id < idCtr) ZTAssertFailed("_id >= idCtr", "Files/Time/Time_Source", 115);
    idCtr = id + 1;
}

CTimeSource::~CTimeSource()
{
    // A source owns its children, so deleting it deletes the whole subtree before its list is
    // freed.
    DestroyChildren();
    MemoryManager::Free(m_children.m_pItems);
    m_children = CTimeSourceList();
}

void CTimeSource::AddChild(CTimeSource* child)
{
    CTimeSourceList& list = m_children;
    if (list.m_count >= list.m_capacity) {
        // Capacity goes 4, 8, 16 and so on. From here on the list owns the child.
        const int capacity = list.m_capacity > 0 ? list.m_capacity * 2 : 4;
        list.m_pItems = static_cast<CTimeSource**>(
            MemoryManager::ReAlloc(list.m_pItems, sizeof(CTimeSource*) * size_t(capacity), __FILE__, __LINE__));
        list.m_capacity = capacity;
    }
    list.m_pItems[list.m_count++] = child;
    // Tells a running check that its copies may no longer match the lists.
    ++s_treeChanges;
}

bool CTimeSource::RemoveChild(CTimeSource* child)
{
    CTimeSourceList& list = m_children;
    for (int i = 0; i < list.m_count; ++i) {
        if (list.m_pItems[i] != child) continue;
        // Closing the gap keeps the order of the siblings, which is the order they are ticked and
        // checked in. The child is taken off the list but not deleted.
        std::memmove(list.m_pItems + i, list.m_pItems + i + 1, sizeof(CTimeSource*) * size_t(list.m_count - i - 1));
        --list.m_count;
        ++s_treeChanges;
        return true;
    }
    return false;
}

bool CTimeSource::HasChild(const CTimeSource* child) const
{
    // Compares addresses and never looks into the child, so CheckChildren can ask about a source
    // that may already have been deleted.
    for (int i = 0; i < m_children.m_count; ++i)
        if (m_children.m_pItems[i] == child) return true;
    return false;
}

void CTimeSource::Destroy(CTimeSource* child)
{
    // The child leaves the list before it is deleted, so the list never holds a pointer to a dead
    // source. A source that is not a direct child is left alone.
    if (RemoveChild(child)) delete child;
}

void CTimeSource::DestroyChildren()
{
    // Last first: a child's destruction never reaches its siblings.
    while (m_children.m_count > 0) {
        // The count drops before the delete, so the list no longer includes the child while its
        // destructor runs.
        delete m_children.m_pItems[--m_children.m_count];
        ++s_treeChanges;
    }
}

CTimeSource* CTimeSource::FindLockedSource()
{
    // Finds the first source below this one whose callback is running. A source of this base type
    // has no callback, so it never reports itself.
    for (int i = 0; i < m_children.m_count; ++i)
        if (CTimeSource* locked = m_children.m_pItems[i]->FindLockedSource()) return locked;
    return nullptr;
}

void CTimeSource::MarkForDestruction(bool recursive)
{
    // A built-in source cannot be marked itself; it only passes the request down.
    if (!recursive) return;
    for (int i = 0; i < m_children.m_count; ++i) m_children.m_pItems[i]->MarkForDestruction(true);
}

void CTimeSource::TickChildren()
{
    // The amount is taken and cleared before the walk, so it is handed out once. Ticking only adds
    // time and runs no callbacks, so the child lists cannot change during this loop; expiry waits
    // for CheckChildren.
    const int64_t amount = m_pending;
    m_pending = 0;
    for (int i = 0; i < m_children.m_count; ++i) m_children.m_pItems[i]->Tick(amount);
}

void CTimeSource::CheckChildren()
{
    // Leaving early also spares the frame for a source without children.
    if (m_children.m_count == 0) return;
    // Callbacks may add and remove sources: walk a copy, skipping those gone.
    const CheckFrame frame(m_children);
    // The change count is taken after the copy. As long as it has not moved, an entry needs no
    // search; after a change, HasChild settles each entry. Children added to this list during the
    // walk are not in the copy and wait for the next check.
    const uint32_t copied = s_treeChanges;
    auto stillChild = [&](const CTimeSource* child) { return s_treeChanges == copied || HasChild(child); };
    for (int32_t i = 0; i < frame.Count(); ++i) {
        CTimeSource* child = frame.At(i);
        // This has to come before the child is used, because an earlier callback may have deleted
        // it.
        if (!stillChild(child)) continue;
        // A source marked since the last check goes without firing again, even if its period has
        // run out.
        if (child->IsMarked()) {
            Destroy(child);
            continue;
        }
        if (IsConfigurable(child)) {
            auto* source = static_cast<CConfigurableTimeSource*>(child);
            // Elapsed time that equals the period already counts as expired. A paused, stopped or
            // unstarted source does not fire.
            if (source->m_state == eTimeSourceState_Active && source->m_elapsed >= source->m_period)
                source->HandleExpiry();
        }
        // The callback just run may have changed the tree, so the pointer is tested again before
        // use.
        if (!stillChild(child)) continue;
        // Children are checked after their parent's callback, whatever the parent's own state.
        // This source outlives the walk because DestroyOrMark only marks a source while a callback
        // in its subtree runs.
        if (child->m_children.m_count > 0) child->CheckChildren();
        // Takes away a source marked during its own callback, or a one-shot that has just
        // finished, within the same check and after its children had their turn.
        if (stillChild(child) && child->IsMarked()) Destroy(child);
    }
}

int CTimeSource::CountNodes() const
{
    // The node counts itself, so CountTimeSources takes off 3 for the roots. Marked sources still
    // count until a check deletes them.
    int n = 1;
    for (int i = 0; i < m_children.m_count; ++i) n += m_children.m_pItems[i]->CountNodes();
    return n;
}

int CountTimeSources()
{
    return g_GlobalTimeSource.CountNodes() + g_GameTimeSource.CountNodes() + g_SDTimeSourceParent.CountNodes() - 3;
}

void FINALIZE_Time_Source()
{
    // The roots are static objects and stay; only what lies under them is deleted.
    g_GlobalTimeSource.DestroyChildren();
    g_GameTimeSource.DestroyChildren();
    g_SDTimeSourceParent.DestroyChildren();
    // The game source may have been paused, so it is put back to the state it has at startup. The
    // id counter is not reset, so old ids are not handed out again.
    g_GameTimeSource.m_state = eTimeSourceState_Active;
    MemoryManager::Free(s_checkStack.items);
    // Zeroing the stack lets a later check start with a new one. This must not run during a check,
    // whose frames read from it.
    s_checkStack = SCheckStack();
}

// ---------------------------------------------------------------------------
// States

void CStatefulTimeSource::SetTreeState(int32_t state)
{
    // Sets the state without regard to the one before, so children that were paused or stopped are
    // changed as well. Elapsed times and counts are not touched.
    m_state = state;
    for (int i = 0; i < m_children.m_count; ++i)
        if (IsStateful(m_children.m_pItems[i]))
            static_cast<CStatefulTimeSource*>(m_children.m_pItems[i])->SetTreeState(state);
}

void CStatefulTimeSource::Start() { SetTreeState(eTimeSourceState_Active); }

void CStatefulTimeSource::Pause()
{
    // Only an active source becomes paused. Stopped and unstarted ones keep their state, so Resume
    // does not set them running.
    if (m_state == eTimeSourceState_Active) m_state = eTimeSourceState_Paused;
    for (int i = 0; i < m_children.m_count; ++i)
        if (IsStateful(m_children.m_pItems[i])) static_cast<CStatefulTimeSource*>(m_children.m_pItems[i])->Pause();
}

void CStatefulTimeSource::Resume()
{
    // The mirror of Pause, one source at a time: a child that was paused on its own before its
    // parent is resumed along with the parent.
    if (m_state == eTimeSourceState_Paused) m_state = eTimeSourceState_Active;
    for (int i = 0; i < m_children.m_count; ++i)
        if (IsStateful(m_children.m_pItems[i])) static_cast<CStatefulTimeSource*>(m_children.m_pItems[i])->Resume();
}

// ---------------------------------------------------------------------------
// Configurable sources

CConfigurableTimeSource::CConfigurableTimeSource(CTimeSource* parent, const STimeSourceConfig& config, int type)
    : CStatefulTimeSource(type), m_pParent(parent)
{
    // The callback must be a valid empty value first, because ReplaceCallback frees the old one
    // before copying the new one.
    m_callback.v64 = 0;
    m_callback.flags = 0;
    m_callback.kind = VALUE_UNDEFINED;
    // Validation runs before anything is taken, so a script error leaving
    // the constructor leaks nothing and leaves the parent as it was.
    Configure(config);
    // The parent takes the source only now, once its settings are complete, so the lists never
    // contain a half-built source.
    if (parent != nullptr) parent->AddChild(this);
}

CConfigurableTimeSource::~CConfigurableTimeSource()
{
    // The proxy is not deleted here; detaching leaves it to the garbage collector. The children
    // are deleted afterwards by the base destructor.
    if (m_pCallbackProxy != nullptr) m_pCallbackProxy->Detach();
    m_pCallbackProxy = nullptr;
    FREE_RValue(&m_callback);
    ReleaseArguments();
}

void CConfigurableTimeSource::Configure(const STimeSourceConfig& config)
{
    // A fault that leaves by an exception does so before the first field changes, so a
    // reconfigured source keeps its old settings.
    Validate(config);
    m_period = StoredPeriod(config.period, config.units);
    m_units = config.units;
    m_repetitions = config.repetitions;
    m_expiryType = config.expiryType;
    ReplaceCallback(config.callback);
    ReplaceArguments(config.arguments);
    // The state goes back to initial for the whole subtree, but the elapsed time and counts below
    // are reset for this source alone. A source that was running has to be started again.
    SetTreeState(eTimeSourceState_Initial);
    m_elapsed = 0;
    m_repsRemaining = m_repetitions;
    m_repsCompleted = 0;
}

void CConfigurableTimeSource::ReplaceCallback(const RValue* callback)
{
    // A proxy the running call still uses is left alone here; the unlock in CallCallback detaches
    // it once the call is over.
    if (m_pCallbackProxy != nullptr && m_pCallbackProxy != m_pCallProxy) m_pCallbackProxy->Detach();
    m_pCallbackProxy = nullptr;
    FREE_RValue(&m_callback);
    if (callback == nullptr) {
        m_callback.v64 = 0;
        m_callback.flags = 0;
        m_callback.kind = VALUE_UNDEFINED;
        return;
    }
    COPY_RValue(&m_callback, callback);
    // A method object is collected by the garbage collector, which does not look into this source.
    // The proxy is a global object that keeps the method reachable while it is the callback.
    if ((callback->kind & MASK_KIND_RVALUE) == VALUE_OBJECT && callback->pObj != nullptr &&
        callback->pObj->m_kind == OBJECT_KIND_SCRIPTREF)
        m_pCallbackProxy = new TSCallback_GCProxy(callback->pObj);
}

void CConfigurableTimeSource::ReleaseArguments()
{
    // The running call may still read this array. In that case only the source's pointer is
    // dropped, and the unlock removes the array from the global objects.
    if (m_pArguments != nullptr && m_pArguments != m_pCallArguments) RemoveGlobalObject(m_pArguments);
    m_pArguments = nullptr;
    // The running callback still reads its vector; the unlock frees it.
    if (m_ppArgVector != m_ppCallVector) MemoryManager::Free(m_ppArgVector);
    m_ppArgVector = nullptr;
    m_argCount = 0;
}

void CConfigurableTimeSource::ReplaceArguments(const RValue* arguments)
{
    ReleaseArguments();
    // A value that is not a usable array leaves the source with no arguments. Validate has already
    // reported it, so nothing is raised here.
    if (!IsGivenArguments(arguments) || (arguments->kind & MASK_KIND_RVALUE) != VALUE_ARRAY ||
        arguments->pRefArray == nullptr)
        return;
    RefDynamicArrayOfRValue* source = arguments->pRefArray;
    if (source->m_length > 0 && source->m_Array == nullptr) return;
    // The copy leaves the caller's count as it was.
    Array_IncRef(source);
    // The source works on a copy, so later changes to the script's own array do not reach the
    // callback.
    RefDynamicArrayOfRValue* copy = CopyRefArrayAndUnref(source, g_CurrentArrayOwner);
    // The copy is reachable only from this source, so it is registered as a global object to keep
    // the collector from taking it.
    AddGlobalObject(copy);
    m_pArguments = copy;
    m_argCount = copy->m_Array != nullptr ? copy->m_length : 0;
    if (m_argCount == 0) return;
    m_ppArgVector = static_cast<ZTRValue**>(
        MemoryManager::Alloc(sizeof(ZTRValue*) * size_t(m_argCount), __FILE__, __LINE__, false));
    // The call wants an array of pointers, so each entry points into the copy's storage. They stay
    // good only as long as that array is neither resized nor freed.
    for (int32_t i = 0; i < m_argCount; ++i) m_ppArgVector[i] = static_cast<ZTRValue*>(&copy->m_Array[i]);
}

void CConfigurableTimeSource::Tick(int64_t amount)
{
    m_pending = amount;
    // A source in frames counts 1 per tick whatever the amount; a source in seconds adds the
    // amount in microseconds. A tick of 16667 adds 1 to the first and 16667 to the second.
    if (m_state == eTimeSourceState_Active) m_elapsed += m_units == eTimeSourceUnits_Frames ? 1 : amount;
    // Children get their tick even when this source is not active, since each goes by its own
    // state.
    for (int i = 0; i < m_children.m_count; ++i) m_children.m_pItems[i]->Tick(amount);
    m_pending = 0;
}

CTimeSource* CConfigurableTimeSource::FindLockedSource()
{
    // A source running its own callback reports itself, so a caller learns that neither it nor its
    // ancestors may be deleted now.
    return m_locked ? this : CTimeSource::FindLockedSource();
}

void CConfigurableTimeSource::MarkForDestruction(bool recursive)
{
    // From now on FindIn no longer finds the source or what lies under it, and the next check that
    // reaches it deletes it.
    m_markedForDestruction = true;
    CTimeSource::MarkForDestruction(recursive);
}

void CConfigurableTimeSource::Start()
{
    // A finished source still has its elapsed time at the full period and would fire at the next
    // check, so it is rewound first. The completed count runs on; only Reset and Configure clear
    // it. A paused source continues from where it was.
    if (m_repsRemaining == 0) {
        m_state = eTimeSourceState_Initial;
        m_elapsed = 0;
        m_repsRemaining = m_repetitions;
    }
    SetTreeState(eTimeSourceState_Active);
}

void CConfigurableTimeSource::Stop()
{
    // An unstarted source stays as it is. A finished one keeps its elapsed time at the period, so
    // its remaining time goes on reading 0.
    if (m_state != eTimeSourceState_Initial && m_repsRemaining != 0) {
        m_state = eTimeSourceState_Stopped;
        m_elapsed = 0;
    }
    for (int i = 0; i < m_children.m_count; ++i)
        if (IsConfigurable(m_children.m_pItems[i])) static_cast<CConfigurableTimeSource*>(m_children.m_pItems[i])->Stop();
}

void CConfigurableTimeSource::Reset()
{
    // The children go back to the initial state but keep their elapsed time and counts; only this
    // source's are cleared.
    SetTreeState(eTimeSourceState_Initial);
    m_elapsed = 0;
    m_repsRemaining = m_repetitions;
    m_repsCompleted = 0;
}

void CConfigurableTimeSource::CallCallback()
{
    // The callback may reconfigure or mark this source: the call works on
    // what was configured when it began.
    const ZTRValue method = static_cast<const ZTRValue&>(m_callback);
    ZTRValue** const arguments = m_ppArgVector;
    const int32_t count = m_argCount;
    // A destructor does the clean-up so that it also runs when the callback leaves by a script
    // exception; otherwise the source would stay locked and could never be deleted.
    struct Unlock {
        CConfigurableTimeSource* source;
        ~Unlock()
        {
            source->m_locked = false;
            // If the callback reconfigured the source, its old vector was left in place for this
            // call and is freed here. If the two pointers are equal, the source still owns the
            // vector and it must stay. The array and the proxy below follow the same rule.
            if (source->m_ppCallVector != source->m_ppArgVector) MemoryManager::Free(source->m_ppCallVector);
            source->m_ppCallVector = nullptr;
            if (source->m_pCallArguments != nullptr && source->m_pCallArguments != source->m_pArguments)
                RemoveGlobalObject(source->m_pCallArguments);
            source->m_pCallArguments = nullptr;
            if (source->m_pCallProxy != nullptr && source->m_pCallProxy != source->m_pCallbackProxy)
                source->m_pCallProxy->Detach();
            source->m_pCallProxy = nullptr;
        }
    } unlock{this};
    // While this is set, DestroyOrMark marks the source instead of deleting it under its running
    // callback.
    m_locked = true;
    m_ppCallVector = arguments;
    m_pCallArguments = m_pArguments;
    m_pCallProxy = m_pCallbackProxy;
    ZTRValue result;
    CInstance* global = reinterpret_cast<CInstance*>(g_pGlobal);
    // The global object serves as both self and other, so the callback is not tied to the instance
    // that created the source.
    ZTHVL_CallMethod(global, global, result, count, method, arguments);
}

void CConfigurableTimeSource::Expire(bool destroyWhenDone)
{
    // Counts and state are settled before the callback runs, so it sees the new values, and what
    // it does itself, such as starting or reconfiguring the source, is not overwritten afterwards.
    ++m_repsCompleted;
    // An endless source has -1 here, which is not counted down and so never reaches 0.
    if (m_repsRemaining > 0) --m_repsRemaining;
    if (m_repsRemaining != 0) {
        // At most one expiry per check: whole periods beyond it are dropped.
        m_elapsed %= m_period;
    } else if (destroyWhenDone) {
        // Marked before its last callback, the source can no longer be found by its id during that
        // call. CheckChildren deletes it afterwards.
        m_markedForDestruction = true;
    } else {
        // A finished source stays in the tree with a remaining time of 0 until it is started again
        // or destroyed.
        m_elapsed = m_period;
        m_state = eTimeSourceState_Stopped;
    }
    CallCallback();
}

void CConfigurableTimeSource::HandleExpiry() { Expire(false); }

CSelfDestructingTimeSource::CSelfDestructingTimeSource(CTimeSource* parent, const STimeSourceConfig& config)
    : CConfigurableTimeSource(parent, config, eTimeSourceType_SelfDestructing)
{
    // Configure left the source in the initial state. Setting it active here means a delayed call
    // needs no separate start.
    m_state = eTimeSourceState_Active;
}

void CSelfDestructingTimeSource::HandleExpiry() { Expire(true); }

// ---------------------------------------------------------------------------
// Callback proxy

TSCallback_GCProxy::TSCallback_GCProxy(ZTObjectBase* method) : ZTObjectBase(0, VALUE_UNSET), m_pScriptRef(method)
{
    TakeSlotAndGeneration();
    m_kind = OBJECT_KIND_GCPROXY;
    // Being a global object keeps the proxy alive until Detach.
    AddGlobalObject(this);
    DeterminePotentialRoot(this, method);
}

void TSCallback_GCProxy::Detach()
{
    // The proxy is not deleted: without its global entry the collector can take it, and with the
    // reference cleared it no longer keeps the method alive. The owner must drop its own pointer
    // too.
    m_pScriptRef = nullptr;
    RemoveGlobalObject(this);
}

bool TSCallback_GCProxy::Mark4GC(unsigned* bits, int numSlots)
{
    if (!ZTObjectBase::Mark4GC(bits, numSlots)) return false;
    // Passes the mark on to the method, which is the proxy's whole purpose; a detached proxy has
    // nothing to pass on.
    if (m_pScriptRef != nullptr) AddGCRefObj(m_pScriptRef, false, this, false);
    return true;
}

void TSCallback_GCProxy::Free(bool final)
{
    // The proxy was made with new and deletes itself once its variables are released. ThreadFree
    // does the same with the collector's context.
    FreeVars(this, final, nullptr);
    delete this;
}

void TSCallback_GCProxy::ThreadFree(bool final, GCContext* context)
{
    FreeVars(this, final, context);
    delete this;
}

// ---------------------------------------------------------------------------
// The script-facing operations

namespace {

// These faults are only written to the console and the script carries on, unlike the ZTError
// reports of Validate.
void IndexMessage(int id) { dbg_csol->Output("Error: Index %d does not correspond to an existing time source\n", id); }
void BuiltInDestroyMessage() { dbg_csol->Output("Error: Cannot destroy a built-in time source\n"); }
void StatelessMessage() { dbg_csol->Output("Error: Cannot change the state of a stateless built-in time source\n"); }
void ResetMessage() { dbg_csol->Output("Error: Cannot reset a built-in time source\n"); }
void CreateFailedMessage() { dbg_csol->Output("Error: Failed to create the time source\n"); }

// Depth first; a marked source and what lies under it are not found.
CTimeSource* FindIn(CTimeSource* source, int id)
{
    if (source->IsMarked()) return nullptr;
    if (source->m_id == id) return source;
    for (int i = 0; i < source->m_children.m_count; ++i)
        if (CTimeSource* found = FindIn(source->m_children.m_pItems[i], id)) return found;
    return nullptr;
}

CTimeSource* Find(int id)
{
    // The root of the delayed calls is not searched, so the TimeSource functions do not accept an
    // id from CallLater; CallCancel searches that root itself.
    if (CTimeSource* found = FindIn(&g_GlobalTimeSource, id)) return found;
    return FindIn(&g_GameTimeSource, id);
}

// The source, or null after the index message.
CTimeSource* Lookup(int id)
{
    CTimeSource* source = Find(id);
    if (source == nullptr) IndexMessage(id);
    return source;
}

CConfigurableTimeSource* AsConfigurable(CTimeSource* source)
{
    // Null goes in and comes out, so a failed lookup can be passed straight through. A built-in
    // source also gives null.
    return source != nullptr && IsConfigurable(source) ? static_cast<CConfigurableTimeSource*>(source) : nullptr;
}

CStatefulTimeSource* AsPausable(CTimeSource* source)
{
    // This accepts the game source as well as user sources, so a script can pause game time as a
    // whole, but not the global source.
    return source != nullptr && (source->m_type == eTimeSourceType_Stateful ||
                                 source->m_type == eTimeSourceType_Configurable)
               ? static_cast<CStatefulTimeSource*>(source)
               : nullptr;
}

STimeSourceConfig MakeConfig(double period, int units, const RValue& callback, const RValue* arguments,
                             int64_t repetitions, int expiryType)
{
    STimeSourceConfig config;
    config.period = period;
    config.units = units;
    // The configuration only points at the caller's values, so it must not outlive the call;
    // Configure takes its own copies.
    config.callback = &callback;
    config.arguments = arguments;
    config.repetitions = repetitions;
    config.expiryType = expiryType;
    return config;
}

// Takes a source out of its parent and deletes it, or only marks it while
// its own callback (or one in its subtree) runs.
void DestroyOrMark(CConfigurableTimeSource* source, bool tree)
{
    // Deleting now would free an object whose CallCallback is still on the stack. The flag matters
    // only for this branch, since an immediate delete always takes the children along.
    if (source->FindLockedSource() != nullptr) {
        source->MarkForDestruction(tree);
        return;
    }
    if (source->m_pParent != nullptr) source->m_pParent->Destroy(source);
}

}  // namespace

int TimeSource_Create(int parentId, double period, int units, const RValue& callback, const RValue* arguments,
                      int64_t repetitions, int expiryType)
{
    CTimeSource* parent = Lookup(parentId);
    if (parent == nullptr) return -1;
    CConfigurableTimeSource* source = nullptr;
    try {
        // The new source is not running yet; it waits in the initial state for TimeSource_Start.
        source = new CConfigurableTimeSource(parent, MakeConfig(period, units, callback, arguments, repetitions,
                                                                expiryType));
    } catch (...) {
        // The message is added for the console and the script error then goes on its way. The
        // constructor joins the parent last, so nothing has to be removed.
        CreateFailedMessage();
        throw;
    }
    return source->m_id;
}

void TimeSource_Destroy(int id)
{
    CTimeSource* source = Lookup(id);
    if (source == nullptr) return;
    CConfigurableTimeSource* configurable = AsConfigurable(source);
    if (configurable == nullptr) {
        BuiltInDestroyMessage();
        return;
    }
    // Children block this call, so a subtree is not lost by accident; TimeSource_DestroyTree is
    // the way to remove both.
    if (configurable->m_children.m_count > 0) {
        dbg_csol->Output("Error: Cannot destroy the time source (index %d) until its children have been destroyed\n",
                         id);
        return;
    }
    DestroyOrMark(configurable, false);
}

void TimeSource_DestroyTree(int id)
{
    CTimeSource* source = Lookup(id);
    if (source == nullptr) return;
    // For a user source the source itself goes too. For a built-in one only the sources below it
    // go, and while a callback runs among them they are all marked instead.
    if (CConfigurableTimeSource* configurable = AsConfigurable(source)) {
        DestroyOrMark(configurable, true);
        return;
    }
    // A root stays; what lies under it goes.
    if (source->FindLockedSource() != nullptr) source->MarkForDestruction(true);
    else source->DestroyChildren();
}

void TimeSource_Start(int id)
{
    CTimeSource* source = Lookup(id);
    if (source == nullptr) return;
    // The call is virtual in effect: a user source that has finished is rewound first, while the
    // game source just sets its tree active.
    if (CStatefulTimeSource* stateful = AsPausable(source)) stateful->Start();
    else StatelessMessage();
}

void TimeSource_Stop(int id)
{
    CTimeSource* source = Lookup(id);
    if (source == nullptr) return;
    // Stopping rewinds the elapsed time, which a built-in source does not have, so the game source
    // is refused here although it can be paused.
    if (CConfigurableTimeSource* configurable = AsConfigurable(source)) configurable->Stop();
    else dbg_csol->Output("Error: Cannot stop a built-in time source\n");
}

void TimeSource_Pause(int id)
{
    CTimeSource* source = Lookup(id);
    if (source == nullptr) return;
    if (CStatefulTimeSource* stateful = AsPausable(source)) stateful->Pause();
    else StatelessMessage();
}

void TimeSource_Resume(int id)
{
    CTimeSource* source = Lookup(id);
    if (source == nullptr) return;
    if (CStatefulTimeSource* stateful = AsPausable(source)) stateful->Resume();
    else StatelessMessage();
}

void TimeSource_Reset(int id)
{
    CTimeSource* source = Lookup(id);
    if (source == nullptr) return;
    if (CConfigurableTimeSource* configurable = AsConfigurable(source)) configurable->Reset();
    else ResetMessage();
}

void TimeSource_Reconfigure(int id, double period, int units, const RValue& callback, const RValue* arguments,
                            int64_t repetitions, int expiryType)
{
    CTimeSource* source = Lookup(id);
    if (source == nullptr) return;
    // The same path as creation: the source returns to its initial state with new counts, and its
    // place in the tree and its id stay.
    if (CConfigurableTimeSource* configurable = AsConfigurable(source))
        configurable->Configure(MakeConfig(period, units, callback, arguments, repetitions, expiryType));
    else
        ResetMessage();
}

namespace {

// A duration stored in a source's units, as scripts see it.
double InUnits(const CConfigurableTimeSource* source, int64_t amount)
{
    // A stored 500000 reads as 0.5 for seconds, while a frame count is returned as it is.
    const auto value = static_cast<double>(amount);
    return source->m_units == eTimeSourceUnits_Frames ? value : value / kMicrosecondsPerSecond;
}

// A field of a user source, or -1 for a built-in source or an unknown id.
template <typename T> T Configured(int id, T CConfigurableTimeSource::*field)
{
    const CConfigurableTimeSource* source = AsConfigurable(Lookup(id));
    return source != nullptr ? source->*field : T(-1);
}

}  // namespace

double TimeSource_GetPeriod(int id)
{
    const CConfigurableTimeSource* source = AsConfigurable(Lookup(id));
    // This is the period after clipping, so 2.7 frames given at creation read back as 2.
    return source != nullptr ? InUnits(source, source->m_period) : -1.0;
}

double TimeSource_GetTimeRemaining(int id)
{
    const CConfigurableTimeSource* source = AsConfigurable(Lookup(id));
    if (source == nullptr) return -1.0;
    // Between a tick and the check that follows, the elapsed time can exceed the period, so a
    // negative rest is given as 0.
    const int64_t left = source->m_period - source->m_elapsed;
    return InUnits(source, left > 0 ? left : 0);
}

int64_t TimeSource_GetRepsCompleted(int id) { return Configured(id, &CConfigurableTimeSource::m_repsCompleted); }
// A result of -1 has two meanings here: an endless source, or an id that is not a user source.
int64_t TimeSource_GetRepsRemaining(int id) { return Configured(id, &CConfigurableTimeSource::m_repsRemaining); }
int TimeSource_GetUnits(int id) { return Configured(id, &CConfigurableTimeSource::m_units); }

int TimeSource_GetState(int id)
{
    // The game source has a state to report; the global source gives -1, as does an unknown id.
    const CStatefulTimeSource* source = AsPausable(Lookup(id));
    return source != nullptr ? source->m_state : -1;
}

int TimeSource_GetParent(int id)
{
    const CConfigurableTimeSource* source = AsConfigurable(Lookup(id));
    // A source made directly under a root gets that root's id.
    return source != nullptr && source->m_pParent != nullptr ? source->m_pParent->m_id : -1;
}

const CTimeSourceList* TimeSource_GetChildren(int id)
{
    const CTimeSource* source = Lookup(id);
    // This is the live list, not a copy: it changes as sources come and go and must not be kept
    // past the source's life. It can also contain marked sources that a lookup by id no longer
    // finds.
    return source != nullptr ? &source->m_children : nullptr;
}

// False as well for a marked source, even before it is deleted, and for ids from CallLater.
bool TimeSource_Exists(int id) { return Find(id) != nullptr; }

int CallLater(double period, int units, const RValue& callback, bool loop)
{
    CConfigurableTimeSource* source = nullptr;
    try {
        // With loop the count is -1 and the call repeats until CallCancel; otherwise it is 1 and
        // the source removes itself after firing.
        source = new CSelfDestructingTimeSource(
            &g_SDTimeSourceParent,
            MakeConfig(period, units, callback, nullptr, loop ? -1 : 1, eTimeSourceExpiryType_After));
    } catch (...) {
        CreateFailedMessage();
        throw;
    }
    return source->m_id;
}

void CallCancel(int id)
{
    // The search starts at the root, so the root's own id is found too; it is then refused as
    // built-in.
    CTimeSource* source = FindIn(&g_SDTimeSourceParent, id);
    if (source == nullptr) {
        IndexMessage(id);
        return;
    }
    CConfigurableTimeSource* configurable = AsConfigurable(source);
    if (configurable == nullptr) {
        BuiltInDestroyMessage();
        return;
    }
    // Cancelling from within the call's own callback only marks the source, and the check deletes
    // it when the callback returns.
    DestroyOrMark(configurable, false);
}

// Half a second gives 120 beats per minute, and the function below turns 120 back into 0.5. Zero,
// negative values and NaN fail the test and give HUGE_VAL.
double Time_SecondsToBPM(double seconds) { return seconds > 0.0 ? 60.0 / seconds : HUGE_VAL; }
double Time_BPMToSeconds(double bpm) { return bpm > 0.0 ? 60.0 / bpm : HUGE_VAL; }
