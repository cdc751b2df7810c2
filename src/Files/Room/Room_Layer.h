// Layers and their elements: the layer, the eight element kinds, the settings
// records hanging off them, the object pools every layer and element comes
// from, and the layer manager's operations on a room's layers.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"
#include "Files/Instance/ObjectBase.h"
#include <new>

#include "Platform/LinkedList.h"
#include "Platform/MemoryManager.h"

class CInstance;
class CLayer;
class CRoom;
class CWadChunk;
class GCContext;
class IBuffer;
struct ZTRoomTile;

// Element kinds.
enum eLayerElementType : int32_t {
    eLayerElementType_Undefined = 0,
    eLayerElementType_Background = 1,
    eLayerElementType_Instance = 2,
    eLayerElementType_OldTilemap = 3,
    eLayerElementType_Sprite = 4,
    eLayerElementType_Tilemap = 5,
    eLayerElementType_ParticleSystem = 6,
    eLayerElementType_Tile = 7,
    eLayerElementType_Sequence = 8,
};

// Tile word of tile maps.
constexpr uint32_t TILE_INDEX_MASK = 0x7FFFF;
constexpr uint32_t TILE_MIRROR = 0x10000000;
constexpr uint32_t TILE_FLIP = 0x20000000;
constexpr uint32_t TILE_ROTATE = 0x40000000;
constexpr uint32_t TILE_DEFAULT_MASK = 0x7FFFFFFF;
// The most cells a tile map may have, from the data file or made at run time.
constexpr uint64_t TILEMAP_MAX_CELLS = 1ull << 26;

// Sequence element change flags, set by scripts and cleared by the sequence manager.
constexpr uint32_t SEQ_ELEMENT_CHANGED_ANGLE = 0x100;
constexpr uint32_t SEQ_ELEMENT_CHANGED_POSITION = 0x4000;
constexpr uint32_t SEQ_ELEMENT_CHANGED_SCALE = 0x8000;
constexpr uint32_t SEQ_ELEMENT_CHANGED_HEADPOS = 0x4000000;

struct CBackHV2 {
    bool visible = false;
    bool foreground = false;
    int32_t index = -1;
    bool htiled = false, vtiled = false;
    float xscale = 1.0f, yscale = 1.0f;
    bool stretch = false;
    int32_t blend = 0xFFFFFF;
    float alpha = 1.0f;
    float imageIndex = 0.0f;
    float imageSpeed = 0.0f;
    int32_t speedType = 0;

    void Serialise(IBuffer* buffer) const;
    bool DeSerialise(IBuffer* buffer);
};

// One effect parameter; values by type: 1 floats, 2 four-byte words, 3 bytes, 4 owned texts.
struct CLayerEffectParam {
    char* m_pName = nullptr;
    int32_t m_type = 0;
    int32_t m_numElements = 0;
    void* m_pValues = nullptr;
};

class CLayerEffectInfo {
public:
    CLayerEffectInfo() = default;
    CLayerEffectInfo(CLayerEffectInfo& other);
    ~CLayerEffectInfo();
    CLayerEffectInfo& operator=(const CLayerEffectInfo&) = delete;

    char* m_pName = nullptr;
    int32_t m_numParams = 0;
    CLayerEffectParam* m_pParams = nullptr;
    bool m_bAffectsSingleLayerOnly = true;
};

// The base of every element; the links serve the layer's list or the pool.
class CLayerElementBase {
public:
    int32_t m_type = eLayerElementType_Undefined;
    int32_t m_id = -1;
    bool m_bRuntimeDataInitialised = false;
    const char* m_pName = nullptr;  // not owned
    CLayer* m_pLayer = nullptr;
    CLayerElementBase* m_pNext = nullptr;
    CLayerElementBase* m_pPrev = nullptr;
};

class CLayerBackgroundElement : public CLayerElementBase {
public:
    static constexpr int32_t kKind = eLayerElementType_Background;
    CLayerBackgroundElement() { m_type = kKind; }
    CBackHV2* m_pBackground = nullptr;  // owned
};

