// The JSON skeleton reader: bones, slots, IK, transform and path
// constraints, skins (object and list forms, with the bones and constraints
// they pose) with region, mesh, linked mesh, bounding-box, clipping, point
// and path attachments, events, and animations with bone, slot (attachment,
// colour, two-colour, deform), constraint, draw-order and event timelines.
// Every index and count met in the text is checked before use.
#include <json-c/json.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Files/Animation/SkeletonRuntime_Internal.h"

using namespace skeleton_runtime;

namespace {

// The largest vertex count a mesh may have: triangles index vertices with 16 bits.
constexpr int64_t kMostVertices = 65536;

// A linked mesh waiting for the skins to be read: its parent is named by
// skin (null: the default skin), slot and attachment name.
struct LinkedMesh {
    // Borrowed from its skin, and set to null once the parent has been applied.
    spMeshAttachment* mesh;
    // This text and parent are copies that the Reader frees.
    char* skin;
    int slotIndex;
    char* parent;
    // Whether the mesh follows the deform keys of its parent or takes its own.
    bool inheritDeform;
};

// The state of one read, passed to each reading function. It owns the list of linked meshes but
// not data, which the entry point returns or disposes of.
struct Reader {
    spSkeletonJson* json;
    spSkeletonData* data;
    // Stays set once a failure is reported. ReadSkin uses it to tell a failed attachment from one
    // of an unknown kind, as both come back as null.
    bool failed = false;
    LinkedMesh* linked = nullptr;
    int linkedCount = 0, linkedCapacity = 0;

    // Frees the copied names and the list; the meshes themselves belong to the skins.
    ~Reader()
    {
        for (int i = 0; i < linkedCount; ++i) {
            _spFree(linked[i].skin);
            _spFree(linked[i].parent);
        }
        _spFree(linked);
    }

