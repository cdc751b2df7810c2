// The resource built-ins of paths, scripts, timelines, objects and rooms, and
// the look-up of assets by name.
#include "Files/Function/Function_Resource_Assets.h"

#include <cstring>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ARGUMENTS_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define ARGUMENTS_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define ARGUMENTS_POISON(p, n) ((void)(p), (void)(n))
#define ARGUMENTS_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#include "Files/Background/Background_Main.h"
#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/AssetNameIndex.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Function/Function_Support.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Sound/Audio_Sound.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Platform/MemoryManager.h"
#include "sequences/Sequence_Load.h"

extern bool g_isVarnel;

uint64_t g_AssetNamesStamp = 0;

namespace {

inline uint32_t ResourceAssetsKindOf(const RValue& value) { return value.kind & MASK_KIND_RVALUE; }

// The owners' name look-ups answer "<undefined>" for a missing asset.
const char* NameOrNull(const char* name)
{
    return name == nullptr || std::strcmp(name, "<undefined>") == 0 ? nullptr : name;
}

}  // namespace

// --- asset look-up

int ResourceGetTypeIndex(const char* name, eAssetType& kind)
{
    if (name == nullptr) return -1;
    struct Owner {
        eAssetType kind;
        int (*find)(const char*);
    };
    const Owner owners[] = {
        {eAssetType_Object, Object_Find},
        {eAssetType_Sprite, Sprite_Find},
        {eAssetType_Sound, Audio_Find},
        {g_isVarnel ? eAssetType_Tileset : eAssetType_Background, Background_Find},
        {eAssetType_Path, Path_Find},
        {eAssetType_Font, Font_Find},
        {eAssetType_Timeline, TimeLine_Find},
        {eAssetType_Script, Script_Find_Id},
        {eAssetType_Room, static_cast<int (*)(const char*)>(Room_Find)},
        {eAssetType_Shader, Shader_Find},
        {eAssetType_Sequence, Sequence_Find},
        {eAssetType_AnimCurve, AnimCurve_Find},
    };
    for (const Owner& owner : owners) {
        const int index = owner.find(name);
        if (index < 0) continue;
        kind = owner.kind;
        return index;
    }
    return -1;
}

const char* ResourceGetName(int index, eAssetType kind)
{
    switch (kind) {
    case eAssetType_Object: return Object_Exists(index) ? Object_Name(index) : nullptr;
    case eAssetType_Sprite: return Sprite_Exists(index) ? NameOrNull(Sprite_Name(index)) : nullptr;
    case eAssetType_Sound: return NameOrNull(Audio_Name(index));
    case eAssetType_Room: return NameOrNull(Room_Name(index));
    case eAssetType_Background:
    case eAssetType_Tileset: return NameOrNull(Background_Name(index));
    case eAssetType_Path: return NameOrNull(Path_Name(index));
    case eAssetType_Script: return Script_Exists(index) ? NameOrNull(Script_Id_Name(index)) : nullptr;
    case eAssetType_Font: return Font_Exists(index) ? NameOrNull(Font_Name(index)) : nullptr;
    case eAssetType_Timeline: return NameOrNull(TimeLine_Name(index));
    case eAssetType_Shader: return NameOrNull(Shader_Name(index));
    case eAssetType_Sequence: return Sequence_Exists(index) ? NameOrNull(Sequence_Name(index)) : nullptr;
    case eAssetType_AnimCurve: return AnimCurve_Exists(index) ? NameOrNull(AnimCurve_Name(index)) : nullptr;
    default: return nullptr;
    }
}

ZT_BUILTIN(F_ResourceGetIndex)
{
    if (ZTTooFewArgs(argc, 1)) return;
    eAssetType kind = eAssetType_None;
    Result_SetReal(result, ResourceGetTypeIndex(ZTGetString(args, 0), kind));
}

ZT_BUILTIN(F_ResourceGetType)
{
    if (ZTTooFewArgs(argc, 1)) return;
    eAssetType kind = eAssetType_None;
    if (ResourceGetTypeIndex(ZTGetString(args, 0), kind) < 0) kind = eAssetType_None;
    Result_SetReal(result, kind);
}

