// The world's particle operations in room units: single particles, groups
// built from the pending definition and named by slot, region deletes,
// flags, statistics, particle data into buffers, and drawing with a sprite.
#include <cmath>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Physics/Physics_Box2D.h"
#include "Files/Sprite/Sprite_Class.h"

namespace {

// Room values are multiplied by m_scale on the way into m_pParticleSystem and divided by it on the
// way back, and inputs pass the sanity check after scaling. A group is described in
// m_particleGroupDef by BeginParticleGroup and one of the shape calls, then EndParticleGroup
// creates it and puts its pointer in m_particleGroups. The index in that table is the slot, and
// the other group calls look it up through GetParticleGroup, where null means no group. Both
// drawers rely on PrepareParticleDraw for the sprite frame and for a count of matching particles,
// which fixes how many vertices they request and fill.
constexpr float kToDegrees = 180.0f / 3.1415927f;
constexpr int kPolygonCorners = b2_maxPolygonVertices;

// The low 8 bits of int(alpha * 255), as the colour bytes keep it; alphas
// outside what an int holds wrap the way the bits of their truncation do.
uint8_t AlphaByte(float alpha)
{
    // An alpha of 0.5 gives 127.5 and so 127, while 1.5 gives 382, whose low 8 bits are 126:
    // nothing is clamped here.
    return static_cast<uint8_t>(static_cast<uint32_t>(RealToInt64(double(alpha * 255.0f))));
}

ParticleColour ColourOf(unsigned colour, float alpha)
{
    // The lowest byte of the colour comes first and the alpha last, so 0x336699 is stored as 0x99,
    // 0x66, 0x33. Bits above the low 24 are ignored.
    return ParticleColour{static_cast<uint8_t>(colour & 0xFF), static_cast<uint8_t>((colour >> 8) & 0xFF),
                          static_cast<uint8_t>((colour >> 16) & 0xFF), AlphaByte(alpha)};
}

bool WorldParticlesSane(std::initializer_list<float> values)
{
    // One NaN, infinity or magnitude above 1e9 fails the whole list, so callers can check all
    // their inputs in a single hook call.
    for (float v : values)
        if (!PhysicsIsSane(v)) return false;
    return true;
}

// A script value as an unsigned buffer word.
void WriteWord(IBuffer* buffer, eBuffer_Type type, double value)
{
    // The value travels as a double, which holds every 32-bit integer exactly, so flag and colour
    // words are not rounded on the way.
    RValue v;
    MakeReal(&v, value);
    buffer->Write(type, &v);
}

}  // namespace

// ---------------------------------------------------------------------------
// Particles

int CPhysicsWorld::CreateParticle(unsigned flags, float x, float y, float vx, float vy, unsigned colour, float alpha,
                                  int category)
{
    const float s = m_scale;
    // The limit applies to the scaled values, the ones the particle system would receive. On
    // failure nothing is created and -1 is returned.
    if (!PhysicsCheck(WorldParticlesSane({x * s, y * s, vx * s, vy * s}), L"particle position and velocity finite")) return -1;
    return m_pParticleSystem->CreateParticle(flags, ParticleVec{x * s, y * s}, ParticleVec{vx * s, vy * s},
                                             ColourOf(colour, alpha), category);
}

void CPhysicsWorld::DeleteParticle(int index) { m_pParticleSystem->DestroyParticle(index); }

void CPhysicsWorld::SetParticleFlags(int index, unsigned flags) { m_pParticleSystem->SetParticleFlags(index, flags); }

void CPhysicsWorld::SetParticleCategoryFlags(int category, unsigned flags)
{
    const int n = m_pParticleSystem->Count();
    const int32_t* user = m_pParticleSystem->UserData();
    // Category 0 selects every particle, so particles stored with category 0 cannot be picked out
    // on their own.
    for (int i = 0; i < n; ++i)
        if (category == 0 || user[i] == category) m_pParticleSystem->SetParticleFlags(i, flags);
}

// ---------------------------------------------------------------------------
// Building groups

