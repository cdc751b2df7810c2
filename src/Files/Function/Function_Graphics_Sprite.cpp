// Sprite drawing and texture-information built-ins: the calling instance's
// own sprite, any sprite whole, in part, stretched, tiled, with free corners
// or fully general; texture handles, texture coordinates and sizes; the
// information struct of a sprite.
#include <cmath>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Animation/SkeletonRuntime.h"
#include "Files/Background/Background_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Room.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Sprite_Main.h"
#include "sequences/Sequence_Class.h"

namespace {

// The top byte is clear here, as the calls using this colour pass alpha as a separate float.
// kOpaqueWhite fills that byte as well and goes to DrawPos alone.
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFFu;

// The sprite of an index after the existence tests, or null after the report.
CSprite* SpriteToDraw(int index)
{
    // Two separate tests, because an index can pass Sprite_Exists and Sprite_Data still give null.
    // Each case has its own message, and the caller gets null in both, so callers test the pointer
    // and report nothing more.
    if (!Sprite_Exists(index)) {
        ZTError("Trying to draw non-existing sprite.");
        return nullptr;
    }
    CSprite* sprite = Sprite_Data(index);
    if (sprite == nullptr) ZTError("Unable to render sprite %d\n", index);
    return sprite;
}

// The part, general and position forms draw bitmap sprites only.
bool BitmapOnly(CSprite* sprite, const char* name)
{
    // The name serves the message alone. Callers must stop on false, since nothing here prevents
    // the draw. They also test for null first, as the sprite is dereferenced at once.
    if (sprite->GetKind() == SPRITE_KIND_VECTOR) {
        ZTError("%s: not supported for vector sprites", name);
        return false;
    }
    if (sprite->GetKind() == SPRITE_KIND_SKELETON) {
        ZTError("%s: not supported for skeleton based sprites", name);
        return false;
    }
    return true;
}

// The stretched and tiled forms report a skeleton sprite and draw it all the same.
void ReportSkeleton(CSprite* sprite, const char* name)
{
    // Returns nothing on purpose: the caller carries on with the draw after the message. Vector
    // sprites pass without a message.
    if (sprite->GetKind() == SPRITE_KIND_SKELETON) ZTError("%s: not supported for skeleton based sprites", name);
}

// Without a calling instance the index counts as 0, so a negative sub-image then selects frame 0.
inline float ImageIndex(CInstance* self) { return self != nullptr ? self->m_imageIndex : 0.0f; }

// An integer sub-image: a negative one is the floor of the caller's image index.
int SubImage(RValue* args, int i, CInstance* self)
{
    const int sub = ZTGetInt32(args, i);
    // Floor rounds downward, also below zero: an image index of 2.7 gives 2, and -0.5 gives -1.
    // The fast paths further down truncate instead, so -0.5 gives 0 there.
    return sub < 0 ? Sprite_TruncateToInt(std::floor(ImageIndex(self))) : sub;
}

// A real sub-image: a negative one is the caller's image index unrounded.
float RealSubImage(RValue* args, int i, CInstance* self)
{
    const float sub = ZTGetFloat(args, i);
    // The fraction survives for the draw method to deal with: with an image index of 2.7, a
    // sub-image of -1 yields 2.7 here but 2 from SubImage.
    return sub < 0.0f ? ImageIndex(self) : sub;
}

inline uint32_t GraphicsSpriteColour(RValue* args, int i) { return static_cast<uint32_t>(ZTGetInt32(args, i)); }

// The running room's size, for the tiled forms; false without a room.
bool GraphicsSpriteRoomArea(float& width, float& height)
{
    // On false neither output is written, so a caller must leave before it reads them.
    if (Run_Room == nullptr) return false;
    width = static_cast<float>(Run_Room->m_width);
    height = static_cast<float>(Run_Room->m_height);
    return true;
}

// A texture handle: a page entry of the game data (by address), else a texture id.
const ZTTPageEntry* PageEntryOf(int64_t handle)
{
    // Small numbers are texture ids, not addresses. With a table length of 40, handles up to and
    // including 40 give null here, and 41 is the first value treated as a possible address.
    if (handle == -1 || handle <= tex_textures.length) return nullptr;
    const auto* entry = reinterpret_cast<const ZTTPageEntry*>(static_cast<intptr_t>(handle));
    // The address is put to GR_Texture_IsPageEntry before this code reads any field through it. A
    // number that is no page entry becomes null, which callers treat as having no entry.
    return GR_Texture_IsPageEntry(entry) ? entry : nullptr;
}

int TextureIdOf(int64_t handle)
{
    // Three outcomes: a page entry yields the texture it lies on, a large number that is no entry
    // yields -1, and a number within the table length is itself the id. A handle of -1 therefore
    // stays -1.
    if (const ZTTPageEntry* entry = PageEntryOf(handle)) return entry->textureId;
    return handle > tex_textures.length ? -1 : static_cast<int>(handle);
}

// The fallback coordinates: the whole texture.
void FallbackUVArray(RValue& result) { CreateArray(&result, 8, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 1.0, 1.0); }

// The eight coordinates of an entry on its texture, or the fallback [0, 0, 1, 1, 0, 0, 1, 1].
void UVArray(RValue& result, const ZTTPageEntry* entry)
{
    double uv[8];
    // uv is filled only when this returns true, so the failing branch must not read it and builds
    // its array from constants.
    if (!PageEntryUVs(entry, uv)) {
        FallbackUVArray(result);
        return;
    }
    CreateArray(&result, 8, uv[0], uv[1], uv[2], uv[3], uv[4], uv[5], uv[6], uv[7]);
}

void DrawSelf(CInstance* self)
{
    // No calling instance is no error: the call simply does nothing. A missing sprite, by
    // contrast, is reported below.
    if (self == nullptr) return;
    CSprite* sprite = Sprite_Exists(self->m_SpriteIndex) ? Sprite_Data(self->m_SpriteIndex) : nullptr;
    if (sprite == nullptr) {
        ZTError("Trying to draw non-existing sprite.");
        return;
    }
    // This static is set for the length of one Draw and cleared right after. Other draws in this
    // code leave it alone, so without the reset they would run with the previous instance still in
    // place. A return added between the two assignments would have the same effect.
    CSkeletonSprite::ms_drawInstance = self;
    sprite->Draw(self->m_imageIndex, self->m_x, self->m_y, self->m_imageScaleX, self->m_imageScaleY,
                 self->m_imageAngle, self->m_imageBlend, self->m_imageAlpha);
    CSkeletonSprite::ms_drawInstance = nullptr;
}

// The sprite of a fast path: no test beforehand, a missing one reported as not rendered.
CSprite* FastPathSprite(int index)
{
    // Unlike SpriteToDraw, a failed existence test and a null sprite end in the same message,
    // which carries the index.
    CSprite* sprite = Sprite_Exists(index) ? Sprite_Data(index) : nullptr;
    if (sprite == nullptr) ZTError("Unable to render sprite %d\n", index);
    return sprite;
}

// A negative sub-image of a fast path: the image index truncated toward zero.
inline int FastPathSubImage(CInstance* self, int sub) { return sub < 0 ? Sprite_TruncateToInt(ImageIndex(self)) : sub; }

// A tile set by index, reported when it names none.
CBackground* TileSet(int index)
{
    // Null comes back after the report. Both users wrap the call in an if, so their result is not
    // written for a missing tile set.
    CBackground* background = Background_Exists(index) ? Background_Data(index) : nullptr;
    if (background == nullptr) ZTError("Trying to get texture from non-existing background.");
    return background;
}

}  // namespace

