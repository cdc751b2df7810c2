// Cameras and the camera manager.
#include "Files/Graphics/Graphics_Camera.h"

#include "Files/Buffer/Buffer_Fields.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <unordered_map>

#include "Files/Buffer/Buffer_Fields.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_GC.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Run/Run_Room.h"
#include "Files/Script/Script_Main.h"
#include "object-model/Javascript_Call.h"
#include "Platform/MemoryManager.h"

// Holds the cameras by slot number, moves them with the instance they follow, and hands their
// matrices to the renderer. A camera keeps a view rectangle and a pair of view and projection
// matrices; CameraUpdate moves the rectangle and rebuilds the matrices, and ApplyMatrices sends
// them on together with the visible area. The manager owns the cameras, and its room list only
// borrows pointers to them. StartRoom must come before camera scripts can run, since it makes the
// instance they run on, and EndRoom destroys the cameras marked as belonging to the room. Loading
// reads a complete set of cameras before it replaces the current ones.
CCameraManager g_CM;
int32_t g_DefaultCameraID = -1;

namespace {

// An instance with one of these flags set is passed over by FindTarget, so a camera does not
// follow something deactivated or on its way out.
constexpr uint32_t kInactiveMask = INSTANCE_FLAG_MARKED | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_DESTROY_DEFERRED;

// The constructor of the static object below registers the hook during static initialisation. The
// lambda asks g_CM again at each call, so the collector sees the present dummy instance, also
// after a room change has replaced it.
struct InstallCameraRootHook {
    InstallCameraRootHook()
    {
        g_GCRootHooks.cameraManagerInstance = [] { return static_cast<ZTObjectBase*>(g_CM.GetDummyInstance()); };
    }
} s_installCameraRootHook;

// Overwrites the value without freeing what it held, so use it on a fresh value or after
// FREE_RValue.
void SetReal(RValue& value, double real)
{
    value.kind = VALUE_REAL;
    value.flags = 0;
    value.val = real;
}

// One axis of following a target: keep it inside the border, clamp to the
// start of the room.
float FollowAxis(float view, float size, float border, float target)
{
    // With size 640, border 100 and view 0, a target at 600 passes the right border (700 > 640)
    // and gives 600 + 100 - 640 = 60. A target at 50 gives -50, which the last line raises to 0.
    float n;
    // Borders that meet or overlap leave no free zone in the middle, so the target is centred
    // instead: size 640, border 320 and target 500 give 180.
    if (2.0f * border >= size) n = target - size / 2.0f;
    else if (view > target - border) n = target - border;
    else if (target + border > view + size) n = target + border - size;
    else n = view;
    return n < 0.0f ? 0.0f : n;
}

// Moves from view towards n by at most speed: from 0 to 60 at speed 5 gives 5. A negative speed
// means no limit, and a speed of 0 holds the view still.
float LimitSpeed(float n, float view, float speed)
{
    if (speed < 0.0f) return n;
    if (n < view && view - n > speed) return view - speed;
    if (n > view && n - view > speed) return view + speed;
    return n;
}

// The distance between two points by x, y and z; the fourth component is ignored. dx and dy, when
// given, receive a minus b, so the order of the arguments sets their sign.
float Length3(const float a[4], const float b[4], float* dx = nullptr, float* dy = nullptr)
{
    const float x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    if (dx != nullptr) *dx = x;
    if (dy != nullptr) *dy = y;
    const float squared = x * x + y * y + z * z;
    return squared <= 0.0f ? 0.0f : std::sqrt(squared);
}

// Multiplies the row vector (x, y, 0, 1) by the matrix, which is why row 2 does not appear. The
// result is not divided by its fourth component; a caller working with perspective must do that
// itself.
void Transform(const ztMatrix& m, float x, float y, float out[4])
{
    for (int c = 0; c < 4; ++c) out[c] = x * m(0, c) + y * m(1, c) + m(3, c);
}

}  // namespace

// ---------------------------------------------------------------------------
// Collector proxy

Camera_GCProxy::Camera_GCProxy(CCamera* camera) : ZTObjectBase(0, VALUE_UNSET), m_pCamera(camera)
{
    TakeSlotAndGeneration();
    m_kind = OBJECT_KIND_GCPROXY;
    // As a global object the proxy stays reachable without a script value referring to it, and
    // through it the camera's method scripts do too. Detach ends this.
    AddGlobalObject(this);
}

// Called when the camera dies. The proxy is not deleted here but left for the collector, so the
// camera pointer must be cleared first: a later Mark4GC would otherwise read a deleted camera.
void Camera_GCProxy::Detach()
{
    m_pCamera = nullptr;
    RemoveGlobalObject(this);
}

