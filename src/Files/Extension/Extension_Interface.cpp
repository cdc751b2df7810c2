// The runner services handed to native libraries, and the small adapters
// that give some of them a shape a library can call.
#include "Files/Extension/Extension_Interface.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Base/Text_Encoding.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Extension/Extension_Class.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Support.h"
#include "Files/IO/LoadSave.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Run/Run_Async.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Time/Timing.h"
#include "Platform/Mutex.h"
#include "macos/Mac_Paths.h"
#include "macos/Mac_Panels.h"

// A runner word handed to libraries; the runner itself never sets it.
int32_t g_LiveConnection = 0;

void Extension_COPY_RValue(RValue* dest, const RValue* src)
{
    // Copying a value onto itself must stop here: the release below would destroy the contents
    // before they could be copied.
    if (dest == nullptr || src == nullptr || dest == src) return;
    FREE_RValue(dest);
    COPY_RValue(dest, src);
}

int KIND_RValue(const RValue* value) { return static_cast<int>(value->kind & MASK_KIND_RVALUE); }

namespace {

// Formats in two passes: the first only measures the text, the second writes it into a block of
// exactly that size, so long messages are not cut.
void ReleaseConsoleOutput(const char* format, ...)
{
    if (format == nullptr) return;
    va_list args;
    va_start(args, format);
    va_list measure;
    // A va_list can be walked only once, so the measuring pass uses its own copy and leaves args
    // fresh for the second pass.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // vsnprintf returns a negative length on a formatting error; then nothing is printed, but
    // va_end below still runs.
    if (length >= 0) {
        char* text = static_cast<char*>(ZTAlloc(static_cast<size_t>(length) + 1));
        std::vsnprintf(text, static_cast<size_t>(length) + 1, format, args);
        // The finished text goes through "%s", because a percent sign in it would otherwise be
        // read as a new format.
        rel_csol->Output("%s", text);
        ZTFree(text);
    }
    va_end(args);
}

double RealOf(const RValue* value) { return REAL_RValue(value); }

// After the release the value is marked undefined, so its old kind no longer refers to contents
// that were let go.
void ReleaseToUndefined(RValue* value)
{
    FREE_RValue(value);
    SetUndefined(value);
}

void CreateString(RValue* value, const char* text) { ZTCreateString(value, text); }

// Puts a new array in value and appends the numbers in order, so reals[0] comes first. With a
// count of 0 or less nothing is appended and reals is not read.
void CreateRealArray(RValue* value, const double* reals, int count)
{
    RefDynamicArrayOfRValue* array = Result_NewArray(*value);
    for (int i = 0; i < count; ++i) {
        RValue element;
        MakeReal(&element, reals[i]);
        AddRValueToArray(array, &element);
    }
}

void* CreateSpriteAsync(int* index, int xOrigin, int yOrigin, int frames, int flags)
{
    return ZTCreateSpriteAsync(index, xOrigin, yOrigin, frames, flags);
}

// A null name becomes the empty text. The library owns the returned mutex and gives it back
// through DeleteNamedMutex, where null does nothing.
Mutex* NewNamedMutex(const char* name) { return new Mutex(name != nullptr ? name : ""); }
void DeleteNamedMutex(Mutex* mutex) { delete mutex; }
// Null is ignored here and in UnlockNamedMutex, so a library whose mutex was not created can still
// call the pair.
void LockNamedMutex(Mutex* mutex)
{
    if (mutex != nullptr) mutex->Lock();
}
void UnlockNamedMutex(Mutex* mutex)
{
    if (mutex != nullptr) mutex->Unlock();
}

// A table entry needs one fixed signature, so each of these three adapters picks the
// F_DsMapAdd_Internal overload for its value type.
bool DsMapAddDouble(int map, const char* key, double value) { return F_DsMapAdd_Internal(map, key, value); }
bool DsMapAddString(int map, const char* key, const char* value) { return F_DsMapAdd_Internal(map, key, value); }
bool DsMapAddInt64(int map, const char* key, int64_t value) { return F_DsMapAdd_Internal(map, key, value); }

// Gives the library its own copy of the bytes, which it must release with ZTFree. An empty buffer
// still returns true, with null data and length 0; on false the outputs are left untouched.
bool CopyBufferContents(int id, uint8_t** data, int* length)
{
    // The lock covers both the lookup and the copy, so no other holder of this mutex can resize or
    // delete the buffer between the two.
    MutexLock lock(g_pBufferMutex);
    IBuffer* buffer = GetIBuffer(id);
    if (buffer == nullptr || data == nullptr || length == nullptr) return false;
    const int size = buffer->GetSize();
    *data = nullptr;
    *length = 0;
    if (size > 0 && buffer->GetData() != nullptr) {
        *data = static_cast<uint8_t*>(ZTAlloc(static_cast<size_t>(size)));
        std::memcpy(*data, buffer->GetData(), static_cast<size_t>(size));
        *length = size;
    }
    return true;
}

// Copies size bytes to the given offset of the buffer and returns -1 when no buffer has that id;
// other results come straight from CopyMemoryToBuffer.
int WriteIntoBuffer(int id, const uint8_t* bytes, int size, int offset)
{
    MutexLock lock(g_pBufferMutex);
    IBuffer* buffer = GetIBuffer(id);
    if (buffer == nullptr) return -1;
    // The wrap argument is taken from the buffer's own format, so the caller does not have to know
    // which kind it is writing to.
    return IBuffer::CopyMemoryToBuffer(buffer, bytes, size, 0, size, offset, true,
                                       buffer->GetFormat() == eBuffer_Format_Wrap, false);
}

int NewBuffer(int size, int format, int alignment)
{
    // Libraries know the format only as a plain integer, which must be one of the eBuffer_Format
    // values.
    return CreateBuffer(size, static_cast<eBuffer_Format>(format), alignment);
}

IBuffer* BufferOfId(int id) { return GetIBuffer(id); }
// A null buffer gives -1, which cannot be mistaken for position 0 at the start. BufferOfId may
// return null, so its result can be passed straight in.
int BufferPosition(IBuffer* buffer) { return buffer != nullptr ? buffer->Tell() : -1; }
uint8_t* BufferData(IBuffer* buffer) { return buffer != nullptr ? buffer->GetData() : nullptr; }

// LoadSave reports success as 0, while libraries expect true, hence the comparison here and in
// MakeSaveFileName.
bool MakeBundleFileName(char* out, int size, const char* name)
{
    return LoadSave::_GetBundleFileName(out, size, name) == 0;
}
bool MakeSaveFileName(char* out, int size, const char* name) { return LoadSave::_GetSaveFileName(out, size, name) == 0; }

bool EncodeBase64Bounded(const void* data, int count, char* out, int size)
{
    // Base64 turns each started group of 3 bytes into 4 characters, and one more group of 4 is
    // kept free for the end. For 10 bytes there are 4 groups, so size 20 passes (20/4 - 1 = 4) and
    // 19 is refused (4 - 1 = 3). Dividing size, rather than multiplying the groups, avoids an
    // overflow.
    if (size < 4 || count < 0 || size / 4 - 1 < (count + 2) / 3) return false;
    base64_encode(static_cast<const char*>(data), static_cast<unsigned>(count), out, static_cast<unsigned long>(size));
    return true;
}

// True when the path is on the list, else adds it.
bool OnListOrAdd(ZTWhitelistFilename** list, const char* path, bool directory)
{
    // Null also returns false, but adds nothing.
    if (path == nullptr) return false;
    if (directory ? IsDirectoryInWhitelist(*list, path) : IsFilenameInWhiteList(*list, path)) return true;
    // The list is passed by address, so adding an entry can change the head pointer that the
    // global holds.
    AddToWhiteList(list, path, directory);
    return false;
}
bool WhitelistLoadDirectory(const char* path) { return OnListOrAdd(&g_pLoadWhitelist, path, true); }
bool WhitelistLoadFile(const char* path) { return OnListOrAdd(&g_pLoadWhitelist, path, false); }
bool WhitelistSaveDirectory(const char* path) { return OnListOrAdd(&g_pSaveWhitelist, path, true); }
bool WhitelistSaveFile(const char* path) { return OnListOrAdd(&g_pSaveWhitelist, path, false); }
// This query and the next only look: a path that is not listed is not added, unlike in the four
// functions above. This one asks the load list, the next the save list.
bool LoadListHasDirectory(const char* path) { return IsDirectoryInWhitelist(g_pLoadWhitelist, path); }
bool SaveListHasFile(const char* path) { return IsFilenameInWhiteList(g_pSaveWhitelist, path); }
void AddToLoadList(const char* path, bool directory)
{
    if (path != nullptr) AddToWhiteList(&g_pLoadWhitelist, path, directory);
}

bool AddBoolToDsMapLocked(int map, const char* key, bool value)
{
    // The guard holds the data structure lock until the function returns, so the add is covered
    // too.
    DS_AutoMutex lock;
    return AddBoolToDsMap(map, key, value);
}

void AddValueToDsMapLocked(int map, const char* key, RValue* value)
{
    if (key == nullptr || value == nullptr) return;
    DS_AutoMutex lock;
    // The existence test and the add share one lock, so DestroyDsMapLocked cannot remove the map
    // between them. An unknown map id is ignored.
    if (GetDsMap(map) != nullptr) F_DsMapAdd_Internal(map, key, value);
}

void DestroyDsMapLocked(int map)
{
    DS_AutoMutex lock;
    DestroyDsMap(map);
}

// The gate for the struct adapters: null or a value of another kind gives null, which makes the
// setters do nothing and the lookups find nothing. The kind is masked first, so extra marks on the
// word do not hide a struct.
ZTObjectBase* StructOf(RValue* value)
{
    return value != nullptr && (value->kind & MASK_KIND_RVALUE) == VALUE_OBJECT ? value->pObj : nullptr;
}

void MakeEmptyStruct(RValue* value) { Result_NewGenericObject(*value, nullptr, nullptr); }

// The type of value selects the Add overload, so one body serves the bool, real, 64-bit and text
// setters.
template <typename T> void StructSet(RValue* object, const char* name, T value)
{
    ZTObjectBase* target = StructOf(object);
    if (target != nullptr && name != nullptr) target->Add(name, value, 0);
}
void StructSetBool(RValue* object, const char* name, bool value) { StructSet(object, name, value); }
void StructSetReal(RValue* object, const char* name, double value) { StructSet(object, name, value); }
void StructSetInt64(RValue* object, const char* name, int64_t value)
{
    // int64_t is a different type on different platforms; the cast settles which type Add
    // receives.
    StructSet(object, name, static_cast<long long>(value));
}
void StructSetString(RValue* object, const char* name, const char* text) { StructSet(object, name, text); }
void StructSetValue(RValue* object, const char* name, RValue* value)
{
    ZTObjectBase* target = StructOf(object);
    if (target != nullptr && name != nullptr && value != nullptr) target->Add(name, *value, 0);
}
// A 32-bit integer member keeps its kind (the struct's own int setter stores a real).
void StructSetInt(RValue* object, const char* name, int32_t value)
{
    RValue member;
    // The whole 64-bit word is cleared before the 32-bit part is written, so no stale bits are
    // left beside it. In the other order the clearing would wipe the value.
    member.v64 = 0;
    member.v32 = value;
    member.flags = 0;
    member.kind = VALUE_INT32;
    StructSetValue(object, name, &member);
}

RValue* StructFindValue(RValue* object, const char* name)
{
    ZTObjectBase* target = StructOf(object);
    return target != nullptr && name != nullptr ? target->FindValue(name) : nullptr;
}

// On entry *count is the room in names, on return the number stored; the result is the total
// number of members. With room for 2 and 5 members, 2 names are stored, *count becomes 2 and 5 is
// returned. Passing null names therefore only asks for the total.
int StructListMemberNames(RValue* object, const char** names, int* count)
{
    const ZTObjectBase* target = StructOf(object);
    const int room = count != nullptr && names != nullptr ? *count : 0;
    int stored = 0;
    // A struct that has no member map yet is treated as empty, the same as a value that is no
    // struct.
    if (target == nullptr || target->m_pVarMap == nullptr) {
        if (count != nullptr) *count = 0;
        return 0;
    }
    const CVarMap* map = target->m_pVarMap;
    // The walk covers the map's slots, not just its members, and a slot counts as used only when
    // its hash is above 0. Names come out in slot order, which callers must not take for the order
    // of adding.
    for (int i = 0; i < map->m_curSize && stored < room; ++i)
        if (map->m_elements[i].hash > 0) names[stored++] = Code_Variable_Find_Name(0, map->m_elements[i].k);
    if (count != nullptr) *count = stored;
    return map->m_numUsed;
}

// Returns the argument's own place in args, not a copy. The number of arguments is not known here,
// so index must be below it.
RValue* ArgumentAsStruct(RValue* args, int index)
{
    if (args != nullptr && index >= 0 && (args[index].kind & MASK_KIND_RVALUE) == VALUE_OBJECT) return &args[index];
    // The message counts arguments from 1, so index 0 is reported as argument 1. The kind is read
    // only when there is a place to read it from.
    ZTError("%s argument %d incorrect type (%s) expecting a struct (object)", g_pFunction != nullptr ? g_pFunction : "",
            index + 1, args != nullptr && index >= 0 ? KindName(&args[index]) : "undefined");
    return nullptr;
}

}  // namespace