// Turns a page entry into eight numbers: left, top, right and bottom as fractions of the texture,
// an offset in pixels, and the share of the full size that is covered. On a 1024 by 512 texture,
// srcX 256, srcY 128, dstWidth 128 and dstHeight 64 give 0.25, 0.25, 0.375, 0.375. A srcWidth of
// 64 in a fullWidth of 128 gives 0.5 for uv[6]. On false, uv is left untouched.
bool PageEntryUVs(const ZTTPageEntry* entry, double uv[8])
{
    // A null entry leads to a null texture, and the test below checks the texture first. That
    // order is what keeps entry->fullWidth from being read through a null entry.
    const TextureTableEntry* texture =
        entry != nullptr ? GR_Texture_Get(entry->textureId, false, false, false, true) : nullptr;
    // All four sizes are divisors further down, so a zero in one of them counts as having no
    // coordinates.
    if (texture == nullptr || texture->width <= 0 || texture->height <= 0 || entry->fullWidth == 0 ||
        entry->fullHeight == 0)
        return false;
    // Float divisors keep the four edge quotients fractional; whole-number division would reduce
    // most positions inside the texture to 0.
    const float tw = texture->width;
    const float th = texture->height;
    uv[0] = entry->srcX / tw;
    uv[1] = entry->srcY / th;
    uv[2] = (entry->srcX + entry->dstWidth) / tw;
    uv[3] = (entry->srcY + entry->dstHeight) / th;
    // These two stay in pixels, unlike the six values around them.
    uv[4] = entry->dstX;
    uv[5] = entry->dstY;
    // The cast to double comes before the division, so a part smaller than the full size gives a
    // fraction and not 0.
    uv[6] = static_cast<double>(entry->srcWidth) / entry->fullWidth;
    uv[7] = static_cast<double>(entry->srcHeight) / entry->fullHeight;
    return true;
}

