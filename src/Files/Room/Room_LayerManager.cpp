// The layer model's objects (layers, effect info, the collector proxy, the
// pools) and the layer manager's run-time operations on a room's layers,
// elements and the instances on them.
#include <strings.h>

#include <cmath>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/RefString.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"

// Keeps a room's layers and the elements on them: it hands out ids, takes objects from pools,
// links them into lists and lookup maps, and undoes all of that on removal. A room's layer list
// stays sorted by ascending depth, and each layer's element list tends to active instances first
// and deactivated ones last. Instances enter through AddInstance, which picks or makes a layer,
// and leave through RemoveInstance or a layer's removal. List, lookup map, instance flags and the
// room's last-element cache describe the same state, so a change to one has to be matched in the
// others.
bool CLayerManager::m_bInitialised = false;
ObjectPool<CLayer> CLayerManager::m_LayerPool;
ObjectPool<CLayerBackgroundElement, CLayerElementBase> CLayerManager::m_BackgroundElementPool;
ObjectPool<CLayerInstanceElement, CLayerElementBase> CLayerManager::m_InstanceElementPool;
ObjectPool<CLayerOldTilemapElement, CLayerElementBase> CLayerManager::m_OldTilemapElementPool;
ObjectPool<CLayerSpriteElement, CLayerElementBase> CLayerManager::m_SpriteElementPool;
ObjectPool<CLayerTilemapElement, CLayerElementBase> CLayerManager::m_TilemapElementPool;
ObjectPool<CLayerParticleElement, CLayerElementBase> CLayerManager::m_ParticleElementPool;
ObjectPool<CLayerTileElement, CLayerElementBase> CLayerManager::m_TileElementPool;
ObjectPool<CLayerSequenceElement, CLayerElementBase> CLayerManager::m_SequenceElementPool;
ObjectPool<CTileSlab> CLayerManager::m_TilePool;
// Holds the next element id to hand out, whereas m_CurrentLayerID holds the last layer id handed
// out. With both at 0 and no watermark, the first element gets id 0 and the first layer id 1.
int32_t CLayerManager::m_CurrentElementID = 0;
int32_t CLayerManager::m_CurrentLayerID = 0;
// A floor for new layer ids: NextLayerID goes one above the larger of this and m_CurrentLayerID.
int32_t CLayerManager::m_LayerIDWatermark = 0;
// While this is -1, GetTargetRoomObj answers with the running room.
int32_t CLayerManager::m_nTargetRoom = -1;
bool CLayerManager::m_ForceDepth = false;
float CLayerManager::m_ForcedDepth = 0.0f;
uint32_t CLayerManager::m_TiledataMask = TILE_DEFAULT_MASK;
// One instance shared by the layer scripts, made on demand by ProvideScriptInstance. With garbage
// collection on, the collector owns its memory and the manager only drops the pointer.
CInstance* CLayerManager::m_pScriptInstance = nullptr;

namespace {

// The instance layer scripts run on is the collector's to keep while it exists.
struct InstallLayerRootHook {
    InstallLayerRootHook()
    {
        // The pointer is read each time the hook is called, so the hook follows a replaced
        // instance and gives null while there is none.
        g_GCRootHooks.layerManagerInstance = [] { return static_cast<ZTObjectBase*>(CLayerManager::m_pScriptInstance); };
    }
} s_installLayerRootHook;

// Instance ids of this value are never destroyed with their element.
constexpr int kNoDestroyInstanceId = -14;

// Gives the stored pointer for a key, or null both for a map without an element table and for a
// key that is absent, which the position search reports as a negative number.
template <typename M, typename V> V* MapFind(M& map, int key)
{
    if (map.m_elements == nullptr) return nullptr;
    const int at = map.FindPositionCheckKey(key);
    return at >= 0 ? map.m_elements[at].v : nullptr;
}

template <typename M> void MapDelete(M& map, int key)
{
    if (map.m_elements != nullptr) map.DeleteCheckKey(key);
}

// --- links of the room's layer list and a layer's element list

template <typename T> void LinkBefore(LinkedList<T>& list, T* node, T* before)
{
    // The node must be in no list and the other one must be in this list, as the node's old links
    // are overwritten. With no predecessor the node becomes the list's first.
    node->m_pNext = before;
    node->m_pPrev = before->m_pPrev;
    if (before->m_pPrev != nullptr) before->m_pPrev->m_pNext = node;
    else list.m_pFirst = node;
    before->m_pPrev = node;
    ++list.m_Count;
}

template <typename T> void LinkAfter(LinkedList<T>& list, T* node, T* after)
{
    // Mirror of LinkBefore: with no successor the node becomes the list's last.
    node->m_pPrev = after;
    node->m_pNext = after->m_pNext;
    if (after->m_pNext != nullptr) after->m_pNext->m_pPrev = node;
    else list.m_pLast = node;
    after->m_pNext = node;
    ++list.m_Count;
}

template <typename T> void LinkHead(LinkedList<T>& list, T* node)
{
    // An empty list has no first node to link in front of, so both ends are set to the new node
    // directly.
    if (list.m_pFirst != nullptr) {
        LinkBefore(list, node, list.m_pFirst);
        return;
    }
    node->m_pPrev = node->m_pNext = nullptr;
    list.m_pFirst = list.m_pLast = node;
    ++list.m_Count;
}

template <typename T> void Unlink(LinkedList<T>& list, T* node)
{
    list.Remove(node);
    // Null links let the node go straight into another list. They also mean that a loop which
    // unlinks must have read m_pNext beforehand.
    node->m_pNext = node->m_pPrev = nullptr;
}

// An instance element whose instance pointer is null does not count as active, so it ends the
// leading run of active instances that AddElementToLayer looks for.
bool IsActiveInstanceElement(const CLayerElementBase* e)
{
    if (e->m_type != eLayerElementType_Instance) return false;
    const CInstance* i = static_cast<const CLayerInstanceElement*>(e)->m_pInstance;
    return i != nullptr && (i->m_instFlags & INSTANCE_FLAG_DEACTIVATED) == 0;
}

// The kinds the layer update advances, counted by m_numSteppedElements.
bool IsSteppedElement(const CLayerElementBase* e)
{
    return e->m_type == eLayerElementType_Background || e->m_type == eLayerElementType_Sprite ||
           e->m_type == eLayerElementType_Tilemap;
}

// Tests a different flag from IsActiveInstanceElement: membership of the deactivated list, not the
// deactivated state. MergeDynamicLayer uses it to find where a list's last run begins.
bool IsDeactivatedListInstanceElement(const CLayerElementBase* e)
{
    if (e->m_type != eLayerElementType_Instance) return false;
    const CInstance* i = static_cast<const CLayerInstanceElement*>(e)->m_pInstance;
    return i != nullptr && (i->m_instFlags & INSTANCE_FLAG_ON_DEACTIVE_LIST) != 0;
}

void FreeEffectParam(CLayerEffectParam& p)
{
    // Type 4 values are an array of separately allocated strings, so the strings go before the
    // array that points to them.
    if (p.m_type == 4 && p.m_pValues != nullptr) {
        char** texts = static_cast<char**>(p.m_pValues);
        for (int i = 0; i < p.m_numElements; ++i) ZTFree(texts[i]);
    }
    MemoryManager::Free(p.m_pValues);
    ZTFree(p.m_pName);
    // Resetting the record leaves no pointer to freed memory behind, so freeing the same parameter
    // twice does nothing the second time beyond passing nulls on.
    p = CLayerEffectParam();
}

// Destroys the live instance with that id, running its destroy event.
void DestroyInstanceById(int id)
{
    if (id == kNoDestroyInstanceId) return;
    CInstance* instance = CInstance::ms_ID2Instance.Find(id);
    // Going by id instead of a kept pointer means an instance that has left the id map is simply
    // not found. One already marked is skipped, so its destroy event does not run a second time
    // from here.
    if (instance != nullptr && (instance->m_instFlags & INSTANCE_FLAG_MARKED) == 0) Command_Destroy(instance);
}

}  // namespace