// CCamera is not a collected object itself, so the proxy reports the camera's three script values
// in its place. A new RValue field in CCamera that can hold an object must be added here as well.
bool Camera_GCProxy::Mark4GC(unsigned* bits, int numSlots)
{
    if (!ZTObjectBase::Mark4GC(bits, numSlots)) return false;
    if (m_pCamera != nullptr) {
        AddGCRefRValue(&m_pCamera->m_beginScript, this);
        AddGCRefRValue(&m_pCamera->m_endScript, this);
        AddGCRefRValue(&m_pCamera->m_updateScript, this);
    }
    return true;
}

void Camera_GCProxy::Free(bool final)
{
    FreeVars(this, final, nullptr);
    delete this;
}

void Camera_GCProxy::ThreadFree(bool final, GCContext* context)
{
    FreeVars(this, final, context);
    delete this;
}

// ---------------------------------------------------------------------------
// Camera

CCamera::CCamera()
    : m_gcProxy(nullptr), m_viewX(0), m_viewY(0), m_viewWidth(0), m_viewHeight(0), m_speedX(0), m_speedY(0),
      m_borderX(0), m_borderY(0), m_angle(0), m_target(-1), m_id(-1), m_is2D(true), m_viewDirty(false),
      m_roomTemporary(false)
{
    for (ztMatrix* m : {&m_projMat, &m_viewMat, &m_viewProjMat, &m_invProjMat, &m_invViewMat, &m_invViewProjMat})
        m->SetIdentity();
    SetReal(m_beginScript, -1.0);
    SetReal(m_endScript, -1.0);
    SetReal(m_updateScript, -1.0);
}

CCamera::~CCamera()
{
    // The proxy is detached before the scripts are freed, so it no longer leads to values that are
    // about to go.
    if (m_gcProxy != nullptr) m_gcProxy->Detach();
    m_gcProxy = nullptr;
    FREE_RValue(&m_beginScript);
    FREE_RValue(&m_endScript);
    FREE_RValue(&m_updateScript);
}

// Both matrix setters end here, which keeps the combined matrix, its inverse and the 2D flag in
// step with the pair. Vectors are rows, so the view comes first in the product. Invert works in
// place, hence the copy before it.
void CCamera::RecomputeDerived()
{
    ztMatrix::Multiply(m_viewProjMat, m_viewMat, m_projMat);
    m_invViewProjMat = m_viewProjMat;
    m_invViewProjMat.Invert();
    Update2D();
}

void CCamera::SetViewMat(const ztMatrix& m)
{
    m_viewMat = m;
    m_invViewMat = m;
    m_invViewMat.Invert();
    RecomputeDerived();
}

void CCamera::SetProjMat(const ztMatrix& m)
{
    m_projMat = m;
    m_invProjMat = m;
    m_invProjMat.Invert();
    RecomputeDerived();
}

// The camera counts as 2D when the projection has no perspective term and does not mix the axes,
// and the view does not let x or y affect depth. Turning around the z axis keeps it 2D, since v(0,
// 1) and v(1, 0) are not tested.
void CCamera::Update2D()
{
    const ztMatrix& p = m_projMat;
    const ztMatrix& v = m_viewMat;
    m_is2D = p(2, 3) == 0.0f && p(1, 0) == 0.0f && p(2, 0) == 0.0f && p(0, 1) == 0.0f && p(2, 1) == 0.0f &&
             p(0, 2) == 0.0f && p(1, 2) == 0.0f && v(0, 2) == 0.0f && v(1, 2) == 0.0f;
}

// Rebuilds both matrices from the rectangle and the angle, replacing what SetViewMat and
// SetProjMat stored. Of the old projection only element (2, 3) matters: it is 0 for an
// orthographic matrix and not 0 for a perspective one, and so picks the kind to build.
void CCamera::BuildView()
{
    const float cx = m_viewX + 0.5f * m_viewWidth, cy = m_viewY + 0.5f * m_viewHeight;
    if (m_projMat(2, 3) != 0.0f) Build3DView(cx, cy);
    else Build2DView(cx, cy);
}

void CCamera::Build2DView(float cx, float cy)
{
    // Degrees to radians with the sign turned: the factor is -pi / 180. At angle 0 the up vector
    // below is (0, 1, 0).
    const float a = m_angle * -0.017453292f;
    ztMatrix view, projection;
    // The eye stands 16000 in front of the plane z = 0 and the depth range is 32000, so depths
    // from -16000 to 16000 are visible.
    ztMatrix::LookAtLH(view, {cx, cy, -16000.0f}, {cx, cy, 0.0f}, {std::sin(a), std::cos(a), 0.0f});
    ztMatrix::OrthoLH(projection, m_viewWidth, m_viewHeight, 0.0f, 32000.0f);
    SetViewMat(view);
    SetProjMat(projection);
    m_viewDirty = false;
}