    // Records the first failure and ignores later ones, so the message closest to the cause
    // survives. The text is cut at 511 characters, and json->error owns its copy, so name may go
    // away afterwards.
    void Fail(const char* what, const char* name)
    {
        if (failed) return;
        failed = true;
        char text[512];
        std::snprintf(text, sizeof text, "%s%s", what, name != nullptr ? name : "");
        _spFree(json->error);
        json->error = CopyText(text);
        ReportError(text);
    }
};

// Null when o is no object, when the key is absent, and for a JSON null, which json-c also hands
// out as a null pointer. The value found still belongs to o and must not be released.
json_object* Get(json_object* o, const char* key)
{
    json_object* v = nullptr;
    return o != nullptr && json_object_is_type(o, json_type_object) && json_object_object_get_ex(o, key, &v) ? v
                                                                                                            : nullptr;
}

// json-c keeps whole numbers and reals as separate types, so 1 and 1.0 must both pass here.
bool IsNumber(json_object* v)
{
    return v != nullptr && (json_object_is_type(v, json_type_double) || json_object_is_type(v, json_type_int));
}

// Whether a number fits a float: a larger one would become infinite.
bool FitsFloat(double d) { return std::isfinite(d) && std::fabs(d) <= double(FLT_MAX); }

// The fallback also stands in for a value of the wrong type and for a number too large for a
// float, such as 1e39, so no infinity gets into the skeleton.
float Float(json_object* o, const char* key, float fallback)
{
    json_object* v = Get(o, key);
    if (!IsNumber(v)) return fallback;
    const double d = json_object_get_double(v);
    return FitsFloat(d) ? float(d) : fallback;
}

// A real as an int, saturating at the int range (truncated toward 0; NaN gives 0).
int SaturatedInt(double d)
{
    // Only NaN differs from itself.
    if (!(d == d)) return 0;
    // The limits are tested before the cast, because casting a real outside the int range is
    // undefined. 1e12 becomes INT32_MAX and -2.7 becomes -2.
    if (d >= double(INT32_MAX)) return INT32_MAX;
    if (d <= double(INT32_MIN)) return INT32_MIN;
    return int(d);
}

int Int(json_object* o, const char* key, int fallback)
{
    json_object* v = Get(o, key);
    if (!IsNumber(v)) return fallback;
    if (!json_object_is_type(v, json_type_int)) return SaturatedInt(json_object_get_double(v));
    // Whole numbers are read with 64 bits and clamped, so 5000000000 gives INT32_MAX and does not
    // wrap to a small value that could pass a range check.
    return int(std::clamp<int64_t>(json_object_get_int64(v), INT32_MIN, INT32_MAX));
}

bool Bool(json_object* o, const char* key, bool fallback)
{
    json_object* v = Get(o, key);
    return v != nullptr && json_object_is_type(v, json_type_boolean) ? json_object_get_boolean(v) != 0 : fallback;
}

// A switch written as true/false or as a number (non-zero is true).
bool Flag(json_object* o, const char* key, bool fallback)
{
    json_object* v = Get(o, key);
    if (IsNumber(v)) return json_object_get_double(v) != 0;
    return Bool(o, key, fallback);
}

// The text belongs to the JSON tree, which is released at the end of the read. Whatever outlives
// the read has to be copied with CopyText.
const char* String(json_object* o, const char* key, const char* fallback)
{
    json_object* v = Get(o, key);
    return v != nullptr && json_object_is_type(v, json_type_string) ? json_object_get_string(v) : fallback;
}

json_object* Array(json_object* o, const char* key)
{
    json_object* v = Get(o, key);
    return v != nullptr && json_object_is_type(v, json_type_array) ? v : nullptr;
}

// Null counts as empty, so an absent list and an empty one take the same path in the callers.
int Length(json_object* array) { return array != nullptr ? int(json_object_array_length(array)) : 0; }

// A timeline's key list; null when absent or empty: an empty list keys nothing.
json_object* Keys(json_object* o, const char* key)
{
    json_object* keys = Array(o, key);
    return Length(keys) > 0 ? keys : nullptr;
}

float ArrayFloat(json_object* array, int i)
{
    // An entry that is no number, or does not fit a float, reads as 0 and still takes its place,
    // so the entries after it do not shift.
    json_object* v = json_object_array_get_idx(array, size_t(i));
    const double d = IsNumber(v) ? json_object_get_double(v) : 0;
    return FitsFloat(d) ? float(d) : 0;
}

// A count or an index in an array of numbers; out of range it saturates, so
// that the caller's range check refuses it.
int ArrayInt(json_object* array, int i)
{
    // Going through a real keeps 1e12 large: it saturates to INT32_MAX, which a test such as index
    // >= count then catches.
    json_object* v = json_object_array_get_idx(array, size_t(i));
    return IsNumber(v) ? SaturatedInt(json_object_get_double(v)) : 0;
}

// A character that is no hex digit counts as 0 and is not reported.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// "RRGGBBAA" (or "RRGGBB" with alpha 1); the fallback when absent.
spColor Colour(json_object* o, const char* key, spColor fallback)
{
    const char* hex = String(o, key, nullptr);
    if (hex == nullptr) return fallback;
    const size_t n = std::strlen(hex);
    // A text of another length is treated like an absent one.
    if (n != 6 && n != 8) return fallback;
    float c[4] = {1, 1, 1, 1};
    // Two digits per channel: "FF8000" gives red 255/255 = 1, green 128/255 = about 0.5 and blue
    // 0, with alpha left at 1.
    for (size_t i = 0; i < n / 2; ++i) c[i] = float(HexDigit(hex[2 * i]) * 16 + HexDigit(hex[2 * i + 1])) / 255.0f;
    return {c[0], c[1], c[2], c[3]};
}

// Reads "vertices" for vertexCount vertices: plain x, y pairs, or weighted
// entries whose bone indices must name bones.
bool ReadVertices(Reader& r, json_object* map, spVertexAttachment* v, int vertexCount)
{
    json_object* vertices = Array(map, "vertices");
    const int n = Length(vertices);
    // Checked before the count is doubled below, so the product cannot overflow. The limit also
    // keeps the triangle indices of a mesh within 16 bits.
    if (vertexCount < 0 || vertexCount > kMostVertices) return r.Fail("Vertex count out of range: ", v->super.name), false;
    v->worldVerticesLength = vertexCount * 2;
    const float scale = r.json->scale;
    // The length alone tells the two forms apart: 4 vertices with 8 numbers are plain, with
    // another number they are weighted. No vertices and no numbers is valid too and leaves the
    // array null.
    if (n == vertexCount * 2) {
        v->verticesCount = n;
        v->vertices = SP_ARRAY(float, n);
        if (n > 0 && v->vertices == nullptr) return r.Fail("Out of memory reading ", v->super.name), false;
        for (int i = 0; i < n; ++i) v->vertices[i] = ArrayFloat(vertices, i) * scale;
        return true;
    }
    // Weighted: for each vertex a bone count, then (bone, x, y, weight) per bone.
    int bonesCount = 0, floatsCount = 0;
    // The first pass only measures and checks that the entries fit in the list. The second can
    // then read without bounds checks into arrays of the exact size.
    for (int i = 0, vertex = 0; vertex < vertexCount; ++vertex) {
        if (i >= n) return r.Fail("Vertices do not match the vertex count: ", v->super.name), false;
        const int count = ArrayInt(vertices, i);
        // Worked out with 64 bits, since count may be as large as INT32_MAX. A vertex on two bones
        // takes 1 + 2 * 4 = 9 numbers.
        if (count < 0 || int64_t(i) + 1 + int64_t(count) * 4 > n)
            return r.Fail("Vertices do not match the vertex count: ", v->super.name), false;
        // The bones array holds each vertex's count followed by its bone indices, and the vertices
        // array x, y and weight per bone. A vertex on two bones adds 3 ints and 6 floats.
        bonesCount += count + 1;
        floatsCount += count * 3;
        i += 1 + count * 4;
    }
    v->bones = SP_ARRAY(int, bonesCount);
    v->vertices = SP_ARRAY(float, floatsCount);
    // SP_ARRAY gives null for a size of 0 as well, so null means out of memory only when something
    // was to be stored.
    if ((bonesCount > 0 && v->bones == nullptr) || (floatsCount > 0 && v->vertices == nullptr))
        return r.Fail("Out of memory reading ", v->super.name), false;
    v->bonesCount = bonesCount;
    v->verticesCount = floatsCount;
    int b = 0, f = 0;
    for (int i = 0, vertex = 0; vertex < vertexCount; ++vertex) {
        const int count = ArrayInt(vertices, i++);
        v->bones[b++] = count;
        for (int k = 0; k < count; ++k) {
            const int bone = ArrayInt(vertices, i);
            // The bones have all been read by now, as ReadSkeleton reads the skins after them, so
            // bonesCount is final.
            if (bone < 0 || bone >= r.data->bonesCount)
                return r.Fail("Vertex bone out of range: ", v->super.name), false;
            v->bones[b++] = bone;
            v->vertices[f++] = ArrayFloat(vertices, i + 1) * scale;
            v->vertices[f++] = ArrayFloat(vertices, i + 2) * scale;
            // The weight is a portion, so unlike x and y it is not scaled.
            v->vertices[f++] = ArrayFloat(vertices, i + 3);
            i += 4;
        }
    }
    return true;
}

// Makes one attachment through the loader and fills in what its kind reads. Null means either an
// unknown kind, which is no error, or a failure already reported, so the caller has to look at
// r.failed first.
spAttachment* ReadAttachment(Reader& r, json_object* map, spSkin* skin, int slotIndex, const char* key)
{
    // The names fall back in a chain: the path to the name, and the name to the key in the skin's
    // map.
    const char* name = String(map, "name", key);
    const char* path = String(map, "path", name);
    const char* typeName = String(map, "type", "region");
    spAttachmentType type;
    if (std::strcmp(typeName, "region") == 0)
        type = SP_ATTACHMENT_REGION;
    else if (std::strcmp(typeName, "mesh") == 0)
        type = SP_ATTACHMENT_MESH;
    else if (std::strcmp(typeName, "boundingbox") == 0)
        type = SP_ATTACHMENT_BOUNDING_BOX;
    else if (std::strcmp(typeName, "clipping") == 0)
        type = SP_ATTACHMENT_CLIPPING;
    else if (std::strcmp(typeName, "point") == 0)
        type = SP_ATTACHMENT_POINT;
    else if (std::strcmp(typeName, "path") == 0)
        type = SP_ATTACHMENT_PATH;
    else if (std::strcmp(typeName, "linkedmesh") == 0)
        type = SP_ATTACHMENT_LINKED_MESH;
    else
        return nullptr;  // unknown kinds are read past
    spAttachmentLoader* loader = r.json->attachmentLoader;
    spAttachment* a = spAttachmentLoader_createAttachment(loader, skin, type, name, path);
    // A message left by the loader is preferred, as it knows why the attachment could not be made.
    if (a == nullptr) {
        r.Fail(loader->error1 != nullptr ? loader->error1 : "Attachment not made: ",
               loader->error2 != nullptr ? loader->error2 : name);
        return nullptr;
    }
    const float scale = r.json->scale;
    // Cleared only after the reader has reported a failure; the attachment is then disposed of
    // after the switch.
    bool ok = true;
    switch (type) {
    case SP_ATTACHMENT_REGION: {
        auto* region = reinterpret_cast<spRegionAttachment*>(a);
        // Positions and sizes are lengths and follow the skeleton's scale. scaleX, scaleY and the
        // rotation do not depend on units and stay as written.
        region->x = Float(map, "x", 0) * scale;
        region->y = Float(map, "y", 0) * scale;
        region->scaleX = Float(map, "scaleX", 1);
        region->scaleY = Float(map, "scaleY", 1);
        region->rotation = Float(map, "rotation", 0);
        region->width = Float(map, "width", 32) * scale;
        region->height = Float(map, "height", 32) * scale;
        region->color = Colour(map, "color", {1, 1, 1, 1});
        // Comes after the fields above, because the corner offsets are worked out from them.
        spRegionAttachment_updateOffset(region);
        break;
    }
    case SP_ATTACHMENT_MESH: {
        auto* mesh = reinterpret_cast<spMeshAttachment*>(a);
        mesh->color = Colour(map, "color", {1, 1, 1, 1});
        mesh->width = Float(map, "width", 0) * scale;
        mesh->height = Float(map, "height", 0) * scale;
        json_object* uvs = Array(map, "uvs");
        // A mesh has no vertex count of its own in the text; it follows from the uvs, so 8 numbers
        // mean 4 vertices.
        const int uvCount = Length(uvs);
        if (uvCount % 2 != 0) {
            r.Fail("Mesh uvs are not pairs: ", name);
            ok = false;
            break;
        }
        // Also rejects more than 65536 vertices, which is what makes the cast of the triangle
        // indices below lossless.
        if (!ReadVertices(r, map, &mesh->super, uvCount / 2)) {
            ok = false;
            break;
        }
        mesh->regionUVs = SP_ARRAY(float, uvCount);
        // The array is null for a mesh without uvs as well as when memory runs out; the loop then
        // does nothing.
        for (int i = 0; mesh->regionUVs != nullptr && i < uvCount; ++i) mesh->regionUVs[i] = ArrayFloat(uvs, i);
        json_object* triangles = Array(map, "triangles");
        const int t = Length(triangles);
        if (t % 3 != 0) {
            r.Fail("Mesh triangles are not triples: ", name);
            ok = false;
            break;
        }
        mesh->triangles = SP_ARRAY(unsigned short, t);
        // Taken from the array that was really made, so the count cannot promise indices that are
        // not there.
        mesh->trianglesCount = mesh->triangles != nullptr ? t : 0;
        for (int i = 0; i < mesh->trianglesCount; ++i) {
            const int index = ArrayInt(triangles, i);
            // An index past the last vertex would make the users of the mesh read beyond its
            // arrays. For 4 vertices 0 to 3 pass, and a saturated index fails.
            if (index < 0 || index >= uvCount / 2) {
                r.Fail("Mesh triangle index out of range: ", name);
                ok = false;
                break;
            }
            mesh->triangles[i] = static_cast<unsigned short>(index);
        }
        // The hull is a count of the mesh's vertices.
        mesh->hullLength = std::clamp(Int(map, "hull", 0), 0, uvCount / 2) * 2;
        // Needs the region uvs, so it follows them.
        spMeshAttachment_updateUVs(mesh);
        break;
    }
    case SP_ATTACHMENT_BOUNDING_BOX: {
        auto* box = reinterpret_cast<spBoundingBoxAttachment*>(a);
        // Without a colour in the text, the one the loader gave the attachment stays.
        box->color = Colour(map, "color", box->color);
        // With no uvs to count, the kinds made of bare vertices state their vertex count. A
        // missing one reads as 0.
        ok = ReadVertices(r, map, &box->super, Int(map, "vertexCount", 0));
        break;
    }
    case SP_ATTACHMENT_CLIPPING: {
        auto* clip = reinterpret_cast<spClippingAttachment*>(a);
        clip->color = Colour(map, "color", clip->color);
        if (const char* end = String(map, "end", nullptr); end != nullptr) {
            // The slot can be looked up at once, since the slots are read before the skins.
            clip->endSlot = spSkeletonData_findSlot(r.data, end);
            if (clip->endSlot == nullptr) {
                r.Fail("Clipping end slot not found: ", end);
                ok = false;
                break;
            }
        }
        ok = ReadVertices(r, map, &clip->super, Int(map, "vertexCount", 0));
        break;
    }
    case SP_ATTACHMENT_POINT: {
        auto* point = reinterpret_cast<spPointAttachment*>(a);
        point->x = Float(map, "x", 0) * scale;
        point->y = Float(map, "y", 0) * scale;
        point->rotation = Float(map, "rotation", 0);
        point->color = Colour(map, "color", point->color);
        break;
    }
    case SP_ATTACHMENT_PATH: {
        auto* path = reinterpret_cast<spPathAttachment*>(a);
        path->closed = Bool(map, "closed", false);
        path->constantSpeed = Bool(map, "constantSpeed", true);
        path->color = Colour(map, "color", path->color);
        const int vertexCount = Int(map, "vertexCount", 0);
        // A path's vertices may be plain or weighted, like those of a mesh.
        ok = ReadVertices(r, map, &path->super, vertexCount);
        json_object* lengths = Array(map, "lengths");
        path->lengthsLength = Length(lengths);
        path->lengths = SP_ARRAY(float, path->lengthsLength);
        // Keeps length and array in step when there are no lengths or no memory.
        if (path->lengths == nullptr) path->lengthsLength = 0;
        for (int i = 0; i < path->lengthsLength; ++i) path->lengths[i] = ArrayFloat(lengths, i) * scale;
        break;
    }
    case SP_ATTACHMENT_LINKED_MESH: {
        auto* mesh = reinterpret_cast<spMeshAttachment*>(a);
        mesh->color = Colour(map, "color", {1, 1, 1, 1});
        mesh->width = Float(map, "width", 0) * scale;
        mesh->height = Float(map, "height", 0) * scale;
        const char* parent = String(map, "parent", nullptr);
        // A linked mesh has no vertices of its own, so without a parent it could not be completed.
        if (parent == nullptr) {
            r.Fail("Linked mesh without a parent: ", name);
            ok = false;
            break;
        }
        // Grows from 8 places by doubling. r.linked is replaced only on success, so the Reader
        // still frees the old list after a failure.
        if (r.linkedCount == r.linkedCapacity) {
            const int grown = std::max(8, r.linkedCapacity * 2);
            auto* items = static_cast<LinkedMesh*>(_spRealloc(r.linked, sizeof(LinkedMesh) * size_t(grown)));
            if (items == nullptr) {
                r.Fail("Out of memory reading ", name);
                ok = false;
                break;
            }
            r.linked = items;
            r.linkedCapacity = grown;
        }
        // Unresolved until its parent is found (see ResolveLinkedMeshes).
        mesh->super.worldVerticesLength = -1;
        // The parent may be in a skin that has not been read yet, so the lookup waits for
        // ResolveLinkedMeshes.
        r.linked[r.linkedCount++] = {mesh, CopyText(String(map, "skin", nullptr)), slotIndex, CopyText(parent),
                                     Flag(map, "deform", true)};
        break;
    }
    }
    // An entry joins r.linked only as the last step of a successful read, so the list does not
    // point at an attachment disposed of here.
    if (!ok) {
        spAttachment_dispose(a);
        return nullptr;
    }
    return a;
}

// The items of a list of names, each found by find; false (after the
// reader's failure) for a name find does not know.
template <typename T, typename Find>
bool ReadNames(Reader& r, json_object* names, const char* what, T**& items, int& count, Find find)
{
    const int n = Length(names);
    // An absent or empty list is fine and leaves items unset.
    if (n == 0) return true;
    items = SP_ARRAY(T*, n);
    if (items == nullptr) return r.Fail("Out of memory reading ", what), false;
    for (int i = 0; i < n; ++i) {
        json_object* v = json_object_array_get_idx(names, size_t(i));
        const char* name = v != nullptr && json_object_is_type(v, json_type_string) ? json_object_get_string(v) : "";
        T* item = find(r.data, name);
        if (item == nullptr) return r.Fail(what, name), false;
        // count moves on only for an item that was found, so after a failure it covers just the
        // filled places.
        items[count++] = item;
    }
    return true;
}

// One skin: the skin-required bones and constraints it lists (the list form
// only), and its map of slot name -> { attachment key -> attachment }.
bool ReadSkin(Reader& r, const char* name, json_object* slots, json_object* lists)
{
    // Reads one skin in either form; lists is null for the object form, which has no bones or
    // constraints of its own. The skin is created and listed first, so that a failure further down
    // leaves it to the data's disposal.
    spSkin* skin = spSkin_create(name);
    if (skin == nullptr) return r.Fail("Out of memory reading skin ", name), false;
    // There is room without a check, because ReadSkeleton sized the array by the number of skins
    // in the text.
    r.data->skins[r.data->skinsCount++] = skin;
    if (std::strcmp(name, "default") == 0) r.data->defaultSkin = skin;
    if (lists != nullptr &&
        (!ReadNames(r, Array(lists, "bones"), "Skin bone not found: ", skin->bones, skin->bonesCount,
                    spSkeletonData_findBone) ||
         !ReadNames(r, Array(lists, "ik"), "Skin IK constraint not found: ", skin->ikConstraints,
                    skin->ikConstraintsCount, spSkeletonData_findIkConstraint) ||
         !ReadNames(r, Array(lists, "transform"), "Skin transform constraint not found: ",
                    skin->transformConstraints, skin->transformConstraintsCount,
                    spSkeletonData_findTransformConstraint) ||
         !ReadNames(r, Array(lists, "path"), "Skin path constraint not found: ", skin->pathConstraints,
                    skin->pathConstraintsCount, spSkeletonData_findPathConstraint)))
        return false;
    // A skin without attachments is valid.
    if (slots == nullptr || !json_object_is_type(slots, json_type_object)) return true;
    json_object_object_foreach(slots, slotName, attachments)
    {
        const int slotIndex = spSkeletonData_findSlotIndex(r.data, slotName);
        if (slotIndex < 0) return r.Fail("Skin slot not found: ", slotName), false;
        // A slot entry that is no object is passed over, while an unknown slot name above is an
        // error.
        if (!json_object_is_type(attachments, json_type_object)) continue;
        json_object_object_foreach(attachments, key, map)
        {
            spAttachment* a = ReadAttachment(r, map, skin, slotIndex, key);
            // Must come before the null test, since a null without a failure only means that the
            // kind is unknown and the entry is skipped.
            if (r.failed) return false;
            if (a == nullptr) continue;
            spSkin_setAttachment(skin, slotIndex, key, a);
            // The skin holds it now (a linked mesh waiting for its parent must not be gone).
            if (spSkin_getAttachment(skin, slotIndex, key) != a) return r.Fail("Out of memory reading skin ", name), false;
        }
    }
    return true;
}

skeleton_runtime::Curve ReadCurve(json_object* key)
{
    // The default for a key without a curve, and for a curve text other than "stepped".
    skeleton_runtime::Curve c{CURVE_LINEAR, 0, 0, 1, 1};
    json_object* curve = Get(key, "curve");
    if (curve == nullptr) return c;
    if (json_object_is_type(curve, json_type_string)) {
        if (std::strcmp(json_object_get_string(curve), "stepped") == 0) c.type = CURVE_STEPPED;
    } else if (json_object_is_type(curve, json_type_array) && Length(curve) >= 4) {
        c = {CURVE_BEZIER, ArrayFloat(curve, 0), ArrayFloat(curve, 1), ArrayFloat(curve, 2), ArrayFloat(curve, 3)};
    } else if (IsNumber(curve)) {
        c = {CURVE_BEZIER, float(json_object_get_double(curve)), Float(key, "c2", 0), Float(key, "c3", 1),
             Float(key, "c4", 1)};
    }
    // cx1 and cx2 lie on the time axis. Within 0..1 the curve cannot run backwards in time, so
    // each moment has one value; 1.4 becomes 1. The y values stay free, so a curve may overshoot
    // its keys.
    c.cx1 = std::clamp(c.cx1, 0.0f, 1.0f);
    c.cx2 = std::clamp(c.cx2, 0.0f, 1.0f);
    return c;
}

// Makes a timeline with zeroed keys. Each key takes 1 + valuesPerKey floats, so three keys of x, y
// need 9. A count of 0 gives null just as a lack of memory does, so callers pass non-empty lists
// only.
spTimeline* NewTimeline(TimelineKind kind, int target, int keys, int valuesPerKey)
{
    spTimeline* t = SP_NEW(spTimeline);
    if (t == nullptr) return nullptr;
    t->kind = kind;
    t->target = target;
    t->valuesPerKey = valuesPerKey;
    t->keys = SP_ARRAY(float, int64_t(keys) * (1 + valuesPerKey));
    t->curves = SP_ARRAY(skeleton_runtime::Curve, keys);
    if (t->keys == nullptr || t->curves == nullptr) {
        Timeline_dispose(t);
        return nullptr;
    }
    // Set once both arrays exist, so a timeline given up above is disposed of with no keys.
    t->keysCount = keys;
    return t;
}

// Collects the timelines of one animation and its duration, the latest key time. It has no
// destructor: on success the array passes to the animation, and on failure Dispose must be called.
struct TimelineList {
    spTimeline** items = nullptr;
    int count = 0, capacity = 0;
    float duration = 0;