class CLayerInstanceElement : public CLayerElementBase {
public:
    static constexpr int32_t kKind = eLayerElementType_Instance;
    CLayerInstanceElement() { m_type = kKind; }
    int32_t m_instanceID = -1;
    CInstance* m_pInstance = nullptr;
};

class CTileSlab;

class CLayerOldTilemapElement : public CLayerElementBase {
public:
    static constexpr int32_t kKind = eLayerElementType_OldTilemap;
    CLayerOldTilemapElement() { m_type = kKind; }
    // Owned block: 32-bit count, count pointers to 48-byte records, the records.
    void* m_pTiles = nullptr;
    int32_t m_numTiles = 0;
    LinkedList<CTileSlab> m_Slabs;
};

class CLayerSpriteElement : public CLayerElementBase {
public:
    static constexpr int32_t kKind = eLayerElementType_Sprite;
    CLayerSpriteElement() { m_type = kKind; }
    int32_t m_spriteIndex = -1;
    float m_sequencePos = 0.0f;
    float m_sequenceDir = 1.0f;
    float m_imageIndex = 0.0f;
    float m_imageSpeed = 1.0f;
    int32_t m_speedType = 0;
    float m_imageScaleX = 1.0f, m_imageScaleY = 1.0f;
    float m_imageAngle = 0.0f;
    uint32_t m_imageBlend = 0xFFFFFFFF;
    float m_imageAlpha = 1.0f;
    float m_x = 0.0f, m_y = 0.0f;
};

class CLayerTilemapElement : public CLayerElementBase {
public:
    static constexpr int32_t kKind = eLayerElementType_Tilemap;
    CLayerTilemapElement() { m_type = kKind; }
    int32_t m_backgroundIndex = -1;
    float m_x = 0.0f, m_y = 0.0f;
    int32_t m_mapWidth = 0, m_mapHeight = 0;
    float m_animationFrame = 0.0f;
    uint32_t* m_pTiles = nullptr;  // in the game data, or owned
    // Recorded when the cells are made: the image they may lie in can be
    // gone, or another image, by the time the element is given back.
    bool m_ownsTiles = false;
    uint32_t m_tiledataMask = TILE_DEFAULT_MASK;

    // A new block of cells of that size (0 or less counts as 1) holding the
    // old cells at their column and row; the rest are empty. False, with the
    // map unchanged, when the size is above TILEMAP_MAX_CELLS or no block is
    // to be had.
    bool Resize(int width, int height);
};

class CLayerParticleElement : public CLayerElementBase {
public:
    static constexpr int32_t kKind = eLayerElementType_ParticleSystem;
    CLayerParticleElement() { m_type = kKind; }
    int32_t m_systemID = -1;
};

class CLayerTileElement : public CLayerElementBase {
public:
    static constexpr int32_t kKind = eLayerElementType_Tile;
    CLayerTileElement() { m_type = kKind; }
    bool m_visible = false;
    int32_t m_index = -1;
    float m_x = 0.0f, m_y = 0.0f;
    int32_t m_w = 0, m_h = 0;
    float m_imageScaleX = 1.0f, m_imageScaleY = 1.0f;
    float m_reserved = 0.0f;
    uint32_t m_imageBlend = 0xFFFFFFFF;
    float m_imageAlpha = 1.0f;
    int32_t m_xo = 0, m_yo = 0;
};

class CLayerSequenceElement : public CLayerElementBase {
public:
    static constexpr int32_t kKind = eLayerElementType_Sequence;
    CLayerSequenceElement() { m_type = kKind; }
    int32_t m_sequenceIndex = -1;
    int32_t m_instanceIndex = -1;
    float m_sequenceSpeedScale = 1.0f;
    int32_t m_speedType = 0;
    float m_imageScaleX = 1.0f, m_imageScaleY = 1.0f;
    float m_imageAngle = 0.0f;
    uint32_t m_imageBlend = 0xFFFFFFFF;
    float m_imageAlpha = 1.0f;
    float m_x = 0.0f, m_y = 0.0f;
    float m_headPosition = 0.0f;
    uint32_t m_changedFlags = 0;
};

