// What the runtime's units share: allocation through the hooks, owned
// strings, and the timeline record the JSON reader fills and animations
// apply.
#pragma once

#include <cstdint>
#include <new>

#include "Files/Animation/SkeletonRuntime.h"

namespace skeleton_runtime {

template <typename T>
T* NewZeroed(const char* file, int line)
{
    void* p = _spCalloc(1, sizeof(T), file, line);
    return p != nullptr ? new (p) T() : nullptr;
}

// n zeroed elements; null for n <= 0 or an overflowing size.
template <typename T>
T* NewArray(int64_t n, const char* file, int line)
{
    if (n <= 0) return nullptr;
    return static_cast<T*>(_spCalloc(size_t(n), sizeof(T), file, line));
}

constexpr float kPiRad = 3.14159265358979323846f;
constexpr float kDegRad = kPiRad / 180, kRadDeg = 180 / kPiRad;

char* CopyText(const char* text);
char* CopyText(const char* text, size_t length);
void ReportError(const char* text);

// Curve of one key to the next.
enum CurveType : uint8_t { CURVE_LINEAR, CURVE_STEPPED, CURVE_BEZIER };

struct Curve {
    CurveType type;
    // Control points of the normalised cubic (0,0)-(cx1,cy1)-(cx2,cy2)-(1,1).
    float cx1, cy1, cx2, cy2;
};

// The portion (0..1) reached at percent of the way in time from one key to the next.
float CurvePercent(const Curve& curve, float percent);

enum TimelineKind : uint8_t {
    // Bones (target: bone index).
    TIMELINE_ROTATE,     // values: angle
    TIMELINE_TRANSLATE,  // x, y
    TIMELINE_SCALE,      // x, y
    TIMELINE_SHEAR,      // x, y
    // Slots (target: slot index).
    TIMELINE_ATTACHMENT, // names
    TIMELINE_COLOR,      // r, g, b, a
    TIMELINE_TWO_COLOR,  // r, g, b, a, dark r, g, b
    TIMELINE_DEFORM,     // deforms
    // Constraints (target: constraint index).
    TIMELINE_IK,               // mix, softness, bend direction, compress, stretch
    TIMELINE_TRANSFORM,        // rotate, translate, scale, shear mixes
    TIMELINE_PATH_POSITION,    // position
    TIMELINE_PATH_SPACING,     // spacing
    TIMELINE_PATH_MIX,         // rotate, translate mixes
    // The skeleton.
    TIMELINE_DRAW_ORDER,  // draw orders
    TIMELINE_EVENT        // events
};

// A deform key: the change from the setup vertices of floats
// [offset, offset + count) of the attachment's deform; the rest unchanged.
struct DeformKey {
    int offset, count;
    float* values;
};

// A draw-order key: slots moved from their setup place (slot index, new
// place), in ascending slot index; the rest keep their setup order in the
// places left. No moves: the setup order.
struct DrawOrderKey {
    int count;
    int* moves;  // count pairs
};

}  // namespace skeleton_runtime

// Keys in ascending time. Per key: the time then valuesPerKey values.
struct spTimeline {
    skeleton_runtime::TimelineKind kind;
    int target;  // bone, slot or constraint index; unused for the skeleton's
    int keysCount;
    int valuesPerKey;
    float* keys;
    skeleton_runtime::Curve* curves;  // per key: towards the next
    char** names;                     // attachment keys (null: no attachment)
    spEvent** events;                 // event keys
    skeleton_runtime::DeformKey* deforms;
    spVertexAttachment* attachment;  // the deformed attachment
    skeleton_runtime::DrawOrderKey* drawOrders;
};

// One mix duration set between two animations; a list, newest first.
struct spMixEntry {
    const spAnimation* from;
    const spAnimation* to;
    float duration;
    spMixEntry* next;
};

namespace skeleton_runtime {
void Timeline_dispose(spTimeline* timeline);
}  // namespace skeleton_runtime

#define SP_NEW(T) skeleton_runtime::NewZeroed<T>(__FILE__, __LINE__)
#define SP_ARRAY(T, n) skeleton_runtime::NewArray<T>((n), __FILE__, __LINE__)
