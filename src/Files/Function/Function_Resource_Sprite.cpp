// The sprite resource built-ins' engine side.
#include "Files/Function/Function_Resource_Sprite.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Function/Function_Support.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Room/Function_Layer.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "sequences/Sequence_Class.h"
#include "Files/Instance/Instance_Collision.h"

namespace {

// Follows m_pNext to the end of the list and compares only m_SpriteIndex. An empty list has a null
// m_pFirst, so the loop body does not run.
void MarkList(const LinkedList<CInstance>& list, int sprite)
{
    for (CInstance* instance = list.m_pFirst; instance != nullptr; instance = instance->m_pNext) {
        if (instance->m_SpriteIndex != sprite) continue;
        // The flag is or-ed in so that the instance's other flags survive, and the collision side
        // is told separately through CollisionMarkDirty.
        instance->m_instFlags |= INSTANCE_FLAG_BBOX_DIRTY;
        CollisionMarkDirty(instance);
    }
}

}  // namespace

// To be called after a sprite's origin, box, mask or image has changed, so that instances showing
// it do not keep bounds worked out from the old values. Callers change the sprite first and mark
// last. With no running room there is nothing to mark. Deactivated instances are included, because
// one that is activated later would otherwise come back with stale bounds.
void MarkInstancesAsDirty(int sprite)
{
    if (g_pRunRoomInstances == nullptr) return;
    MarkList(g_pRunRoomInstances->m_Active, sprite);
    MarkList(g_pRunRoomInstances->m_Deactive, sprite);
}

// --- the sprite and font built-ins