    // Takes the timeline over: if the list cannot grow, it is disposed of here. Null gives false,
    // so a timeline that could not be made is reported by the same test in the caller.
    bool Add(spTimeline* t)
    {
        if (t == nullptr) return false;
        if (count == capacity) {
            const int grown = capacity == 0 ? 8 : capacity * 2;
            auto* items2 = static_cast<spTimeline**>(_spRealloc(items, sizeof(spTimeline*) * size_t(grown)));
            if (items2 == nullptr) {
                Timeline_dispose(t);
                return false;
            }
            items = items2;
            capacity = grown;
        }
        items[count++] = t;
        // The last key's time is also the latest, as times ascend. With two values per key and
        // three keys it is keys[6]. Timelines added before their times are filled in have to raise
        // duration themselves.
        if (t->keysCount > 0) duration = std::max(duration, t->keys[(t->keysCount - 1) * (1 + t->valuesPerKey)]);
        return true;
    }
    void Dispose()
    {
        for (int i = 0; i < count; ++i) Timeline_dispose(items[i]);
        _spFree(items);
    }
};

// Keys of a numeric timeline: per key its "time", valuesPerKey values that
// fill(key, values) reads, and its curve.
template <typename Fill>
spTimeline* ReadKeys(json_object* keys, TimelineKind kind, int target, int valuesPerKey, Fill fill)
{
    const int count = Length(keys);
    spTimeline* t = NewTimeline(kind, target, count, valuesPerKey);
    if (t == nullptr) return nullptr;
    float last = 0;
    for (int i = 0; i < count; ++i) {
        json_object* key = json_object_array_get_idx(keys, size_t(i));
        // The key's time comes first and its values follow, hence the k + 1 handed to fill.
        float* k = t->keys + i * (1 + valuesPerKey);
        // Keys keep ascending time whatever the text says.
        k[0] = last = std::max(last, Float(key, "time", 0));
        fill(key, k + 1);
        t->curves[i] = ReadCurve(key);
    }
    return t;
}

// Keys of a numeric timeline: "time" and up to two named values.
spTimeline* ReadValues(json_object* keys, TimelineKind kind, int target, const char* n1, const char* alt1,
                       const char* n2, float fallback, float scale)
{
    // Reads one value per key, or two when n2 is given. alt1 is a second spelling of the first
    // value, used when n1 is missing; the fallback applies when both are. The scale is applied to
    // the fallback too.
    return ReadKeys(keys, kind, target, n2 != nullptr ? 2 : 1, [&](json_object* key, float* v) {
        v[0] = Float(key, n1, alt1 != nullptr ? Float(key, alt1, fallback) : fallback) * scale;
        if (n2 != nullptr) v[1] = Float(key, n2, fallback) * scale;
    });
}

// { constraint name: keys } of one constraint kind; find gives the index.
template <typename Find, typename Read>
bool ReadConstraintTimelines(Reader& r, json_object* map, const char* what, Find find, Read read)
{
    // Not having timelines of this kind is no failure.
    if (map == nullptr || !json_object_is_type(map, json_type_object)) return true;
    json_object_object_foreach(map, name, timelines)
    {
        const int index = find(name);
        if (index < 0) return r.Fail(what, name), false;
        // read has reported its own failure by then.
        if (!read(index, timelines)) return false;
    }
    return true;
}

// Turns an item found by name into its place in the list. A name that was not found arrives as
// null, which matches no item and gives -1.
template <typename T>
int IndexOf(T* const* items, int count, const T* item)
{
    for (int i = 0; i < count; ++i)
        if (items[i] == item) return i;
    return -1;
}

// { skin: { slot: { attachment: keys } } }: vertex changes from setup of a
// run of the attachment's deform floats.
bool ReadDeform(Reader& r, TimelineList& list, json_object* deform, const char* animation)
{
    // Makes one timeline per deformed attachment. Failures are only reported here, and
    // ReadAnimation disposes of the list.
    if (deform == nullptr || !json_object_is_type(deform, json_type_object)) return true;
    const float scale = r.json->scale;
    json_object_object_foreach(deform, skinName, slots)
    {
        const spSkin* skin = spSkeletonData_findSkin(r.data, skinName);
        if (skin == nullptr) return r.Fail("Deform skin not found: ", skinName), false;
        if (!json_object_is_type(slots, json_type_object)) continue;
        json_object_object_foreach(slots, slotName, attachments)
        {
            const int slot = spSkeletonData_findSlotIndex(r.data, slotName);
            if (slot < 0) return r.Fail("Slot not found: ", slotName), false;
            if (!json_object_is_type(attachments, json_type_object)) continue;
            json_object_object_foreach(attachments, attachmentName, keys)
            {
                // The linked meshes have been resolved before the animations are read, so the
                // attachment's deform length below is known.
                const spAttachment* a = spSkin_getAttachment(skin, slot, attachmentName);
                // Regions and points have no vertices to change, and the cast below relies on
                // their being ruled out.
                if (a == nullptr || a->type == SP_ATTACHMENT_REGION || a->type == SP_ATTACHMENT_POINT)
                    return r.Fail("Deform attachment not found: ", attachmentName), false;
                const int count = json_object_is_type(keys, json_type_array) ? Length(keys) : 0;
                if (count == 0) continue;
                auto* v = reinterpret_cast<spVertexAttachment*>(const_cast<spAttachment*>(a));
                const int64_t length = spVertexAttachment_deformLength(v);
                // No values per key: keys holds just the times, and the changes go to deforms.
                spTimeline* t = NewTimeline(TIMELINE_DEFORM, slot, count, 0);
                if (t != nullptr) t->deforms = SP_ARRAY(DeformKey, count);
                if (t == nullptr || t->deforms == nullptr || !list.Add(t)) {
                    if (t != nullptr && t->deforms == nullptr) Timeline_dispose(t);
                    return r.Fail("Out of memory reading animation ", animation), false;
                }
                t->attachment = v;
                float last = 0;
                for (int i = 0; i < count; ++i) {
                    json_object* key = json_object_array_get_idx(keys, size_t(i));
                    // A time that goes back is lifted to the one before: 0, 2, 1 is stored as 0,
                    // 2, 2.
                    t->keys[i] = last = std::max(last, Float(key, "time", 0));
                    t->curves[i] = ReadCurve(key);
                    json_object* values = Array(key, "vertices");
                    const int n = Length(values);
                    // The zeroed entry in deforms already says that nothing changes.
                    if (n == 0) continue;  // the setup vertices
                    const int offset = Int(key, "offset", 0);
                    // Added with 64 bits, so a saturated offset cannot wrap. Six numbers at offset
                    // 4 need a deform length of at least 10.
                    if (offset < 0 || offset + int64_t(n) > length)
                        return r.Fail("Deform vertices out of range: ", attachmentName), false;
                    DeformKey& k = t->deforms[i];
                    k.values = SP_ARRAY(float, n);
                    if (k.values == nullptr) return r.Fail("Out of memory reading animation ", animation), false;
                    k.offset = offset;
                    // Set together with values, so the run that the key names has been checked and
                    // allocated.
                    k.count = n;
                    // Changes of position are lengths, so they scale like the vertices they are
                    // added to.
                    for (int j = 0; j < n; ++j) k.values[j] = ArrayFloat(values, j) * scale;
                }
                // The list saw this timeline while its times were still 0, so the duration is
                // raised here.
                list.duration = std::max(list.duration, last);
            }
        }
    }
    return true;
}

// [ { "time", "offsets": [ { "slot", "offset" } ] } ]: each key's moved
// slots, in ascending slot order, each to a place of its own.
bool ReadDrawOrder(Reader& r, TimelineList& list, json_object* keys, const char* animation)
{
    // Checks the moves of each key completely, so that whoever applies the key can place the slots
    // without further tests.
    const int count = Length(keys);
    if (count == 0) return true;
    const int slots = r.data->slotsCount;
    spTimeline* t = NewTimeline(TIMELINE_DRAW_ORDER, -1, count, 0);
    if (t != nullptr) t->drawOrders = SP_ARRAY(DrawOrderKey, count);
    if (t == nullptr || t->drawOrders == nullptr || !list.Add(t)) {
        if (t != nullptr && t->drawOrders == nullptr) Timeline_dispose(t);
        return r.Fail("Out of memory reading animation ", animation), false;
    }
    float last = 0;
    for (int i = 0; i < count; ++i) {
        json_object* key = json_object_array_get_idx(keys, size_t(i));
        t->keys[i] = last = std::max(last, Float(key, "time", 0));
        json_object* offsets = Array(key, "offsets");
        const int n = Length(offsets);
        // With no moves the key's count stays 0, and the time alone is kept.
        if (n == 0) continue;  // the setup order
        DrawOrderKey& k = t->drawOrders[i];
        // Pairs of slot and new place, so three moves need 6 ints.
        k.moves = SP_ARRAY(int, int64_t(n) * 2);
        // Scratch copy of the places alone, which the check for duplicates can sort without
        // disturbing moves.
        int* places = SP_ARRAY(int, n);
        if (k.moves == nullptr || places == nullptr) {
            _spFree(places);
            return r.Fail("Out of memory reading animation ", animation), false;
        }
        bool ok = true;
        for (int m = 0, previous = -1; ok && m < n; ++m) {
            json_object* move = json_object_array_get_idx(offsets, size_t(m));
            const char* slotName = String(move, "slot", "");
            const int slot = spSkeletonData_findSlotIndex(r.data, slotName);
            if (slot < 0) {
                r.Fail("Slot not found: ", slotName);
                ok = false;
            } else if (slot <= previous) {
                r.Fail("Draw order offsets out of slot order: ", slotName);
                ok = false;
            } else {
                // The offset is relative to the slot's setup place: slot 3 with offset -2 goes to
                // place 1. The sum has 64 bits, since the offset may be saturated.
                const int64_t place = int64_t(slot) + Int(move, "offset", 0);
                if (place < 0 || place >= slots) {
                    r.Fail("Draw order offset out of range: ", slotName);
                    ok = false;
                } else {
                    previous = slot;
                    k.moves[2 * m] = slot;
                    k.moves[2 * m + 1] = places[m] = int(place);
                    // Raised with each pair written, so after a failure it covers only complete
                    // pairs.
                    k.count = m + 1;
                }
            }
        }
        if (ok) {
            std::sort(places, places + n);
            // Sorting puts equal places side by side. Slot 1 moved by 1 and slot 2 moved by 0 both
            // land on place 2 and are refused.
            if (std::adjacent_find(places, places + n) != places + n) {
                r.Fail("Draw order offsets put two slots in one place in animation ", animation);
                ok = false;
            }
        }
        // Freed before the test, so both ways out release it.
        _spFree(places);
        if (!ok) return false;
    }
    // Needed because the times were filled in after the timeline had joined the list.
    list.duration = std::max(list.duration, last);
    return true;
}

// Gathers the timelines in a fixed order: bones, slots, constraints, deforms, draw order, events.
// out is written only on success; on failure the timelines collected so far are disposed of.
bool ReadAnimation(Reader& r, const char* name, json_object* map, spAnimation** out)
{
    TimelineList list;
    // For failures found in this function itself. Those inside the helpers below are already
    // reported, and their clean-up follows the chain.
    auto fail = [&](const char* what, const char* which) {
        list.Dispose();
        r.Fail(what, which);
        return false;
    };
    if (json_object* bones = Get(map, "bones"); bones != nullptr && json_object_is_type(bones, json_type_object)) {
        json_object_object_foreach(bones, boneName, timelines)
        {
            const int bone = spSkeletonData_findBoneIndex(r.data, boneName);
            if (bone < 0) return fail("Bone not found: ", boneName);
            // Angles do not depend on the skeleton's size, so their factor is 1. The value is
            // looked up as "angle" first and then as "value".
            if (json_object* k = Keys(timelines, "rotate"); k != nullptr)
                if (!list.Add(ReadValues(k, TIMELINE_ROTATE, bone, "angle", "value", nullptr, 0, 1)))
                    return fail("Out of memory reading animation ", name);
            // Offsets in skeleton units, so they take the reader's scale.
            if (json_object* k = Keys(timelines, "translate"); k != nullptr)
                if (!list.Add(ReadValues(k, TIMELINE_TRANSLATE, bone, "x", nullptr, "y", 0, r.json->scale)))
                    return fail("Out of memory reading animation ", name);
            // A missing axis means 1, not 0, which would flatten the bone.
            if (json_object* k = Keys(timelines, "scale"); k != nullptr)
                if (!list.Add(ReadValues(k, TIMELINE_SCALE, bone, "x", nullptr, "y", 1, 1)))
                    return fail("Out of memory reading animation ", name);
            if (json_object* k = Keys(timelines, "shear"); k != nullptr)
                if (!list.Add(ReadValues(k, TIMELINE_SHEAR, bone, "x", nullptr, "y", 0, 1)))
                    return fail("Out of memory reading animation ", name);
        }
    }
    if (json_object* slots = Get(map, "slots"); slots != nullptr && json_object_is_type(slots, json_type_object)) {
        json_object_object_foreach(slots, slotName, timelines)
        {
            const int slot = spSkeletonData_findSlotIndex(r.data, slotName);
            if (slot < 0) return fail("Slot not found: ", slotName);
            if (json_object* keys = Keys(timelines, "attachment"); keys != nullptr) {
                const int count = Length(keys);
                spTimeline* t = NewTimeline(TIMELINE_ATTACHMENT, slot, count, 0);
                // Keys of this timeline carry only a time and a name, so they read no curve.
                if (t != nullptr) t->names = SP_ARRAY(char*, count);
                if (t == nullptr || (count > 0 && t->names == nullptr)) {
                    Timeline_dispose(t);
                    return fail("Out of memory reading animation ", name);
                }
                float last = 0;
                for (int i = 0; i < count; ++i) {
                    json_object* key = json_object_array_get_idx(keys, size_t(i));
                    t->keys[i] = last = std::max(last, Float(key, "time", 0));
                    // A key without a name hides the slot's attachment.
                    t->names[i] = CopyText(String(key, "name", nullptr));
                }
                if (!list.Add(t)) return fail("Out of memory reading animation ", name);
            }
            if (json_object* keys = Keys(timelines, "color"); keys != nullptr) {
                const int count = Length(keys);
                spTimeline* t = NewTimeline(TIMELINE_COLOR, slot, count, 4);
                if (t == nullptr) return fail("Out of memory reading animation ", name);
                float last = 0;
                for (int i = 0; i < count; ++i) {
                    json_object* key = json_object_array_get_idx(keys, size_t(i));
                    const spColor c = Colour(key, "color", {1, 1, 1, 1});
                    // Five floats per key: the time, then red, green, blue and alpha.
                    float* k = t->keys + i * 5;
                    k[0] = last = std::max(last, Float(key, "time", 0));
                    k[1] = c.r, k[2] = c.g, k[3] = c.b, k[4] = c.a;
                    t->curves[i] = ReadCurve(key);
                }
                if (!list.Add(t)) return fail("Out of memory reading animation ", name);
            }
            if (json_object* keys = Keys(timelines, "twoColor"); keys != nullptr) {
                // Seven values per key: four of the light colour and three of the dark one, whose
                // alpha is not kept.
                spTimeline* t = ReadKeys(keys, TIMELINE_TWO_COLOR, slot, 7, [](json_object* key, float* v) {
                    const spColor light = Colour(key, "light", {1, 1, 1, 1});
                    const spColor dark = Colour(key, "dark", {0, 0, 0, 1});
                    v[0] = light.r, v[1] = light.g, v[2] = light.b, v[3] = light.a;
                    v[4] = dark.r, v[5] = dark.g, v[6] = dark.b;
                });
                if (!list.Add(t)) return fail("Out of memory reading animation ", name);
            }
        }
    }
    const float scale = r.json->scale;
    spSkeletonData* d = r.data;
    // Lets the chain below stop at the first timeline that cannot be made or listed, with the
    // failure already reported.
    auto add = [&](spTimeline* t) { return list.Add(t) || (r.Fail("Out of memory reading animation ", name), false); };
    const bool ok =
        ReadConstraintTimelines(
            r, Get(map, "ik"), "IK constraint not found: ",
            [&](const char* n) { return IndexOf(d->ikConstraints, d->ikConstraintsCount, spSkeletonData_findIkConstraint(d, n)); },
            [&](int index, json_object* keys) {
                // Left out before a timeline is made, because NewTimeline gives null for no keys,
                // which would be taken for a lack of memory.
                if (Length(keys) == 0) return true;
                return add(ReadKeys(keys, TIMELINE_IK, index, 5, [&](json_object* key, float* v) {
                    v[0] = Float(key, "mix", 1);
                    v[1] = Float(key, "softness", 0) * scale;
                    // Switches are stored as floats beside the mixes: the bend direction as 1 or
                    // -1, the others as 1 or 0.
                    v[2] = Flag(key, "bendPositive", true) ? 1.0f : -1.0f;
                    v[3] = Flag(key, "compress", false) ? 1.0f : 0.0f;
                    v[4] = Flag(key, "stretch", false) ? 1.0f : 0.0f;
                }));
            }) &&
        ReadConstraintTimelines(
            r, Get(map, "transform"), "Transform constraint not found: ",
            [&](const char* n) {
                return IndexOf(d->transformConstraints, d->transformConstraintsCount,
                               spSkeletonData_findTransformConstraint(d, n));
            },
            [&](int index, json_object* keys) {
                if (Length(keys) == 0) return true;
                return add(ReadKeys(keys, TIMELINE_TRANSFORM, index, 4, [](json_object* key, float* v) {
                    // A mix missing from the key counts as 1, full effect.
                    v[0] = Float(key, "rotateMix", 1);
                    v[1] = Float(key, "translateMix", 1);
                    v[2] = Float(key, "scaleMix", 1);
                    v[3] = Float(key, "shearMix", 1);
                }));
            }) &&
        // Written "path" and, by older exports, "paths".
        ReadConstraintTimelines(
            r, Get(map, "path") != nullptr ? Get(map, "path") : Get(map, "paths"), "Path constraint not found: ",
            [&](const char* n) {
                return IndexOf(d->pathConstraints, d->pathConstraintsCount, spSkeletonData_findPathConstraint(d, n));
            },
            [&](int index, json_object* timelines) {
                // What a number means depends on the constraint's modes, which are known because
                // the constraints are read before the animations.
                const spPathConstraintData* c = d->pathConstraints[index];
                // A fixed position is a length along the path and is scaled; a percentage is not.
                const float positionScale = c->positionMode == SP_POSITION_MODE_FIXED ? scale : 1;
                // Spacing is a length in two of its three modes, so only the percent mode goes
                // unscaled.
                const float spacingScale = c->spacingMode != SP_SPACING_MODE_PERCENT ? scale : 1;
                if (json_object* keys = Keys(timelines, "position"); keys != nullptr &&
                    !add(ReadValues(keys, TIMELINE_PATH_POSITION, index, "position", nullptr, nullptr, 0, positionScale)))
                    return false;
                if (json_object* keys = Keys(timelines, "spacing"); keys != nullptr &&
                    !add(ReadValues(keys, TIMELINE_PATH_SPACING, index, "spacing", nullptr, nullptr, 0, spacingScale)))
                    return false;
                if (json_object* keys = Keys(timelines, "mix"); keys != nullptr &&
                    !add(ReadValues(keys, TIMELINE_PATH_MIX, index, "rotateMix", nullptr, "translateMix", 1, 1)))
                    return false;
                return true;
            }) &&
        // Written "deform" and, by older exports, "ffd"; "drawOrder" and "draworder".
        ReadDeform(r, list, Get(map, "deform") != nullptr ? Get(map, "deform") : Get(map, "ffd"), name) &&
        ReadDrawOrder(r, list, Array(map, "drawOrder") != nullptr ? Array(map, "drawOrder") : Array(map, "draworder"),
                      name);
    // Whatever stopped the chain has reported itself, so only the list needs cleaning up.
    if (!ok) {
        list.Dispose();
        return false;
    }
    if (json_object* keys = Keys(map, "events"); keys != nullptr) {
        const int count = Length(keys);
        spTimeline* t = NewTimeline(TIMELINE_EVENT, -1, count, 0);
        if (t != nullptr) t->events = SP_ARRAY(spEvent*, count);
        if (t == nullptr || (count > 0 && t->events == nullptr)) {
            Timeline_dispose(t);
            return fail("Out of memory reading animation ", name);
        }
        // Keys keep their text order among equal times; the list is sorted by time.
        float last = 0;
        for (int i = 0; i < count; ++i) {
            json_object* key = json_object_array_get_idx(keys, size_t(i));
            const char* eventName = String(key, "name", "");
            spEventData* data = spSkeletonData_findEvent(r.data, eventName);
            if (data == nullptr) {
                // t has not joined the list yet, so disposing of the list would miss it.
                Timeline_dispose(t);
                return fail("Event not found: ", eventName);
            }
            spEvent* e = SP_NEW(spEvent);
            if (e == nullptr) {
                Timeline_dispose(t);
                return fail("Out of memory reading animation ", name);
            }
            e->data = data;
            // last stays 0 throughout this loop, so this only lifts negative times to 0. Times
            // that go back are kept and sorted afterwards.
            e->time = std::max(last, Float(key, "time", 0));
            // What a key leaves out is taken from the event's own defaults.
            e->intValue = Int(key, "int", data->intValue);
            e->floatValue = Float(key, "float", data->floatValue);
            e->stringValue = CopyText(String(key, "string", data->stringValue));
            // Stored as soon as it is filled in, so that disposing of the timeline after a later
            // failure reaches it.
            t->events[i] = e;
        }
        // Events at 1, 0 and 1 come out as the second, the first and the third. The sort is
        // stable, so those sharing a time still fire as written.
        std::stable_sort(t->events, t->events + count, [](const spEvent* a, const spEvent* b) {
            return a->time < b->time;
        });
        // Copied after the sort, so that keys[i] is the time of events[i]. Adding the timeline
        // comes later still, as Add takes the duration from the last key.
        for (int i = 0; i < count; ++i) t->keys[i] = t->events[i]->time;
        if (!list.Add(t)) return fail("Out of memory reading animation ", name);
    }
    spAnimation* a = SP_NEW(spAnimation);
    if (a == nullptr) return fail("Out of memory reading animation ", name);
    a->name = CopyText(name);
    a->duration = list.duration;
    a->timelinesCount = list.count;
    // The animation owns the array and its timelines from here on, so list must not be disposed of
    // any more.
    a->timelines = list.items;
    *out = a;
    return true;
}

// The wording for one kind of constraint, so that one reader can serve all three. The last two end
// in a space or colon because a name is appended to them.
struct ConstraintTexts {
    const char* withoutName;
    const char* outOfMemory;
    const char* boneNotFound;
};

// A list of one kind of constraint: each one's name, order, skin flag and
// bones, then what read(map, constraint) reads of its own kind. Each is
// made and listed first, so that a failure part way leaves it for the
// data's disposal.
template <typename T, typename Read>
bool ReadConstraintList(Reader& r, json_object* list, T**& items, int& count, const ConstraintTexts& texts, Read read)
{
    const int n = Length(list);
    if (n == 0) return true;
    // Sized for the whole list, so the entries below need no growth; count tells how many are
    // really there.
    items = SP_ARRAY(T*, n);
    if (items == nullptr) return r.Fail(texts.outOfMemory, nullptr), false;
    for (int i = 0; i < n; ++i) {
        json_object* map = json_object_array_get_idx(list, size_t(i));
        const char* name = String(map, "name", nullptr);
        if (name == nullptr) return r.Fail(texts.withoutName, nullptr), false;
        T* c = SP_NEW(T);
        if (c == nullptr) return r.Fail(texts.outOfMemory, name), false;
        items[count++] = c;
        c->name = CopyText(name);
        c->order = Int(map, "order", 0);
        c->skinRequired = Flag(map, "skin", false);
        // The bones are resolved before read runs, and either failure has been reported by the
        // time false is returned.
        if (!ReadNames(r, Array(map, "bones"), texts.boneNotFound, c->bones, c->bonesCount, spSkeletonData_findBone) ||
            !read(map, c))
            return false;
    }
    return true;
}

// Needs the bones and the slots to be in place already. IK, transform and path constraints are
// read in this order, and the first failure ends it.
bool ReadConstraints(Reader& r, json_object* root)
{
    spSkeletonData* d = r.data;
    const float scale = r.json->scale;
    // Finds the bone an IK or transform constraint aims at. Both kinds need one, so an unknown
    // name fails the read.
    auto target = [&](json_object* map, const char* what, spBoneData*& out) {
        const char* name = String(map, "target", "");
        out = spSkeletonData_findBone(d, name);
        return out != nullptr || (r.Fail(what, name), false);
    };
    return ReadConstraintList(
               r, Array(root, "ik"), d->ikConstraints, d->ikConstraintsCount,
               {"IK constraint without a name", "Out of memory reading IK constraint ", "IK bone not found: "},
               [&](json_object* map, spIkConstraintData* c) {
                   c->mix = Float(map, "mix", 1);
                   // Softness is a distance and is scaled; the mix is a portion and is not.
                   c->softness = Float(map, "softness", 0) * scale;
                   // The switch is kept as a sign, 1 or -1.
                   c->bendDirection = Flag(map, "bendPositive", true) ? 1 : -1;
                   c->compress = Flag(map, "compress", false);
                   c->stretch = Flag(map, "stretch", false);
                   c->uniform = Flag(map, "uniform", false);
                   return target(map, "IK target bone not found: ", c->target);
               }) &&
           ReadConstraintList(r, Array(root, "transform"), d->transformConstraints, d->transformConstraintsCount,
                              {"Transform constraint without a name", "Out of memory reading transform constraint ",
                               "Transform bone not found: "},
                              [&](json_object* map, spTransformConstraintData* c) {
                                  c->local = Flag(map, "local", false);
                                  c->relative = Flag(map, "relative", false);
                                  // Offsets default to 0, scale offsets included, and the mixes
                                  // below to 1. Only the x and y offsets are lengths.
                                  c->offsetRotation = Float(map, "rotation", 0);
                                  c->offsetX = Float(map, "x", 0) * scale;
                                  c->offsetY = Float(map, "y", 0) * scale;
                                  c->offsetScaleX = Float(map, "scaleX", 0);
                                  c->offsetScaleY = Float(map, "scaleY", 0);
                                  c->offsetShearY = Float(map, "shearY", 0);
                                  c->rotateMix = Float(map, "rotateMix", 1);
                                  c->translateMix = Float(map, "translateMix", 1);
                                  c->scaleMix = Float(map, "scaleMix", 1);
                                  c->shearMix = Float(map, "shearMix", 1);
                                  return target(map, "Transform target bone not found: ", c->target);
                              }) &&
           ReadConstraintList(
               r, Array(root, "path"), d->pathConstraints, d->pathConstraintsCount,
               {"Path constraint without a name", "Out of memory reading path constraint ", "Path bone not found: "},
               [&](json_object* map, spPathConstraintData* c) {
                   const char* slot = String(map, "target", "");
                   // A path constraint aims at a slot, as the path is an attachment shown there,
                   // and not at a bone.
                   c->target = spSkeletonData_findSlot(d, slot);
                   if (c->target == nullptr) return r.Fail("Path target slot not found: ", slot), false;
                   const char* position = String(map, "positionMode", "percent");
                   // A mode text that is not known is no error: it falls to percent here, to
                   // length for the spacing and to tangent for the rotation.
                   c->positionMode =
                       std::strcmp(position, "fixed") == 0 ? SP_POSITION_MODE_FIXED : SP_POSITION_MODE_PERCENT;
                   const char* spacing = String(map, "spacingMode", "length");
                   c->spacingMode = std::strcmp(spacing, "fixed") == 0     ? SP_SPACING_MODE_FIXED
                                    : std::strcmp(spacing, "percent") == 0 ? SP_SPACING_MODE_PERCENT
                                                                           : SP_SPACING_MODE_LENGTH;
                   const char* rotate = String(map, "rotateMode", "tangent");
                   c->rotateMode = std::strcmp(rotate, "chain") == 0        ? SP_ROTATE_MODE_CHAIN
                                   : std::strcmp(rotate, "chainScale") == 0 ? SP_ROTATE_MODE_CHAIN_SCALE
                                                                            : SP_ROTATE_MODE_TANGENT;
                   c->offsetRotation = Float(map, "rotation", 0);
                   // Lengths in skeleton units scale with the skeleton; portions do not.
                   c->position = Float(map, "position", 0) * (c->positionMode == SP_POSITION_MODE_FIXED ? scale : 1);
                   c->spacing = Float(map, "spacing", 0) * (c->spacingMode != SP_SPACING_MODE_PERCENT ? scale : 1);
                   c->rotateMix = Float(map, "rotateMix", 1);
                   c->translateMix = Float(map, "translateMix", 1);
                   return true;
               });
}

// Gives each linked mesh its parent's vertices, triangles and region uvs. A
// parent may itself be a linked mesh, found in an earlier round.
bool ResolveLinkedMeshes(Reader& r)
{
    // Bounds the search. Two linked meshes that name each other would otherwise wait for one
    // another without end.
    constexpr int kMostRounds = 16;
    int left = r.linkedCount;
    // Each round resolves the meshes whose parent is ready. If B hangs on A and C on B, all are
    // done in one round when B is listed before C, and in two otherwise.
    for (int round = 0; left > 0 && round < kMostRounds; ++round) {
        for (int i = 0; i < r.linkedCount; ++i) {
            LinkedMesh& l = r.linked[i];
            if (l.mesh == nullptr) continue;
            // A mesh that names no skin looks for its parent in the default skin.
            const spSkin* skin = l.skin != nullptr ? spSkeletonData_findSkin(r.data, l.skin) : r.data->defaultSkin;
            if (skin == nullptr) return r.Fail("Skin not found: ", l.skin != nullptr ? l.skin : "default"), false;
            spAttachment* a = spSkin_getAttachment(skin, l.slotIndex, l.parent);
            if (a == nullptr || a->type != SP_ATTACHMENT_MESH) return r.Fail("Parent mesh not found: ", l.parent), false;
            auto* parent = reinterpret_cast<spMeshAttachment*>(a);
            if (parent->super.worldVerticesLength < 0) continue;  // a linked mesh not resolved yet
            // Links go straight to the mesh that owns the vertices: if B is linked to A and C to
            // B, C gets A as its parent mesh, so chains stay one step deep.
            spMeshAttachment* source = parent->parentMesh != nullptr ? parent->parentMesh : parent;
            if (source == l.mesh) return r.Fail("Parent mesh not found: ", l.parent), false;
            spMeshAttachment_setParentMesh(l.mesh, source);
            // Decides whose deform keys move this mesh. Inheriting takes over what the direct
            // parent follows, not source, so a parent that does not inherit passes itself on.
            l.mesh->super.deformAttachment = l.inheritDeform ? parent->super.deformAttachment : &l.mesh->super;
            // Has to follow the parent mesh, which supplies the region uvs.
            spMeshAttachment_updateUVs(l.mesh);
            // Marks the entry as done for the later rounds and for the check at the end.
            l.mesh = nullptr;
            --left;
        }
    }
    // What is left now waits on a circle of parents or on a chain too deep for the rounds.
    for (int i = 0; i < r.linkedCount; ++i)
        if (r.linked[i].mesh != nullptr) return r.Fail("Parent mesh not found: ", r.linked[i].parent), false;
    return true;
}

// A text that is not known gives the normal mode and is not reported; blend modes are handled
// alike.
spTransformMode TransformMode(const char* text)
{
    if (std::strcmp(text, "onlyTranslation") == 0) return SP_TRANSFORMMODE_ONLYTRANSLATION;
    if (std::strcmp(text, "noRotationOrReflection") == 0) return SP_TRANSFORMMODE_NOROTATIONORREFLECTION;
    if (std::strcmp(text, "noScale") == 0) return SP_TRANSFORMMODE_NOSCALE;
    if (std::strcmp(text, "noScaleOrReflection") == 0) return SP_TRANSFORMMODE_NOSCALEORREFLECTION;
    return SP_TRANSFORMMODE_NORMAL;
}

spBlendMode BlendMode(const char* text)
{
    if (std::strcmp(text, "additive") == 0) return SP_BLEND_MODE_ADDITIVE;
    if (std::strcmp(text, "multiply") == 0) return SP_BLEND_MODE_MULTIPLY;
    if (std::strcmp(text, "screen") == 0) return SP_BLEND_MODE_SCREEN;
    return SP_BLEND_MODE_NORMAL;
}

// The order of the sections matters, because names are resolved on the spot: slots need bones,
// constraints need both, skins need slots and constraints, and animations need everything before
// them. A failure leaves data partly filled for the caller to dispose of.
bool ReadSkeleton(Reader& r, json_object* root)
{
    spSkeletonData* d = r.data;
    const float scale = r.json->scale;
    if (json_object* info = Get(root, "skeleton"); info != nullptr) {
        d->version = CopyText(String(info, "spine", nullptr));
        d->hash = CopyText(String(info, "hash", nullptr));
        d->x = Float(info, "x", 0);
        d->y = Float(info, "y", 0);
        d->width = Float(info, "width", 0);
        d->height = Float(info, "height", 0);
    }
    json_object* bones = Array(root, "bones");
    // Allocated at full length while bonesCount grows entry by entry, so a lookup by name sees
    // only the bones already read.
    d->bones = SP_ARRAY(spBoneData*, Length(bones));
    for (int i = 0; i < Length(bones); ++i) {
        json_object* map = json_object_array_get_idx(bones, size_t(i));
        const char* name = String(map, "name", nullptr);
        if (name == nullptr) return r.Fail("Bone without a name", nullptr), false;
        spBoneData* parent = nullptr;
        if (const char* parentName = String(map, "parent", nullptr); parentName != nullptr) {
            // Parents come before their children.
            parent = spSkeletonData_findBone(d, parentName);
            if (parent == nullptr) return r.Fail("Parent bone not found: ", parentName), false;
        }
        spBoneData* b = SP_NEW(spBoneData);
        if (b == nullptr) return r.Fail("Out of memory reading bone ", name), false;
        // The index is the bone's place in the list, and vertices and timelines refer to the bone
        // by it.
        b->index = d->bonesCount;
        b->name = CopyText(name);
        b->parent = parent;
        b->length = Float(map, "length", 0) * scale;
        b->x = Float(map, "x", 0) * scale;
        b->y = Float(map, "y", 0) * scale;
        b->rotation = Float(map, "rotation", 0);
        b->scaleX = Float(map, "scaleX", 1);
        b->scaleY = Float(map, "scaleY", 1);
        b->shearX = Float(map, "shearX", 0);
        b->shearY = Float(map, "shearY", 0);
        b->transformMode = TransformMode(String(map, "transform", "normal"));
        b->skinRequired = Flag(map, "skin", false);
        // Nothing between making b and listing it can return, so a failure elsewhere does not lose
        // it.
        d->bones[d->bonesCount++] = b;
    }
    json_object* slots = Array(root, "slots");
    d->slots = SP_ARRAY(spSlotData*, Length(slots));
    for (int i = 0; i < Length(slots); ++i) {
        json_object* map = json_object_array_get_idx(slots, size_t(i));
        const char* name = String(map, "name", nullptr);
        if (name == nullptr) return r.Fail("Slot without a name", nullptr), false;
        const char* boneName = String(map, "bone", "");
        // Each slot hangs on a bone, so a missing or unknown one fails the read.
        spBoneData* bone = spSkeletonData_findBone(d, boneName);
        if (bone == nullptr) return r.Fail("Slot bone not found: ", boneName), false;
        spSlotData* s = SP_NEW(spSlotData);
        if (s == nullptr) return r.Fail("Out of memory reading slot ", name), false;
        s->index = d->slotsCount;
        s->name = CopyText(name);
        s->boneData = bone;
        s->attachmentName = CopyText(String(map, "attachment", nullptr));
        s->color = Colour(map, "color", {1, 1, 1, 1});
        // darkColor stays null for a slot without a dark colour, which sets it apart from one
        // tinted with black.
        if (Get(map, "dark") != nullptr) {
            s->darkColor = SP_NEW(spColor);
            if (s->darkColor != nullptr) {
                *s->darkColor = Colour(map, "dark", {0, 0, 0, 1});
                // The dark colour has no transparency of its own, so an alpha in the text is
                // overridden.
                s->darkColor->a = 1;
            }
        }
        s->blendMode = BlendMode(String(map, "blend", "normal"));
        d->slots[d->slotsCount++] = s;
    }
    if (json_object* events = Get(root, "events"); events != nullptr && json_object_is_type(events, json_type_object)) {
        d->events = SP_ARRAY(spEventData*, json_object_object_length(events));
        json_object_object_foreach(events, name, map)
        {
            spEventData* e = SP_NEW(spEventData);
            if (e == nullptr) return r.Fail("Out of memory reading event ", name), false;
            e->name = CopyText(name);
            e->intValue = Int(map, "int", 0);
            e->floatValue = Float(map, "float", 0);
            e->stringValue = CopyText(String(map, "string", nullptr));
            // Listed here so that the event keys of the animations can find it by name and take
            // its defaults.
            d->events[d->eventsCount++] = e;
        }
    }
    // Comes before the skins, because a skin in the list form names the constraints it needs.
    if (!ReadConstraints(r, root)) return false;
    // Skins: { name: slots } or [ { "name", "attachments": slots, "bones", "ik", "transform", "path" } ].
    if (json_object* skins = Get(root, "skins"); skins != nullptr) {
        // The object form maps each skin name directly to its slots, so there are no bone or
        // constraint lists to pass on.
        if (json_object_is_type(skins, json_type_object)) {
            d->skins = SP_ARRAY(spSkin*, json_object_object_length(skins));
            json_object_object_foreach(skins, name, slotsMap)
            {
                if (!ReadSkin(r, name, slotsMap, nullptr)) return false;
            }
        } else if (json_object_is_type(skins, json_type_array)) {
            d->skins = SP_ARRAY(spSkin*, Length(skins));
            for (int i = 0; i < Length(skins); ++i) {
                json_object* skin = json_object_array_get_idx(skins, size_t(i));
                // The list form passes the whole entry as well, so that ReadSkin can find the
                // bones and constraints beside the attachments.
                if (!ReadSkin(r, String(skin, "name", ""), Get(skin, "attachments"), skin)) return false;
            }
        }
    }
    // Waits for the last skin, as a parent may be in any of them, and precedes the animations,
    // whose deform keys are checked against the finished meshes.
    if (!ResolveLinkedMeshes(r)) return false;
    if (json_object* animations = Get(root, "animations");
        animations != nullptr && json_object_is_type(animations, json_type_object)) {
        d->animations = SP_ARRAY(spAnimation*, json_object_object_length(animations));
        json_object_object_foreach(animations, name, map)
        {
            spAnimation* a = nullptr;
            if (!ReadAnimation(r, name, map, &a)) return false;
            // a is complete here: ReadAnimation cleans up after itself when it fails, so the list
            // receives whole animations only.
            d->animations[d->animationsCount++] = a;
        }
    }
    return true;
}

}  // namespace

