// Skeleton drawing: a posed skeleton's slots become triangle lists of the
// vertex batch, one request per slot, with per-slot blending, the tint-black
// colour of user shaders and clipping; collision bounds become lines; and
// the slots under a point are found.
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Animation/SkeletonInstance_Class.h"
#include "Files/Animation/SkeletonRuntime.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Various.h"
#include "Files/Time/Timing.h"
#include "Platform/MemoryManager.h"

bool g_SpinePerSlotBlendmodes = false;
float* g_spineTransVerts = nullptr;
// Capacity in (x, y) pairs, not in floats or bytes.
int g_numSpineTransVerts = 0;
// The user shader seen by the last DrawSkeleton and its uniform's handle, kept between calls so
// that the name is looked up only when the shader changes. The handle is -1 without a user shader.
Shader* g_SpineCurrUserShader = nullptr;
int g_SpineTintBlackUniform = -1;
// The tint last sent to the shader. Slots with an equal tint need no new upload and can stay in
// one batch.
float g_SpineTintBlackCol[4] = {0, 0, 0, 0};

namespace {

// Two triangles, 0-1-2 and 2-3-0, sharing the diagonal between corners 0 and 2.
constexpr unsigned short kQuadIndices[6] = {0, 1, 2, 2, 3, 0};

// Blend factors: 2 one, 4 inverse source colour, 5 source alpha, 6 inverse
// source alpha, 9 destination colour.
constexpr unsigned kBlend[2][4][2] = {
    {{5, 6}, {5, 2}, {9, 6}, {2, 4}},
    {{2, 6}, {2, 2}, {9, 6}, {2, 4}},
};

// Cuts off the fraction and keeps the low eight bits: 127.5 gives 127, but 256 would wrap to 0.
// Colour factors are therefore expected to lie between 0 and 1.
inline uint32_t Byte(float v) { return uint32_t(int(v)) & 0xFFu; }

// Null means that the slot cannot be drawn: no region, no page, a page whose texture id is 0, or
// an id without a table entry.
Texture* AttachmentTexture(const spAtlasRegion* region)
{
    if (region == nullptr || region->page == nullptr || region->page->textureId == 0) return nullptr;
    TextureTableEntry* entry = GR_Texture_Get(region->page->textureId, false, false, false, true);
    return entry != nullptr ? entry->texture : nullptr;
}

// Writes count vertices taken through the index list in one colour.
void WriteTriangles(Texture* texture, const float* xy, const float* uvs, const unsigned short* indices, int count,
                    uint32_t colour)
{
    // The batch takes no indices, so shared corners are written out again: a quad's four corners
    // become six vertices. When no room is given the triangles are dropped.
    auto* v = static_cast<SVertexXYZCUV*>(Graphics::AllocVerts(ePrim_TriangleList, texture, eVF_XYZCUV, count));
    if (v == nullptr) return;
    const float z = GR_Depth;
    for (int i = 0; i < count; ++i) {
        const int k = indices[i];
        v[i] = {xy[2 * k], xy[2 * k + 1], z, colour, uvs[2 * k], uvs[2 * k + 1]};
    }
}

// e(a, b) of a point against each edge: the point is inside when every value
// has the same strict sign.
struct EdgeSigns {
    // Both start true and an edge can only switch them off. A point exactly on an edge line gives
    // 0, which switches off both and so counts as outside.
    bool allBelow = true, allAbove = true;
    void Add(float ax, float ay, float bx, float by, float px, float py)
    {
        // For the square (0,0), (10,0), (10,10), (0,10) the point (5,5) gives -50 at each edge and
        // is inside. The point (15,5) gives -50 at the first edge and +50 at the second, so
        // neither flag survives.
        const float e = (by - ay) * (px - ax) - (bx - ax) * (py - ay);
        allBelow = allBelow && e < 0.0f;
        allAbove = allAbove && e > 0.0f;
    }
    bool Inside() const { return allBelow || allAbove; }
};

// Inside means on the same side of each edge line, which describes the inside of a convex outline.
// v holds points (x, y) pairs.
bool PointInPolygon(const float* v, int points, float px, float py)
{
    // With no points no edge would be added, both flags would stay true and any position would
    // count as inside.
    if (points < 2) return false;
    EdgeSigns s;
    for (int i = 0; i < points; ++i) {
        // The remainder leads the last point back to the first, which closes the outline.
        const int j = (i + 1) % points;
        s.Add(v[2 * i], v[2 * i + 1], v[2 * j], v[2 * j + 1], px, py);
    }
    return s.Inside();
}

// World vertices of a vertex attachment in a block of the memory manager.
float* WorldVertices(spSlot* slot, spVertexAttachment* attachment)
{
    const int n = attachment->worldVerticesLength;
    if (n <= 0) return nullptr;
    // n counts floats, two to a vertex, packed without gaps by offset 0 and stride 2. The caller
    // owns the block and has to free it; an attachment without vertices gave null above.
    auto* v = static_cast<float*>(MemoryManager::Alloc(sizeof(float) * size_t(n), __FILE__, __LINE__, false));
    spVertexAttachment_computeWorldVertices(attachment, slot, 0, n, v, 0, 2);
    return v;
}

// Selects the animation and skin of a general draw; true when track 0 changed.
void SelectNamed(CSkeletonInstance* state, const char* animation, const char* skin)
{
    // Nothing is returned; the caller finds out about a change by comparing m_currentAnimation
    // before and after. A name already on track 0 is not selected again, so repeated draws leave
    // the running animation alone.
    if (animation != nullptr) {
        if (std::strcmp(animation, state->GetAnimation(0)) != 0) state->SelectAnimationExt(animation, 0, true, nullptr);
    } else {
        state->SelectAnimationExt(nullptr, 0, true, nullptr);
    }
    if (skin != nullptr) {
        if (std::strcmp(skin, state->GetSkin()) != 0) state->SelectSkin(skin);
    } else {
        // A null skin is passed on as a selection of its own, unlike in DrawFrame, where null
        // keeps the skin the copy has.
        state->SelectSkin(static_cast<const char*>(nullptr));
    }
}

}  // namespace

