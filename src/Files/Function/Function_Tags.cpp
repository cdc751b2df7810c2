// The asset tag built-ins.
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Function/Function_Support.h"
#include "Files/Function/TagManager.h"
#include "Platform/MemoryManager.h"

namespace {

// Drops the bits outside MASK_KIND_RVALUE, so the kind tests below compare the bare kind.
inline uint32_t TagsKindOf(const RValue& value) { return value.kind & MASK_KIND_RVALUE; }

// The tag texts of the argument at position: a string, or the strings of an
// array (other elements skipped). False after the console line otherwise.
bool ParseTagsArray(RValue* args, int position, const char* function, std::vector<const char*>& tags)
{
    // The vector is refilled, not appended to. It holds bare pointers and owns no text, so the
    // callers use it while args is still alive.
    tags.clear();
    RValue& value = args[position];
    if (TagsKindOf(value) == VALUE_STRING) {
        tags.push_back(ZTGetString(args, position));
        return true;
    }
    // Positions count from 0 in the code and from 1 in the messages: position 1 is reported as
    // parameter 2.
    if (TagsKindOf(value) != VALUE_ARRAY) {
        dbg_csol->Output("%s: parameter %d should be string or array of strings\n", function, position + 1);
        return false;
    }
    // An array value without an array or without element storage is reported here, before the loop
    // reads its elements.
    RefDynamicArrayOfRValue* array = value.pRefArray;
    if (array == nullptr || array->m_Array == nullptr) {
        dbg_csol->Output("%s: array parameter %d invalid\n", function, position + 1);
        return false;
    }
    // An array like ["a", 5, "b"] gives two tags. One without strings still returns true with no
    // tags, so callers may pass on a count of 0.
    for (int i = 0; i < Array_GetLength(array); ++i)
        if (TagsKindOf(array->m_Array[i]) == VALUE_STRING) tags.push_back(ZTGetString(array->m_Array, i));
    return true;
}

// The asset of the first argument: by name, or by index with the kind at
// kindAt. False after the report when an index comes without its kind.
bool AssetArg(RValue* args, int argc, int kindAt, const char* function, int& index, eAssetType& kind)
{
    // A name brings its own kind through the reference, so a kind argument given as well is
    // ignored. True means the argument was read, not that the asset was found; a caller that cares
    // tests index for a negative value.
    if (TagsKindOf(args[0]) == VALUE_STRING) {
        kind = eAssetType_None;
        index = ResourceGetTypeIndex(ZTGetString(args, 0), kind);
        return true;
    }
    // With kindAt 2, a call of two arguments stops here, because args[2] was not given.
    if (argc <= kindAt) {
        ZTError("%s() - asset type argument is required", function);
        return false;
    }
    index = ZTGetInt32(args, 0);
    kind = eAssetType(ZTGetInt32(args, kindAt));
    return true;
}

// Both bounds are inclusive. The handlers call this before they read an argument, since reads past
// argc would touch values that were not passed.
bool CountIs(int argc, int low, int high, const char* function)
{
    if (argc >= low && argc <= high) return true;
    ZTError("%s() - wrong number of arguments", function);
    return false;
}

// Appends a copy of text to array, with null stored as the empty string.
void AppendString(RefDynamicArrayOfRValue* array, const char* text)
{
    RValue value;
    // The local value gets a defined kind before the setter replaces its content.
    SetUndefined(&value);
    Result_SetString(value, text != nullptr ? text : "");
    AddRValueToArray(array, &value);
    // The array took its own counted copy, so the local reference is given up here; otherwise the
    // string would never be released.
    FREE_RValue(&value);
}

// asset_has_tags and asset_has_any_tag.
void AssetHasTags(RValue& result, int argc, RValue* args, bool all)
{
    // Set before the checks, so a call that stops early answers 0.
    Result_SetReal(result, 0.0);
    const char* function = all ? "asset_has_tags" : "asset_has_any_tag";
    if (!CountIs(argc, 2, 3, all ? "asset_has_tag" : "asset_has_any_tag")) return;
    int index = -1;
    eAssetType kind = eAssetType_None;
    if (!AssetArg(args, argc, 2, all ? "asset_has_tag" : function, index, kind)) return;
    std::vector<const char*> tags;
    if (!ParseTagsArray(args, 1, "asset_has_tag", tags)) return;
    // A negative index names no asset and answers 0 without asking the tag manager.
    if (index < 0) return;
    // The flag all separates the two built-ins: true asks for every tag, false for at least one.
    Result_SetReal(result, g_TagManager.AssetHasTags(index, kind, tags.data(), int(tags.size()), all) ? 1.0 : 0.0);
}

}  // namespace

