/*
 * Draws particle systems and holds the textures for the built-in shapes, the mouse cursor and the
 * flat white fill. ParticleSystem_Draw picks the direction and DrawParticles then draws each
 * particle as a sprite, an embedded image or a ShapeQuad. Part_CreateTextures has to run before
 * Part_SetupEmbeddedImages, because it starts with Part_FreeTextures, which also empties the image
 * table. The depth functions form a walk: start at ParticleSystem_LargestDepth, draw that depth,
 * and step with ParticleSystem_NextDepth until it returns -1e9.
 */
#include "Files/Particle/Particle_Draw.h"

#include <cmath>
#include <cstring>

#include "Files/Graphics/Graphics_Colour.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_EmbeddedImage.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Platform/RomDisk.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"

// Indexed by shape. A null entry makes DrawParticles fall back to the texture of the same index.
EmbeddedImage* g_ParticleImages[PARTICLE_SHAPES] = {};
Texture* g_ParticleTextures[PARTICLE_TEXTURES] = {};
// Second pointer to the texture in g_ParticleTextures[PARTICLE_FLAT_TEXTURE], not a separate one.
Texture* g_pFlatTexture = nullptr;
Texture* g_MouseCursor = nullptr;

namespace {

// The order is the shape number: name i fills g_ParticleImages[i], and store entry
// kFirstShapeImage + i fills the matching texture.
const char* const kShapeImageNames[PARTICLE_SHAPES] = {
    "pt_shape_pixel", "pt_shape_disk",   "pt_shape_square", "pt_shape_line",      "pt_shape_star",
    "pt_shape_circle", "pt_shape_ring",  "pt_shape_sphere", "pt_shape_flare",     "pt_shape_spark",
    "pt_shape_explosion", "pt_shape_cloud", "pt_shape_smoke", "pt_shape_snow",
};

// Built-in image store entries: the shapes from 1, the mouse cursor.
constexpr int kFirstShapeImage = 1;
constexpr int kMouseCursorImage = 16;

// The flat white texture's raw image: header, then 64 x 64 opaque white pixels.
constexpr int kFlatSide = 64;
constexpr uint32_t kRawHeader = 16;
// 16 + 64 * 64 * 4 = 16400 bytes.
constexpr uint32_t kFlatBytes = kRawHeader + kFlatSide * kFlatSide * 4;

// Writes the lowest byte first whatever the host's byte order: 64 becomes 40 00 00 00 in hex.
void PutLE32(uint8_t* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}

Texture* MakeFlatTexture()
{
    auto* raw = static_cast<uint8_t*>(MemoryManager::Alloc(kFlatBytes, __FILE__, __LINE__, false));
    std::memcpy(raw, "RAW ", 4);
    PutLE32(raw + 4, kFlatSide);
    PutLE32(raw + 8, kFlatSide);
    PutLE32(raw + 12, 0);
    std::memset(raw + kRawHeader, 0xFF, kFlatBytes - kRawHeader);
    // The texture owns the bytes from here on.
    return Graphics::CreateTextureFromFile(raw, kFlatBytes, nullptr, eTextureFormat_A8R8G8B8, false);
}

// The triangle wave of the drawing wiggles: -1 to 1 and back over 16 steps.
float Wave4(int64_t k)
{
    // For k from 0 to 15: 0 gives -1, 4 gives 0, 8 gives 1, 12 gives 0 again. Larger k would leave
    // the range, hence Phase16 before each call.
    const float m = float(k) / 4.0f;
    return (m > 2.0f ? 4.0f - m : m) - 1.0f;
}

// C++ remainders keep the sign, so a negative value is shifted up: -3 gives 13.
int64_t Phase16(int64_t a) { return ((a % 16) + 16) % 16; }

// One built-in shape quad, 64 x 64 at scale 1, centred on the truncated position.
void ShapeQuad(Texture* texture, float x, float y, float xscale, float yscale, float angle, uint32_t colour)
{
    auto* v = static_cast<SVertexXYZCUV*>(Graphics::AllocVerts(ePrim_TriangleList, texture, eVF_XYZCUV, 6));
    if (v == nullptr) return;
    const float ix = std::trunc(x), iy = std::trunc(y);
    const float l = -32.0f * xscale, t = -32.0f * yscale, r = 32.0f * xscale, b = 32.0f * yscale;
    const float dx[4] = {l, r, r, l}, dy[4] = {t, t, b, b};
    float px[4], py[4];
    if (std::fabs(angle) < 0.0001f) {
        for (int i = 0; i < 4; ++i) px[i] = ix + dx[i], py[i] = iy + dy[i];
    } else {
        // The angle is in degrees. At 90 the offset (32, 0) becomes (0, -32).
        const double radians = double(angle) * 3.14159265358979323846 / 180.0;
        const float s = float(std::sin(radians)), c = float(std::cos(radians));
        for (int i = 0; i < 4; ++i) {
            px[i] = ix + c * dx[i] + s * dy[i];
            py[i] = iy - s * dx[i] + c * dy[i];
        }
    }
    const float z = GR_Depth;
    v[0] = {px[0], py[0], z, colour, 0, 0};
    v[1] = {px[1], py[1], z, colour, 1, 0};
    v[2] = {px[2], py[2], z, colour, 1, 1};
    // The second triangle reuses corners 2 and 0, so six vertices cover the four corners.
    v[3] = v[2];
    v[4] = {px[3], py[3], z, colour, 0, 1};
    v[5] = v[0];
}

}  // namespace

void Part_SetupEmbeddedImages()
{
    for (int i = 0; i < PARTICLE_SHAPES; ++i) g_ParticleImages[i] = EmbeddedImage_Find(kShapeImageNames[i], true);
}