void CPhysicsWorld::BeginParticleGroup(unsigned flags, unsigned groupFlags, float x, float y, float angle, float vx,
                                       float vy, float angularVelocity, unsigned colour, float alpha, float strength,
                                       int category)
{
    const float s = m_scale;
    // Degrees become radians with the sign turned, so 90 gives about -1.5708. The angular velocity
    // below is converted without the sign change, so 90 gives about +1.5708.
    const float radians = -angle * 3.1415927f / 180.0f;
    const float spin = angularVelocity * 3.1415927f / 180.0f;
    // The check stands before the first write, so a rejected call leaves the pending definition
    // exactly as it was, not half updated.
    if (!PhysicsCheck(WorldParticlesSane({x * s, y * s, radians, vx * s, vy * s, spin, strength}),
                      L"particle group position, angle and velocities finite"))
        return;
    // The shape is the one part not set here, so it may be chosen before or after this call.
    ParticleGroupDef& d = m_particleGroupDef;
    d.flags = flags;
    d.groupFlags = groupFlags;
    d.position = ParticleVec{x * s, y * s};
    d.angle = radians;
    d.linearVelocity = ParticleVec{vx * s, vy * s};
    d.angularVelocity = spin;
    d.colour = ColourOf(colour, alpha);
    d.strength = strength;
    d.destroyAutomatically = true;
    d.userData = category;
}

void CPhysicsWorld::ParticleGroupCircle(float radius)
{
    // The definition owns its shape. The old one is freed and the pointer cleared before the
    // check, so a rejected radius leaves no shape instead of a pointer to freed memory.
    delete m_particleGroupDef.shape;
    m_particleGroupDef.shape = nullptr;
    // The sign is dropped: with a scale of 0.1, a radius of -20 gives 2, the same as 20.
    const float r = std::fabs(radius * m_scale);
    if (!PhysicsCheck(PhysicsIsSane(r), L"particle group radius finite")) return;
    auto* circle = new b2CircleShape();
    circle->m_radius = r;
    m_particleGroupDef.shape = circle;
}

void CPhysicsWorld::ParticleGroupBox(float halfWidth, float halfHeight)
{
    delete m_particleGroupDef.shape;
    m_particleGroupDef.shape = nullptr;
    // An extent of exactly 0 counts as one room unit before scaling, which keeps the box from
    // collapsing to a line: at a scale of 0.1 it becomes 0.1.
    const float hw = (halfWidth == 0.0f ? 1.0f : halfWidth) * m_scale;
    const float hh = (halfHeight == 0.0f ? 1.0f : halfHeight) * m_scale;
    if (!PhysicsCheck(WorldParticlesSane({hw, hh}), L"particle group box extents finite")) return;
    auto* box = new b2PolygonShape();
    box->SetAsBox(hw, hh);
    m_particleGroupDef.shape = box;
}

void CPhysicsWorld::ParticleGroupPoly()
{
    // Starts an outline with no corners, replacing any earlier shape. ParticleGroupAddPoint then
    // fills it and EndParticleGroup turns it into a finished polygon.
    delete m_particleGroupDef.shape;
    m_particleGroupDef.shape = new b2PolygonShape();
}

void CPhysicsWorld::ParticleGroupAddPoint(float x, float y)
{
    b2Shape* shape = m_particleGroupDef.shape;
    // The cast below is valid only for a polygon, so a point given with no shape or with a circle
    // is ignored without raising the check hook.
    if (shape == nullptr || shape->GetType() != b2Shape::e_polygon) return;
    auto* polygon = static_cast<b2PolygonShape*>(shape);
    // The vertex array has a fixed size; points past the library's corner limit are dropped
    // silently.
    if (polygon->m_count >= kPolygonCorners) return;
    if (!PhysicsCheck(WorldParticlesSane({x * m_scale, y * m_scale}), L"particle group point finite")) return;
    // Corners are written raw, without hull, normals or centroid. The polygon is not fit for use
    // until EndParticleGroup has run Set on it.
    polygon->m_vertices[polygon->m_count++].Set(x * m_scale, y * m_scale);
}

