// Sprite drawing: one frame as textured quads through the texture draws,
// after the frame rules, the frames-sequence guard and view culling. Vector
// sprites go to the vector drawing and skeleton sprites to their own unit
// (which draws nothing until it exists); sprites with nine-slice settings
// switched on go to the nine-slice drawing or are refused.
#include <cmath>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Animation/SkeletonInstance_Class.h"
#include "Files/Time/Timing.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Instance/Instance.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_NineSlice.h"

namespace {

// Callers give angles in degrees and the texture draws take radians, so 90 becomes about 1.5708.
// The vector, nine-slice and skeleton draws are handed the degrees unchanged.
constexpr float kDrawDegreesToRadians = 3.1415927f / 180.0f;
// The simple draws have no colour of their own, and pass this with alpha 1 wherever the next call
// demands both.
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFFu;

// The draw operations that never take nine-slice settings.
constexpr const char* kNineSliceRefused =
    "This function can't be used to draw sprites that have nine-slice drawing enabled";

// Skeleton sprites: the frame is animation time, wrapped by the frame count
// of the animation that draws. An instance draw makes the instance the draw
// instance, so that its own state is posed.
void DrawSkeletonSprite(CSprite& s, float frame, float x, float y, float xscale, float yscale, float angle,
                        uint32_t colour, float alpha, CInstance* instance)
{
    CSkeletonSprite* skeleton = s.m_pSkeletonSprite;
    if (skeleton == nullptr) return;
    // The inner fmod keeps the sign of f, so n is added and the remainder taken again: with n = 4,
    // -1 goes to 3 and 5 goes to 1. A count of zero or less returns f untouched, since fmod by
    // zero would give NaN.
    auto wrap = [](float f, float n) { return n > 0.0f ? std::fmod(std::fmod(f, n) + n, n) : f; };
    if (instance != nullptr) {
        CSkeletonInstance* state = instance->SkeletonAnimation();
        if (state != nullptr) frame = wrap(frame, state->FrameCount(&s, 0));
        // The draw instance is shared static state. The earlier value is put back after the draw,
        // so a draw made while another instance is drawing does not disturb the outer one.
        CInstance* const saved = CSkeletonSprite::ms_drawInstance;
        CSkeletonSprite::ms_drawInstance = instance;
        skeleton->Draw(frame, x, y, xscale, yscale, angle, colour, alpha);
        CSkeletonSprite::ms_drawInstance = saved;
        return;
    }
    // With no instance passed, the draw instance already in force supplies the animation state, so
    // a sprite drawn from within an instance's draw wraps by that instance's animation.
    CInstance* drawing = CSkeletonSprite::ms_drawInstance;
    CSkeletonInstance* state = drawing != nullptr ? drawing->SkeletonAnimation() : nullptr;
    if (state != nullptr) {
        frame = wrap(frame, state->FrameCount(&s, 0));
    } else {
        // Without a state the frame count is worked out as rate times the first animation's
        // duration: a rate of 30 and a duration of 2 give 60, and frame 65 wraps to 5. Playback
        // type 1 takes the game's rate in place of the sprite's speed.
        const double rate = s.m_playbackSpeedType == 1 ? g_GameTimer.GetFPS() : double(s.m_playbackSpeed);
        frame = wrap(frame, float(rate * skeleton->GetFirstAnimationDuration()));
        frame *= float(g_GameTimer.GetFPS());
    }
    skeleton->Draw(frame, x, y, xscale, yscale, angle, colour, alpha);
}

}  // namespace

// Turns any float into an index from 0 to m_numFrames - 1. The flag matters only for negative
// fractions: with 4 frames, -0.5 floors to -1 and wraps to 3, but truncates to 0.
int CSprite::Frame(float frame, bool floorIt) const
{
    const double n = double(m_numFrames);
    const double d = floorIt ? std::floor(double(frame)) : std::trunc(double(frame));
    // The common case, in range already, skips the fmod. NaN fails both comparisons and so goes on
    // to the code below.
    if (d >= 0.0 && d < n) return int(d);
    // Beyond the frames, NaN and infinities: wrapped, or frame 0 when nothing defined is left.
    double m = std::fmod(d, n);
    // fmod keeps the sign of the dividend, so with 4 frames -1 stays -1 here and becomes 3.
    if (m < 0.0) m += n;
    // NaN, left by an infinite frame or a count of zero, fails the comparisons and yields 0, which
    // also avoids converting NaN to int.
    return m >= 0.0 && m < n ? int(m) : 0;
}