// One slab tile.
struct CSlabTile {
    float x, y;
    int32_t index, xo, yo, w, h;
    float depth;
    int32_t id;
    float xscale, yscale;
    uint32_t blend;
    float alpha;
    bool visible;
};

class CTileSlab {
public:
    static constexpr int kTiles = 32;
    CSlabTile m_tiles[kTiles] = {};
    int32_t m_numTiles = 0;
    CTileSlab* m_pNext = nullptr;
    CTileSlab* m_pPrev = nullptr;
};

class Layer_GCProxy;

class CLayer {
public:
    CLayer();
    ~CLayer();
    CLayer(const CLayer&) = delete;
    CLayer& operator=(const CLayer&) = delete;

    void SetBeginScript(RValue* value);
    void SetEndScript(RValue* value);
    void SetEffect(RValue* value);
    // The saved layer record: methods and effect objects are saved as -1.
    void Serialize(IBuffer* buffer);

    int32_t m_id;
    int32_t m_depth;
    float m_xoffset, m_yoffset;
    float m_hspeed, m_vspeed;
    bool m_visible;
    bool m_deleting;
    bool m_dynamic;
    char* m_pName;  // in the game data (not owned) or a memory-manager copy
    // Whether m_pName is the layer's own copy, recorded when it is set: the
    // image a shared name lies in may be gone when the layer is released.
    bool m_ownsName;
    RValue m_beginScript;
    RValue m_endScript;
    bool m_effectEnabled;
    bool m_effectToBeEnabled;
    RValue m_effect;
    CLayerEffectInfo* m_pInitialEffectInfo;
    int32_t m_shaderID;
    LinkedList<CLayerElementBase> m_Elements;
    // How many of the elements are of the kinds the layer update advances
    // (backgrounds, sprites, tilemaps); with none it passes the elements by.
    int32_t m_numSteppedElements;
    CLayer* m_pNext;
    CLayer* m_pPrev;
    Layer_GCProxy* m_gcProxy;

private:
    void StoreScript(RValue& slot, RValue* value, const char* name);
};

// Keeps a layer's script and effect values alive for the collector.
class Layer_GCProxy : public ZTObjectBase {
public:
    explicit Layer_GCProxy(CLayer* layer);
    void Detach();
    bool Mark4GC(unsigned* bits, int numSlots) override;
    bool MarkOnlyChildren4GC(unsigned* bits, int numSlots) override;
    void Free(bool final) override;
    void ThreadFree(bool final, GCContext* context) override;

    CLayer* m_pLayer;
};

// A free list of pooled objects, linked through their own links (Link is the
// type those links point at). Empty pools refill themselves, doubling.
template <typename T, typename Link = T> class ObjectPool {
public:
    ObjectPool() = default;
    ~ObjectPool() { Free(); }
    ObjectPool(const ObjectPool&) = delete;
    ObjectPool& operator=(const ObjectPool&) = delete;

    T* GetFromPool();
    // Back to its defaults (its owned memory must be freed already) and onto the head.
    void ReturnToPool(T* object);
    // Empties the pool, then fills it with n objects; n is also the next refill.
    void Fill(int n);
    // Frees every object the pool holds.
    void Free();
    int Count() const { return m_free.m_Count; }

    LinkedList<Link> m_free;
    int32_t m_deleteMode = 1;
    int32_t m_refillSize = 0;
    int32_t m_initialSize = 0;

private:
    void Refill(int n);
};