// --- paths

namespace {

// The delete built-ins: 1 when deleted; the error and 0 for a missing asset.
void DeleteChecked(RValue& result, RValue* args, bool (*exists)(int), bool (*erase)(int), const char* missing)
{
    Result_SetReal(result, 0.0);
    const int index = ZTGetInt32(args, 0);
    if (!exists(index)) {
        ZTError("%s", missing);
        return;
    }
    Result_SetReal(result, erase(index) ? 1.0 : 0.0);
}

CPath* PathArg(RValue* args, int i) { return Path_Data(ZTGetInt32(args, i)); }

void NameResult(RValue& result, const char* name) { Result_SetString(result, name != nullptr ? name : "<undefined>"); }

}  // namespace

ZT_BUILTIN(F_PathExists)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, Path_Exists(ZTGetInt32(args, 0)) ? 1.0 : 0.0);
}

ZT_BUILTIN(F_PathGetName)
{
    if (ZTTooFewArgs(argc, 1)) return;
    NameResult(result, Path_Name(ZTGetInt32(args, 0)));
}

ZT_BUILTIN(F_PathGetLength)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const CPath* path = PathArg(args, 0);
    Result_SetReal(result, path != nullptr ? double(path->GetPathLength()) : -1.0);
}

ZT_BUILTIN(F_PathGetKind)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const CPath* path = PathArg(args, 0);
    Result_SetReal(result, path != nullptr ? path->GetKind() : -1.0);
}

ZT_BUILTIN(F_PathGetClosed)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const CPath* path = PathArg(args, 0);
    Result_SetReal(result, path != nullptr && path->GetClosed() ? 1.0 : 0.0);
}

ZT_BUILTIN(F_PathGetPrecision)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const CPath* path = PathArg(args, 0);
    Result_SetReal(result, path != nullptr ? path->GetPrecision() : -1.0);
}

ZT_BUILTIN(F_PathGetNumber)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const CPath* path = PathArg(args, 0);
    Result_SetReal(result, path != nullptr ? path->GetCount() : -1.0);
}

ZT_BUILTIN(F_PathGetPointX)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const CPath* path = PathArg(args, 0);
    Result_SetReal(result, path != nullptr ? double(path->GetPoint(ZTGetInt32(args, 1)).x) : -1.0);
}

ZT_BUILTIN(F_PathGetPointY)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const CPath* path = PathArg(args, 0);
    Result_SetReal(result, path != nullptr ? double(path->GetPoint(ZTGetInt32(args, 1)).y) : -1.0);
}

ZT_BUILTIN(F_PathGetPointSpeed)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const CPath* path = PathArg(args, 0);
    Result_SetReal(result, path != nullptr ? double(path->GetPoint(ZTGetInt32(args, 1)).speed) : -1.0);
}

ZT_BUILTIN(F_PathGetX)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const CPath* path = PathArg(args, 0);
    Result_SetReal(result, path != nullptr ? double(path->XPosition(ZTGetFloat(args, 1))) : -1.0);
}

ZT_BUILTIN(F_PathGetY)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const CPath* path = PathArg(args, 0);
    Result_SetReal(result, path != nullptr ? double(path->YPosition(ZTGetFloat(args, 1))) : -1.0);
}

ZT_BUILTIN(F_PathGetSpeed)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const CPath* path = PathArg(args, 0);
    Result_SetReal(result, path != nullptr ? double(path->Speed(ZTGetFloat(args, 1))) : -1.0);
}

ZT_BUILTIN(F_PathSetKind)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (CPath* path = PathArg(args, 0)) {
        const int kind = ZTGetInt32(args, 1);
        path->SetKind(kind == 0 || kind == 1 ? kind : 0);
    }
}

ZT_BUILTIN(F_PathSetClosed)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (CPath* path = PathArg(args, 0)) path->SetClosed(ZTGetBool(args, 1));
}

