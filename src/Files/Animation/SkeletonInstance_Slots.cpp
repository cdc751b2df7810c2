// What a skeleton state's slots show and where its bones are: custom
// attachments made from sprite frames, slot colours, slot and bone data
// through data-structure maps, bounding boxes and the collision tests.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Animation/SkeletonInstance_Class.h"
#include "Files/Animation/SkeletonRuntime.h"
#include "Files/Animation/SkeletonRuntime_Internal.h"
#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_DS_Map.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;

// A null name matches nothing, not even another null, so a lookup by null finds no custom
// attachment.
bool SameName(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

// A number stored under key in a live map; false when absent or not a number.
bool MapNumber(CDS_Map* map, const char* key, float& out)
{
    // The key is a temporary string value that serves just for the lookup and is freed before any
    // return, so the early exits below have nothing to release.
    RValue k;
    SetUndefined(&k);
    ZTSetString(&k, key);
    MapStore* store = map->Find(&k);
    FREE_RValue(&k);
    // On failure out keeps its old value. The bone setters rely on this: they pass the bone's own
    // field as out, so a key missing from the map leaves that field unchanged.
    if (store == nullptr) return false;
    // The mask strips the bits that are not part of the kind before the comparison. Text is
    // refused even if it spells a number.
    const uint32_t kind = store->m_value.kind & MASK_KIND_RVALUE;
    if (kind != VALUE_REAL && kind != VALUE_INT32 && kind != VALUE_INT64 && kind != VALUE_BOOL) return false;
    out = float(REAL_RValue(&store->m_value));
    return true;
}

void PutNumber(CDS_Map* map, const char* key, double value)
{
    // The value is a plain real with nothing to release, so of the two just the key is freed
    // afterwards.
    RValue k, v;
    SetUndefined(&k);
    ZTSetString(&k, key);
    MakeReal(&v, value);
    map->Replace(&k, &v);
    FREE_RValue(&k);
}

void PutText(CDS_Map* map, const char* key, const char* text)
{
    // Key and value are both strings here, so both temporaries have to be freed once the map has
    // been updated.
    RValue k, v;
    SetUndefined(&k);
    SetUndefined(&v);
    ZTSetString(&k, key);
    ZTSetString(&v, text);
    map->Replace(&k, &v);
    FREE_RValue(&k);
    FREE_RValue(&v);
}

}  // namespace

// ---------------------------------------------------------------------------
// Attachments

void CSkeletonInstance::SetAttachment(const char* slotName, const char* name, bool customOnly)
{
    // The search order is the worn skin, the other skins of the data, then the custom attachments;
    // the first match goes on the slot. An unknown slot or a name found nowhere leaves everything
    // as it was.
    if (m_skeleton == nullptr) {
        dbg_csol->Output("Skeleton instance invalid - attempting to set attachment \"%s\" on slot \"%s\"\n",
                         name != nullptr ? name : "", slotName != nullptr ? slotName : "");
        return;
    }
    // A missing skin is reported but does not end the call: the skins of the data and the custom
    // attachments are still searched below.
    if (m_skeleton->skin == nullptr)
        dbg_csol->Output("Skeleton instance has no skin set so cannot set attachment \"%s\" on slot \"%s\"\n",
                         name != nullptr ? name : "", slotName != nullptr ? slotName : "");
    spSlot* slot = slotName != nullptr ? spSkeleton_findSlot(m_skeleton, slotName) : nullptr;
    if (slot == nullptr) return;
    // A null name empties the slot. This has to come before the searches, where null would match
    // nothing and the slot would keep what it shows.
    if (name == nullptr) {
        spSlot_setAttachment(slot, nullptr);
        return;
    }
    // Skin attachments win over custom ones of the same name; customOnly is the way to reach a
    // custom attachment hidden behind such a name.
    if (!customOnly) {
        const int index = slot->data->index;
        spAttachment* found = m_skeleton->skin != nullptr ? spSkin_getAttachment(m_skeleton->skin, index, name) : nullptr;
        // The worn skin was searched just above, so it is passed over here. It may also be one
        // made at run time that is not in the data's list, which is why it gets a lookup of its
        // own.
        for (int i = 0; found == nullptr && i < m_skeletonData->skinsCount; ++i)
            if (m_skeletonData->skins[i] != m_skeleton->skin) found = spSkin_getAttachment(m_skeletonData->skins[i], index, name);
        if (found != nullptr) {
            spSlot_setAttachment(slot, found);
            return;
        }
    }
    for (int i = 0; i < m_numCustomAttachments; ++i) {
        if (SameName(m_customAttachments[i]->name, name)) {
            spSlot_setAttachment(slot, m_customAttachments[i]);
            return;
        }
    }
}