// ---------------------------------------------------------------------------
// Effect info

CLayerEffectInfo::CLayerEffectInfo(CLayerEffectInfo& other)
    : m_pName(other.m_pName != nullptr ? ZTStrDup(other.m_pName) : nullptr),
      m_numParams(other.m_numParams),
      m_bAffectsSingleLayerOnly(other.m_bAffectsSingleLayerOnly)
{
    // The copy is deep: names, value arrays and strings are all duplicated, because each object's
    // destructor frees its own.
    if (m_numParams <= 0) return;
    m_pParams = static_cast<CLayerEffectParam*>(
        MemoryManager::Alloc(sizeof(CLayerEffectParam) * size_t(m_numParams), __FILE__, __LINE__, true));
    for (int i = 0; i < m_numParams; ++i) {
        const CLayerEffectParam& from = other.m_pParams[i];
        CLayerEffectParam& to = m_pParams[i];
        to.m_pName = from.m_pName != nullptr ? ZTStrDup(from.m_pName) : nullptr;
        to.m_type = from.m_type;
        to.m_numElements = from.m_numElements;
        // Bytes per element: a pointer for type 4, one byte for type 3, four for the rest. A type
        // 3 parameter with 8 elements takes 8 bytes, a type 1 parameter with 4 elements takes 16.
        const size_t size = from.m_type == 4 ? sizeof(char*) : (from.m_type == 3 ? 1 : 4);
        if (from.m_numElements <= 0 || from.m_pValues == nullptr) continue;
        to.m_pValues = MemoryManager::Alloc(size * size_t(from.m_numElements), __FILE__, __LINE__, true);
        // Copying the array as plain memory would make both objects point to the same strings, and
        // both would free them.
        if (from.m_type == 4) {
            for (int k = 0; k < from.m_numElements; ++k) {
                const char* text = static_cast<char**>(from.m_pValues)[k];
                static_cast<char**>(to.m_pValues)[k] = text != nullptr ? ZTStrDup(text) : nullptr;
            }
        } else {
            std::memcpy(to.m_pValues, from.m_pValues, size * size_t(from.m_numElements));
        }
    }
}

CLayerEffectInfo::~CLayerEffectInfo()
{
    for (int i = 0; i < m_numParams && m_pParams != nullptr; ++i) FreeEffectParam(m_pParams[i]);
    MemoryManager::Free(m_pParams);
    ZTFree(m_pName);
}

// Maps file type 2 to run-time type 4 and every other file type to 1. File type 1 is four elements
// of 4 bytes, 16 in all; type 2 is one element of 8 bytes; the others are one element of 4 bytes.
int ConvertFileEffectParamType(int fileType, int* elementSize, int* elementCount)
{
    const int type = fileType == 2 ? 4 : 1;
    // Size and count are written only when both pointers are given; passing just one leaves it
    // untouched.
    if (elementSize != nullptr && elementCount != nullptr) {
        *elementCount = fileType == 1 ? 4 : 1;
        *elementSize = fileType == 2 ? 8 : 4;
    }
    return type;
}

// ---------------------------------------------------------------------------
// Layers and their scripts

CLayer::CLayer()
    : m_id(-1),
      m_depth(0),
      m_xoffset(0.0f),
      m_yoffset(0.0f),
      m_hspeed(0.0f),
      m_vspeed(0.0f),
      m_visible(true),
      m_deleting(false),
      m_dynamic(false),
      m_pName(nullptr),
      m_ownsName(false),
      m_effectEnabled(true),
      m_effectToBeEnabled(true),
      m_pInitialEffectInfo(nullptr),
      m_shaderID(-1),
      m_numSteppedElements(0),
      m_pNext(nullptr),
      m_pPrev(nullptr),
      m_gcProxy(nullptr)
{
    // The real number -1 stands for "no script": ProvideScriptInstance treats only numbers from 0
    // up, or a script reference, as something to run.
    m_beginScript.val = -1.0;
    m_beginScript.flags = 0;
    m_beginScript.kind = VALUE_REAL;
    m_endScript = m_beginScript;
    SetUndefined(&m_effect);
}

// Releases what the layer itself owns. Elements are not freed here, only the list ends are
// cleared, so they must have been removed or moved to another layer before.
CLayer::~CLayer()
{
    // The name may be borrowed; m_ownsName tells whether it was duplicated for this layer.
    if (m_ownsName) ZTFree(m_pName);
    m_pName = nullptr;
    m_ownsName = false;
    delete m_pInitialEffectInfo;
    m_pInitialEffectInfo = nullptr;
    // The proxy is a collected object and is not deleted here. Detaching cuts its way back to this
    // layer, so a later marking pass cannot read the values of a layer that is gone, and the
    // collector can then free it.
    if (m_gcProxy != nullptr) m_gcProxy->Detach();
    m_gcProxy = nullptr;
    FREE_RValue(&m_beginScript);
    FREE_RValue(&m_endScript);
    FREE_RValue(&m_effect);
    m_Elements.m_pFirst = m_Elements.m_pLast = nullptr;
    m_Elements.m_Count = 0;
    m_numSteppedElements = 0;
}

// Accepts a number of any value, -1 included, without checking that such a script exists. An
// object passes only when it is a script reference; anything else raises an error that names the
// calling function.
bool ValidateValidScriptValue(const RValue* value, const char* name)
{
    switch (value->kind & MASK_KIND_RVALUE) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
        return true;
    case VALUE_OBJECT:
        if (value->pObj != nullptr && value->pObj->m_kind == OBJECT_KIND_SCRIPTREF) return true;
        break;
    default:
        break;
    }
    ZTError("%s :: invalid script reference", name);
    return false;
}

// Shared by the two script slots and the effect slot. A null value leaves the slot as it was, and
// a null name skips the script check, which is how SetEffect stores a value that is not a script.
void CLayer::StoreScript(RValue& slot, RValue* value, const char* name)
{
    if (value == nullptr) return;
    if (name != nullptr) ValidateValidScriptValue(value, name);
    // Only an object value needs the collector's attention, so the proxy is made the first time
    // one is stored and then kept for the layer's life. It has to exist before the copy, which
    // runs with it as the current context.
    if ((value->kind & MASK_KIND_RVALUE) == VALUE_OBJECT && m_gcProxy == nullptr) m_gcProxy = new Layer_GCProxy(this);
    PushContextStack(m_gcProxy);
    FREE_RValue(&slot);
    COPY_RValue(&slot, value);
    // Balances the push above; a return added between the two would leave the proxy on the context
    // stack.
    PopContextStack(1);
}

void CLayer::SetBeginScript(RValue* value) { StoreScript(m_beginScript, value, "layer_script_begin"); }
void CLayer::SetEndScript(RValue* value) { StoreScript(m_endScript, value, "layer_script_end"); }
void CLayer::SetEffect(RValue* value) { StoreScript(m_effect, value, nullptr); }