ZT_BUILTIN(F_PathSetPrecision)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (CPath* path = PathArg(args, 0)) {
        const int precision = ZTGetInt32(args, 1);
        path->SetPrecision(precision < 0 ? 0 : precision > 8 ? 8 : precision);
    }
}

ZT_BUILTIN(F_PathAdd) { Result_SetReal(result, Path_Add()); }

ZT_BUILTIN(F_PathDuplicate)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, 0.0);
    const int index = ZTGetInt32(args, 0);
    if (!Path_Exists(index)) {
        ZTError("Trying to duplicate non-existing path.");
        return;
    }
    Result_SetReal(result, Path_Duplicate(index));
}

ZT_BUILTIN(F_PathAssign)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (!Path_Assign(ZTGetInt32(args, 0), ZTGetInt32(args, 1))) ZTError("Error assigning a path.");
}

ZT_BUILTIN(F_PathAppend)
{
    if (ZTTooFewArgs(argc, 2)) return;
    CPath* target = PathArg(args, 0);
    if (target == nullptr) {
        ZTError("Appending to non-existing path.");
        return;
    }
    const CPath* source = PathArg(args, 1);
    if (source == nullptr) {
        ZTError("Appending a non-existing path.");
        return;
    }
    target->Append(source);
}

ZT_BUILTIN(F_PathDelete)
{
    if (ZTTooFewArgs(argc, 1)) return;
    DeleteChecked(result, args, Path_Exists, Path_Delete, "Trying to delete non-existing path.");
}

ZT_BUILTIN(F_PathAddPoint)
{
    if (ZTTooFewArgs(argc, 4)) return;
    if (CPath* path = PathArg(args, 0)) path->AddPoint(ZTGetFloat(args, 1), ZTGetFloat(args, 2), ZTGetFloat(args, 3));
}

ZT_BUILTIN(F_PathInsertPoint)
{
    if (ZTTooFewArgs(argc, 5)) return;
    CPath* path = PathArg(args, 0);
    const int n = ZTGetInt32(args, 1);
    if (path != nullptr && n >= 0 && n <= path->GetCount())
        path->InsertPoint(n, ZTGetFloat(args, 2), ZTGetFloat(args, 3), ZTGetFloat(args, 4));
}

ZT_BUILTIN(F_PathChangePoint)
{
    if (ZTTooFewArgs(argc, 5)) return;
    CPath* path = PathArg(args, 0);
    const int n = ZTGetInt32(args, 1);
    if (path != nullptr && n >= 0 && n < path->GetCount())
        path->ChangePoint(n, ZTGetFloat(args, 2), ZTGetFloat(args, 3), ZTGetFloat(args, 4));
}

ZT_BUILTIN(F_PathDeletePoint)
{
    if (ZTTooFewArgs(argc, 2)) return;
    CPath* path = PathArg(args, 0);
    const int n = ZTGetInt32(args, 1);
    if (path != nullptr && n >= 0 && n < path->GetCount()) path->DeletePoint(n);
}

ZT_BUILTIN(F_PathClearPoints)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CPath* path = PathArg(args, 0)) path->Clear();
}

ZT_BUILTIN(F_PathReverse)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CPath* path = PathArg(args, 0)) path->Reverse();
}

ZT_BUILTIN(F_PathMirror)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CPath* path = PathArg(args, 0)) path->Mirror();
}

ZT_BUILTIN(F_PathFlip)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CPath* path = PathArg(args, 0)) path->Flip();
}

ZT_BUILTIN(F_PathRotate)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (CPath* path = PathArg(args, 0)) path->Rotate(ZTGetFloat(args, 1));
}

ZT_BUILTIN(F_PathReScale)
{
    if (ZTTooFewArgs(argc, 3)) return;
    if (CPath* path = PathArg(args, 0)) path->Scale(ZTGetFloat(args, 1), ZTGetFloat(args, 2));
}