// ---------------------------------------------------------------------------
// Sprite drawing

ZT_BUILTIN(F_DrawSelf) { DrawSelf(self); }

ZT_BUILTIN(F_DrawSprite)
{
    // True means args is shorter than the built-in needs. The return comes before the first read
    // of args, and the other built-ins with arguments open the same way.
    if (ZTTooFewArgs(argc, 4)) return;
    // The sub-image is converted before the sprite is looked up, although it is the second
    // argument. It stays a float, so a value such as 2.5 reaches DrawSimple unrounded.
    const float sub = RealSubImage(args, 1, self);
    CSprite* sprite = SpriteToDraw(ZTGetInt32(args, 0));
    if (sprite == nullptr) return;
    // x goes into a local first because C++ leaves the order in which call arguments are evaluated
    // open. This way x is converted before y.
    const float x = ZTGetFloat(args, 2);
    sprite->DrawSimple(sub, x, ZTGetFloat(args, 3));
}

ZT_BUILTIN(F_DrawSpriteExt)
{
    if (ZTTooFewArgs(argc, 9)) return;
    const float sub = RealSubImage(args, 1, self);
    CSprite* sprite = SpriteToDraw(ZTGetInt32(args, 0));
    if (sprite == nullptr) return;
    // Separate declarators are evaluated from left to right, so the arguments are converted in
    // index order up to the alpha in the final call.
    const float x = ZTGetFloat(args, 2), y = ZTGetFloat(args, 3);
    const float xscale = ZTGetFloat(args, 4), yscale = ZTGetFloat(args, 5), angle = ZTGetFloat(args, 6);
    const uint32_t colour = GraphicsSpriteColour(args, 7);
    sprite->Draw(sub, x, y, xscale, yscale, angle, colour, ZTGetFloat(args, 8));
}

ZT_BUILTIN(F_DrawSpritePos)
{
    if (ZTTooFewArgs(argc, 11)) return;
    CSprite* sprite = SpriteToDraw(ZTGetInt32(args, 0));
    // The null test must stand first: it short-circuits, so BitmapOnly is not called on a null
    // sprite.
    if (sprite == nullptr || !BitmapOnly(sprite, "draw_sprite_pos")) return;
    // Passed on as given, negative values included; the calling instance's image index plays no
    // part in this form.
    const int sub = ZTGetInt32(args, 1);
    float corner[8];
    // Arguments 2 to 9 are four x, y pairs: corner[0] and corner[1] come from arguments 2 and 3,
    // corner[6] and corner[7] from 8 and 9. Argument 10, after them, is the alpha.
    for (int i = 0; i < 8; ++i) corner[i] = ZTGetFloat(args, 2 + i);
    sprite->DrawPos(sub, corner[0], corner[1], corner[2], corner[3], corner[4], corner[5], corner[6], corner[7],
                    kOpaqueWhite, ZTGetFloat(args, 10));
}

ZT_BUILTIN(F_DrawSpritePart)
{
    if (ZTTooFewArgs(argc, 8)) return;
    // DrawPart takes a whole frame number, hence the floored form and not RealSubImage.
    const int sub = SubImage(args, 1, self);
    CSprite* sprite = SpriteToDraw(ZTGetInt32(args, 0));
    if (sprite == nullptr || !BitmapOnly(sprite, "draw_sprite_part")) return;
    const float left = ZTGetFloat(args, 2), top = ZTGetFloat(args, 3);
    const float width = ZTGetFloat(args, 4), height = ZTGetFloat(args, 5);
    const float x = ZTGetFloat(args, 6), y = ZTGetFloat(args, 7);
    // The short form fixes the scale at 1 and the colour at white, and takes the alpha from the
    // current draw state at the moment of the call.
    sprite->DrawPart(sub, left, top, width, height, x, y, 1.0f, 1.0f, kWhite, GR_Draw_Get_Alpha());
}

ZT_BUILTIN(F_DrawSpritePartExt)
{
    if (ZTTooFewArgs(argc, 12)) return;
    const int sub = SubImage(args, 1, self);
    CSprite* sprite = SpriteToDraw(ZTGetInt32(args, 0));
    if (sprite == nullptr || !BitmapOnly(sprite, "draw_sprite_part_ext")) return;
    const float left = ZTGetFloat(args, 2), top = ZTGetFloat(args, 3);
    const float width = ZTGetFloat(args, 4), height = ZTGetFloat(args, 5);
    const float x = ZTGetFloat(args, 6), y = ZTGetFloat(args, 7);
    const float xscale = ZTGetFloat(args, 8), yscale = ZTGetFloat(args, 9);
    const uint32_t colour = GraphicsSpriteColour(args, 10);
    // Scale, colour and alpha all come from the arguments here, so the current draw alpha is not
    // read.
    sprite->DrawPart(sub, left, top, width, height, x, y, xscale, yscale, colour, ZTGetFloat(args, 11));
}