// Stands in for the layer towards the collector, since a layer is a pooled object and not a
// collected one. Registering as a global object keeps the proxy, and through it the layer's
// values, reachable until Detach.
Layer_GCProxy::Layer_GCProxy(CLayer* layer) : ZTObjectBase(0, VALUE_UNSET), m_pLayer(layer)
{
    TakeSlotAndGeneration();
    m_kind = OBJECT_KIND_GCPROXY;
    AddGlobalObject(this);
}

void Layer_GCProxy::Detach()
{
    m_pLayer = nullptr;
    RemoveGlobalObject(this);
}

// Marks the proxy and then hands on the layer's two scripts and its effect. A new layer field that
// can hold an object has to be added here and in MarkOnlyChildren4GC, or the collector may free
// the object while the layer still uses it.
bool Layer_GCProxy::Mark4GC(unsigned* bits, int numSlots)
{
    if (!ZTObjectBase::Mark4GC(bits, numSlots)) return false;
    // After Detach there is no layer, and the proxy marks nothing but itself.
    if (m_pLayer != nullptr) {
        AddGCRefRValue(&m_pLayer->m_beginScript, this);
        AddGCRefRValue(&m_pLayer->m_endScript, this);
        AddGCRefRValue(&m_pLayer->m_effect, this);
    }
    return true;
}

// The level-by-level pass frees whatever no object references through this.
bool Layer_GCProxy::MarkOnlyChildren4GC(unsigned* bits, int numSlots)
{
    ZTObjectBase::MarkOnlyChildren4GC(bits, numSlots);
    if (m_pLayer != nullptr) {
        RVALUE_GC_THISONLY(&m_pLayer->m_beginScript, bits, numSlots);
        RVALUE_GC_THISONLY(&m_pLayer->m_endScript, bits, numSlots);
        RVALUE_GC_THISONLY(&m_pLayer->m_effect, bits, numSlots);
    }
    return true;
}

void Layer_GCProxy::Free(bool final)
{
    // The variables are released while the object still exists; nothing may touch a member after
    // the delete. This requires the proxy to come from new, as StoreScript makes it.
    FreeVars(this, final, nullptr);
    delete this;
}

void Layer_GCProxy::ThreadFree(bool final, GCContext* context)
{
    FreeVars(this, final, context);
    delete this;
}

// ---------------------------------------------------------------------------
// Pools

void CLayerManager::Init()
{
    // The pools are filled once until Close, while the tile data mask below goes back to its
    // default on every call.
    if (!m_bInitialised) {
        m_LayerPool.Fill(32);
        m_BackgroundElementPool.Fill(32);
        m_InstanceElementPool.Fill(256);
        m_OldTilemapElementPool.Fill(32);
        m_SpriteElementPool.Fill(64);
        m_TilemapElementPool.Fill(32);
        m_ParticleElementPool.Fill(32);
        m_TileElementPool.Fill(1024);
        m_SequenceElementPool.Fill(32);
        m_TilePool.Fill(32);
        // Without garbage collection nobody else frees the script instance, so it is deleted here;
        // with it on, a delete would take the object away from under the collector.
        if (m_pScriptInstance != nullptr && !g_fGarbageCollection) delete m_pScriptInstance;
        m_pScriptInstance = nullptr;
        m_bInitialised = true;
    }
    m_TiledataMask = TILE_DEFAULT_MASK;
}

// Empties the pools, so no layer or element taken from them may be used afterwards. The id
// counters are left alone, and clearing m_bInitialised lets the next request for an object fill
// the pools again.
void CLayerManager::Close()
{
    if (!m_bInitialised) return;
    m_LayerPool.Free();
    m_BackgroundElementPool.Free();
    m_InstanceElementPool.Free();
    m_OldTilemapElementPool.Free();
    m_SpriteElementPool.Free();
    m_TilemapElementPool.Free();
    m_ParticleElementPool.Free();
    m_TileElementPool.Free();
    m_SequenceElementPool.Free();
    m_TilePool.Free();
    if (m_pScriptInstance != nullptr && !g_fGarbageCollection) delete m_pScriptInstance;
    m_pScriptInstance = nullptr;
    m_bInitialised = false;
}

// Games whose rooms have no layers still create layers and elements at run
// time: the pools are filled on first use.
#define LAYER_TAKE(pool)        \
    if (!m_bInitialised) Init(); \
    return pool.GetFromPool()

// The macro expands to the whole body, return included, so nothing can follow it in these
// functions.
CLayerBackgroundElement* CLayerManager::GetNewBackgroundElement() { LAYER_TAKE(m_BackgroundElementPool); }
CLayerInstanceElement* CLayerManager::GetNewInstanceElement() { LAYER_TAKE(m_InstanceElementPool); }
CLayerOldTilemapElement* CLayerManager::GetNewOldTilemapElement() { LAYER_TAKE(m_OldTilemapElementPool); }
CLayerSpriteElement* CLayerManager::GetNewSpriteElement() { LAYER_TAKE(m_SpriteElementPool); }
CLayerTilemapElement* CLayerManager::GetNewTilemapElement() { LAYER_TAKE(m_TilemapElementPool); }
CLayerParticleElement* CLayerManager::GetNewParticleElement() { LAYER_TAKE(m_ParticleElementPool); }
CLayerTileElement* CLayerManager::GetNewTileElement() { LAYER_TAKE(m_TileElementPool); }
CLayerSequenceElement* CLayerManager::GetNewSequenceElement() { LAYER_TAKE(m_SequenceElementPool); }

#undef LAYER_TAKE

// Fills the list with enough slabs for the given number of tiles. The list is reset first without
// giving slabs back, so it should be empty on entry.
void CLayerManager::GetTilesFromPool(int count, LinkedList<CTileSlab>& out)
{
    out.m_pFirst = out.m_pLast = nullptr;
    out.m_Count = 0;
    if (count <= 0) return;
    if (!m_bInitialised) Init();
    // Rounds up: kTiles tiles need one slab, and kTiles + 1 need two.
    const int slabs = (count + CTileSlab::kTiles - 1) / CTileSlab::kTiles;
    for (int i = 0; i < slabs; ++i) {
        CTileSlab* slab = m_TilePool.GetFromPool();
        // When the pool gives nothing the list stays shorter than asked for, so a caller has to
        // look at its count.
        if (slab == nullptr) return;
        out.Add(slab);
    }
}

void CLayerManager::SetLayerIndexWatermark(int id) { m_LayerIDWatermark = id; }
void CLayerManager::SetForcedDepth(float depth) { m_ForcedDepth = ClampDepth(depth); }

// Frees what an element holds outside its own record, leaving the record itself for ReturnElement.
// Pointers are nulled so that a record reused from the pool cannot lead to freed memory. Kinds
// without such data fall to the default and need nothing.
void CLayerManager::FreeElementMemory(CLayerElementBase* e)
{
    switch (e->m_type) {
    case eLayerElementType_Background: {
        auto* b = static_cast<CLayerBackgroundElement*>(e);
        delete b->m_pBackground;
        b->m_pBackground = nullptr;
        break;
    }
    case eLayerElementType_OldTilemap: {
        auto* t = static_cast<CLayerOldTilemapElement*>(e);
        MemoryManager::Free(t->m_pTiles);
        t->m_pTiles = nullptr;
        for (CTileSlab* slab = t->m_Slabs.m_pFirst; slab != nullptr;) {
            // The successor is read first, because a slab handed back to the pool is no longer
            // this list's to follow.
            CTileSlab* next = slab->m_pNext;
            m_TilePool.ReturnToPool(slab);
            slab = next;
        }
        t->m_Slabs.m_pFirst = t->m_Slabs.m_pLast = nullptr;
        t->m_Slabs.m_Count = 0;
        break;
    }
    case eLayerElementType_Tilemap: {
        auto* t = static_cast<CLayerTilemapElement*>(e);
        // A tile map may point at tiles it does not own; those are left to their owner. After a
        // Resize that allocated a new block, the element does own them.
        if (t->m_ownsTiles) MemoryManager::Free(t->m_pTiles);
        t->m_pTiles = nullptr;
        t->m_ownsTiles = false;
        break;
    }
    default:
        break;
    }
}