ZT_BUILTIN(F_PathShift)
{
    if (ZTTooFewArgs(argc, 3)) return;
    if (CPath* path = PathArg(args, 0)) path->Shift(ZTGetFloat(args, 1), ZTGetFloat(args, 2));
}

// --- scripts

namespace {

// Arguments handed to a script or built-in by id: their own counted copies,
// released after the call.
class ArgumentBlock {
public:
    ArgumentBlock(const RValue* values, int count) : m_count(count > 0 ? count : 0)
    {
        m_values = m_count <= kInline ? m_inline : (m_heap.resize(size_t(m_count)), m_heap.data());
        for (int i = 0; i < m_count; ++i) {
            SetUndefined(&m_values[i]);
            COPY_RValue(&m_values[i], &values[i]);
        }
        // The slots past the count hold no argument: the address sanitizer
        // reports a handler that reads one.
        if (m_values == m_inline) ARGUMENTS_POISON(m_inline + m_count, sizeof(RValue) * size_t(kInline - m_count));
    }
    ~ArgumentBlock()
    {
        for (int i = 0; i < m_count; ++i) {
            FREE_RValue(&m_values[i]);
            SetUndefined(&m_values[i]);
        }
        ARGUMENTS_UNPOISON(m_inline, sizeof m_inline);
    }
    ArgumentBlock(const ArgumentBlock&) = delete;
    ArgumentBlock& operator=(const ArgumentBlock&) = delete;

    RValue* Values() { return m_values; }
    int Count() const { return m_count; }

private:
    static constexpr int kInline = 16;
    int m_count;
    RValue* m_values;
    RValue m_inline[kInline];
    std::vector<RValue> m_heap;
};

// Calls the built-in or script that id names with the block. A built-in's
// handler tests the count itself, as on every other road to it.
void ExecuteById(RValue& result, CInstance* self, CInstance* other, int id, ArgumentBlock& block)
{
    if (id >= 0 && id < FUNCTION_ID_SCRIPT_BASE && id < the_numb) {
        const RFunction& builtin = the_functions[id];
        ZTRunningBuiltin running(builtin.f_name);
        builtin.f_routine(result, self, other, block.Count(), block.Values());
        return;
    }
    if (!Script_Exists(id - FUNCTION_ID_SCRIPT_BASE) || id < FUNCTION_ID_SCRIPT_BASE) {
        ZTError("Trying to execute non-existing script.");
        return;
    }
    const int saved = g_ArgumentCount;
    g_ArgumentCount = block.Count();
    RValue value;
    SetUndefined(&value);
    DynamicArrayOfRValue arguments{block.Count(), block.Values()};
    Script_Perform(id, self, other, block.Count(), value, &arguments);
    g_ArgumentCount = saved;
    FREE_RValue(&result);
    result = value;
}

}  // namespace

ZT_BUILTIN(F_ScriptExists)
{
    if (ZTTooFewArgs(argc, 1)) return;
    int id = ZTGetInt32(args, 0);
    if (id >= FUNCTION_ID_SCRIPT_BASE) id -= FUNCTION_ID_SCRIPT_BASE;
    Result_SetReal(result, Script_Exists(id) ? 1.0 : 0.0);
}

ZT_BUILTIN(F_ScriptGetName)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (ResourceAssetsKindOf(args[0]) == VALUE_OBJECT && args[0].pObj != nullptr &&
        args[0].pObj->m_kind == OBJECT_KIND_SCRIPTREF) {
        auto* method = static_cast<CScriptRef*>(args[0].pObj);
        if (method->m_name == nullptr && method->m_compiled != nullptr) {
            if (const CScript* script = Script_FindCallZTC(reinterpret_cast<void*>(method->m_compiled)))
                method->m_name = script->m_pName;
        }
        if (method->m_name != nullptr) Result_SetString(result, method->m_name);
        return;
    }
    const int id = ZTGetInt32(args, 0);
    if (id < 0) {
        Result_SetString(result, "<undefined>");
    } else if (id < FUNCTION_ID_SCRIPT_BASE) {
        Result_SetString(result, id < the_numb ? the_functions[id].f_name : "<unknown>");
    } else {
        Result_SetString(result, Script_Id_Name(id));
    }
}