namespace {

// Masks off the bits of kind that lie outside MASK_KIND_RVALUE, so that a comparison with
// VALUE_ARRAY or VALUE_OBJECT is not upset by them.
inline uint32_t ResourceSpriteKindOf(const RValue& value) { return value.kind & MASK_KIND_RVALUE; }

// Turns a script argument into a sprite pointer. Existence is tested before Sprite_Data is asked,
// and null means there is no such sprite, so callers have to test the pointer before using it.
CSprite* SpriteArg(RValue* args, int i)
{
    const int id = ZTGetInt32(args, i);
    return Sprite_Exists(id) ? Sprite_Data(id) : nullptr;
}

CFontHV* FontArg(RValue* args, int i)
{
    const int id = ZTGetInt32(args, i);
    return Font_Exists(id) ? Font_Data(id) : nullptr;
}

// A null name is replaced by the text "<undefined>", so the script receives a string for an
// unknown id too.
void ResourceSpriteNameResult(RValue& result, const char* name) { Result_SetString(result, name != nullptr ? name : "<undefined>"); }

// A sprite field, or -1 when the sprite is missing.
template <typename Read> void SpriteQuery(RValue& result, RValue* args, Read read)
{
    const CSprite* sprite = SpriteArg(args, 0);
    // The field is widened to double here, which lets integer and floating-point fields share this
    // one path.
    Result_SetReal(result, sprite != nullptr ? double(read(*sprite)) : -1.0);
}

// Works like SpriteQuery, except that the caller chooses the value for a missing font: 0 for size,
// bold and italic, -1 for the first and last character.
template <typename Read> void FontQuery(RValue& result, RValue* args, double missing, Read read)
{
    const CFontHV* font = FontArg(args, 0);
    Result_SetReal(result, font != nullptr ? double(read(*font)) : missing);
}

// Reads a script number as a switch: 1 is on, while 0 and -1 are both off. The font built-ins use
// ZTGetBool for their switches instead.
bool Positive(RValue* args, int i) { return ZTGetInt32(args, i) > 0; }

// Copies the locked rows of a bitmap into width x height contiguous pixels
// and writes them as a PNG of the save area.
bool WriteBitmapPNG(IBitmap* bitmap, const char* name)
{
    const int width = bitmap->GetWidth();
    const int height = bitmap->GetHeight();
    // Checked before the lock, so that an early return has nothing to unlock and the size_t casts
    // below do not see a negative number.
    if (width <= 0 || height <= 0) return false;
    uint8_t* row = nullptr;
    int stride = 0;
    uint8_t* bits = bitmap->LockBits(0, &row, &stride);
    if (bits == nullptr) return false;
    // Four bytes per pixel with no padding between rows. A 10 x 3 bitmap takes 120 bytes; if its
    // stride is 64, row 2 is read from offset 128 and written to offset 80.
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        std::memcpy(&pixels[size_t(y) * size_t(width) * 4], bits + size_t(y) * size_t(stride), size_t(width) * 4);
    // The pixels are now in the local vector, so the lock can end before the file is written. The
    // bitmap itself still belongs to the caller, which has to delete it.
    bitmap->UnlockBits(bits);
    return WritePNG32(name, pixels.data(), width, height);
}

// One sprite's textures prefetched or flushed: the prefetch/flush step of a
// single sprite. Gives the kind's outcome: 0 bitmap, 1 vector, 2 skeleton, -1 missing.
int PrefetchSprite(int id, bool prefetch, const char* function)
{
    CSprite* sprite = Sprite_Exists(id) ? Sprite_Data(id) : nullptr;
    if (sprite == nullptr) {
        dbg_csol->Output("%s: Sprite id %d not found\n", function, id);
        return -1;
    }
    // A skeleton sprite gets its textures from its atlas rather than from its frames, so it is
    // handled and finished here, before the frame loop.
    if (sprite->GetKind() == SPRITE_KIND_SKELETON) {
        const CSkeletonSprite* skeleton = sprite->m_pSkeletonSprite;
        if (skeleton == nullptr) {
            dbg_csol->Output("%s: spine sprite does not have skeleton (sprite id %d)\n", function, id);
            return SPRITE_KIND_SKELETON;
        }
        for (int i = 0; i < skeleton->GetNumAtlasTextures(); ++i) {
            const int texture = skeleton->GetAtlasTextureID(i);
            // One invalid atlas texture is reported and skipped; the remaining ones are still
            // processed.
            if (texture == -1) {
                dbg_csol->Output("%s: spine sprite atlas texture not valid (sprite id %d)\n", function, id);
                continue;
            }
            if (prefetch)
                Resource_PrefetchTexture(texture, nullptr);
            else
                Resource_FlushTexture(texture);
        }
        return SPRITE_KIND_SKELETON;
    }
    // Skeletons have already returned, so whatever is not a bitmap at this point is reported as a
    // vector sprite and none of its textures are touched.
    if (sprite->GetKind() != SPRITE_KIND_BITMAP) {
        dbg_csol->Output("%s: not supported for vector sprites (sprite id %d)\n", function, id);
        return SPRITE_KIND_VECTOR;
    }
    // The address of group goes into each prefetch call of the loop, and the refresh after the
    // loop uses the value left in it. It is still -1 when no frame had a usable texture.
    int group = -1;
    for (int f = 0; f < sprite->GetCount(); ++f) {
        const int64_t texture = sprite->GetTexture(f);
        int textureId = -1;
        // GetTexture packs two things into one 64-bit number: a plain texture id, or the address
        // of a ZTTPageEntry. Values up to tex_numb are taken as ids. With tex_numb at 40, the
        // value 12 is texture 12, while a large value is treated as a pointer and the id is read
        // from its textureId. Testing in the other order would dereference a small id.
        if (texture == -1 || texture <= tex_numb) {
            textureId = int(texture);
        } else {
            textureId = reinterpret_cast<const ZTTPageEntry*>(static_cast<intptr_t>(texture))->textureId;
        }
        // Catches -1, whether it came straight from GetTexture or out of the page entry. The frame
        // is skipped and the loop goes on.
        if (textureId < 0) continue;
        if (prefetch)
            Resource_PrefetchTexture(textureId, &group);
        else
            Resource_FlushTexture(textureId);
    }
    // Runs once after all frames, and only for a prefetch, since flushing does not fill in group.
    if (prefetch) TextureGroupInfo_RefreshTextureState(group);
    return SPRITE_KIND_BITMAP;
}

// Shared body of sprite_prefetch and sprite_flush. The bool picks the direction and also the
// function name shown in the console messages.
void PrefetchOne(RValue& result, RValue* args, bool prefetch)
{
    const char* function = prefetch ? "sprite_prefetch" : "sprite_flush";
    // Graphics::Flush has to come before the first texture is released. Prefetching releases
    // nothing and skips it.
    if (!prefetch) Graphics::Flush();
    const int outcome = PrefetchSprite(ZTGetInt32(args, 0), prefetch, function);
    // A bitmap sprite and a missing sprite both give 0. Vector and skeleton sprites give -1, a
    // skeleton even after its atlas textures were processed.
    Result_SetReal(result, outcome == -1 || outcome == SPRITE_KIND_BITMAP ? 0.0 : -1.0);
}

// Array form of PrefetchOne. The result is set to -1 at the start, so every early return reports
// failure, and it becomes 0 only when the loop has run to its end.
void PrefetchMulti(RValue& result, RValue* args, bool prefetch)
{
    const char* function = prefetch ? "sprite_prefetch_multi" : "sprite_flush_multi";
    Result_SetReal(result, -1.0);
    if (ResourceSpriteKindOf(args[0]) != VALUE_ARRAY) {
        dbg_csol->Output("%s: parameter should be array of sprite indices\n", function);
        return;
    }
    RefDynamicArrayOfRValue* array = args[0].pRefArray;
    // An array without storage is accepted only if its length is 0; the loop then does nothing and
    // the result is 0.
    if (array == nullptr || (array->m_Array == nullptr && Array_GetLength(array) > 0)) {
        dbg_csol->Output("%s: array parameter invalid\n", function);
        return;
    }
    if (!prefetch) Graphics::Flush();
    const int length = Array_GetLength(array);
    for (int i = 0; i < length; ++i) {
        const int outcome = PrefetchSprite(ZTGetInt32(array->m_Array, i), prefetch, function);
        // A vector or skeleton sprite ends the whole run, while a missing id does not. For an
        // array of bitmap, skeleton, bitmap, the first two are processed, the third is not reached
        // and the result stays -1.
        if (outcome == SPRITE_KIND_VECTOR || outcome == SPRITE_KIND_SKELETON) return;
    }
    Result_SetReal(result, 0.0);
}

// The checks sprite_assign and sprite_merge share; false after the report.
bool CanCombine(int destination, int source, const char* function, const char* missing)
{
    // Has to come first, because the kind look-ups below dereference what Sprite_Data returns.
    if (!Sprite_Exists(destination) || !Sprite_Exists(source)) {
        ZTError("%s", missing);
        return false;
    }
    const int d = Sprite_Data(destination)->GetKind();
    const int s = Sprite_Data(source)->GetKind();
    // The order of the chain decides which single message appears: vector before skeleton, and
    // destination before source within each. A skeleton destination with a vector source is
    // therefore reported as a vector source.
    if (d == SPRITE_KIND_VECTOR) {
        ZTError("%s: not supported for vector sprites - destination sprite is a vector sprite", function);
    } else if (s == SPRITE_KIND_VECTOR) {
        ZTError("%s: not supported for vector sprites - source sprite is a vector sprite", function);
    } else if (d == SPRITE_KIND_SKELETON) {
        ZTError("%s: not supported for skeleton based sprites - destination sprite is a skeleton sprite", function);
    } else if (s == SPRITE_KIND_SKELETON) {
        ZTError("%s: not supported for skeleton based sprites - source sprite is a skeleton sprite", function);
    } else {
        return true;
    }
    return false;
}

// The sprite of the first argument, or null after the console line.
CSprite* ReportedSpriteArg(RValue* args)
{
    CSprite* sprite = SpriteArg(args, 0);
    // A missing sprite is reported on the console here, not through ZTError. The caller still has
    // to set its own result and return.
    if (sprite == nullptr) dbg_csol->Output("Sprite id %d not found\n", ZTGetInt32(args, 0));
    return sprite;
}

// Makes result refer to object. The old value is released first, since overwriting the pointer
// would lose whatever it held. The pointer is stored as it is, without a copy.
void SetObjectResult(RValue& result, ZTObjectBase* object)
{
    FREE_RValue(&result);
    result.pObj = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

}  // namespace

// ZTTooFewArgs comes before args is read, here and in the other built-ins that use it. When it
// returns true, the function leaves with result untouched.
ZT_BUILTIN(F_SpriteExists)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, Sprite_Exists(ZTGetInt32(args, 0)) ? 1.0 : 0.0);
}