// Tests a sphere against the view frustum. Both the centre and the radius are first carried
// through the current world matrix, so the answer depends on the transform set when the draw is
// made.
bool CSprite::InView(float x, float y, float radius)
{
    const ztMatrix& m = Graphics::m_CurrentMatrix[eMatrix_World];
    // Takes the longest of the three column lengths of the matrix's 3 by 3 part. A world scaled by
    // 2 across and 3 down gives 3, so a radius of 10 is tested as 30.
    float scale = 0.0f;
    for (int j = 0; j < 3; ++j) {
        const float length = std::sqrt(m(0, j) * m(0, j) + m(1, j) * m(1, j) + m(2, j) * m(2, j));
        scale = length > scale ? length : scale;
    }
    // The point is a row vector with z = 0, so the translation is read from row 3 and row 2 plays
    // no part.
    const ztVector3 centre{x * m(0, 0) + y * m(1, 0) + m(3, 0), x * m(0, 1) + y * m(1, 1) + m(3, 1),
                           x * m(0, 2) + y * m(1, 2) + m(3, 2)};
    return Graphics::GetViewFrustum().IntersectsSphere(centre, scale * radius);
}

// The code tells which draw failed and whether it went through a page entry or a texture id. Code
// 0 prints no number.
void CSprite::ReportDrawFailure(int code) const
{
    // A sprite may have no name, and %s needs a real string.
    const char* name = m_pName != nullptr ? m_pName : "";
    if (code == 0)
        dbg_csol->Output("Error attempting to draw sprite %s\n", name);
    else
        dbg_csol->Output("Error attempting to draw sprite (%d) %s\n", code, name);
}

namespace {

// The frame's page entry or texture id, whichever the sprite draws through.
struct FrameTexture {
    // `paged` says which of the other two fields counts; the unused one is null or -1.
    ZTTPageEntry* entry;
    int id;
    bool paged;
};

// Page entries win whenever their array exists, even if this frame has none. A frame past the end
// of the chosen array gives a null entry or id -1, which is passed on to the texture draw. Only
// the upper bound is checked, so the frame must already be wrapped.
FrameTexture TextureOf(const CSprite& s, int frame)
{
    if (s.m_ppTPE != nullptr) return {frame < s.m_numTPE ? s.m_ppTPE[frame] : nullptr, -1, true};
    return {nullptr, frame < s.m_numTextures ? s.m_pTextures[frame] : -1, false};
}

// The frames sequence makes negative frame numbers draw nothing.
inline bool Guarded(const CSprite& s, float frame) { return s.m_pSequence != nullptr && frame < 0.0f; }

// The wrapped frame of a draw that takes bitmap sprites only and refuses
// nine-slice settings; -1 when nothing is to be drawn.
int BitmapOnlyFrame(const CSprite& s, int frame)
{
    // The guard has to look at the frame before it is wrapped, because the sign is lost
    // afterwards. Testing the kind before the nine-slice settings means that only bitmap sprites
    // raise the error.
    if (s.m_numFrames <= 0 || Guarded(s, float(frame)) || s.m_kind != SPRITE_KIND_BITMAP) return -1;
    if (s.NineSliceEnabled()) {
        ZTError(kNineSliceRefused);
        return -1;
    }
    return Sprite_WrapFrame(frame, s.m_numFrames);
}

}  // namespace

