// The runtime's memory, colours, attachments, skins, skeleton data look-ups,
// bones, slots and skeletons.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "Files/Animation/SkeletonRuntime_Internal.h"

using namespace skeleton_runtime;

namespace {

// The hook's file and line arguments are there for tracking allocators; plain malloc has no use
// for them, so the default drops both.
void* DefaultMalloc(size_t size, const char*, int) { return std::malloc(size); }
void DefaultFree(void* p) { std::free(p); }
void* DefaultRealloc(void* p, size_t size) { return std::realloc(p, size); }
void DefaultError(const char*) {}

// Allocation, release and resizing in this code go through these pointers, so the three must
// belong to the same allocator: a block obtained through one set and freed through another would
// reach a heap that does not own it. Swap them before the first allocation. The setters put the
// default back when given null, so the pointers can be called without a test.
void* (*g_mallocHook)(size_t, const char*, int) = DefaultMalloc;
void (*g_freeHook)(void*) = DefaultFree;
void* (*g_reallocHook)(void*, size_t) = DefaultRealloc;
void (*g_errorHook)(const char*) = DefaultError;

// One flag for the whole process, not one per skeleton. It flips the sign of the skeleton's y
// scale both when world transforms are built and when they are taken apart again, so after a
// change the bones hold frames of the old orientation until they are updated.
bool g_yDown = false;

}  // namespace

void _spSetDebugMalloc(void* (*hook)(size_t, const char*, int)) { g_mallocHook = hook ? hook : DefaultMalloc; }
void _spSetFree(void (*hook)(void*)) { g_freeHook = hook ? hook : DefaultFree; }
void _spSetRealloc(void* (*hook)(void*, size_t)) { g_reallocHook = hook ? hook : DefaultRealloc; }
void _spSetErrorHook(void (*hook)(const char*)) { g_errorHook = hook ? hook : DefaultError; }

void* _spMalloc(size_t size, const char* file, int line) { return g_mallocHook(size, file, line); }

// Zeroed memory built on the malloc hook, so there is no separate calloc hook to set. The caller
// receives null if the product would not fit in size_t or if the hook fails.
void* _spCalloc(size_t num, size_t size, const char* file, int line)
{
    // Dividing instead of multiplying keeps the test itself from overflowing, and the size != 0
    // part keeps it from dividing by zero.
    if (size != 0 && num > SIZE_MAX / size) return nullptr;
    void* p = g_mallocHook(num * size, file, line);
    if (p != nullptr) std::memset(p, 0, num * size);
    return p;
}

void* _spRealloc(void* p, size_t size) { return g_reallocHook(p, size); }

// Null is filtered out here, so a custom free hook is not called with it and the disposal code can
// pass optional fields without testing them.
void _spFree(void* p)
{
    if (p != nullptr) g_freeHook(p);
}

// Reads a whole file into a buffer one byte longer than the file and ends it with a zero, so text
// can be parsed in place. The length leaves out that extra byte. The caller owns the buffer and
// releases it with _spFree. An empty file gives a non-null buffer with length 0, while a failure
// gives null with length 0, so test the pointer and not the length.
char* _spReadFile(const char* path, int* length)
{
    if (length != nullptr) *length = 0;
    if (path == nullptr) return nullptr;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return nullptr;
    char* data = nullptr;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    // A size of -1 means that seeking or ftell failed. The upper bound keeps the size within the
    // int that is handed back through length.
    if (size >= 0 && size < INT32_MAX && std::fseek(f, 0, SEEK_SET) == 0) {
        data = static_cast<char*>(_spMalloc(size_t(size) + 1, __FILE__, __LINE__));
        // With an element size of 1, fread returns the number of bytes, so a short read shows as a
        // mismatch and the partly filled buffer is thrown away.
        if (data != nullptr && std::fread(data, 1, size_t(size), f) != size_t(size)) {
            _spFree(data);
            data = nullptr;
        }
        if (data != nullptr) {
            data[size] = '\0';
            if (length != nullptr) *length = int(size);
        }
    }
    std::fclose(f);
    return data;
}