// The returned buffer is shared, so its contents last only until the next user writes to it.
// Growing frees the old block without copying it, which makes pointers from earlier calls invalid:
// fetch the buffer, fill it and use it before asking again.
float* GetSpineTransVerts(int pairs)
{
    if (pairs > g_numSpineTransVerts) {
        // A request for 100 pairs allocates 128, at two 4-byte floats each 1024 bytes.
        const int capacity = int(NextPowerOfTwo(uint32_t(pairs)));
        MemoryManager::Free(g_spineTransVerts);
        g_spineTransVerts = static_cast<float*>(
            MemoryManager::AllocAligned(size_t(capacity) * 8, 128, __FILE__, __LINE__, false));
        g_numSpineTransVerts = capacity;
    }
    return g_spineTransVerts;
}

void CSkeletonSprite::ConvertSpineBlend(int mode, bool premultiplied, unsigned& source, unsigned& destination)
{
    // Unknown modes get normal blending for colours that are not premultiplied, whatever the
    // premultiplied argument says.
    if (mode < 0 || mode > 3) {
        source = 5;
        destination = 6;
        return;
    }
    source = kBlend[premultiplied ? 1 : 0][mode][0];
    destination = kBlend[premultiplied ? 1 : 0][mode][1];
}

// Expects a skeleton that is already posed, since vertices are computed from the bones as they
// stand. Each slot in draw order sets its blending and tint, computes its vertices in the scratch
// buffer, is clipped if a clip is open, and is then written to the batch. The order of slots
// matters for overlap and also for clipping, which runs from one slot to a later one.
void CSkeletonSprite::DrawSkeleton(spSkeleton* skeleton, unsigned colour, float alpha)
{
    if (skeleton == nullptr) return;
    // Read once, so that saving, setting and restoring the blend state in this call agree with
    // each other.
    const bool perSlot = g_SpinePerSlotBlendmodes;
    uint32_t saved[4] = {};
    if (perSlot) {
        saved[0] = g_States.GetRenderState(eRS_SrcBlend);
        saved[1] = g_States.GetRenderState(eRS_DestBlend);
        saved[2] = g_States.GetRenderState(eRS_SrcBlendAlpha);
        saved[3] = g_States.GetRenderState(eRS_DestBlendAlpha);
    }
    // The pending shader switch is applied first, so that the uniform is looked up on the shader that draws.
    if (g_ShaderDirty) Graphics::Flush();
    bool sendTint = false;
    if (g_ActiveUserShader != g_SpineCurrUserShader) {
        g_SpineCurrUserShader = g_ActiveUserShader;
        // A shader that was just switched to may not have this tint yet, so it is sent even if it
        // equals the one remembered.
        sendTint = true;
        g_SpineTintBlackUniform =
            g_ActiveUserShader != nullptr ? Shader_Get_Uniform_Handle(g_ActiveUserShader, "hv_SpineTintBlackColour") : -1;
    }
    // The lowest byte is red: 0x004080FF gives red 1.0, green 0.502 and blue 0.251.
    const float tintR = float((colour >> 0) & 0xFF) / 255.0f;
    const float tintG = float((colour >> 8) & 0xFF) / 255.0f;
    const float tintB = float((colour >> 16) & 0xFF) / 255.0f;

    for (int i = 0; i < skeleton->slotsCount; ++i) {
        spSlot* slot = skeleton->drawOrder[i];
        spAttachment* attachment = slot->attachment;
        if (attachment == nullptr) continue;
        // A slot on a bone that the worn skin does not pose is not shown.
        if (!slot->bone->active) {
            // The slot left out may be the one that ends a clip. Without this call the clip would
            // run on over the slots behind it.
            if (m_pClipper != nullptr) spSkeletonClipping_clipEnd(m_pClipper, slot);
            continue;
        }
        if (perSlot) {
            unsigned src = 5, dst = 6;
            ConvertSpineBlend(int(slot->data->blendMode), m_premultiplied, src, dst);
            g_States.SetRenderState(eRS_SrcBlend, src);
            g_States.SetRenderState(eRS_SrcBlendAlpha, src);
            g_States.SetRenderState(eRS_DestBlend, dst);
            g_States.SetRenderState(eRS_DestBlendAlpha, dst);
        }
        // White stands in for attachment types without a colour handled here.
        spColor attachmentColour = {1, 1, 1, 1};
        if (attachment->type == SP_ATTACHMENT_REGION)
            attachmentColour = reinterpret_cast<spRegionAttachment*>(attachment)->color;
        else if (attachment->type == SP_ATTACHMENT_MESH || attachment->type == SP_ATTACHMENT_LINKED_MESH)
            attachmentColour = reinterpret_cast<spMeshAttachment*>(attachment)->color;
        const float r = skeleton->color.r * slot->color.r, g = skeleton->color.g * slot->color.g;
        const float b = skeleton->color.b * slot->color.b, a = skeleton->color.a * slot->color.a;

        if (g_SpineCurrUserShader != nullptr && g_SpineTintBlackUniform >= 0) {
            // A slot without a dark colour sends zeros, so that it does not inherit the tint of
            // the slot before it.
            const spColor dark = slot->darkColor != nullptr ? *slot->darkColor : spColor{0, 0, 0, 0};
            const float tint[4] = {dark.r * tintR, dark.g * tintG, dark.b * tintB, dark.a};
            if (sendTint || std::memcmp(tint, g_SpineTintBlackCol, sizeof tint) != 0) {
                // Vertices already in the batch belong to the old tint and have to be drawn before
                // the uniform changes.
                Graphics::Flush();
                std::memcpy(g_SpineTintBlackCol, tint, sizeof tint);
                Shader_Set_Uniform_FA(g_SpineTintBlackUniform, 4, g_SpineTintBlackCol);
                sendTint = false;
            }
        }

        // A clipping attachment draws nothing itself. It opens a clip, and the slots that follow
        // are cut to its polygon until clipEnd meets the attachment's end slot.
        if (attachment->type == SP_ATTACHMENT_CLIPPING) {
            if (m_pClipper == nullptr) m_pClipper = spSkeletonClipping_create();
            spSkeletonClipping_clipStart(m_pClipper, slot, reinterpret_cast<spClippingAttachment*>(attachment));
            continue;
        }
        // Types with nothing to draw, such as bounding boxes, leave these at null and zero; they
        // pass the tests below without writing anything.
        float* xy = nullptr;
        const float* uvs = nullptr;
        const unsigned short* indices = nullptr;
        int indexCount = 0, vertexCount = 0;
        Texture* texture = nullptr;
        if (attachment->type == SP_ATTACHMENT_REGION) {
            auto* region = reinterpret_cast<spRegionAttachment*>(attachment);
            xy = GetSpineTransVerts(4);
            spRegionAttachment_computeWorldVertices(region, slot->bone, xy, 0, 2);
            uvs = region->uvs;
            indices = kQuadIndices;
            indexCount = 6;
            vertexCount = 4;
            texture = AttachmentTexture(region->region);
        } else if (attachment->type == SP_ATTACHMENT_MESH || attachment->type == SP_ATTACHMENT_LINKED_MESH) {
            auto* mesh = reinterpret_cast<spMeshAttachment*>(attachment);
            // Counts floats, so a mesh of 20 vertices has length 40. The scratch buffer is asked
            // for that many pairs, which is more room than the vertices need.
            const int length = mesh->super.worldVerticesLength;
            xy = GetSpineTransVerts(length);
            spVertexAttachment_computeWorldVertices(&mesh->super, slot, 0, length, xy, 0, 2);
            uvs = mesh->uvs;
            indices = mesh->triangles;
            indexCount = mesh->trianglesCount;
            vertexCount = length;
            texture = AttachmentTexture(mesh->region);
        }
        if (m_pClipper != nullptr && vertexCount > 0 && spSkeletonClipping_isClipping(m_pClipper)) {
            spSkeletonClipping_clipTriangles(m_pClipper, xy, 2 * vertexCount, indices, indexCount, uvs, 2);
            // From here the pointers refer to the clipper's own arrays, valid until it clips
            // again. A slot cut away completely has an index count of 0 and is skipped below.
            xy = m_pClipper->clippedVertices;
            uvs = m_pClipper->clippedUVs;
            indices = m_pClipper->clippedTriangles;
            vertexCount = m_pClipper->clippedVerticesCount / 2;
            indexCount = m_pClipper->clippedTrianglesCount;
        }
        // A slot without a texture is skipped here and not with a continue, as clipEnd below still
        // has to see it.
        if (vertexCount > 0 && texture != nullptr && indexCount > 0) {
            // Attachment, skeleton, slot and draw colour are multiplied, then packed with red in
            // the lowest byte and alpha in the highest. A slot red of 0.5 with all other factors 1
            // gives 127.5, stored as 0x7F.
            const uint32_t word = Byte(attachmentColour.r * r * tintR * 255.0f) |
                                  Byte(attachmentColour.g * g * tintG * 255.0f) << 8 |
                                  Byte(attachmentColour.b * b * tintB * 255.0f) << 16 |
                                  Byte(attachmentColour.a * a * alpha * 255.0f) << 24;
            WriteTriangles(texture, xy, uvs, indices, indexCount, word);
        }
        // Comes after the triangles are written, so the end slot is itself still clipped.
        if (m_pClipper != nullptr) spSkeletonClipping_clipEnd(m_pClipper, slot);
    }
    // Closes a clip whose end slot did not turn up. The clipper lives on in the sprite, so an open
    // clip would otherwise cut the next skeleton drawn.
    if (m_pClipper != nullptr) spSkeletonClipping_clipEnd2(m_pClipper);
    if (perSlot) {
        g_States.SetRenderState(eRS_SrcBlend, saved[0]);
        g_States.SetRenderState(eRS_DestBlend, saved[1]);
        g_States.SetRenderState(eRS_SrcBlendAlpha, saved[2]);
        g_States.SetRenderState(eRS_DestBlendAlpha, saved[3]);
    }
}