// Shared end of the two Draw methods. It expects f already in range, culls, then picks the drawing
// by kind. The two codes let each caller be recognised in the failure message.
void CSprite::DrawFrame(int f, float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha,
                        int pagedCode, int idCode)
{
    if (m_kind != SPRITE_KIND_SKELETON && !ms_ignoreCull) {
        // The larger scale without its sign sets the radius, so mirrored sprites are culled
        // properly: radius 10 at scales -2 and 1 gives 20.
        const float r = float(m_cullRadius);
        if (!InView(x, y, std::fmax(std::fabs(xscale * r), std::fabs(yscale * r)))) return;
    }
    if (m_kind == SPRITE_KIND_VECTOR) {
        DrawSWF(f, float(m_xOrigin), float(m_yOrigin), x, y, xscale, yscale, angle, colour, alpha);
        return;
    }
    // Skeleton sprites are drawn by their unit.
    if (m_kind == SPRITE_KIND_SKELETON) return;
    if (NineSliceEnabled()) {
        // Nine-slice drawing takes a finished size, not scales: a sprite 64 wide at xscale 2 is
        // passed 128. The last argument is false here and true only in DrawStretched.
        m_pNineSliceData->Draw(x, y, float(m_width) * xscale, float(m_height) * yscale, angle, colour, alpha, f, this,
                               false);
        return;
    }
    const float radians = angle * kDrawDegreesToRadians;
    const FrameTexture t = TextureOf(*this, f);
    const float ox = float(m_xOrigin), oy = float(m_yOrigin);
    const bool drawn = t.paged ? GR_Texture_Draw(t.entry, ox, oy, x, y, xscale, yscale, radians, colour, alpha)
                               : GR_Texture_Draw(t.id, ox, oy, x, y, xscale, yscale, radians, colour, alpha);
    if (!drawn) ReportDrawFailure(t.paged ? pagedCode : idCode);
}

// The counterpart of DrawFrame for draws without scale, angle or colour. The cull radius is
// therefore used as it stands.
void CSprite::DrawSimpleFrame(int f, float x, float y, int pagedCode, int idCode)
{
    if (m_kind != SPRITE_KIND_SKELETON && !ms_ignoreCull && !InView(x, y, float(m_cullRadius))) return;
    if (m_kind == SPRITE_KIND_VECTOR) {
        DrawSWF(f, float(m_xOrigin), float(m_yOrigin), x, y, 1.0f, 1.0f, 0.0f, kOpaqueWhite, 1.0f);
        return;
    }
    if (m_kind == SPRITE_KIND_SKELETON) return;
    if (NineSliceEnabled()) {
        m_pNineSliceData->Draw(x, y, float(m_width), float(m_height), 0.0f, kOpaqueWhite, 1.0f, f, this, false);
        return;
    }
    const FrameTexture t = TextureOf(*this, f);
    // The simple texture draw takes a corner and no origin, so the origin is subtracted here: x =
    // 100 with an origin of 16 starts at 84.
    const float left = x - float(m_xOrigin), top = y - float(m_yOrigin);
    const bool drawn = t.paged ? GR_Texture_Draw_Simple(t.entry, left, top) : GR_Texture_Draw_Simple(t.id, left, top);
    if (!drawn) ReportDrawFailure(t.paged ? pagedCode : idCode);
}

void CSprite::Draw(float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                   float alpha)
{
    if (m_numFrames <= 0) return;
    ProfileSection profile(ePRF_SpriteDraw);
    // Skeletons branch off before the guard and the wrapping, because their frame is animation
    // time and is wrapped by the animation instead.
    if (m_kind == SPRITE_KIND_SKELETON) {
        DrawSkeletonSprite(*this, frame, x, y, xscale, yscale, angle, colour, alpha, nullptr);
        return;
    }
    // Must come before Frame, which would turn -1 into the last frame.
    if (Guarded(*this, frame)) return;
    DrawFrame(Frame(frame, true), x, y, xscale, yscale, angle, colour, alpha, 0, 0);
}

// Draws with the instance's own position, scale, angle, blend and alpha. The frame is truncated,
// so an image index of -0.5 shows frame 0, where the other Draw shows the last frame.
void CSprite::Draw(CInstance* instance)
{
    if (instance == nullptr || m_numFrames <= 0) return;
    ProfileSection profile(ePRF_SpriteDraw);
    if (m_kind == SPRITE_KIND_SKELETON) {
        DrawSkeletonSprite(*this, instance->m_imageIndex, instance->m_x, instance->m_y, instance->m_imageScaleX,
                           instance->m_imageScaleY, instance->m_imageAngle, instance->m_imageBlend,
                           instance->m_imageAlpha, instance);
        return;
    }
    DrawFrame(Frame(instance->m_imageIndex, false), instance->m_x, instance->m_y, instance->m_imageScaleX,
              instance->m_imageScaleY, instance->m_imageAngle, instance->m_imageBlend, instance->m_imageAlpha, 3, 4);
}

