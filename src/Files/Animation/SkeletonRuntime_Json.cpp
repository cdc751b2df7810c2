// The JSON skeleton reader: bones, slots, skins (object and list forms) with
// region, mesh, bounding-box, clipping, point and path attachments, events,
// and animations with bone rotate, translate, scale and shear, slot
// attachment and colour, and event timelines. Constraints, linked meshes,
// deform, draw-order and two-colour timelines are read past. Every index and
// count met in the text is checked before use.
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

struct Reader {
    spSkeletonJson* json;
    spSkeletonData* data;
    bool failed = false;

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

json_object* Get(json_object* o, const char* key)
{
    json_object* v = nullptr;
    return o != nullptr && json_object_is_type(o, json_type_object) && json_object_object_get_ex(o, key, &v) ? v
                                                                                                            : nullptr;
}

bool IsNumber(json_object* v)
{
    return v != nullptr && (json_object_is_type(v, json_type_double) || json_object_is_type(v, json_type_int));
}

// Whether a number fits a float: a larger one would become infinite.
bool FitsFloat(double d) { return std::isfinite(d) && std::fabs(d) <= double(FLT_MAX); }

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
    if (!(d == d)) return 0;
    if (d >= double(INT32_MAX)) return INT32_MAX;
    if (d <= double(INT32_MIN)) return INT32_MIN;
    return int(d);
}

int Int(json_object* o, const char* key, int fallback)
{
    json_object* v = Get(o, key);
    if (!IsNumber(v)) return fallback;
    if (!json_object_is_type(v, json_type_int)) return SaturatedInt(json_object_get_double(v));
    return int(std::clamp<int64_t>(json_object_get_int64(v), INT32_MIN, INT32_MAX));
}

bool Bool(json_object* o, const char* key, bool fallback)
{
    json_object* v = Get(o, key);
    return v != nullptr && json_object_is_type(v, json_type_boolean) ? json_object_get_boolean(v) != 0 : fallback;
}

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

int Length(json_object* array) { return array != nullptr ? int(json_object_array_length(array)) : 0; }

// A timeline's key list; null when absent or empty: an empty list keys nothing.
json_object* Keys(json_object* o, const char* key)
{
    json_object* keys = Array(o, key);
    return Length(keys) > 0 ? keys : nullptr;
}

float ArrayFloat(json_object* array, int i)
{
    json_object* v = json_object_array_get_idx(array, size_t(i));
    const double d = IsNumber(v) ? json_object_get_double(v) : 0;
    return FitsFloat(d) ? float(d) : 0;
}

// A count or an index in an array of numbers; out of range it saturates, so
// that the caller's range check refuses it.
int ArrayInt(json_object* array, int i)
{
    json_object* v = json_object_array_get_idx(array, size_t(i));
    return IsNumber(v) ? SaturatedInt(json_object_get_double(v)) : 0;
}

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
    if (n != 6 && n != 8) return fallback;
    float c[4] = {1, 1, 1, 1};
    for (size_t i = 0; i < n / 2; ++i) c[i] = float(HexDigit(hex[2 * i]) * 16 + HexDigit(hex[2 * i + 1])) / 255.0f;
    return {c[0], c[1], c[2], c[3]};
}

