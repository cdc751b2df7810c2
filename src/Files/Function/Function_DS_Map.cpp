// The map built-ins, the helpers through which the runner's other parts build
// event maps (from any thread), and the map functions exported to native
// extensions. Every access to the map table or to a map's entries holds
// "DsMutex".
#include <climits>
#include <cstdarg>
#include <initializer_list>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_DS_Internal.h"
#include "Files/Support/Support_DS_Map.h"

namespace {

// Keeps script maps as pointers in a shared slot table, where a map's id is the index of its slot.
// A handler takes the id from its first argument, finds the map under the lock, lets CDS_Map do
// the work and writes into result. The helpers mostly use DS_Find and answer quietly for an id
// that is not live, passing temporary values to AddInternal or AddNamed, which free them. A nested
// list or map is stored as its id with a mark bit in the kind word. The row table binds script
// names to handlers, and the exported functions reach those handlers through Call.
CDS_Map* Map(int id) { return DS_Checked(themaps, mapnumb, id); }

// Holding "DsMutex": a new map stored at a free id; -1 when memory runs out.
int NewMap(int buckets)
{
    // Held from taking the id until the slot is filled, so that no other thread holding the lock
    // can see or take the id in between.
    DS_AutoMutex lock;
    const int id = DS_TakeId(themaps, mapnumb);
    if (id >= 0) themaps.m_slots[id] = new CDS_Map(buckets);
    return id;
}

// The id a real names, -1 for one outside the int range (NaN included).
int RealId(double d) { return d >= double(INT_MIN) && d <= double(INT_MAX) ? static_cast<int>(d) : -1; }

// The old result is released before the copy, so value must not be result itself or anything that
// only result keeps alive.
inline void DSMapCopyOut(RValue& result, const RValue* value)
{
    FREE_RValue(&result);
    DS_CopyOut(&result, value);
}

// A null store means that there is no such entry, and result then stays as the caller left it.
inline void KeyOut(RValue& result, const MapStore* store)
{
    if (store != nullptr) DSMapCopyOut(result, &store->m_key);
}

// A string value over a copy of text, for the helpers' keys and values.
RValue StringValue(const char* text)
{
    RValue value;
    // The fresh RValue holds no valid kind yet, so it is made undefined before ZTSetString works
    // on it. Whoever receives the returned value must free it or pass it on to a function that
    // does.
    SetUndefined(&value);
    ZTSetString(&value, text);
    return value;
}

RValue RealValue(double d)
{
    RValue value;
    MakeReal(&value, d);
    return value;
}

// Holding "DsMutex": Add of the two values into a live map; whether it added.
bool AddInternal(int id, RValue key, RValue value)
{
    bool added = false;
    {
        // The lock has a block of its own, so it is released before the key and value are freed.
        // Both belong to this call and are freed whether or not the map was found.
        DS_AutoMutex lock;
        if (CDS_Map* map = DS_Find(themaps, mapnumb, id)) added = map->Add(&key, &value);
    }
    FREE_RValue(&key);
    FREE_RValue(&value);
    return added;
}

// Add under the key's text into a live map: false for no key or no map,
// else true whether or not the key was there.
bool AddNamed(int id, const char* key, RValue value)
{
    bool live = false;
    // A null key skips the lookup but still reaches the release of value at the end, because the
    // caller has handed it over in every case.
    if (key != nullptr) {
        RValue name = StringValue(key);
        DS_AutoMutex lock;
        if (CDS_Map* map = DS_Find(themaps, mapnumb, id)) {
            // The outcome of Add is dropped on purpose: the return value tells whether the map was
            // live, not whether an entry went in.
            map->Add(&name, &value);
            live = true;
        }
        FREE_RValue(&name);
    }
    FREE_RValue(&value);
    return live;
}

// Holding "DsMutex": the structure of a live id leaves its slot and goes.
template <typename T> void DestroyLive(DSTable<T>& table, const int32_t& used, int id)
{
    // The parameter used is a reference, so the table's count is read after the lock is taken and
    // not at the moment of the call.
    DS_AutoMutex lock;
    T* structure = DS_Find(table, used, id);
    // An id that names nothing is passed over without an error, which lets the runner destroy by
    // id without checking first.
    if (structure == nullptr) return;
    table.Vacate(id);
    delete structure;
}

}  // namespace

// ---------------------------------------------------------------------------
// Runner helpers