// Returns null if either allocation fails, with nothing left behind. The loader made here is
// disposed of along with the reader.
spSkeletonJson* spSkeletonJson_create(spAtlas* atlas)
{
    spSkeletonJson* json = SP_NEW(spSkeletonJson);
    if (json == nullptr) return nullptr;
    // Lengths are taken as written until the caller sets another scale, which must happen before a
    // read, as the values are scaled while being read.
    json->scale = 1;
    json->attachmentLoader = spAtlasAttachmentLoader_create(atlas);
    if (json->attachmentLoader == nullptr) {
        _spFree(json);
        return nullptr;
    }
    return json;
}

// The error text goes too, so a caller that wants to keep the message has to copy it first.
// Skeleton data already returned is not touched.
void spSkeletonJson_dispose(spSkeletonJson* json)
{
    if (json == nullptr) return;
    spAttachmentLoader_dispose(json->attachmentLoader);
    _spFree(json->error);
    _spFree(json);
}

spSkeletonData* spSkeletonJson_readSkeletonData(spSkeletonJson* json, const char* text)
{
    if (json == nullptr || text == nullptr) return nullptr;
    // The text must end in a zero here; the function below takes a length instead.
    return spSkeletonJson_readSkeletonDataWithLength(json, text, std::strlen(text));
}