// Reads "vertices" for vertexCount vertices: plain x, y pairs, or weighted
// entries whose bone indices must name bones.
bool ReadVertices(Reader& r, json_object* map, spVertexAttachment* v, int vertexCount)
{
    json_object* vertices = Array(map, "vertices");
    const int n = Length(vertices);
    if (vertexCount < 0 || vertexCount > kMostVertices) return r.Fail("Vertex count out of range: ", v->super.name), false;
    v->worldVerticesLength = vertexCount * 2;
    const float scale = r.json->scale;
    if (n == vertexCount * 2) {
        v->verticesCount = n;
        v->vertices = SP_ARRAY(float, n);
        if (n > 0 && v->vertices == nullptr) return r.Fail("Out of memory reading ", v->super.name), false;
        for (int i = 0; i < n; ++i) v->vertices[i] = ArrayFloat(vertices, i) * scale;
        return true;
    }
    // Weighted: for each vertex a bone count, then (bone, x, y, weight) per bone.
    int bonesCount = 0, floatsCount = 0;
    for (int i = 0, vertex = 0; vertex < vertexCount; ++vertex) {
        if (i >= n) return r.Fail("Vertices do not match the vertex count: ", v->super.name), false;
        const int count = ArrayInt(vertices, i);
        if (count < 0 || int64_t(i) + 1 + int64_t(count) * 4 > n)
            return r.Fail("Vertices do not match the vertex count: ", v->super.name), false;
        bonesCount += count + 1;
        floatsCount += count * 3;
        i += 1 + count * 4;
    }
    v->bones = SP_ARRAY(int, bonesCount);
    v->vertices = SP_ARRAY(float, floatsCount);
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
            if (bone < 0 || bone >= r.data->bonesCount)
                return r.Fail("Vertex bone out of range: ", v->super.name), false;
            v->bones[b++] = bone;
            v->vertices[f++] = ArrayFloat(vertices, i + 1) * scale;
            v->vertices[f++] = ArrayFloat(vertices, i + 2) * scale;
            v->vertices[f++] = ArrayFloat(vertices, i + 3);
            i += 4;
        }
    }
    return true;
}