// Draws one slot by itself, without clipping, blend changes or the colours of skeleton, slot and
// attachment. The colour goes into the vertices as it is, so its top byte has to hold the alpha.
void CSkeletonSprite::DrawRegion(spSlot* slot, unsigned colour)
{
    if (slot == nullptr || slot->attachment == nullptr || slot->attachment->type != SP_ATTACHMENT_REGION) return;
    auto* region = reinterpret_cast<spRegionAttachment*>(slot->attachment);
    Texture* texture = AttachmentTexture(region->region);
    if (texture == nullptr) return;
    float* xy = GetSpineTransVerts(4);
    spRegionAttachment_computeWorldVertices(region, slot->bone, xy, 0, 2);
    WriteTriangles(texture, xy, region->uvs, kQuadIndices, 6, colour);
}

// The mesh counterpart of DrawRegion, with the same meaning of colour. Linked meshes are read
// through the same struct as plain ones.
void CSkeletonSprite::DrawMesh(spSlot* slot, unsigned colour)
{
    if (slot == nullptr || slot->attachment == nullptr) return;
    const spAttachmentType type = slot->attachment->type;
    if (type != SP_ATTACHMENT_MESH && type != SP_ATTACHMENT_LINKED_MESH) return;
    auto* mesh = reinterpret_cast<spMeshAttachment*>(slot->attachment);
    Texture* texture = AttachmentTexture(mesh->region);
    const int length = mesh->super.worldVerticesLength;
    if (texture == nullptr || length <= 0) return;
    float* xy = GetSpineTransVerts(length);
    spVertexAttachment_computeWorldVertices(&mesh->super, slot, 0, length, xy, 0, 2);
    WriteTriangles(texture, xy, mesh->uvs, mesh->triangles, mesh->trianglesCount, colour);
}