CDS_Map** GetTheMaps(int& count)
{
    // No lock is taken here, so the caller must hold "DsMutex" while it uses the count and the
    // slots. Slots below the count can be null where a map was destroyed.
    count = mapnumb;
    return themaps.m_slots;
}

int CountDsMapEntries(int& highest, int& count) { return DS_LiveCount(themaps, mapnumb, highest, count); }

int FindFreeDsMapIndex()
{
    DS_AutoMutex lock;
    return DS_TakeId(themaps, mapnumb);
}

// The lock covers only the lookup. The caller must make sure by other means that the map is not
// destroyed while it uses the pointer.
CDS_Map* GetDsMap(int id)
{
    DS_AutoMutex lock;
    return DS_Find(themaps, mapnumb, id);
}

int CreateDsMap(int count, ...)
{
    // Filled before any other thread can reach it by id.
    auto* map = new CDS_Map();
    va_list items;
    va_start(items, count);
    for (int i = 0; i < count; ++i) {
        const char* key = va_arg(items, const char*);
        const double number = va_arg(items, double);
        const char* text = va_arg(items, const char*);
        map->Add(key, number, text);
    }
    va_end(items);
    // Only now is the lock needed: the id is taken and its slot filled in one locked stretch,
    // while the filling above ran without holding up other threads.
    DS_AutoMutex lock;
    const int id = DS_TakeId(themaps, mapnumb);
    // Without an id the map never entered the table, so nothing else can own it and it is deleted
    // here.
    if (id < 0) {
        delete map;
        return -1;
    }
    themaps.m_slots[id] = map;
    return id;
}

bool AddToDsMap(int id, const char* key, double value) { return AddNamed(id, key, RealValue(value)); }

bool AddToDsMap(int id, const char* key, const char* value)
{
    // Null text is stored as an empty string, so the key still appears in the map.
    return AddNamed(id, key, StringValue(value != nullptr ? value : ""));
}

bool AddBoolToDsMap(int id, const char* key, bool value)
{
    RValue flag = RealValue(value ? 1.0 : 0.0);
    // The number stays 1.0 or 0.0 and only the kind changes, so a reader sees a boolean and not a
    // real.
    flag.kind = VALUE_BOOL;
    return AddNamed(id, key, flag);
}

void DestroyDsMap(int id) { DestroyLive(themaps, mapnumb, id); }

void DestroyDsList(int id) { DestroyLive(thelists, listnumb, id); }

// These overloads return what Add reports, and false for an id that is not live. AddToDsMap
// differs: it answers true for any live map, even if nothing was added.
bool F_DsMapAdd_Internal(int id, const char* key, double value) { return AddInternal(id, StringValue(key), RealValue(value)); }

bool F_DsMapAdd_Internal(int id, const char* key, int64_t value)
{
    RValue number;
    // The integer keeps its own kind instead of passing through a double, which would round values
    // beyond 2^53: 9007199254740993 would become 9007199254740992. All the fields are set by hand,
    // since MakeReal is not used.
    number.v64 = value;
    number.flags = 0;
    number.kind = VALUE_INT64;
    return AddInternal(id, StringValue(key), number);
}

bool F_DsMapAdd_Internal(int id, const char* key, RValue* value)
{
    RValue copy;
    // AddInternal frees what it is given, so it gets a copy and the caller's value remains the
    // caller's to free.
    COPY_RValue(&copy, value);
    return AddInternal(id, StringValue(key), copy);
}

bool F_DsMapAdd_Internal(int id, const char* key, const char* value)
{
    return AddInternal(id, StringValue(key), StringValue(value));
}

bool F_DsMapAdd_Internal(int id, double key, double value) { return AddInternal(id, RealValue(key), RealValue(value)); }

bool F_DsMapAdd_Internal(int id, double key, const char* value)
{
    return AddInternal(id, RealValue(key), StringValue(value));
}

// Unlike the F_DsMapAdd_Internal overloads, this raises an error for an id that is not live. Key
// and value stay owned by the caller, and the casts only fit them to the parameter types of Add.
bool ZTHVL_ds_map_add(int id, const ZTRValue& key, const ZTRValue& value)
{
    DS_AutoMutex lock;
    CDS_Map* map = DS_Find(themaps, mapnumb, id);
    if (map == nullptr) {
        ZTError("Data structure with index %d, does not exist", id);
        return false;
    }
    return map->Add(const_cast<ZTRValue*>(&key), const_cast<ZTRValue*>(&value));
}