const char* CSkeletonInstance::GetAttachment(const char* slotName)
{
    // No skeleton, an unknown slot and an empty slot all give the empty string, so callers cannot
    // tell them apart. Otherwise the text belongs to the attachment and lasts no longer than it
    // does.
    const spSlot* slot = m_skeleton != nullptr && slotName != nullptr ? spSkeleton_findSlot(m_skeleton, slotName) : nullptr;
    return slot != nullptr && slot->attachment != nullptr ? slot->attachment->name : "";
}

const char* CSkeletonInstance::FindAttachment(const char* slotName, const char* name, bool customOnly)
{
    if (name == nullptr) return nullptr;
    // Without a slot name there is nothing to look up in the skins; only the custom attachments are searched.
    if (!customOnly && slotName != nullptr && m_skeletonData != nullptr) {
        // An unknown slot gives a negative index, which stops the loop below before its first
        // step; the custom attachments are still searched.
        const int index = spSkeletonData_findSlotIndex(m_skeletonData, slotName);
        for (int i = 0; index >= 0 && i < m_skeletonData->skinsCount; ++i)
            if (spSkin_getAttachment(m_skeletonData->skins[i], index, name) != nullptr) return name;
    }
    // A skin match hands back the caller's own pointer, but a custom match hands back the name
    // held by the attachment, which dies with it in DestroyAttachment or on replacement.
    for (int i = 0; i < m_numCustomAttachments; ++i)
        if (SameName(m_customAttachments[i]->name, name)) return m_customAttachments[i]->name;
    return nullptr;
}

// Works out the texture rectangle and offset of one sprite frame and passes them on. The next
// overload turns the packed colour into floats, and the last one builds and stores the attachment.
void CSkeletonInstance::CreateAttachment(const char* name, CSprite* sprite, int frame, float xorigin, float yorigin,
                                         float xscale, float yscale, float angle, unsigned colour, float alpha,
                                         bool replace)
{
    if (sprite == nullptr) return;
    if (sprite->m_ppTPE == nullptr || sprite->m_numTPE <= 0) {
        rel_csol->Output("ERROR: Sprite '%s' is not valid for use as an attachment\n", sprite->GetName());
        return;
    }
    // Frames past the end wrap round and negative ones become 0: with 4 frames, frame 7 uses entry
    // 3 and frame -1 uses entry 0.
    const int f = frame >= 0 ? frame % sprite->m_numTPE : 0;
    const ZTTPageEntry* entry = sprite->m_ppTPE[f];
    if (entry == nullptr) return;
    const TextureTableEntry* record = GR_Texture_Get(entry->textureId, false, false, false, true);
    if (record == nullptr) return;
    // Pixel edges on the texture page become fractions of the page size. With invWidth 1/256, a
    // frame at srcX 64 that is 32 wide gets left 0.25 and right 96/256 = 0.375.
    const float left = float(entry->srcX) * record->invWidth, right = float(entry->srcX + entry->srcWidth) * record->invWidth;
    const float top = float(entry->srcY) * record->invHeight, bottom = float(entry->srcY + entry->srcHeight) * record->invHeight;
    // A frame whose stored part is smaller than its full size has had its border trimmed. This is
    // just a warning; the attachment is made from the stored part all the same.
    if (entry->srcWidth != entry->fullWidth || entry->srcHeight != entry->fullHeight)
        dbg_csol->Output("WARNING: Sprite '%s' is cropped, sprites used by Spine must be uncropped\n", sprite->GetName());
    // The offset of the stored part within the full frame is taken off the origin: an xorigin of
    // 16 with dstX 4 passes 12.
    CreateAttachment(name, sprite->GetName(), entry->textureId, entry->srcWidth, entry->srcHeight, left, top, right,
                     bottom, xorigin - float(entry->dstX), yorigin - float(entry->dstY), xscale, yscale, angle, colour,
                     alpha, replace);
}

