// The list built-ins and the list functions exported to native extensions.
#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_DS_Internal.h"

namespace {

// Gives scripts their list functions and native extensions a small C interface to the same lists.
// Both sides name a list by its id in one shared table and resolve it through the checked lookup,
// apart from the script destroy, which tests the id itself. Script handlers pass their argument
// values straight to CDS_List, while the exported calls first build a value from a C number or
// string. An element can carry a mark in its kind word saying that its number is the id of another
// list or map, so code that needs the bare kind strips the marks first.
CDS_List* List(int id) { return DS_Checked(thelists, listnumb, id); }

int NewList()
{
    // Taking an id and filling its slot belong under one lock: the slot stays empty until the list
    // is stored, so a second creator in between could be given the same id.
    DS_AutoMutex lock;
    const int id = DS_TakeId(thelists, listnumb);
    if (id >= 0) thelists.m_slots[id] = new CDS_List();
    return id;
}

inline void DSListCopyOut(RValue& result, RValue* element)
{
    // Whatever result held is released before the copy overwrites it.
    FREE_RValue(&result);
    DS_CopyOut(&result, element);
}

// Takes the value by copy and releases nothing afterwards. That suits the numbers passed here; a
// string needs the separate route of dsListAddString, which frees its own reference.
void AddValue(int id, RValue value)
{
    if (CDS_List* list = List(id)) list->Add(&value);
}

void AddReal(int id, double d)
{
    RValue value;
    MakeReal(&value, d);
    AddValue(id, value);
}

// Sets a mark on the element at position; false when the position is outside.
bool Mark(CDS_List* list, int position, uint32_t mark)
{
    RValue* element = list->GetValue(position);
    if (element == nullptr) return false;
    // The mark is added to the kind word without clearing others, so an element can end up marked
    // both as a list and as a map. The stored number is untouched.
    element->kind |= mark;
    return true;
}

}  // namespace

CDS_List* F_DsListGetCDS(int id) { return List(id); }

int F_DsListSize_Internal(int id)
{
    CDS_List* list = List(id);
    // A dead id raises the bad-id error in the lookup; 0 is the answer if that returns.
    return list != nullptr ? list->Size() : 0;
}

// ---------------------------------------------------------------------------
// Built-ins

namespace {

void F_DsListCreate(RValue& result, CInstance*, CInstance*, int, RValue*) { Result_SetReal(result, NewList()); }

void F_DsListDestroy(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int id = ZTGetInt32(args, 0);
    // An id outside the table is an error, but an empty slot inside it is not: with ids 0 to 4
    // handed out, destroying 2 twice is quiet the second time, while destroying 9 reports a bad
    // id.
    if (id < 0 || id >= listnumb) {
        DS_ReportBadId();
        return;
    }
    CDS_List* list = thelists.m_slots[id];
    if (list == nullptr) return;
    // The list leaves its slot before it is deleted, so a nested destroy that comes back to this
    // id finds nothing to delete.
    thelists.Vacate(id);
    delete list;
}

void F_DsListClear(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CDS_List* list = List(ZTGetInt32(args, 0))) list->Clear();
}

void F_DsListCopy(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    // The destination is resolved first, and the source is not looked up when the destination is
    // dead.
    CDS_List* dest = List(ZTGetInt32(args, 0));
    if (dest == nullptr) return;
    if (CDS_List* source = List(ZTGetInt32(args, 1))) dest->Assign(source);
}

void F_DsListSize(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Zero is stored first, so a dead id still leaves a valid real behind. F_DsListEmpty has no
    // such default and leaves result alone.
    Result_SetReal(result, 0.0);
    if (CDS_List* list = List(ZTGetInt32(args, 0))) Result_SetReal(result, list->Size());
}

void F_DsListEmpty(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CDS_List* list = List(ZTGetInt32(args, 0))) Result_SetReal(result, list->Empty() ? 1.0 : 0.0);
}

void F_DsListAdd(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // The row registers this function with -1, as its count varies, so the minimum is tested here.
    // Too few arguments give the bad-id error instead of the usual count error.
    if (argc < 2) {
        DS_ReportBadId();
        return;
    }
    CDS_List* list = List(ZTGetInt32(args, 0));
    if (list == nullptr) return;
    // Values are appended in argument order: a call with an id and three values has argc 4 and
    // adds arguments 1, 2 and 3.
    for (int i = 1; i < argc; ++i) list->Add(&args[i]);
}

void F_DsListInsert(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    if (CDS_List* list = List(ZTGetInt32(args, 0))) list->Insert(ZTGetInt32(args, 1), &args[2]);
}