void CCamera::Build3DView(float cx, float cy)
{
    const float a = m_angle * -0.017453292f;
    ztMatrix view, projection;
    // The eye stands one view width away from z = 0. The projection shows a width of 1 at distance
    // 1, so a 640 x 360 view sees exactly 640 x 360 units of that plane. The negative height turns
    // the picture over vertically.
    ztMatrix::LookAtLH(view, {cx, cy, -m_viewWidth}, {cx, cy, 0.0f}, {std::sin(a), std::cos(a), 0.0f});
    ztMatrix::PerspectiveLH(projection, 1.0f, -m_viewHeight / m_viewWidth, 1.0f, 32000.0f);
    SetViewMat(view);
    SetProjMat(projection);
    m_viewDirty = false;
}

// Shared by the three setters; a null value leaves the slot unchanged. The proxy is made only when
// the first object value arrives, so a camera with plain script numbers has none. It is on the
// context stack while the value is copied, which makes it the owner of the stored reference.
void CCamera::StoreScript(RValue& slot, RValue* value, const char* name)
{
    if (value == nullptr) return;
    ValidateValidScriptValue(value, name);
    if ((value->kind & MASK_KIND_RVALUE) == VALUE_OBJECT && m_gcProxy == nullptr) m_gcProxy = new Camera_GCProxy(this);
    PushContextStack(m_gcProxy);
    FREE_RValue(&slot);
    COPY_RValue(&slot, value);
    PopContextStack(1);
}

void CCamera::SetBeginScript(RValue* value) { StoreScript(m_beginScript, value, "camera_set_begin_script"); }
void CCamera::SetEndScript(RValue* value) { StoreScript(m_endScript, value, "camera_set_end_script"); }
void CCamera::SetUpdateScript(RValue* value) { StoreScript(m_updateScript, value, "camera_set_update_script"); }

// Returns false when there is no script (a null pointer or the number -1), which tells
// CameraUpdate to follow the target instead. Any other value returns true, even when a script
// number could not run for want of a dummy instance.
bool CCamera::ExecuteScript(RValue* script)
{
    if (script == nullptr) return false;
    CInstance* dummy = g_CM.GetDummyInstance();
    // The current object and the result are put back and freed also when the script throws.
    struct Restore {
        int savedObject;
        RValue result;
        ~Restore()
        {
            FREE_RValue(&result);
            Current_Object = savedObject;
        }
    } scope{Current_Object, RValue{}};
    // While the script runs, Current_Object holds the id of the camera instead of an object index.
    Current_Object = m_id;
    bool ran = true;
    if ((script->kind & MASK_KIND_RVALUE) == VALUE_OBJECT) {
        Call_RValue(dummy, scope.result, script, 0, nullptr);
    } else {
        const int index = ZTGetInt32(script, 0);
        if (index == -1) ran = false;
        else if (dummy != nullptr) Script_Perform(index, dummy, dummy, 0, scope.result, nullptr);
    }
    return ran;
}

// A target up to 99999 is an object index and gives the first active instance in that object's
// list; a larger one is an instance id. Negative targets, such as the default -1, mean no target.
CInstance* CCamera::FindTarget() const
{
    if (m_target < 0) return nullptr;
    if (m_target <= 99999) {
        CObjectHV* object = g_ObjectHash != nullptr ? g_ObjectHash->Find(m_target) : nullptr;
        if (object == nullptr) return nullptr;
        for (SInstanceListNode* n = object->m_Instances.m_pFirst; n != nullptr; n = n->m_pNext)
            if (n->m_pInstance != nullptr && (n->m_pInstance->m_instFlags & kInactiveMask) == 0) return n->m_pInstance;
        return nullptr;
    }
    CInstance* instance = CInstance::ms_ID2Instance.Find(m_target);
    return instance != nullptr && (instance->m_instFlags & kInactiveMask) == 0 ? instance : nullptr;
}