void CSprite::DrawSimple(float frame, float x, float y)
{
    if (m_numFrames <= 0) return;
    ProfileSection profile(ePRF_SpriteDrawSimple);
    if (m_kind == SPRITE_KIND_SKELETON) {
        DrawSkeletonSprite(*this, frame, x, y, 1.0f, 1.0f, 0.0f, kOpaqueWhite, 1.0f, nullptr);
        return;
    }
    if (Guarded(*this, frame)) return;
    // Truncates the frame, unlike Draw with an explicit frame. The paged code comes first, then
    // the id code.
    DrawSimpleFrame(Frame(frame, false), x, y, 7, 6);
}

// Only the image index and position of the instance are used; its scale, angle, blend and alpha
// are left out.
void CSprite::DrawSimple(CInstance* instance)
{
    if (instance == nullptr || m_numFrames <= 0) return;
    ProfileSection profile(ePRF_SpriteDrawSimple);
    if (m_kind == SPRITE_KIND_SKELETON) {
        DrawSkeletonSprite(*this, instance->m_imageIndex, instance->m_x, instance->m_y, 1.0f, 1.0f, 0.0f,
                           kOpaqueWhite, 1.0f, instance);
        return;
    }
    DrawSimpleFrame(Frame(instance->m_imageIndex, false), instance->m_x, instance->m_y, 9, 8);
}

// Places the frame on four given corners, so origin, scale and angle play no part, and no view
// test is made.
void CSprite::DrawPos(int frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                      uint32_t colour, float alpha)
{
    const int f = BitmapOnlyFrame(*this, frame);
    if (f < 0) return;
    const FrameTexture t = TextureOf(*this, f);
    // This draw works through page entries only; a sprite drawn by texture id shows nothing and
    // reports nothing.
    if (!t.paged) return;
    if (!GR_Texture_Draw_Pos(t.entry, x1, y1, x2, y2, x3, y3, x4, y4, colour, alpha)) ReportDrawFailure(5);
}

void CSprite::DrawStretched(int frame, float x, float y, float width, float height, uint32_t colour, float alpha)
{
    if (m_numFrames <= 0 || (m_pSequence != nullptr && frame < 0)) return;
    // Written as "not greater than zero" so that NaN is refused along with zero and negative
    // sizes. The sprite's own size is checked because it is divided by below.
    if (!(width > 0.0f) || !(height > 0.0f) || m_width < 1 || m_height < 1) return;
    const int f = Sprite_WrapFrame(frame, m_numFrames);
    if (m_kind == SPRITE_KIND_VECTOR) {
        // The origin is passed as zero, so x and y mark the top left corner. A width of 100 for a
        // sprite 50 wide becomes a scale of 2.
        DrawSWF(f, 0.0f, 0.0f, x, y, width / float(m_width), height / float(m_height), 0.0f, colour, alpha);
        return;
    }
    if (m_kind == SPRITE_KIND_SKELETON) return;
    if (NineSliceEnabled()) {
        m_pNineSliceData->Draw(x, y, width, height, 0.0f, colour, alpha, f, this, true);
        return;
    }
    const FrameTexture t = TextureOf(*this, f);
    const float xscale = width / float(m_width), yscale = height / float(m_height);
    const bool drawn = t.paged ? GR_Texture_Draw(t.entry, 0, 0, x, y, xscale, yscale, 0, colour, alpha)
                               : GR_Texture_Draw(t.id, 0, 0, x, y, xscale, yscale, 0, colour, alpha);
    if (!drawn) ReportDrawFailure(t.paged ? 10 : 11);
}

