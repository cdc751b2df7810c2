// Effect definitions and the effects manager: reading definitions, finding or
// making one for a name, giving rooms' layers their effect objects, stepping
// them, room events, and the pool of temporary surfaces.
#include "Files/Shader/EffectsManager.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_File_Json.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Script/Script_Main.h"
#include "Files/Shader/EffectInstance.h"
#include "Files/Shader/Shader_Main.h"
#include "Platform/MemoryManager.h"
#include "object-model/Javascript_Call.h"
#include "object-model/Javascript_Object.h"
#include "object-model/Javascript_Property.h"

// The one manager of the program. Its m_pDummyInstance stands in as the calling instance when
// script members are read or effect scripts are constructed, because those runtime calls start
// from native code with no instance of their own.
EffectsManager g_EffectsManager;
// Last number handed out by GetNextEffectID; starting from 0, the first id given is 1.
int32_t g_CurrEffectID = 0;

namespace {

// Masks kind down to its type bits, so that extra bits stored in the same field do not spoil a
// comparison with a VALUE_ constant.
inline uint32_t KindOf(const RValue& value) { return value.kind & MASK_KIND_RVALUE; }

// The text of a string value ("" for a record without text).
const char* RValueText(const RValue* value)
{
    // Both the string record and the text inside it can be null, hence the two tests.
    const char* text = value->pRefString != nullptr ? value->pRefString->get() : nullptr;
    return text != nullptr ? text : "";
}

// A string value of a copy of text, in a value that holds nothing.
void MakeString(RValue* value, const char* text)
{
    value->flags = 0;
    ZTSetString(value, text);
}

bool StartsWith(const char* text, const char* prefix)
{
    // Null text counts as no match, so layers and definitions without a name can be passed
    // straight in. The prefix must not be null.
    return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// A number of a value that holds one; NaN for every other kind, which
// definitions of the wrong type give without ever raising an error.
double NumberOf(const RValue& value)
{
    // Callers test the result with isnan and choose their own fallback, so a stored NaN is treated
    // just like a value of the wrong kind.
    if (!KindInSet(KindOf(value), KIND_MASK_NUMERIC)) return NAN;
    return REAL_RValue(&value);
}

// Joins two texts into a new block that the caller owns and releases with MemoryManager::Free. A
// null first part counts as empty; b must not be null.
char* Concat(const char* a, const char* b)
{
    const std::string text = std::string(a != nullptr ? a : "") + b;
    return ZTStrDup(text.c_str());
}

// Bytes of one value of a parameter type.
size_t ElementSize(int type)
{
    // Zero marks a type that has no typed storage; ReadTypedValues takes it as the signal to
    // allocate nothing.
    switch (type) {
    case eEffectParam_Float:
    case eEffectParam_Int: return 4;
    case eEffectParam_Bool: return 1;
    case eEffectParam_Sampler: return sizeof(char*);
    default: return 0;
    }
}

// Value i of a typed block from a script value.
void StoreTyped(void* block, int type, int i, const RValue& value)
{
    // The block must have room for index i. A value of the wrong kind becomes 0, false or a null
    // name rather than an error. A sampler slot is overwritten without releasing what it held, so
    // this is for filling new blocks.
    switch (type) {
    case eEffectParam_Float: {
        const double d = NumberOf(value);
        static_cast<float*>(block)[i] = std::isnan(d) ? 0.0f : float(d);
        break;
    }
    case eEffectParam_Int: {
        const double d = NumberOf(value);
        static_cast<int32_t*>(block)[i] = std::isnan(d) ? 0 : RealToInt32(d);
        break;
    }
    case eEffectParam_Bool: static_cast<uint8_t*>(block)[i] = !std::isnan(NumberOf(value)) && NumberOf(value) > 0.5; break;
    case eEffectParam_Sampler: {
        char* text = nullptr;
        if (KindOf(value) == VALUE_STRING) text = ZTStrDup(RValueText(&value));
        static_cast<char**>(block)[i] = text;
        break;
    }
    default: break;
    }
}

// Samplers store owned text pointers, so these go before the block that holds them. type and count
// must be the ones the block was made with, or text is lost or memory beyond the block is read.
void FreeTyped(void* block, int type, int count)
{
    if (block == nullptr) return;
    if (type == eEffectParam_Sampler)
        for (int i = 0; i < count; ++i) MemoryManager::Free(static_cast<char**>(block)[i]);
    MemoryManager::Free(block);
}

// Typed values of a parameter from the member "many" when it is an array,
// else "many2" when that is; otherwise, for a scalar parameter, one value
// from "single" (or, when absent, "single2"). Null when none.
void* ReadTypedValues(ZTObjectBase* object, const EffectParameterInfo& p, const char* many, const char* many2,
                      const char* single, const char* single2)
{
    // p.m_type, m_elements and m_arraySize must already be set, because they decide the block's
    // size. The block returned belongs to the parameter and is released through FreeTyped.
    const int count = p.ValueCount();
    const size_t size = ElementSize(p.m_type);
    bool found = false;
    RefDynamicArrayOfRValue* array = GetObjectArray(object, many, &found);
    if (array == nullptr) array = GetObjectArray(object, many2, &found);
    if (array != nullptr) {
        // Once an array was found the scalar form is no longer tried, even when the parameter has
        // no room for values.
        if (count <= 0 || size == 0) return nullptr;
        void* block = MemoryManager::Alloc(size * size_t(count), __FILE__, __LINE__, true);
        if (block == nullptr) return nullptr;
        // The block is sized by the definition, not by the array. With a count of 4, an array of 2
        // fills entries 0 and 1, and an array of 6 loses its last two.
        const int n = count < Array_GetLength(array) ? count : Array_GetLength(array);
        for (int i = 0; i < n; ++i) StoreTyped(block, p.m_type, i, *Array_GetEntry(array, i));
        return block;
    }
    // A single number is accepted just for a plain one-value parameter. It is not spread over
    // several: elements 4 with "default": 1 gives no block at all.
    if (p.m_elements != 1 || p.m_arraySize != 0 || size == 0) return nullptr;
    RValue value;
    GetObjectVar(value, object, single);
    // The second name is tried when the first member is undefined, not when it has the wrong kind;
    // a first member of the wrong kind is stored as 0, false or null.
    if (KindOf(value) == VALUE_UNDEFINED) {
        FREE_RValue(&value);
        GetObjectVar(value, object, single2);
        if (KindOf(value) == VALUE_UNDEFINED) {
            FREE_RValue(&value);
            return nullptr;
        }
    }
    void* block = MemoryManager::Alloc(size, __FILE__, __LINE__, true);
    if (block != nullptr) StoreTyped(block, p.m_type, 0, value);
    FREE_RValue(&value);
    return block;
}

// The 32-bit integer member, or fallback when it is missing or no number.
int64_t IntMember(ZTObjectBase* object, const char* name, int64_t fallback)
{
    RValue value;
    GetObjectVar(value, object, name);
    const double d = NumberOf(value);
    FREE_RValue(&value);
    if (std::isnan(d)) return fallback;
    // Rejects what does not fit 32 bits before the cast, since converting an out-of-range double
    // is undefined. 2147483647.9 passes and truncates to 2147483647, while 2147483648 and infinity
    // give -1.
    if (d <= -2147483649.0 || d >= 2147483648.0) return -1;  // refused as a size below
    return int64_t(d);
}

// Reads one parameter object; false when it has to be refused.
bool ReadParameter(ZTObjectBase* object, EffectParameterInfo& p, const char* effectName)
{
    // Everything read is copied into p, which owns it. After a false return p may already hold its
    // names, so the caller has to call Free on it.
    p.m_pName = GetObjectString(object, "name", nullptr, nullptr);
    p.m_pDisplayName = GetObjectString(object, "displayname", nullptr, nullptr);
    char* type = GetObjectString(object, "type", nullptr, nullptr);
    if (type == nullptr) p.m_type = eEffectParam_Other;
    else if (std::strcmp(type, "float") == 0) p.m_type = eEffectParam_Float;
    else if (std::strcmp(type, "int") == 0) p.m_type = eEffectParam_Int;
    else if (std::strcmp(type, "bool") == 0) p.m_type = eEffectParam_Bool;
    else if (std::strcmp(type, "sampler") == 0) p.m_type = eEffectParam_Sampler;
    else p.m_type = eEffectParam_Other;
    MemoryManager::Free(type);
    // The value count sizes the typed arrays: both factors come from outside.
    const int64_t elements = IntMember(object, "elements", 0), arraySize = IntMember(object, "arraysize", 0);
    // An array size of 0 means "not an array" and counts as a factor of 1: elements 4 gives 4
    // values with arraysize 0 and 12 with arraysize 3. Both factors fit 32 bits, so the 64-bit
    // product cannot overflow.
    const int64_t values = elements * (arraySize != 0 ? arraySize : 1);
    // The factors are tested for sign one by one because two negative ones would give a positive
    // product. The limit is checked before anything is allocated by this count.
    if (elements < 0 || arraySize < 0 || values > EFFECT_MAX_PARAM_VALUES) {
        dbg_csol->Output("Parameter %s of filter/effect %s has an invalid size and is skipped\n",
                         p.m_pName != nullptr ? p.m_pName : "", effectName != nullptr ? effectName : "");
        return false;
    }
    // Stored before the reads below, which take the value count from these fields.
    p.m_elements = int32_t(elements);
    p.m_arraySize = int32_t(arraySize);
    // The array form is looked for under "defaults" first and the scalar form under "default"
    // first, but either name works for both: "default": [1, 2] and "defaults": 5 are accepted.
    p.m_pDefaults = ReadTypedValues(object, p, "defaults", "default", "default", "defaults");
    p.m_pMin = ReadTypedValues(object, p, "min", "min", "min", "min");
    p.m_pMax = ReadTypedValues(object, p, "max", "max", "max", "max");
    if (p.m_type == eEffectParam_Sampler) {
        char* options = GetObjectString(object, "options", nullptr, nullptr);
        if (options != nullptr) {
            for (char* token = options; token != nullptr;) {
                // Splits the text in place by overwriting each bar with a terminator, which is
                // possible because options is a private copy. "repeat|filter" sets both flags;
                // tokens must match exactly, so "repeat | filter" with its spaces sets neither.
                char* bar = std::strchr(token, '|');
                if (bar != nullptr) *bar = '\0';
                if (std::strcmp(token, "repeat") == 0) p.m_repeat = true;
                if (std::strcmp(token, "filter") == 0) p.m_filter = true;
                token = bar != nullptr ? bar + 1 : nullptr;
            }
            MemoryManager::Free(options);
        }
    }
    return true;
}

// A definition kind from its name alone: "effect_" and "_effect_" names are
// effects, every other name a filter.
int32_t KindFromName(const char* name)
{
    // A null name falls through to filter. The underscore form is the one used for layers: a layer
    // called "effect_rain" is looked up as "_effect_rain".
    return StartsWith(name, "effect_") || StartsWith(name, "_effect_") ? eEffectKind_Effect : eEffectKind_Filter;
}

// Releases one table entry. The key is the copy made by StoreInfo, and the definition frees its
// names and parameters in its destructor.
void EffectsInfoDeleter(char** key, EffectInfo** value)
{
    MemoryManager::Free(*key);
    delete *value;
}

// The room an operation names, the current one for null.
CRoom* RoomOr(CRoom* room) { return room != nullptr ? room : Run_Room; }

// The effect instance a layer's effect value holds, or null.
EffectInstance* LayerEffect(const CLayer* layer)
{
    // The kind is checked before the cast below, as a layer's value may be undefined or hold some
    // other object. A null layer gives null too, which lets callers pass the result of an ID
    // lookup directly.
    if (layer == nullptr || !EffectsManager::IsRValueAnEffect(&layer->m_effect)) return nullptr;
    return static_cast<EffectInstance*>(layer->m_effect.pObj);
}

// Stores an effect instance as a layer's effect value.
void StoreLayerEffect(CLayer* layer, EffectInstance* instance)
{
    RValue value;
    value.pObj = instance;
    value.flags = 0;
    value.kind = VALUE_OBJECT;
    layer->SetEffect(&value);
}

// The member of the object written as an integer (0 or 1).
void SetObjectInt(ZTObjectBase* object, const char* name, int32_t value)
{
    // Wrapped objects may be absent, and then the write is simply dropped.
    if (object == nullptr) return;
    RValue* cell = object->FindOrAllocValue(name);
    if (cell == nullptr) return;
    // The old value is released before its fields are overwritten. v64 is zeroed first because v32
    // fills just half of the shared storage and stale bits would stay in the other half.
    FREE_RValue(cell);
    cell->v64 = 0;
    cell->v32 = value;
    cell->flags = 0;
    cell->kind = VALUE_INT32;
}

}  // namespace

int GetNextEffectID()
{
    // Restarts at 0 after INT32_MAX, since incrementing that value would be signed overflow, which
    // is undefined.
    g_CurrEffectID = g_CurrEffectID == INT32_MAX ? 0 : g_CurrEffectID + 1;
    return g_CurrEffectID;
}

// ---------------------------------------------------------------------------
// Definitions

int32_t EffectParameterInfo::ValueCount() const
{
    // The 32-bit product fits because ReadParameter refuses sizes above EFFECT_MAX_PARAM_VALUES
    // before storing them. Without "elements" the count is 0.
    return m_elements * (m_arraySize != 0 ? m_arraySize : 1);
}

void EffectParameterInfo::Free()
{
    // Taken before the fields are reset at the end, since the size and type are needed to release
    // sampler texts. The reset also clears the pointers, so calling Free again releases nothing
    // twice.
    const int count = ValueCount();
    FreeTyped(m_pDefaults, m_type, count);
    FreeTyped(m_pMin, m_type, count);
    FreeTyped(m_pMax, m_type, count);
    MemoryManager::Free(m_pName);
    MemoryManager::Free(m_pDisplayName);
    *this = EffectParameterInfo{};
}

EffectInfo::~EffectInfo()
{
    MemoryManager::Free(m_pName);
    MemoryManager::Free(m_pDisplayName);
    MemoryManager::Free(m_pTargetName);
    // The array is raw memory from the memory manager, so no destructors run for its entries and
    // they are freed by hand. Slots past m_numParams hold nothing: refused entries were freed
    // while reading.
    for (int i = 0; i < m_numParams; ++i) m_pParams[i].Free();
    MemoryManager::Free(m_pParams);
}

// Linear, case-sensitive search; for duplicate names the first one wins, and parameters without a
// name are passed over. The result points into this definition and lives as long as it does.
const EffectParameterInfo* EffectInfo::FindParam(const char* name) const
{
    if (name == nullptr) return nullptr;
    for (int i = 0; i < m_numParams; ++i)
        if (m_pParams[i].m_pName != nullptr && std::strcmp(m_pParams[i].m_pName, name) == 0) return &m_pParams[i];
    return nullptr;
}

// Fills a newly constructed definition. The fields are assigned without releasing earlier
// contents, so it is meant to run once per object. fallbackName may be null, in which case the
// definition can end up without a name.
void EffectInfo::SetupFromJson(const char* text, const char* fallbackName)
{
    RValue root;
    if (!JsonParse(root, text)) {
        ZTError("JSON parse error");
        return;
    }
    // Valid JSON that is not an object, such as a bare number, leaves the definition as
    // constructed: no name, no target and no parameters.
    if (KindOf(root) != VALUE_OBJECT || root.pObj == nullptr) {
        FREE_RValue(&root);
        return;
    }
    ZTObjectBase* object = root.pObj;
    // The parsed struct is referenced only from here while it is read.
    CContextStackScope holder(object);

    m_pName = GetObjectString(object, "name", nullptr, nullptr);
    // A name inside the JSON takes precedence over the fallback, so m_pName can differ from the
    // key in the manager's table. The target below is derived from m_pName, not from the key.
    if (m_pName == nullptr && fallbackName != nullptr) m_pName = ZTStrDup(fallbackName);
    m_pDisplayName = GetObjectString(object, "displayname", nullptr, nullptr);
    bool hasType = false;
    // hasType separates an absent type from an unusable one. Absent, the kind comes from the name;
    // present but unknown, or not text, m_kind keeps its constructed value.
    char* type = GetObjectString(object, "type", nullptr, &hasType);
    if (type != nullptr && std::strcmp(type, "filter") == 0) m_kind = eEffectKind_Filter;
    else if (type != nullptr && std::strcmp(type, "effect") == 0) m_kind = eEffectKind_Effect;
    else if (!hasType) m_kind = KindFromName(m_pName);
    MemoryManager::Free(type);
    // An effect is run by the script of its own name, a filter by the shader named after it:
    // "_filter_blur" looks for "_filter_blur_shader". CreateNewEffectInstance resolves this text
    // each time it makes an instance.
    m_pTargetName = m_kind == eEffectKind_Effect ? ZTStrDup(m_pName != nullptr ? m_pName : "")
                                                 : Concat(m_pName, "_shader");

    // Borrowed from the parsed struct, so root must stay unreleased until the loop is done.
    RefDynamicArrayOfRValue* params = GetObjectArray(object, "parameters", nullptr);
    const int count = params != nullptr ? Array_GetLength(params) : 0;
    if (count > 0) {
        // Room for the full count is taken, although malformed or refused entries are skipped. If
        // the allocation fails, the definition simply has no parameters.
        m_pParams = static_cast<EffectParameterInfo*>(
            MemoryManager::Alloc(sizeof(EffectParameterInfo) * size_t(count), __FILE__, __LINE__, true));
        for (int i = 0; m_pParams != nullptr && i < count; ++i) {
            const RValue& entry = *Array_GetEntry(params, i);
            if (KindOf(entry) != VALUE_OBJECT || entry.pObj == nullptr) {
                dbg_csol->Output("Malformed parameter in filter/effect %s\n", m_pName != nullptr ? m_pName : "");
                continue;
            }
            // Accepted parameters are packed without gaps: if entry 1 of three is malformed,
            // entries 0 and 2 land in slots 0 and 1 and m_numParams ends at 2. A slot is used
            // again after a refusal, so it is reset before each read.
            EffectParameterInfo& p = m_pParams[m_numParams];
            p = EffectParameterInfo{};
            if (ReadParameter(entry.pObj, p, m_pName)) ++m_numParams;
            else p.Free();
        }
    }
    // Names and values were copied into the definition, so nothing kept here points into the
    // parsed struct.
    FREE_RValue(&root);
}

EffectsManager::EffectsManager()
{
    // Tells the table how to release the owned key and definition of an entry it deletes.
    m_effectInfos.m_DeleteValue = EffectsInfoDeleter;
}

// After FINALIZE_EffectsManager this finds an emptied table and no pool. It releases the pool's
// array but not the surfaces named in it; those are freed by Clean.
EffectsManager::~EffectsManager()
{
    FreeEffectInfos();
    MemoryManager::Free(m_pTempSurfaces);
}

void EffectsManager::FreeEffectInfos()
{
    for (int i = 0; i < m_effectInfos.m_curSize; ++i) {
        auto& e = m_effectInfos.m_elements[i];
        // A hash of 0 marks an unused slot. Released slots get the same mark, so a second call
        // passes over them and lookups no longer find them.
        if (e.hash == 0) continue;
        EffectsInfoDeleter(&e.k, &e.v);
        e.hash = 0;
    }
    m_effectInfos.m_numUsed = 0;
}

void FINALIZE_EffectsManager()
{
    // Layers give up their effects before the definitions go, because an EffectInstance keeps a
    // plain pointer to its EffectInfo.
    g_EffectsManager.Clean();
    g_EffectsManager.FreeEffectInfos();
}

void EffectsManager::StoreInfo(const char* name, EffectInfo* info)
{
    // The table gets its own copy of the name and takes ownership of info; the caller must not
    // delete it.
    m_effectInfos.Insert(ZTStrDup(name), info);
}

void EffectsManager::AddEffectInfo(const char* name, const char* text)
{
    if (name == nullptr) return;
    auto* info = new EffectInfo();
    // Stored first: a parse error raised below leaves an empty definition, never a lost one.
    StoreInfo(name, info);
    info->SetupFromJson(text, name);
}

EffectInfo* EffectsManager::GetEffectInfo(const char* name)
{
    if (name == nullptr) name = "";
    // The pointer returned is to the definition itself, not to its table slot, so it does not
    // depend on where the table keeps its entries.
    const int at = m_effectInfos.FindPositionCheckKey(const_cast<char*>(name));
    if (at >= 0) return m_effectInfos.m_elements[at].v;

    // A miss always produces a definition, so the function does not return null. Being cached, it
    // is built once per name: changing the global text later has no effect on a name already
    // looked up.
    auto* info = new EffectInfo();
    StoreInfo(name, info);
    RValue global, argument;
    SetUndefined(&global);
    // The definition of "_filter_glow" is looked for in the global variable "_filter_glow_info",
    // where a script can supply it as JSON text.
    std::string infoName = std::string(name) + "_info";
    MakeString(&argument, infoName.c_str());
    F_VariableGlobalGet(global, nullptr, nullptr, 1, &argument);
    FREE_RValue(&argument);
    if (KindOf(global) == VALUE_STRING) {
        // Released before the parse, which may raise its error.
        const std::string text = RValueText(&global);
        FREE_RValue(&global);
        dbg_csol->Output("Info string found for filter/effect \"%s\":\n%s\n", name, text.c_str());
        info->SetupFromJson(text.c_str(), name);
        return info;
    }
    FREE_RValue(&global);
    // With no text to read, the name alone decides kind and target, and the definition has no
    // parameters.
    info->m_pName = ZTStrDup(name);
    info->m_pDisplayName = ZTStrDup(name);
    info->m_kind = KindFromName(name);
    info->m_pTargetName = info->m_kind == eEffectKind_Effect ? ZTStrDup(name) : Concat(name, "_shader");
    return info;
}

// Reads a count at offset 4 and then, from offset 8, one 4-byte record offset per definition; a
// record is a name offset followed by a text offset. On a false return the definitions already
// added stay in the table.
bool EffectDefs_Load(uint8_t* chunk, uint32_t length, uint8_t* base)
{
    const CWadChunk c(chunk, length, base);
    int32_t count = 0;
    // The whole offset table is checked before the loop, so a count too large for the chunk is
    // refused up front. A count of 0 is valid and loads nothing.
    if (!c.Fits() || !c.I32(4, count) || count < 0 || !c.HasRecords(8, uint64_t(count), 4)) {
        dbg_csol->Output("The effect definitions do not fit the game data\n");
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        uint32_t record = 0, nameOffset = 0, textOffset = 0;
        const char* name = nullptr;
        const char* text = nullptr;
        // Slot i sits at 8 + 4 * i, so the fourth offset is read at 20.
        if (!c.U32(8 + 4 * size_t(i), record)) return false;
        if (record == 0) continue;  // an empty slot, as in the other tables
        if (!c.ImageHas(record, 2, 4)) {
            dbg_csol->Output("Effect definition %d lies outside the game data\n", i);
            return false;
        }
        // Copied bytewise, which needs no assumption about the alignment or type of the data
        // behind the pointer.
        std::memcpy(&nameOffset, c.ImageAt(record), 4);
        std::memcpy(&textOffset, c.ImageAt(record) + 4, 4);
        if (!c.Text(nameOffset, name) || !c.Text(textOffset, text)) {
            dbg_csol->Output("Effect definition %d names text outside the game data\n", i);
            return false;
        }
        if (name != nullptr) {
            g_EffectsManager.AddEffectInfo(name, text);
            continue;
        }
        // Without a record name the definition goes under its own.
        auto info = std::make_unique<EffectInfo>();
        // The key is known only after the parse, so the definition cannot be stored beforehand as
        // AddEffectInfo does. The unique_ptr owns it meanwhile and deletes it when it turns out to
        // have no name.
        info->SetupFromJson(text, nullptr);
        if (info->m_pName == nullptr) {
            dbg_csol->Output("Effect definition %d has no name and is skipped\n", i);
            continue;
        }
        // The name is copied first because the order in which the arguments of the next call are
        // evaluated is not fixed: reading it through info could come after release() had emptied
        // the pointer.
        const std::string own = info->m_pName;
        g_EffectsManager.StoreInfo(own.c_str(), info.release());
    }
    return true;
}

// ---------------------------------------------------------------------------
// Rooms and layers

void EffectsManager::Init()
{
    // Repeated calls do nothing until Clean resets the flag.
    if (m_initialised) return;
    if (m_pDummyInstance != nullptr) RemoveGlobalObject(m_pDummyInstance);
    // Has to exist before SetupEffectInfo, which creates effect objects with this instance as
    // their caller. It is registered as a global object for as long as the manager points to it.
    m_pDummyInstance = CInstance::Alloc(0.0f, 0.0f, 0, g_DummyObjectIndex, false);
    AddGlobalObject(m_pDummyInstance);
    SetupEffectInfo();
    m_initialised = true;
}

void EffectsManager::SetupEffectInfo()
{
    // Walks the stored data of every room, not just the running one.
    for (int r = 0; r < Room_Number(); ++r) {
        CRoom* room = Room_Data(r);
        if (room == nullptr) continue;
        for (CLayer* layer = room->m_Layers.m_pFirst; layer != nullptr; layer = layer->m_pNext) {
            if (layer->m_pInitialEffectInfo == nullptr) {
                // Layers with neither a description nor an effect or filter name are passed over.
                if (!StartsWith(layer->m_pName, "effect_") && !StartsWith(layer->m_pName, "filter_")) continue;
                // Called for its side effect: it puts the definition into the table under the
                // layer's name with an underscore in front.
                GetEffectInfo(std::string("_").append(layer->m_pName).c_str());
            }
            SetupLayerEffect(room, layer);
        }
    }
}

void EffectsManager::SetupRoomEffects(CRoom* room)
{
    // The layers of one room are set up in list order; those that describe no effect are left as
    // they are by SetupLayerEffect.
    room = RoomOr(room);
    if (room == nullptr) return;
    for (CLayer* layer = room->m_Layers.m_pFirst; layer != nullptr; layer = layer->m_pNext) SetupLayerEffect(room, layer);
}

void EffectsManager::SetupLayerEffect(CRoom* room, CLayer* layer)
{
    if (layer == nullptr) return;
    // A description takes priority over the layer's name, and its effect replaces whatever value
    // the layer already holds. The name route further down does not replace one.
    if (const CLayerEffectInfo* description = layer->m_pInitialEffectInfo) {
        EffectInstance* instance = CreateNewEffectInstance(description->m_pName, true);
        // Without its shader or script the layer keeps its present value and is not entered in the
        // room's list.
        if (instance == nullptr) return;
        StoreLayerEffect(layer, instance);
        // This ID list is what stepping, room events and cleaning walk, so a layer missing from it
        // would hold an effect that gets none of them.
        if (room != nullptr) room->AddEffectLayerID(layer->m_id);
        // The instance already carries its definition's default values, so the layer's own values
        // must be applied after creation to override them.
        for (int i = 0; i < description->m_numParams; ++i) {
            const CLayerEffectParam& p = description->m_pParams[i];
            instance->SetParam(p.m_pName, p.m_type, p.m_numElements, p.m_pValues);
        }
        // Overwrites the 0 that creation gave this member.
        SetObjectInt(instance->m_pObject, "hvAffectsSingleLayerOnly", description->m_bAffectsSingleLayerOnly ? 1 : 0);
        return;
    }
    if (!StartsWith(layer->m_pName, "effect_") && !StartsWith(layer->m_pName, "filter_")) return;
    // Keeps an effect the layer already holds, so running the setup again does not replace it.
    if (KindOf(layer->m_effect) != VALUE_UNDEFINED) return;
    // "filter_glow" becomes "_filter_glow", which without a definition text makes a filter using
    // the shader "_filter_glow_shader".
    EffectInstance* instance = CreateNewEffectInstance(std::string("_").append(layer->m_pName).c_str(), true);
    if (instance == nullptr) return;
    StoreLayerEffect(layer, instance);
    if (room != nullptr) room->AddEffectLayerID(layer->m_id);
    SetObjectInt(instance->m_pObject, "hvAffectsSingleLayerOnly", 0);
}

void EffectsManager::CleanLayerEffect(CRoom*, CLayer* layer)
{
    if (layer == nullptr) return;
    // Storing undefined makes the layer let go of its effect value. The layer's ID stays in the
    // room's list; CleanRoomEffects empties that list as a whole.
    RValue undefined;
    SetUndefined(&undefined);
    layer->SetEffect(&undefined);
}

void EffectsManager::CleanRoomEffects(CRoom* room)
{
    room = RoomOr(room);
    if (room == nullptr) return;
    // An ID whose layer is gone gives a null layer, which CleanLayerEffect ignores. The list is
    // cleared after the loop because the loop still reads from it.
    for (int i = 0; i < room->m_EffectLayerIDs.m_count; ++i)
        CleanLayerEffect(room, CLayerManager::GetLayerFromID(room, room->m_EffectLayerIDs.m_pItems[i]));
    room->ClearEffectLayerIDs();
}

void EffectsManager::ClearEffectsFromRooms()
{
    // Empty room slots must be filtered out here: CleanRoomEffects would take null to mean the
    // current room.
    for (int r = 0; r < Room_Number(); ++r)
        if (CRoom* room = Room_Data(r)) CleanRoomEffects(room);
}

void EffectsManager::Clean()
{
    // Puts the manager back to a state from which Init can run again. Definitions and the frame
    // counter are kept; the definitions are released separately by FreeEffectInfos.
    ClearEffectsFromRooms();
    if (m_pDummyInstance != nullptr) RemoveGlobalObject(m_pDummyInstance);
    m_pDummyInstance = nullptr;
    // Pooled surfaces are freed whether or not they are in use, so ids handed out by
    // AcquireTempSurface must not be used after this.
    for (int i = 0; i < m_numTempSurfaces; ++i) GR_Surface_Free(m_pTempSurfaces[i].id, false);
    MemoryManager::Free(m_pTempSurfaces);
    m_pTempSurfaces = nullptr;
    m_numTempSurfaces = m_maxTempSurfaces = 0;
    m_initialised = false;
}

// ---------------------------------------------------------------------------
// Effect objects

EffectInstance* EffectsManager::CreateNewEffectInstance(const char* name, bool)
{
    // The result is null for a null name, for a definition of neither kind, and when the shader or
    // script cannot be found. The definition stays cached even then, so a later call tries just
    // the target again.
    if (name == nullptr) return nullptr;
    EffectInfo* info = GetEffectInfo(name);
    ZTObjectBase* object = nullptr;
    if (info->m_kind == eEffectKind_Filter) {
        // The target name can be null when the definition's text was no JSON object; it is then
        // handled like a shader that was not found.
        const int shader = info->m_pTargetName != nullptr ? Shader_Find(info->m_pTargetName) : -1;
        if (shader < 0 || GetShader(shader) == nullptr) return nullptr;
        object = new FilterHost(GetShader(shader), info);
    } else if (info->m_kind == eEffectKind_Effect) {
        const int script = info->m_pTargetName != nullptr ? Script_Find_Id(info->m_pTargetName) : -1;
        if (script < 0) return nullptr;
        RValue made, id;
        SetUndefined(&made);
        MakeReal(&id, double(script));
        // Builds the struct by running the script as its constructor, with the dummy instance as
        // both self and other.
        F_JSNewHVLObject(made, m_pDummyInstance, m_pDummyInstance, 1, &id);
        // The constructor call may yield something other than an object, which leaves nothing to
        // wrap.
        if (KindOf(made) != VALUE_OBJECT || made.pObj == nullptr) {
            FREE_RValue(&made);
            return nullptr;
        }
        object = made.pObj;
        // Keeps the struct on the context stack while the dispose function and the instance are
        // created, before the instance refers to it.
        CContextStackScope holder(object);
        RValue dispose;
        dispose.pObj = JS_SetupFunction(F_Effect_dispose, 0, false);
        dispose.flags = 0;
        dispose.kind = VALUE_OBJECT;
        // Gives the script's struct a hidden member that leads back to its "cleanup" method. A
        // filter needs none, since FilterHost is a native object with its own Cleanup.
        object->Add("@@Dispose@@", dispose, 0);
        // The new instance references the object from here on.
        auto* instance = new EffectInstance(object, info, true);
        FREE_RValue(&made);
        // Defaults go in after the constructor has run, so they replace values the script gave to
        // members of the same names.
        instance->SetDefaultValues();
        SetObjectInt(object, "hvAffectsSingleLayerOnly", 0);
        return instance;
    } else {
        return nullptr;
    }
    // Filters end with the same two steps as scripts: parameter defaults first, then the
    // single-layer flag, which SetupLayerEffect may change.
    auto* instance = new EffectInstance(object, info, true);
    instance->SetDefaultValues();
    SetObjectInt(object, "hvAffectsSingleLayerOnly", 0);
    return instance;
}

void EffectsManager::StepEffectsForRoom(CRoom* room)
{
    // Meant to run once per frame: even without a room it ages the temporary surfaces and advances
    // the frame counter.
    room = RoomOr(room);
    if (room != nullptr) {
        for (int i = 0; i < room->m_EffectLayerIDs.m_count; ++i) {
            CLayer* layer = CLayerManager::GetLayerFromID(room, room->m_EffectLayerIDs.m_pItems[i]);
            if (layer == nullptr) continue;
            // A requested change of the enabled state takes effect here, also for layers that are
            // hidden and not stepped.
            layer->m_effectEnabled = layer->m_effectToBeEnabled;
            EffectInstance* effect = LayerEffect(layer);
            if (!layer->m_visible || !layer->m_effectEnabled || effect == nullptr ||
                effect->m_stepStamp == m_frameCounter)
                continue;
            // A shared instance is stepped once a frame, whichever layer meets it first.
            effect->m_stepStamp = m_frameCounter;
            // The stamp is set before the call, so the effect already counts as stepped while its
            // method runs.
            CallObjectFunc(effect->m_pObject, "step", 0, nullptr);
        }
    }
    // Runs before the counter moves on, so the ages of surfaces are measured against the frame
    // being finished.
    CleanupOldTempSurfaces();
    ++m_frameCounter;
}

void EffectsManager::ExecuteEffectEventsForRoom(const char* method, CRoom* room, bool visibleOnly)
{
    room = RoomOr(room);
    if (room == nullptr || method == nullptr) return;
    for (int i = 0; i < room->m_EffectLayerIDs.m_count; ++i) {
        CLayer* layer = CLayerManager::GetLayerFromID(room, room->m_EffectLayerIDs.m_pItems[i]);
        // Unlike stepping, this looks at neither the enabled state nor the step stamp: a disabled
        // effect is called too, and one shared by two layers is called twice.
        EffectInstance* effect = LayerEffect(layer);
        // A missing layer has already given a null effect, so m_visible is read only from a layer
        // that exists.
        if (effect == nullptr || (visibleOnly && !layer->m_visible)) continue;
        CallObjectFunc(effect->m_pObject, method, 0, nullptr);
    }
}

bool EffectsManager::IsRValueAnEffect(const RValue* value)
{
    return value != nullptr && KindOf(*value) == VALUE_OBJECT && value->pObj != nullptr &&
           value->pObj->m_kind == OBJECT_KIND_EFFECTINSTANCE;
}

// Looks through the instance to the object that does the work. The pointer is borrowed and can be
// null when the instance wraps nothing.
ZTObjectBase* EffectsManager::GetEffectFromRValue(const RValue* value)
{
    if (!IsRValueAnEffect(value)) return nullptr;
    return static_cast<EffectInstance*>(value->pObj)->m_pObject;
}

// ---------------------------------------------------------------------------
// Temporary surfaces

int EffectsManager::AcquireTempSurface(int width, int height)
{
    // Reuses a surface only when it is idle, still exists and has exactly the requested size. Its
    // old contents remain, so the user has to clear it if that matters.
    for (int i = 0; i < m_numTempSurfaces; ++i) {
        TempSurface& t = m_pTempSurfaces[i];
        if (t.inUse || t.width != width || t.height != height || !GR_Surface_Exists(t.id)) continue;
        t.inUse = true;
        return t.id;
    }
    // Capacity grows 1, 2, 4, 8. If the array is lost while growing, both counts go to 0 so that
    // no later loop walks a null pool.
    if (m_numTempSurfaces >= m_maxTempSurfaces) {
        const int capacity = m_maxTempSurfaces == 0 ? 1 : m_maxTempSurfaces * 2;
        MemoryManager::SetLength(reinterpret_cast<void**>(&m_pTempSurfaces), sizeof(TempSurface) * size_t(capacity),
                                 __FILE__, __LINE__);
        if (m_pTempSurfaces == nullptr) {
            m_numTempSurfaces = m_maxTempSurfaces = 0;
            return -1;
        }
        m_maxTempSurfaces = capacity;
    }
    const int id = GR_Surface_Create(width, height, -1);
    // Enters the pool already in use, so the release stamp of -1 is not looked at until
    // ReleaseTempSurface sets a real one. The caller has to release the id for it to be reused.
    m_pTempSurfaces[m_numTempSurfaces++] = {width, height, id, -1, true};
    return id;
}

void EffectsManager::ReleaseTempSurface(int id)
{
    for (int i = 0; i < m_numTempSurfaces; ++i) {
        TempSurface& t = m_pTempSurfaces[i];
        if (t.id != id) continue;
        // A second release is reported and leaves the first release's stamp alone, so it does not
        // lengthen the surface's life.
        if (!t.inUse) {
            dbg_csol->Output("Trying to release temp surface %d which isn't in use\n", id);
            continue;
        }
        // The surface itself is kept for reuse; CleanupOldTempSurfaces frees it once it has been
        // idle long enough.
        t.inUse = false;
        t.releaseStamp = m_frameCounter;
    }
}

void EffectsManager::CleanupOldTempSurfaces()
{
    for (int i = 0; i < m_numTempSurfaces;) {
        TempSurface& t = m_pTempSurfaces[i];
        // A released surface serves the frame of its release and the next one.
        const bool recent = t.inUse || int64_t(m_frameCounter) - int64_t(t.releaseStamp) <= 1;
        // An entry whose surface no longer exists is dropped even while marked in use.
        if (recent && GR_Surface_Exists(t.id)) {
            ++i;
            continue;
        }
        GR_Surface_Free(t.id, false);
        // The last entry moves into the gap and i stays put, so the moved entry is examined next.
        // Removing A from A, B, C leaves C, B; the pool's order carries no meaning.
        t = m_pTempSurfaces[--m_numTempSurfaces];
    }
}

// ---------------------------------------------------------------------------
// Members of script objects

RValue* GetObjectVar(ZTObjectBase* object, const char* name, bool* found)
{
    // Gives a pointer to the live member instead of a copy, so it must not be freed and should not
    // be held while code that may change the object runs. An unset cell counts as missing, whereas
    // one holding undefined counts as found.
    RValue* cell = object != nullptr && name != nullptr ? object->FindValue(name) : nullptr;
    if (cell != nullptr && cell->kind == VALUE_UNSET) cell = nullptr;
    if (found != nullptr) *found = cell != nullptr;
    return cell;
}

void GetObjectVar(RValue& result, ZTObjectBase* object, const char* name)
{
    // The result is overwritten without being released, so it must hold nothing on entry. The
    // caller frees what it gets back.
    SetUndefined(&result);
    if (object == nullptr || name == nullptr) return;
    CInstance* self = g_EffectsManager.m_pDummyInstance;
    RValue args[2];
    args[0].pObj = object;
    args[0].flags = 0;
    args[0].kind = VALUE_OBJECT;
    MakeString(&args[1], name);
    RValue exists;
    SetUndefined(&exists);
    // Goes through the runtime's own variable functions, with the dummy instance as caller. A
    // missing member skips the read and leaves the result undefined.
    F_VariableInstanceExists(exists, self, self, 2, args);
    if (REAL_RValue(&exists) > 0.5) F_VariableInstanceGet(result, self, self, 2, args);
    FREE_RValue(&exists);
    // The name is a string made here and is released; args[0] merely borrows the object and is
    // not.
    FREE_RValue(&args[1]);
}

char* GetObjectString(ZTObjectBase* object, const char* name, const char* defaultValue, bool* found)
{
    RValue value;
    GetObjectVar(value, object, name);
    // found tells a missing member from one of the wrong kind. "type": 5 gives null with found
    // true, and the default is used only when the member is undefined. Text returned is a copy the
    // caller frees.
    if (found != nullptr) *found = KindOf(value) != VALUE_UNDEFINED;
    char* text = nullptr;
    if (KindOf(value) == VALUE_STRING) text = ZTStrDup(RValueText(&value));
    else if (KindOf(value) == VALUE_UNDEFINED && defaultValue != nullptr) text = ZTStrDup(defaultValue);
    FREE_RValue(&value);
    return text;
}

int32_t GetObjectInt(ZTObjectBase* object, const char* name, int32_t defaultValue, bool* found)
{
    RValue value;
    GetObjectVar(value, object, name);
    if (found != nullptr) *found = KindOf(value) != VALUE_UNDEFINED;
    const double d = NumberOf(value);
    FREE_RValue(&value);
    // Here a member of the wrong kind also yields the default, unlike in GetObjectString, although
    // found is still true for it.
    return std::isnan(d) ? defaultValue : RealToInt32(d);
}

float GetObjectFloat(ZTObjectBase* object, const char* name, float defaultValue, bool* found)
{
    RValue value;
    GetObjectVar(value, object, name);
    if (found != nullptr) *found = KindOf(value) != VALUE_UNDEFINED;
    // The number is taken out before the value is released.
    const double d = NumberOf(value);
    FREE_RValue(&value);
    return std::isnan(d) ? defaultValue : float(d);
}

RefDynamicArrayOfRValue* GetObjectArray(ZTObjectBase* object, const char* name, bool* found)
{
    RValue value;
    GetObjectVar(value, object, name);
    // A member holding undefined is reported as not found; one of another kind is reported as
    // found but gives null.
    if (found != nullptr) *found = KindOf(value) != VALUE_UNDEFINED;
    // The member keeps holding the array after the copy read here is released.
    RefDynamicArrayOfRValue* array = KindOf(value) == VALUE_ARRAY ? value.pRefArray : nullptr;
    FREE_RValue(&value);
    return array;
}

void CallObjectFunc(ZTObjectBase* object, const char* name, int argc, RValue* args)
{
    RValue* method = GetObjectVar(object, name, nullptr);
    // A missing member, or one that is no script reference, is skipped quietly, so an effect can
    // define just the methods it needs, such as "step" without any room events.
    if (method == nullptr || KindOf(*method) != VALUE_OBJECT || method->pObj == nullptr ||
        method->pObj->m_kind != OBJECT_KIND_SCRIPTREF)
        return;
    // The member may be replaced while the method runs.
    RValue callee, result;
    COPY_RValue(&callee, method);
    SetUndefined(&result);
    // The object itself becomes self, so the method's members resolve to it. The return value is
    // dropped, and args remain the caller's to release.
    Call_RValue(reinterpret_cast<CInstance*>(object), result, &callee, argc, args);
    FREE_RValue(&result);
    FREE_RValue(&callee);
}
