// The asset tag store and the "TAGS" chunk reader.
#include "Files/Function/TagManager.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/RefString.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/CHashMap.h"
#include "Platform/MemoryManager.h"

// The methods keep their data in the file-level tables below, so a second CTagManager would work
// on the same store.
CTagManager g_TagManager;

namespace {

// Key and value are the same pointer: the one agreed copy of each text. Lists store these
// pointers, which lets tags be compared by address.
CHashMap<const char*, const char*, 7>* g_pTagStrings = nullptr;
// Keyed by TagAssetKey, which packs the asset type above the low 24 bits and the index into them:
// 0x03000005 is type 3, index 5.
CHashMap<int, STagList, 7>* g_pAssetTags = nullptr;
// Texts first met at run time: copies owned by the store.
std::vector<char*> s_runTimeTexts;

void* Allocate(size_t bytes) { return MemoryManager::Alloc(bytes, __FILE__, __LINE__, true); }

// Called wherever the tables are about to be used for writing or text lookup, so tags work even
// when no chunk was loaded.
void CreateTables()
{
    if (g_pTagStrings == nullptr) g_pTagStrings = new CHashMap<const char*, const char*, 7>();
    if (g_pAssetTags == nullptr) g_pAssetTags = new CHashMap<int, STagList, 7>();
}

// Compares addresses, not characters, so tag must be a pointer that came from GetTagPtrs2.
bool ListHolds(const STagList& list, const char* tag)
{
    for (int i = 0; i < list.count; ++i)
        if (list.tags[i] == tag) return true;
    return false;
}

// The entry's list, or null when the asset never had one.
STagList* Entry(int32_t key)
{
    if (g_pAssetTags == nullptr) return nullptr;
    // The pointer returned leads into the map's own storage. Don't hold it across an insertion
    // into g_pAssetTags or a Clean.
    const int position = g_pAssetTags->FindPositionCheckKey(key);
    return position >= 0 ? &g_pAssetTags->m_elements[position].v : nullptr;
}

// Calls visit(key, list) for every asset entry, in storage order.
template <typename Visit> void ForEachAsset(Visit visit)
{
    if (g_pAssetTags == nullptr) return;
    for (int i = 0; i < g_pAssetTags->m_curSize; ++i)
        if (g_pAssetTags->m_elements[i].hash != 0) visit(g_pAssetTags->m_elements[i].k, g_pAssetTags->m_elements[i].v);
}

// Appends to a growable result array (256 entries first, doubled when full).
template <typename T> bool Append(T*& items, int& count, int& capacity, T value)
{
    if (count == capacity) {
        const int grown = capacity == 0 ? 256 : capacity * 2;
        auto* bigger = static_cast<T*>(MemoryManager::ReAlloc(items, sizeof(T) * size_t(grown), __FILE__, __LINE__));
        // On failure items, count and capacity are unchanged, so what was gathered so far still
        // stands.
        if (bigger == nullptr) return false;
        items = bigger;
        capacity = grown;
    }
    items[count++] = value;
    return true;
}

// For each tag, the storage positions of the asset entries whose lists hold
// it, ascending: a query reads its answer in storage order from here instead
// of testing every entry. Made again from the entries after any change.
std::unordered_map<const char*, std::vector<int>> s_positionsByTag;
// Starts true so that the first query builds the index. Code that changes an entry or a list must
// call IndexChanged, or queries go on answering from the old positions.
bool s_positionsStale = true;

void IndexChanged() { s_positionsStale = true; }

const std::unordered_map<const char*, std::vector<int>>& PositionsByTag()
{
    if (!s_positionsStale) return s_positionsByTag;
    // Empties the vectors but keeps their keys and memory for the rebuild. A tag nobody uses any
    // more thus stays with an empty vector, which ForEachTagged skips.
    for (auto& [tag, positions] : s_positionsByTag) positions.clear();
    if (g_pAssetTags != nullptr)
        for (int i = 0; i < g_pAssetTags->m_curSize; ++i) {
            if (g_pAssetTags->m_elements[i].hash == 0) continue;
            const STagList& list = g_pAssetTags->m_elements[i].v;
            for (int t = 0; t < list.count; ++t) {
                // GetTagPtrs2 drops null tags, so no query could ask for one.
                if (list.tags[t] == nullptr) continue;
                std::vector<int>& positions = s_positionsByTag[list.tags[t]];
                // A loaded list may name a tag twice; the entry counts once.
                if (positions.empty() || positions.back() != i) positions.push_back(i);
            }
        }
    s_positionsStale = false;
    return s_positionsByTag;
}

// Calls reserve(bound) with a bound on the number of visits, then visit(key)
// for every entry holding any of the tags, in storage order.
template <typename Reserve, typename Visit> void ForEachTagged(const char* const* tags, int count, Reserve reserve, Visit visit)
{
    const auto& byTag = PositionsByTag();
    std::vector<const std::vector<int>*> lists;
    size_t bound = 0;
    for (int i = 0; i < count; ++i) {
        const auto found = byTag.find(tags[i]);
        if (found == byTag.end() || found->second.empty()) continue;
        // A tag asked for twice would inflate the bound and miss the short path for a single list.
        if (std::find(lists.begin(), lists.end(), &found->second) != lists.end()) continue;
        lists.push_back(&found->second);
        bound += found->second.size();
    }
    if (lists.empty()) return;
    // The bound counts an entry once for each tag it holds. Positions {0, 3} and {3, 7} give a
    // bound of 4 but three visits.
    reserve(bound);
    const auto keyAt = [](int position) { return g_pAssetTags->m_elements[position].k; };
    if (lists.size() == 1) {
        for (int position : *lists[0]) visit(keyAt(position));
        return;
    }
    // Merges the ascending lists with one cursor each. For {0, 3} and {3, 7} it visits 0, then 3
    // with both cursors moving on, then 7, so an entry holding several of the tags is visited
    // once.
    std::vector<size_t> at(lists.size(), 0);
    for (;;) {
        // The lowest position not yet visited among the lists.
        int next = -1;
        for (size_t l = 0; l < lists.size(); ++l)
            if (at[l] < lists[l]->size() && (next < 0 || (*lists[l])[at[l]] < next)) next = (*lists[l])[at[l]];
        if (next < 0) break;
        for (size_t l = 0; l < lists.size(); ++l)
            if (at[l] < lists[l]->size() && (*lists[l])[at[l]] == next) ++at[l];
        visit(keyAt(next));
    }
}

}  // namespace