// ---------------------------------------------------------------------------
// Built-ins: each runs under "DsMutex" (the secure forms take it in their JSON steps).

namespace {

void F_DsMapCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // Exactly one argument is taken as the bucket count; any other number of arguments gives the
    // default. A failed creation reaches the script as -1.
    Result_SetReal(result, NewMap(argc == 1 ? ZTGetInt32(args, 0) : CDS_Map::DEFAULT_BUCKETS));
}

void F_DsMapDestroy(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    DS_AutoMutex lock;
    const int id = ZTGetInt32(args, 0);
    // Only an id outside the table's range is reported. An id in range whose slot is already empty
    // returns quietly below, so destroying the same map twice raises no error here.
    if (id < 0 || id >= mapnumb) {
        DS_ReportBadId();
        return;
    }
    CDS_Map* map = themaps.m_slots[id];
    if (map == nullptr) return;
    // Out of the table first, so a nesting cycle back to it cannot reach it.
    themaps.Vacate(id);
    delete map;
}

void F_DsMapClear(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    DS_AutoMutex lock;
    if (CDS_Map* map = Map(ZTGetInt32(args, 0))) map->Clear();
}

void F_DsMapCopy(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    DS_AutoMutex lock;
    CDS_Map* dest = Map(ZTGetInt32(args, 0));
    if (dest == nullptr) return;
    // Both maps are looked up before anything changes, so a bad source id leaves the destination
    // as it was.
    if (CDS_Map* source = Map(ZTGetInt32(args, 1))) dest->Assign(source);
}

void F_DsMapSize(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    DS_AutoMutex lock;
    // When the lookup gives no map, no size is written and result keeps what it held on entry.
    if (CDS_Map* map = Map(ZTGetInt32(args, 0))) Result_SetReal(result, map->Size());
}

void F_DsMapEmpty(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    DS_AutoMutex lock;
    if (CDS_Map* map = Map(ZTGetInt32(args, 0))) Result_SetReal(result, map->Empty() ? 1.0 : 0.0);
}

void F_DsMapAdd(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    DS_AutoMutex lock;
    // The answer starts at 0, which then stands both for a missing map and for an Add that put
    // nothing in.
    Result_SetReal(result, 0.0);
    if (CDS_Map* map = Map(ZTGetInt32(args, 0)))
        if (map->Add(&args[1], &args[2])) Result_SetReal(result, 1.0);
}

void F_DsMapSet(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    DS_AutoMutex lock;
    if (CDS_Map* map = Map(ZTGetInt32(args, 0))) map->Set(&args[1], &args[2], nullptr);
}

void F_DsMapSetPre(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    DS_AutoMutex lock;
    // The result is the new value being assigned, not the one stored before. It is copied ahead of
    // the lookup, so the script gets it even when the id names no map.
    DSMapCopyOut(result, &args[2]);
    if (CDS_Map* map = Map(ZTGetInt32(args, 0))) map->Set(&args[1], &args[2], nullptr);
}

void F_DsMapSetPost(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    DS_AutoMutex lock;
    CDS_Map* map = Map(ZTGetInt32(args, 0));
    if (map == nullptr) return;
    // Result is made a valid undefined value before Set receives its address. Passing that address
    // is what sets this form apart from the other two, which pass null.
    Result_SetUndefined(result);
    map->Set(&args[1], &args[2], &result);
}

// ds_map_add_list and ds_map_add_map: the id must be a real naming a live structure.
template <typename T>
void AddNested(RValue& result, RValue* args, const DSTable<T>& table, int32_t used, uint32_t mark, const char* error)
{
    DS_AutoMutex lock;
    Result_SetReal(result, 0.0);
    CDS_Map* map = Map(ZTGetInt32(args, 0));
    if (map == nullptr) return;
    const RValue& id = args[2];
    // The kind is tested first because val is meaningful only for a real. The match is exact, so
    // an int64 5 is refused even when list 5 exists. RealId drops the fraction, so 3.9 looks up id
    // 3.
    if (id.kind != VALUE_REAL || DS_Find(table, used, RealId(id.val)) == nullptr) {
        ZTError("%s", error);
        return;
    }
    // The mark goes on a fresh real, leaving the script's argument unchanged. This bit is what
    // ds_map_is_list and ds_map_is_map test later.
    RValue marked = RealValue(id.val);
    marked.kind |= mark;
    if (map->Add(&args[1], &marked)) Result_SetReal(result, 1.0);
}