int CPhysicsWorld::EndParticleGroup()
{
    b2Shape* shape = m_particleGroupDef.shape;
    // A box made by ParticleGroupBox is also of type e_polygon, so its four corners take this path
    // too.
    if (shape != nullptr && shape->GetType() == b2Shape::e_polygon) {
        auto* polygon = static_cast<b2PolygonShape*>(shape);
        const int n = polygon->m_count;
        // A polygon without corners makes no group and has nothing to report.
        if (n == 0) return -1;
        // The corners are copied out so that Set does not read its input from the same array it
        // rewrites.
        b2Vec2 corners[kPolygonCorners];
        for (int i = 0; i < n; ++i) corners[i] = polygon->m_vertices[i];
        // Set asserts on a bad outline, so the points are tested first. With one or two corners,
        // for example, the hook is raised and no group is made.
        if (!PhysicsCheck(PhysicsPolygonIsSound(corners, n), L"3 <= count && count <= b2_maxPolygonVertices"))
            return -1;
        polygon->Set(corners, n);
    }
    CPhysicsParticleGroup* group = m_pParticleSystem->CreateGroup(m_particleGroupDef);
    if (group == nullptr) return -1;
    // The slot is taken only once the group exists, so a failed creation neither uses a slot nor
    // grows the table.
    const int slot = GetFreeParticleGroupSlot();
    m_particleGroups[static_cast<size_t>(slot)] = group;
    return slot;
}

// Returns the lowest free slot, growing the table when all are taken. The slot is not marked as
// used, so the caller must store a group in it before asking again.
int CPhysicsWorld::GetFreeParticleGroupSlot()
{
    const int n = static_cast<int>(m_particleGroups.size());
    for (int i = 0; i < n; ++i)
        if (m_particleGroups[static_cast<size_t>(i)] == nullptr) return i;
    // The size grows by about half, and the added 3 makes it grow from empty as well: 0, 1, 3, 6,
    // 10. The first new entry is the old size n.
    m_particleGroups.resize(static_cast<size_t>((n * 3 + 3) / 2), nullptr);
    return n;
}

CPhysicsParticleGroup* CPhysicsWorld::GetParticleGroup(int slot) const
{
    // An index out of range and a free slot both come back as null, so callers need only one test.
    if (slot < 0 || slot >= static_cast<int>(m_particleGroups.size())) return nullptr;
    return m_particleGroups[static_cast<size_t>(slot)];
}

void CPhysicsWorld::JoinParticleGroups(int slotA, int slotB)
{
    CPhysicsParticleGroup* a = GetParticleGroup(slotA);
    CPhysicsParticleGroup* b = GetParticleGroup(slotB);
    // Merging a group into itself would free the group it keeps.
    if (a == nullptr || b == nullptr || a == b) return;
    m_pParticleSystem->JoinGroups(a, b);
    // The merged group stays under slotA. Clearing slotB keeps it from naming a group that no
    // longer exists and frees it for reuse.
    m_particleGroups[static_cast<size_t>(slotB)] = nullptr;
}

void CPhysicsWorld::DeleteParticleGroup(int slot)
{
    CPhysicsParticleGroup* group = GetParticleGroup(slot);
    if (group == nullptr) return;
    m_pParticleSystem->DestroyGroupParticles(group);
    // No slot names it any more: a group that may be empty would otherwise
    // outlive its particles unreachable, one more every time.
    m_pParticleSystem->DestroyGroup(group);
    // Done last and through the index, so it does no harm if the entry has already been cleared.
    m_particleGroups[static_cast<size_t>(slot)] = nullptr;
}

void CPhysicsWorld::ParticleGroupRemoved(CPhysicsParticleGroup* group)
{
    // Only the pointer value is compared and the group is never read, so an unknown or null group
    // changes nothing.
    for (CPhysicsParticleGroup*& slot : m_particleGroups)
        if (slot == group) slot = nullptr;
}

void CPhysicsWorld::DestroyParticleGroups()
{
    // Every slot ends up null but the table keeps its size, so later groups are numbered from 0
    // again.
    for (CPhysicsParticleGroup*& slot : m_particleGroups) {
        if (slot != nullptr) m_pParticleSystem->DestroyGroupParticles(slot);
        slot = nullptr;
    }
}

void CPhysicsWorld::SetParticleGroupFlags(int slot, unsigned groupFlags)
{
    if (CPhysicsParticleGroup* group = GetParticleGroup(slot)) group->SetGroupFlags(groupFlags);
}

unsigned CPhysicsWorld::GetParticleGroupFlags(int slot) const
{
    const CPhysicsParticleGroup* group = GetParticleGroup(slot);
    // A result of 0 can mean a group without flags or a slot without a group.
    return group != nullptr ? group->GroupFlags() : 0;
}