ZT_BUILTIN(F_SpriteGetName)
{
    if (ZTTooFewArgs(argc, 1)) return;
    ResourceSpriteNameResult(result, Sprite_Name(ZTGetInt32(args, 0)));
}

// The sprite getters from here to the bounding box edges share one pattern: a lambda picks the
// value, and SpriteQuery finds the sprite, converts the value and supplies -1 for a missing id.
ZT_BUILTIN(F_SpriteGetNumber)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SpriteQuery(result, args, [](const CSprite& s) { return s.GetCount(); });
}

ZT_BUILTIN(F_SpriteGetWidth)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SpriteQuery(result, args, [](const CSprite& s) { return s.GetWidth(); });
}

ZT_BUILTIN(F_SpriteGetHeight)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SpriteQuery(result, args, [](const CSprite& s) { return s.GetHeight(); });
}

ZT_BUILTIN(F_SpriteGetXoffset)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SpriteQuery(result, args, [](const CSprite& s) { return s.GetXOrigin(); });
}

ZT_BUILTIN(F_SpriteGetYoffset)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SpriteQuery(result, args, [](const CSprite& s) { return s.GetYOrigin(); });
}

ZT_BUILTIN(F_SpriteGetBboxMode)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SpriteQuery(result, args, [](const CSprite& s) { return s.m_bboxMode; });
}

ZT_BUILTIN(F_SpriteGetBboxLeft)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SpriteQuery(result, args, [](const CSprite& s) { return s.m_bbox.left; });
}

ZT_BUILTIN(F_SpriteGetBboxRight)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SpriteQuery(result, args, [](const CSprite& s) { return s.m_bbox.right; });
}

ZT_BUILTIN(F_SpriteGetBboxTop)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SpriteQuery(result, args, [](const CSprite& s) { return s.m_bbox.top; });
}

ZT_BUILTIN(F_SpriteGetBboxBottom)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SpriteQuery(result, args, [](const CSprite& s) { return s.m_bbox.bottom; });
}

ZT_BUILTIN(F_TilesetGetName)
{
    if (ZTTooFewArgs(argc, 1)) return;
    ResourceSpriteNameResult(result, Background_Name(ZTGetInt32(args, 0)));
}