ZT_BUILTIN(F_DrawSpriteGeneral)
{
    if (ZTTooFewArgs(argc, 16)) return;
    const int sub = SubImage(args, 1, self);
    CSprite* sprite = SpriteToDraw(ZTGetInt32(args, 0));
    if (sprite == nullptr || !BitmapOnly(sprite, "draw_sprite_general")) return;
    const float left = ZTGetFloat(args, 2), top = ZTGetFloat(args, 3);
    const float width = ZTGetFloat(args, 4), height = ZTGetFloat(args, 5);
    const float x = ZTGetFloat(args, 6), y = ZTGetFloat(args, 7);
    const float xscale = ZTGetFloat(args, 8), yscale = ZTGetFloat(args, 9), angle = ZTGetFloat(args, 10);
    // Four colours take the place of one, handed to DrawGeneral in argument order, and a single
    // alpha in argument 15 goes with them.
    const uint32_t c1 = GraphicsSpriteColour(args, 11), c2 = GraphicsSpriteColour(args, 12), c3 = GraphicsSpriteColour(args, 13), c4 = GraphicsSpriteColour(args, 14);
    sprite->DrawGeneral(sub, left, top, width, height, x, y, xscale, yscale, angle, c1, c2, c3, c4,
                        ZTGetFloat(args, 15));
}

ZT_BUILTIN(F_DrawSpriteStretched)
{
    if (ZTTooFewArgs(argc, 6)) return;
    const int sub = SubImage(args, 1, self);
    CSprite* sprite = SpriteToDraw(ZTGetInt32(args, 0));
    if (sprite == nullptr) return;
    // Execution goes on after this call whatever the kind; it can add a message but does not end
    // the draw.
    ReportSkeleton(sprite, "draw_sprite_stretched");
    const float x = ZTGetFloat(args, 2), y = ZTGetFloat(args, 3);
    const float width = ZTGetFloat(args, 4), height = ZTGetFloat(args, 5);
    // Width and height are the target size, not scale factors. White and the current draw alpha
    // stand in for the colour and alpha of the longer form.
    sprite->DrawStretched(sub, x, y, width, height, kWhite, GR_Draw_Get_Alpha());
}

ZT_BUILTIN(F_DrawSpriteStretchedExt)
{
    if (ZTTooFewArgs(argc, 8)) return;
    const int sub = SubImage(args, 1, self);
    CSprite* sprite = SpriteToDraw(ZTGetInt32(args, 0));
    if (sprite == nullptr) return;
    ReportSkeleton(sprite, "draw_sprite_stretched_ext");
    const float x = ZTGetFloat(args, 2), y = ZTGetFloat(args, 3);
    const float width = ZTGetFloat(args, 4), height = ZTGetFloat(args, 5);
    const uint32_t colour = GraphicsSpriteColour(args, 6);
    sprite->DrawStretched(sub, x, y, width, height, colour, ZTGetFloat(args, 7));
}

ZT_BUILTIN(F_DrawSpriteTiled)
{
    if (ZTTooFewArgs(argc, 4)) return;
    float roomWidth, roomHeight;
    // Tested before the sprite is looked up, so without a running room the call ends silently even
    // when the sprite index is bad too.
    if (!GraphicsSpriteRoomArea(roomWidth, roomHeight)) return;
    const int sub = SubImage(args, 1, self);
    CSprite* sprite = SpriteToDraw(ZTGetInt32(args, 0));
    if (sprite == nullptr) return;
    ReportSkeleton(sprite, "draw_sprite_tiled");
    const float x = ZTGetFloat(args, 2), y = ZTGetFloat(args, 3);
    // The tiles cover the area from 0, 0 to the room's size, whatever view is being drawn. x and y
    // are passed separately from that area.
    sprite->DrawTiled(sub, x, y, 1.0f, 1.0f, true, true, 0.0f, 0.0f, roomWidth, roomHeight, kWhite,
                      GR_Draw_Get_Alpha());
}

ZT_BUILTIN(F_DrawSpriteTiledExt)
{
    if (ZTTooFewArgs(argc, 8)) return;
    float roomWidth, roomHeight;
    if (!GraphicsSpriteRoomArea(roomWidth, roomHeight)) return;
    const int sub = SubImage(args, 1, self);
    CSprite* sprite = SpriteToDraw(ZTGetInt32(args, 0));
    if (sprite == nullptr) return;
    ReportSkeleton(sprite, "draw_sprite_tiled_ext");
    const float x = ZTGetFloat(args, 2), y = ZTGetFloat(args, 3);
    const float xscale = ZTGetFloat(args, 4), yscale = ZTGetFloat(args, 5);
    const uint32_t colour = GraphicsSpriteColour(args, 6);
    // Differs from the short form in scale, colour and alpha, which come from arguments 4 to 7;
    // the area is still the whole room.
    sprite->DrawTiled(sub, x, y, xscale, yscale, true, true, 0.0f, 0.0f, roomWidth, roomHeight, colour,
                      ZTGetFloat(args, 7));
}