ZT_BUILTIN(F_ScriptExecute)
{
    // Without an id there is nothing to read: no script has one.
    const int id = argc > 0 ? ZTGetInt32(args, 0) : -1;
    ArgumentBlock block(args + 1, argc > 0 ? argc - 1 : 0);
    ExecuteById(result, self, other, id, block);
}

ZT_BUILTIN(F_ScriptExecuteExt)
{
    if (argc < 2) {
        ZTError("script_execute_ext : argument 2 is not an array");
        return;
    }
    RValue* elements = nullptr;
    int count = 0;
    const bool isArray = ResourceAssetsKindOf(args[1]) == VALUE_ARRAY && args[1].pRefArray != nullptr;
    if (isArray) {
        elements = args[1].pRefArray->m_Array;
        count = elements != nullptr ? Array_GetLength(args[1].pRefArray) : 0;
    }
    if (argc >= 3) {
        const int offset = ZTGetInt32(args, 2);
        if (offset < 0 || offset > count) {
            ZTError("array base offset %d is out of range 0..%d", offset, count);
            return;
        }
        count -= offset;
        if (elements != nullptr) elements += offset;
        if (argc >= 4) {
            const int wanted = ZTGetInt32(args, 3);
            if (wanted < count) count = wanted < 0 ? 0 : wanted;
        }
    }
    if (!isArray) {
        ZTError("script_execute_ext : argument 2 is not an array");
        return;
    }
    ArgumentBlock block(elements, count);
    ExecuteById(result, self, other, ZTGetInt32(args, 0), block);
}

// --- timelines

ZT_BUILTIN(F_TimeLineExists)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, TimeLine_Exists(ZTGetInt32(args, 0)) ? 1.0 : 0.0);
}

ZT_BUILTIN(F_TimeLineGetName)
{
    if (ZTTooFewArgs(argc, 1)) return;
    NameResult(result, TimeLine_Name(ZTGetInt32(args, 0)));
}

ZT_BUILTIN(F_TimeLineAdd) { Result_SetReal(result, TimeLine_Add()); }

ZT_BUILTIN(F_TimeLineDelete)
{
    if (ZTTooFewArgs(argc, 1)) return;
    DeleteChecked(result, args, TimeLine_Exists, TimeLine_Delete, "Trying to delete non-existing timeline.");
}

ZT_BUILTIN(F_TimeLineMomentClear)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (CTimeLine* timeline = TimeLine_Data(ZTGetInt32(args, 0))) timeline->DeleteMoment(ZTGetInt32(args, 1));
}

ZT_BUILTIN(F_TimeLineClearAll)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CTimeLine* timeline = TimeLine_Data(ZTGetInt32(args, 0))) timeline->Clear();
}

ZT_BUILTIN(F_TimeLineMomentAdd) { dbg_csol->Output("timeline_moment_add :: deprecated function\n"); }

ZT_BUILTIN(F_TimeLineMomentAddScript)
{
    if (ZTTooFewArgs(argc, 3)) return;
    CTimeLine* timeline = TimeLine_Data(ZTGetInt32(args, 0));
    if (timeline == nullptr) return;
    const int step = ZTGetInt32(args, 1);
    const int script = IsFunctionValue(&args[2]) && ResourceAssetsKindOf(args[2]) == VALUE_OBJECT ? MethodGetIndex(&args[2])
                                                                                   : ZTGetInt32(args, 2);
    if (timeline->Find(step) < 0)
        timeline->AddMomentScript(step, script);
    else
        timeline->MakeMomentScript(step, script);
}

ZT_BUILTIN(F_TimeLineSize)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const CTimeLine* timeline = TimeLine_Data(ZTGetInt32(args, 0));
    Result_SetReal(result, timeline != nullptr ? timeline->GetCount() : -1.0);
}