void F_DsMapAddList(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    AddNested(result, args, thelists, listnumb, KIND_MARK_DS_LIST, "Invalid list index for value");
}

void F_DsMapAddMap(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    AddNested(result, args, themaps, mapnumb, KIND_MARK_DS_MAP, "Invalid map index for value");
}

void F_DsMapReplace(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    DS_AutoMutex lock;
    Result_SetReal(result, 0.0);
    if (CDS_Map* map = Map(ZTGetInt32(args, 0)))
        if (map->Replace(&args[1], &args[2])) Result_SetReal(result, 1.0);
}

// The value keeps the low 28 bits of its kind word and gains the mark.
void ReplaceMarked(RValue& result, CDS_Map* map, RValue* args, uint32_t mark)
{
    // A plain structure copy, so the new kind word does not show in the script's argument. The
    // mask clears the top four bits, removing whatever was there: a kind of 0x80000005 becomes
    // 0x00000005 before the mark is set.
    RValue marked = args[2];
    marked.kind = (marked.kind & 0x0FFFFFFFu) | mark;
    if (map->Replace(&args[1], &marked)) Result_SetReal(result, 1.0);
}

void F_DsMapReplaceList(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    DS_AutoMutex lock;
    Result_SetReal(result, 0.0);
    CDS_Map* map = Map(ZTGetInt32(args, 0));
    if (map == nullptr) return;
    // The id goes through ZTGetInt32 here, so the argument need not be of real kind as it must be
    // for ds_map_add_list.
    if (DS_Find(thelists, listnumb, ZTGetInt32(args, 2)) == nullptr) {
        ZTError("Invalid list index for value");
        return;
    }
    ReplaceMarked(result, map, args, KIND_MARK_DS_LIST);
}

void F_DsMapReplaceMap(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    DS_AutoMutex lock;
    Result_SetReal(result, 0.0);
    CDS_Map* map = Map(ZTGetInt32(args, 0));
    if (map == nullptr) return;
    CDS_Map* nested = DS_Find(themaps, mapnumb, ZTGetInt32(args, 2));
    if (nested == nullptr) {
        ZTError("Invalid map index for value");
        return;
    }
    // Comparing the structures and not the arguments catches a map placed directly into itself,
    // whatever kinds the two ids came in.
    if (nested == map) {
        ZTError("Unable to use same map for replace");
        return;
    }
    ReplaceMarked(result, map, args, KIND_MARK_DS_MAP);
}

void F_DsMapDelete(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    DS_AutoMutex lock;
    if (CDS_Map* map = Map(ZTGetInt32(args, 0))) map->Delete(&args[1]);
}

void F_DsMapExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    DS_AutoMutex lock;
    if (CDS_Map* map = Map(ZTGetInt32(args, 0))) Result_SetReal(result, map->Exists(&args[1]) ? 1.0 : 0.0);
}

// Keys or values in walk order, after the given array's elements or into a
// new array; an empty map and no array leave the result undefined.
void ToArray(RValue& result, int argc, RValue* args, bool keys)
{
    DS_AutoMutex lock;
    // Set before any check, so each early return below answers undefined and not a leftover value.
    Result_SetUndefined(result);
    if (ZTTooFewArgs(argc, 1)) return;
    CDS_Map* map = Map(ZTGetInt32(args, 0));
    if (map == nullptr) return;
    int index = 0;
    const bool given = argc >= 2;
    if (given) {
        // The kind is masked before the comparison, so extra bits in the upper part of the word do
        // not hide an array.
        if ((args[1].kind & MASK_KIND_RVALUE) != VALUE_ARRAY) {
            ZTError("expected array got %s\n", KindName(&args[1]));
            return;
        }
        COPY_RValue(&result, &args[1]);
        // Writing starts after the existing elements: with an array of 3 and a map of 2 entries,
        // the entries land at indexes 3 and 4. An array value without storage counts as length 0.
        index = result.pRefArray != nullptr ? Array_GetLength(result.pRefArray) : 0;
    }
    map->ForEach([&](MapStore* store) {
        RValue plain = keys ? store->m_key : store->m_value;
        // The mark is cleared on this local copy only. The array receives a nested structure's id
        // as an ordinary number, while the map's own entry stays marked.
        plain.kind &= MASK_KIND_RVALUE;
        // Into the array itself: it is the script's, not a copy.
        if (given) SET_RValue_Array(&result, &plain, nullptr, index++);
        else SET_RValue(&result, &plain, nullptr, index++);
    });
}