// The element's m_type picks the pool, so it must still be correct at this point, and the element
// must already be out of its layer's list.
void CLayerManager::ReturnElement(CLayerElementBase* e)
{
    switch (e->m_type) {
    case eLayerElementType_Background: m_BackgroundElementPool.ReturnToPool(static_cast<CLayerBackgroundElement*>(e)); break;
    case eLayerElementType_Instance: m_InstanceElementPool.ReturnToPool(static_cast<CLayerInstanceElement*>(e)); break;
    case eLayerElementType_OldTilemap: m_OldTilemapElementPool.ReturnToPool(static_cast<CLayerOldTilemapElement*>(e)); break;
    case eLayerElementType_Sprite: m_SpriteElementPool.ReturnToPool(static_cast<CLayerSpriteElement*>(e)); break;
    case eLayerElementType_Tilemap: m_TilemapElementPool.ReturnToPool(static_cast<CLayerTilemapElement*>(e)); break;
    case eLayerElementType_ParticleSystem: m_ParticleElementPool.ReturnToPool(static_cast<CLayerParticleElement*>(e)); break;
    case eLayerElementType_Tile: m_TileElementPool.ReturnToPool(static_cast<CLayerTileElement*>(e)); break;
    case eLayerElementType_Sequence: m_SequenceElementPool.ReturnToPool(static_cast<CLayerSequenceElement*>(e)); break;
    default: break;
    }
}

void CLayerManager::ReleaseLayer(CLayer* layer) { m_LayerPool.ReturnToPool(layer); }

// ---------------------------------------------------------------------------
// Layers

int CLayerManager::NextLayerID()
{
    // With a last id of 3 and a watermark of 10, the next id is 11 and the one after it 12. Taking
    // the larger of the two also means that lowering the watermark later does not bring used ids
    // back.
    const int32_t highest = m_CurrentLayerID > m_LayerIDWatermark ? m_CurrentLayerID : m_LayerIDWatermark;
    // At the top of the range no id is left: one handed out again would name two layers.
    if (highest == INT32_MAX) return -1;
    m_CurrentLayerID = highest + 1;
    return m_CurrentLayerID;
}

// Reserves ids that were assigned elsewhere: after a call with 40 the next new layer gets at least
// 41. A smaller id changes nothing.
void CLayerManager::KeepLayerIDsAbove(int id)
{
    if (id > m_CurrentLayerID) m_CurrentLayerID = id;
}

// Makes a layer with its own copy of the name. Null comes back when ids or the pool run out.
// Without a room the layer is set up but in no list, and the caller has to insert it.
CLayer* CLayerManager::AddLayer(CRoom* room, int depth, const char* name)
{
    if (!m_bInitialised) Init();
    const int id = NextLayerID();
    if (id < 0) return nullptr;
    CLayer* layer = m_LayerPool.GetFromPool();
    if (layer == nullptr) return nullptr;
    layer->m_id = id;
    layer->m_depth = depth;
    layer->m_dynamic = false;
    layer->m_pName = name != nullptr ? ZTStrDup(name) : nullptr;
    layer->m_ownsName = layer->m_pName != nullptr;
    // Id and depth must be set before this call: depth decides the place in the list and the id is
    // the lookup key.
    if (room != nullptr) InsertLayerIntoActiveList(room, layer);
    return layer;
}

// A dynamic layer is one made to suit a depth. It has no name, may be merged with another dynamic
// layer, and goes away when its last instance is taken off.
CLayer* CLayerManager::AddDynamicLayer(CRoom* room, int depth)
{
    CLayer* layer = AddLayer(room, depth, nullptr);
    if (layer != nullptr) layer->m_dynamic = true;
    return layer;
}

// Goes in front of the first deeper layer, and so behind those of equal depth. Adding depth 100 to
// 0, 100, 200 gives 0, 100, 100, 200 with the new one third.
void CLayerManager::InsertLayerIntoActiveList(CRoom* room, CLayer* layer)
{
    if (room == nullptr || layer == nullptr) return;
    CLayer* before = room->m_Layers.m_pFirst;
    while (before != nullptr && before->m_depth <= layer->m_depth) before = before->m_pNext;
    if (before != nullptr) LinkBefore(room->m_Layers, layer, before);
    else room->m_Layers.Add(layer);
    room->m_LayerLookup.Insert(layer->m_id, layer);
}

void CLayerManager::RenameLayer(CLayer* layer, const char* name)
{
    if (layer == nullptr) return;
    if (layer->m_ownsName) ZTFree(layer->m_pName);
    layer->m_pName = name != nullptr ? ZTStrDup(name) : nullptr;
    layer->m_ownsName = layer->m_pName != nullptr;
}

// Takes a layer out of the room along with its elements, destroying the instances it held at the
// start. The last parameter is not used.
void CLayerManager::RemoveLayer(CRoom* room, int id, bool)
{
    if (room == nullptr) return;
    CLayer* layer = GetLayerFromID(room, id);
    if (layer == nullptr || layer->m_deleting) return;
    // Guards against re-entry: a destroy event may empty the layer or ask for its removal again,
    // and that inner call then returns at once. AddInstance also passes over a layer marked this
    // way when it searches by depth.
    layer->m_deleting = true;
    // Destroy events run while the elements go and may put new elements on
    // this very layer. Element ids only grow: those the layer held when its
    // removal began go with their instances destroyed; what arrived meanwhile
    // is taken off without running any event, its instance moving to a layer
    // at its depth, so a destroy event that makes an instance here ends.
    const int firstNewId = m_CurrentElementID;
    // The search restarts at the head each time, since a destroy event can change the list and
    // leave a remembered neighbour invalid.
    for (;;) {
        CLayerElementBase* e = layer->m_Elements.m_pFirst;
        while (e != nullptr && e->m_id >= firstNewId) e = e->m_pNext;
        if (e == nullptr) break;
        RemoveElement(room, layer, e, true);
    }
    while (CLayerElementBase* e = layer->m_Elements.m_pFirst) {
        // The instance pointer is fetched before the element returns to the pool. Removal sets the
        // instance's layer id to -1, which makes AddInstance choose a layer by depth.
        CInstance* instance =
            e->m_type == eLayerElementType_Instance ? static_cast<CLayerInstanceElement*>(e)->m_pInstance : nullptr;
        RemoveElement(room, layer, e, false);
        if (instance != nullptr) AddInstance(room, instance);
    }
    Unlink(room->m_Layers, layer);
    MapDelete(room->m_LayerLookup, layer->m_id);
    ReleaseLayer(layer);
}

void CLayerManager::ChangeLayerDepth(CRoom* room, int id, int depth, bool merge)
{
    ChangeLayerDepth(room, GetLayerFromID(room, id), depth, merge);
}

