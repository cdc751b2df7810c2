// The table of runner services a native extension receives at its
// initialisation: 97 pointer-sized entries in a fixed order that compiled
// libraries rely on. A library includes this header; it names only plain C
// types and forward-declared runner classes.
#pragma once

#include <cstddef>
#include <cstdint>

// Declarations are enough because the table only passes pointers to these types; a library cannot
// look inside them without their full definitions.
struct RValue;
class CInstance;
class ZTObjectBase;
class HTTP_REQ_CONTEXT;
class Mutex;
class IBuffer;

using PFUNC_async = int (*)(HTTP_REQ_CONTEXT* context, void* user, int* mapOut);
using PFUNC_cleanup = void (*)(HTTP_REQ_CONTEXT* context);

// Structs are passed as the value that holds them.
struct ZTRunnerInterface {
    // --- consoles, messages and errors
    void (*ZTprintf)(const char* format, ...);                 // 0
    void (*ReleaseConsoleOutput)(const char* format, ...);     // 1
    // Takes finished text, not a format, so percent signs need no doubling here, unlike in the
    // entries around it.
    void (*ShowMessage)(const char* text);                     // 2
    void (*ZTError)(const char* format, ...);                  // 3

    // --- memory
    void* (*ZTAlloc)(size_t size);                             // 4
    void* (*ZTRealloc)(void* block, size_t size);              // 5
    // Also releases blocks the runner allocated for the library, such as the bytes from entry 51.
    // The library's own free must not be used on them, nor this entry on blocks from its own
    // malloc.
    void (*ZTFree)(void* block);                               // 6
    char* (*ZTStrDup)(const char* text);                       // 7

    // --- arguments
    bool (*ZTGetBool)(RValue* args, int index);                // 8
    float (*ZTGetFloat)(RValue* args, int index);              // 9
    double (*ZTGetReal)(RValue* args, int index);              // 10
    int32_t (*ZTGetInt32)(RValue* args, int index);            // 11
    uint32_t (*ZTGetUint32)(RValue* args, int index);          // 12
    int64_t (*ZTGetInt64)(RValue* args, int index);            // 13
    void* (*ZTGetPtr)(RValue* args, int index);                // 14
    int64_t (*ZTGetPtrOrInt)(RValue* args, int index);         // 15
    const char* (*ZTGetString)(RValue* args, int index);       // 16

    // --- values
    bool (*BOOL_RValue)(const RValue* value);                  // 17
    double (*REAL_RValue)(const RValue* value);                // 18
    void* (*PTR_RValue)(const RValue* value);                  // 19
    int64_t (*INT64_RValue)(const RValue* value);              // 20
    int32_t (*INT32_RValue)(const RValue* value);              // 21
    uint32_t (*HASH_RValue)(const RValue* value);              // 22
    void (*SET_RValue)(RValue* target, RValue* value, ZTObjectBase* self, int index);  // 23
    bool (*GET_RValue)(RValue* result, RValue* value, ZTObjectBase* self, int index, bool forWrite,
                       bool mayGrow);                          // 24
    // Releases dest before copying, so dest must be a valid value; fresh uninitialised memory must
    // not be passed. Null pointers and a copy onto itself do nothing.
    void (*COPY_RValue)(RValue* dest, const RValue* src);      // 25
    int (*KIND_RValue)(const RValue* value);                   // 26
    // The value can be used again afterwards, as it is left undefined rather than merely freed.
    void (*ReleaseToUndefined)(RValue* value);                 // 27
    void (*ZTCreateString)(RValue* value, const char* text);   // 28
    // Copies count numbers into a new array, so reals may be a temporary of the caller.
    void (*CreateRealArray)(RValue* value, const double* reals, int count);  // 29

    // --- scripts and functions
    int (*Script_Find_Id)(const char* name);                   // 30
    // Holds its place in the order: without it entries 32 to 96 would each move down by one, and
    // compiled libraries would call the wrong service.
    void* unused31;                                            // 31, always null
    bool (*Code_Function_Find)(const char* name, int* id);     // 32