// Shares DrawSelf with the built-in, so both routes give the same messages and set the skeleton
// draw instance the same way.
void ZTHVL_draw_self(CInstance* instance) { DrawSelf(instance); }

// The fast paths get typed values, so there is no argument count to test and nothing to convert.
// As the sub-image is an int, a fractional frame is lost: with an image index of 2.7 and a
// sub-image of -1 this draws 2, where the built-in passes 2.7.
void ZTHVL_draw_sprite(CInstance* instance, int sprite, int sub, float x, float y)
{
    if (CSprite* s = FastPathSprite(sprite)) s->DrawSimple(static_cast<float>(FastPathSubImage(instance, sub)), x, y);
}

void ZTHVL_draw_sprite_ext(CInstance* instance, int sprite, int sub, float x, float y, float xscale, float yscale,
                           float angle, uint32_t colour, float alpha)
{
    // The sub-image is worked out only once a sprite has been found; a missing one ends in the
    // message from FastPathSprite.
    if (CSprite* s = FastPathSprite(sprite))
        s->Draw(static_cast<float>(FastPathSubImage(instance, sub)), x, y, xscale, yscale, angle, colour, alpha);
}

void ZTHVL_draw_sprite_part(CInstance* instance, int sprite, int sub, float left, float top, float width, float height,
                            float x, float y)
{
    // Scale, colour and alpha match the built-in short form: 1, white and the current draw alpha.
    if (CSprite* s = FastPathSprite(sprite))
        s->DrawPart(FastPathSubImage(instance, sub), left, top, width, height, x, y, 1.0f, 1.0f, kWhite,
                    GR_Draw_Get_Alpha());
}

// ---------------------------------------------------------------------------
// Texture information

ZT_BUILTIN(F_SpriteGetTexture)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int index = ZTGetInt32(args, 0);
    const int sub = SubImage(args, 1, self);
    CSprite* sprite = Sprite_Exists(index) ? Sprite_Data(index) : nullptr;
    if (sprite == nullptr) {
        ZTError("Trying to get texture from non-existing sprite.");
        return;
    }
    // The result becomes -1 before the message is raised. The texture built-ins accept that value
    // as a handle: PageEntryOf gives no entry for it and TextureIdOf returns -1.
    if (sprite->GetKind() != SPRITE_KIND_BITMAP) {
        Result_SetReal(result, -1.0);
        ZTError(sprite->GetKind() == SPRITE_KIND_VECTOR ? "sprite_get_texture: not supported for vector sprites"
                                                        : "sprite_get_texture: not supported for skeleton based sprites");
        return;
    }
    // The handle is stored as a pointer value even when it is a small id. The texture built-ins
    // read it back with ZTGetPtrOrInt, and PageEntryOf then decides between address and id.
    Result_SetPtr(result, reinterpret_cast<void*>(static_cast<intptr_t>(sprite->GetTexture(sub))));
}

ZT_BUILTIN(F_SpriteGetBaseUV)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int index = ZTGetInt32(args, 0);
    int sub = SubImage(args, 1, self);
    CSprite* sprite = Sprite_Exists(index) ? Sprite_Data(index) : nullptr;
    if (sprite == nullptr) {
        ZTError("Trying to get texture from non-existing sprite.");
        return;
    }
    if (sprite->GetKind() != SPRITE_KIND_BITMAP) {
        ZTError("sprite_get_uvs: not supported for vector sprites");
        return;
    }
    // A frameless sprite has no entry: the fallback coordinates.
    const int frames = sprite->GetCount();
    const ZTTPageEntry* entry = nullptr;
    // The guard also prevents a remainder by zero. The remainder wraps a number past the end: with
    // 4 frames, 6 becomes 2. In C++ it keeps the sign of a negative number, so -1 stays -1 and the
    // addition turns it into 3.
    if (frames > 0) {
        sub %= frames;
        if (sub < 0) sub += frames;
        entry = sprite->GetPageEntry(sub);
    }
    UVArray(result, entry);
}

ZT_BUILTIN(F_TilesetGetTexture)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // A tile set has no frames, so there is no sub-image to resolve. The handle has the same
    // pointer form as one from a sprite.
    if (CBackground* background = TileSet(ZTGetInt32(args, 0)))
        Result_SetPtr(result, reinterpret_cast<void*>(static_cast<intptr_t>(background->GetTexture())));
}