// This built-in and the three cache size ones after it answer 0 without looking at args, so they
// need no argument count check.
ZT_BUILTIN(F_SpriteGetTPE) { Result_SetReal(result, 0.0); }
ZT_BUILTIN(F_SpriteSetCacheSize) { Result_SetReal(result, 0.0); }
ZT_BUILTIN(F_SpriteSetCacheSizeExt) { Result_SetReal(result, 0.0); }
ZT_BUILTIN(F_FontSetCacheSize) { Result_SetReal(result, 0.0); }

void ZTHVL_sprite_set_cache_size(int, int) {}

ZT_BUILTIN(F_SpriteSetOffset)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const int id = ZTGetInt32(args, 0);
    CSprite* sprite = SpriteArg(args, 0);
    if (sprite == nullptr) return;
    sprite->m_xOrigin = ZTGetInt32(args, 1);
    sprite->m_yOrigin = ZTGetInt32(args, 2);
    // The origin fields are written directly, so the bounding box has to be recomputed by hand,
    // after both are set. Marking the instances comes last, when the new box is in place.
    sprite->ComputeBoundingBox();
    MarkInstancesAsDirty(id);
}

ZT_BUILTIN(F_SpriteSetBboxMode)
{
    if (ZTTooFewArgs(argc, 2)) return;
    CSprite* sprite = SpriteArg(args, 0);
    if (sprite == nullptr) return;
    sprite->SetBoundingBoxMode(ZTGetInt32(args, 1));
    MarkInstancesAsDirty(ZTGetInt32(args, 0));
}

ZT_BUILTIN(F_SpriteSetBbox)
{
    if (ZTTooFewArgs(argc, 5)) return;
    CSprite* sprite = SpriteArg(args, 0);
    if (sprite == nullptr) return;
    // The four edges fill tagZTRECT in the order of its fields, so the script's argument order has
    // to match the struct.
    const tagZTRECT box{ZTGetFloat(args, 1), ZTGetFloat(args, 2), ZTGetFloat(args, 3), ZTGetFloat(args, 4)};
    sprite->SetBoundingBox(&box);
    MarkInstancesAsDirty(ZTGetInt32(args, 0));
}

ZT_BUILTIN(F_SpriteCollisionMask)
{
    if (ZTTooFewArgs(argc, 9)) return;
    CSprite* sprite = SpriteArg(args, 0);
    // A sprite without frames has nothing to build a mask from. It returns silently here, before
    // the kind check could raise an error.
    if (sprite == nullptr || sprite->GetCount() <= 0) return;
    if (sprite->GetKind() != SPRITE_KIND_BITMAP) {
        ZTError("sprite_collision_mask: not supported for vector sprites");
        return;
    }
    const bool separate = ZTGetInt32(args, 1) > 0;
    const int mode = ZTGetInt32(args, 2);
    const tagZTRECT box{ZTGetFloat(args, 3), ZTGetFloat(args, 4), ZTGetFloat(args, 5), ZTGetFloat(args, 6)};
    const int kind = ZTGetInt32(args, 7);
    // Moves the tolerance into the top byte of a 32-bit word: 128 becomes 0x80000000. Only the low
    // eight bits survive the shift, so 256 becomes 0.
    const uint32_t tolerance = uint32_t(ZTGetInt32(args, 8)) << 24;
    // Kind 1 is the only one that leaves m_precise false; 0, 2 and the rest set it. It is set
    // before ComputeMask runs.
    sprite->m_precise = kind != 1;
    sprite->ComputeMask(separate, mode, box, kind, tolerance);
    MarkInstancesAsDirty(ZTGetInt32(args, 0));
}

ZT_BUILTIN(F_SpriteSetAlphaFromSprite)
{
    if (ZTTooFewArgs(argc, 2)) return;
    CSprite* sprite = SpriteArg(args, 0);
    CSprite* source = SpriteArg(args, 1);
    // A missing sprite on either side ends the call without a message, whereas an unsuitable kind
    // raises an error that says which of the two is at fault.
    if (sprite == nullptr || source == nullptr) return;
    if (sprite->GetKind() != SPRITE_KIND_BITMAP) {
        ZTError("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a vector sprite");
        return;
    }
    if (source->GetKind() != SPRITE_KIND_BITMAP) {
        ZTError("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to derive transparency from "
                "is a vector sprite");
        return;
    }
    sprite->SetAlphaFromSprite(source);
}

ZT_BUILTIN(F_SpriteAdd)
{
    if (ZTTooFewArgs(argc, 6)) return;
    Result_SetReal(result, -1.0);
    // Arguments 2 and 3 pass through Positive, so only numbers above 0 turn those options on. The
    // fixed true and false are not open to the script.
    const int index = Sprite_Add(ZTGetString(args, 0), ZTGetInt32(args, 1), true, Positive(args, 2), Positive(args, 3),
                                 ZTGetInt32(args, 4), ZTGetInt32(args, 5), false);
    Result_SetReal(result, index);
}