// The layer manager: static members only.
class CLayerManager {
public:
    // --- state
    static bool m_bInitialised;
    static ObjectPool<CLayer> m_LayerPool;
    static ObjectPool<CLayerBackgroundElement, CLayerElementBase> m_BackgroundElementPool;
    static ObjectPool<CLayerInstanceElement, CLayerElementBase> m_InstanceElementPool;
    static ObjectPool<CLayerOldTilemapElement, CLayerElementBase> m_OldTilemapElementPool;
    static ObjectPool<CLayerSpriteElement, CLayerElementBase> m_SpriteElementPool;
    static ObjectPool<CLayerTilemapElement, CLayerElementBase> m_TilemapElementPool;
    static ObjectPool<CLayerParticleElement, CLayerElementBase> m_ParticleElementPool;
    static ObjectPool<CLayerTileElement, CLayerElementBase> m_TileElementPool;
    static ObjectPool<CLayerSequenceElement, CLayerElementBase> m_SequenceElementPool;
    static ObjectPool<CTileSlab> m_TilePool;
    static int32_t m_CurrentElementID;
    static int32_t m_CurrentLayerID;
    static int32_t m_LayerIDWatermark;
    static int32_t m_nTargetRoom;
    static bool m_ForceDepth;
    static float m_ForcedDepth;
    static uint32_t m_TiledataMask;
    static CInstance* m_pScriptInstance;

    // --- pools
    static void Init();
    static void Close();
    static CLayerBackgroundElement* GetNewBackgroundElement();
    static CLayerInstanceElement* GetNewInstanceElement();
    static CLayerOldTilemapElement* GetNewOldTilemapElement();
    static CLayerSpriteElement* GetNewSpriteElement();
    static CLayerTilemapElement* GetNewTilemapElement();
    static CLayerParticleElement* GetNewParticleElement();
    static CLayerTileElement* GetNewTileElement();
    static CLayerSequenceElement* GetNewSequenceElement();
    // ceil(count / 32) slabs, chained in order into out.
    static void GetTilesFromPool(int count, LinkedList<CTileSlab>& out);
    static void SetLayerIndexWatermark(int id);
    // New layers take ids above id (layers a saved game brought back).
    static void KeepLayerIDsAbove(int id);
    static void SetForcedDepth(float depth);

    // --- building from the data file and the room's life
    // layers is the file offset of the room's layer list.
    static bool BuildRoomLayers(CRoom* room, const CWadChunk& chunk, uint32_t layers);
    static void BuildRoomLayerRuntimeData(CRoom* room);
    static void BuildElementRuntimeData(CRoom* room, CLayer* layer, CLayerElementBase* element);
    static void BuildBackgroundElementRuntimeData(CRoom* room, CLayer* layer, CLayerElementBase* element);
    static void BuildInstanceElementRuntimeData(CRoom* room, CLayer* layer, CLayerElementBase* element);
    static void BuildOldTilemapElementRuntimeData(CRoom* room, CLayer* layer, CLayerElementBase* element);
    static void BuildSpriteElementRuntimeData(CRoom* room, CLayer* layer, CLayerElementBase* element);
    static void BuildTilemapElementRuntimeData(CRoom* room, CLayer* layer, CLayerElementBase* element);
    static void BuildParticleElementRuntimeData(CRoom* room, CLayer* layer, CLayerElementBase* element);
    static void BuildTileElementRuntimeData(CRoom* room, CLayer* layer, CLayerElementBase* element);
    static void BuildSequenceElementRuntimeData(CRoom* room, CLayer* layer, CLayerElementBase* element);
    static void CleanRoomLayerRuntimeData(CRoom* room);
    static void CleanElementRuntimeData(CRoom* room, CLayerElementBase* element);
    static void CleanBackgroundElementRuntimeData(CRoom* room, CLayerElementBase* element);
    static void CleanInstanceElementRuntimeData(CRoom* room, CLayerElementBase* element);
    static void CleanOldTilemapElementRuntimeData(CRoom* room, CLayerElementBase* element);
    static void CleanSpriteElementRuntimeData(CRoom* room, CLayerElementBase* element);
    static void CleanTilemapElementRuntimeData(CRoom* room, CLayerElementBase* element);
    static void CleanParticleElementRuntimeData(CRoom* room, CLayerElementBase* element);
    static void CleanTileElementRuntimeData(CRoom* room, CLayerElementBase* element);
    static void CleanSequenceElementRuntimeData(CRoom* room, CLayerElementBase* element);
    static void CleanRoomLayers(CRoom* room);
    static void DuplicateRoomLayers(CRoom* target, CRoom* source);
    // Reads a saved layer record into a new layer of the room, its elements
    // with new ids (run-time data built when the room is running); false
    // when the record is damaged.
    static bool DeSerializeLayer(CRoom* room, IBuffer* buffer);
    static void OnRoomStart() {}