ZT_BUILTIN(F_TimeLineMaxMoment)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const CTimeLine* timeline = TimeLine_Data(ZTGetInt32(args, 0));
    if (timeline == nullptr) {
        Result_SetReal(result, -1.0);
        return;
    }
    const int count = timeline->GetCount();
    Result_SetReal(result, count > 0 ? timeline->GetStep(count - 1) : 0.0);
}

// --- objects

namespace {

CObjectHV* ObjectArg(RValue* args, int i) { return Object_Data(ZTGetInt32(args, i)); }

void SetObjectFlag(RValue* args, uint32_t bit)
{
    CObjectHV* object = ObjectArg(args, 0);
    if (object == nullptr) return;
    if (ZTGetBool(args, 1))
        object->m_Flags |= bit;
    else
        object->m_Flags &= ~bit;
}

double FlagResult(RValue* args, uint32_t bit)
{
    const CObjectHV* object = ObjectArg(args, 0);
    return object != nullptr && (object->m_Flags & bit) != 0 ? 1.0 : 0.0;
}

// Events taken out of objects at run time: one may be the event running now,
// so they stay allocated until the program ends.
std::vector<CEvent*>& RetiredEvents()
{
    static std::vector<CEvent*> s_retired;
    return s_retired;
}

}  // namespace

ZT_BUILTIN(F_ObjectExists)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, Object_Exists(ZTGetInt32(args, 0)) ? 1.0 : 0.0);
}

ZT_BUILTIN(F_ObjectGetName)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int index = ZTGetInt32(args, 0);
    NameResult(result, Object_Exists(index) ? Object_Name(index) : nullptr);
}

ZT_BUILTIN(F_ObjectGetSprite)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const CObjectHV* object = ObjectArg(args, 0);
    Result_SetReal(result, object != nullptr ? object->m_SpriteIndex : -1.0);
}

ZT_BUILTIN(F_ObjectGetSolid)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, FlagResult(args, OBJECT_FLAG_SOLID));
}

ZT_BUILTIN(F_ObjectGetVisible)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, FlagResult(args, OBJECT_FLAG_VISIBLE));
}

ZT_BUILTIN(F_ObjectGetPersistent)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, FlagResult(args, OBJECT_FLAG_PERSISTENT));
}

ZT_BUILTIN(F_ObjectGetMask)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const CObjectHV* object = ObjectArg(args, 0);
    Result_SetReal(result, object != nullptr ? object->m_MaskIndex : -1.0);
}

ZT_BUILTIN(F_ObjectGetParent)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const CObjectHV* object = ObjectArg(args, 0);
    Result_SetReal(result, object != nullptr ? object->m_ParentIndex : -1.0);
}

ZT_BUILTIN(F_ObjectGetPhysics)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const CObjectHV* object = ObjectArg(args, 0);
    Result_SetReal(result, object != nullptr && object->m_UsesPhysics ? 1.0 : 0.0);
}

ZT_BUILTIN(F_ObjectIsAncestor)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Result_SetReal(result, 0.0);
    const CObjectHV* object = ObjectArg(args, 0);
    if (object == nullptr) return;
    const int ancestor = ZTGetInt32(args, 1);
    // A chain is never longer than the number of objects.
    for (int steps = g_ObjectNumber + 1; steps-- > 0;) {
        if (object->m_ParentIndex == ancestor) {
            Result_SetReal(result, 1.0);
            return;
        }
        object = Object_Data(object->m_ParentIndex);
        if (object == nullptr) return;
    }
}

ZT_BUILTIN(F_ObjectSetSprite)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (CObjectHV* object = ObjectArg(args, 0)) object->m_SpriteIndex = ZTGetInt32(args, 1);
}

ZT_BUILTIN(F_ObjectSetSolid)
{
    if (ZTTooFewArgs(argc, 2)) return;
    SetObjectFlag(args, OBJECT_FLAG_SOLID);
}