ZT_BUILTIN(F_TilesetGetBaseUV)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (CBackground* background = TileSet(ZTGetInt32(args, 0))) UVArray(result, background->GetPageEntry());
}

ZT_BUILTIN(F_TextureGetUVs)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // A plain texture id has no page entry, so it yields the coordinates of the whole texture, the
    // same as an unknown handle.
    UVArray(result, PageEntryOf(ZTGetPtrOrInt(args, 0)));
}

ZT_BUILTIN(F_TextureGetWidth)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // A page entry handle answers with the size of the whole texture it lies on, not of the sprite
    // part.
    Result_SetReal(result, GR_Texture_Get_Width(TextureIdOf(ZTGetPtrOrInt(args, 0))));
}

ZT_BUILTIN(F_TextureGetHeight)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, GR_Texture_Get_Height(TextureIdOf(ZTGetPtrOrInt(args, 0))));
}

ZT_BUILTIN(F_TexturePreload)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Entries that share a texture resolve to the same id, so preloading one of them concerns the
    // whole shared texture.
    GR_Texture_Preload(TextureIdOf(ZTGetPtrOrInt(args, 0)));
}

ZT_BUILTIN(F_TextureSetPriority)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const auto texture = static_cast<int32_t>(ZTGetPtrOrInt(args, 0));
    GR_Texture_Set_Priority(texture, ZTGetInt32(args, 1));
}

ZT_BUILTIN(F_TextureGlobalScale)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int scale = ZTGetInt32(args, 0);
    // A power of two has a single set bit, and subtracting 1 clears it and sets the bits below: 8
    // & 7 is 0 and passes, 6 & 5 is 4 and is refused. The first test is needed for 0, which would
    // otherwise pass. A refused value leaves the earlier scale in force.
    if (scale <= 0 || (scale & (scale - 1)) != 0) {
        ZTError("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
        return;
    }
    g_TextureScale = scale;
}

// ---------------------------------------------------------------------------
// Sprite information

