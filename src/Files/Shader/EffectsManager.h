// Layer effects: the definitions of effect types (from the game data's effect
// chunk or a "<name>_info" global holding JSON), the one effects manager that
// keeps them, sets up the effects of every room's layers, steps them once a
// frame, sends them room events and pools the temporary surfaces filter
// passes draw into; and the effect objects scripts hold.
#pragma once

#include <cstdint>

#include "Files/Instance/ObjectBase.h"
#include "Platform/CHashMap.h"

class CInstance;
class CLayer;
class CRoom;
class GCContext;
class RefDynamicArrayOfRValue;
struct Shader;
struct RValue;

// Parameter types.
enum eEffectParamType : int32_t {
    eEffectParam_Other = 0,
    eEffectParam_Float = 1,
    eEffectParam_Int = 2,
    eEffectParam_Bool = 3,
    eEffectParam_Sampler = 4,
};

// Definition kinds.
enum eEffectKind : int32_t {
    eEffectKind_Other = 0,
    eEffectKind_Filter = 1,
    eEffectKind_Effect = 2,
};

// Longest value list a parameter may have: "elements" x "arraysize" comes
// from outside and sizes the typed arrays.
constexpr int64_t EFFECT_MAX_PARAM_VALUES = 1 << 16;

struct EffectParameterInfo {
    char* m_pName = nullptr;         // also the member, uniform or sampler name
    char* m_pDisplayName = nullptr;
    int32_t m_type = eEffectParam_Other;
    int32_t m_elements = 0;
    int32_t m_arraySize = 0;
    // Typed values (float, int32, byte, owned text by type); null when none.
    void* m_pDefaults = nullptr;
    void* m_pMin = nullptr;
    void* m_pMax = nullptr;
    bool m_repeat = false;
    bool m_filter = false;

    // elements x (array size, or 1 when 0).
    int32_t ValueCount() const;
    void Free();
};

class EffectInfo {
public:
    EffectInfo() = default;
    ~EffectInfo();
    EffectInfo(const EffectInfo&) = delete;
    EffectInfo& operator=(const EffectInfo&) = delete;

    // Reads a JSON definition. Text that does not parse raises "JSON parse
    // error" and leaves the info empty; so does a top level that is no
    // object. A definition without "name" takes fallbackName; one without
    // "type" is a filter or an effect by its name, as bare definitions are.
    void SetupFromJson(const char* text, const char* fallbackName = nullptr);
    // The parameter of that name, or null.
    const EffectParameterInfo* FindParam(const char* name) const;

    char* m_pName = nullptr;
    char* m_pDisplayName = nullptr;
    char* m_pTargetName = nullptr;  // a filter's shader, an effect's constructor script
    int32_t m_kind = eEffectKind_Other;
    int32_t m_numParams = 0;
    EffectParameterInfo* m_pParams = nullptr;
};

class EffectInstance;

class EffectsManager {
public:
    // One record of the temporary-surface pool.
    struct TempSurface {
        int32_t width, height;
        int32_t id;
        int32_t releaseStamp;  // the frame counter at the last release; -1 never released
        bool inUse;
    };

    EffectsManager();
    ~EffectsManager();
    EffectsManager(const EffectsManager&) = delete;
    EffectsManager& operator=(const EffectsManager&) = delete;

    // --- definitions
    void AddEffectInfo(const char* name, const char* text);
    // Never null: the table's, else one read from the "<name>_info" global,
    // else a bare definition made from the name.
    EffectInfo* GetEffectInfo(const char* name);

    // --- the game and its rooms
    void Init();
    void SetupEffectInfo();
    void SetupRoomEffects(CRoom* room);
    void SetupLayerEffect(CRoom* room, CLayer* layer);
    void CleanLayerEffect(CRoom* room, CLayer* layer);
    void CleanRoomEffects(CRoom* room);
    void ClearEffectsFromRooms();
    void Clean();
    // Drops every definition (shut-down, before the next game's are read).
    void FreeEffectInfos();

    // --- effect objects
    EffectInstance* CreateNewEffectInstance(const char* name, bool fromLayer);
    void StepEffectsForRoom(CRoom* room);
    void ExecuteEffectEventsForRoom(const char* method, CRoom* room, bool visibleOnly);
    static bool IsRValueAnEffect(const RValue* value);
    // The filter host or script object a layer's effect value wraps, or null.
    static ZTObjectBase* GetEffectFromRValue(const RValue* value);

    // --- temporary surfaces of filter passes
    int AcquireTempSurface(int width, int height);
    void ReleaseTempSurface(int id);
    void CleanupOldTempSurfaces();

    CHashMap<char*, EffectInfo*, 7> m_effectInfos;
    CInstance* m_pDummyInstance = nullptr;
    int32_t m_frameCounter = 0;
    TempSurface* m_pTempSurfaces = nullptr;
    int32_t m_numTempSurfaces = 0;
    int32_t m_maxTempSurfaces = 0;
    bool m_initialised = false;

    // Stores info under a copy of name, replacing (and freeing) an older one.
    void StoreInfo(const char* name, EffectInfo* info);
};

extern EffectsManager g_EffectsManager;

// Effect ids: 1 upward, continuing at 0 after the largest int.
extern int32_t g_CurrEffectID;
int GetNextEffectID();

// Shut-down: the manager is cleaned and its definitions dropped.
void FINALIZE_EffectsManager();

// The effect chunk of the game data.
bool EffectDefs_Load(uint8_t* chunk, uint32_t length, uint8_t* base);

// --- members of script objects (the object may be null)
RValue* GetObjectVar(ZTObjectBase* object, const char* name, bool* found);
// result = the member read as variable_instance_get reads it, when
// variable_instance_exists finds it; otherwise undefined.
void GetObjectVar(RValue& result, ZTObjectBase* object, const char* name);
// A copy of the member's text (ZTStrDup, the caller frees), or null when missing or no text.
char* GetObjectString(ZTObjectBase* object, const char* name, const char* defaultValue, bool* found);
int32_t GetObjectInt(ZTObjectBase* object, const char* name, int32_t defaultValue, bool* found);
float GetObjectFloat(ZTObjectBase* object, const char* name, float defaultValue, bool* found);
// The member's array (the member holds it), or null when it is no array.
RefDynamicArrayOfRValue* GetObjectArray(ZTObjectBase* object, const char* name, bool* found);
// Calls the member of that name with the object as self when it is a method; the result is dropped.
void CallObjectFunc(ZTObjectBase* object, const char* name, int argc, RValue* args);