spAttachment* ReadAttachment(Reader& r, json_object* map, spSkin* skin, int slotIndex, const char* key)
{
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
    else
        return nullptr;  // linked meshes and unknown kinds are read past
    spAttachmentLoader* loader = r.json->attachmentLoader;
    spAttachment* a = spAttachmentLoader_createAttachment(loader, skin, type, name, path);
    if (a == nullptr) {
        r.Fail(loader->error1 != nullptr ? loader->error1 : "Attachment not made: ",
               loader->error2 != nullptr ? loader->error2 : name);
        return nullptr;
    }
    const float scale = r.json->scale;
    bool ok = true;
    switch (type) {
    case SP_ATTACHMENT_REGION: {
        auto* region = reinterpret_cast<spRegionAttachment*>(a);
        region->x = Float(map, "x", 0) * scale;
        region->y = Float(map, "y", 0) * scale;
        region->scaleX = Float(map, "scaleX", 1);
        region->scaleY = Float(map, "scaleY", 1);
        region->rotation = Float(map, "rotation", 0);
        region->width = Float(map, "width", 32) * scale;
        region->height = Float(map, "height", 32) * scale;
        region->color = Colour(map, "color", {1, 1, 1, 1});
        spRegionAttachment_updateOffset(region);
        break;
    }
    case SP_ATTACHMENT_MESH: {
        auto* mesh = reinterpret_cast<spMeshAttachment*>(a);
        mesh->color = Colour(map, "color", {1, 1, 1, 1});
        mesh->width = Float(map, "width", 0) * scale;
        mesh->height = Float(map, "height", 0) * scale;
        json_object* uvs = Array(map, "uvs");
        const int uvCount = Length(uvs);
        if (uvCount % 2 != 0) {
            r.Fail("Mesh uvs are not pairs: ", name);
            ok = false;
            break;
        }
        if (!ReadVertices(r, map, &mesh->super, uvCount / 2)) {
            ok = false;
            break;
        }
        mesh->regionUVs = SP_ARRAY(float, uvCount);
        for (int i = 0; mesh->regionUVs != nullptr && i < uvCount; ++i) mesh->regionUVs[i] = ArrayFloat(uvs, i);
        json_object* triangles = Array(map, "triangles");
        const int t = Length(triangles);
        if (t % 3 != 0) {
            r.Fail("Mesh triangles are not triples: ", name);
            ok = false;
            break;
        }
        mesh->triangles = SP_ARRAY(unsigned short, t);
        mesh->trianglesCount = mesh->triangles != nullptr ? t : 0;
        for (int i = 0; i < mesh->trianglesCount; ++i) {
            const int index = ArrayInt(triangles, i);
            if (index < 0 || index >= uvCount / 2) {
                r.Fail("Mesh triangle index out of range: ", name);
                ok = false;
                break;
            }
            mesh->triangles[i] = static_cast<unsigned short>(index);
        }
        // The hull is a count of the mesh's vertices.
        mesh->hullLength = std::clamp(Int(map, "hull", 0), 0, uvCount / 2) * 2;
        spMeshAttachment_updateUVs(mesh);
        break;
    }
    case SP_ATTACHMENT_BOUNDING_BOX: {
        auto* box = reinterpret_cast<spBoundingBoxAttachment*>(a);
        box->color = Colour(map, "color", box->color);
        ok = ReadVertices(r, map, &box->super, Int(map, "vertexCount", 0));
        break;
    }
    case SP_ATTACHMENT_CLIPPING: {
        auto* clip = reinterpret_cast<spClippingAttachment*>(a);
        clip->color = Colour(map, "color", clip->color);
        if (const char* end = String(map, "end", nullptr); end != nullptr) {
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
        ok = ReadVertices(r, map, &path->super, vertexCount);
        json_object* lengths = Array(map, "lengths");
        path->lengthsLength = Length(lengths);
        path->lengths = SP_ARRAY(float, path->lengthsLength);
        if (path->lengths == nullptr) path->lengthsLength = 0;
        for (int i = 0; i < path->lengthsLength; ++i) path->lengths[i] = ArrayFloat(lengths, i) * scale;
        break;
    }
    case SP_ATTACHMENT_LINKED_MESH: break;
    }
    (void)slotIndex;
    if (!ok) {
        spAttachment_dispose(a);
        return nullptr;
    }
    return a;
}

// One skin's map of slot name -> { attachment key -> attachment }.
bool ReadSkin(Reader& r, const char* name, json_object* slots)
{
    spSkin* skin = spSkin_create(name);
    if (skin == nullptr) return r.Fail("Out of memory reading skin ", name), false;
    r.data->skins[r.data->skinsCount++] = skin;
    if (std::strcmp(name, "default") == 0) r.data->defaultSkin = skin;
    if (slots == nullptr || !json_object_is_type(slots, json_type_object)) return true;
    json_object_object_foreach(slots, slotName, attachments)
    {
        const int slotIndex = spSkeletonData_findSlotIndex(r.data, slotName);
        if (slotIndex < 0) return r.Fail("Skin slot not found: ", slotName), false;
        if (!json_object_is_type(attachments, json_type_object)) continue;
        json_object_object_foreach(attachments, key, map)
        {
            spAttachment* a = ReadAttachment(r, map, skin, slotIndex, key);
            if (r.failed) return false;
            if (a != nullptr) spSkin_setAttachment(skin, slotIndex, key, a);
        }
    }
    return true;
}

skeleton_runtime::Curve ReadCurve(json_object* key)
{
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
    c.cx1 = std::clamp(c.cx1, 0.0f, 1.0f);
    c.cx2 = std::clamp(c.cx2, 0.0f, 1.0f);
    return c;
}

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
    t->keysCount = keys;
    return t;
}

struct TimelineList {
    spTimeline** items = nullptr;
    int count = 0, capacity = 0;
    float duration = 0;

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
        if (t->keysCount > 0) duration = std::max(duration, t->keys[(t->keysCount - 1) * (1 + t->valuesPerKey)]);
        return true;
    }
    void Dispose()
    {
        for (int i = 0; i < count; ++i) Timeline_dispose(items[i]);
        _spFree(items);
    }
};

