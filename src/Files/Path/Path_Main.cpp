/*
 * Keeps the paths in two parallel arrays, the CPath objects and their owned names, with the script
 * id as the index into both. Path_Load checks the chunk, empties the table and rebuilds it;
 * Path_Add and Path_Duplicate append at number, while Path_Delete empties a slot without lowering
 * number, so the other ids stay valid. Slots from number up to capacity are spare and null. Access
 * by id is guarded by Path_Exists, and searches by name go through an index that
 * AssetNames_Changed concerns.
 */
#include "Files/Path/Path_Main.h"

#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Function/AssetNameIndex.h"
#include "Files/Path/Path_Class.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"

namespace Path_Main {
CPath** paths = nullptr;
char** names = nullptr;
int number = 0;
int capacity = 0;
}  // namespace Path_Main

using namespace Path_Main;

namespace {

// Both arrays resized to count slots; new ones are empty, dropped ones were.
void ResizeTable(int count)
{
    AssetNames_Changed();
    paths = static_cast<CPath**>(MemoryManager::ReAlloc(paths, sizeof(CPath*) * size_t(count), __FILE__, __LINE__));
    names = static_cast<char**>(MemoryManager::ReAlloc(names, sizeof(char*) * size_t(count), __FILE__, __LINE__));
    // Needs the old capacity, so that is updated only after the loop: growing from 11 to 16 nulls
    // slots 11 to 15, and shrinking makes no pass at all.
    for (int i = capacity; i < count; ++i) {
        paths[i] = nullptr;
        names[i] = nullptr;
    }
    capacity = count;
}

char* NewPathName(int index)
{
    char name[256];
    std::snprintf(name, sizeof name, "__newpath%d", index);
    return ZTStrDup(name);
}

}  // namespace

// Also at start-up: a table left by an earlier run of the runner is released, not leaked.
void INITIALIZE_Path() { Path_Init(); }

void Path_Init()
{
    AssetNames_Changed();
    for (int i = 0; i < capacity; ++i) {
        delete paths[i];
        ZTFree(names[i]);
    }
    MemoryManager::Free(paths);
    MemoryManager::Free(names);
    paths = nullptr;
    names = nullptr;
    number = capacity = 0;
}

void Path_Quit() { Path_Init(); }

bool Path_Load(uint8_t* data, uint32_t length, uint8_t* base)
{
    const CWadChunk chunk(data, length, base);
    uint32_t count = 0;
    // Tested before Path_Init, so a chunk refused here leaves the present table as it was. The
    // layout is a 32-bit count followed by that many 32-bit record offsets.
    if (!chunk.Fits() || !chunk.U32(0, count) || !chunk.HasRecords(4, count, 4)) {
        rel_csol->Output("Error on load\nThe PATH chunk (%u bytes) does not fit the file\n", length);
        return false;
    }
    Path_Init();
    ResizeTable(static_cast<int>(count));
    number = static_cast<int>(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t record = 0, nameOffset = 0;
        chunk.U32(4 + 4 * size_t(i), record);
        // A zero offset stands for a slot without a path: it stays null but still uses up its id.
        if (record == 0) continue;
        const char* name = nullptr;
        CPath* path = new CPath();
        // Record offsets count from the start of the file while U32 reads from the start of the
        // chunk, hence the subtraction; comparing with Start() first keeps it from wrapping below
        // zero.
        if (record < chunk.Start() || !chunk.U32(record - chunk.Start(), nameOffset) || !chunk.Text(nameOffset, name) ||
            !path->LoadFromChunk(chunk, record)) {
            delete path;
            rel_csol->Output("Error on load\nPath %u lies outside the PATH chunk\n", i);
            return false;
        }
        paths[i] = path;
        names[i] = name != nullptr ? ZTStrDup(name) : nullptr;
    }
    return true;
}

int Path_Number() { return number; }

int CountPaths()
{
    int count = 0;
    for (int i = 0; i < number; ++i)
        if (paths[i] != nullptr) ++count;
    return count;
}

bool Path_Exists(int index) { return index >= 0 && index < number && paths[index] != nullptr; }

const char* Path_Name(int index)
{
    return Path_Exists(index) && names[index] != nullptr ? names[index] : "<undefined>";
}

int Path_Find(const char* name)
{
    if (name == nullptr) return -1;
    static AssetNameIndex s_index;
    return s_index.Find(name, [](auto add) {
        for (int i = 0; i < number; ++i)
            if (paths[i] != nullptr && names[i] != nullptr) add(names[i], i);
    });
}

CPath* Path_Data(int index) { return Path_Exists(index) ? paths[index] : nullptr; }

int Path_Add()
{
    AssetNames_Changed();
    const int old = number;
    number = old + 1;
    if (capacity <= old) {
        const int grown = capacity * 3 / 2;
        // A capacity of 11 grows to 16. From 0 or 1 the integer product gains nothing (1 * 3 / 2
        // is 1), so those become 11 and 12.
        ResizeTable(grown > old ? grown : old + 11);
    }
    ZTFree(names[old]);
    names[old] = NewPathName(old);
    paths[old] = new CPath();
    return old;
}

bool Path_Delete(int index)
{
    AssetNames_Changed();
    if (!Path_Exists(index)) return false;
    delete paths[index];
    paths[index] = nullptr;
    ZTFree(names[index]);
    names[index] = nullptr;
    return true;
}

int Path_Duplicate(int index)
{
    AssetNames_Changed();
    if (!Path_Exists(index)) return -1;
    const int added = number;
    number = added + 1;
    // Exactly as many slots as paths (the slots past number are always empty).
    ResizeTable(number);
    ZTFree(names[added]);
    names[added] = NewPathName(added);
    paths[added] = new CPath();
    // The source is looked up only after the resize, which may have moved the array.
    paths[added]->Assign(paths[index]);
    return added;
}

bool Path_Assign(int target, int source)
{
    AssetNames_Changed();
    if (!Path_Exists(source) || target < 0 || target >= number) return false;
    if (target == source) {
        ZTError("ERROR: Can not assign a path to itself!");
        return false;
    }
    // A deleted slot below number is a valid target; it gets a path again but no name, so
    // Path_Name still gives "<undefined>" for it.
    if (paths[target] == nullptr) paths[target] = new CPath();
    paths[target]->Assign(paths[source]);
    return true;
}