ZT_BUILTIN(F_SpriteReplace)
{
    if (ZTTooFewArgs(argc, 7)) return;
    const int id = ZTGetInt32(args, 0);
    // Separates three outcomes for the script: -1 when the id does not exist, 0 when the
    // replacement failed and 1 when it worked.
    if (!Sprite_Exists(id)) {
        Result_SetReal(result, -1.0);
        return;
    }
    const bool replaced = Sprite_Replace(id, ZTGetString(args, 1), ZTGetInt32(args, 2), true, Positive(args, 3),
                                         Positive(args, 4), ZTGetInt32(args, 5), ZTGetInt32(args, 6));
    // Done whatever Sprite_Replace returned; marking an unchanged sprite costs only a
    // recalculation.
    MarkInstancesAsDirty(id);
    Result_SetReal(result, replaced ? 1.0 : 0.0);
}

ZT_BUILTIN(F_SpriteCreateFromSurface)
{
    if (ZTTooFewArgs(argc, 9)) return;
    // The sprite slot is created before the surface is read. If the grab gives null, the script
    // still receives this index, and it refers to the empty sprite.
    const int index = Sprite_AddEmpty();
    Result_SetReal(result, index);
    IBitmap* bitmap = GR_Surface_Screenshot_Part(ZTGetInt32(args, 0), ZTGetInt32(args, 1), ZTGetInt32(args, 2),
                                                 ZTGetInt32(args, 3), ZTGetInt32(args, 4));
    if (bitmap == nullptr) return;
    // Used twice in the call below, once as it is and once negated as the last argument, so
    // exactly one of those two options is on.
    const bool removeBackground = Positive(args, 5);
    if (CSprite* sprite = Sprite_Data(index))
        sprite->CreateFromBitmap(bitmap, true, removeBackground, Positive(args, 6), true, ZTGetInt32(args, 7),
                                 ZTGetInt32(args, 8), !removeBackground);
    // The grabbed bitmap is owned by this function. It is deleted even when Sprite_Data gave no
    // sprite to fill.
    delete bitmap;
}

ZT_BUILTIN(F_SpriteAddFromSurface)
{
    if (ZTTooFewArgs(argc, 8)) return;
    CSprite* sprite = SpriteArg(args, 0);
    if (sprite == nullptr) return;
    if (sprite->GetKind() != SPRITE_KIND_BITMAP) {
        ZTError("sprite_add_from_surface: not supported with vector sprites");
        return;
    }
    // Only a sprite that holds bitmaps of its own can take another frame. m_numBitmaps counts
    // those, and a sprite may have frames to draw while this is 0. All checks come before the
    // grab, so a refusal leaves no bitmap to free.
    if (sprite->m_numBitmaps <= 0) {
        ZTError("sprite_add_from_surface() requires the destination sprite to have been duplicated");
        return;
    }
    IBitmap* bitmap = GR_Surface_Screenshot_Part(ZTGetInt32(args, 1), ZTGetInt32(args, 2), ZTGetInt32(args, 3),
                                                 ZTGetInt32(args, 4), ZTGetInt32(args, 5));
    if (bitmap == nullptr) return;
    const bool removeBackground = Positive(args, 6);
    sprite->AddFromBitmap(bitmap, removeBackground, Positive(args, 7), !removeBackground);
    delete bitmap;
}

ZT_BUILTIN(F_SpriteDelete)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int id = ZTGetInt32(args, 0);
    // Gives -1 for an unknown id, 0 when Sprite_Delete refused and 1 when the sprite is gone.
    Result_SetReal(result, Sprite_Exists(id) ? (Sprite_Delete(id) ? 1.0 : 0.0) : -1.0);
}

ZT_BUILTIN(F_SpriteDuplicate)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int id = ZTGetInt32(args, 0);
    const CSprite* sprite = SpriteArg(args, 0);
    if (sprite == nullptr) {
        Result_SetReal(result, -1.0);
        return;
    }
    // For these two kinds the error is raised and result is left as it was; the -1 above is only
    // for a missing sprite.
    if (sprite->GetKind() == SPRITE_KIND_SKELETON) {
        ZTError("sprite_duplicate: not supported for skeleton based sprites");
        return;
    }
    if (sprite->GetKind() == SPRITE_KIND_VECTOR) {
        ZTError("sprite_duplicate: not supported for vector sprites");
        return;
    }
    Result_SetReal(result, Sprite_Duplicate(id));
}

ZT_BUILTIN(F_SpriteAssign)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int destination = ZTGetInt32(args, 0);
    const int source = ZTGetInt32(args, 1);
    if (!CanCombine(destination, source, "sprite_assign", "Cannot assign to or from non-existing sprite")) return;
    if (!Sprite_Assign(destination, source)) ZTError("Error assigning a sprite.");
}