// ---------------------------------------------------------------------------
// Entries

void CSkeletonSprite::Draw(float frame, float x, float y, float xscale, float yscale, float angle, unsigned colour,
                           float alpha)
{
    // The axis direction is a global setting of the runtime and affects how bones are posed, so it
    // is set before any pose is made.
    spBone_setYDown(1);
    CSkeletonInstance* state = ms_drawInstance != nullptr ? ms_drawInstance->SkeletonAnimation() : nullptr;
    if (state == nullptr) {
        Draw(nullptr, nullptr, frame, x, y, xscale, yscale, angle, colour, alpha, nullptr);
        return;
    }
    if (state->GetSkeleton() == nullptr) return;
    // Has to exist before the pose, whose events may delete this sprite. It keeps the object
    // alive, so that m_freed can still be read on the next line.
    Use use(this);
    // When the pose reports false the state is not used again; when the sprite was freed during
    // the pose there is nothing left to show.
    if (!state->SetAnimationTransform(frame, x, y, xscale, yscale, angle, ms_drawInstance, nullptr) || m_freed) return;
    DrawSkeleton(state->GetSkeleton(), colour, alpha);
    if (state->GetDrawCollision()) DrawCollisionBounds(state->GetBounds());
}

void CSkeletonSprite::Draw(const char* animation, const char* skin, float frame, float x, float y, float xscale,
                           float yscale, float angle, unsigned colour, float alpha, CInstance* instance)
{
    spBone_setYDown(1);
    // The pose's events may delete this sprite, or the instance's state with
    // it: the data stays until the draw ends, and a state that went is not
    // touched again (a state made here has no owner and never goes).
    Use use(this);
    CSkeletonInstance* own = instance != nullptr ? instance->SkeletonAnimation() : nullptr;
    CSkeletonInstance* state = own != nullptr ? own : new CSkeletonInstance(this);
    // Kept to see whether SelectNamed changes the animation. The same frame number in another
    // animation is a different pose, so a change marks the state dirty.
    const spAnimation* before = state->m_currentAnimation;
    SelectNamed(state, animation, skin);
    if (state->m_currentAnimation != before) state->SetDirty();
    if (!state->SetAnimationTransform(frame, x, y, xscale, yscale, angle, nullptr, nullptr)) return;
    if (state->GetSkeleton() != nullptr && !m_freed) DrawSkeleton(state->GetSkeleton(), colour, alpha);
    // Deletes the temporary state only; the instance's own state stays with the instance.
    if (state != own) delete state;
}