// Adds the tags the list lacks and tells whether there were any. The pointers are stored as given,
// so they must come from GetTagPtrs2 and live as long as the store.
bool STagList::AddTags(const char** add, int n)
{
    bool added = false;
    for (int i = 0; i < n; ++i) {
        if (add[i] == nullptr || ListHolds(*this, add[i])) continue;
        if (count >= capacity) {
            // Room for all n tags at once, so one call grows the array at most once: 2 held and 3
            // to add gives a capacity of 5.
            const int grown = count + n;
            auto* bigger = static_cast<const char**>(Allocate(sizeof(const char*) * size_t(grown)));
            if (bigger == nullptr) return added;
            if (tags != nullptr) std::memcpy(bigger, tags, sizeof(const char*) * size_t(count));
            MemoryManager::Free(tags);
            tags = bigger;
            capacity = grown;
        }
        tags[count++] = add[i];
        added = true;
    }
    return added;
}

// Replaces the whole store with the chunk's contents. A chunk of another version is reported and
// gives true with an empty store; a damaged one gives false, also with an empty store.
bool CTagManager::LoadFromChunk(const uint8_t* payload, uint32_t length, const uint8_t* base)
{
    Clean();
    IndexChanged();
    CreateTables();
    const CWadChunk chunk(payload, length, base);
    uint32_t version = 0;
    if (!chunk.Fits() || !chunk.U32(0, version)) return false;
    if (version != TAGS_VERSION) {
        rel_csol->Output("unknown TAGS_VERSION:%d expected:%d\n", int(version), int(TAGS_VERSION));
        return true;
    }
    // Every count and offset is checked before anything is entered, so a
    // damaged chunk leaves the store empty.
    int32_t strings = 0;
    if (!chunk.I32(4, strings) || strings < 0 || !chunk.HasRecords(8, uint64_t(strings), 4)) return false;
    // The string offsets start at byte 8, after version and count. With 3 strings the record count
    // is at byte 20 and the record offsets start at byte 24.
    const size_t recordsAt = 8 + size_t(strings) * 4;
    int32_t records = 0;
    if (!chunk.I32(recordsAt, records) || records < 0 || !chunk.HasRecords(recordsAt + 4, uint64_t(records), 4))
        return false;
    bool sound = true;
    for (int32_t i = 0; i < strings && sound; ++i) {
        uint32_t offset = 0;
        const char* text = nullptr;
        // The checks run left to right, so a text is read only through an offset that was itself
        // in range.
        sound = chunk.U32(8 + size_t(i) * 4, offset) && offset != 0 && chunk.Text(offset, text) && text != nullptr;
        if (sound && g_pTagStrings->FindPositionCheckKey(text) < 0) g_pTagStrings->Insert(text, text);
    }
    for (int32_t r = 0; r < records && sound; ++r) {
        uint32_t record = 0;
        sound = chunk.U32(recordsAt + 4 + size_t(r) * 4, record) && chunk.ImageHas(record, 2, 4);
        if (!sound) break;
        // A record is a key, a count and then count text offsets, 4 bytes each. They are copied
        // out with memcpy, so the record need not be aligned.
        const auto* words = reinterpret_cast<const uint8_t*>(chunk.ImageAt(record));
        int32_t key = 0;
        int32_t count = 0;
        std::memcpy(&key, words, 4);
        std::memcpy(&count, words + 4, 4);
        sound = count >= 0 && chunk.ImageHas(uint64_t(record) + 8, uint64_t(count), 4);
        if (!sound) break;
        STagList list{count, count, nullptr};
        if (count > 0) list.tags = static_cast<const char**>(Allocate(sizeof(const char*) * size_t(count)));
        for (int32_t t = 0; t < count && sound; ++t) {
            uint32_t offset = 0;
            std::memcpy(&offset, words + 8 + size_t(t) * 4, 4);
            const char* text = nullptr;
            sound = chunk.Text(offset, text);
            list.tags[t] = text;
        }
        if (!sound) {
            // This list is not in the map yet, so Clean below would not reach its array.
            MemoryManager::Free(list.tags);
            break;
        }
        // If a key appears twice, the later record wins and the earlier array is freed.
        if (STagList* old = Entry(key)) {
            MemoryManager::Free(old->tags);
            *old = list;
        } else {
            g_pAssetTags->Insert(key, list);
        }
    }
    if (!sound) {
        rel_csol->Output("TAGS chunk is damaged: a count or an offset lies outside the game data\n");
        // Takes back the strings and records entered before the damage was found.
        Clean();
        return false;
    }
    return true;
}