namespace {

// One frame's page entry as a struct of its eleven fields (empty without an entry).
void AddFrameInfo(RefDynamicArrayOfRValue* frames, const ZTTPageEntry* e)
{
    RValue item;
    SetUndefined(&item);
    ZTObjectBase* frame = Result_NewStruct(item);
    // A missing entry still adds a struct, so position i in the list remains frame i.
    if (e != nullptr) {
        // The member names differ from the field names: w and h come from the src sizes,
        // crop_width and crop_height from the dst sizes, and the original sizes from the full
        // ones. PageEntryUVs works from the same fields.
        frame->Add("x", int(e->srcX), STRUCT_MEMBER_FLAGS);
        frame->Add("y", int(e->srcY), STRUCT_MEMBER_FLAGS);
        frame->Add("w", int(e->srcWidth), STRUCT_MEMBER_FLAGS);
        frame->Add("h", int(e->srcHeight), STRUCT_MEMBER_FLAGS);
        frame->Add("x_offset", int(e->dstX), STRUCT_MEMBER_FLAGS);
        frame->Add("y_offset", int(e->dstY), STRUCT_MEMBER_FLAGS);
        frame->Add("crop_width", int(e->dstWidth), STRUCT_MEMBER_FLAGS);
        frame->Add("crop_height", int(e->dstHeight), STRUCT_MEMBER_FLAGS);
        frame->Add("original_width", int(e->fullWidth), STRUCT_MEMBER_FLAGS);
        frame->Add("original_height", int(e->fullHeight), STRUCT_MEMBER_FLAGS);
        frame->Add("texture", int(e->textureId), STRUCT_MEMBER_FLAGS);
    }
    AddRValueToArray(frames, &item);
    // The local value is released after the add has read it; the arrays and structs built below
    // follow the same order.
    FREE_RValue(&item);
}

// The skeleton members of sprite_get_info: the atlas pages always, names,
// bones and slots once the skeleton data is loaded.
void AddSkeletonInfo(ZTObjectBase* info, const CSkeletonSprite* skeleton)
{
    const int atlasCount = skeleton->GetNumAtlasTextures();
    info->Add("num_atlas", atlasCount, STRUCT_MEMBER_FLAGS);
    RValue atlas;
    SetUndefined(&atlas);
    RefDynamicArrayOfRValue* pages = Result_NewArray(atlas);
    for (int i = 0; i < atlasCount; ++i) {
        RValue id;
        // Each id is a plain number, so this loop has no release step, unlike the string and
        // struct loops below.
        MakeReal(&id, skeleton->GetAtlasTextureID(i));
        AddRValueToArray(pages, &id);
    }
    info->Add("atlas_textures", atlas, STRUCT_MEMBER_FLAGS);
    FREE_RValue(&atlas);
    info->Add("premultiplied", skeleton->GetPremultiplied(), STRUCT_MEMBER_FLAGS);
    const spSkeletonData* data = skeleton->GetSkeletonData();
    // Without loaded data the four lists are absent from the struct, not empty. A reader of the
    // struct has to test that they exist.
    if (data == nullptr) return;

    // Builds a list of strings and adds it to info under the given member name. nameOf maps a
    // position to its text, and a count of 0 gives an empty array.
    auto addStrings = [&](const char* member, int count, auto nameOf) {
        RValue list;
        SetUndefined(&list);
        RefDynamicArrayOfRValue* array = Result_NewArray(list);
        for (int i = 0; i < count; ++i) {
            RValue text;
            SetUndefined(&text);
            Result_SetString(text, nameOf(i));
            AddRValueToArray(array, &text);
            FREE_RValue(&text);
        }
        info->Add(member, list, STRUCT_MEMBER_FLAGS);
        FREE_RValue(&list);
    };
    addStrings("animation_names", data->animationsCount, [&](int i) { return data->animations[i]->name; });
    addStrings("skin_names", data->skinsCount, [&](int i) { return data->skins[i]->name; });

    // The struct counterpart of addStrings: fill receives each new struct and its position and
    // adds the members, and the finished struct then joins the array.
    auto addStructs = [&](const char* member, int count, auto fill) {
        RValue list;
        SetUndefined(&list);
        RefDynamicArrayOfRValue* array = Result_NewArray(list);
        for (int i = 0; i < count; ++i) {
            RValue entry;
            SetUndefined(&entry);
            fill(Result_NewStruct(entry), i);
            AddRValueToArray(array, &entry);
            FREE_RValue(&entry);
        }
        info->Add(member, list, STRUCT_MEMBER_FLAGS);
        FREE_RValue(&list);
    };
    addStructs("bones", data->bonesCount, [&](ZTObjectBase* bone, int i) {
        const spBoneData* b = data->bones[i];
        // A bone without a parent still gets the member, with an undefined value in place of a
        // name, so a root can be told apart by that.
        if (b->parent != nullptr) {
            bone->Add("parent", b->parent->name, STRUCT_MEMBER_FLAGS);
        } else {
            RValue none;
            SetUndefined(&none);
            bone->Add("parent", none, STRUCT_MEMBER_FLAGS);
        }
        bone->Add("name", b->name, STRUCT_MEMBER_FLAGS);
        bone->Add("index", b->index, STRUCT_MEMBER_FLAGS);
        bone->Add("length", double(b->length), STRUCT_MEMBER_FLAGS);
        bone->Add("x", double(b->x), STRUCT_MEMBER_FLAGS);
        bone->Add("y", double(b->y), STRUCT_MEMBER_FLAGS);
        bone->Add("rotation", double(b->rotation), STRUCT_MEMBER_FLAGS);
        bone->Add("scale_x", double(b->scaleX), STRUCT_MEMBER_FLAGS);
        bone->Add("scale_y", double(b->scaleY), STRUCT_MEMBER_FLAGS);
        bone->Add("shear_x", double(b->shearX), STRUCT_MEMBER_FLAGS);
        bone->Add("shear_y", double(b->shearY), STRUCT_MEMBER_FLAGS);
        bone->Add("transform_mode", int(b->transformMode), STRUCT_MEMBER_FLAGS);
    });
    addStructs("slots", data->slotsCount, [&](ZTObjectBase* slot, int i) {
        const spSlotData* d = data->slots[i];
        slot->Add("name", d->name, STRUCT_MEMBER_FLAGS);
        slot->Add("index", d->index, STRUCT_MEMBER_FLAGS);
        slot->Add("bone", d->boneData != nullptr ? d->boneData->name : "(none)", STRUCT_MEMBER_FLAGS);
        slot->Add("attachment", d->attachmentName != nullptr ? d->attachmentName : "", STRUCT_MEMBER_FLAGS);
        slot->Add("red", double(d->color.r), STRUCT_MEMBER_FLAGS);
        slot->Add("green", double(d->color.g), STRUCT_MEMBER_FLAGS);
        slot->Add("blue", double(d->color.b), STRUCT_MEMBER_FLAGS);
        slot->Add("alpha", double(d->color.a), STRUCT_MEMBER_FLAGS);
        slot->Add("blend_mode", int(d->blendMode), STRUCT_MEMBER_FLAGS);
        // The second colour is optional in the skeleton data. The four dark members exist only on
        // slots that have one, while the members above are on all slots.
        if (d->darkColor != nullptr) {
            slot->Add("dark_red", double(d->darkColor->r), STRUCT_MEMBER_FLAGS);
            slot->Add("dark_green", double(d->darkColor->g), STRUCT_MEMBER_FLAGS);
            slot->Add("dark_blue", double(d->darkColor->b), STRUCT_MEMBER_FLAGS);
            slot->Add("dark_alpha", double(d->darkColor->a), STRUCT_MEMBER_FLAGS);
        }
    });
}

}  // namespace