// Keys of a numeric timeline: "time" and up to two named values.
spTimeline* ReadValues(json_object* keys, TimelineKind kind, int target, const char* n1, const char* alt1,
                       const char* n2, float fallback, float scale)
{
    const int count = Length(keys);
    const int values = n2 != nullptr ? 2 : 1;
    spTimeline* t = NewTimeline(kind, target, count, values);
    if (t == nullptr) return nullptr;
    float last = 0;
    for (int i = 0; i < count; ++i) {
        json_object* key = json_object_array_get_idx(keys, size_t(i));
        float* k = t->keys + i * (1 + values);
        // Keys keep ascending time whatever the text says.
        k[0] = last = std::max(last, Float(key, "time", 0));
        k[1] = Float(key, n1, alt1 != nullptr ? Float(key, alt1, fallback) : fallback) * scale;
        if (n2 != nullptr) k[2] = Float(key, n2, fallback) * scale;
        t->curves[i] = ReadCurve(key);
    }
    return t;
}

bool ReadAnimation(Reader& r, const char* name, json_object* map, spAnimation** out)
{
    TimelineList list;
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
            if (json_object* k = Keys(timelines, "rotate"); k != nullptr)
                if (!list.Add(ReadValues(k, TIMELINE_ROTATE, bone, "angle", "value", nullptr, 0, 1)))
                    return fail("Out of memory reading animation ", name);
            if (json_object* k = Keys(timelines, "translate"); k != nullptr)
                if (!list.Add(ReadValues(k, TIMELINE_TRANSLATE, bone, "x", nullptr, "y", 0, r.json->scale)))
                    return fail("Out of memory reading animation ", name);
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
                if (t != nullptr) t->names = SP_ARRAY(char*, count);
                if (t == nullptr || (count > 0 && t->names == nullptr)) {
                    Timeline_dispose(t);
                    return fail("Out of memory reading animation ", name);
                }
                float last = 0;
                for (int i = 0; i < count; ++i) {
                    json_object* key = json_object_array_get_idx(keys, size_t(i));
                    t->keys[i] = last = std::max(last, Float(key, "time", 0));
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
                    float* k = t->keys + i * 5;
                    k[0] = last = std::max(last, Float(key, "time", 0));
                    k[1] = c.r, k[2] = c.g, k[3] = c.b, k[4] = c.a;
                    t->curves[i] = ReadCurve(key);
                }
                if (!list.Add(t)) return fail("Out of memory reading animation ", name);
            }
        }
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
                Timeline_dispose(t);
                return fail("Event not found: ", eventName);
            }
            spEvent* e = SP_NEW(spEvent);
            if (e == nullptr) {
                Timeline_dispose(t);
                return fail("Out of memory reading animation ", name);
            }
            e->data = data;
            e->time = std::max(last, Float(key, "time", 0));
            e->intValue = Int(key, "int", data->intValue);
            e->floatValue = Float(key, "float", data->floatValue);
            e->stringValue = CopyText(String(key, "string", data->stringValue));
            t->events[i] = e;
        }
        std::stable_sort(t->events, t->events + count, [](const spEvent* a, const spEvent* b) {
            return a->time < b->time;
        });
        for (int i = 0; i < count; ++i) t->keys[i] = t->events[i]->time;
        if (!list.Add(t)) return fail("Out of memory reading animation ", name);
    }
    spAnimation* a = SP_NEW(spAnimation);
    if (a == nullptr) return fail("Out of memory reading animation ", name);
    a->name = CopyText(name);
    a->duration = list.duration;
    a->timelinesCount = list.count;
    a->timelines = list.items;
    *out = a;
    return true;
}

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
        d->bones[d->bonesCount++] = b;
    }
    json_object* slots = Array(root, "slots");
    d->slots = SP_ARRAY(spSlotData*, Length(slots));
    for (int i = 0; i < Length(slots); ++i) {
        json_object* map = json_object_array_get_idx(slots, size_t(i));
        const char* name = String(map, "name", nullptr);
        if (name == nullptr) return r.Fail("Slot without a name", nullptr), false;
        const char* boneName = String(map, "bone", "");
        spBoneData* bone = spSkeletonData_findBone(d, boneName);
        if (bone == nullptr) return r.Fail("Slot bone not found: ", boneName), false;
        spSlotData* s = SP_NEW(spSlotData);
        if (s == nullptr) return r.Fail("Out of memory reading slot ", name), false;
        s->index = d->slotsCount;
        s->name = CopyText(name);
        s->boneData = bone;
        s->attachmentName = CopyText(String(map, "attachment", nullptr));
        s->color = Colour(map, "color", {1, 1, 1, 1});
        if (Get(map, "dark") != nullptr) {
            s->darkColor = SP_NEW(spColor);
            if (s->darkColor != nullptr) {
                *s->darkColor = Colour(map, "dark", {0, 0, 0, 1});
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
            d->events[d->eventsCount++] = e;
        }
    }
    // Skins: { name: slots } or [ { "name", "attachments": slots } ].
    if (json_object* skins = Get(root, "skins"); skins != nullptr) {
        if (json_object_is_type(skins, json_type_object)) {
            d->skins = SP_ARRAY(spSkin*, json_object_object_length(skins));
            json_object_object_foreach(skins, name, slotsMap)
            {
                if (!ReadSkin(r, name, slotsMap)) return false;
            }
        } else if (json_object_is_type(skins, json_type_array)) {
            d->skins = SP_ARRAY(spSkin*, Length(skins));
            for (int i = 0; i < Length(skins); ++i) {
                json_object* skin = json_object_array_get_idx(skins, size_t(i));
                if (!ReadSkin(r, String(skin, "name", ""), Get(skin, "attachments"))) return false;
            }
        }
    }
    if (json_object* animations = Get(root, "animations");
        animations != nullptr && json_object_is_type(animations, json_type_object)) {
        d->animations = SP_ARRAY(spAnimation*, json_object_object_length(animations));
        json_object_object_foreach(animations, name, map)
        {
            spAnimation* a = nullptr;
            if (!ReadAnimation(r, name, map, &a)) return false;
            d->animations[d->animationsCount++] = a;
        }
    }
    return true;
}

}  // namespace

