// What the debugger reads of the game: texts, values, variable lists,
// instances, the call stack and the running state, written into a reply
// buffer in the layouts the debugger parses field by field; and the paged
// dumps and pokes of the data structures.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

class Buffer_Standard;
class CInstance;
class ZTObjectBase;
struct VMExec;

// Replies are little-endian words packed with no gaps.
void DebugPut32(Buffer_Standard* out, uint32_t value);
void DebugPut64(Buffer_Standard* out, uint64_t value);
bool DebugGet32(Buffer_Standard* in, uint32_t& value);
bool DebugGet64(Buffer_Standard* in, uint64_t& value);

// A count written before the entries it counts: a placeholder now, the
// number once the entries are out.
class DebugCountLater {
public:
    explicit DebugCountLater(Buffer_Standard* out);
    void Fill(uint32_t count);

private:
    Buffer_Standard* m_pOut;
    int m_at;
};

// u32 length with the terminator, the bytes, a zero byte; null is "<null>".
void WriteString(Buffer_Standard* out, const char* text);
// As WriteString, with texts of 256 bytes or more cut to their first 255.
void WriteStringTruncated(Buffer_Standard* out, const char* text);
// A text as the debugger sends it, in a new block (MemoryManager::Free) of
// the announced length whose last byte is always a terminator; null when the
// length is 0 or more than the request holds.
char* ReadString(Buffer_Standard* in);

// The item count that starts a request: read, cut to the items of itemSize
// bytes the request still holds (a negative count is none), and echoed.
uint32_t Debug_ReadItemCount(Buffer_Standard* request, Buffer_Standard* reply, int itemSize);

// Ids from here up name instance variables added after the structure went out.
extern int32_t g_DebugVarNamesInst_Max;

// Whether address names a live array, or a live object of any kind.
bool Debug_IsLiveArray(uint64_t address);
bool Debug_IsLiveObject(uint64_t address);

namespace VM {
void WriteRValueToBuffer(RValue* value, Buffer_Standard* out);
void WriteInstanceID(Buffer_Standard* out, ZTObjectBase* object);
void GetLocalVariables(Buffer_Standard* out, ZTObjectBase* locals, bool withEntries);
void GetInstanceVariables(Buffer_Standard* out, ZTObjectBase* object, bool withEntries);
void GetObjectBaseVariables(Buffer_Standard* out, ZTObjectBase* object, bool withEntries);
void GetGlobalVariables(Buffer_Standard* out, bool withEntries);
void WriteInstanceBuiltInVariables(Buffer_Standard* out, CInstance* instance);
void WriteCallStack(Buffer_Standard* out, VMExec* exec, bool withFrames);
void GetRuntimeState(Buffer_Standard* out, int flags);
void GetRuntimeStateRealtime(Buffer_Standard* out, int flags);
void GetAllInstanceIDs(Buffer_Standard* out, bool withEntries);
void WriteRenderStates(Buffer_Standard* out, bool withStates);

// --- data structures
void GetStructureCounts(Buffer_Standard* out);
// The page header; a negative start becomes 0. Returns the page's count.
int WriteDSSizeCount(Buffer_Standard* out, int size, int& start);
void GetDSList(Buffer_Standard* out, int id, int start);
void GetDSStack(Buffer_Standard* out, int id, int start);
void GetDSQueue(Buffer_Standard* out, int id, int start);
void GetDSPriority(Buffer_Standard* out, int id, int start);
void GetDSMap(Buffer_Standard* out, int id, int start);
void GetDSGrid(Buffer_Standard* out, int id, int start);
bool PokeDSList(int id, int index, RValue& value);
bool PokeDSStack(int id, int index, RValue& value);
bool PokeDSQueue(int id, int index, RValue& value);
bool PokeDSPriority(int id, int index, RValue& value);
bool PokeDSMap(int id, int index, RValue& value);
bool PokeDSGrid(int id, int column, int row, RValue& value);
}  // namespace VM

void Debug_WriteSurfaceIds(Buffer_Standard* out, bool withEntries);
void Debug_WriteErrorMessage(Buffer_Standard* out);

// Command handlers: the request after its header, the reply after its command word.
void Debug_GetInstances(Buffer_Standard* request, Buffer_Standard* reply);
void Debug_GetJSInstances(Buffer_Standard* request, Buffer_Standard* reply);
void Debug_GetWatches(Buffer_Standard* request, Buffer_Standard* reply);
void Debug_GetUpdate(Buffer_Standard* request, Buffer_Standard* reply);
void Debug_GetArrays(Buffer_Standard* request, Buffer_Standard* reply);
void Debug_GetStructures(Buffer_Standard* request, Buffer_Standard* reply);
void Debug_PokeStructure(Buffer_Standard* request, Buffer_Standard* reply);