    // --- layers
    static CLayer* AddLayer(CRoom* room, int depth, const char* name);
    static CLayer* AddDynamicLayer(CRoom* room, int depth);
    static void InsertLayerIntoActiveList(CRoom* room, CLayer* layer);
    static void RenameLayer(CLayer* layer, const char* name);
    static void RemoveLayer(CRoom* room, int id, bool unused);
    static void ChangeLayerDepth(CRoom* room, CLayer* layer, int depth, bool merge);
    static void ChangeLayerDepth(CRoom* room, int id, int depth, bool merge);
    static CLayer* GetLayerFromID(CRoom* room, int id);
    static CLayer* GetLayerFromName(CRoom* room, const char* name);
    static int GetLayerDepth(CRoom* room, int id);
    static CLayer* GetLayerWithDepth(CRoom* room, int depth, bool dynamicOnly);
    static int GetNumLayersInRoom(CRoom* room);
    static CLayer* GetNthLayerInRoom(CRoom* room, int n);
    static CRoom* GetTargetRoomObj();
    // Makes the instance layer scripts run on when the script value names
    // something to run (a method, or a script index of 0 or more).
    static void ProvideScriptInstance(const RValue& script);

    // --- elements
    static int AddNewElement(CRoom* room, CLayer* layer, CLayerElementBase* element, bool buildRuntimeData);
    static int AddNewElementAtDepth(CRoom* room, int depth, CLayerElementBase* element, bool buildRuntimeData,
                                    bool useDynamic);
    static void AddElementToLayer(CRoom* room, CLayer* layer, CLayerElementBase* element, bool atTail);
    static void RemoveElement(CRoom* room, CLayer* layer, CLayerElementBase* element, bool destroyInstance);
    static void RemoveElement(CRoom* room, int id, bool removeEmptyDynamicLayer, bool destroyInstance);
    static void RemoveBackgroundElement(CLayer* layer, CLayerElementBase* element);
    static void RemoveInstanceElement(CLayer* layer, CLayerElementBase* element, bool destroyInstance);
    static void RemoveOldTilemapElement(CLayer* layer, CLayerElementBase* element);
    static void RemoveSpriteElement(CLayer* layer, CLayerElementBase* element);
    static void RemoveTilemapElement(CLayer* layer, CLayerElementBase* element);
    static void RemoveParticleElement(CLayer* layer, CLayerElementBase* element);
    static void RemoveTileElement(CLayer* layer, CLayerElementBase* element);
    static void RemoveSequenceElement(CRoom* room, CLayer* layer, CLayerElementBase* element);
    static void MoveElement(CRoom* room, CLayerElementBase* element, CLayer* to);
    static CLayerElementBase* GetElementFromID(CRoom* room, int id, CLayer** layerOut);
    static CLayerElementBase* GetElementFromID(CLayer* layer, int id);
    static CLayerElementBase* GetElementFromName(CRoom* room, const char* name, CLayer** layerOut);
    static CLayerElementBase* GetElementFromName(CLayer* layer, const char* name);

    // --- instances
    static void AddInstance(CRoom* room, CInstance* instance);
    static void AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* instance);
    static void RemoveInstance(CRoom* room, CInstance* instance);
    static void RemoveInstanceFromLayer(CRoom* room, CLayer* layer, CInstance* instance);
    static void RemoveStorageInstanceFromLayer(CRoom* room, CLayer* layer, int instanceId);
    static void ChangeInstanceDepth(CRoom* room, CInstance* instance);
    static void UpdateInstanceActivation(CRoom* room, CInstance* instance);
    static void SortDeactivatedInstances(CLayer* layer);
    static int GetLayerIDForInstance(CRoom* room, int instanceId);

    static void InitLayerFunctions();

    // -1 once the top of the range is handed out: an id handed out again
    // would name two layers (elements).
    static int NextElementID();