ZT_BUILTIN(F_SpriteMerge)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int destination = ZTGetInt32(args, 0);
    const int source = ZTGetInt32(args, 1);
    if (!CanCombine(destination, source, "sprite_merge", "Cannot merge to or from non-existing sprite")) return;
    // Both pointers can be used without a test, because CanCombine has established that the
    // sprites exist and are bitmap sprites.
    Sprite_Data(destination)->AddFromSprite(Sprite_Data(source));
}

ZT_BUILTIN(F_SpriteSave)
{
    if (ZTTooFewArgs(argc, 3)) return;
    CSprite* sprite = SpriteArg(args, 0);
    if (sprite == nullptr) return;
    if (sprite->GetKind() != SPRITE_KIND_BITMAP) {
        ZTError("sprite_save: not supported for vector sprites");
        return;
    }
    IBitmap* bitmap = sprite->GetBitmap32(ZTGetInt32(args, 1));
    if (bitmap == nullptr) {
        dbg_csol->Output("sprite_save() failed - no bitmap data available\n");
        return;
    }
    const char* name = ZTGetString(args, 2);
    // A null name skips the writing but still reaches the delete, as the bitmap from GetBitmap32
    // is owned here.
    if (name != nullptr) WriteBitmapPNG(bitmap, name);
    delete bitmap;
}

ZT_BUILTIN(F_SpriteSaveStrip)
{
    if (ZTTooFewArgs(argc, 2)) return;
    CSprite* sprite = SpriteArg(args, 0);
    const char* name = ZTGetString(args, 1);
    if (sprite == nullptr || name == nullptr) return;
    if (sprite->GetKind() != SPRITE_KIND_BITMAP) {
        ZTError("sprite_save_strip: not supported for vector sprites");
        return;
    }
    const int frames = sprite->GetCount();
    if (frames <= 0) return;
    const int width = sprite->GetWidth();
    const int height = sprite->GetHeight();
    // The strip's size in 64 bits: frames x width overflows an int long before memory runs out.
    const int64_t stripWidth = int64_t(frames) * int64_t(width);
    const int64_t bytes = stripWidth * int64_t(height) * 4;
    // The byte limit is the tighter one. With 2048 x 2048 frames, 100 of them need 1677721600
    // bytes and pass; 128 need 2147483648, one more than INT32_MAX, and are refused. It also makes
    // the cast of stripWidth to int at the end lossless.
    if (width <= 0 || height <= 0 || stripWidth > INT32_MAX || bytes > int64_t(INT32_MAX)) {
        dbg_csol->Output("sprite_save_strip() failed - the strip is too large\n");
        return;
    }
    std::vector<uint32_t> strip;
    // A strip just under the limit can still be too big for the memory at hand, so a failed
    // allocation is caught and reported like an oversized strip.
    try {
        // Every pixel starts as 0xFF000000, which remains visible wherever a frame is smaller than
        // its cell.
        strip.assign(size_t(stripWidth) * size_t(height), 0xFF000000u);
    } catch (const std::bad_alloc&) {
        dbg_csol->Output("sprite_save_strip() failed - the strip is too large\n");
        return;
    }
    for (int f = 0; f < frames; ++f) {
        const CBitmap32* frame =
            sprite->m_numBitmaps > f && sprite->i_bitmaps != nullptr ? sprite->i_bitmaps[f] : nullptr;
        // One missing or invalid frame abandons the whole strip. Writing happens only after the
        // loop, so no partial file is produced.
        if (frame == nullptr || !frame->IsValid()) {
            dbg_csol->Output("sprite_save_strip() failed - Missing bitmap data\n");
            return;
        }
        const uint32_t* words = frame->GetData(nullptr);
        // Frames are clipped to the sprite's size, so a larger bitmap cannot spill into the
        // neighbouring cell or past the last row.
        const int copyWidth = std::min(width, frame->GetWidth());
        const int copyHeight = std::min(height, frame->GetHeight());
        // Offsets count 32-bit pixels, and the source advances by the frame's own width, not the
        // cell's. For four frames 16 wide, the strip is 64 wide, and row 3 of frame 2 goes to 3 *
        // 64 + 2 * 16 = 224. Null pixel data leaves the cell at its fill value.
        for (int y = 0; words != nullptr && y < copyHeight; ++y)
            std::memcpy(&strip[size_t(y) * size_t(stripWidth) + size_t(f) * size_t(width)],
                        words + size_t(y) * size_t(frame->GetWidth()), size_t(copyWidth) * 4);
    }
    WritePNG32(name, strip.data(), int(stripWidth), height);
}

ZT_BUILTIN(F_SpritePrefetch)
{
    if (ZTTooFewArgs(argc, 1)) return;
    PrefetchOne(result, args, true);
}

ZT_BUILTIN(F_SpritePrefetchMulti)
{
    if (ZTTooFewArgs(argc, 1)) return;
    PrefetchMulti(result, args, true);
}

ZT_BUILTIN(F_SpriteFlush)
{
    if (ZTTooFewArgs(argc, 1)) return;
    PrefetchOne(result, args, false);
}