void F_DsListReplace(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    if (CDS_List* list = List(ZTGetInt32(args, 0))) list->Replace(ZTGetInt32(args, 1), &args[2]);
}

void F_DsListDelete(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (CDS_List* list = List(ZTGetInt32(args, 0))) list->Delete(ZTGetInt32(args, 1));
}

void F_DsListFindIndex(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (CDS_List* list = List(ZTGetInt32(args, 0))) Result_SetReal(result, list->Find(&args[1]));
}

void F_DsListFindValue(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    CDS_List* list = List(ZTGetInt32(args, 0));
    if (list == nullptr) return;
    // A position outside the list leaves result as the caller prepared it.
    if (RValue* element = list->GetValue(ZTGetInt32(args, 1))) DSListCopyOut(result, element);
}

void DSListIsMarked(RValue& result, RValue* args, uint32_t mark)
{
    CDS_List* list = List(ZTGetInt32(args, 0));
    if (list == nullptr) return;
    // Tests the mark bit and not the value, so a plain number that happens to equal a live id
    // answers false. Outside the list, result is not set.
    if (RValue* element = list->GetValue(ZTGetInt32(args, 1))) Result_SetBool(result, (element->kind & mark) != 0);
}

void F_DsListIsMap(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    DSListIsMarked(result, args, KIND_MARK_DS_MAP);
}

void F_DsListIsList(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    DSListIsMarked(result, args, KIND_MARK_DS_LIST);
}

void MarkAs(RValue& result, RValue* args, uint32_t mark)
{
    CDS_List* list = List(ZTGetInt32(args, 0));
    if (list == nullptr) return;
    // -1 stands for a position outside the list. On success it is replaced by a copy of the
    // element: in a list holding just 7, marking position 0 answers 7 and marking position 3
    // answers -1.
    Result_SetReal(result, -1.0);
    const int position = ZTGetInt32(args, 1);
    if (Mark(list, position, mark)) DSListCopyOut(result, list->GetValue(position));
}

void F_DsListMarkAsList(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    MarkAs(result, args, KIND_MARK_DS_LIST);
}

void F_DsListMarkAsMap(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    MarkAs(result, args, KIND_MARK_DS_MAP);
}

void F_DsListSort(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (CDS_List* list = List(ZTGetInt32(args, 0))) list->Sort(ZTGetBool(args, 1));
}

void F_DsListShuffle(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CDS_List* list = List(ZTGetInt32(args, 0))) list->Shuffle();
}

void F_DsListWrite(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CDS_List* list = List(ZTGetInt32(args, 0))) DS_SetText(result, list->WriteToString());
}

void F_DsListRead(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int id = ZTGetInt32(args, 0);
    const char* text = ZTGetString(args, 1);
    const bool legacy = DS_LegacyArgument(argc, args);
    if (CDS_List* list = List(id)) list->ReadFromString(text, legacy);
}

void F_DsListSet(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const int id = ZTGetInt32(args, 0);
    CDS_List* list = List(id);
    if (list == nullptr) return;
    const int position = ZTGetInt32(args, 1);
    // Negative positions are refused here with a console line; a position past the end is left to
    // Set.
    if (position < 0) {
        rel_csol->Output("LIST %d index is negative (%d)\n", id, position);
        return;
    }
    list->Set(position, &args[2], nullptr);
}

void F_DsListSetPost(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    CDS_List* list = List(ZTGetInt32(args, 0));
    if (list == nullptr) return;
    RValue old;
    // Made undefined before the call, so it is a valid value whatever Set does with it.
    SetUndefined(&old);
    if (list->Set(ZTGetInt32(args, 1), &args[2], &old) != nullptr) {
        FREE_RValue(&result);
        // The old value moves into result together with any reference it holds. It must not be
        // freed here as well, or result would be left with a reference already given up.
        result = old;
    }
}

void F_DsListSetPre(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    CDS_List* list = List(ZTGetInt32(args, 0));
    if (list == nullptr) return;
    list->Set(ZTGetInt32(args, 1), &args[2], nullptr);
    // The answer is copied from the argument and not read back from the list, unlike the grid's
    // counterpart.
    DSListCopyOut(result, &args[2]);
}

}  // namespace