// Parses the text to a JSON tree, builds the skeleton from it and releases the tree. The data
// returned is the caller's to dispose of. On null, json->error holds the reason, unless json or
// text was null.
spSkeletonData* spSkeletonJson_readSkeletonDataWithLength(spSkeletonJson* json, const char* text, size_t length)
{
    if (json == nullptr || text == nullptr) return nullptr;
    // Drops the message of an earlier read, so a success leaves no error behind.
    _spFree(json->error);
    json->error = nullptr;
    // Its destructor frees the linked mesh list on every way out below.
    Reader r{json, nullptr};
    // The tokener takes the length as an int, so a larger one would be cut by the cast.
    if (length > size_t(INT32_MAX)) return r.Fail("Invalid skeleton JSON: too long", nullptr), nullptr;
    json_tokener* tokener = json_tokener_new();
    if (tokener == nullptr) return r.Fail("Out of memory reading the skeleton", nullptr), nullptr;
    // The reader stops at the end of the top-level value; text behind it is not read.
    json_object* root = json_tokener_parse_ex(tokener, text, int(length));
    // Has to be read before the tokener is freed. It also reports a text that breaks off in the
    // middle, for which no root is returned.
    const json_tokener_error error = json_tokener_get_error(tokener);
    json_tokener_free(tokener);
    // A valid value that is not an object, such as a bare list, fails here too and gets its own
    // message.
    if (root == nullptr || !json_object_is_type(root, json_type_object)) {
        r.Fail("Invalid skeleton JSON: ",
               error != json_tokener_success ? json_tokener_error_desc(error) : "not an object");
        // root may be null here, which json_object_put accepts.
        json_object_put(root);
        return nullptr;
    }
    r.data = SP_NEW(spSkeletonData);
    if (r.data == nullptr) {
        json_object_put(root);
        return r.Fail("Out of memory reading the skeleton", nullptr), nullptr;
    }
    const bool ok = ReadSkeleton(r, root);
    // The tree can go before the result is looked at, since the names kept in the data and the
    // error message are copies.
    json_object_put(root);
    if (!ok) {
        // Frees what was read before the failure; the counts in the data tell how far each list
        // got.
        spSkeletonData_dispose(r.data);
        return nullptr;
    }
    return r.data;
}