ZT_BUILTIN(F_SpriteFlushMulti)
{
    if (ZTTooFewArgs(argc, 1)) return;
    PrefetchMulti(result, args, false);
}

ZT_BUILTIN(F_SpriteSetSpeed)
{
    if (ZTTooFewArgs(argc, 3)) return;
    CSprite* sprite = ReportedSpriteArg(args);
    if (sprite == nullptr) return;
    const float speed = ZTGetFloat(args, 1);
    const int type = ZTGetInt32(args, 2);
    sprite->m_playbackSpeed = speed;
    sprite->m_playbackSpeedType = type;
    // The sequence keeps its own copy of speed and type, and the two getters prefer it. Updating
    // only the sprite would therefore not show in them.
    if (sprite->m_pSequence != nullptr) {
        sprite->m_pSequence->m_playbackSpeed = speed;
        sprite->m_pSequence->m_playbackSpeedType = type;
    }
}

ZT_BUILTIN(F_SpriteGetSpeedType)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const CSprite* sprite = ReportedSpriteArg(args);
    if (sprite == nullptr) {
        Result_SetReal(result, -1.0);
        return;
    }
    // The sequence's value wins when there is one; the sprite's own field is the fallback.
    // F_SpriteGetSpeed chooses the same way.
    Result_SetReal(result, sprite->m_pSequence != nullptr ? sprite->m_pSequence->m_playbackSpeedType
                                                          : sprite->m_playbackSpeedType);
}

ZT_BUILTIN(F_SpriteGetSpeed)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const CSprite* sprite = ReportedSpriteArg(args);
    if (sprite == nullptr) {
        Result_SetReal(result, -1.0);
        return;
    }
    Result_SetReal(result, sprite->m_pSequence != nullptr ? double(sprite->m_pSequence->m_playbackSpeed)
                                                          : double(sprite->m_playbackSpeed));
}

ZT_BUILTIN(F_SpriteGetNineslice)
{
    Result_SetReal(result, -1.0);
    // Exactly one argument is required here, so a surplus argument is an error too.
    if (argc != 1) {
        ZTError("Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
        return;
    }
    CSprite* sprite = ReportedSpriteArg(args);
    if (sprite == nullptr) return;
    // The nine-slice data is created on first request, so a sprite without any still returns an
    // object. That object is the one the sprite points to, so changes the script makes to it apply
    // to the sprite.
    if (sprite->m_pNineSliceData == nullptr) sprite->Set_NineSliceData(new CNineSliceData());
    SetObjectResult(result, sprite->m_pNineSliceData);
}

ZT_BUILTIN(F_SpriteSetNineslice)
{
    Result_SetReal(result, -1.0);
    if (argc != 2) {
        ZTError("Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
        return;
    }
    CSprite* sprite = ReportedSpriteArg(args);
    if (sprite == nullptr) return;
    if (ResourceSpriteKindOf(args[1]) == VALUE_OBJECT) {
        // The object's kind has to be checked before the static_cast, which would accept any
        // object. One of another kind falls through to the console message at the end.
        if (args[1].pObj != nullptr && args[1].pObj->m_kind == OBJECT_KIND_NINESLICE) {
            sprite->Set_NineSliceData(static_cast<CNineSliceData*>(args[1].pObj));
            MarkInstancesAsDirty(ZTGetInt32(args, 0));
            return;
        }
    } else if (ZTGetInt32(args, 1) == -1) {
        sprite->Set_NineSliceData(nullptr);
        return;
    }
    dbg_csol->Output("Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
}

// The new object is not tied to a sprite until the script passes it to sprite_set_nineslice.
ZT_BUILTIN(F_SpriteNinesliceCreate) { SetObjectResult(result, new CNineSliceData()); }

// --- fonts

ZT_BUILTIN(F_FontExists)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, Font_Exists(ZTGetInt32(args, 0)) ? 1.0 : 0.0);
}

ZT_BUILTIN(F_FontGetName)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int id = ZTGetInt32(args, 0);
    // An unknown id gives "<undefined>" here, while F_FontGetFontName answers with an empty
    // string.
    ResourceSpriteNameResult(result, Font_Exists(id) ? Font_Name(id) : nullptr);
}

ZT_BUILTIN(F_FontGetFontName)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const CFontHV* font = FontArg(args, 0);
    Result_SetString(result, font != nullptr && font->GetName() != nullptr ? font->GetName() : "");
}

ZT_BUILTIN(F_FontGetSize)
{
    if (ZTTooFewArgs(argc, 1)) return;
    FontQuery(result, args, 0.0, [](const CFontHV& f) { return f.GetSize(); });
}

ZT_BUILTIN(F_FontGetBold)
{
    if (ZTTooFewArgs(argc, 1)) return;
    FontQuery(result, args, 0.0, [](const CFontHV& f) { return f.GetBold() ? 1 : 0; });
}