// Rewrites the caller's array: known tags are replaced by the store's pointers and moved to the
// front, and the number kept is returned. With add false, "a", "zz", "b" with "zz" unknown becomes
// "a", "b" and 2. The write position never passes the read position, so no unread tag is lost.
int CTagManager::GetTagPtrs2(const char** tags, int count, bool add)
{
    CreateTables();
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        const char* tag = tags[i];
        if (tag == nullptr) continue;
        const int position = g_pTagStrings->FindPositionCheckKey(tag);
        if (position >= 0) {
            tags[kept++] = g_pTagStrings->m_elements[position].v;
        } else if (add && tag[0] != '\0') {
            // The store keeps its own copy, since the caller's text may not outlive the call.
            // Clean frees it through s_runTimeTexts.
            char* copy = ZTStrDup(tag);
            s_runTimeTexts.push_back(copy);
            g_pTagStrings->Insert(copy, copy);
            tags[kept++] = copy;
        }
    }
    return kept;
}

// Null means the asset has no entry; an asset whose tags were all removed still has an empty list.
STagList* CTagManager::GetTags(int index, eAssetType kind) { return Entry(TagAssetKey(index, kind)); }

// Tells whether the asset holds all, or at least one, of the tags. The caller's array is rewritten
// by GetTagPtrs2.
bool CTagManager::AssetHasTags(int index, eAssetType kind, const char** tags, int count, bool all)
{
    const STagList* list = GetTags(index, kind);
    if (list == nullptr) return false;
    const int known = GetTagPtrs2(tags, count, false);
    // A tag the store doesn't know can't be on any asset, so one unknown name settles the question
    // when all are required.
    if (all && known < count) return false;
    // With all set, this point is reached only when no tags were asked for, which counts as true
    // for an asset with an entry.
    if (known == 0) return all;
    if (list->count == 0) return false;
    for (int i = 0; i < known; ++i) {
        const bool held = ListHolds(*list, tags[i]);
        if (!all && held) return true;
        if (all && !held) return false;
    }
    return all;
}

bool CTagManager::AddTags(int index, eAssetType kind, const char** tags, int count)
{
    if (index < 0) return false;
    CreateTables();
    const int32_t key = TagAssetKey(index, kind);
    STagList* list = Entry(key);
    if (list == nullptr) {
        g_pAssetTags->Insert(key, STagList{0, 0, nullptr});
        // The list to fill is the one inside the map, not the temporary just inserted, so it is
        // looked up again.
        list = Entry(key);
        if (list == nullptr) return false;
    }
    const int n = GetTagPtrs2(tags, count, true);
    IndexChanged();
    return list->AddTags(tags, n);
}

// Unknown tags are dropped before the search. True means at least one tag was removed.
bool CTagManager::RemoveTags(int index, eAssetType kind, const char** tags, int count)
{
    if (index < 0) return false;
    STagList* list = GetTags(index, kind);
    if (list == nullptr) return false;
    const int known = GetTagPtrs2(tags, count, false);
    if (known == 0 || list->count == 0) return false;
    bool removed = false;
    for (int i = 0; i < known; ++i) {
        for (int j = 0; j < list->count; ++j) {
            if (list->tags[j] != tags[i]) continue;
            // The last tag fills the gap, so order is not kept: a, b, c without a becomes c, b.
            list->tags[j] = list->tags[--list->count];
            removed = true;
            IndexChanged();
            break;
        }
    }
    return removed;
}