// A script replaces the built-in following entirely. Without one, each axis goes through the
// border rule, the room's far edge and the speed limit, in that order.
void CCamera::CameraUpdate()
{
    if (!ExecuteScript(&m_updateScript)) {
        if (CInstance* instance = FindTarget()) {
            if ((instance->m_instFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) instance->Compute_BoundingBox(true);
            const float ix = std::floor(instance->m_x), iy = std::floor(instance->m_y);
            float nx = FollowAxis(m_viewX, m_viewWidth, m_borderX, ix);
            float ny = FollowAxis(m_viewY, m_viewHeight, m_borderY, iy);
            if (Run_Room != nullptr) {
                // This comes after the clamp to 0 in FollowAxis and so wins over it: a 640 wide
                // view in a 500 wide room ends at -140, with its right edge on the room's edge.
                if (nx + m_viewWidth > float(Run_Room->m_width)) nx = float(Run_Room->m_width) - m_viewWidth;
                if (ny + m_viewHeight > float(Run_Room->m_height)) ny = float(Run_Room->m_height) - m_viewHeight;
            }
            // The speed limit comes last, so a correction back into the room is also spread over
            // several updates. The old position must still be in m_viewX here, as it is the start
            // of the step.
            m_viewX = LimitSpeed(nx, m_viewX, m_speedX);
            m_viewY = LimitSpeed(ny, m_viewY, m_speedY);
            const float cx = m_viewX + 0.5f * m_viewWidth, cy = m_viewY + 0.5f * m_viewHeight;
            // With a target the matrices are rebuilt at every update, moved or not, so matrices
            // set by hand do not last on a camera that follows something.
            if (m_projMat(2, 3) != 0.0f) Build3DView(cx, cy);
            else Build2DView(cx, cy);
        }
    }
    // Covers the cases without a rebuild above: a script that ran, or no target found. The two
    // build functions clear the flag, so nothing is built twice.
    if (m_viewDirty) BuildView();
}

// Sends the view and projection to the renderer and publishes the visible area in the g_ViewArea
// globals. The area is worked out from the matrices, not from the rectangle, so it also holds for
// matrices set by hand.
void CCamera::ApplyMatrices()
{
    if (m_viewDirty) BuildView();
    float x, y, w, h, angle;
    if (m_projMat(2, 3) == 0.0f) {
        const ztMatrix& m = m_invViewProjMat;
        float right[4], left[4], up[4], down[4];
        // The middles of the four clip space edges, taken back to the world. The distance from
        // left to right is the visible width and from bottom to top the height, whatever the
        // rotation.
        Transform(m, 1.0f, 0.0f, right);
        Transform(m, -1.0f, 0.0f, left);
        Transform(m, 0.0f, 1.0f, up);
        Transform(m, 0.0f, -1.0f, down);
        float hx = 0.0f, hy = 0.0f;
        w = Length3(right, left);
        h = Length3(up, down, &hx, &hy);
        // Row 3 of the inverse view matrix is the eye position. Eye (320, 180) with an area of 640
        // x 360 gives the corner (0, 0).
        x = m_invViewMat(3, 0) - w / 2.0f;
        y = m_invViewMat(3, 1) - h / 2.0f;
        float a = 0.0f;
        if (h > 0.0f) {
            // The cosine between the up direction and the y axis. Rounding can push it just past
            // 1, for which acos gives NaN, hence the clamp.
            float c = hy / h;
            c = c < -1.0f ? -1.0f : c > 1.0f ? 1.0f : c;
            a = std::acos(c);
            // acos covers only half a turn, and the sign of hx selects the other half: an up
            // direction of (1, 0) gives 90 degrees, (-1, 0) gives 270. A height of 0 leaves the
            // angle at 0.
            if (hx / h < 0.0f) a = 6.2831855f - a;
        }
        angle = a / 6.2831855f * 360.0f;
    } else {
        // A perspective view has no fixed rectangle, so the whole room is reported as visible, or
        // 1 x 1 without a room.
        x = y = angle = 0.0f;
        w = Run_Room != nullptr ? float(Run_Room->m_width) : 1.0f;
        h = Run_Room != nullptr ? float(Run_Room->m_height) : 1.0f;
    }
    g_ViewAreaX = x, g_ViewAreaY = y, g_ViewAreaW = w, g_ViewAreaH = h, g_ViewAreaA = angle;
    SetViewExtents(x, y, w, h, angle);
    // Surfaces are stored upside down relative to the window.
    ztMatrix projection = m_projMat;
    if (g_RenderTargetActive != -1) {
        ztMatrix flip;
        flip.SetIdentity();
        flip(1, 1) = -1.0f;
        // The flip goes into a local copy. Writing it to m_projMat would turn the picture over
        // again at each call and leave the inverse matrices wrong.
        ztMatrix::Multiply(projection, m_projMat, flip);
    }
    Graphics::SetMatrices(nullptr, m_viewMat.m, projection.m);
}

// Takes over what the camera shows: the matrices, the rectangle and the angle. Id, target, speeds,
// borders and scripts stay this camera's own.
void CCamera::CopyFrom(const CCamera* other)
{
    if (other == nullptr) return;
    m_projMat = other->m_projMat;
    m_viewMat = other->m_viewMat;
    m_viewProjMat = other->m_viewProjMat;
    m_invProjMat = other->m_invProjMat;
    m_invViewMat = other->m_invViewMat;
    m_invViewProjMat = other->m_invViewProjMat;
    m_viewX = other->m_viewX;
    m_viewY = other->m_viewY;
    m_viewWidth = other->m_viewWidth;
    m_viewHeight = other->m_viewHeight;
    m_angle = other->m_angle;
}

// ---------------------------------------------------------------------------
// Saved form

void CCamera::SerializeMatrix(const ztMatrix& m, IBuffer* buffer)
{
    for (float f : m.m) {
        RValue v{};
        SetReal(v, f);
        buffer->Write(eBuffer_F32, &v);
    }
}

void CCamera::DeSerializeMatrix(ztMatrix& m, IBuffer* buffer)
{
    for (float& f : m.m) {
        RValue v{};
        buffer->Read(eBuffer_F32, &v);
        f = float(REAL_RValue(&v));
    }
}

namespace {

// Buffer values travel as reals; a double holds every 32-bit integer exactly, so nothing is lost
// on the way.
void WriteS32(IBuffer* buffer, int32_t value)
{
    RValue v{};
    SetReal(v, value);
    buffer->Write(eBuffer_S32, &v);
}

void WriteF32(IBuffer* buffer, float value)
{
    RValue v{};
    SetReal(v, value);
    buffer->Write(eBuffer_F32, &v);
}

// Method scripts are not saved.
int32_t SavedScript(RValue* script)
{
    // -1 is the number for no script, so a camera saved with a method comes back without it.
    return (script->kind & MASK_KIND_RVALUE) == VALUE_OBJECT ? -1 : ZTGetInt32(script, 0);
}

}  // namespace

// The order and types of the fields are the saved format, and DeSerialize reads them in the same
// sequence; change both together. The derived matrices are written too, so loading needs no
// recomputation.
void CCamera::Serialize(IBuffer* buffer)
{
    WriteS32(buffer, m_id);
    for (const ztMatrix* m : {&m_projMat, &m_viewMat, &m_viewProjMat, &m_invProjMat, &m_invViewMat, &m_invViewProjMat})
        SerializeMatrix(*m, buffer);
    for (float f : {m_viewX, m_viewY, m_viewWidth, m_viewHeight, m_speedX, m_speedY, m_borderX, m_borderY, m_angle})
        WriteF32(buffer, f);
    WriteS32(buffer, m_target);
    WriteS32(buffer, SavedScript(&m_beginScript));
    WriteS32(buffer, SavedScript(&m_endScript));
    WriteS32(buffer, SavedScript(&m_updateScript));
    WriteS32(buffer, m_is2D ? 1 : 0);
    WriteS32(buffer, m_viewDirty ? 1 : 0);
}

// On false the camera may be partly filled from a short or bad buffer and should be discarded, as
// ReadSaved does through its SavedCameras.
bool CCamera::DeSerialize(IBuffer* buffer)
{
    BufferFieldReader in(buffer);
    m_id = in.S32();
    for (ztMatrix* m : {&m_projMat, &m_viewMat, &m_viewProjMat, &m_invProjMat, &m_invViewMat, &m_invViewProjMat})
        for (float& f : m->m) f = in.F32();
    for (float* f : {&m_viewX, &m_viewY, &m_viewWidth, &m_viewHeight, &m_speedX, &m_speedY, &m_borderX, &m_borderY,
                     &m_angle})
        *f = in.F32();
    m_target = in.S32();
    for (RValue* script : {&m_beginScript, &m_endScript, &m_updateScript}) {
        // Freed first because SetReal drops the old content without releasing it.
        FREE_RValue(script);
        SetReal(*script, in.S32());
    }
    m_is2D = in.Bool();
    m_viewDirty = in.Bool();
    return in.Ok();
}

// ---------------------------------------------------------------------------
// Camera manager

// The cameras by id, and the empty slots below the capacity as runs [start,
// end): finding a camera, the lowest empty slot from some slot on, and
// filling or emptying a slot each cost the same however many slots there
// are or were, and both hold no more entries than there are cameras (the
// runs one more). A saved game or a script that once made many cameras
// leaves a large capacity, never a large table.
struct CCameraManager::Slots {
    std::unordered_map<int32_t, CCamera*> cameras;
    std::map<int32_t, int32_t> empty;

    // Takes one slot out of its run: filling 5 in [3, 10) leaves [3, 5) and [6, 10). A slot that
    // is in no run changes nothing.
    void Fill(int32_t slot)
    {
        auto run = empty.upper_bound(slot);
        if (run == empty.begin()) return;
        --run;
        const int32_t start = run->first, end = run->second;
        if (slot >= end) return;
        // The run goes before the pieces are added: the left piece has the same key, and emplace
        // would not replace an existing entry. Start and end were copied because erase invalidates
        // the iterator.
        empty.erase(run);
        if (start < slot) empty.emplace(start, slot);
        if (slot + 1 < end) empty.emplace(slot + 1, end);
    }

    // [start, end) holds no camera and is not yet counted as empty.
    void Empty(int32_t start, int32_t end)
    {
        auto next = empty.lower_bound(start);
        if (next != empty.end() && next->first == end) {
            end = next->second;
            next = empty.erase(next);
        }
        if (next != empty.begin()) {
            auto previous = std::prev(next);
            if (previous->second == start) {
                start = previous->first;
                empty.erase(previous);
            }
        }
        empty.emplace(start, end);
    }

    // The lowest empty slot at or after from, -1 when there is none.
    int32_t LowestEmpty(int32_t from) const
    {
        auto run = empty.upper_bound(from);
        if (run != empty.begin() && std::prev(run)->second > from) return from;
        return run != empty.end() ? run->first : -1;
    }
};

CCameraManager::CCameraManager()
    : m_pActiveCamera(nullptr), m_pDummyInstance(nullptr), m_roomCameras{}, m_capacity(0), m_firstDynamicSlot(0),
      m_lastFoundSlot(-1), m_pSlots(new Slots())
{
    Grow(1);
}

CCameraManager::~CCameraManager()
{
    for (auto& [id, camera] : m_pSlots->cameras) delete camera;
    delete m_pSlots;
}

int CCameraManager::Count() const { return int(m_pSlots->cameras.size()); }

std::vector<int32_t> CCameraManager::Ids() const
{
    std::vector<int32_t> ids;
    ids.reserve(m_pSlots->cameras.size());
    for (const auto& [id, camera] : m_pSlots->cameras) ids.push_back(id);
    // The hash map has no useful order; Serialize depends on ascending ids.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Only ever enlarges, up to kMaxCameraSlots; the new slots join the empty runs. The 64-bit
// parameter lets callers double the capacity without overflow before the cap applies.
void CCameraManager::Grow(int64_t capacity)
{
    if (capacity > kMaxCameraSlots) capacity = kMaxCameraSlots;
    if (capacity <= m_capacity) return;
    m_pSlots->Empty(m_capacity, int32_t(capacity));
    m_capacity = int32_t(capacity);
}

// Every slot is taken only once 2^31 cameras exist, which no memory holds.
int CCameraManager::FreeSlot()
{
    const int slot = m_pSlots->LowestEmpty(m_firstDynamicSlot < 0 ? 0 : m_firstDynamicSlot);
    if (slot >= 0) return slot;
    const int at = m_capacity;
    Grow(2 * int64_t(m_capacity) > at ? 2 * int64_t(m_capacity) : int64_t(at) + 1);
    return at;
}

// The slot must lie below the capacity and hold no camera, because a previous pointer would be
// overwritten without being deleted. The camera's id always becomes its slot here.
void CCameraManager::Place(CCamera* camera, int slot)
{
    m_pSlots->cameras[slot] = camera;
    m_pSlots->Fill(slot);
    camera->SetID(slot);
}

CCamera* CCameraManager::CreateCamera()
{
    auto* camera = new CCamera();
    const int slot = FreeSlot();
    Place(camera, slot);
    m_lastFoundSlot = slot;
    return camera;
}

// A hit changes m_lastFoundSlot, which CameraManager_SetLoadWatermark later takes as the first
// dynamic slot; a miss leaves it as it was.
CCamera* CCameraManager::FindAndRemember(int id)
{
    const auto found = m_pSlots->cameras.find(id);
    if (found == m_pSlots->cameras.end()) return nullptr;
    m_lastFoundSlot = id;
    return found->second;
}

// The room's few cameras are tried first. A hit there does not touch m_lastFoundSlot, unlike the
// lookup in the map.
CCamera* CCameraManager::GetCamera(int id)
{
    for (CCamera* camera : m_roomCameras)
        if (camera != nullptr && camera->GetID() == id) return camera;
    return FindAndRemember(id);
}

void CCameraManager::SetActiveCamera(int id) { m_pActiveCamera = GetCamera(id); }

// Clears the manager's own pointers to the camera before deleting it; an unknown id does nothing.
// Pointers held by callers become invalid.
void CCameraManager::DestroyCamera(int id)
{
    const auto found = m_pSlots->cameras.find(id);
    if (found == m_pSlots->cameras.end()) return;
    CCamera* camera = found->second;
    if (m_pActiveCamera == camera) m_pActiveCamera = nullptr;
    // Without a running room the list is not built again below.
    for (CCamera*& slot : m_roomCameras)
        if (slot == camera) slot = nullptr;
    m_pSlots->cameras.erase(found);
    m_pSlots->Empty(id, id + 1);
    delete camera;
    if (m_lastFoundSlot == id) m_lastFoundSlot = -1;
    // Looks the views' ids up again, so a view naming the destroyed camera gets null. These
    // lookups can move m_lastFoundSlot.
    BuildRoomCameraList();
}

// Takes ownership of the camera and stores it under the id, destroying another one already there;
// -1 asks for a free slot.
void CCameraManager::AddCameraToList(CCamera* camera, int id)
{
    if (camera == nullptr) return;
    if (id == -1) {
        const int slot = FreeSlot();
        Place(camera, slot);
        m_lastFoundSlot = slot;
        return;
    }
    // Doubles the capacity, or goes 16 past an id that doubling would not reach: from 4, id 6
    // gives 8 and id 20 gives 36.
    if (id >= m_capacity) Grow(id >= 2 * int64_t(m_capacity) ? int64_t(id) + 16 : 2 * int64_t(m_capacity));
    if (id < 0 || id >= m_capacity) return;
    if (m_pSlots->cameras.count(id) != 0) DestroyCamera(id);
    Place(camera, id);
}

CCamera* CCameraManager::CreateCameraFromView(const CViewHV* view)
{
    if (view == nullptr) return nullptr;
    CCamera* camera = CreateCamera();
    camera->SetViewX(view->viewX);
    camera->SetViewY(view->viewY);
    camera->SetViewWidth(view->viewW);
    camera->SetViewHeight(view->viewH);
    camera->SetViewSpeedX(float(view->speedH));
    camera->SetViewSpeedY(float(view->speedV));
    camera->SetViewBorderX(float(view->borderH));
    camera->SetViewBorderY(float(view->borderV));
    camera->SetViewAngle(0.0f);
    camera->SetTargetInstance(view->object);
    // Must follow the setters, because it reads the width, height and angle they stored.
    camera->Build2DView(view->viewX + view->viewW * 0.5f, view->viewY + view->viewH * 0.5f);
    return camera;
}

CCamera* CCameraManager::CloneCamera(int id)
{
    CCamera* source = GetCamera(id);
    if (source == nullptr) return nullptr;
    CCamera* camera = CreateCamera();
    camera->m_viewX = source->m_viewX;
    camera->m_viewY = source->m_viewY;
    camera->m_viewWidth = source->m_viewWidth;
    camera->m_viewHeight = source->m_viewHeight;
    camera->m_speedX = source->m_speedX;
    camera->m_speedY = source->m_speedY;
    camera->m_borderX = source->m_borderX;
    camera->m_borderY = source->m_borderY;
    camera->m_angle = source->m_angle;
    camera->m_target = source->m_target;
    // The setters give the clone its own proxy when a script is a method, so it stays alive
    // independently of the source camera.
    camera->SetBeginScript(&source->m_beginScript);
    camera->SetEndScript(&source->m_endScript);
    camera->SetUpdateScript(&source->m_updateScript);
    // Only the two base matrices are passed on; the setters work out the inverses and the product.
    camera->SetViewMat(source->m_viewMat);
    camera->SetProjMat(source->m_projMat);
    // EndRoom will destroy the clone unless Camera_SetPersistent clears this mark.
    camera->m_roomTemporary = true;
    return camera;
}

// Entry 0 is the default camera and entry k + 1 that of view k; an id of -1 or an unknown one
// gives null. The same camera may stand in several entries.
void CCameraManager::BuildRoomCameraList()
{
    if (Run_Room == nullptr) return;
    m_roomCameras[0] = g_DefaultCameraID == -1 ? nullptr : FindAndRemember(g_DefaultCameraID);
    for (int k = 0; k < ROOM_VIEWS; ++k) {
        const int id = Run_Room->m_Views[k].cameraId;
        m_roomCameras[k + 1] = id == -1 ? nullptr : FindAndRemember(id);
    }
}

void CCameraManager::StartRoom()
{
    if (m_pDummyInstance == nullptr) m_pDummyInstance = CInstance::Alloc(0.0f, 0.0f, 0, g_DummyObjectIndex, false);
    BuildRoomCameraList();
}

void CCameraManager::EndRoom()
{
    if (m_pDummyInstance != nullptr && !g_fGarbageCollection) delete m_pDummyInstance;
    m_pDummyInstance = nullptr;
    // Cameras in slots below this survive the end of the room even when marked temporary.
    const int first = m_firstDynamicSlot < 0 ? 0 : m_firstDynamicSlot;
    // The ids are gathered first because DestroyCamera erases from the map, which would invalidate
    // the iterator of a loop over it.
    std::vector<int32_t> temporary;
    for (const auto& [id, camera] : m_pSlots->cameras)
        if (id >= first && camera->m_roomTemporary) temporary.push_back(id);
    // In slot order, as the slots come.
    std::sort(temporary.begin(), temporary.end());
    for (int32_t id : temporary) DestroyCamera(id);
    // Last, since each DestroyCamera above may have filled the list again from the room.
    for (CCamera*& camera : m_roomCameras) camera = nullptr;
}

// Deletes the cameras but keeps the capacity, which becomes one empty run again.
void CCameraManager::Clean()
{
    for (auto& [id, camera] : m_pSlots->cameras) delete camera;
    m_pSlots->cameras.clear();
    m_pSlots->empty.clear();
    if (m_capacity > 0) m_pSlots->Empty(0, m_capacity);
    // The room's list names cameras just deleted.
    for (CCamera*& camera : m_roomCameras) camera = nullptr;
    m_pActiveCamera = nullptr;
    m_pDummyInstance = nullptr;
    m_lastFoundSlot = -1;
}

// Writes the capacity, then a presence word for each slot, followed by the camera when there is
// one. Capacity 4 with cameras 0 and 2 gives 4, 1, camera, 0, 1, camera, 0. The ids are sorted, so
// one pass over them is enough.
void CCameraManager::Serialize(IBuffer* buffer)
{
    WriteS32(buffer, m_capacity);
    const std::vector<int32_t> ids = Ids();
    size_t next = 0;
    for (int i = 0; i < m_capacity; ++i) {
        const bool present = next < ids.size() && ids[next] == i;
        WriteS32(buffer, present ? 1 : 0);
        if (present) m_pSlots->cameras[ids[next++]]->Serialize(buffer);
    }
}

SavedCameras::~SavedCameras()
{
    for (CCamera* camera : m_cameras) delete camera;
}

// Reads into out without touching the manager, so a failed load leaves the current cameras as they
// are.
bool CCameraManager::ReadSaved(IBuffer* buffer, SavedCameras& out)
{
    BufferFieldReader in(buffer);
    // Each slot takes at least its presence word.
    const int32_t slots = in.Count(4, kMaxCameraSlots);
    for (int32_t i = 0; i < slots && in.Ok(); ++i) {
        if (!in.Bool()) continue;
        auto* camera = new CCamera();
        // Handed to out before reading, so that its destructor frees the camera when the record
        // turns out bad.
        out.m_cameras.push_back(camera);
        // A camera's id is its slot: a record that names another is damaged.
        if (!camera->DeSerialize(buffer) || camera->GetID() != i) in.Fail();
    }
    return in.Ok();
}

void CCameraManager::CommitSaved(SavedCameras& saved)
{
    // Ids returns a copy, so destroying cameras inside the loop is fine. The old ones go first,
    // which leaves the slots free for the saved ids.
    for (int32_t id : Ids()) DestroyCamera(id);
    for (CCamera*& camera : saved.m_cameras) {
        AddCameraToList(camera, camera->GetID());
        // The manager owns the camera now; the null keeps the SavedCameras destructor from
        // deleting it a second time.
        camera = nullptr;
    }
    saved.m_cameras.clear();
}

bool CCameraManager::DeSerialize(IBuffer* buffer)
{
    SavedCameras saved;
    if (!ReadSaved(buffer, saved)) return false;
    CommitSaved(saved);
    return true;
}

// ---------------------------------------------------------------------------
// The hand-over points of room loading, room start and end.

int CameraManager_CreateCameraFromView(const CViewHV* view)
{
    CCamera* camera = g_CM.CreateCameraFromView(view);
    return camera != nullptr ? camera->GetID() : -1;
}

int CameraManager_CloneCamera(int id)
{
    CCamera* camera = g_CM.CloneCamera(id);
    return camera != nullptr ? camera->GetID() : -1;
}

// Cameras created from here on take slots from the last found one upwards, and EndRoom looks for
// temporary cameras only in that range.
void CameraManager_SetLoadWatermark() { g_CM.m_firstDynamicSlot = g_CM.m_lastFoundSlot; }
void CameraManager_StartRoom(CRoom*) { g_CM.StartRoom(); }
void CameraManager_EndRoom(CRoom*) { g_CM.EndRoom(); }

// A persistent room keeps its cloned cameras when it ends; the cameras of any
// other room copy go with it.
void Camera_SetPersistent(int id, bool persistent)
{
    if (CCamera* camera = g_CM.GetCamera(id)) camera->m_roomTemporary = !persistent;
}

// The world positions of the view's corners, in the clip space order (-1, -1), (1, -1), (1, 1),
// (-1, 1). On false x and y are left unwritten.
bool CameraManager_GetViewCorners(int cameraId, float x[4], float y[4])
{
    CCamera* camera = g_CM.GetCamera(cameraId);
    if (camera == nullptr) return false;
    // A pending change of the rectangle must reach the matrices first, or the corners would be
    // those of the old view.
    if (camera->IsViewDirty()) camera->BuildView();
    const ztMatrix& m = camera->m_invViewProjMat;
    const float cx[4] = {-1.0f, 1.0f, 1.0f, -1.0f}, cy[4] = {-1.0f, -1.0f, 1.0f, 1.0f};
    for (int k = 0; k < 4; ++k) {
        float p[4];
        Transform(m, cx[k], cy[k], p);
        // The perspective divide: w is 1 for a 2D camera but not for a perspective one. A w of 0
        // is replaced by 1 to avoid dividing by zero.
        const float w = p[3] != 0.0f ? p[3] : 1.0f;
        x[k] = p[0] / w;
        y[k] = p[1] / w;
    }
    return true;
}