// The third field is the argument count, with -1 for ds_list_add because it takes any number of
// values.
const FunctionRow g_DsListRows[] = {
    {"ds_list_create", F_DsListCreate, 0},
    {"ds_list_destroy", F_DsListDestroy, 1},
    {"ds_list_clear", F_DsListClear, 1},
    {"ds_list_copy", F_DsListCopy, 2},
    {"ds_list_size", F_DsListSize, 1},
    {"ds_list_empty", F_DsListEmpty, 1},
    {"ds_list_add", F_DsListAdd, -1},
    {"ds_list_insert", F_DsListInsert, 3},
    {"ds_list_replace", F_DsListReplace, 3},
    {"ds_list_delete", F_DsListDelete, 2},
    {"ds_list_find_index", F_DsListFindIndex, 2},
    {"ds_list_find_value", F_DsListFindValue, 2},
    {"ds_list_is_map", F_DsListIsMap, 2},
    {"ds_list_is_list", F_DsListIsList, 2},
    {"ds_list_mark_as_list", F_DsListMarkAsList, 2},
    {"ds_list_mark_as_map", F_DsListMarkAsMap, 2},
    {"ds_list_sort", F_DsListSort, 2},
    {"ds_list_shuffle", F_DsListShuffle, 1},
    {"ds_list_write", F_DsListWrite, 1},
    {"ds_list_read", F_DsListRead, 2},
    {"ds_list_set", F_DsListSet, 3},
    {"ds_list_set_post", F_DsListSetPost, 3},
    {"ds_list_set_pre", F_DsListSetPre, 3},
};
const int g_DsListRowCount = sizeof g_DsListRows / sizeof g_DsListRows[0];

// ---------------------------------------------------------------------------
// Exported to native extensions

extern "C" {

__attribute__((visibility("default"))) int dsListCreate() { return NewList(); }

__attribute__((visibility("default"))) void dsListClear(int id)
{
    if (CDS_List* list = List(id)) list->Clear();
}

__attribute__((visibility("default"))) void dsListAddInt(int id, int value) { AddReal(id, value); }

// Kept as a 64-bit integer because a double is exact only up to 2^53: 9007199254740993 would come
// back as 9007199254740992.
__attribute__((visibility("default"))) void dsListAddInt64(int id, int64_t value)
{
    RValue v;
    v.v64 = value;
    v.flags = 0;
    v.kind = VALUE_INT64;
    AddValue(id, v);
}

__attribute__((visibility("default"))) void dsListAddDouble(int id, double value) { AddReal(id, value); }

// The list is resolved before the string is made, so a dead id leaves nothing to release.
__attribute__((visibility("default"))) void dsListAddString(int id, const char* text)
{
    CDS_List* list = List(id);
    if (list == nullptr) return;
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    // The local must be a valid value before ZTSetString gets it, because uninitialized bytes
    // could look like a reference.
    v.kind = VALUE_UNDEFINED;
    ZTSetString(&v, text);
    list->Add(&v);
    // Releases the local's own hold on the string once the add is done.
    FREE_RValue(&v);
}

__attribute__((visibility("default"))) void dsListAddMap(int id, int mapId)
{
    DS_AutoMutex lock;
    CDS_List* list = List(id);
    if (list == nullptr) return;
    AddReal(id, mapId);
    // The mark goes by position, so the element just added must still be the last one. That is why
    // the add and the mark share one lock scope. The map id itself is stored as a real and not
    // checked.
    Mark(list, list->Size() - 1, KIND_MARK_DS_MAP);
}

__attribute__((visibility("default"))) const char* dsListGetValueString(int id, int position)
{
    CDS_List* list = List(id);
    RValue* element = list != nullptr ? list->GetValue(position) : nullptr;
    if (element == nullptr || DS_Kind(element) != VALUE_STRING || element->pRefString == nullptr) return nullptr;
    // The pointer leads into the string the element holds. The caller must not free it, and must
    // copy the text if it is needed after the element changes or the list goes.
    return element->pRefString->get();
}

__attribute__((visibility("default"))) double dsListGetValueDouble(int id, int position)
{
    CDS_List* list = List(id);
    RValue* element = list != nullptr ? list->GetValue(position) : nullptr;
    if (element == nullptr) return 0.0;
    // Marks are stripped before the comparison, so a marked map or list id still reads as its
    // number. Booleans share the double field with reals, and 64-bit integers beyond 2^53 may be
    // rounded.
    switch (DS_Kind(element)) {
    case VALUE_REAL:
    case VALUE_BOOL: return element->val;
    case VALUE_INT32: return element->v32;
    case VALUE_INT64: return static_cast<double>(element->v64);
    default: return 0.0;  // a value that is no number has none to give
    }
}

__attribute__((visibility("default"))) int dsListGetSize(int id) { return F_DsListSize_Internal(id); }

}  // extern "C"