// Clears the table and then assigns by member name, so the order of these lines does not matter:
// the struct's declaration decides each slot, and the compiler checks each signature. A new entry
// needs both its declaration and a line here, or it stays null.
void Extension_BuildInterface(ZTRunnerInterface* t)
{
    *t = ZTRunnerInterface{};
    t->ZTprintf = ZTprintf;
    t->ReleaseConsoleOutput = ReleaseConsoleOutput;
    t->ShowMessage = ShowMessage;
    t->ZTError = ZTError;
    t->ZTAlloc = ZTAlloc;
    t->ZTRealloc = ZTRealloc;
    t->ZTFree = ZTFree;
    t->ZTStrDup = ZTStrDup;
    t->ZTGetBool = ZTGetBool;
    t->ZTGetFloat = ZTGetFloat;
    t->ZTGetReal = ZTGetReal;
    t->ZTGetInt32 = ZTGetInt32;
    t->ZTGetUint32 = ZTGetUint32;
    t->ZTGetInt64 = ZTGetInt64;
    t->ZTGetPtr = ZTGetPtr;
    t->ZTGetPtrOrInt = ZTGetPtrOrInt;
    t->ZTGetString = ZTGetString;
    t->BOOL_RValue = BOOL_RValue;
    t->REAL_RValue = RealOf;
    t->PTR_RValue = PTR_RValue;
    t->INT64_RValue = INT64_RValue;
    t->INT32_RValue = INT32_RValue;
    t->HASH_RValue = HASH_RValue;
    t->SET_RValue = SET_RValue;
    t->GET_RValue = GET_RValue;
    // Libraries get the copy that releases dest first, so dest must already hold a valid value,
    // even if only undefined.
    t->COPY_RValue = Extension_COPY_RValue;
    t->KIND_RValue = KIND_RValue;
    t->ReleaseToUndefined = ReleaseToUndefined;
    t->ZTCreateString = CreateString;
    t->CreateRealArray = CreateRealArray;
    t->Script_Find_Id = Script_Find_Id;
    // Stated although the reset already made it null, so the assignments match the table entry for
    // entry.
    t->unused31 = nullptr;
    t->Code_Function_Find = Code_Function_Find;
    t->HTTP_Get = LoadSave::HTTP_Get;
    t->HTTP_Post = LoadSave::HTTP_Post;
    t->HTTP_Request = LoadSave::HTTP_Request;
    t->ASYNCFunc_SpriteAdd = ASYNCFunc_SpriteAdd;
    t->ASYNCFunc_SpriteCleanup = ASYNCFunc_SpriteCleanup;
    t->CreateSpriteAsync = CreateSpriteAsync;
    t->Timing_Time = Timing_Time;
    t->Timing_Sleep = Timing_Sleep;
    t->NewNamedMutex = NewNamedMutex;
    t->DeleteNamedMutex = DeleteNamedMutex;
    t->LockNamedMutex = LockNamedMutex;
    t->UnlockNamedMutex = UnlockNamedMutex;
    t->CreateAsynEventWithDSMap = CreateAsynEventWithDSMap;
    t->CreateAsynEventWithDSMapAndBuffer = CreateAsynEventWithDSMapAndBuffer;
    t->CreateDsMap = CreateDsMap;
    t->DsMapAddDouble = DsMapAddDouble;
    t->DsMapAddString = DsMapAddString;
    t->DsMapAddInt64 = DsMapAddInt64;
    t->CopyBufferContents = CopyBufferContents;
    t->WriteIntoBuffer = WriteIntoBuffer;
    t->CreateBuffer = NewBuffer;
    // This entry and the next are addresses of runner variables, so a library sees later changes
    // and can write them too.
    t->g_LiveConnection = &g_LiveConnection;
    t->g_HTTP_ID = &g_HTTP_ID;
    t->dsListCreate = dsListCreate;
    t->dsMapAddList = dsMapAddList;
    t->dsListAddMap = dsListAddMap;
    t->dsMapClear = dsMapClear;
    t->dsListClear = dsListClear;
    t->BundleFileExists = LoadSave::BundleFileExists;
    t->MakeBundleFileName = MakeBundleFileName;
    t->SaveFileExists = LoadSave::SaveFileExists;
    t->MakeSaveFileName = MakeSaveFileName;
    t->EncodeBase64Bounded = EncodeBase64Bounded;
    t->dsListAddInt64 = dsListAddInt64;
    t->WhitelistLoadDirectory = WhitelistLoadDirectory;
    t->WhitelistLoadFile = WhitelistLoadFile;
    t->WhitelistSaveDirectory = WhitelistSaveDirectory;
    t->WhitelistSaveFile = WhitelistSaveFile;
    t->KindName = KindName;
    t->AddBoolToDsMapLocked = AddBoolToDsMapLocked;
    t->AddValueToDsMapLocked = AddValueToDsMapLocked;
    t->DestroyDsMapLocked = DestroyDsMapLocked;
    t->MakeEmptyStruct = MakeEmptyStruct;
    t->StructSetBool = StructSetBool;
    t->StructSetReal = StructSetReal;
    t->StructSetInt = StructSetInt;
    t->StructSetValue = StructSetValue;
    t->StructSetString = StructSetString;
    // The next three entries work on different lists than their names tell: the directory test and
    // the add use the load list, the file test uses the save list.
    t->IsDirectoryInWhitelist = LoadListHasDirectory;
    t->IsFilenameInWhiteList = SaveListHasFile;
    t->AddToWhiteList = AddToLoadList;
    t->DirectoryExists = DirectoryExists;
    t->GetIBuffer = BufferOfId;
    t->BufferPosition = BufferPosition;
    t->BufferData = BufferData;
    t->GetSavePrePend = GetSavePrePend;
    // Two slots share one function, so a library may use either and gets the same result.
    t->StructSetIntAgain = StructSetInt;
    t->StructSetInt64 = StructSetInt64;
    t->StructFindValue = StructFindValue;
    t->StructListMemberNames = StructListMemberNames;
    t->ArgumentAsStruct = ArgumentAsStruct;
    t->extOptGetRValue = extOptGetRValue;
    t->extOptGetString = extOptGetString;
    t->extOptGetReal = extOptGetReal;
}