// Moves a layer to where its new depth belongs, walking only in the direction of the change and
// relinking only if the place differs. When merging happens the layer is released, so a caller
// that allows it must not use its pointer afterwards.
void CLayerManager::ChangeLayerDepth(CRoom* room, CLayer* layer, int depth, bool merge)
{
    if (room == nullptr || layer == nullptr || layer->m_depth == depth) return;
    const bool fell = depth < layer->m_depth;
    layer->m_depth = depth;
    // Merging needs the caller's consent and both layers dynamic; otherwise layers of equal depth
    // simply stand side by side.
    const bool mayMerge = layer->m_dynamic && merge;
    LinkedList<CLayer>& list = room->m_Layers;
    if (fell) {
        for (CLayer* f = layer->m_pPrev; f != nullptr; f = f->m_pPrev) {
            if (mayMerge && f->m_dynamic && f->m_depth == depth) {
                MergeDynamicLayer(room, layer, f);
                return;
            }
            // Going down, the layer lands behind the nearest shallower one and so ahead of its
            // equals. In 0, 50, 100, changing 100 to 50 passes the old 50 and links the layer
            // right after 0.
            if (f->m_depth < depth) {
                if (layer->m_pPrev != f) {
                    Unlink(list, layer);
                    LinkAfter(list, layer, f);
                }
                return;
            }
        }
        if (list.m_pFirst != layer) {
            Unlink(list, layer);
            LinkHead(list, layer);
        }
        return;
    }
    for (CLayer* f = layer->m_pNext; f != nullptr; f = f->m_pNext) {
        if (mayMerge && f->m_dynamic && f->m_depth == depth) {
            MergeDynamicLayer(room, layer, f);
            return;
        }
        // Going up, it lands in front of the first deeper layer, and so behind its equals.
        if (f->m_depth > depth) {
            if (layer->m_pNext != f) {
                Unlink(list, layer);
                LinkBefore(list, layer, f);
            }
            return;
        }
    }
    if (list.m_pLast != layer) {
        Unlink(list, layer);
        list.Add(layer);
    }
}

// Moves every element of one dynamic layer into another and releases the emptied one. Elements
// keep their ids, so the room's element and instance maps stay valid; only the layer's own entry
// has to go.
void CLayerManager::MergeDynamicLayer(CRoom* room, CLayer* from, CLayer* into)
{
    // Owner pointers and the instances' layer ids are changed while the list is still whole,
    // before it is cut up below.
    for (CLayerElementBase* e = from->m_Elements.m_pFirst; e != nullptr; e = e->m_pNext) {
        e->m_pLayer = into;
        if (e->m_type == eLayerElementType_Instance) {
            CInstance* i = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
            if (i != nullptr) i->m_layerID = into->m_id;
        }
    }
    // Three runs per list: the leading live instances, the middle, the
    // instances of the deactivated list; the merged list interleaves them.
    struct Runs {
        CLayerElementBase* first[3] = {};
        CLayerElementBase* last[3] = {};
    };
    // Splits a list in one pass to find the borders and a second to relink. The first run reaches
    // to the last instance ahead of the deactivated ones and includes anything standing between.
    // For instance A, sprite, instance B, tile map, it is the first three, and the tile map is the
    // middle.
    auto cut = [](LinkedList<CLayerElementBase>& list) {
        Runs runs;
        CLayerElementBase* firstDeactive = nullptr;
        CLayerElementBase* lastLeading = nullptr;
        for (CLayerElementBase* e = list.m_pFirst; e != nullptr; e = e->m_pNext) {
            if (IsDeactivatedListInstanceElement(e)) {
                firstDeactive = e;
                break;
            }
            if (e->m_type == eLayerElementType_Instance && static_cast<CLayerInstanceElement*>(e)->m_pInstance != nullptr)
                lastLeading = e;
        }
        // With no leading instance the first run stays empty and the walk starts in the middle
        // one.
        int run = lastLeading != nullptr ? 0 : 1;
        for (CLayerElementBase* e = list.m_pFirst; e != nullptr;) {
            CLayerElementBase* next = e->m_pNext;
            if (e == firstDeactive) run = 2;
            e->m_pPrev = runs.last[run];
            e->m_pNext = nullptr;
            if (runs.last[run] != nullptr) runs.last[run]->m_pNext = e;
            else runs.first[run] = e;
            runs.last[run] = e;
            if (e == lastLeading) run = 1;
            e = next;
        }
        return runs;
    };
    // Both counts are taken before they are reset; cutting the lists leaves m_Count alone.
    const int moved = from->m_Elements.m_Count;
    const Runs a = cut(from->m_Elements);
    const Runs b = cut(into->m_Elements);
    LinkedList<CLayerElementBase>& out = into->m_Elements;
    out.m_pFirst = out.m_pLast = nullptr;
    const int count = out.m_Count + moved;
    // Joins run by run, the moved layer's part first. Lists A, S, X and B, T, Y, where X and Y are
    // on the deactivated list and S and T are no instances, become A, B, S, T, X, Y.
    for (int run = 0; run < 3; ++run) {
        for (const Runs* r : {&a, &b}) {
            if (r->first[run] == nullptr) continue;
            r->first[run]->m_pPrev = out.m_pLast;
            if (out.m_pLast != nullptr) out.m_pLast->m_pNext = r->first[run];
            else out.m_pFirst = r->first[run];
            out.m_pLast = r->last[run];
        }
    }
    if (out.m_pLast != nullptr) out.m_pLast->m_pNext = nullptr;
    out.m_Count = count;
    into->m_numSteppedElements += from->m_numSteppedElements;
    // The released layer must not keep hold of elements that now belong to the other one.
    from->m_Elements.m_pFirst = from->m_Elements.m_pLast = nullptr;
    from->m_Elements.m_Count = 0;
    from->m_numSteppedElements = 0;
    Unlink(room->m_Layers, from);
    MapDelete(room->m_LayerLookup, from->m_id);
    ReleaseLayer(from);
}

CLayer* CLayerManager::GetLayerFromID(CRoom* room, int id)
{
    if (room == nullptr) return nullptr;
    return MapFind<CLayerMap, CLayer>(room->m_LayerLookup, id);
}

// Ignores case and returns the first match in list order, which for equal names is the layer with
// the lowest depth.
CLayer* CLayerManager::GetLayerFromName(CRoom* room, const char* name)
{
    if (room == nullptr || name == nullptr) return nullptr;
    for (CLayer* l = room->m_Layers.m_pFirst; l != nullptr; l = l->m_pNext)
        if (l->m_pName != nullptr && strcasecmp(l->m_pName, name) == 0) return l;
    return nullptr;
}

// A missing layer gives -1, the same answer as a layer that really is at depth -1.
int CLayerManager::GetLayerDepth(CRoom* room, int id)
{
    const CLayer* layer = GetLayerFromID(room, id);
    return layer != nullptr ? layer->m_depth : -1;
}

CLayer* CLayerManager::GetLayerWithDepth(CRoom* room, int depth, bool dynamicOnly)
{
    if (room == nullptr) return nullptr;
    // The list is sorted, so the search can stop at the first deeper layer.
    for (CLayer* l = room->m_Layers.m_pFirst; l != nullptr && l->m_depth <= depth; l = l->m_pNext)
        if (l->m_depth == depth && (!dynamicOnly || l->m_dynamic)) return l;
    return nullptr;
}

int CLayerManager::GetNumLayersInRoom(CRoom* room) { return room != nullptr ? room->m_Layers.m_Count : 0; }

CLayer* CLayerManager::GetNthLayerInRoom(CRoom* room, int n)
{
    if (room == nullptr || n < 0) return nullptr;
    CLayer* l = room->m_Layers.m_pFirst;
    while (l != nullptr && n-- > 0) l = l->m_pNext;
    return l;
}