    // --- asynchronous requests
    int (*HTTP_Get)(const char* url, int size, PFUNC_async process, PFUNC_cleanup cleanup, void* user);  // 33
    int (*HTTP_Post)(const char* url, const char* body, PFUNC_async process, PFUNC_cleanup cleanup,
                     void* user);                              // 34
    int (*HTTP_Request)(const char* url, const char* method, const char* headers, const char* body,
                        PFUNC_async process, PFUNC_cleanup cleanup, void* user, int bodyLength,
                        bool flag);                            // 35
    int (*ASYNCFunc_SpriteAdd)(HTTP_REQ_CONTEXT* context, void* user, int* mapOut);  // 36
    void (*ASYNCFunc_SpriteCleanup)(HTTP_REQ_CONTEXT* context);                     // 37
    void* (*CreateSpriteAsync)(int* index, int xOrigin, int yOrigin, int frames, int flags);  // 38

    // --- time and locks
    int64_t (*Timing_Time)();                                  // 39
    void (*Timing_Sleep)(int64_t microseconds, bool precise);  // 40
    // The caller owns the mutex and must hand it to entry 42; a null name counts as an empty one.
    Mutex* (*NewNamedMutex)(const char* name);                 // 41
    void (*DeleteNamedMutex)(Mutex* mutex);                    // 42
    // Each lock needs its matching entry 44. A null mutex is ignored, which also means that
    // nothing is protected then.
    void (*LockNamedMutex)(Mutex* mutex);                      // 43
    void (*UnlockNamedMutex)(Mutex* mutex);                    // 44

    // --- asynchronous events, maps and buffers
    void (*CreateAsynEventWithDSMap)(int map, int kind);       // 45
    void (*CreateAsynEventWithDSMapAndBuffer)(int map, int buffer, int kind);  // 46
    int (*CreateDsMap)(int count, ...);                        // 47
    bool (*DsMapAddDouble)(int map, const char* key, double value);       // 48
    bool (*DsMapAddString)(int map, const char* key, const char* value);  // 49
    bool (*DsMapAddInt64)(int map, const char* key, int64_t value);       // 50
    // On true the caller owns *data and frees it with entry 6; an empty buffer gives true with
    // null and 0. False means an unknown id or a null output pointer, and the outputs are not
    // written.
    bool (*CopyBufferContents)(int buffer, uint8_t** data, int* length);  // 51
    // Returns -1 for an unknown buffer id; offset is counted in the target buffer, and bytes is
    // read from its start.
    int (*WriteIntoBuffer)(int buffer, const uint8_t* bytes, int size, int offset);  // 52
    int (*CreateBuffer)(int size, int format, int alignment);  // 53
    // This and the next entry point at variables inside the runner, so they are read through the
    // pointer each time and must not be freed.
    int32_t* g_LiveConnection;                                 // 54
    int32_t* g_HTTP_ID;                                        // 55
    int (*dsListCreate)();                                     // 56
    void (*dsMapAddList)(int map, const char* key, int list);  // 57
    void (*dsListAddMap)(int list, int map);                   // 58
    void (*dsMapClear)(int map);                               // 59
    void (*dsListClear)(int list);                             // 60

    // --- files
    bool (*BundleFileExists)(const char* name);                // 61
    // Here and in entry 64, size is the room in out, and out is to be used only when the result is
    // true.
    bool (*MakeBundleFileName)(char* out, int size, const char* name);  // 62
    bool (*SaveFileExists)(const char* name);                  // 63
    bool (*MakeSaveFileName)(char* out, int size, const char* name);    // 64
    // Needs 4 characters for each started group of 3 bytes plus 4 more, else it returns false and
    // writes nothing. For 5 bytes that is 2 groups, so size must be at least 12.
    bool (*EncodeBase64Bounded)(const void* data, int count, char* out, int size);  // 65
    void (*dsListAddInt64)(int list, int64_t value);           // 66
    // For entries 67 to 70 true means the path was already listed. False is not a failure: a path
    // that is not null has then just been added.
    bool (*WhitelistLoadDirectory)(const char* path);          // 67
    bool (*WhitelistLoadFile)(const char* path);               // 68
    bool (*WhitelistSaveDirectory)(const char* path);          // 69
    bool (*WhitelistSaveFile)(const char* path);               // 70
    const char* (*KindName)(const RValue* value);              // 71
    bool (*AddBoolToDsMapLocked)(int map, const char* key, bool value);    // 72
    // Ignored when the map does not exist or key or value is null; nothing tells the caller, as
    // there is no result.
    void (*AddValueToDsMapLocked)(int map, const char* key, RValue* value);  // 73
    void (*DestroyDsMapLocked)(int map);                       // 74