ZT_BUILTIN(F_FontGetItalic)
{
    if (ZTTooFewArgs(argc, 1)) return;
    FontQuery(result, args, 0.0, [](const CFontHV& f) { return f.GetItalic() ? 1 : 0; });
}

ZT_BUILTIN(F_FontGetFirst)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Missing is -1 rather than 0, because 0 is a valid first character, as the clamp in F_FontAdd
    // shows.
    FontQuery(result, args, -1.0, [](const CFontHV& f) { return f.GetFirst(); });
}

ZT_BUILTIN(F_FontGetLast)
{
    if (ZTTooFewArgs(argc, 1)) return;
    FontQuery(result, args, -1.0, [](const CFontHV& f) { return f.GetLast(); });
}

ZT_BUILTIN(F_FontAddEnableAA)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Sets one global switch, not a property of a font; result is left untouched.
    g_FontAntialias = ZTGetBool(args, 0);
}

ZT_BUILTIN(F_FontAddGetEnableAA) { Result_SetReal(result, g_FontAntialias ? 1.0 : 0.0); }

ZT_BUILTIN(F_FontAdd)
{
    if (ZTTooFewArgs(argc, 6)) return;
    // Limits the range to character codes 0 to 255: a request for -5 to 300 becomes 0 to 255, and
    // 32 to 127 stays as it is.
    const int first = std::max(ZTGetInt32(args, 4), 0);
    const int last = std::min(ZTGetInt32(args, 5), 255);
    Result_SetReal(result, Font_Add(ZTGetString(args, 0), ZTGetFloat(args, 1), ZTGetBool(args, 2), ZTGetBool(args, 3),
                                    first, last));
}

ZT_BUILTIN(F_FontAddSprite)
{
    if (ZTTooFewArgs(argc, 4)) return;
    Result_SetReal(result, -1.0);
    const int sprite = ZTGetInt32(args, 0);
    if (!Sprite_Exists(sprite)) {
        ZTError("Trying to create font from non-existing sprite.");
        return;
    }
    Result_SetReal(result, Font_AddSprite(sprite, ZTGetInt32(args, 1), ZTGetBool(args, 2), ZTGetInt32(args, 3)));
}

ZT_BUILTIN(F_FontAddSpriteExt)
{
    if (ZTTooFewArgs(argc, 4)) return;
    Result_SetReal(result, -1.0);
    const int sprite = ZTGetInt32(args, 0);
    if (!Sprite_Exists(sprite)) {
        ZTError("Trying to create font from non-existing sprite.");
        return;
    }
    const char* characters = ZTGetString(args, 1);
    // A null string is passed on as an empty one, so Font_AddSpriteExt does not receive null.
    Result_SetReal(result, Font_AddSpriteExt(sprite, characters != nullptr ? characters : "", ZTGetBool(args, 2),
                                             ZTGetInt32(args, 3)));
}

namespace {

// The checks of both replace forms; false after the report.
bool CanReplaceFont(RValue& result, int font, int sprite)
{
    // The 0 is written before the checks, so the callers can simply return when this gives false
    // and the script already has its failure value.
    Result_SetReal(result, 0.0);
    if (!Font_Exists(font)) {
        ZTError("Trying to replace non-existing font.");
        return false;
    }
    if (!Sprite_Exists(sprite)) {
        ZTError("Trying to replace font from non-existing sprite.");
        return false;
    }
    return true;
}

}  // namespace

ZT_BUILTIN(F_FontReplaceSprite)
{
    if (ZTTooFewArgs(argc, 5)) return;
    const int font = ZTGetInt32(args, 0);
    const int sprite = ZTGetInt32(args, 1);
    if (!CanReplaceFont(result, font, sprite)) return;
    Result_SetReal(result,
                   Font_ReplaceSprite(font, sprite, ZTGetInt32(args, 2), ZTGetBool(args, 3), ZTGetInt32(args, 4)) ? 1.0
                                                                                                                  : 0.0);
}

ZT_BUILTIN(F_FontReplaceSpriteExt)
{
    if (ZTTooFewArgs(argc, 5)) return;
    const int font = ZTGetInt32(args, 0);
    const int sprite = ZTGetInt32(args, 1);
    if (!CanReplaceFont(result, font, sprite)) return;
    const char* characters = ZTGetString(args, 2);
    Result_SetReal(result, Font_ReplaceSpriteExt(font, sprite, characters != nullptr ? characters : "",
                                                 ZTGetBool(args, 3), ZTGetInt32(args, 4))
                               ? 1.0
                               : 0.0);
}

ZT_BUILTIN(F_FontDelete)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Zero stands for both a missing font, which also raises an error, and a deletion that failed.
    // F_SpriteDelete differs in giving -1 for a missing id.
    Result_SetReal(result, 0.0);
    const int font = ZTGetInt32(args, 0);
    if (!Font_Exists(font)) {
        ZTError("Trying to delete non-existing font.");
        return;
    }
    Result_SetReal(result, Font_Delete(font) ? 1.0 : 0.0);
}