// A target room that is set but cannot be found also falls back to the running room.
CRoom* CLayerManager::GetTargetRoomObj()
{
    if (m_nTargetRoom != -1) {
        CRoom* room = Room_Data(m_nTargetRoom);
        if (room != nullptr) return room;
    }
    return Run_Room;
}

// Makes the shared script instance the first time a value is seen that can run, a script reference
// or a number from 0 up, so a room without layer scripts has none made through here.
void CLayerManager::ProvideScriptInstance(const RValue& script)
{
    if (m_pScriptInstance != nullptr) return;
    bool runs = false;
    if ((script.kind & MASK_KIND_RVALUE) == VALUE_OBJECT)
        runs = script.pObj != nullptr && script.pObj->m_kind == OBJECT_KIND_SCRIPTREF;
    else
        runs = KindInSet(script.kind, KIND_MASK_NUMERIC) && RealToInt32(REAL_RValue(&script)) >= 0;
    if (runs) m_pScriptInstance = CInstance::Alloc(0.0f, 0.0f, 0, g_DummyObjectIndex, false);
}

// ---------------------------------------------------------------------------
// Elements

void CLayerManager::AddElementToLayer(CRoom* room, CLayer* layer, CLayerElementBase* element, bool atTail)
{
    if (room == nullptr || layer == nullptr || element == nullptr) return;
    LinkedList<CLayerElementBase>& list = layer->m_Elements;
    if (atTail) {
        list.Add(element);
    } else if (element->m_type == eLayerElementType_Instance) {
        LinkHead(list, element);
    } else {
        // Anything but an instance goes right behind the leading run of active instances. With two
        // instances and a sprite in the list, a tile map lands between the second instance and the
        // sprite, so the newest comes first among its like.
        CLayerElementBase* last = nullptr;
        for (CLayerElementBase* e = list.m_pFirst; e != nullptr && IsActiveInstanceElement(e); e = e->m_pNext) last = e;
        if (last != nullptr) LinkAfter(list, element, last);
        else LinkHead(list, element);
    }
    element->m_pLayer = layer;
    if (IsSteppedElement(element)) ++layer->m_numSteppedElements;
    room->m_ElementLookup.Insert(element->m_id, element);
    if (element->m_type == eLayerElementType_Instance) {
        auto* instanceElement = static_cast<CLayerInstanceElement*>(element);
        room->m_InstanceElementLookup.Insert(instanceElement->m_instanceID, instanceElement);
    }
}

// Gives -1 once the counter reaches INT32_MAX, so that value itself is not handed out and the
// counter cannot overflow.
int CLayerManager::NextElementID() { return m_CurrentElementID < INT32_MAX ? m_CurrentElementID++ : -1; }

// Takes over the element whatever happens. On failure its memory is freed and it returns to the
// pool, so after a result of -1 the caller must not touch it.
int CLayerManager::AddNewElement(CRoom* room, CLayer* layer, CLayerElementBase* element, bool buildRuntimeData)
{
    if (element == nullptr) return -1;
    const int id = room != nullptr && layer != nullptr ? NextElementID() : -1;
    if (id < 0) {
        FreeElementMemory(element);
        ReturnElement(element);
        return -1;
    }
    element->m_id = id;
    AddElementToLayer(room, layer, element, false);
    if (buildRuntimeData && !element->m_bRuntimeDataInitialised) BuildElementRuntimeData(room, layer, element);
    return element->m_id;
}

// Uses the first layer at exactly this depth. With useDynamic only dynamic layers count and one is
// made if needed; without it any layer will do but none is made, and if there is none the element
// is given up and the result is -1.
int CLayerManager::AddNewElementAtDepth(CRoom* room, int depth, CLayerElementBase* element, bool buildRuntimeData,
                                        bool useDynamic)
{
    CLayer* layer = nullptr;
    for (CLayer* l = room != nullptr ? room->m_Layers.m_pFirst : nullptr;
         layer == nullptr && l != nullptr && l->m_depth <= depth; l = l->m_pNext)
        if (l->m_depth == depth && (!useDynamic || l->m_dynamic)) layer = l;
    if (layer == nullptr && room != nullptr && useDynamic) layer = AddDynamicLayer(room, depth);
    return AddNewElement(room, layer, element, buildRuntimeData);
}

// Despite its name it serves every kind except instances, as the helpers it calls go by the
// element's type. The step count, the memory and the list are dealt with first, because after
// ReturnElement the record belongs to the pool.
void CLayerManager::RemoveBackgroundElement(CLayer* layer, CLayerElementBase* element)
{
    if (IsSteppedElement(element)) --layer->m_numSteppedElements;
    FreeElementMemory(element);
    Unlink(layer->m_Elements, element);
    ReturnElement(element);
}

void CLayerManager::RemoveInstanceElement(CLayer* layer, CLayerElementBase* element, bool destroyInstance)
{
    auto* e = static_cast<CLayerInstanceElement*>(element);
    // The id is copied out before the element goes back to the pool. Destruction comes last, so
    // the destroy event runs with the element already out of the layer.
    const int id = e->m_instanceID;
    Unlink(layer->m_Elements, element);
    ReturnElement(element);
    if (destroyInstance) DestroyInstanceById(id);
}

void CLayerManager::RemoveOldTilemapElement(CLayer* layer, CLayerElementBase* element) { RemoveBackgroundElement(layer, element); }
void CLayerManager::RemoveSpriteElement(CLayer* layer, CLayerElementBase* element) { RemoveBackgroundElement(layer, element); }
void CLayerManager::RemoveTilemapElement(CLayer* layer, CLayerElementBase* element) { RemoveBackgroundElement(layer, element); }
void CLayerManager::RemoveParticleElement(CLayer* layer, CLayerElementBase* element) { RemoveBackgroundElement(layer, element); }
void CLayerManager::RemoveTileElement(CLayer* layer, CLayerElementBase* element) { RemoveBackgroundElement(layer, element); }
void CLayerManager::RemoveSequenceElement(CRoom*, CLayer* layer, CLayerElementBase* element)
{
    RemoveBackgroundElement(layer, element);
}

// The common way out for an element of any kind: maps and cache first, then run-time data, then
// the list and the pool.
void CLayerManager::RemoveElement(CRoom* room, CLayer* layer, CLayerElementBase* element, bool destroyInstance)
{
    if (room == nullptr || layer == nullptr || element == nullptr) return;
    MapDelete(room->m_ElementLookup, element->m_id);
    // The cached pointer would otherwise still answer for this id after the record is reused.
    if (room->m_pLastElementLookedUp == element) room->m_pLastElementLookedUp = nullptr;
    CInstance* instance =
        element->m_type == eLayerElementType_Instance ? static_cast<CLayerInstanceElement*>(element)->m_pInstance : nullptr;
    CleanElementRuntimeData(room, element);
    switch (element->m_type) {
    case eLayerElementType_Instance:
        MapDelete(room->m_InstanceElementLookup, static_cast<CLayerInstanceElement*>(element)->m_instanceID);
        if (instance != nullptr) {
            // Cleared before any destruction, so a RemoveInstance call for this instance returns
            // at once instead of looking for an element that is gone.
            instance->m_instFlags &= ~INSTANCE_FLAG_ON_LAYER;
            instance->m_layerID = -1;
        }
        RemoveInstanceElement(layer, element, destroyInstance);
        break;
    case eLayerElementType_Sequence:
        RemoveSequenceElement(room, layer, element);
        break;
    default:
        RemoveBackgroundElement(layer, element);
        break;
    }
}