// ---------------------------------------------------------------------------
// Region deletes

int CPhysicsWorld::DeleteParticleCircleRegion(float x, float y, float radius)
{
    const float s = m_scale;
    if (!PhysicsCheck(WorldParticlesSane({x * s, y * s, radius * s}), L"particle region finite")) return 0;
    // The circle is left centred on its own origin; the region's position is passed separately as
    // the offset.
    b2CircleShape circle;
    circle.m_radius = radius * s;
    return m_pParticleSystem->DestroyParticlesInShape(circle, ParticleVec{x * s, y * s}, 0.0f);
}

int CPhysicsWorld::DeleteParticleBoxRegion(float x, float y, float halfWidth, float halfHeight)
{
    const float s = m_scale;
    if (!PhysicsCheck(WorldParticlesSane({x * s, y * s, halfWidth * s, halfHeight * s}), L"particle region finite")) return 0;
    b2PolygonShape box;
    // The extents are halves: 10 by 5 covers 20 by 10 room units centred on x, y.
    box.SetAsBox(halfWidth * s, halfHeight * s);
    return m_pParticleSystem->DestroyParticlesInShape(box, ParticleVec{x * s, y * s}, 0.0f);
}

int CPhysicsWorld::DeleteParticlePolyRegion(float* xy, int count)
{
    // Points beyond the corner limit are ignored. The array holds x, y pairs, so it must have at
    // least 2 * n floats.
    const int n = count < kPolygonCorners ? count : kPolygonCorners;
    if (n <= 0 || xy == nullptr) return 0;
    b2Vec2 corners[kPolygonCorners];
    for (int i = 0; i < n; ++i) corners[i].Set(xy[2 * i] * m_scale, xy[2 * i + 1] * m_scale);
    bool sane = true;
    for (int i = 0; i < n; ++i) sane = sane && PhysicsIsSane(corners[i]);
    // The sane test comes first, so the outline is never worked out from NaN or oversized corners.
    if (!PhysicsCheck(sane && PhysicsPolygonIsSound(corners, n), L"3 <= count && count <= b2_maxPolygonVertices"))
        return 0;
    b2PolygonShape polygon;
    polygon.Set(corners, n);
    // The corners already hold world positions, so the offset is zero, unlike in the circle and
    // box deletes.
    return m_pParticleSystem->DestroyParticlesInShape(polygon, ParticleVec{0.0f, 0.0f}, 0.0f);
}

// ---------------------------------------------------------------------------
// Particle data

void CPhysicsWorld::GetParticleData(IBuffer* buffer, unsigned dataFlags, int start, int end)
{
    const int count = m_pParticleSystem->Count();
    // The range is half open: start must name an existing particle, end may equal the count, and
    // end equal to start writes nothing. With no particles at all, every call returns here.
    if (buffer == nullptr || start < 0 || start >= count || end < start || end > count) return;
    const int position = buffer->Tell();
    const float toPixels = 1.0f / m_scale;
    const uint32_t* flags = m_pParticleSystem->Flags();
    const ParticleVec* p = m_pParticleSystem->Positions();
    const ParticleVec* v = m_pParticleSystem->Velocities();
    const ParticleColour* c = m_pParticleSystem->Colours();
    const int32_t* user = m_pParticleSystem->UserData();
    // Each particle's chosen fields are written together, in this fixed order. With all five bits
    // set (0x1F) that is 7 words, or 28 bytes before any alignment by the buffer, and a reader
    // must follow the same order.
    for (int i = start; i < end; ++i) {
        if ((dataFlags & 0x01) != 0) WriteWord(buffer, eBuffer_U32, flags[i]);
        if ((dataFlags & 0x02) != 0) {
            WriteWord(buffer, eBuffer_F32, p[i].x * toPixels);
            WriteWord(buffer, eBuffer_F32, p[i].y * toPixels);
        }
        if ((dataFlags & 0x04) != 0) {
            WriteWord(buffer, eBuffer_F32, v[i].x * toPixels);
            WriteWord(buffer, eBuffer_F32, v[i].y * toPixels);
        }
        // Alpha is on top, then red, green and blue: r 0x11, g 0x22, b 0x33, a 0xFF gives
        // 0xFF112233. The vertex colour in DrawParticles has red and blue the other way round.
        if ((dataFlags & 0x08) != 0)
            WriteWord(buffer, eBuffer_U32,
                      double(uint32_t(c[i].a) << 24 | uint32_t(c[i].r) << 16 | uint32_t(c[i].g) << 8 | c[i].b));
        if ((dataFlags & 0x10) != 0) WriteWord(buffer, eBuffer_S32, user[i]);
    }
    // The position from before the writes is restored, so a read can start at the first record
    // without a seek.
    buffer->Seek(eBuffer_Start, position);
}