void Part_CreateTextures()
{
    Part_FreeTextures();
    for (int i = 0; i < PARTICLE_SHAPES; ++i) g_ParticleTextures[i] = RomDisk::LoadTexture(kFirstShapeImage + i);
    g_MouseCursor = RomDisk::LoadTexture(kMouseCursorImage);
    g_pFlatTexture = MakeFlatTexture();
    g_ParticleTextures[PARTICLE_FLAT_TEXTURE] = g_pFlatTexture;
}

void Part_FreeTextures()
{
    for (Texture*& texture : g_ParticleTextures) {
        // The flat texture is released here through its array entry; below, g_pFlatTexture is only
        // cleared, as freeing it too would release it twice.
        Graphics::FreeTexture(texture);
        texture = nullptr;
    }
    Graphics::FreeTexture(g_MouseCursor);
    g_MouseCursor = nullptr;
    g_pFlatTexture = nullptr;
    for (EmbeddedImage*& image : g_ParticleImages) image = nullptr;
}

void DrawParticles(RParticleSystem* system, int first, int end, int step)
{
    // Assumes normal blending on entry; blend is switched only when a particle's type differs from
    // the current state.
    bool additive = false;
    // Particles of one type come in runs: the type and its sprite are looked up once a run.
    int lastType = -1;
    const RParticleType* t = nullptr;
    CSprite* sprite = nullptr;
    for (int i = first; i != end; i += step) {
        const RParticle* p = system->particles[i];
        // Ends the whole pass, not just this particle, and keeps life above zero for the division
        // below.
        if (p->life <= 0) break;
        if (p->type != lastType || t == nullptr) {
            lastType = p->type;
            t = ParticleType_Data(p->type);
            sprite = t != nullptr && Sprite_Exists(t->sprite) ? Sprite_Data(t->sprite) : nullptr;
        }
        // A missing type skips only this particle, and the lookup is repeated for the next one.
        if (t == nullptr) continue;

        int64_t frame = 0;
        if (sprite != nullptr) {
            const int n = sprite->GetCount();
            if (n <= 0) break;
            frame = p->frameOffset;
            // Stretched animation spreads the n frames over the life: n = 4, age 10, life 40 adds
            // 1. Otherwise one frame is added per unit of age. The 64-bit product cannot overflow.
            if (t->animate) frame += t->stretch ? int64_t(n) * p->age / p->life : p->age;
        } else if (t->shape < 0 || t->shape >= PARTICLE_SHAPES) {
            break;
        }

        // The seed counts double here and once for the size, so the two wiggles of a particle
        // usually run out of step.
        float angle = p->angle + Wave4(Phase16(int64_t(p->age) + 2 * int64_t(p->seed))) * t->angWiggle;
        if (t->angRelative) angle += p->direction;
        const float size = p->size + Wave4(Phase16(int64_t(p->age) + p->seed)) * t->sizeWiggle;

        if (t->additive != additive) {
            additive = t->additive;
            GR_D3D_Set_Blend(additive ? 1 : 0);
        }

        const float sx = t->xscale * size, sy = size * t->yscale;
        const float x = p->x + system->xdraw, y = p->y + system->ydraw;
        if (sprite != nullptr) {
            sprite->Draw(float(frame), x, y, sx, sy, angle, p->colour, p->alpha);
        } else if (const EmbeddedImage* image = g_ParticleImages[t->shape]) {
            // This call gets radians, while the sprite and ShapeQuad calls get degrees. The origin
            // 32, 32 is the middle of a 64 x 64 image.
            GR_Texture_Draw(image->entry, 32, 32, x, y, sx, sy, angle * (3.1415927f / 180.0f), p->colour, p->alpha);
        } else {
            ShapeQuad(g_ParticleTextures[t->shape], x, y, sx, sy, angle,
                      ConvertAlpha(p->alpha) << 24 | (p->colour & 0xFFFFFF));
        }
    }
    // Reached after every break as well, so additive blending never leaks into later drawing.
    GR_D3D_Set_Blend(0);
}

void ParticleSystem_Draw(int system)
{
    RParticleSystem* s = ParticleSystem_Data(system);
    if (s == nullptr) return;
    if (s->oldToNew) DrawParticles(s, 0, s->particleCount, 1);
    else DrawParticles(s, s->particleCount - 1, -1, -1);
}

void ParticleSystem_AutoDraw(int system)
{
    const RParticleSystem* s = ParticleSystem_Data(system);
    if (s != nullptr && s->automaticDraw) ParticleSystem_Draw(system);
}

float ParticleSystem_LargestDepth()
{
    float largest = -1e9f;
    for (int i = 0; i < pscount; ++i) {
        const RParticleSystem* s = partsystems[i];
        if (s != nullptr && s->automaticDraw && s->depth > largest) largest = s->depth;
    }
    return largest;
}

// Strictly smaller depths only, so systems sharing a depth count as one step: depths 10, 5, 5 give
// 10, 5, then -1e9.
float ParticleSystem_NextDepth(float depth)
{
    float next = -1e9f;
    for (int i = 0; i < pscount; ++i) {
        const RParticleSystem* s = partsystems[i];
        if (s != nullptr && s->automaticDraw && s->depth < depth && s->depth > next) next = s->depth;
    }
    return next;
}

void ParticleSystem_DrawDepth(float depth)
{
    for (int i = 0; i < pscount; ++i) {
        const RParticleSystem* s = partsystems[i];
        // Systems at the same depth are drawn in index order.
        if (s != nullptr && s->automaticDraw && std::fabs(s->depth - depth) < 0.01f) ParticleSystem_Draw(i);
    }
}