void F_DsMapKeysToArray(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ToArray(result, argc, args, true);
}

void F_DsMapValuesToArray(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    ToArray(result, argc, args, false);
}

void F_DsMapFindValue(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    DS_AutoMutex lock;
    CDS_Map* map = Map(ZTGetInt32(args, 0));
    if (map == nullptr) return;
    // The value is copied out while the lock is held, because another thread may change or remove
    // the entry afterwards. A missing key leaves result untouched.
    if (MapStore* store = map->Find(&args[1])) DSMapCopyOut(result, &store->m_value);
}

void IsMarked(RValue& result, RValue* args, uint32_t mark)
{
    DS_AutoMutex lock;
    CDS_Map* map = Map(ZTGetInt32(args, 0));
    if (map == nullptr) return;
    // The mark decides, not the number: a plain real that happens to equal a live list's id
    // answers false. For a missing key nothing is written.
    if (MapStore* store = map->Find(&args[1])) Result_SetBool(result, (store->m_value.kind & mark) != 0);
}

void F_DsMapIsMap(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    IsMarked(result, args, KIND_MARK_DS_MAP);
}

void F_DsMapIsList(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    IsMarked(result, args, KIND_MARK_DS_LIST);
}

void F_DsMapFindPrevious(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    DS_AutoMutex lock;
    // KeyOut takes the null that stands for no neighbour, so result is then left alone. The next,
    // first and last forms work the same way.
    if (CDS_Map* map = Map(ZTGetInt32(args, 0))) KeyOut(result, map->FindPrevious(&args[1]));
}

void F_DsMapFindNext(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    DS_AutoMutex lock;
    if (CDS_Map* map = Map(ZTGetInt32(args, 0))) KeyOut(result, map->FindNext(&args[1]));
}

void F_DsMapFindFirst(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    DS_AutoMutex lock;
    if (CDS_Map* map = Map(ZTGetInt32(args, 0))) KeyOut(result, map->FindFirst());
}

void F_DsMapFindLast(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    DS_AutoMutex lock;
    if (CDS_Map* map = Map(ZTGetInt32(args, 0))) KeyOut(result, map->FindLast());
}

void F_DsMapWrite(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    DS_AutoMutex lock;
    if (CDS_Map* map = Map(ZTGetInt32(args, 0))) DS_SetText(result, map->WriteToString());
}

void F_DsMapRead(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    DS_AutoMutex lock;
    const int id = ZTGetInt32(args, 0);
    const char* text = ZTGetString(args, 1);
    // Only two arguments are required, so the count goes along to let the optional flag be absent.
    const bool legacy = DS_LegacyArgument(argc, args);
    if (CDS_Map* map = Map(id)) map->ReadFromString(text, legacy);
}

}  // namespace

// The number is the argument count and agrees with the ZTTooFewArgs check in each handler that has
// a fixed count. It is -1 for the two array forms, whose second argument is optional, and 0 for
// ds_map_create, which still accepts a bucket count. Keep row and check in step when changing
// either.
const FunctionRow g_DsMapRows[] = {
    {"ds_map_create", F_DsMapCreate, 0},
    {"ds_map_destroy", F_DsMapDestroy, 1},
    {"ds_map_clear", F_DsMapClear, 1},
    {"ds_map_copy", F_DsMapCopy, 2},
    {"ds_map_size", F_DsMapSize, 1},
    {"ds_map_empty", F_DsMapEmpty, 1},
    {"ds_map_add", F_DsMapAdd, 3},
    {"ds_map_set", F_DsMapSet, 3},
    {"ds_map_set_pre", F_DsMapSetPre, 3},
    {"ds_map_set_post", F_DsMapSetPost, 3},
    {"ds_map_add_list", F_DsMapAddList, 3},
    {"ds_map_add_map", F_DsMapAddMap, 3},
    {"ds_map_replace", F_DsMapReplace, 3},
    {"ds_map_replace_list", F_DsMapReplaceList, 3},
    {"ds_map_replace_map", F_DsMapReplaceMap, 3},
    {"ds_map_delete", F_DsMapDelete, 2},
    {"ds_map_exists", F_DsMapExists, 2},
    {"ds_map_keys_to_array", F_DsMapKeysToArray, -1},
    {"ds_map_values_to_array", F_DsMapValuesToArray, -1},
    {"ds_map_find_value", F_DsMapFindValue, 2},
    {"ds_map_is_map", F_DsMapIsMap, 2},
    {"ds_map_is_list", F_DsMapIsList, 2},
    {"ds_map_find_previous", F_DsMapFindPrevious, 2},
    {"ds_map_find_next", F_DsMapFindNext, 2},
    {"ds_map_find_first", F_DsMapFindFirst, 1},
    {"ds_map_find_last", F_DsMapFindLast, 1},
    {"ds_map_write", F_DsMapWrite, 1},
    {"ds_map_read", F_DsMapRead, 2},
    {"ds_map_secure_save", F_DsMapSecureSave, 2},
    {"ds_map_secure_load", F_DsMapSecureLoad, 1},
    {"ds_map_secure_save_buffer", F_DsMapSecureSaveBuffer, 2},
    {"ds_map_secure_load_buffer", F_DsMapSecureLoadBuffer, 1},
};
const int g_DsMapRowCount = sizeof g_DsMapRows / sizeof g_DsMapRows[0];