spSkeletonJson* spSkeletonJson_create(spAtlas* atlas)
{
    spSkeletonJson* json = SP_NEW(spSkeletonJson);
    if (json == nullptr) return nullptr;
    json->scale = 1;
    json->attachmentLoader = spAtlasAttachmentLoader_create(atlas);
    if (json->attachmentLoader == nullptr) {
        _spFree(json);
        return nullptr;
    }
    return json;
}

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
    return spSkeletonJson_readSkeletonDataWithLength(json, text, std::strlen(text));
}

spSkeletonData* spSkeletonJson_readSkeletonDataWithLength(spSkeletonJson* json, const char* text, size_t length)
{
    if (json == nullptr || text == nullptr) return nullptr;
    _spFree(json->error);
    json->error = nullptr;
    Reader r{json, nullptr};
    if (length > size_t(INT32_MAX)) return r.Fail("Invalid skeleton JSON: too long", nullptr), nullptr;
    json_tokener* tokener = json_tokener_new();
    if (tokener == nullptr) return r.Fail("Out of memory reading the skeleton", nullptr), nullptr;
    // The reader stops at the end of the top-level value; text behind it is not read.
    json_object* root = json_tokener_parse_ex(tokener, text, int(length));
    const json_tokener_error error = json_tokener_get_error(tokener);
    json_tokener_free(tokener);
    if (root == nullptr || !json_object_is_type(root, json_type_object)) {
        r.Fail("Invalid skeleton JSON: ",
               error != json_tokener_success ? json_tokener_error_desc(error) : "not an object");
        json_object_put(root);
        return nullptr;
    }
    r.data = SP_NEW(spSkeletonData);
    if (r.data == nullptr) {
        json_object_put(root);
        return r.Fail("Out of memory reading the skeleton", nullptr), nullptr;
    }
    const bool ok = ReadSkeleton(r, root);
    json_object_put(root);
    if (!ok) {
        spSkeletonData_dispose(r.data);
        return nullptr;
    }
    return r.data;
}