void CPhysicsWorld::GetParticleData(IBuffer* buffer, unsigned dataFlags)
{
    GetParticleData(buffer, dataFlags, 0, m_pParticleSystem->Count());
}

void CPhysicsWorld::GetParticleDataParticle(int index, IBuffer* buffer, unsigned dataFlags)
{
    // The largest int is refused because index + 1 would overflow. Other indices past the end are
    // turned away by the range check in the call below.
    if (index < 0 || index == INT32_MAX) return;
    GetParticleData(buffer, dataFlags, index, index + 1);
}

void CPhysicsWorld::GetParticleDataGroup(int slot, IBuffer* buffer, unsigned dataFlags)
{
    // Last() serves as the exclusive end of the range, one past the group's final particle.
    if (const CPhysicsParticleGroup* group = GetParticleGroup(slot))
        GetParticleData(buffer, dataFlags, group->First(), group->Last());
}

// ---------------------------------------------------------------------------
// Group statistics

int CPhysicsWorld::GetParticleGroupCount(int slot) const
{
    const CPhysicsParticleGroup* group = GetParticleGroup(slot);
    return group != nullptr ? group->Count() : 0;
}

namespace {
// One value of the group's statistics; 0 for a free or invalid slot.
template <typename Pick> float GroupStatistic(const CPhysicsWorld* world, int slot, Pick pick)
{
    const CPhysicsParticleGroup* group = world->GetParticleGroup(slot);
    // The pick runs inside the same expression as Statistics, so it can read the result even if
    // that is a temporary.
    return group != nullptr ? pick(world->GetParticleSystem()->Statistics(group)) : 0.0f;
}
}  // namespace

// Mass and inertia are handed out in world units, without the division by m_scale that the centre
// and velocity get.
float CPhysicsWorld::GetParticleGroupMass(int slot) const
{
    return GroupStatistic(this, slot, [](const ParticleGroupStatistics& s) { return s.mass; });
}
float CPhysicsWorld::GetParticleGroupInertia(int slot) const
{
    return GroupStatistic(this, slot, [](const ParticleGroupStatistics& s) { return s.inertia; });
}
float CPhysicsWorld::GetParticleGroupCentreX(int slot) const
{
    return GroupStatistic(this, slot, [this](const ParticleGroupStatistics& s) { return s.centre.x / m_scale; });
}
float CPhysicsWorld::GetParticleGroupCentreY(int slot) const
{
    return GroupStatistic(this, slot, [this](const ParticleGroupStatistics& s) { return s.centre.y / m_scale; });
}
float CPhysicsWorld::GetParticleGroupVelocityX(int slot) const
{
    return GroupStatistic(this, slot, [this](const ParticleGroupStatistics& s) { return s.velocity.x / m_scale; });
}
float CPhysicsWorld::GetParticleGroupVelocityY(int slot) const
{
    return GroupStatistic(this, slot, [this](const ParticleGroupStatistics& s) { return s.velocity.y / m_scale; });
}
// Radians per second become degrees per second, so about 1.5708 reads as 90.
float CPhysicsWorld::GetParticleGroupOmega(int slot) const
{
    return GroupStatistic(this, slot, [](const ParticleGroupStatistics& s) { return s.angularVelocity * kToDegrees; });
}

// This is the position held by the group itself, not the centre from its statistics, so the two
// can differ.
float CPhysicsWorld::GetParticleGroupX(int slot) const
{
    const CPhysicsParticleGroup* group = GetParticleGroup(slot);
    return group != nullptr ? group->Position().x / m_scale : 0.0f;
}

float CPhysicsWorld::GetParticleGroupY(int slot) const
{
    const CPhysicsParticleGroup* group = GetParticleGroup(slot);
    return group != nullptr ? group->Position().y / m_scale : 0.0f;
}