void CLayerManager::RemoveElement(CRoom* room, int id, bool removeEmptyDynamicLayer, bool destroyInstance)
{
    CLayer* layer = nullptr;
    CLayerElementBase* element = GetElementFromID(room, id, &layer);
    if (element == nullptr || layer == nullptr) return;
    RemoveElement(room, layer, element, destroyInstance);
    // Only an empty dynamic layer goes along with its last element; a layer that is not dynamic
    // stays even when empty.
    if (removeEmptyDynamicLayer && layer->m_dynamic && layer->m_Elements.m_Count == 0) RemoveLayer(room, layer->m_id, false);
}

// Moves an element between layers under the same id. The step count of the old layer is lowered
// here and that of the new one raised by AddElementToLayer.
void CLayerManager::MoveElement(CRoom* room, CLayerElementBase* element, CLayer* to)
{
    if (room == nullptr || element == nullptr || to == nullptr || element->m_pLayer == to) return;
    if (element->m_pLayer != nullptr) {
        if (IsSteppedElement(element)) --element->m_pLayer->m_numSteppedElements;
        Unlink(element->m_pLayer->m_Elements, element);
    }
    CInstance* instance = nullptr;
    if (element->m_type == eLayerElementType_Instance) {
        instance = static_cast<CLayerInstanceElement*>(element)->m_pInstance;
        if (instance != nullptr) {
            instance->m_layerID = to->m_id;
            instance->m_instFlags |= INSTANCE_FLAG_ON_LAYER;
        }
    }
    AddElementToLayer(room, to, element, false);
    // AddElementToLayer put the instance at the head; a deactivated one still has to go to the
    // tail.
    if (instance != nullptr) UpdateInstanceActivation(room, instance);
}

// Tries the room's one-entry cache before the map, which helps scripts that address the same
// element repeatedly. When nothing is found layerOut is not written, so callers set it beforehand.
CLayerElementBase* CLayerManager::GetElementFromID(CRoom* room, int id, CLayer** layerOut)
{
    if (room == nullptr) return nullptr;
    CLayerElementBase* element = room->m_pLastElementLookedUp;
    if (element == nullptr || element->m_id != id) {
        element = MapFind<CLayerElementMap, CLayerElementBase>(room->m_ElementLookup, id);
        if (element != nullptr) room->m_pLastElementLookedUp = element;
    }
    if (element != nullptr && layerOut != nullptr) *layerOut = element->m_pLayer;
    return element;
}

CLayerElementBase* CLayerManager::GetElementFromID(CLayer* layer, int id)
{
    if (layer == nullptr) return nullptr;
    for (CLayerElementBase* e = layer->m_Elements.m_pFirst; e != nullptr; e = e->m_pNext)
        if (e->m_id == id) return e;
    return nullptr;
}

CLayerElementBase* CLayerManager::GetElementFromName(CLayer* layer, const char* name)
{
    if (layer == nullptr || name == nullptr) return nullptr;
    for (CLayerElementBase* e = layer->m_Elements.m_pFirst; e != nullptr; e = e->m_pNext)
        if (e->m_pName != nullptr && strcasecmp(e->m_pName, name) == 0) return e;
    return nullptr;
}