    // --- structs
    void (*MakeEmptyStruct)(RValue* value);                    // 75
    // The setters 76 to 80 do nothing when object holds no struct or name is null, so make the
    // struct with entry 75 first.
    void (*StructSetBool)(RValue* object, const char* name, bool value);          // 76
    void (*StructSetReal)(RValue* object, const char* name, double value);        // 77
    // Stores a true 32-bit integer member, where entry 77 stores a real; entry 90 is the one for
    // 64-bit values.
    void (*StructSetInt)(RValue* object, const char* name, int32_t value);        // 78
    void (*StructSetValue)(RValue* object, const char* name, RValue* value);      // 79
    void (*StructSetString)(RValue* object, const char* name, const char* text);  // 80

    // --- whitelists, folders and buffers
    bool (*IsDirectoryInWhitelist)(const char* path);          // 81 (load whitelist)
    bool (*IsFilenameInWhiteList)(const char* path);           // 82 (save whitelist)
    void (*AddToWhiteList)(const char* path, bool isDirectory);  // 83 (load whitelist)
    bool (*DirectoryExists)(const char* path);                 // 84
    // Null for an unknown id. The pointer belongs to the runner and is not to be deleted by the
    // library; entries 86 and 87 take it as it is.
    IBuffer* (*GetIBuffer)(int buffer);                        // 85
    // Gives -1 for a null buffer, while entry 87 gives null, so a failed lookup can be noticed at
    // either call.
    int (*BufferPosition)(IBuffer* buffer);                    // 86
    uint8_t* (*BufferData)(IBuffer* buffer);                   // 87
    const char* (*GetSavePrePend)();                           // 88
    void (*StructSetIntAgain)(RValue* object, const char* name, int32_t value);   // 89, as 78
    void (*StructSetInt64)(RValue* object, const char* name, int64_t value);      // 90
    // Null when object holds no struct or name is null, so test the result before reading it.
    RValue* (*StructFindValue)(RValue* object, const char* name);                 // 91
    // Set *count to the room in names before each call, as it is overwritten with the number
    // stored. The result is the full member count: call once with null names to learn it, then
    // again with an array that large.
    int (*StructListMemberNames)(RValue* object, const char** names, int* count);  // 92
    // The index counts from 0 and must lie within the arguments passed. An argument of another
    // kind raises a runner error that names the function, and the result is null if that call
    // returns.
    RValue* (*ArgumentAsStruct)(RValue* args, int index);      // 93

    // --- extension options
    void (*extOptGetRValue)(RValue* value, const char* extension, const char* option);  // 94
    const char* (*extOptGetString)(const char* extension, const char* option);         // 95
    double (*extOptGetReal)(const char* extension, const char* option);                // 96
};

// Has to be raised together with each entry added to the table, or the check below stops the
// build.
constexpr size_t ZT_RUNNER_INTERFACE_ENTRIES = 97;
// Catches an entry that was added, dropped or is not the size of a pointer. It cannot see two
// entries that changed places, so new ones belong at the end and the old order must be kept by
// hand.
static_assert(sizeof(ZTRunnerInterface) == ZT_RUNNER_INTERFACE_ENTRIES * sizeof(void*),
              "every entry is one pointer, in order");
// Pins the middle of the table: an entry moved from one side of slot 31 to the other shifts this
// offset even though the total size stays the same.
static_assert(offsetof(ZTRunnerInterface, unused31) == 31 * sizeof(void*));
// Pins the last entry, so something declared after it is noticed even when the entry count was
// raised to match.
static_assert(offsetof(ZTRunnerInterface, extOptGetReal) == 96 * sizeof(void*));

// Fills every entry (31 stays null).
void Extension_BuildInterface(ZTRunnerInterface* table);

// The value copy handed to libraries: unlike the runner's own copy it first
// releases what dest held. The kind query masks the marks off the kind word.
void Extension_COPY_RValue(RValue* dest, const RValue* src);
// Reads through value without a null test, so the pointer must be valid.
int KIND_RValue(const RValue* value);

// Extension options for libraries (entries 94 to 96), by package and option
// name; the misc built-ins define them beside extension_get_option_value.
void extOptGetRValue(RValue* value, const char* extension, const char* option);
const char* extOptGetString(const char* extension, const char* option);
double extOptGetReal(const char* extension, const char* option);