// ---------------------------------------------------------------------------
// Exported to native extensions: each goes through its script handler.

namespace {

// Runs a handler as a script call would, but with null instances. It takes over the arguments and
// frees them after the call, so callers must not free them again, while the returned value is
// theirs to free.
RValue Call(TRoutine routine, std::initializer_list<RValue> arguments)
{
    // Room for three arguments, the most that the callers here pass. Nothing checks the bound, so
    // a handler that needs more requires a larger array.
    RValue args[3];
    int argc = 0;
    for (const RValue& a : arguments) args[argc++] = a;
    RValue result;
    // Some handlers write no result, so it must be a valid value before the call for the caller to
    // free it afterwards.
    SetUndefined(&result);
    routine(result, nullptr, nullptr, argc, args);
    for (int i = 0; i < argc; ++i) FREE_RValue(&args[i]);
    return result;
}

void Add(int id, const char* key, RValue value)
{
    RValue result = Call(F_DsMapAdd, {RealValue(id), StringValue(key), value});
    // The handler's 1 or 0 is discarded, so an extension is not told whether the entry was added.
    FREE_RValue(&result);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int dsMapCreate()
{
    RValue id = Call(F_DsMapCreate, {});
    // The handler answers with a real, so val can be read directly and there is nothing to free. A
    // failed creation comes through as -1.
    return static_cast<int>(id.val);
}

__attribute__((visibility("default"))) void dsMapClear(int id)
{
    RValue result = Call(F_DsMapClear, {RealValue(id)});
    FREE_RValue(&result);
}

// An int becomes a real, which holds every 32-bit value exactly.
__attribute__((visibility("default"))) void dsMapAddInt(int id, const char* key, int value) { Add(id, key, RealValue(value)); }

__attribute__((visibility("default"))) void dsMapAddDouble(int id, const char* key, double value)
{
    Add(id, key, RealValue(value));
}

__attribute__((visibility("default"))) void dsMapAddInt64(int id, const char* key, int64_t value)
{
    RValue number;
    number.v64 = value;
    number.flags = 0;
    number.kind = VALUE_INT64;
    // Kept as an int64, unlike the int form above, so large values lose no digits.
    Add(id, key, number);
}

__attribute__((visibility("default"))) void dsMapAddString(int id, const char* key, const char* value)
{
    Add(id, key, StringValue(value));
}

__attribute__((visibility("default"))) void dsMapAddPtr(int id, const char* key, void* value)
{
    RValue pointer;
    pointer.ptr = value;
    pointer.flags = 0;
    pointer.kind = VALUE_PTR;
    Add(id, key, pointer);
}

__attribute__((visibility("default"))) void dsMapAddList(int id, const char* key, int listId)
{
    // The list id is sent as a real because AddNested accepts no other kind. An id that names no
    // live list raises the handler's error and adds nothing.
    RValue result = Call(F_DsMapAddList, {RealValue(id), StringValue(key), RealValue(listId)});
    FREE_RValue(&result);
}

__attribute__((visibility("default"))) void dsMapAddRValue(int id, const char* key, RValue* value)
{
    RValue copy;
    // A null pointer stores an undefined value under the key. Otherwise a copy is handed over,
    // since Call frees its arguments and the caller keeps the original.
    SetUndefined(&copy);
    if (value != nullptr) COPY_RValue(&copy, value);
    Add(id, key, copy);
}

}  // extern "C"