void CSkeletonInstance::CreateAttachment(const char* name, const char* pageName, short texture, int width, int height,
                                         float left, float top, float right, float bottom, float x, float y,
                                         float xscale, float yscale, float angle, unsigned colour, float alpha,
                                         bool replace)
{
    // Red is in the lowest byte, then green, then blue: 0x00FF80 gives red 128/255, about 0.5,
    // green 1 and blue 0. The top byte is ignored because alpha comes as its own argument, and it
    // is passed on unclamped.
    const spColor c = {float(colour & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                       float((colour >> 16) & 0xFF) / 255.0f, alpha};
    CreateAttachment(name, pageName, texture, width, height, left, top, right, bottom, x, y, xscale, yscale, angle, c,
                     replace);
}

// Each custom attachment gets an atlas of its own with one page and one region, so that it can be
// replaced or destroyed without touching the others. The state owns the pair from the moment it is
// stored.
void CSkeletonInstance::CreateAttachment(const char* name, const char* pageName, short texture, int width, int height,
                                         float left, float top, float right, float bottom, float x, float y,
                                         float xscale, float yscale, float angle, const spColor& colour, bool replace)
{
    if (name == nullptr || m_skeletonData == nullptr) return;
    const TextureTableEntry* record = GR_Texture_Get(texture, false, false, false, true);
    // An index equal to the count means "append". It drops below the count just when replace is
    // set and the name is already there; replacing an unknown name therefore adds it.
    int slot = m_numCustomAttachments;
    if (replace) {
        for (int i = 0; i < m_numCustomAttachments && slot == m_numCustomAttachments; ++i)
            if (SameName(m_customAttachments[i]->name, name)) slot = i;
    } else {
        // Lookups by name stop at the first match, so a second attachment of the same name could
        // not be reached. The check stands before any allocation, which leaves nothing to release
        // at this point.
        for (int i = 0; i < m_numCustomAttachments; ++i)
            if (SameName(m_customAttachments[i]->name, name)) ZTError("Custom attachment with name '%s' already exists", name);
    }
    spAtlas* atlas = skeleton_runtime::NewZeroed<spAtlas>(__FILE__, __LINE__);
    spAtlasPage* page = spAtlasPage_create(atlas, pageName);
    page->textureId = texture;
    // The page takes the real texture size when the texture is known; otherwise it falls back to
    // the size of the region, as if the region filled the page.
    page->width = record != nullptr ? record->width : width;
    page->height = record != nullptr ? record->height : height;
    spAtlasRegion* region = spAtlasRegion_create();
    region->name = skeleton_runtime::CopyText(name);
    // Equal stored and original sizes tell the runtime that nothing was trimmed from the region.
    region->width = region->originalWidth = width;
    region->height = region->originalHeight = height;
    region->u = left;
    region->v = top;
    region->u2 = right;
    region->v2 = bottom;
    region->page = page;
    // Page and region must hang on the atlas before the loader runs, because the loader looks the
    // region up there by name. That is also why the region carries the attachment's name.
    // Disposing of the atlas then releases both.
    atlas->pages = page;
    atlas->regions = region;
    spAttachmentLoader* loader = spAtlasAttachmentLoader_create(atlas);
    spSkin* firstSkin = m_skeletonData->skinsCount > 0 ? m_skeletonData->skins[0] : nullptr;
    spAttachment* attachment = spAttachmentLoader_createAttachment(loader, firstSkin, SP_ATTACHMENT_REGION, name, name);
    // The loader is needed just for the creation. The atlas must stay, since the attachment keeps
    // pointing at its region.
    spAttachmentLoader_dispose(loader);
    // Nothing refers to the atlas yet, so it is released here. The custom attachments and the
    // slots are still untouched, even when replacing.
    if (attachment == nullptr) {
        spAtlas_dispose(atlas);
        return;
    }
    auto* r = reinterpret_cast<spRegionAttachment*>(attachment);
    r->width = float(width);
    r->height = float(height);
    r->x = x;
    r->y = y;
    r->scaleX = xscale;
    r->scaleY = yscale;
    r->rotation = angle;
    r->color = colour;
    // The runtime draws from corner offsets computed from size, position, scale and rotation, so
    // this must follow the assignments above; a later change to those fields needs another call.
    spRegionAttachment_updateOffset(r);
    if (slot < m_numCustomAttachments) {
        // The slots are moved to the new attachment before the old one is disposed of, or they
        // would be left pointing at freed memory. The entry keeps its index, so attachment and
        // atlas stay paired.
        ReplaceSlotAttachments(m_customAttachments[slot], attachment);
        spAttachment_dispose(m_customAttachments[slot]);
        spAtlas_dispose(m_customAtlases[slot]);
        m_customAttachments[slot] = attachment;
        m_customAtlases[slot] = atlas;
        return;
    }
    StoreAttachment(attachment, atlas);
}

void CSkeletonInstance::CloneAttachment(spAttachment* attachment, spAtlas* atlas)
{
    // Attachments other than regions, and those without an atlas region to copy from, are skipped
    // silently.
    if (attachment == nullptr || attachment->type != SP_ATTACHMENT_REGION || atlas == nullptr || atlas->regions == nullptr)
        return;
    // The first region is the whole picture, since CreateAttachment puts exactly one in each
    // custom atlas.
    const spAtlasRegion* region = atlas->regions;
    const auto* r = reinterpret_cast<const spRegionAttachment*>(attachment);
    const spAtlasPage* page = region->page;
    // The copy goes through the normal creation path, so this state gets its own attachment and
    // atlas and shares no ownership with the source. With replace false, a name this state already
    // holds is an error.
    CreateAttachment(attachment->name, page != nullptr ? page->name : "", short(page != nullptr ? page->textureId : 0),
                     region->width, region->height, region->u, region->v, region->u2, region->v2, r->x, r->y,
                     r->scaleX, r->scaleY, r->rotation, r->color, false);
}

void CSkeletonInstance::StoreAttachment(spAttachment* attachment, spAtlas* atlas)
{
    // Takes ownership of both objects. The two arrays run in parallel: the atlas at index i
    // belongs to the attachment at index i, so they must be grown, shifted and overwritten
    // together.
    const size_t n = size_t(m_numCustomAttachments) + 1;
    m_customAttachments = static_cast<spAttachment**>(
        MemoryManager::ReAlloc(m_customAttachments, n * sizeof(spAttachment*), __FILE__, __LINE__));
    m_customAtlases = static_cast<spAtlas**>(MemoryManager::ReAlloc(m_customAtlases, n * sizeof(spAtlas*), __FILE__, __LINE__));
    m_customAttachments[m_numCustomAttachments] = attachment;
    m_customAtlases[m_numCustomAttachments] = atlas;
    // The count goes up last, once both entries are filled in.
    ++m_numCustomAttachments;
}

void CSkeletonInstance::ReplaceSlotAttachments(spAttachment* old, spAttachment* replacement)
{
    // The old attachment must still be alive here, because its name is read for each slot.
    if (m_skeleton == nullptr || old == nullptr) return;
    for (int i = 0; i < m_skeleton->slotsCount; ++i) {
        spSlot* slot = m_skeleton->slots[i];
        // The match is by name and not by pointer, so a slot showing a skin's attachment of the
        // same name also switches to the replacement.
        if (slot->attachment != nullptr && SameName(slot->attachment->name, old->name))
            spSlot_setAttachment(slot, replacement);
    }
}

bool CSkeletonInstance::DestroyAttachment(const char* name)
{
    int found = -1;
    for (int i = 0; i < m_numCustomAttachments && found < 0; ++i)
        if (SameName(m_customAttachments[i]->name, name)) found = i;
    if (found < 0) return false;
    spAttachment* attachment = m_customAttachments[found];
    // Slots are compared by pointer here, so one that shows a skin's attachment of the same name
    // keeps it. They must be emptied before the attachment is freed below.
    for (int i = 0; m_skeleton != nullptr && i < m_skeleton->slotsCount; ++i)
        if (m_skeleton->slots[i]->attachment == attachment) spSlot_setAttachment(m_skeleton->slots[i], nullptr);
    spAttachment_dispose(attachment);
    spAtlas_dispose(m_customAtlases[found]);
    // Closes the gap and keeps the order: removing index 1 of 3 moves entry 2 to index 1 and
    // leaves a count of 2. The arrays keep their size until the next StoreAttachment resizes them.
    for (int i = found; i + 1 < m_numCustomAttachments; ++i) {
        m_customAttachments[i] = m_customAttachments[i + 1];
        m_customAtlases[i] = m_customAtlases[i + 1];
    }
    --m_numCustomAttachments;
    return true;
}

// ---------------------------------------------------------------------------
// Slots

void CSkeletonInstance::SetSlotColour(const char* slotName, unsigned colour)
{
    spSlot* slot = m_skeleton != nullptr && slotName != nullptr ? spSkeleton_findSlot(m_skeleton, slotName) : nullptr;
    if (slot == nullptr) return;
    // Same byte order as for attachments, red lowest. The slot's alpha is left alone; SetSlotAlpha
    // sets it.
    slot->color.r = float(colour & 0xFF) / 255.0f;
    slot->color.g = float((colour >> 8) & 0xFF) / 255.0f;
    slot->color.b = float((colour >> 16) & 0xFF) / 255.0f;
}

void CSkeletonInstance::SetSlotAlpha(const char* slotName, float alpha)
{
    spSlot* slot = m_skeleton != nullptr && slotName != nullptr ? spSkeleton_findSlot(m_skeleton, slotName) : nullptr;
    // The value is stored as given, without clamping to the range 0 to 1.
    if (slot != nullptr) slot->color.a = alpha;
}

unsigned CSkeletonInstance::GetSlotColour(const char* slotName)
{
    const spSlot* slot = m_skeleton != nullptr && slotName != nullptr ? spSkeleton_findSlot(m_skeleton, slotName) : nullptr;
    // An unknown slot reads as opaque white, the neutral tint.
    if (slot == nullptr) return 0xFFFFFFFFu;
    // Without the clamp, a component above 1 would spill into the next colour's byte. The product
    // is cut, not rounded: 0.5 gives 127.
    auto byte = [](float v) { return unsigned(int(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    // The top byte is fixed at 0xFF and says nothing about the slot's real alpha, which
    // GetSlotAlpha returns.
    return byte(slot->color.r) | byte(slot->color.g) << 8 | byte(slot->color.b) << 16 | 0xFF000000u;
}

float CSkeletonInstance::GetSlotAlpha(const char* slotName)
{
    const spSlot* slot = m_skeleton != nullptr && slotName != nullptr ? spSkeleton_findSlot(m_skeleton, slotName) : nullptr;
    return slot != nullptr ? slot->color.a : 1.0f;
}

void CSkeletonInstance::GetSlotData(CDS_List* list)
{
    // Adds to what the list already holds; it is not cleared first.
    if (list == nullptr || m_skeleton == nullptr) return;
    DS_AutoMutex lock;
    for (int i = 0; i < m_skeleton->slotsCount; ++i) {
        const spSlot* slot = m_skeleton->slots[i];
        if (slot->data == nullptr) continue;
        const char* attachment = slot->attachment != nullptr ? slot->attachment->name : "(none)";
        // The 3 counts the entries, and each is given as a key, a number and a text. Every call
        // makes new maps, one per slot; none is destroyed here, so they are left to whoever uses
        // the list.
        const int map = CreateDsMap(3, "name", 0.0, slot->data->name, "bone", 0.0, slot->data->boneData->name,
                                    "attachment", 0.0, attachment);
        // The list receives the map's index as a plain number.
        RValue v;
        MakeReal(&v, double(map));
        list->Add(&v);
    }
}

// ---------------------------------------------------------------------------
// Bones

bool CSkeletonInstance::GetBoneData(const char* boneName, int mapIndex)
{
    DS_AutoMutex lock;
    // This reads the bone's setup values from the skeleton data; GetBoneState reads the posed bone
    // of this state instead.
    spBoneData* bone = m_skeletonData != nullptr && boneName != nullptr ? spSkeletonData_findBone(m_skeletonData, boneName) : nullptr;
    CDS_Map* map = GetDsMap(mapIndex);
    if (bone == nullptr || map == nullptr) return false;
    // Cleared only after both bone and map were found, so a failing call leaves the caller's map
    // intact.
    map->Clear();
    PutNumber(map, "length", bone->length);
    PutNumber(map, "x", bone->x);
    PutNumber(map, "y", bone->y);
    PutNumber(map, "angle", bone->rotation);
    PutNumber(map, "xscale", bone->scaleX);
    PutNumber(map, "yscale", bone->scaleY);
    // A root bone gets an empty parent name here, whereas GetBoneState leaves the key out.
    PutText(map, "parent", bone->parent != nullptr ? bone->parent->name : "");
    return true;
}

bool CSkeletonInstance::SetBoneData(const char* boneName, int mapIndex)
{
    DS_AutoMutex lock;
    // The change goes into the skeleton data, not into this state's own skeleton, so it reaches
    // other states built on the same data when their bones are set back to the setup pose.
    spBoneData* bone = m_skeletonData != nullptr && boneName != nullptr ? spSkeletonData_findBone(m_skeletonData, boneName) : nullptr;
    CDS_Map* map = GetDsMap(mapIndex);
    if (bone == nullptr || map == nullptr) return false;
    // Each key is optional: a missing or non-numeric one leaves its field as it is. The "parent"
    // key that GetBoneData writes is not read back.
    MapNumber(map, "length", bone->length);
    MapNumber(map, "x", bone->x);
    MapNumber(map, "y", bone->y);
    MapNumber(map, "angle", bone->rotation);
    MapNumber(map, "xscale", bone->scaleX);
    MapNumber(map, "yscale", bone->scaleY);
    return true;
}

bool CSkeletonInstance::GetBoneState(const char* boneName, int mapIndex)
{
    DS_AutoMutex lock;
    spBone* bone = m_skeleton != nullptr && boneName != nullptr ? spSkeleton_findBone(m_skeleton, boneName) : nullptr;
    CDS_Map* map = GetDsMap(mapIndex);
    if (bone == nullptr || map == nullptr) return false;
    map->Clear();
    PutNumber(map, "x", bone->x);
    PutNumber(map, "y", bone->y);
    PutNumber(map, "angle", bone->rotation);
    PutNumber(map, "xscale", bone->scaleX);
    PutNumber(map, "yscale", bone->scaleY);
    // The world values are those of the last world transform update; nothing is recomputed for
    // them here.
    PutNumber(map, "worldX", bone->worldX);
    PutNumber(map, "worldY", bone->worldY);
    PutNumber(map, "worldAngleX", spBone_getWorldRotationX(bone));
    PutNumber(map, "worldAngleY", spBone_getWorldRotationY(bone));
    PutNumber(map, "worldScaleX", spBone_getWorldScaleX(bone));
    PutNumber(map, "worldScaleY", spBone_getWorldScaleY(bone));
    // Constraints may have moved the world transform since the applied pose was made.
    if (!bone->appliedValid) spBone_updateAppliedTransform(bone);
    PutNumber(map, "appliedAngle", bone->arotation);
    // For a root bone the key is missing, so a script has to test for it.
    if (bone->parent != nullptr) PutText(map, "parent", bone->parent->data->name);
    return true;
}

bool CSkeletonInstance::SetBoneState(const char* boneName, int mapIndex)
{
    DS_AutoMutex lock;
    spBone* bone = m_skeleton != nullptr && boneName != nullptr ? spSkeleton_findBone(m_skeleton, boneName) : nullptr;
    CDS_Map* map = GetDsMap(mapIndex);
    if (bone == nullptr || map == nullptr) return false;
    MapNumber(map, "angle", bone->rotation);
    MapNumber(map, "xscale", bone->scaleX);
    MapNumber(map, "yscale", bone->scaleY);
    // Starting from the current world position makes missing keys count as "not moved".
    float wx = bone->worldX, wy = bone->worldY;
    MapNumber(map, "worldX", wx);
    MapNumber(map, "worldY", wy);
    // Decides whether the local or the world position in the map counts. With worldX at 100, a map
    // value of 100.005 counts as unchanged and x and y are used; 105 counts as a move, and the
    // map's x and y are ignored. A map from GetBoneState with just x edited therefore works.
    if (std::fabs(wx - bone->worldX) < 0.01f && std::fabs(wy - bone->worldY) < 0.01f) {
        MapNumber(map, "x", bone->x);
        MapNumber(map, "y", bone->y);
    } else {
        float lx = 0, ly = 0;
        // A bone's x and y are relative to its parent, so the world point is converted through the
        // parent's transform. The bone's own world fields stay as they are until the next world
        // transform update.
        spBone_worldToLocal(bone->parent != nullptr ? bone->parent : bone, wx, wy, &lx, &ly);
        bone->x = lx;
        bone->y = ly;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Bounds

bool CSkeletonInstance::ComputeBoundingBox(tagZTRECT* box, float frame, float x, float y, float xscale, float yscale,
                                           float angle)
{
    // The count is the one left by the last bounds update. If that found no bounding boxes, the
    // call fails without posing, and box is left untouched.
    if (box == nullptr || m_bounds == nullptr || m_bounds->count == 0) return false;
    CSprite* sprite = CSkeletonSprite::ms_drawInstance != nullptr ? Sprite_Data(CSkeletonSprite::ms_drawInstance->m_SpriteIndex) : nullptr;
    // The axis direction is a setting of the runtime shared by all skeletons, so it is set before
    // the pose is computed.
    spBone_setYDown(1);
    // False means an event script deleted this state, so m_bounds must not be read any more.
    if (!SetAnimationTransform(frame, x, y, xscale, yscale, angle, nullptr, sprite)) return false;
    *box = {m_bounds->minX, m_bounds->minY, m_bounds->maxX, m_bounds->maxY};
    return true;
}

bool CSkeletonInstance::GetBoundingBox(float& minX, float& minY, float& maxX, float& maxY)
{
    if (m_skeleton == nullptr || m_bounds == nullptr) return false;
    // Works on the current pose without applying an animation. The order matters: the bounds are
    // built from the bones' world transforms.
    spSkeleton_updateWorldTransform(m_skeleton);
    spSkeletonBounds_update(m_bounds, m_skeleton, 1);
    // Without any polygon the box holds no meaningful extent, so the outputs are left unset.
    if (m_bounds->count == 0) return false;
    minX = m_bounds->minX;
    minY = m_bounds->minY;
    maxX = m_bounds->maxX;
    maxY = m_bounds->maxY;
    return true;
}

int CSkeletonInstance::GetNumBoundingBoxAttachments()
{
    if (m_skeleton == nullptr || m_bounds == nullptr) return 0;
    // The world transforms need no refresh here: the number of boxes depends on what the slots
    // show, not on where the bones are.
    spSkeletonBounds_update(m_bounds, m_skeleton, 1);
    return m_bounds->count;
}

bool CSkeletonInstance::GetBoundingBoxAttachment(int index, const char** name, int* points, float* vertices)
{
    if (m_skeleton == nullptr || m_bounds == nullptr) return false;
    spSkeleton_updateWorldTransform(m_skeleton);
    spSkeletonBounds_update(m_bounds, m_skeleton, 1);
    // An index is good just for the current set of slot attachments, since each update rebuilds
    // the list of polygons.
    if (index < 0 || index >= m_bounds->count) return false;
    const spPolygon* polygon = m_bounds->polygons[index];
    if (name != nullptr) *name = m_bounds->boundingBoxes[index]->super.super.name;
    // The polygon counts floats, two to a point: 8 floats are 4 points. A caller can pass null for
    // vertices to learn the size first, then come back with room for twice that many floats.
    if (points != nullptr) *points = polygon->count / 2;
    if (vertices != nullptr) std::memcpy(vertices, polygon->vertices, sizeof(float) * size_t(polygon->count));
    return true;
}

// ---------------------------------------------------------------------------
// Collisions

bool CSkeletonInstance::Repose(float frame, float x, float y, float xscale, float yscale, float angle)
{
    // Shared first step of the collision tests. It really moves the skeleton, which stays in the
    // tested pose afterwards. A false result means the state is gone, so callers must return
    // without touching a member.
    spBone_setYDown(1);
    return SetAnimationTransform(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
}

bool CSkeletonInstance::PointCollision(float frame, float x, float y, float xscale, float yscale, float angle, float px,
                                       float py)
{
    if (m_bounds == nullptr) return false;
    if (!Repose(frame, x, y, xscale, yscale, angle)) return false;
    // The runtime tests the bounding box polygons themselves, not just the box around them.
    return spSkeletonBounds_containsPoint(m_bounds, px, py) != nullptr;
}

bool CSkeletonInstance::LineCollision(float frame, float x, float y, float xscale, float yscale, float angle, float x1,
                                      float y1, float x2, float y2)
{
    if (m_bounds == nullptr) return false;
    if (!Repose(frame, x, y, xscale, yscale, angle)) return false;
    // The runtime compares the segment with the polygon edges, so a hit means that an edge was
    // crossed.
    return spSkeletonBounds_intersectsSegment(m_bounds, x1, y1, x2, y2) != nullptr;
}

bool CSkeletonInstance::RectangleCollision(float frame, float x, float y, float xscale, float yscale, float angle,
                                           float x1, float y1, float x2, float y2)
{
    if (m_bounds == nullptr) return false;
    if (!Repose(frame, x, y, xscale, yscale, angle)) return false;
    // The diagonal comes first, then the four sides. The sides catch polygons that cross the
    // border, the diagonal those lying inside across it: for a rectangle from (0,0) to (10,10), a
    // small polygon around (5,5) touches no side but is cut by the diagonal.
    const float segments[5][4] = {{x1, y1, x2, y2}, {x1, y1, x2, y1}, {x2, y1, x2, y2}, {x2, y2, x1, y2}, {x1, y2, x1, y1}};
    for (const auto& s : segments)
        if (spSkeletonBounds_intersectsSegment(m_bounds, s[0], s[1], s[2], s[3]) != nullptr) return true;
    return false;
}

bool CSkeletonInstance::SkeletonCollision(float frame, float x, float y, float xscale, float yscale, float angle,
                                          CSkeletonInstance* other, float oframe, float ox, float oy, float oxscale,
                                          float oyscale, float oangle)
{
    if (m_bounds == nullptr || other == nullptr || other->m_bounds == nullptr) return false;
    // Both skeletons must be in their tested poses before any edge is compared, because the
    // polygons are in room coordinates.
    if (!Repose(frame, x, y, xscale, yscale, angle)) return false;
    if (!other->Repose(oframe, ox, oy, oxscale, oyscale, oangle)) return false;
    const spSkeletonBounds* theirs = other->m_bounds;
    for (int p = 0; p < theirs->count; ++p) {
        const spPolygon* polygon = theirs->polygons[p];
        if (polygon == nullptr || polygon->count <= 1) continue;
        const float* v = polygon->vertices;
        const int points = polygon->count / 2;
        for (int i = 0; i < points; ++i) {
            // Wraps round to close the polygon: with 4 points, the last edge runs from point 3 to
            // point 0.
            const int j = (i + 1) % points;
            if (spSkeletonBounds_intersectsSegment(m_bounds, v[2 * i], v[2 * i + 1], v[2 * j], v[2 * j + 1]) != nullptr)
                return true;
        }
    }
    return false;
}

bool CSkeletonInstance::SpriteCollision(float frame, float x, float y, float xscale, float yscale, float angle,
                                        CSprite* sprite, const tagZTRECT* spriteBox, int spriteFrame, float sx, float sy,
                                        float sxscale, float syscale, float sangle)
{
    if (sprite == nullptr || sprite->GetCount() <= 0 || m_bounds == nullptr || spriteBox == nullptr) return false;
    if (!Repose(frame, x, y, xscale, yscale, angle)) return false;
    if (m_bounds->count == 0) return false;
    const uint8_t* mask = sprite->GetMaskData(spriteFrame);
    // The negated angle undoes the sprite's rotation, so that room pixels can be looked up in its
    // unrotated mask.
    const float s = std::sin(-sangle * kPi / 180.0f), c = std::cos(-sangle * kPi / 180.0f);
    // Just the overlap of the two boxes is scanned. If they do not meet, left exceeds right or top
    // exceeds bottom, the loops do not run and the result is false.
    const int left = int(std::max(m_bounds->minX, spriteBox->left)), right = int(std::min(m_bounds->maxX, spriteBox->right));
    const int top = int(std::max(m_bounds->minY, spriteBox->top)), bottom = int(std::min(m_bounds->maxY, spriteBox->bottom));
    const float ox = float(sprite->GetXOrigin()), oy = float(sprite->GetYOrigin());
    for (int j = top; j <= bottom; ++j) {
        for (int i = left; i <= right; ++i) {
            // Takes the room pixel relative to the sprite's position, turns it back, undoes the
            // scale and adds the origin. With no rotation, sx 100, sxscale 2 and origin 8, room
            // column 110 maps to mask column 8 + 10/2 = 13.
            const int mx = int(ox + (c * (float(i) - sx) + s * (float(j) - sy)) / sxscale);
            const int my = int(oy + (c * (float(j) - sy) - s * (float(i) - sx)) / syscale);
            // The box around a rotated sprite covers pixels outside its mask; they must be skipped
            // before the mask is read.
            if (mx < 0 || my < 0 || mx >= sprite->GetWidth() || my >= sprite->GetHeight()) continue;
            // A hit needs one room pixel that is both set in the mask and inside a bounding box
            // polygon. The mask lookup comes first and spares most polygon tests where the mask is
            // sparse.
            if (sprite->ColMaskSet(mx, my, mask) && spSkeletonBounds_containsPoint(m_bounds, float(i), float(j)) != nullptr)
                return true;
        }
    }
    return false;
}

bool CSkeletonInstance::EllipseCollision(float frame, float x, float y, float xscale, float yscale, float angle,
                                         const tagZTRECT* ellipseBox)
{
    if (m_bounds == nullptr || ellipseBox == nullptr) return false;
    if (!Repose(frame, x, y, xscale, yscale, angle)) return false;
    if (m_bounds->count == 0) return false;
    const float minX = m_bounds->minX, minY = m_bounds->minY, maxX = m_bounds->maxX, maxY = m_bounds->maxY;
    // A box from (0,0) to (20,10) gives the centre (10,5) and the radii 10 and 5.
    const float cx = (ellipseBox->left + ellipseBox->right) / 2, cy = (ellipseBox->top + ellipseBox->bottom) / 2;
    const float rx = (ellipseBox->right - ellipseBox->left) / 2, ry = (ellipseBox->bottom - ellipseBox->top) / 2;
    // An empty or inverted box has no ellipse, and the radii are divisors below. Written as a
    // negated test, it also rejects NaN.
    if (!(rx > 0.0f) || !(ry > 0.0f)) return false;
    const int left = int(std::max(minX, ellipseBox->left)), right = int(std::min(maxX, ellipseBox->right));
    const int top = int(std::max(minY, ellipseBox->top)), bottom = int(std::min(maxY, ellipseBox->bottom));
    // An unscaled, unrotated skeleton takes the simpler pixel offset below, without the turn and
    // the division.
    const bool plain = xscale == 1.0f && yscale == 1.0f && std::fabs(angle) < 0.0001f;
    const float s = std::sin(-angle * kPi / 180.0f), c = std::cos(-angle * kPi / 180.0f);
    const float w = maxX - minX, h = maxY - minY;
    for (int i = left; i <= right; ++i) {
        for (int j = top; j <= bottom; ++j) {
            const float dx = float(i) - cx, dy = float(j) - cy;
            // The ellipse equation: with centre (10,5) and radii 10 and 5, pixel (16,8) gives 0.36
            // + 0.36 = 0.72 and is kept, while (18,9) gives 0.64 + 0.64 = 1.28 and is skipped.
            if (dx * dx / (rx * rx) + dy * dy / (ry * ry) > 1.0f) continue;
            bool qualifies;
            if (plain) {
                // The pixel's offset from the left and top of the skeleton's box, whose edges
                // become whole pixels first: a minX of 10.7 gives 10, so column 10 has offset 0.
                const float lx = float(i - int(minX - 0.5f)), ly = float(j - int(minY - 0.5f));
                qualifies = lx >= 0 && lx < w && ly >= 0 && ly < h;
            } else {
                // Undoes rotation and scale about the skeleton's position, then measures from the
                // box's edge. With angle 0, xscale 2, x 100 and minX 80, column 120 gives 20/2 +
                // 100 - 80 = 30.
                const float lx = std::floor((s * (float(j) - y) + c * (float(i) - x)) / xscale + x - minX);
                const float ly = std::floor((c * (float(j) - y) - s * (float(i) - x)) / yscale + y - minY);
                qualifies = lx >= 0 && lx < w && ly >= 0 && ly < h;
            }
            // The box test is just a filter; what decides is whether a polygon contains the
            // untransformed room pixel.
            if (qualifies && spSkeletonBounds_containsPoint(m_bounds, float(i), float(j)) != nullptr) return true;
        }
    }
    return false;
}