float CPhysicsWorld::GetParticleGroupAngle(int slot) const
{
    const CPhysicsParticleGroup* group = GetParticleGroup(slot);
    return group != nullptr ? group->Angle() * kToDegrees : 0.0f;
}

// ---------------------------------------------------------------------------
// Drawing

// What both particle drawers take from the sprite's frame.
struct ParticleFrame {
    Texture* texture;
    // Texture coordinates of the frame's left, top, right and bottom edges.
    float u0, v0, u1, v1;
    float left, top;  // the frame's top-left from the particle, unscaled
    float width, height;
    // How many particles pass Selected; the drawers allocate exactly 6 vertices for each.
    int selected;
};

namespace {

inline bool Selected(uint32_t own, unsigned flags, int32_t ownCategory, int category)
{
    // A particle without flags passes any mask; otherwise one shared bit is enough: own flags 0x06
    // pass for 0x04 but not for 0x08. Counting and drawing must use this same test.
    return (own == 0 || (own & flags) != 0) && (category == 0 || ownCategory == category);
}

// Two triangles: top-left, top-right, bottom-right, then bottom-right, bottom-left, top-left.
inline void Quad(SVertexXYZCUV* v, const float x[4], const float y[4], float z, uint32_t colour,
                 const ParticleFrame& f)
{
    v[0] = {x[0], y[0], z, colour, f.u0, f.v0};
    v[1] = {x[1], y[1], z, colour, f.u1, f.v0};
    v[2] = {x[2], y[2], z, colour, f.u1, f.v1};
    // The two corners on the diagonal are copied, so both triangles meet on identical vertices.
    v[3] = v[2];
    v[4] = {x[3], y[3], z, colour, f.u0, f.v1};
    v[5] = v[0];
}

}  // namespace

bool CPhysicsWorld::PrepareParticleDraw(unsigned flags, int category, CSprite* sprite, int subimage,
                                        ParticleFrame& frame)
{
    if (sprite == nullptr || sprite->GetCount() <= 0 || !g_GraphicsInitialised) return false;
    ZTTPageEntry* page = sprite->GetPageEntry(subimage);
    if (page == nullptr) return false;
    const TextureTableEntry* entry = GR_Texture_Get(page->textureId, false, false, false, true);
    if (entry == nullptr || entry->texture == nullptr) return false;
    const int n = m_pParticleSystem->Count();
    const uint32_t* own = m_pParticleSystem->Flags();
    const int32_t* user = m_pParticleSystem->UserData();
    int selected = 0;
    for (int i = 0; i < n; ++i)
        if (Selected(own[i], flags, user[i], category)) ++selected;
    // Stopping here means the drawers never ask for zero vertices.
    if (selected == 0) return false;
    // A zero size is changed to 1 in the sprite's own page entry, so the change outlasts this
    // call.
    if (page->dstWidth == 0) page->dstWidth = 1;
    if (page->dstHeight == 0) page->dstHeight = 1;
    frame.texture = entry->texture;
    // With srcX 64, srcWidth 32 and invWidth 1/256, u runs from 0.25 to 0.375.
    frame.u0 = float(page->srcX) * entry->invWidth;
    frame.u1 = float(page->srcX + page->srcWidth) * entry->invWidth;
    frame.v0 = float(page->srcY) * entry->invHeight;
    frame.v1 = float(page->srcY + page->srcHeight) * entry->invHeight;
    // Subtracting the origin puts it on the particle: a dstX of 2 with an origin of 16 gives -14.
    frame.left = float(page->dstX - sprite->GetXOrigin());
    frame.top = float(page->dstY - sprite->GetYOrigin());
    frame.width = float(page->dstWidth);
    frame.height = float(page->dstHeight);
    frame.selected = selected;
    return true;
}