ZT_BUILTIN(F_ObjectSetVisible)
{
    if (ZTTooFewArgs(argc, 2)) return;
    SetObjectFlag(args, OBJECT_FLAG_VISIBLE);
}

ZT_BUILTIN(F_ObjectSetPersistent)
{
    if (ZTTooFewArgs(argc, 2)) return;
    SetObjectFlag(args, OBJECT_FLAG_PERSISTENT);
}

ZT_BUILTIN(F_ObjectSetMask)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (CObjectHV* object = ObjectArg(args, 0)) object->m_MaskIndex = ZTGetInt32(args, 1);
}

ZT_BUILTIN(F_ObjectSetParent)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int index = ZTGetInt32(args, 0);
    const int parentIndex = ZTGetInt32(args, 1);
    CObjectHV* object = Object_Data(index);
    if (index == parentIndex || object == nullptr) return;
    object->ClearParentEvents();
    if (parentIndex < 0) {
        object->m_ParentIndex = -1;
        object->m_pParent = nullptr;
    } else {
        CObjectHV* parent = Object_Data(parentIndex);
        if (parent == nullptr) {
            ZTError("Setting a non-existing parent.");
        } else if (parent->IsDecendentOf(index)) {
            ZTError("Creating a cycle in the parent relation.");
        } else {
            object->m_ParentIndex = parentIndex;
            object->m_pParent = parent;
            Create_Object_Lists();
        }
    }
    object->CopyParentEvents();
}

ZT_BUILTIN(F_ObjectAdd) { Result_SetReal(result, Object_Add()); }

ZT_BUILTIN(F_ObjectDelete)
{
    if (ZTTooFewArgs(argc, 1)) return;
    DeleteChecked(result, args, Object_Exists, Object_Delete, "Trying to delete non-existing object.");
}

ZT_BUILTIN(F_ObjectEventClear)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const int index = ZTGetInt32(args, 0);
    CObjectHV* object = Object_Data(index);
    if (object == nullptr) return;
    const int type = ZTGetInt32(args, 1);
    const int sub = ZTGetInt32(args, 2);
    if (type < 0 || type > MAX_EVENT_TYPE) return;
    CEvent* event = object->GetEventDirect(type, sub);
    if (event == nullptr) return;
    // Children that inherited the event hold the same record.
    const uint64_t key = EventKey(type, sub);
    for (int i = 0; i < g_ObjectNumber; ++i) {
        CObjectHV* holder = Object_Data(i);
        if (holder == nullptr || holder->m_pEvents == nullptr) continue;
        const int position = holder->m_pEvents->FindPositionCheckKey(key);
        if (position >= 0 && holder->m_pEvents->m_elements[position].v == event) holder->m_pEvents->DeleteCheckKey(key);
    }
    RetiredEvents().push_back(event);
    Create_Object_Lists();
}

ZT_BUILTIN(F_ObjectEventAdd) { dbg_csol->Output("object_event_add :: deprecated function\n"); }

// --- rooms

namespace {

CRoom* RoomArg(RValue* args, int i) { return Room_Data(ZTGetInt32(args, i)); }

// The view of a room, or null for a missing room or a number outside 0..7.
CViewHV* ViewArg(RValue* args)
{
    CRoom* room = RoomArg(args, 0);
    const int view = ZTGetInt32(args, 1);
    return room != nullptr && view >= 0 && view < ROOM_VIEWS ? &room->m_Views[view] : nullptr;
}

}  // namespace

ZT_BUILTIN(F_RoomExists)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, Room_Exists(ZTGetInt32(args, 0)) ? 1.0 : 0.0);
}

ZT_BUILTIN(F_RoomGetName)
{
    if (ZTTooFewArgs(argc, 1)) return;
    NameResult(result, Room_Name(ZTGetInt32(args, 0)));
}

ZT_BUILTIN(F_RoomSetWidth)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (CRoom* room = RoomArg(args, 0)) room->m_width = ZTGetInt32(args, 1);
}

ZT_BUILTIN(F_RoomSetHeight)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (CRoom* room = RoomArg(args, 0)) room->m_height = ZTGetInt32(args, 1);
}