private:
    static int NextLayerID();
    static void MergeDynamicLayer(CRoom* room, CLayer* from, CLayer* into);
    static void ReleaseLayer(CLayer* layer);
    static void FreeElementMemory(CLayerElementBase* element);
    static void ReturnElement(CLayerElementBase* element);
    static void EnsureInstanceMap(CRoom* room);
};

// The frame count that animates an element showing the sprite: 0 for no
// sprite; a skeleton sprite's default animation (1 without skeleton data).
int _GetSpriteFrames(int sprite);
// Sets a sprite element's image index. A sprite whose frames are a sequence
// with a sprite-frames first track wraps the index over its keyframes and
// moves the element's sequence position into the keyframe; others keep it as given.
void _SetLayerSpriteImageIndex(CLayerSpriteElement* element, float index);

// The run-time parameter type for a file parameter type (0 float, 1 colour, 2 text).
int ConvertFileEffectParamType(int fileType, int* elementSize, int* elementCount);
// Diagnostics: a cycle along the next links; non-decreasing layer depths.
bool ElementsHaveLoop(LinkedList<CLayerElementBase>* list);
bool IsLayerListInOrder(CRoom* room);
// "%s :: invalid script reference" through ZTError unless the value is a
// number, bool or callable struct.
bool ValidateValidScriptValue(const RValue* value, const char* name);

// ---------------------------------------------------------------------------
// ObjectPool

template <typename T, typename Link> void ObjectPool<T, Link>::Refill(int n)
{
    for (int i = 0; i < n; ++i) {
        void* memory = MemoryManager::Alloc(sizeof(T), __FILE__, __LINE__, true);
        if (memory == nullptr) return;
        T* object = new (memory) T();
        object->m_pPrev = nullptr;
        object->m_pNext = m_free.m_pFirst;
        if (m_free.m_pFirst != nullptr) m_free.m_pFirst->m_pPrev = object;
        else m_free.m_pLast = object;
        m_free.m_pFirst = object;
        ++m_free.m_Count;
    }
}

template <typename T, typename Link> T* ObjectPool<T, Link>::GetFromPool()
{
    if (m_free.m_pFirst == nullptr) {
        // A pool never filled yet starts at one object and doubles from there.
        if (m_refillSize <= 0) m_refillSize = 1;
        Refill(m_refillSize);
        m_refillSize *= 2;
        if (m_free.m_pFirst == nullptr) return nullptr;
    }
    Link* head = m_free.m_pFirst;
    m_free.Remove(head);
    head->m_pNext = head->m_pPrev = nullptr;
    return static_cast<T*>(head);
}

template <typename T, typename Link> void ObjectPool<T, Link>::ReturnToPool(T* object)
{
    if (object == nullptr) return;
    object->~T();
    new (object) T();
    object->m_pPrev = nullptr;
    object->m_pNext = m_free.m_pFirst;
    if (m_free.m_pFirst != nullptr) m_free.m_pFirst->m_pPrev = object;
    else m_free.m_pLast = object;
    m_free.m_pFirst = object;
    ++m_free.m_Count;
}

template <typename T, typename Link> void ObjectPool<T, Link>::Fill(int n)
{
    Free();
    m_deleteMode = eDelete_DestructFree;
    Refill(n);
    m_refillSize = m_initialSize = n;
}

template <typename T, typename Link> void ObjectPool<T, Link>::Free()
{
    for (Link* object = m_free.m_pFirst; object != nullptr;) {
        Link* next = object->m_pNext;
        T* typed = static_cast<T*>(object);
        typed->~T();
        MemoryManager::Free(typed);
        object = next;
    }
    m_free.m_pFirst = m_free.m_pLast = nullptr;
    m_free.m_Count = 0;
}