void CPhysicsWorld::DrawParticles(unsigned flags, int category, CSprite* sprite, int subimage)
{
    ParticleFrame f;
    if (!PrepareParticleDraw(flags, category, sprite, subimage, f)) return;
    const float toPixels = 1.0f / m_scale;
    const float z = GR_Depth;
    const uint32_t* own = m_pParticleSystem->Flags();
    const int32_t* user = m_pParticleSystem->UserData();
    const ParticleVec* p = m_pParticleSystem->Positions();
    const ParticleColour* c = m_pParticleSystem->Colours();
    // Each request stays within what the batch may hold at once.
    const int most = Graphics::GetMaxDynamicVertexCount() / 6 * 6;
    int need = 6 * f.selected;
    int next = 0;
    while (need > 0) {
        // Both sides are multiples of 6, so no quad is split between requests. With a limit of
        // 1000, 400 particles need 2400 vertices, requested as 996, 996 and 408.
        const int request = need < most ? need : most;
        auto* v = static_cast<SVertexXYZCUV*>(Graphics::AllocVerts(ePrim_TriangleList, f.texture, eVF_XYZCUV, request));
        // next carries on across requests, and skipped particles advance it without using up a
        // quad. There is no bound on next: the loop ends in time only because PrepareParticleDraw
        // counted with the same filter over the same particles.
        for (int quads = request / 6; quads > 0; ++next) {
            if (!Selected(own[next], flags, user[next], category)) continue;
            const float l = p[next].x * toPixels + f.left, t = p[next].y * toPixels + f.top;
            const float r = l + f.width, b = t + f.height;
            const float x[4] = {l, r, r, l}, y[4] = {t, t, b, b};
            const ParticleColour& k = c[next];
            Quad(v, x, y, z, uint32_t(k.a) << 24 | uint32_t(k.b) << 16 | uint32_t(k.g) << 8 | k.r, f);
            v += 6;
            --quads;
        }
        need -= request;
    }
}

void CPhysicsWorld::DrawParticlesExt(unsigned flags, int category, CSprite* sprite, int subimage, float xscale,
                                     float yscale, float angle, unsigned colour, float alpha)
{
    ParticleFrame f;
    if (!PrepareParticleDraw(flags, category, sprite, subimage, f)) return;
    const int64_t alphaInt = RealToInt64(double(alpha * 255.0f));
    // Alpha is clamped here, not wrapped as in AlphaByte: 1.5 gives 255 and -0.5 gives 0. This one
    // colour replaces the particles' own.
    const uint32_t a = alphaInt < 0 ? 0u : (alphaInt > 255 ? 255u : uint32_t(alphaInt));
    const uint32_t rgba = a << 24 | (colour & 0xFFFFFF);
    // Scaling is about the particle's position: left -16 and width 32 at xscale 2 span -32 to 32.
    // A negative scale swaps the edges and mirrors the image.
    const float ox0 = f.left * xscale, ox1 = ox0 + f.width * xscale;
    const float oy0 = f.top * yscale, oy1 = oy0 + f.height * yscale;
    // Corner offsets top-left, top-right, bottom-right, bottom-left, turned once for all.
    float cx[4] = {ox0, ox1, ox1, ox0}, cy[4] = {oy0, oy0, oy1, oy1};
    // The angle goes to sin and cos as radians; a tiny one skips the turn.
    if (!(std::fabs(angle) < 0.001f)) {
        const float sn = std::sin(angle), cs = std::cos(angle);
        for (int k = 0; k < 4; ++k) {
            // Both old values are saved first, since the second line still needs the x that the
            // first overwrites. A quarter turn takes (10, 0) to (0, -10), which is
            // counter-clockwise with y pointing down.
            const float x = cx[k], y = cy[k];
            cx[k] = x * cs + y * sn;
            cy[k] = -x * sn + y * cs;
        }
    }
    const float toPixels = 1.0f / m_scale;
    const float z = GR_Depth;
    const int n = m_pParticleSystem->Count();
    const uint32_t* own = m_pParticleSystem->Flags();
    const int32_t* user = m_pParticleSystem->UserData();
    const ParticleVec* p = m_pParticleSystem->Positions();
    // One request covers all selected particles, and the loop below fills exactly that many
    // vertices.
    auto* v =
        static_cast<SVertexXYZCUV*>(Graphics::AllocVerts(ePrim_TriangleList, f.texture, eVF_XYZCUV, 6 * f.selected));
    for (int i = 0; i < n; ++i) {
        if (!Selected(own[i], flags, user[i], category)) continue;
        const float px = p[i].x * toPixels, py = p[i].y * toPixels;
        const float x[4] = {px + cx[0], px + cx[1], px + cx[2], px + cx[3]};
        const float y[4] = {py + cy[0], py + cy[1], py + cy[2], py + cy[3]};
        Quad(v, x, y, z, rgba, f);
        v += 6;
    }
}