// Searches layer by layer in depth order, so of several elements with the same name the one on the
// lowest depth wins.
CLayerElementBase* CLayerManager::GetElementFromName(CRoom* room, const char* name, CLayer** layerOut)
{
    if (room == nullptr) return nullptr;
    for (CLayer* l = room->m_Layers.m_pFirst; l != nullptr; l = l->m_pNext) {
        if (CLayerElementBase* e = GetElementFromName(l, name)) {
            if (layerOut != nullptr) *layerOut = l;
            return e;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Instances on layers

void CLayerManager::AddInstance(CRoom* room, CInstance* instance)
{
    if (!g_isVarnel || room == nullptr || instance == nullptr) return;
    if ((instance->m_instFlags & INSTANCE_FLAG_ON_LAYER) != 0) return;
    if (instance->m_layerID != -1) {
        if (CLayer* layer = GetLayerFromID(room, instance->m_layerID)) {
            AddInstanceToLayer(room, layer, instance);
            return;
        }
    }
    const int depth = DepthAsLayerDepth(instance->m_depth);
    for (CLayer* l = room->m_Layers.m_pFirst; l != nullptr && l->m_depth <= depth; l = l->m_pNext) {
        if (l->m_dynamic && l->m_depth == depth && !l->m_deleting) {
            AddInstanceToLayer(room, l, instance);
            return;
        }
    }
    AddInstanceToLayer(room, AddDynamicLayer(room, depth), instance);
}

// Ties instance and element together. An element may already wait under this instance's id with no
// instance attached; it is then filled in and keeps its id and its place in the list.
void CLayerManager::AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* instance)
{
    if (room == nullptr || layer == nullptr || instance == nullptr) return;
    if ((instance->m_instFlags & INSTANCE_FLAG_ON_LAYER) != 0) return;
    CLayerInstanceElement* element = MapFind<CLayerInstanceMap, CLayerInstanceElement>(room->m_InstanceElementLookup,
                                                                                      instance->m_ID);
    const bool reused = element != nullptr;
    // An element that has its instance already means a second add, which is reported and ignored.
    if (reused && element->m_pInstance != nullptr) {
        dbg_csol->Output("Attempting to add instance %d multiple times to a layer\n", instance->m_ID);
        return;
    }
    if (!reused) {
        const int id = NextElementID();
        // Without an id left the instance stays off the layers.
        if (id < 0) return;
        element = GetNewInstanceElement();
        if (element == nullptr) return;
        element->m_id = id;
        element->m_instanceID = instance->m_ID;
    }
    element->m_pInstance = instance;
    instance->m_layerID = layer->m_id;
    instance->m_instFlags |= INSTANCE_FLAG_ON_LAYER;
    // From here the layer's depth rules, and the instance's own value is overwritten by it.
    instance->m_depth = static_cast<float>(layer->m_depth);
    element->m_bRuntimeDataInitialised = true;
    if (!reused) {
        // Instances on the deactivated list go to the tail, so that they stay behind the live
        // ones.
        AddElementToLayer(room, layer, element, (instance->m_instFlags & INSTANCE_FLAG_ON_DEACTIVE_LIST) != 0);
    } else if ((instance->m_instFlags & INSTANCE_FLAG_DEACTIVATED) != 0) {
        UpdateInstanceActivation(room, instance);
    }
}

void CLayerManager::RemoveInstance(CRoom* room, CInstance* instance)
{
    if (instance == nullptr || (instance->m_instFlags & INSTANCE_FLAG_ON_LAYER) == 0) return;
    if (CLayer* layer = GetLayerFromID(room, instance->m_layerID)) {
        RemoveInstanceFromLayer(room, layer, instance);
        return;
    }
    // With the layer gone there is no list to fix, and only the instance's own record of it is
    // cleared.
    instance->m_instFlags &= ~INSTANCE_FLAG_ON_LAYER;
    instance->m_layerID = -1;
}

// Takes an instance off its layer without destroying it. If the element turns out to be on another
// layer, this is logged and nothing is changed.
void CLayerManager::RemoveInstanceFromLayer(CRoom* room, CLayer* layer, CInstance* instance)
{
    if (room == nullptr || layer == nullptr || instance == nullptr) return;
    if ((instance->m_instFlags & INSTANCE_FLAG_ON_LAYER) == 0) return;
    CLayerInstanceElement* element =
        MapFind<CLayerInstanceMap, CLayerInstanceElement>(room->m_InstanceElementLookup, instance->m_ID);
    if (element == nullptr || element->m_pLayer == nullptr) return;
    if (element->m_pLayer != layer) {
        dbg_csol->Output("Layer system integrity compromised, instance %d not on layer %d\n", instance->m_ID,
                         layer->m_id);
        return;
    }
    MapDelete(room->m_ElementLookup, element->m_id);
    MapDelete(room->m_InstanceElementLookup, instance->m_ID);
    if (room->m_pLastElementLookedUp == element) room->m_pLastElementLookedUp = nullptr;
    Unlink(layer->m_Elements, static_cast<CLayerElementBase*>(element));
    ReturnElement(element);
    instance->m_instFlags &= ~INSTANCE_FLAG_ON_LAYER;
    instance->m_layerID = -1;
    // The layer may be released here, so callers must not use it afterwards. If its removal is
    // already under way, RemoveLayer sees the flag and returns.
    if (layer->m_dynamic && layer->m_Elements.m_Count == 0) RemoveLayer(room, layer->m_id, false);
}

// Does the work of RemoveInstanceFromLayer from an id alone, for when there is no instance object
// to hand; no instance flags or layer id are touched.
void CLayerManager::RemoveStorageInstanceFromLayer(CRoom* room, CLayer* layer, int instanceId)
{
    if (room == nullptr || layer == nullptr || instanceId == -1) return;
    CLayerInstanceElement* element =
        MapFind<CLayerInstanceMap, CLayerInstanceElement>(room->m_InstanceElementLookup, instanceId);
    if (element == nullptr || element->m_pLayer == nullptr) return;
    if (element->m_pLayer != layer) {
        dbg_csol->Output("Layer system integrity compromised, instance %d not on layer %d\n", instanceId, layer->m_id);
        return;
    }
    MapDelete(room->m_ElementLookup, element->m_id);
    MapDelete(room->m_InstanceElementLookup, instanceId);
    if (room->m_pLastElementLookedUp == element) room->m_pLastElementLookedUp = nullptr;
    Unlink(layer->m_Elements, static_cast<CLayerElementBase*>(element));
    ReturnElement(element);
    if (layer->m_dynamic && layer->m_Elements.m_Count == 0) RemoveLayer(room, layer->m_id, false);
}

// Follows a change of the instance's depth. On a layer at 100, a depth of 110 can shift the layer
// itself, while 150 takes the instance off and adds it to a layer at 150.
void CLayerManager::ChangeInstanceDepth(CRoom* room, CInstance* instance)
{
    if (room == nullptr || instance == nullptr || (instance->m_instFlags & INSTANCE_FLAG_ON_LAYER) == 0) return;
    CLayer* layer = GetLayerFromID(room, instance->m_layerID);
    if (layer == nullptr) return;
    const int depth = DepthAsLayerDepth(instance->m_depth);
    if (depth == layer->m_depth) return;
    // A dynamic layer with a single element and a change of less than 20 is moved as a whole,
    // which saves removing one layer and making another. Merging is allowed, so the layer may join
    // one already at the new depth.
    if (std::fabs(instance->m_depth - static_cast<float>(layer->m_depth)) < 20.0f && layer->m_dynamic &&
        layer->m_Elements.m_Count == 1) {
        const CLayerElementBase* only = layer->m_Elements.m_pFirst;
        if (only->m_type == eLayerElementType_Instance &&
            static_cast<const CLayerInstanceElement*>(only)->m_pInstance == instance)
            ChangeLayerDepth(room, layer, depth, true);
        return;
    }
    RemoveInstanceFromLayer(room, layer, instance);
    instance->m_layerID = -1;
    AddInstance(room, instance);
}

// Relinks the instance's element to match its state: deactivated ones to the tail, active ones to
// the head. AddElementToLayer relies on this, since its scan stops at the first element that is
// not an active instance.
void CLayerManager::UpdateInstanceActivation(CRoom* room, CInstance* instance)
{
    if (!g_isVarnel || room == nullptr || instance == nullptr) return;
    if ((instance->m_instFlags & INSTANCE_FLAG_ON_LAYER) == 0) return;
    CLayer* layer = GetLayerFromID(room, instance->m_layerID);
    CLayerInstanceElement* element =
        MapFind<CLayerInstanceMap, CLayerInstanceElement>(room->m_InstanceElementLookup, instance->m_ID);
    if (layer == nullptr || element == nullptr || element->m_pInstance == nullptr || element->m_pLayer != layer) return;
    Unlink(layer->m_Elements, static_cast<CLayerElementBase*>(element));
    if ((instance->m_instFlags & INSTANCE_FLAG_DEACTIVATED) != 0) layer->m_Elements.Add(element);
    else LinkHead(layer->m_Elements, static_cast<CLayerElementBase*>(element));
}

// Gathers the deactivated instances at the tail, keeping the order within both groups: X, A,
// sprite, Y with X and Y deactivated becomes A, sprite, X, Y.
void CLayerManager::SortDeactivatedInstances(CLayer* layer)
{
    if (layer == nullptr) return;
    // A separate list is needed because elements appended to the layer's own tail during the walk
    // would be met again, and the walk would not end.
    LinkedList<CLayerElementBase> deactivated;
    for (CLayerElementBase* e = layer->m_Elements.m_pFirst; e != nullptr;) {
        // Read before unlinking, which nulls the element's links.
        CLayerElementBase* next = e->m_pNext;
        if (e->m_type == eLayerElementType_Instance) {
            const CInstance* i = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
            if (i != nullptr && (i->m_instFlags & INSTANCE_FLAG_DEACTIVATED) != 0) {
                Unlink(layer->m_Elements, e);
                deactivated.Add(e);
            }
        }
        e = next;
    }
    while (CLayerElementBase* e = deactivated.m_pFirst) {
        Unlink(deactivated, e);
        layer->m_Elements.Add(e);
    }
}

int CLayerManager::GetLayerIDForInstance(CRoom* room, int instanceId)
{
    if (room == nullptr) return -1;
    const CLayerInstanceElement* element =
        MapFind<CLayerInstanceMap, CLayerInstanceElement>(room->m_InstanceElementLookup, instanceId);
    if (element == nullptr || element->m_pLayer == nullptr) return -1;
    return element->m_pLayer->m_id;
}

// ---------------------------------------------------------------------------
// Diagnostics

bool ElementsHaveLoop(LinkedList<CLayerElementBase>* list)
{
    if (list == nullptr || list->m_pFirst == nullptr) return false;
    // One pointer moves one step and the other two. In a list that ends, the fast one runs off the
    // end; in a loop it catches up with the slow one, so the check finishes either way without
    // extra memory.
    const CLayerElementBase* slow = list->m_pFirst;
    const CLayerElementBase* fast = list->m_pFirst;
    while (fast != nullptr && fast->m_pNext != nullptr) {
        slow = slow->m_pNext;
        fast = fast->m_pNext->m_pNext;
        if (slow == fast) return true;
    }
    return false;
}

// Checks the order that the depth searches and insertions depend on. Equal depths next to each
// other are in order, as are an empty list and a single layer.
bool IsLayerListInOrder(CRoom* room)
{
    if (room == nullptr) return true;
    for (const CLayer* l = room->m_Layers.m_pFirst; l != nullptr && l->m_pNext != nullptr; l = l->m_pNext)
        if (l->m_pNext->m_depth < l->m_depth) return false;
    return true;
}