ZT_BUILTIN(F_TagGetAssetIds)
{
    // The array is made first, so a failed check returns an empty array instead of no value.
    RefDynamicArrayOfRValue* array = Result_NewArray(result);
    if (!CountIs(argc, 2, 2, "tag_get_asset_ids")) return;
    std::vector<const char*> tags;
    if (!ParseTagsArray(args, 0, "tag_get_asset_ids", tags)) return;
    int found = 0;
    // The tag manager returns a block of ids and writes their number to found. The block belongs
    // to this handler, which frees it after the loop.
    int* ids = g_TagManager.FindAssetsIds(tags.data(), eAssetType(ZTGetInt32(args, 1)), int(tags.size()), found);
    for (int i = 0; i < found; ++i) {
        RValue id;
        MakeReal(&id, ids[i]);
        AddRValueToArray(array, &id);
    }
    MemoryManager::Free(ids);
}

ZT_BUILTIN(F_TagGetAssets)
{
    RefDynamicArrayOfRValue* array = Result_NewArray(result);
    if (!CountIs(argc, 1, 1, "tag_get_assets")) return;
    std::vector<const char*> tags;
    if (!ParseTagsArray(args, 0, "tag_get_assets", tags)) return;
    int found = 0;
    // Only the list is freed below, not the names in it; AppendString has copied each text by
    // then.
    const char** names = g_TagManager.FindAssetNames(tags.data(), int(tags.size()), found);
    for (int i = 0; i < found; ++i) AppendString(array, names[i]);
    MemoryManager::Free(names);
}

ZT_BUILTIN(F_AssetGetTags)
{
    RefDynamicArrayOfRValue* array = Result_NewArray(result);
    if (!CountIs(argc, 1, 2, "asset_get_tags")) return;
    int index = -1;
    eAssetType kind = eAssetType_None;
    // An asset that could not be resolved gives the empty array made above, the same answer as an
    // asset without tags.
    if (!AssetArg(args, argc, 1, "asset_get_tags", index, kind) || index < 0) return;
    const STagList* list = g_TagManager.GetTags(index, kind);
    // The list stays with the tag manager and is not freed here; null counts as no tags.
    for (int i = 0; list != nullptr && i < list->count; ++i) AppendString(array, list->tags[i]);
}

ZT_BUILTIN(F_AssetAddTags)
{
    Result_SetReal(result, 0.0);
    if (!CountIs(argc, 2, 3, "asset_add_tags")) return;
    int index = -1;
    eAssetType kind = eAssetType_None;
    if (!AssetArg(args, argc, 2, "asset_add_tags", index, kind)) return;
    std::vector<const char*> tags;
    if (!ParseTagsArray(args, 1, "asset_add_tags", tags)) return;
    // The manager's success flag becomes 1 or 0, and 0 is also what the failed checks above leave.
    Result_SetReal(result, g_TagManager.AddTags(index, kind, tags.data(), int(tags.size())) ? 1.0 : 0.0);
}

ZT_BUILTIN(F_AssetRemoveTags)
{
    Result_SetReal(result, 0.0);
    if (!CountIs(argc, 2, 3, "asset_remove_tags")) return;
    int index = -1;
    eAssetType kind = eAssetType_None;
    if (!AssetArg(args, argc, 2, "asset_remove_tags", index, kind)) return;
    std::vector<const char*> tags;
    if (!ParseTagsArray(args, 1, "asset_remove_tags", tags)) return;
    Result_SetReal(result, g_TagManager.RemoveTags(index, kind, tags.data(), int(tags.size())) ? 1.0 : 0.0);
}

// Both built-ins share one body and differ only in the last argument.
ZT_BUILTIN(F_AssetHasTags) { AssetHasTags(result, argc, args, true); }
ZT_BUILTIN(F_AssetHasAnyTag) { AssetHasTags(result, argc, args, false); }

ZT_BUILTIN(F_AssetClearTags)
{
    Result_SetReal(result, 0.0);
    if (!CountIs(argc, 1, 2, "asset_clear_tags")) return;
    int index = -1;
    eAssetType kind = eAssetType_None;
    // The kind sits at position 1 here, as no tags argument comes between it and the asset.
    if (!AssetArg(args, argc, 1, "asset_clear_tags", index, kind)) return;
    Result_SetReal(result, g_TagManager.RemoveAllTags(index, kind) ? 1.0 : 0.0);
}