ZT_BUILTIN(F_SpriteGetInfo)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int index = ZTGetInt32(args, 0);
    CSprite* sprite = Sprite_Exists(index) ? Sprite_Data(index) : nullptr;
    // A missing sprite is not reported here: the result is left as it came in, which lets a script
    // use the call as a test.
    if (sprite == nullptr) return;
    ZTObjectBase* info = Result_NewStruct(result);
    info->Add("width", sprite->GetWidth(), STRUCT_MEMBER_FLAGS);
    info->Add("height", sprite->GetHeight(), STRUCT_MEMBER_FLAGS);
    info->Add("xoffset", sprite->GetXOrigin(), STRUCT_MEMBER_FLAGS);
    info->Add("yoffset", sprite->GetYOrigin(), STRUCT_MEMBER_FLAGS);
    info->Add("transparent", sprite->m_transparent, STRUCT_MEMBER_FLAGS);
    info->Add("smooth", sprite->m_smooth, STRUCT_MEMBER_FLAGS);
    info->Add("preload", sprite->m_preload, STRUCT_MEMBER_FLAGS);
    info->Add("type", sprite->GetKind(), STRUCT_MEMBER_FLAGS);
    info->Add("bbox_left", double(sprite->m_bbox.left), STRUCT_MEMBER_FLAGS);
    info->Add("bbox_top", double(sprite->m_bbox.top), STRUCT_MEMBER_FLAGS);
    info->Add("bbox_right", double(sprite->m_bbox.right), STRUCT_MEMBER_FLAGS);
    info->Add("bbox_bottom", double(sprite->m_bbox.bottom), STRUCT_MEMBER_FLAGS);
    info->Add("name", sprite->GetName() != nullptr ? sprite->GetName() : "", STRUCT_MEMBER_FLAGS);
    info->Add("num_subimages", sprite->GetCount(), STRUCT_MEMBER_FLAGS);
    // A sprite may have no sequence. Speed and type are then both -1, so the members exist in
    // either case.
    const CSequence* sequence = sprite->m_pSequence;
    info->Add("frame_speed", sequence != nullptr ? double(sequence->m_playbackSpeed) : -1.0, STRUCT_MEMBER_FLAGS);
    info->Add("frame_type", sequence != nullptr ? int(sequence->m_playbackSpeedType) : -1, STRUCT_MEMBER_FLAGS);
    info->Add("use_mask", sprite->m_separateMasks, STRUCT_MEMBER_FLAGS);
    // Ownership decides which of the two counters is reported.
    info->Add("num_masks", sprite->m_ownsMasks ? int(sprite->m_numMasks) : int(sprite->m_numMaskBase),
              STRUCT_MEMBER_FLAGS);
    // The kind alone is not enough, since the skeleton object may be missing; the struct then
    // simply lacks the skeleton members.
    if (sprite->GetKind() == SPRITE_KIND_SKELETON && sprite->m_pSkeletonSprite != nullptr)
        AddSkeletonInfo(info, sprite->m_pSkeletonSprite);
    if (sprite->GetKind() == SPRITE_KIND_BITMAP) {
        RValue frames;
        SetUndefined(&frames);
        RefDynamicArrayOfRValue* list = Result_NewArray(frames);
        // The loop follows the frame count, while the entry table has its own length and may be
        // null. With 4 frames and 3 entries, the fourth struct is empty and no read goes past the
        // table.
        for (int i = 0; i < sprite->GetCount(); ++i)
            AddFrameInfo(list, sprite->m_ppTPE != nullptr && i < sprite->m_numTPE ? sprite->m_ppTPE[i] : nullptr);
        info->Add("frames", frames, STRUCT_MEMBER_FLAGS);
        FREE_RValue(&frames);
    }
    // The member is present in both cases: the sprite's own nine-slice object when it has one,
    // otherwise undefined. The cast hands it to Add as a plain struct object.
    if (sprite->m_pNineSliceData != nullptr) {
        info->Add("nineslice", static_cast<ZTObjectBase*>(sprite->m_pNineSliceData), STRUCT_MEMBER_FLAGS);
    } else {
        RValue nineSlice;
        SetUndefined(&nineSlice);
        info->Add("nineslice", nineSlice, STRUCT_MEMBER_FLAGS);
    }
}