namespace skeleton_runtime {

// Copies exactly length bytes and adds the terminator itself, so text may be a slice of a larger
// buffer with no zero after it. The copy comes from _spMalloc and belongs to the caller.
char* CopyText(const char* text, size_t length)
{
    if (text == nullptr) return nullptr;
    char* copy = static_cast<char*>(_spMalloc(length + 1, __FILE__, __LINE__));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

char* CopyText(const char* text) { return text != nullptr ? CopyText(text, std::strlen(text)) : nullptr; }

void ReportError(const char* text) { g_errorHook(text); }

}  // namespace skeleton_runtime

// ---------------------------------------------------------------------------
// Colours

void spColor_setFromFloats(spColor* color, float r, float g, float b, float a)
{
    if (color == nullptr) return;
    *color = {r, g, b, a};
}

void spColor_setFromColor(spColor* color, const spColor* other)
{
    if (color != nullptr && other != nullptr) *color = *other;
}

void spColor_clamp(spColor* color)
{
    if (color == nullptr) return;
    // Each channel is held to 0..1: -0.5 becomes 0, 1.7 becomes 1 and 0.3 stays. A NaN fails both
    // comparisons and passes through unchanged.
    for (float* c : {&color->r, &color->g, &color->b, &color->a}) *c = *c < 0 ? 0 : (*c > 1 ? 1 : *c);
}

// ---------------------------------------------------------------------------
// Attachments

namespace {

void DisposeVertices(spVertexAttachment* v)
{
    _spFree(v->bones);
    _spFree(v->vertices);
}

// Frees the attachment whatever its count; the count itself is handled in spAttachment_dispose.
// The type picks the cast, so it must match the struct that was allocated. The name and the struct
// are freed after the switch for every type, which is why each case ends in break and not return.
void DisposeAttachmentNow(spAttachment* a)
{
    switch (a->type) {
    case SP_ATTACHMENT_REGION: {
        auto* r = reinterpret_cast<spRegionAttachment*>(a);
        _spFree(r->path);
        break;
    }
    case SP_ATTACHMENT_MESH:
    case SP_ATTACHMENT_LINKED_MESH: {
        auto* m = reinterpret_cast<spMeshAttachment*>(a);
        // The path and the uvs belong to each mesh, linked or not, since updateUVs computes uvs
        // for the mesh's own region. They are therefore freed before the test for a parent.
        _spFree(m->path);
        _spFree(m->uvs);
        // A linked mesh gives back the reference that setParentMesh took, which may free the
        // parent in turn. The break then skips the frees below, because those arrays would
        // otherwise be released twice.
        if (m->parentMesh != nullptr) {
            // The shared arrays are the parent's.
            spAttachment_dispose(&m->parentMesh->super.super);
            break;
        }
        _spFree(m->regionUVs);
        _spFree(m->triangles);
        DisposeVertices(&m->super);
        break;
    }
    case SP_ATTACHMENT_PATH: {
        auto* p = reinterpret_cast<spPathAttachment*>(a);
        _spFree(p->lengths);
        DisposeVertices(&p->super);
        break;
    }
    case SP_ATTACHMENT_BOUNDING_BOX:
    case SP_ATTACHMENT_CLIPPING: DisposeVertices(reinterpret_cast<spVertexAttachment*>(a)); break;
    case SP_ATTACHMENT_POINT: break;
    }
    _spFree(a->name);
    _spFree(a);
}

// Keeps just the latest error, as a message and the name it concerns. Both are copies, so the
// caller's strings need not outlive the call.
void SetLoaderError(spAttachmentLoader* loader, const char* what, const char* name)
{
    _spFree(loader->error1);
    _spFree(loader->error2);
    loader->error1 = CopyText(what);
    loader->error2 = CopyText(name);
}

// The atlas region an attachment draws from; null with the loader's error set.
spAtlasRegion* RegionOf(spAttachmentLoader* loader, const char* path)
{
    spAtlasRegion* region = spAtlas_findRegion(loader->atlas, path);
    if (region == nullptr) SetLoaderError(loader, "Region not found: ", path);
    return region;
}

// Allocates the concrete struct and fills in the part common to all attachments. The cast to
// spAttachment relies on the base being the first member of each struct, directly or through
// spVertexAttachment.
template <typename T>
T* NewAttachment(spAttachmentLoader* loader, const char* name, spAttachmentType type)
{
    T* t = SP_NEW(T);
    if (t == nullptr) return nullptr;
    auto* a = reinterpret_cast<spAttachment*>(t);
    a->name = CopyText(name);
    a->type = type;
    a->attachmentLoader = loader;
    // Types built on spVertexAttachment start as their own deform target. DeformTarget reads this
    // pointer to decide whether a slot's deform still fits after its attachment changes. Region
    // and point attachments have no such field, hence the compile-time test.
    if constexpr (std::is_same_v<decltype(t->super), spVertexAttachment>) t->super.deformAttachment = &t->super;
    return t;
}

}  // namespace

// The loader keeps the atlas pointer without owning it: spAttachmentLoader_dispose leaves the
// atlas alone, so it must stay alive while attachments are being created.
spAttachmentLoader* spAtlasAttachmentLoader_create(spAtlas* atlas)
{
    spAttachmentLoader* loader = SP_NEW(spAttachmentLoader);
    if (loader != nullptr) loader->atlas = atlas;
    return loader;
}

void spAttachmentLoader_dispose(spAttachmentLoader* loader)
{
    if (loader == nullptr) return;
    _spFree(loader->error1);
    _spFree(loader->error2);
    _spFree(loader);
}

// Makes an attachment with its defaults; the caller fills in geometry afterwards. Regions and
// meshes look up their atlas region before allocating, so a missing region leaves nothing to clean
// up. That failure and an unknown type set the loader's error text, whereas a null argument or a
// failed allocation returns null without touching it.
spAttachment* spAttachmentLoader_createAttachment(spAttachmentLoader* loader, spSkin*, spAttachmentType type,
                                                  const char* name, const char* path)
{
    if (loader == nullptr || name == nullptr) return nullptr;
    // Without a path of its own, an attachment is looked up in the atlas under its name.
    if (path == nullptr) path = name;
    switch (type) {
    case SP_ATTACHMENT_REGION: {
        spAtlasRegion* region = RegionOf(loader, path);
        if (region == nullptr) return nullptr;
        auto* r = NewAttachment<spRegionAttachment>(loader, name, type);
        if (r == nullptr) return nullptr;
        r->path = CopyText(path);
        r->scaleX = r->scaleY = 1;
        r->color = {1, 1, 1, 1};
        // This sets the uvs but not the corner offsets. Those depend on width, height, position
        // and rotation, which are not known yet, so spRegionAttachment_updateOffset has to run
        // once they are filled in.
        spRegionAttachment_setRegion(r, region);
        return &r->super;
    }
    case SP_ATTACHMENT_MESH:
    case SP_ATTACHMENT_LINKED_MESH: {
        spAtlasRegion* region = RegionOf(loader, path);
        if (region == nullptr) return nullptr;
        // Both mesh cases are stored as SP_ATTACHMENT_MESH. What marks a linked mesh later is a
        // non-null parentMesh, not its type.
        auto* m = NewAttachment<spMeshAttachment>(loader, name, SP_ATTACHMENT_MESH);
        if (m == nullptr) return nullptr;
        m->path = CopyText(path);
        m->region = region;
        m->color = {1, 1, 1, 1};
        return &m->super.super;
    }
    case SP_ATTACHMENT_BOUNDING_BOX: {
        auto* b = NewAttachment<spBoundingBoxAttachment>(loader, name, type);
        if (b != nullptr) b->color = {0, 1, 0, 1};
        return b != nullptr ? &b->super.super : nullptr;
    }
    case SP_ATTACHMENT_CLIPPING: {
        auto* c = NewAttachment<spClippingAttachment>(loader, name, type);
        if (c != nullptr) c->color = {0.8f, 0.8f, 0.8f, 1};
        return c != nullptr ? &c->super.super : nullptr;
    }
    case SP_ATTACHMENT_PATH: {
        auto* p = NewAttachment<spPathAttachment>(loader, name, type);
        if (p != nullptr) p->color = {1, 0.5f, 0, 1};
        return p != nullptr ? &p->super.super : nullptr;
    }
    case SP_ATTACHMENT_POINT: {
        auto* p = NewAttachment<spPointAttachment>(loader, name, type);
        if (p != nullptr) p->color = {0.9f, 0.9f, 0, 1};
        return p != nullptr ? &p->super : nullptr;
    }
    }
    SetLoaderError(loader, "Unknown attachment type: ", name);
    return nullptr;
}

// Each holder that keeps an attachment takes one reference: a skin entry does so in
// spSkin_setAttachment and a linked mesh does so for its parent. Slots take none, so the
// attachment they show must be kept alive by someone else.
void spAttachment_addRef(spAttachment* attachment)
{
    if (attachment != nullptr) ++attachment->refCount;
}

void spAttachment_dispose(spAttachment* attachment)
{
    if (attachment == nullptr) return;
    // The test is <= 0 and not == 0, so an attachment that no holder has taken yet, with its count
    // still at 0, is freed by a single dispose as well.
    if (--attachment->refCount <= 0) DisposeAttachmentNow(attachment);
}

// Stores the region and derives the uvs from it. A null region is stored too but leaves the old
// uvs in place. The corner offsets also depend on the region, so updateOffset must follow when the
// region changes.
void spRegionAttachment_setRegion(spRegionAttachment* r, spAtlasRegion* region)
{
    if (r == nullptr) return;
    r->region = region;
    if (region == nullptr) return;
    // uvs in corner order bottom-left, top-left, top-right, bottom-right;
    // v grows downwards on the page. A rotated image lies turned a quarter
    // counter-clockwise: its top edge along the rectangle's left edge.
    if (region->rotate) {
        const float uvs[8] = {region->u2, region->v2, region->u, region->v2, region->u, region->v, region->u2,
                              region->v};
        std::memcpy(r->uvs, uvs, sizeof uvs);
    } else {
        const float uvs[8] = {region->u, region->v2, region->u, region->v, region->u2, region->v, region->u2,
                              region->v2};
        std::memcpy(r->uvs, uvs, sizeof uvs);
    }
}

// Computes the four corners in the bone's space, with the attachment's scale, rotation and
// position applied, so that drawing needs only the bone's matrix. Call it again after changing any
// of those fields, the size or the region.
void spRegionAttachment_updateOffset(spRegionAttachment* r)
{
    if (r == nullptr) return;
    float regionScaleX = 1, regionScaleY = 1, offX = 0, offY = 0, packedW = r->width, packedH = r->height;
    if (spAtlasRegion* reg = r->region; reg != nullptr && reg->originalWidth > 0 && reg->originalHeight > 0) {
        // Scale from the untrimmed image's pixels to the attachment's size. With width 100,
        // originalWidth 50, offsetX 5, a packed width of 40 and scaleX 1, the scale is 2, so the
        // left edge is -50 + 5 * 2 = -40 and the right edge is -40 + 40 * 2 = 40.
        regionScaleX = r->width / float(reg->originalWidth);
        regionScaleY = r->height / float(reg->originalHeight);
        packedW = float(reg->width);
        packedH = float(reg->height);
        offX = float(reg->offsetX);
        offY = float(reg->offsetY);
    }
    // The trimmed rectangle inside the untrimmed one, centred on (x, y).
    const float localX = -r->width / 2 * r->scaleX + offX * regionScaleX * r->scaleX;
    const float localY = -r->height / 2 * r->scaleY + offY * regionScaleY * r->scaleY;
    const float localX2 = localX + packedW * regionScaleX * r->scaleX;
    const float localY2 = localY + packedH * regionScaleY * r->scaleY;
    const float radians = r->rotation * kDegRad;
    const float cosine = std::cos(radians), sine = std::sin(radians);
    // The products are named by corner and function: lxc is the left x times the cosine, ly2s the
    // top y times the sine. The position is already added to the cosine terms, so each corner
    // below is one sum or difference.
    const float lxc = localX * cosine + r->x, lxs = localX * sine;
    const float lyc = localY * cosine + r->y, lys = localY * sine;
    const float lx2c = localX2 * cosine + r->x, lx2s = localX2 * sine;
    const float ly2c = localY2 * cosine + r->y, ly2s = localY2 * sine;
    // Corner order is bottom-left, top-left, top-right, bottom-right, the same as the uvs in
    // setRegion. The two arrays are paired by index, so their orders must change together.
    const float offset[8] = {lxc - lys,   lyc + lxs,   lxc - ly2s,  ly2c + lxs,
                             lx2c - ly2s, ly2c + lx2s, lx2c - lys, lyc + lx2s};
    std::memcpy(r->offset, offset, sizeof offset);
}

// Writes four x, y pairs into an interleaved buffer. The offset and stride count floats: offset 0
// with stride 5 writes at 0, 5, 10 and 15. The buffer must reach at least offset + 3 * stride + 2
// floats.
void spRegionAttachment_computeWorldVertices(spRegionAttachment* r, spBone* bone, float* vertices, int offset,
                                             int stride)
{
    if (r == nullptr || bone == nullptr || vertices == nullptr) return;
    for (int i = 0; i < 4; ++i) {
        const float ox = r->offset[2 * i], oy = r->offset[2 * i + 1];
        float* out = vertices + offset + i * stride;
        out[0] = ox * bone->a + oy * bone->b + bone->worldX;
        out[1] = ox * bone->c + oy * bone->d + bone->worldY;
    }
}

// Maps the mesh's uvs, given relative to its image, onto the region's place on the atlas page. The
// old array is replaced, so it can be called again after a region change. regionUVs and
// worldVerticesLength must be set first; for a linked mesh that means after setParentMesh.
void spMeshAttachment_updateUVs(spMeshAttachment* m)
{
    if (m == nullptr || m->regionUVs == nullptr) return;
    const int n = m->super.worldVerticesLength;
    _spFree(m->uvs);
    m->uvs = SP_ARRAY(float, n);
    if (m->uvs == nullptr) return;
    const spAtlasRegion* reg = m->region;
    // Without a region the mapping is the identity: origin 0 and extent 1.
    const float u = reg ? reg->u : 0, v = reg ? reg->v : 0;
    const float w = reg ? reg->u2 - reg->u : 1, h = reg ? reg->v2 - reg->v : 1;
    for (int i = 0; i + 1 < n; i += 2) {
        if (reg != nullptr && reg->rotate) {
            // For a rotated image the axes swap and one of them runs backwards, matching
            // setRegion. With u 0.5, u2 0.75, v 0 and v2 0.5, the image's top-left (0, 0) lands on
            // (0.5, 0.5) and its top-right (1, 0) on (0.5, 0).
            m->uvs[i] = u + m->regionUVs[i + 1] * w;
            m->uvs[i + 1] = v + h - m->regionUVs[i] * h;
        } else {
            m->uvs[i] = u + m->regionUVs[i] * w;
            m->uvs[i + 1] = v + m->regionUVs[i + 1] * h;
        }
    }
}

// Makes mesh borrow the parent's geometry by copying its pointers and counts once. The parent must
// therefore be fully loaded before the call, and its arrays must not be replaced afterwards. A
// mesh that already has a parent is refused, and so is a parent that is itself linked, which keeps
// links one level deep and free of cycles.
void spMeshAttachment_setParentMesh(spMeshAttachment* mesh, spMeshAttachment* parent)
{
    if (mesh == nullptr || parent == nullptr || mesh == parent || mesh->parentMesh != nullptr ||
        parent->parentMesh != nullptr)
        return;
    // The reference keeps the parent, and with it the borrowed arrays, alive until this mesh is
    // disposed of, even if the skin holding the parent goes first.
    spAttachment_addRef(&parent->super.super);
    mesh->parentMesh = parent;
    mesh->super.bonesCount = parent->super.bonesCount;
    mesh->super.bones = parent->super.bones;
    mesh->super.verticesCount = parent->super.verticesCount;
    mesh->super.vertices = parent->super.vertices;
    mesh->super.worldVerticesLength = parent->super.worldVerticesLength;
    mesh->regionUVs = parent->regionUVs;
    mesh->trianglesCount = parent->trianglesCount;
    mesh->triangles = parent->triangles;
    mesh->hullLength = parent->hullLength;
}

// The number of floats a deform for this attachment holds. Weighted vertices store x, y, weight
// per bone entry but deform just x and y: 12 floats are 4 entries and give 8. Unweighted vertices
// are plain pairs, so the count is used as it is.
int spVertexAttachment_deformLength(const spVertexAttachment* v)
{
    if (v == nullptr) return 0;
    return v->bones != nullptr ? v->verticesCount / 3 * 2 : v->verticesCount;
}

// Transforms part of the vertices to world space. start and count are in floats of x, y pairs, not
// in vertices, while offset and stride address the output. The bones' world transforms must
// already be up to date. Unweighted attachments follow the slot's bone; weighted ones blend the
// bones listed in att->bones.
void spVertexAttachment_computeWorldVertices(spVertexAttachment* att, spSlot* slot, int start, int count,
                                             float* out, int offset, int stride)
{
    if (att == nullptr || slot == nullptr || out == nullptr || start < 0 || count <= 0) return;
    // From here on count is the end position in out, not a number of values. A count of 8 with
    // offset 2 and stride 5 becomes 2 + 4 * 5 = 22, so pairs go to 2, 7, 12 and 17.
    count = offset + (count >> 1) * stride;
    const spSkeleton* skeleton = slot->bone->skeleton;
    // The slot's deform stands in for the vertices when it was made for them.
    const float* deform =
        slot->deformCount > 0 && slot->deformCount == spVertexAttachment_deformLength(att) ? slot->deform : nullptr;
    if (att->bones == nullptr) {
        const spBone* bone = slot->bone;
        // For unweighted vertices the deform holds complete positions and replaces the originals;
        // in the weighted branch below it holds offsets that are added.
        const float* vertices = deform != nullptr ? deform : att->vertices;
        for (int v = start, w = offset; w < count && v + 1 < att->verticesCount; v += 2, w += stride) {
            const float vx = vertices[v], vy = vertices[v + 1];
            out[w] = vx * bone->a + vy * bone->b + bone->worldX;
            out[w + 1] = vx * bone->c + vy * bone->d + bone->worldY;
        }
        return;
    }
    // Skip the weighted entries of the vertices before start.
    int v = 0, skip = 0;
    for (int i = 0; i < start; i += 2) {
        if (v >= att->bonesCount) return;
        const int n = att->bones[v];
        v += n + 1;
        skip += n;
    }
    for (int w = offset, b = skip * 3; w < count; w += stride) {
        if (v >= att->bonesCount) break;
        float wx = 0, wy = 0;
        int n = att->bones[v++];
        for (; n > 0 && v < att->bonesCount; --n, ++v, b += 3) {
            if (b + 2 >= att->verticesCount) break;
            const int index = att->bones[v];
            // An index outside the skeleton adds nothing to the sum. The continue still runs the
            // loop's step, so v and b stay in line with each other for the entries that follow.
            if (index < 0 || index >= skeleton->bonesCount) continue;
            const spBone* bone = skeleton->bones[index];
            float vx = att->vertices[b], vy = att->vertices[b + 1];
            const float weight = att->vertices[b + 2];
            if (deform != nullptr) {
                // One offset pair per (bone, x, y, weight) entry.
                vx += deform[b / 3 * 2];
                vy += deform[b / 3 * 2 + 1];
            }
            // Each entry's x and y are in the space of its own bone, so every bone transforms its
            // own copy of the vertex and the results are summed by weight. The weights are used as
            // stored, without being normalised.
            wx += (vx * bone->a + vy * bone->b + bone->worldX) * weight;
            wy += (vx * bone->c + vy * bone->d + bone->worldY) * weight;
        }
        out[w] = wx;
        out[w + 1] = wy;
    }
}

void spPointAttachment_computeWorldPosition(spPointAttachment* p, spBone* bone, float* x, float* y)
{
    if (p == nullptr || bone == nullptr) return;
    if (x != nullptr) *x = p->x * bone->a + p->y * bone->b + bone->worldX;
    if (y != nullptr) *y = p->x * bone->c + p->y * bone->d + bone->worldY;
}

// ---------------------------------------------------------------------------
// Skins

spSkin* spSkin_create(const char* name)
{
    spSkin* skin = SP_NEW(spSkin);
    if (skin != nullptr) skin->name = CopyText(name != nullptr ? name : "");
    return skin;
}

// Releases one reference per entry, so an attachment shared with another skin lives on. Of the
// bone and constraint lists just the arrays are freed; the items belong to the skeleton data.
void spSkin_dispose(spSkin* skin)
{
    if (skin == nullptr) return;
    for (spSkinEntry* e = skin->entries; e != nullptr;) {
        spSkinEntry* next = e->next;
        spAttachment_dispose(e->attachment);
        _spFree(e->name);
        _spFree(e);
        e = next;
    }
    _spFree(skin->bones);
    _spFree(skin->ikConstraints);
    _spFree(skin->transformConstraints);
    _spFree(skin->pathConstraints);
    _spFree(skin->name);
    _spFree(skin);
}

// Stores an attachment under a slot and name, replacing an existing entry with the same pair. The
// skin holds one reference per entry and copies the name.
void spSkin_setAttachment(spSkin* skin, int slotIndex, const char* name, spAttachment* attachment)
{
    if (skin == nullptr || name == nullptr || attachment == nullptr) return;
    // The new reference is taken before the old one is dropped. If the same attachment is set
    // again while its count is 1, it goes to 2 and back to 1; in the other order it would reach 0
    // and be freed while still in use.
    spAttachment_addRef(attachment);
    for (spSkinEntry* e = skin->entries; e != nullptr; e = e->next)
        if (e->slotIndex == slotIndex && std::strcmp(e->name, name) == 0) {
            spAttachment_dispose(e->attachment);
            e->attachment = attachment;
            return;
        }
    spSkinEntry* e = SP_NEW(spSkinEntry);
    if (e == nullptr) {
        // No entry was made, so the reference taken above is handed back.
        spAttachment_dispose(attachment);
        return;
    }
    e->slotIndex = slotIndex;
    e->name = CopyText(name);
    e->attachment = attachment;
    // New entries go to the front, so the list runs from newest to oldest. spSkin_copySkin has to
    // allow for this.
    e->next = skin->entries;
    skin->entries = e;
}

spAttachment* spSkin_getAttachment(const spSkin* skin, int slotIndex, const char* name)
{
    if (skin == nullptr || name == nullptr) return nullptr;
    for (const spSkinEntry* e = skin->entries; e != nullptr; e = e->next)
        if (e->slotIndex == slotIndex && std::strcmp(e->name, name) == 0) return e->attachment;
    return nullptr;
}

namespace {

// Compares addresses, not names, so an item counts as listed only when it is the very same object.
template <typename T>
bool Lists(T* const* items, int count, const void* item)
{
    for (int i = 0; i < count; ++i)
        if (items[i] == item) return true;
    return false;
}

// Appends the items of from that list lacks.
template <typename T>
void AddMissing(T**& list, int& count, T* const* from, int fromCount)
{
    for (int i = 0; i < fromCount; ++i) {
        if (Lists(list, count, from[i])) continue;
        // The result goes into a separate variable because a failed realloc leaves the old block
        // valid. list and count then still describe what was added so far.
        auto* grown = static_cast<T**>(_spRealloc(list, sizeof(T*) * size_t(count + 1)));
        if (grown == nullptr) return;
        list = grown;
        list[count++] = from[i];
    }
}

}  // namespace

// Merges other into skin. Attachments are shared by reference and not duplicated, and entries with
// the same slot and name are overwritten by those of other. Bones and constraints that are already
// listed are not added twice.
void spSkin_copySkin(spSkin* skin, const spSkin* other)
{
    if (skin == nullptr || other == nullptr || skin == other) return;
    AddMissing(skin->bones, skin->bonesCount, other->bones, other->bonesCount);
    AddMissing(skin->ikConstraints, skin->ikConstraintsCount, other->ikConstraints, other->ikConstraintsCount);
    AddMissing(skin->transformConstraints, skin->transformConstraintsCount, other->transformConstraints,
               other->transformConstraintsCount);
    AddMissing(skin->pathConstraints, skin->pathConstraintsCount, other->pathConstraints,
               other->pathConstraintsCount);
    // Oldest first, so the copy keeps the source's order.
    int n = 0;
    for (const spSkinEntry* e = other->entries; e != nullptr; e = e->next) ++n;
    const spSkinEntry** list = SP_ARRAY(const spSkinEntry*, n);
    if (list == nullptr) return;
    int i = n;
    // The list is newest first, so it is written from the back of the array. Entries set as A then
    // B are linked B, A; the array becomes A, B, and adding them in that order links the copy B, A
    // again.
    for (const spSkinEntry* e = other->entries; e != nullptr; e = e->next) list[--i] = e;
    for (i = 0; i < n; ++i) spSkin_setAttachment(skin, list[i]->slotIndex, list[i]->name, list[i]->attachment);
    _spFree(list);
}

int spSkin_hasBone(const spSkin* skin, const spBoneData* bone)
{
    return skin != nullptr && Lists(skin->bones, skin->bonesCount, bone) ? 1 : 0;
}

int spSkin_hasConstraint(const spSkin* skin, const void* c)
{
    if (skin == nullptr || c == nullptr) return 0;
    // The three lists hold different types, but identity is all that matters, so a single untyped
    // pointer can be looked for in each.
    return Lists(skin->ikConstraints, skin->ikConstraintsCount, c) ||
                   Lists(skin->transformConstraints, skin->transformConstraintsCount, c) ||
                   Lists(skin->pathConstraints, skin->pathConstraintsCount, c)
               ? 1
               : 0;
}

// ---------------------------------------------------------------------------
// Skeleton data

namespace {

// Constraint data (its name) or posed constraints (their scratch), and the list.
template <typename T>
void DisposeConstraints(T** items, int count)
{
    for (int i = 0; i < count; ++i) {
        T* c = items[i];
        if (c == nullptr) continue;
        // One template serves both constraint data and posed constraints. The requires test frees
        // a name where the type has one, and the scratch buffers exist just on the posed path
        // constraint. The bones array is freed but not the bones in it, and a posed constraint's
        // data is left alone.
        if constexpr (requires { c->name; }) _spFree(c->name);
        if constexpr (std::is_same_v<T, spPathConstraint>)
            for (float* scratch : {c->spaces, c->positions, c->world, c->curves, c->lengths}) _spFree(scratch);
        _spFree(c->bones);
        _spFree(c);
    }
    _spFree(items);
}

}  // namespace

// Releases everything the data owns. Skeletons made from it keep pointers to its bones, slots and
// constraints, so they must be disposed of first. The null tests on the items allow for lists that
// were only partly filled.
void spSkeletonData_dispose(spSkeletonData* d)
{
    if (d == nullptr) return;
    for (int i = 0; i < d->animationsCount; ++i) {
        spAnimation* a = d->animations[i];
        if (a == nullptr) continue;
        for (int t = 0; t < a->timelinesCount; ++t) Timeline_dispose(a->timelines[t]);
        _spFree(a->timelines);
        _spFree(a->name);
        _spFree(a);
    }
    _spFree(d->animations);
    // Each skin gives up its attachment references here. Linked meshes and their parents may sit
    // in different skins, and the reference counts make the order of the skins irrelevant.
    for (int i = 0; i < d->skinsCount; ++i) spSkin_dispose(d->skins[i]);
    DisposeConstraints(d->ikConstraints, d->ikConstraintsCount);
    DisposeConstraints(d->transformConstraints, d->transformConstraintsCount);
    DisposeConstraints(d->pathConstraints, d->pathConstraintsCount);
    _spFree(d->skins);
    for (int i = 0; i < d->eventsCount; ++i) {
        if (d->events[i] == nullptr) continue;
        _spFree(d->events[i]->name);
        _spFree(d->events[i]->stringValue);
        _spFree(d->events[i]);
    }
    _spFree(d->events);
    for (int i = 0; i < d->slotsCount; ++i) {
        if (d->slots[i] == nullptr) continue;
        _spFree(d->slots[i]->name);
        _spFree(d->slots[i]->attachmentName);
        _spFree(d->slots[i]->darkColor);
        _spFree(d->slots[i]);
    }
    _spFree(d->slots);
    for (int i = 0; i < d->bonesCount; ++i) {
        if (d->bones[i] == nullptr) continue;
        _spFree(d->bones[i]->name);
        _spFree(d->bones[i]);
    }
    _spFree(d->bones);
    _spFree(d->version);
    _spFree(d->hash);
    _spFree(d);
}

namespace {

// A linear search that returns the first match, so with duplicate names the lowest index wins. It
// returns -1 for a null list, a null name or no match. Null items are passed over.
template <typename T>
int FindByName(T* const* items, int count, const char* name)
{
    if (items == nullptr || name == nullptr) return -1;
    for (int i = 0; i < count; ++i)
        if (items[i] != nullptr && std::strcmp(items[i]->name, name) == 0) return i;
    return -1;
}

template <typename T>
T* ItemByName(T* const* items, int count, const char* name)
{
    const int i = FindByName(items, count, name);
    return i >= 0 ? items[i] : nullptr;
}

}  // namespace

spBoneData* spSkeletonData_findBone(const spSkeletonData* d, const char* name)
{
    return d ? ItemByName(d->bones, d->bonesCount, name) : nullptr;
}
int spSkeletonData_findBoneIndex(const spSkeletonData* d, const char* name)
{
    return d ? FindByName(d->bones, d->bonesCount, name) : -1;
}
spSlotData* spSkeletonData_findSlot(const spSkeletonData* d, const char* name)
{
    return d ? ItemByName(d->slots, d->slotsCount, name) : nullptr;
}
int spSkeletonData_findSlotIndex(const spSkeletonData* d, const char* name)
{
    return d ? FindByName(d->slots, d->slotsCount, name) : -1;
}
spSkin* spSkeletonData_findSkin(const spSkeletonData* d, const char* name)
{
    return d ? ItemByName(d->skins, d->skinsCount, name) : nullptr;
}
spEventData* spSkeletonData_findEvent(const spSkeletonData* d, const char* name)
{
    return d ? ItemByName(d->events, d->eventsCount, name) : nullptr;
}
spAnimation* spSkeletonData_findAnimation(const spSkeletonData* d, const char* name)
{
    return d ? ItemByName(d->animations, d->animationsCount, name) : nullptr;
}
spIkConstraintData* spSkeletonData_findIkConstraint(const spSkeletonData* d, const char* name)
{
    return d ? ItemByName(d->ikConstraints, d->ikConstraintsCount, name) : nullptr;
}
spTransformConstraintData* spSkeletonData_findTransformConstraint(const spSkeletonData* d, const char* name)
{
    return d ? ItemByName(d->transformConstraints, d->transformConstraintsCount, name) : nullptr;
}
spPathConstraintData* spSkeletonData_findPathConstraint(const spSkeletonData* d, const char* name)
{
    return d ? ItemByName(d->pathConstraints, d->pathConstraintsCount, name) : nullptr;
}

// ---------------------------------------------------------------------------
// Bones

void spBone_setYDown(int yDown) { g_yDown = yDown != 0; }
int spBone_isYDown() { return g_yDown ? 1 : 0; }

// Resets the bone's local pose alone. The world transform and the applied values keep their old
// contents until the bone is updated again.
void spBone_setToSetupPose(spBone* bone)
{
    if (bone == nullptr) return;
    const spBoneData* d = bone->data;
    bone->x = d->x;
    bone->y = d->y;
    bone->rotation = d->rotation;
    bone->scaleX = d->scaleX;
    bone->scaleY = d->scaleY;
    bone->shearX = d->shearX;
    bone->shearY = d->shearY;
}

// Uses the bone's own local pose, not the applied one, so changes a constraint made through the
// applied values are dropped.
void spBone_updateWorldTransform(spBone* bone)
{
    if (bone == nullptr) return;
    spBone_updateWorldTransformWith(bone, bone->x, bone->y, bone->rotation, bone->scaleX, bone->scaleY, bone->shearX,
                                    bone->shearY);
}

// Builds the world matrix from a given local pose, leaving the bone's own x, y, rotation and so on
// as they are. The parent's world transform is read as it stands, so parents must be updated
// before their children. In the matrix, (a, c) is the bone's x axis and (b, d) its y axis.
void spBone_updateWorldTransformWith(spBone* bone, float x, float y, float rotation, float scaleX, float scaleY,
                                     float shearX, float shearY)
{
    if (bone == nullptr) return;
    // The pose actually used is recorded as the applied pose, so that it can be read back later
    // without taking the world matrix apart.
    bone->ax = x, bone->ay = y, bone->arotation = rotation;
    bone->ascaleX = scaleX, bone->ascaleY = scaleY;
    bone->ashearX = shearX, bone->ashearY = shearY;
    bone->appliedValid = 1;
    const spSkeleton* s = bone->skeleton;
    // The y axis stands at 90 degrees to the x axis plus its own shear. With no rotation or shear
    // and scales 2 and 3, la is 2, ld is 3, and lb and lc come out as 0 apart from rounding.
    const float rx = (rotation + shearX) * kDegRad;
    const float ry = (rotation + 90 + shearY) * kDegRad;
    const float la = std::cos(rx) * scaleX, lb = std::cos(ry) * scaleY;
    const float lc = std::sin(rx) * scaleX, ld = std::sin(ry) * scaleY;
    const spBone* parent = bone->parent;
    const float sx = s->scaleX, sy = g_yDown ? -s->scaleY : s->scaleY;
    // A root has the skeleton's scale and position in place of a parent. This is where that scale
    // enters the hierarchy; children inherit it through their parent's matrix.
    if (parent == nullptr) {
        bone->a = la * sx;
        bone->b = lb * sx;
        bone->c = lc * sy;
        bone->d = ld * sy;
        bone->worldX = x * sx + s->x;
        bone->worldY = y * sy + s->y;
        return;
    }
    float pa = parent->a, pb = parent->b, pc = parent->c, pd = parent->d;
    // The position follows the parent's full matrix in every transform mode; the modes differ just
    // in how the axes are made.
    bone->worldX = pa * x + pb * y + parent->worldX;
    bone->worldY = pc * x + pd * y + parent->worldY;
    // The parent's frame without the skeleton's scale (and y flip), which the
    // forms below put back at the end; a skeleton scaled to 0 gives them a
    // zero frame, never a division by 0.
    const float isx = sx != 0 ? 1 / sx : 0, isy = sy != 0 ? 1 / sy : 0;
    float a, b, c, d;
    switch (bone->data->transformMode) {
    case SP_TRANSFORMMODE_ONLYTRANSLATION:
        a = la, b = lb, c = lc, d = ld;
        break;
    case SP_TRANSFORMMODE_NOROTATIONORREFLECTION: {
        // The parent's scale and shear stay; its rotation and any reflection
        // are taken out of the child's frame.
        pa *= isx, pb *= isx, pc *= isy, pd *= isy;
        float prx;
        const float squared = pa * pa + pc * pc;
        // This compares a squared length, so a parent x axis shorter than 0.01 counts as
        // collapsed, and the angle is then read from the y axis instead.
        if (squared > 0.0001f) {
            // Rebuilds the y axis at a right angle to the x axis while keeping the frame's area,
            // with fabs dropping any reflection. For a parent turned by 90 degrees (pa 0, pb -1,
            // pc 1, pd 0), k is 1, pb becomes 1, pd 0 and prx 90. An unrotated child then gets a
            // 1, b 0, c 0, d 1, as if the parent were not turned.
            const float k = std::fabs(pa * pd - pb * pc) / squared;
            pb = pc * k;
            pd = pa * k;
            prx = std::atan2(pc, pa) / kDegRad;
        } else {
            pa = pc = 0;
            prx = 90 - std::atan2(pd, pb) / kDegRad;
        }
        const float ra = (rotation + shearX - prx) * kDegRad;
        const float rb = (rotation + shearY - prx + 90) * kDegRad;
        const float ma = std::cos(ra) * scaleX, mb = std::cos(rb) * scaleY;
        const float mc = std::sin(ra) * scaleX, md = std::sin(rb) * scaleY;
        a = pa * ma - pb * mc;
        b = pa * mb - pb * md;
        c = pc * ma + pd * mc;
        d = pc * mb + pd * md;
        break;
    }
    case SP_TRANSFORMMODE_NOSCALE:
    case SP_TRANSFORMMODE_NOSCALEORREFLECTION: {
        // The parent's rotation carries the child's x axis; both axes are
        // then made unit length again, keeping a reflection only for noScale.
        const float r = rotation * kDegRad;
        // The shear is left out of the direction here and comes back through ma to md below, since
        // it belongs to the child's own frame and not to the axis being carried.
        float za = (pa * std::cos(r) + pb * std::sin(r)) * isx;
        float zc = (pc * std::cos(r) + pd * std::sin(r)) * isy;
        float len = std::sqrt(za * za + zc * zc);
        if (len > 0.00001f) {
            za /= len;
            zc /= len;
        }
        // Measured again after normalising: it is about 1 in the usual case, but stays tiny if the
        // axis was too short to divide by, so the y axis collapses along with it.
        len = std::sqrt(za * za + zc * zc);
        // A parent that reflects more than the skeleton does.
        const bool parentReflects = (pa * pd - pb * pc < 0) != ((sx < 0) != (sy < 0));
        if (bone->data->transformMode == SP_TRANSFORMMODE_NOSCALE && parentReflects) len = -len;
        const float axis = float(M_PI) / 2 + std::atan2(zc, za);
        const float zb = std::cos(axis) * len, zd = std::sin(axis) * len;
        const float ma = std::cos(shearX * kDegRad) * scaleX;
        const float mb = std::cos((90 + shearY) * kDegRad) * scaleY;
        const float mc = std::sin(shearX * kDegRad) * scaleX;
        const float md = std::sin((90 + shearY) * kDegRad) * scaleY;
        a = za * ma + zb * mc;
        b = za * mb + zb * md;
        c = zc * ma + zd * mc;
        d = zc * mb + zd * md;
        break;
    }
    case SP_TRANSFORMMODE_NORMAL:
    default:
        // The parent's matrix already contains the skeleton's scale, so this case writes its
        // result and returns; falling through to the lines below would apply the scale twice.
        bone->a = pa * la + pb * lc;
        bone->b = pa * lb + pb * ld;
        bone->c = pc * la + pd * lc;
        bone->d = pc * lb + pd * ld;
        return;
    }
    bone->a = a * sx;
    bone->b = b * sx;
    bone->c = c * sy;
    bone->d = d * sy;
}

// The reverse of the world update: works out which local pose gives the bone's present world
// matrix and stores it in the applied fields. It is meant for a bone whose matrix was changed
// directly. The parent's world transform must be the one the bone should be relative to.
void spBone_updateAppliedTransform(spBone* bone)
{
    if (bone == nullptr) return;
    bone->appliedValid = 1;
    // The parent's frame; a root's is the skeleton's scale at its position.
    const spSkeleton* s = bone->skeleton;
    const spBone* parent = bone->parent;
    const float pa = parent != nullptr ? parent->a : s->scaleX, pb = parent != nullptr ? parent->b : 0;
    const float pc = parent != nullptr ? parent->c : 0;
    const float pd = parent != nullptr ? parent->d : (g_yDown ? -s->scaleY : s->scaleY);
    const float px = parent != nullptr ? parent->worldX : s->x, py = parent != nullptr ? parent->worldY : s->y;
    const float det = pa * pd - pb * pc;
    if (det == 0 || !std::isfinite(det)) {
        // A collapsed parent: no local pose gives this world; keep the local one.
        bone->ax = bone->x, bone->ay = bone->y, bone->arotation = bone->rotation;
        bone->ascaleX = bone->scaleX, bone->ascaleY = bone->scaleY;
        bone->ashearX = bone->shearX, bone->ashearY = bone->shearY;
        return;
    }
    const float pid = 1 / det;
    const float dx = bone->worldX - px, dy = bone->worldY - py;
    const float ia = pid * pd, id = pid * pa, ib = pid * pb, ic = pid * pc;
    // ra to rd are the inverse of the parent's matrix times the bone's, that is, the bone's axes
    // in the parent's space: (ra, rc) is the x axis and (rb, rd) the y axis.
    const float ra = ia * bone->a - ib * bone->c, rb = ia * bone->b - ib * bone->d;
    const float rc = id * bone->c - ic * bone->a, rd = id * bone->d - ic * bone->b;
    bone->ax = (dx * pd - dy * pb) * pid;
    bone->ay = (dy * pa - dx * pc) * pid;
    // A matrix has four values, while rotation, two scales and two shears make five, so one is
    // free. shearX is fixed at 0, and whatever it held turns up in the rotation and shearY.
    bone->ashearX = 0;
    bone->ascaleX = std::sqrt(ra * ra + rc * rc);
    if (bone->ascaleX > 0.0001f) {
        // The determinant gives scaleY its sign, so a mirrored bone gets a negative scaleY. With
        // ra 0, rb -3, rc 2 and rd 0, scaleX is 2, d is 6, scaleY is 3, shearY is 0 and the
        // rotation is 90.
        const float d = ra * rd - rb * rc;
        bone->ascaleY = d / bone->ascaleX;
        bone->ashearY = std::atan2(ra * rb + rc * rd, d) / kDegRad;
        bone->arotation = std::atan2(rc, ra) / kDegRad;
    } else {
        bone->ascaleX = 0;
        bone->ascaleY = std::sqrt(rb * rb + rd * rd);
        bone->ashearY = 0;
        bone->arotation = 90 - std::atan2(rd, rb) / kDegRad;
    }
}

// Applies the inverse of the bone's matrix. If the matrix cannot be inverted, the factor is 0 and
// the result is the bone's origin (0, 0) instead of an infinity. Either output pointer may be
// null.
void spBone_worldToLocal(const spBone* bone, float worldX, float worldY, float* localX, float* localY)
{
    if (bone == nullptr) return;
    const float det = bone->a * bone->d - bone->b * bone->c;
    const float inv = det != 0 ? 1 / det : 0;
    const float x = worldX - bone->worldX, y = worldY - bone->worldY;
    if (localX != nullptr) *localX = (x * bone->d - y * bone->b) * inv;
    if (localY != nullptr) *localY = (y * bone->a - x * bone->c) * inv;
}

void spBone_localToWorld(const spBone* bone, float localX, float localY, float* worldX, float* worldY)
{
    if (bone == nullptr) return;
    if (worldX != nullptr) *worldX = localX * bone->a + localY * bone->b + bone->worldX;
    if (worldY != nullptr) *worldY = localX * bone->c + localY * bone->d + bone->worldY;
}

// World rotations are in degrees, read from the direction of the matrix's columns. They include
// the skeleton's scale and y flip, and lie between -180 and 180.
float spBone_getWorldRotationX(const spBone* bone) { return bone ? std::atan2(bone->c, bone->a) / kDegRad : 0; }
float spBone_getWorldRotationY(const spBone* bone) { return bone ? std::atan2(bone->d, bone->b) / kDegRad : 0; }
// World scales are lengths of the axes and therefore not negative; a mirrored bone cannot be told
// from an unmirrored one by them.
float spBone_getWorldScaleX(const spBone* bone) { return bone ? std::sqrt(bone->a * bone->a + bone->c * bone->c) : 0; }
float spBone_getWorldScaleY(const spBone* bone) { return bone ? std::sqrt(bone->b * bone->b + bone->d * bone->d) : 0; }

// ---------------------------------------------------------------------------
// Slots

namespace {

// The attachment whose vertices a deform is meant for, or null for types without deformable
// vertices. Attachments sharing a target can share a slot's deform.
spVertexAttachment* DeformTarget(const spAttachment* a)
{
    if (a == nullptr) return nullptr;
    switch (a->type) {
    case SP_ATTACHMENT_MESH:
    case SP_ATTACHMENT_LINKED_MESH:
    case SP_ATTACHMENT_BOUNDING_BOX:
    case SP_ATTACHMENT_PATH:
    case SP_ATTACHMENT_CLIPPING:
        return reinterpret_cast<const spVertexAttachment*>(a)->deformAttachment;
    default: return nullptr;
    }
}

}  // namespace

// Shows an attachment without taking a reference. Setting the one already shown changes nothing,
// so a running deform survives.
void spSlot_setAttachment(spSlot* slot, spAttachment* attachment)
{
    if (slot == nullptr || slot->attachment == attachment) return;
    const spVertexAttachment* before = DeformTarget(slot->attachment);
    // The deform is kept if both attachments have the same deform target and is dropped otherwise,
    // since its values would belong to other vertices. Zeroing the count disables it while the
    // buffer stays allocated for later use.
    if (before == nullptr || before != DeformTarget(attachment)) slot->deformCount = 0;
    slot->attachment = attachment;
}

void spSlot_setToSetupPose(spSlot* slot)
{
    if (slot == nullptr) return;
    const spSlotData* d = slot->data;
    slot->color = d->color;
    if (slot->darkColor != nullptr && d->darkColor != nullptr) *slot->darkColor = *d->darkColor;
    spAttachment* attachment = nullptr;
    // The lookup goes through the skeleton's current skin and then the default skin, so the result
    // depends on which skin is set. If no attachment is found, the slot is left empty.
    if (d->attachmentName != nullptr)
        attachment = spSkeleton_getAttachmentForSlotIndex(slot->bone->skeleton, d->index, d->attachmentName);
    // Assigned directly and not through spSlot_setAttachment, which returns early for an unchanged
    // attachment and would leave the deform in place. The setup pose has none.
    slot->attachment = attachment;
    slot->deformCount = 0;
}

// ---------------------------------------------------------------------------
// Skeletons

namespace {

// The posed bones of the data's bones; false when one is missing.
bool BonesOf(const spSkeleton* s, spBoneData* const* data, int count, spBone**& out)
{
    // With no bones, out is left as it was and the call succeeds. On a failure after the
    // allocation, out keeps the array, so it belongs to the constraint and is freed with it.
    if (count <= 0) return true;
    out = SP_ARRAY(spBone*, count);
    if (out == nullptr) return false;
    for (int i = 0; i < count; ++i) {
        if (data[i] == nullptr || data[i]->index < 0 || data[i]->index >= s->bonesCount) return false;
        out[i] = s->bones[data[i]->index];
    }
    return true;
}

bool BoneOf(const spSkeleton* s, const spBoneData* data, spBone*& out)
{
    if (data == nullptr || data->index < 0 || data->index >= s->bonesCount) return false;
    out = s->bones[data->index];
    return true;
}

// The posed constraints of the data's (listed as made, so that a failure
// part way leaves them to the skeleton's disposal).
template <typename D, typename T>
bool PoseConstraints(spSkeleton* s, D* const* data, int count, T** items, int& made)
{
    for (int i = 0; i < count; ++i) {
        D* d = data[i];
        T* c = items[i] = SP_NEW(T);
        if (c == nullptr) return false;
        // The count grows as soon as the constraint exists and before its bones and target are
        // resolved, so one that fails below is still freed by spSkeleton_dispose.
        made = i + 1;
        c->data = d;
        c->bonesCount = d->bonesCount;
        if (!BonesOf(s, d->bones, d->bonesCount, c->bones)) return false;
        // A path constraint targets a slot, because the path is an attachment shown there; the
        // other kinds target a bone. Both look the target up by the data's index in this
        // skeleton's own arrays.
        if constexpr (std::is_same_v<T, spPathConstraint>) {
            if (d->target == nullptr || d->target->index < 0 || d->target->index >= s->slotsCount) return false;
            c->target = s->slots[d->target->index];
        } else if (!BoneOf(s, d->target, c->target)) {
            return false;
        }
    }
    return true;
}

// Needs the skeleton's bones and slots to be complete, since the constraints point into them. An
// empty list may come back as null from the allocation, so null counts as failure just for a
// non-empty one.
bool MakeConstraints(spSkeleton* s)
{
    const spSkeletonData* data = s->data;
    s->ikConstraints = SP_ARRAY(spIkConstraint*, data->ikConstraintsCount);
    s->transformConstraints = SP_ARRAY(spTransformConstraint*, data->transformConstraintsCount);
    s->pathConstraints = SP_ARRAY(spPathConstraint*, data->pathConstraintsCount);
    if ((data->ikConstraintsCount > 0 && s->ikConstraints == nullptr) ||
        (data->transformConstraintsCount > 0 && s->transformConstraints == nullptr) ||
        (data->pathConstraintsCount > 0 && s->pathConstraints == nullptr))
        return false;
    return PoseConstraints(s, data->ikConstraints, data->ikConstraintsCount, s->ikConstraints, s->ikConstraintsCount) &&
           PoseConstraints(s, data->transformConstraints, data->transformConstraintsCount, s->transformConstraints,
                s->transformConstraintsCount) &&
           PoseConstraints(s, data->pathConstraints, data->pathConstraintsCount, s->pathConstraints, s->pathConstraintsCount);
}

}  // namespace

// Builds a posed instance of the data: bones, then child lists, then slots, then constraints, each
// step using the ones before it. The data is referenced and not copied, so many skeletons can
// share it and it must outlive them all. Any failure recorded in ok ends in spSkeleton_dispose and
// null.
spSkeleton* spSkeleton_create(spSkeletonData* data)
{
    if (data == nullptr) return nullptr;
    spSkeleton* s = SP_NEW(spSkeleton);
    if (s == nullptr) return nullptr;
    s->data = data;
    s->scaleX = s->scaleY = 1;
    s->color = {1, 1, 1, 1};
    s->bonesCount = data->bonesCount;
    s->bones = SP_ARRAY(spBone*, data->bonesCount);
    s->slotsCount = data->slotsCount;
    s->slots = SP_ARRAY(spSlot*, data->slotsCount);
    s->drawOrder = SP_ARRAY(spSlot*, data->slotsCount);
    s->scratch = SP_ARRAY(int, data->slotsCount);
    bool ok = (s->bones != nullptr || data->bonesCount == 0) && (s->slots != nullptr || data->slotsCount == 0) &&
              (s->drawOrder != nullptr || data->slotsCount == 0) && (s->scratch != nullptr || data->slotsCount == 0);
    for (int i = 0; ok && i < data->bonesCount; ++i) {
        spBone* b = SP_NEW(spBone);
        if (b == nullptr) {
            ok = false;
            break;
        }
        b->data = data->bones[i];
        b->skeleton = s;
        // The reader puts every parent before its children.
        if (b->data->parent != nullptr) b->parent = s->bones[b->data->parent->index];
        s->bones[i] = b;
    }
    // The child lists take three passes. For a bone with three children the first pass counts to
    // 3, the second allocates three places and sets the count back to 0, and the third uses the
    // count as the write position, ending at 3 again. Children keep the order of the data.
    for (int i = 0; ok && i < data->bonesCount; ++i) {
        spBone* b = s->bones[i];
        if (b->parent != nullptr) ++b->parent->childrenCount;
    }
    for (int i = 0; ok && i < data->bonesCount; ++i) {
        spBone* b = s->bones[i];
        if (b->childrenCount > 0) {
            b->children = SP_ARRAY(spBone*, b->childrenCount);
            if (b->children == nullptr) ok = false;
            b->childrenCount = 0;
        }
    }
    for (int i = 0; ok && i < data->bonesCount; ++i) {
        spBone* b = s->bones[i];
        if (b->parent != nullptr) b->parent->children[b->parent->childrenCount++] = b;
    }
    for (int i = 0; ok && i < data->slotsCount; ++i) {
        spSlot* slot = SP_NEW(spSlot);
        if (slot == nullptr) {
            ok = false;
            break;
        }
        slot->data = data->slots[i];
        slot->bone = s->bones[slot->data->boneData->index];
        if (slot->data->darkColor != nullptr) slot->darkColor = SP_NEW(spColor);
        // The draw order starts out equal to the slot order. It holds the same pointers, so
        // disposal frees the slots through s->slots and just the array of drawOrder.
        s->slots[i] = s->drawOrder[i] = slot;
    }
    ok = ok && MakeConstraints(s);
    if (!ok) {
        spSkeleton_dispose(s);
        return nullptr;
    }
    s->root = data->bonesCount > 0 ? s->bones[0] : nullptr;
    spSkeleton_updateCache(s);
    spSkeleton_setToSetupPose(s);
    return s;
}

// Also takes a skeleton that spSkeleton_create abandoned part way, which is why both the arrays
// and their items are tested for null. The skeleton data, the skin and the attachments shown in
// the slots are not freed, as the skeleton does not own them.
void spSkeleton_dispose(spSkeleton* s)
{
    if (s == nullptr) return;
    for (int i = 0; i < s->bonesCount && s->bones != nullptr; ++i) {
        if (s->bones[i] == nullptr) continue;
        _spFree(s->bones[i]->children);
        _spFree(s->bones[i]);
    }
    for (int i = 0; i < s->slotsCount && s->slots != nullptr; ++i) {
        if (s->slots[i] == nullptr) continue;
        _spFree(s->slots[i]->darkColor);
        _spFree(s->slots[i]->deform);
        _spFree(s->slots[i]);
    }
    DisposeConstraints(s->ikConstraints, s->ikConstraintsCount);
    DisposeConstraints(s->transformConstraints, s->transformConstraintsCount);
    DisposeConstraints(s->pathConstraints, s->pathConstraintsCount);
    _spFree(s->updateCache);
    _spFree(s->updateCacheReset);
    _spFree(s->scratch);
    _spFree(s->bones);
    _spFree(s->slots);
    _spFree(s->drawOrder);
    _spFree(s);
}

void spSkeleton_setToSetupPose(const spSkeleton* s)
{
    spSkeleton_setBonesToSetupPose(s);
    spSkeleton_setSlotsToSetupPose(s);
}

// Resets the constraints' settings as well as the bones, despite the name. World transforms are
// not recomputed, so an update has to follow before drawing.
void spSkeleton_setBonesToSetupPose(const spSkeleton* s)
{
    if (s == nullptr) return;
    for (int i = 0; i < s->bonesCount; ++i) spBone_setToSetupPose(s->bones[i]);
    for (int i = 0; i < s->ikConstraintsCount; ++i) {
        spIkConstraint* c = s->ikConstraints[i];
        const spIkConstraintData* d = c->data;
        c->mix = d->mix, c->softness = d->softness, c->bendDirection = d->bendDirection;
        c->compress = d->compress, c->stretch = d->stretch;
    }
    for (int i = 0; i < s->transformConstraintsCount; ++i) {
        spTransformConstraint* c = s->transformConstraints[i];
        const spTransformConstraintData* d = c->data;
        c->rotateMix = d->rotateMix, c->translateMix = d->translateMix;
        c->scaleMix = d->scaleMix, c->shearMix = d->shearMix;
    }
    for (int i = 0; i < s->pathConstraintsCount; ++i) {
        spPathConstraint* c = s->pathConstraints[i];
        const spPathConstraintData* d = c->data;
        c->position = d->position, c->spacing = d->spacing;
        c->rotateMix = d->rotateMix, c->translateMix = d->translateMix;
    }
}

void spSkeleton_setSlotsToSetupPose(const spSkeleton* s)
{
    if (s == nullptr) return;
    for (int i = 0; i < s->slotsCount; ++i) {
        // The draw order is part of the setup pose, so any reordering by an animation is undone
        // here too.
        s->drawOrder[i] = s->slots[i];
        spSlot_setToSetupPose(s->slots[i]);
    }
}

namespace {

// Posed objects carry no name of their own, so the comparison goes through their data. The first
// match wins.
template <typename T>
T* FindPosed(T* const* items, int count, const char* name)
{
    if (items == nullptr || name == nullptr) return nullptr;
    for (int i = 0; i < count; ++i)
        if (std::strcmp(items[i]->data->name, name) == 0) return items[i];
    return nullptr;
}

}  // namespace

spBone* spSkeleton_findBone(const spSkeleton* s, const char* name)
{
    return s != nullptr ? FindPosed(s->bones, s->bonesCount, name) : nullptr;
}

spSlot* spSkeleton_findSlot(const spSkeleton* s, const char* name)
{
    return s != nullptr ? FindPosed(s->slots, s->slotsCount, name) : nullptr;
}

spIkConstraint* spSkeleton_findIkConstraint(const spSkeleton* s, const char* name)
{
    return s != nullptr ? FindPosed(s->ikConstraints, s->ikConstraintsCount, name) : nullptr;
}

spTransformConstraint* spSkeleton_findTransformConstraint(const spSkeleton* s, const char* name)
{
    return s != nullptr ? FindPosed(s->transformConstraints, s->transformConstraintsCount, name) : nullptr;
}

spPathConstraint* spSkeleton_findPathConstraint(const spSkeleton* s, const char* name)
{
    return s != nullptr ? FindPosed(s->pathConstraints, s->pathConstraintsCount, name) : nullptr;
}

// Changes the skin and swaps attachments where the new skin has a counterpart. With a null skin
// the slots keep what they show. The skin is borrowed, so it must stay alive while it is set. Call
// spSkeleton_setSlotsToSetupPose afterwards if the slots should go back to their setup
// attachments.
void spSkeleton_setSkin(spSkeleton* s, spSkin* skin)
{
    if (s == nullptr || skin == s->skin) return;
    if (skin != nullptr) {
        if (s->skin != nullptr) {
            // Slots showing an attachment of the old skin take the new one's of that name.
            for (const spSkinEntry* e = s->skin->entries; e != nullptr; e = e->next) {
                if (e->slotIndex < 0 || e->slotIndex >= s->slotsCount) continue;
                spSlot* slot = s->slots[e->slotIndex];
                // A slot that shows something else, such as an attachment of the default skin or
                // one set by hand, is left alone.
                if (slot->attachment != e->attachment) continue;
                spAttachment* a = spSkin_getAttachment(skin, e->slotIndex, e->name);
                if (a != nullptr) spSlot_setAttachment(slot, a);
            }
        } else {
            // With no previous skin there is nothing to match against, so the slots' setup
            // attachment names are looked up in the new skin. A slot for which the skin has no
            // such name keeps its attachment.
            for (int i = 0; i < s->slotsCount; ++i) {
                const char* name = s->slots[i]->data->attachmentName;
                if (name == nullptr) continue;
                spAttachment* a = spSkin_getAttachment(skin, i, name);
                if (a != nullptr) spSlot_setAttachment(s->slots[i], a);
            }
        }
    }
    s->skin = skin;
    // Skin-required bones and constraints come and go with the skin.
    spSkeleton_updateCache(s);
}

// A null name clears the skin and counts as success. An unknown name returns 0 and leaves the
// present skin set.
int spSkeleton_setSkinByName(spSkeleton* s, const char* name)
{
    if (s == nullptr) return 0;
    if (name == nullptr) {
        spSkeleton_setSkin(s, nullptr);
        return 1;
    }
    spSkin* skin = spSkeletonData_findSkin(s->data, name);
    if (skin == nullptr) return 0;
    spSkeleton_setSkin(s, skin);
    return 1;
}

// The current skin comes first and the default skin fills the gaps, so a skin needs to hold just
// the attachments in which it differs. The returned attachment is borrowed, with no reference
// added.
spAttachment* spSkeleton_getAttachmentForSlotIndex(const spSkeleton* s, int slotIndex, const char* name)
{
    if (s == nullptr || name == nullptr) return nullptr;
    if (s->skin != nullptr) {
        spAttachment* a = spSkin_getAttachment(s->skin, slotIndex, name);
        if (a != nullptr) return a;
    }
    return s->data->defaultSkin != nullptr ? spSkin_getAttachment(s->data->defaultSkin, slotIndex, name) : nullptr;
}