// Draws a rectangle of the frame with neither origin nor rotation, and without a view test.
void CSprite::DrawPart(int frame, float left, float top, float width, float height, float x, float y, float xscale,
                       float yscale, uint32_t colour, float alpha)
{
    const int f = BitmapOnlyFrame(*this, frame);
    if (f < 0) return;
    const FrameTexture t = TextureOf(*this, f);
    const bool drawn =
        t.paged ? GR_Texture_Draw_Part(t.entry, left, top, width, height, x, y, xscale, yscale, 0, colour, alpha)
                : GR_Texture_Draw_Part(t.id, left, top, width, height, x, y, xscale, yscale, 0, colour, alpha);
    if (!drawn) ReportDrawFailure(t.paged ? 12 : 13);
}

void CSprite::DrawGeneral(int frame, float left, float top, float width, float height, float x, float y,
                          float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                          float alpha)
{
    if (m_numFrames <= 0 || (m_pSequence != nullptr && frame < 0)) return;
    const int f = Sprite_WrapFrame(frame, m_numFrames);
    // Vector and skeleton sprites draw nothing here and raise no error.
    if (m_kind != SPRITE_KIND_BITMAP) return;
    const float radians = angle * kDrawDegreesToRadians;
    if (!ms_ignoreCull) {
        // The sphere about the middle of the part as drawn, turned with it.
        const float c = std::cos(radians), n = std::sin(radians);
        // One factor serves both the centre and the radius of the sphere.
        const float k = std::fmax(xscale, yscale);
        // Half the part's size is turned by the angle, with y growing downwards. A 40 by 20 part
        // at scale 1 and 90 degrees has its middle at x + 10, y - 20.
        const float cx = x + (c * width / 2 + n * height / 2) * k;
        const float cy = y - (n * width / 2 - c * height / 2) * k;
        // The radius is half the diagonal, about 22.4 for a 40 by 20 part at scale 1. fabs keeps
        // it positive when the factor is negative.
        if (!InView(cx, cy, std::fabs(std::sqrt(width * width + height * height) * k * 0.5f))) return;
    }
    // Comes after culling, so a part found outside the view returns without raising this error.
    if (NineSliceEnabled()) {
        ZTError(kNineSliceRefused);
        return;
    }
    const FrameTexture t = TextureOf(*this, f);
    const bool drawn = t.paged ? GR_Texture_Draw_Part_Color(t.entry, left, top, width, height, x, y, xscale, yscale,
                                                            radians, c1, c2, c3, c4, alpha)
                               : GR_Texture_Draw_Part_Color(t.id, left, top, width, height, x, y, xscale, yscale,
                                                            radians, c1, c2, c3, c4, alpha);
    if (!drawn) ReportDrawFailure(t.paged ? 14 : 15);
}

void CSprite::DrawTiled(int frame, float x, float y, float xscale, float yscale, bool across, bool down, float left,
                        float top, float width, float height, uint32_t colour, float alpha)
{
    if (m_numFrames <= 0 || (m_pSequence != nullptr && frame < 0)) return;
    const int f = Sprite_WrapFrame(frame, m_numFrames);
    if (m_kind == SPRITE_KIND_SKELETON) return;
    // Vector sprites have a tiled drawing of their own, so they leave before the nine-slice test
    // and the texture lookup.
    if (m_kind == SPRITE_KIND_VECTOR) {
        DrawSWFTiled(f, x, y, xscale, yscale, across, down, left, top, width, height, colour, alpha);
        return;
    }
    if (NineSliceEnabled()) {
        ZTError(kNineSliceRefused);
        return;
    }
    const FrameTexture t = TextureOf(*this, f);
    // The origin goes to the tiled draw unscaled, next to the scales, as in DrawFrame.
    const float ox = float(m_xOrigin), oy = float(m_yOrigin);
    const bool drawn = t.paged ? GR_Texture_Draw_Tiled(t.entry, ox, oy, x, y, xscale, yscale, across, down, left,
                                                       top, width, height, colour, alpha)
                               : GR_Texture_Draw_Tiled(t.id, ox, oy, x, y, xscale, yscale, across, down, left, top,
                                                       width, height, colour, alpha);
    if (!drawn) ReportDrawFailure(t.paged ? 16 : 17);
}