bool CTagManager::RemoveAllTags(int index, eAssetType kind)
{
    if (index < 0) return false;
    STagList* list = GetTags(index, kind);
    if (list == nullptr) return false;
    // The entry and its array stay for later use. The result is true even if the list was already
    // empty.
    list->count = 0;
    IndexChanged();
    return true;
}

// Returns a new array that passes to the caller, or null with found at 0. With eAssetType_None
// every type matches, and as only the index is returned, the same number may appear for assets of
// different types.
int* CTagManager::FindAssetsIds(const char** tags, eAssetType kind, int count, int& found)
{
    found = 0;
    const int known = GetTagPtrs2(tags, count, false);
    if (known == 0) return nullptr;
    int* ids = nullptr;
    ForEachTagged(
        tags, known,
        [&ids](size_t bound) { ids = static_cast<int*>(Allocate(sizeof(int) * bound)); },
        [&](int32_t key) {
            if (ids == nullptr || (kind != eAssetType_None && (key >> 24) != int(kind))) return;
            ids[found++] = int(key & 0xFFFFFF);
        });
    if (found == 0) {
        MemoryManager::Free(ids);
        return nullptr;
    }
    return ids;
}

// The array is new but the names in it are the pointers ResourceGetName returned. Assets without a
// name are left out, so the bound is ignored and Append grows the array as needed.
const char** CTagManager::FindAssetNames(const char** tags, int count, int& found)
{
    found = 0;
    const int known = GetTagPtrs2(tags, count, false);
    if (known == 0) return nullptr;
    const char** names = nullptr;
    int capacity = 0;
    ForEachTagged(tags, known, [](size_t) {}, [&](int32_t key) {
        const char* name = ResourceGetName(key & 0xFFFFFF, eAssetType(key >> 24));
        if (name != nullptr) Append(names, found, capacity, name);
    });
    return names;
}

// Joins tags with commas, as in "a,b". The buffer must hold 2048 bytes: at most 2047 characters
// and the terminator are written, and a longer list is cut off, possibly inside a tag. A null list
// gives an empty string.
void CTagManager::ConcatStrings(const STagList* list, char* buffer)
{
    constexpr size_t kSize = 2048;
    buffer[0] = '\0';
    size_t used = 0;
    for (int i = 0; list != nullptr && i < list->count; ++i) {
        const char* tag = list->tags[i] != nullptr ? list->tags[i] : "";
        if (i > 0 && used + 1 < kSize) buffer[used++] = ',';
        for (; *tag != '\0' && used + 1 < kSize; ++tag) buffer[used++] = *tag;
        buffer[used] = '\0';
    }
}

void CTagManager::Debug_ShowAllTags()
{
    dbg_csol->Output("--- all tag names ----\n");
    if (g_pTagStrings != nullptr)
        for (int i = 0; i < g_pTagStrings->m_curSize; ++i)
            if (g_pTagStrings->m_elements[i].hash != 0)
                dbg_csol->Output("%x: %s\n", unsigned(reinterpret_cast<uintptr_t>(g_pTagStrings->m_elements[i].v)),
                                 g_pTagStrings->m_elements[i].v);
    dbg_csol->Output("--- all asset tags ----\n");
    // Must be as large as the size ConcatStrings assumes.
    static char s_buffer[2048];
    ForEachAsset([&](int32_t key, const STagList& list) {
        ConcatStrings(&list, s_buffer);
        dbg_csol->Output("%x:%s\n", unsigned(key), s_buffer);
    });
}

// The tag arrays are freed first, while the map can still be walked. Only run-time copies of texts
// are freed; those entered by the loader are not the store's own. Both table pointers end up null,
// so a second call is harmless.
void CTagManager::Clean()
{
    ForEachAsset([](int32_t, STagList& list) {
        MemoryManager::Free(list.tags);
        list.tags = nullptr;
    });
    for (char* text : s_runTimeTexts) MemoryManager::Free(text);
    s_runTimeTexts.clear();
    delete g_pTagStrings;
    delete g_pAssetTags;
    g_pTagStrings = nullptr;
    g_pAssetTags = nullptr;
    // The keys are tag pointers, some of them just freed, so the whole index is dropped and not
    // just its vectors.
    s_positionsByTag.clear();
    IndexChanged();
}

bool Tags_Load(uint8_t* payload, uint32_t length, uint8_t* base)
{
    return g_TagManager.LoadFromChunk(payload, length, base);
}

void FINALIZE_TagManager() { g_TagManager.Clean(); }