void CSkeletonSprite::DrawTime(const char* animation, const char* skin, float time, float x, float y, float xscale,
                               float yscale, float angle, unsigned colour, float alpha)
{
    spBone_setYDown(1);
    Use use(this);
    CSkeletonInstance state(this);
    if (animation != nullptr) state.SelectAnimationExt(animation, 0, true, nullptr);
    state.SelectSkin(skin);
    const char* name = state.GetAnimation(0);
    // An empty name means that track 0 has no animation, and r then stays 0.
    const spAnimation* current = m_pSkeletonData != nullptr && name[0] != '\0' ? spSkeletonData_findAnimation(m_pSkeletonData, name) : nullptr;
    float r = 0.0f;
    if (current != nullptr) {
        // Frames per second used to turn the time into a frame number; 30 when there is no room to
        // ask.
        const float rate = g_isVarnel ? float(g_GameTimer.GetFPS()) : (Run_Room != nullptr ? float(Run_Room->m_speed) : 30.0f);
        r = rate * current->duration;
    }
    const float duration = state.m_currentAnimation != nullptr ? state.m_currentAnimation->duration : 0.0f;
    // The share of the duration times the animation's frame count, rounded. Time 0.5 in a 2 second
    // animation at 30 frames a second gives 0.5 / 2 x 60 = frame 15. A zero duration would divide
    // by zero and takes frame 0.
    const float frame = duration > 0.0f ? std::floor(time / duration * r + 0.5f) : 0.0f;
    state.SetAnimationTransform(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
    // The state is a local that no event can remove, so the pose's result is not needed; what can
    // change is the sprite, and that is tested.
    if (!m_freed) DrawSkeleton(state.GetSkeleton(), colour, alpha);
}

void CSkeletonSprite::DrawFrame(CSkeletonInstance* source, const char* animation, const char* skin, float frame,
                                float x, float y, float xscale, float yscale, float angle, unsigned colour,
                                float alpha)
{
    if (source == nullptr) return;
    spBone_setYDown(1);
    // The copy's poses may run events that delete the sprite, or the source
    // state with it: the sprites stay in use until the draw ends, and the
    // source's attachments are taken before anything runs.
    Use use(this);
    // Fetched now, because source itself may be gone after the pose. It can belong to another
    // sprite than this one, so both are held; if they are the same, the sprite is simply counted
    // twice.
    CSkeletonSprite* const sourceSprite = source->GetSprite();
    Use sourceUse(sourceSprite);
    std::vector<std::pair<std::string, std::string>> shown;
    const spSkeleton* from = source->GetSkeleton();
    for (int i = 0; from != nullptr && i < from->slotsCount; ++i) {
        const spSlot* slot = from->slots[i];
        // Names are copied as strings, so they do not depend on the source once events run. Empty
        // slots are not recorded, so for them the copy's own pose decides.
        if (slot->attachment != nullptr) shown.emplace_back(slot->data->name, slot->attachment->name);
    }
    CSkeletonInstance copy(source);
    if (animation != nullptr) copy.SelectAnimationExt(animation, 0, true, nullptr);
    if (skin != nullptr) copy.SelectSkin(skin);
    copy.SetAnimationTransform(frame, x, y, xscale, yscale, angle, nullptr, nullptr);
    if (m_freed || (sourceSprite != nullptr && sourceSprite->IsFreed())) return;
    // Applied after the pose, because posing can set attachments itself and would replace what the
    // source was showing.
    for (const auto& [slot, attachment] : shown) copy.SetAttachment(slot.c_str(), attachment.c_str(), true);
    DrawSkeleton(copy.GetSkeleton(), colour, alpha);
}

void CSkeletonSprite::DrawCollision(const char* animation, float frame, float x, float y, float xscale, float yscale,
                                    float angle, unsigned, CSprite* sprite)
{
    spBone_setYDown(1);
    Use use(this);
    // A temporary state, so an instance's own animation and pose are left alone. It is declared
    // after the Use and is thus destroyed before the sprite can be.
    CSkeletonInstance state(this);
    if (animation != nullptr) state.SelectAnimationExt(animation, 0, true, nullptr);
    state.SetAnimationTransform(frame, x, y, xscale, yscale, angle, nullptr, sprite);
    if (!m_freed) DrawCollisionBounds(state.GetBounds());
}

// Without a user shader the ordinary line drawing serves. With one, the line is written in the
// textured vertex format that the slots use, on a white texture that leaves the vertex colour
// unchanged; if that texture is missing, no line is drawn.
void CSkeletonSprite::DrawCollisionLine(float x1, float y1, float x2, float y2)
{
    if (g_ActiveUserShader == nullptr) {
        GR_Draw_Line(x1, y1, x2, y2);
        return;
    }
    if (g_SolidWhiteTexturePtr == nullptr || g_SolidWhiteTexturePtr->texture == nullptr) return;
    auto* v = static_cast<SVertexXYZCUV*>(
        Graphics::AllocVerts(ePrim_LineList, g_SolidWhiteTexturePtr->texture, eVF_XYZCUV, 2));
    if (v == nullptr) return;
    v[0] = {x1, y1, GR_Depth, Draw_Color, 0.0f, 0.0f};
    v[1] = {x2, y2, GR_Depth, Draw_Color, 0.0f, 0.0f};
}

// Draws the enclosing box as four lines round from its minimum corner, then each bounding polygon
// as a closed outline.
void CSkeletonSprite::DrawCollisionBounds(spSkeletonBounds* bounds)
{
    if (bounds == nullptr) return;
    DrawCollisionLine(bounds->minX, bounds->minY, bounds->minX, bounds->maxY);
    DrawCollisionLine(bounds->minX, bounds->maxY, bounds->maxX, bounds->maxY);
    DrawCollisionLine(bounds->maxX, bounds->maxY, bounds->maxX, bounds->minY);
    DrawCollisionLine(bounds->maxX, bounds->minY, bounds->minX, bounds->minY);
    for (int p = 0; p < bounds->count; ++p) {
        const spPolygon* polygon = bounds->polygons[p];
        // count is in floats. Below two there is no complete point, and the closing line would
        // read from v[-2].
        if (polygon == nullptr || polygon->count <= 1) continue;
        const float* v = polygon->vertices;
        const int points = polygon->count / 2;
        // Eight floats are four points: the loop draws the three lines between neighbours, and the
        // line after it joins the last point to the first.
        for (int i = 0; i + 1 < points; ++i) DrawCollisionLine(v[2 * i], v[2 * i + 1], v[2 * i + 2], v[2 * i + 3]);
        DrawCollisionLine(v[2 * (points - 1)], v[2 * (points - 1) + 1], v[0], v[1]);
    }
}

// ---------------------------------------------------------------------------
// Queries

bool CSkeletonSprite::PointInRegion(spSlot* slot, float px, float py)
{
    if (slot == nullptr || slot->attachment == nullptr || slot->attachment->type != SP_ATTACHMENT_REGION) return false;
    // Room for the four corners on the stack, so a query does not disturb the scratch buffer of
    // drawing.
    float v[8];
    spRegionAttachment_computeWorldVertices(reinterpret_cast<spRegionAttachment*>(slot->attachment), slot->bone, v, 0, 2);
    return PointInPolygon(v, 4, px, py);
}

// Tests triangle by triangle and stops at the first hit, so the mesh's outline may have any shape.
// The strict edge rule holds for each triangle, inner edges included.
bool CSkeletonSprite::PointInMesh(spSlot* slot, float px, float py)
{
    if (slot == nullptr || slot->attachment == nullptr) return false;
    const spAttachmentType type = slot->attachment->type;
    if (type != SP_ATTACHMENT_MESH && type != SP_ATTACHMENT_LINKED_MESH) return false;
    auto* mesh = reinterpret_cast<spMeshAttachment*>(slot->attachment);
    float* v = WorldVertices(slot, &mesh->super);
    if (v == nullptr) return false;
    const int points = mesh->super.worldVerticesLength / 2;
    bool inside = false;
    // The bound t + 2 leaves out an incomplete group of indices at the end.
    for (int t = 0; t + 2 < mesh->trianglesCount && !inside; t += 3) {
        const int a = mesh->triangles[t], b = mesh->triangles[t + 1], c = mesh->triangles[t + 2];
        // An index beyond the computed vertices skips its triangle instead of reading past the
        // block.
        if (a >= points || b >= points || c >= points) continue;
        EdgeSigns s;
        s.Add(v[2 * a], v[2 * a + 1], v[2 * b], v[2 * b + 1], px, py);
        s.Add(v[2 * b], v[2 * b + 1], v[2 * c], v[2 * c + 1], px, py);
        s.Add(v[2 * c], v[2 * c + 1], v[2 * a], v[2 * a + 1], px, py);
        inside = s.Inside();
    }
    MemoryManager::Free(v);
    return inside;
}

bool CSkeletonSprite::PointInBoundingBox(spSlot* slot, float px, float py)
{
    if (slot == nullptr || slot->attachment == nullptr || slot->attachment->type != SP_ATTACHMENT_BOUNDING_BOX)
        return false;
    auto* box = reinterpret_cast<spBoundingBoxAttachment*>(slot->attachment);
    float* v = WorldVertices(slot, &box->super);
    if (v == nullptr) return false;
    // The whole box is tested as one closed polygon; the length in floats is halved to get its
    // points.
    const bool inside = PointInPolygon(v, box->super.worldVerticesLength / 2, px, py);
    MemoryManager::Free(v);
    return inside;
}

// Poses the skeleton as a draw with these arguments would and tests the slots in draw order. If
// the instance has its own state, that state is used, and the selected animation, skin and pose
// stay on it afterwards; otherwise a temporary state is made and deleted here.
void CSkeletonSprite::GetSlotsAtWorldPos(CInstance* instance, const char* animation, const char* skin, float frame,
                                         float x, float y, float xscale, float yscale, float angle, float px, float py,
                                         CDS_List* list)
{
    if (list == nullptr) return;
    // Done before anything can fail, so an early return leaves an empty list and not old names.
    list->Clear();
    Use use(this);
    CSkeletonInstance* own = instance != nullptr ? instance->SkeletonAnimation() : nullptr;
    CSkeletonInstance* state = own;
    if (own != nullptr) {
        // Null keeps what the instance's own state has now, whereas the temporary state below is
        // given the skin even when it is null.
        if (animation != nullptr) own->SelectAnimationExt(animation, 0, true, nullptr);
        if (skin != nullptr) own->SelectSkin(skin);
    } else {
        state = new CSkeletonInstance(this);
        if (animation != nullptr) state->SelectAnimationExt(animation, 0, true, nullptr);
        state->SelectSkin(skin);
    }
    spSkeleton* skeleton = state->GetSkeleton();
    if (skeleton != nullptr) {
        spBone_setYDown(1);
        // On false the state must not be touched again, not even to delete it. A state made here
        // has no owner that could remove it during the pose.
        if (!state->SetAnimationTransform(frame, x, y, xscale, yscale, angle, instance, nullptr)) return;
        if (m_freed) {
            if (state != own) delete state;
            return;
        }
        int found = 0;
        // One entry for each slot is enough, as a slot is recorded at most once; the minimum of
        // one avoids an allocation of zero bytes.
        spSlot** hits = static_cast<spSlot**>(
            MemoryManager::Alloc(sizeof(spSlot*) * size_t(skeleton->slotsCount > 0 ? skeleton->slotsCount : 1), __FILE__, __LINE__, false));
        for (int i = 0; i < skeleton->slotsCount; ++i) {
            spSlot* slot = skeleton->drawOrder[i];
            if (slot->attachment == nullptr || !slot->bone->active) continue;
            const spAttachmentType type = slot->attachment->type;
            // Clipping attachments and other types without a test here do not count as hits.
            const bool hit = type == SP_ATTACHMENT_REGION         ? PointInRegion(slot, px, py)
                             : type == SP_ATTACHMENT_MESH || type == SP_ATTACHMENT_LINKED_MESH ? PointInMesh(slot, px, py)
                             : type == SP_ATTACHMENT_BOUNDING_BOX ? PointInBoundingBox(slot, px, py)
                                                                  : false;
            if (hit) hits[found++] = slot;
        }
        // Taken after the pose, so the events run by it do not run under this lock.
        DS_AutoMutex lock;
        // Slots drawn later lie on top, so going backwards puts the topmost first: hits on body,
        // arm and hand in draw order are listed as hand, arm, body.
        for (int i = found - 1; i >= 0; --i) {
            RValue v;
            SetUndefined(&v);
            ZTSetString(&v, hits[i]->data->name);
            list->Add(&v);
            FREE_RValue(&v);
        }
        MemoryManager::Free(hits);
    }
    if (state != own) delete state;
}