ZT_BUILTIN(F_RoomSetCaption)
{
    if (ZTTooFewArgs(argc, 2)) return;
    CRoom* room = RoomArg(args, 0);
    if (room == nullptr) return;
    const char* caption = ZTGetString(args, 1);
    char* copy = ZTStrDup(caption != nullptr ? caption : "");
    MemoryManager::Free(room->m_pCaption);
    room->m_pCaption = copy;
}

ZT_BUILTIN(F_RoomSetPersistent)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (CRoom* room = RoomArg(args, 0)) room->m_Persistent = ZTGetBool(args, 1);
}

ZT_BUILTIN(F_RoomSetBackgroundColor)
{
    if (ZTTooFewArgs(argc, 3)) return;
    CRoom* room = RoomArg(args, 0);
    if (room == nullptr) return;
    room->m_colour = uint32_t(ZTGetInt32(args, 1));
    room->m_showColour = ZTGetBool(args, 2);
}

ZT_BUILTIN(F_RoomSetViewport)
{
    if (ZTTooFewArgs(argc, 7)) return;
    CViewHV* view = ViewArg(args);
    if (view == nullptr) return;
    view->visible = ZTGetBool(args, 2);
    view->portX = ZTGetInt32(args, 3);
    view->portY = ZTGetInt32(args, 4);
    view->portW = ZTGetInt32(args, 5);
    view->portH = ZTGetInt32(args, 6);
}

ZT_BUILTIN(F_RoomGetViewport)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const CViewHV* view = ViewArg(args);
    if (view == nullptr) {
        CreateArray(&result, 5, 0.0, 0.0, 0.0, 0.0, 0.0);
        return;
    }
    CreateArray(&result, 5, view->visible ? 1.0 : 0.0, double(view->portX), double(view->portY), double(view->portW),
                double(view->portH));
}

ZT_BUILTIN(F_RoomSetViewEnabled)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (CRoom* room = RoomArg(args, 0)) room->m_enableViews = ZTGetBool(args, 1);
}

ZT_BUILTIN(F_RoomGetCamera)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const CViewHV* view = ViewArg(args);
    Result_SetReal(result, view != nullptr ? view->cameraId : -1.0);
}

ZT_BUILTIN(F_RoomSetCamera)
{
    if (ZTTooFewArgs(argc, 3)) return;
    if (CViewHV* view = ViewArg(args)) view->cameraId = ZTGetInt32(args, 2);
}

ZT_BUILTIN(F_RoomAdd) { Result_SetReal(result, Room_Add()); }

ZT_BUILTIN(F_RoomDuplicate)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int copy = Room_Duplicate(ZTGetInt32(args, 0));
    Result_SetReal(result, copy);
    const CRoom* room = Room_Data(copy);
    if (room == nullptr) return;
    // The copy's cameras belong to it now, not to the room that ends next.
    for (const CViewHV& view : room->m_Views)
        if (view.cameraId != -1 && g_CM.GetCamera(view.cameraId) != nullptr) Camera_SetPersistent(view.cameraId, true);
}

ZT_BUILTIN(F_RoomAssign)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (!Room_Assign(ZTGetInt32(args, 0), ZTGetInt32(args, 1))) ZTError("Error assigning a room.");
}

ZT_BUILTIN(F_RoomInstanceAdd)
{
    if (ZTTooFewArgs(argc, 4)) return;
    FREE_RValue(&result);
    CRoom* room = RoomArg(args, 0);
    if (room == nullptr) {
        result.v64 = ~uint64_t(0);
        result.flags = 0;
        result.kind = VALUE_REF;
        return;
    }
    MakeInstanceRef(&result, room->AddInstanceToStorage(ZTGetFloat(args, 1), ZTGetFloat(args, 2), ZTGetInt32(args, 3)));
}

ZT_BUILTIN(F_RoomInstanceClear)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CRoom* room = RoomArg(args, 0)) room->ClearStorageInstances();
}
