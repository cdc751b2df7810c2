// Camera and view built-ins: scripts create, steer and query the cameras the
// manager owns, and read or write the current room's per-view camera, port,
// visibility and surface through the view variables' own getters and setters.
#include <cstring>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Support.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Run/Run_Variables.h"

namespace {

// The camera named by the first argument after the common checks: result -1,
// the registered count, a camera with that id. Null when the handler must stop.
CCamera* CheckedCamera(RValue& result, int argc, RValue* args, int expected, const char* name)
{
    // Stored before any check, so a wrong count or an unknown id leaves -1 for the script.
    // Handlers that have nothing to report keep this -1 on success as well.
    Result_SetReal(result, -1.0);
    if (argc != expected) {
        ZTError("%s() - wrong number of arguments", name);
        return nullptr;
    }
    // An unknown id raises no error here; the caller just gets null and has to stop.
    return g_CM.GetCamera(ZTGetInt32(args, 0));
}

// Writes entry i from m.m[i], the same order MatrixArgument reads, so an array from a matrix
// getter can be passed straight back to a matrix setter.
void MatrixResult(RValue& result, const ztMatrix& m)
{
    RefDynamicArrayOfRValue* array = Result_NewArray(result);
    // Growing to 16 before the loop gives every index a slot; if that fails, no entry is written.
    if (!Array_Grow(array, 16)) return;
    for (int i = 0; i < 16; ++i) MakeReal(Array_GetEntry(array, i), m.m[i]);
}

// The 16 entries of the second argument; false, with the error raised, when
// it is not an array of exactly 16.
bool MatrixArgument(RValue* args, const char* name, ztMatrix& out)
{
    // Reads the second argument without looking at the count, so callers must first have had
    // CheckedCamera confirm that there are 2 arguments.
    RValue* value = &args[1];
    // The kind is tested before the pointer, because pRefArray has a meaning only when the value
    // is an array.
    if ((value->kind & MASK_KIND_RVALUE) != VALUE_ARRAY || value->pRefArray == nullptr) {
        ZTError("%s() - array invalid (has it been created properly?)", name);
        return false;
    }
    RefDynamicArrayOfRValue* array = value->pRefArray;
    // Checked before anything is copied, so on failure out is left unfilled and must not be used.
    if (Array_GetLength(array) != 16) {
        ZTError("%s() - must be 16 entries in array", name);
        return false;
    }
    for (int i = 0; i < 16; ++i) out.m[i] = float(REAL_RValue(Array_GetEntry(array, i)));
    return true;
}

using FloatSetter = void (CCamera::*)(float);
using FloatGetter = float (CCamera::*)() const;

// Shared body of the setters that take a camera and two numbers. A and B are fixed at compile
// time, and Dirty says whether the change makes the camera's matrices out of date: true for
// position and size, false for speed and border.
template <FloatSetter A, FloatSetter B, bool Dirty>
void SetPair(RValue& result, int argc, RValue* args, const char* name)
{
    CCamera* camera = CheckedCamera(result, argc, args, 3, name);
    if (camera == nullptr) return;
    (camera->*A)(ZTGetFloat(args, 1));
    (camera->*B)(ZTGetFloat(args, 2));
    // Only marks the view. The matrix handlers test this mark and call BuildView when they need
    // it, so several changes in a row cost one rebuild.
    if (Dirty) camera->SetViewDirty();
}

// On failure the -1 from CheckedCamera stays. A real value of -1, such as the default speed from
// camera_create_view, looks the same to the script.
template <FloatGetter G> void GetFloat(RValue& result, int argc, RValue* args, const char* name)
{
    CCamera* camera = CheckedCamera(result, argc, args, 1, name);
    if (camera != nullptr) Result_SetReal(result, (camera->*G)());
}

void ScriptResult(RValue& result, const RValue* script)
{
    // The result still holds the -1 from CheckedCamera, so it is released before the script value
    // takes its place.
    FREE_RValue(&result);
    COPY_RValue(&result, script);
}

// View number outside 0-7 selects view 0, as the view variables do.
int ViewIndex(RValue* args)
{
    const int32_t view = ZTGetInt32(args, 0);
    // ViewSet uses this too, so a write to view 9 changes view 0 and is not dropped.
    return view >= 0 && view < 8 ? view : 0;
}

using ViewGetter = bool (*)(CInstance*, int, RValue*);
using ViewSetter = bool (*)(CInstance*, int, RValue*);

// The counts are not tested; a call short of arguments reads none it lacks.
template <ViewGetter G> void ViewGet(RValue& result, CInstance* self, int argc, RValue* args)
{
    // Without a view number the result stays as the caller prepared it.
    if (argc < 1) return;
    // The getter writes into this slot, so its former content is released first.
    FREE_RValue(&result);
    G(self, ViewIndex(args), &result);
}

template <ViewSetter S> void ViewSet(CInstance* self, int argc, RValue* args)
{
    if (argc < 2) return;
    RValue value;
    // The view setters take an RValue, so the number is wrapped as a real. A real owns nothing,
    // which is why value needs no release afterwards.
    MakeReal(&value, ZTGetReal(args, 1));
    S(self, ViewIndex(args), &value);
}

}  // namespace

ZT_BUILTIN(F_CameraCreate)
{
    // Tested before the manager is asked for anything, so a wrong call creates no camera.
    if (argc != 0) {
        Result_SetReal(result, -1.0);
        ZTError("camera_create() - doesn't take any arguments");
        return;
    }
    Result_SetReal(result, g_CM.CreateCamera()->GetID());
}

ZT_BUILTIN(F_CameraCreateView)
{
    Result_SetReal(result, -1.0);
    // Four arguments are the minimum. The six after them are optional, and anything past the tenth
    // is ignored.
    if (argc < 4) {
        ZTError("camera_create_view() - must have at least 4 arguments");
        return;
    }
    CCamera* camera = g_CM.CreateCamera();
    // From here on the call has succeeded, so the id replaces the -1 stored above.
    Result_SetReal(result, camera->GetID());
    const float x = ZTGetFloat(args, 0), y = ZTGetFloat(args, 1), w = ZTGetFloat(args, 2), h = ZTGetFloat(args, 3);
    camera->SetViewX(x);
    camera->SetViewY(y);
    camera->SetViewWidth(w);
    camera->SetViewHeight(h);
    // Optional arguments are positional, so giving one means giving all before it. With 5
    // arguments the angle is taken, and the rest default to no target (-1), speeds of -1 and
    // borders of 0.
    camera->SetViewAngle(argc > 4 ? ZTGetFloat(args, 4) : 0.0f);
    camera->SetTargetInstance(argc > 5 ? ZTGetInt32(args, 5) : -1);
    camera->SetViewSpeedX(argc > 6 ? ZTGetFloat(args, 6) : -1.0f);
    camera->SetViewSpeedY(argc > 7 ? ZTGetFloat(args, 7) : -1.0f);
    camera->SetViewBorderX(argc > 8 ? ZTGetFloat(args, 8) : 0.0f);
    camera->SetViewBorderY(argc > 9 ? ZTGetFloat(args, 9) : 0.0f);
    // Position is the view's corner, while Build2DView is given the centre: x 100 with width 640
    // gives 420, and y 50 with height 480 gives 290. It runs last, once size and angle are stored.
    camera->Build2DView(x + w * 0.5f, y + h * 0.5f);
}

ZT_BUILTIN(F_CameraDestroy)
{
    CCamera* camera = CheckedCamera(result, argc, args, 1, "camera_destroy");
    if (camera == nullptr) return;
    // Must come before the camera is destroyed, or the manager's active pointer would be left
    // pointing at an object that is gone.
    if (g_CM.GetActiveCamera() == camera) g_CM.m_pActiveCamera = nullptr;
    g_CM.DestroyCamera(camera->GetID());
}

ZT_BUILTIN(F_CameraApply)
{
    CCamera* camera = CheckedCamera(result, argc, args, 1, "camera_apply");
    if (camera != nullptr) camera->ApplyMatrices();
}

ZT_BUILTIN(F_CameraGetActive)
{
    const CCamera* camera = g_CM.GetActiveCamera();
    Result_SetReal(result, camera != nullptr ? camera->GetID() : -1);
}

ZT_BUILTIN(F_CameraGetDefault)
{
    // The stored id is looked up at each call, so an id the manager no longer knows reads as -1
    // even though g_DefaultCameraID still holds it.
    const CCamera* camera = g_DefaultCameraID != -1 ? g_CM.GetCamera(g_DefaultCameraID) : nullptr;
    Result_SetReal(result, camera != nullptr ? g_DefaultCameraID : -1);
}

ZT_BUILTIN(F_CameraSetDefault)
{
    if (argc < 1) return;
    const int32_t id = ZTGetInt32(args, 0);
    // An unknown id is ignored and the earlier default stays in force.
    if (g_CM.GetCamera(id) != nullptr) g_DefaultCameraID = id;
}

ZT_BUILTIN(F_CameraSetViewMat)
{
    CCamera* camera = CheckedCamera(result, argc, args, 2, "camera_set_view_mat");
    ztMatrix m;
    // The null test comes first, so a wrong argument count never reaches MatrixArgument, which
    // would read args[1].
    if (camera == nullptr || !MatrixArgument(args, "camera_set_view_mat", m)) return;
    // A pending rebuild is carried out before the script's matrix is stored. Left pending, it
    // would run at the next camera_get_view_mat, after the store and on top of it.
    if (camera->IsViewDirty()) camera->BuildView();
    camera->SetViewMat(m);
}

ZT_BUILTIN(F_CameraSetProjMat)
{
    CCamera* camera = CheckedCamera(result, argc, args, 2, "camera_set_proj_mat");
    ztMatrix m;
    if (camera == nullptr || !MatrixArgument(args, "camera_set_proj_mat", m)) return;
    // The one dirty mark covers the projection as well, so the same order is needed here: rebuild
    // first, then store.
    if (camera->IsViewDirty()) camera->BuildView();
    camera->SetProjMat(m);
}

ZT_BUILTIN(F_CameraSetUpdateScript)
{
    // Passes the argument as it stands, without testing its kind. args[1] exists because
    // CheckedCamera has accepted exactly 2 arguments.
    if (CCamera* camera = CheckedCamera(result, argc, args, 2, "camera_set_update_script"))
        camera->SetUpdateScript(&args[1]);
}
ZT_BUILTIN(F_CameraSetBeginScript)
{
    if (CCamera* camera = CheckedCamera(result, argc, args, 2, "camera_set_begin_script"))
        camera->SetBeginScript(&args[1]);
}
ZT_BUILTIN(F_CameraSetEndScript)
{
    if (CCamera* camera = CheckedCamera(result, argc, args, 2, "camera_set_end_script")) camera->SetEndScript(&args[1]);
}

// Stores the corner and marks the view dirty; no matrix is rebuilt until one is needed.
ZT_BUILTIN(F_CameraSetViewPos)
{
    SetPair<&CCamera::SetViewX, &CCamera::SetViewY, true>(result, argc, args, "camera_set_view_pos");
}
ZT_BUILTIN(F_CameraSetViewSize)
{
    SetPair<&CCamera::SetViewWidth, &CCamera::SetViewHeight, true>(result, argc, args, "camera_set_view_size");
}
// Speed leaves the view clean, as does the border below: neither change asks for a rebuild of the
// matrices.
ZT_BUILTIN(F_CameraSetViewSpeed)
{
    SetPair<&CCamera::SetViewSpeedX, &CCamera::SetViewSpeedY, false>(result, argc, args, "camera_set_view_speed");
}
ZT_BUILTIN(F_CameraSetViewBorder)
{
    SetPair<&CCamera::SetViewBorderX, &CCamera::SetViewBorderY, false>(result, argc, args, "camera_set_view_border");
}

ZT_BUILTIN(F_CameraSetViewAngle)
{
    CCamera* camera = CheckedCamera(result, argc, args, 2, "camera_set_view_angle");
    if (camera == nullptr) return;
    camera->SetViewAngle(ZTGetFloat(args, 1));
    // There is one value here and not a pair, so SetPair does not fit and the mark is set by hand.
    camera->SetViewDirty();
}

ZT_BUILTIN(F_CameraSetViewTarget)
{
    if (CCamera* camera = CheckedCamera(result, argc, args, 2, "camera_set_view_target"))
        camera->SetTargetInstance(ZTGetInt32(args, 1));
}

ZT_BUILTIN(F_CameraGetViewMat)
{
    CCamera* camera = CheckedCamera(result, argc, args, 1, "camera_get_view_mat");
    if (camera == nullptr) return;
    // Brings the matrix up to date, so a script that has just moved the camera reads one that
    // matches the new position.
    if (camera->IsViewDirty()) camera->BuildView();
    MatrixResult(result, camera->GetViewMat());
}

ZT_BUILTIN(F_CameraGetProjMat)
{
    CCamera* camera = CheckedCamera(result, argc, args, 1, "camera_get_proj_mat");
    if (camera == nullptr) return;
    if (camera->IsViewDirty()) camera->BuildView();
    // A copy, so the flip below changes what the script sees and leaves the camera's own
    // projection alone.
    ztMatrix projection = camera->GetProjMat();
    // The renderer is handed the same flip while drawing into a surface.
    if (g_RenderTargetActive != -1) {
        // Identity with -1 in the second diagonal place, which negates the y axis only. While a
        // surface is the target, the array returned can therefore differ from the one given to
        // camera_set_proj_mat.
        ztMatrix flip;
        flip.SetIdentity();
        flip(1, 1) = -1.0f;
        // Multiply writes into projection, so it reads from a separate copy and does not overwrite
        // its own input.
        const ztMatrix source = projection;
        ztMatrix::Multiply(projection, source, flip);
    }
    MatrixResult(result, projection);
}

ZT_BUILTIN(F_CameraGetUpdateScript)
{
    if (CCamera* camera = CheckedCamera(result, argc, args, 1, "camera_get_update_script"))
        ScriptResult(result, camera->GetUpdateScript());
}
ZT_BUILTIN(F_CameraGetBeginScript)
{
    if (CCamera* camera = CheckedCamera(result, argc, args, 1, "camera_get_begin_script"))
        ScriptResult(result, camera->GetBeginScript());
}
ZT_BUILTIN(F_CameraGetEndScript)
{
    if (CCamera* camera = CheckedCamera(result, argc, args, 1, "camera_get_end_script"))
        ScriptResult(result, camera->GetEndScript());
}

ZT_BUILTIN(F_CameraGetViewX) { GetFloat<&CCamera::GetViewX>(result, argc, args, "camera_get_view_x"); }
ZT_BUILTIN(F_CameraGetViewY) { GetFloat<&CCamera::GetViewY>(result, argc, args, "camera_get_view_y"); }
ZT_BUILTIN(F_CameraGetViewWidth) { GetFloat<&CCamera::GetViewWidth>(result, argc, args, "camera_get_view_width"); }
ZT_BUILTIN(F_CameraGetViewHeight) { GetFloat<&CCamera::GetViewHeight>(result, argc, args, "camera_get_view_height"); }
ZT_BUILTIN(F_CameraGetViewSpeedX) { GetFloat<&CCamera::GetViewSpeedX>(result, argc, args, "camera_get_view_speed_x"); }
ZT_BUILTIN(F_CameraGetViewSpeedY) { GetFloat<&CCamera::GetViewSpeedY>(result, argc, args, "camera_get_view_speed_y"); }
ZT_BUILTIN(F_CameraGetViewBorderX)
{
    GetFloat<&CCamera::GetViewBorderX>(result, argc, args, "camera_get_view_border_x");
}
ZT_BUILTIN(F_CameraGetViewBorderY)
{
    GetFloat<&CCamera::GetViewBorderY>(result, argc, args, "camera_get_view_border_y");
}
ZT_BUILTIN(F_CameraGetViewAngle) { GetFloat<&CCamera::GetViewAngle>(result, argc, args, "camera_get_view_angle"); }

ZT_BUILTIN(F_CameraGetViewTarget)
{
    CCamera* camera = CheckedCamera(result, argc, args, 1, "camera_get_view_target");
    if (camera == nullptr) return;
    const int32_t target = camera->GetTargetInstance();
    // A negative target, such as the -1 for no target, is returned as a plain number; 0 and above
    // become an instance reference.
    if (target < 0) return Result_SetReal(result, target);
    FREE_RValue(&result);
    MakeInstanceRef(&result, target);
}

ZT_BUILTIN(F_ViewGetCamera) { ViewGet<GV_ViewCamera>(result, self, argc, args); }
ZT_BUILTIN(F_ViewGetVisible) { ViewGet<GV_ViewVisible>(result, self, argc, args); }
ZT_BUILTIN(F_ViewGetXport) { ViewGet<GV_ViewXport>(result, self, argc, args); }
ZT_BUILTIN(F_ViewGetYport) { ViewGet<GV_ViewYport>(result, self, argc, args); }
ZT_BUILTIN(F_ViewGetWport) { ViewGet<GV_ViewWport>(result, self, argc, args); }
ZT_BUILTIN(F_ViewGetHport) { ViewGet<GV_ViewHport>(result, self, argc, args); }
ZT_BUILTIN(F_ViewGetSurfaceId) { ViewGet<GV_ViewSurfaceId>(result, self, argc, args); }
// The view setters are given no result, so nothing is reported back to the script, not even for a
// view number that fell back to 0.
ZT_BUILTIN(F_ViewSetCamera) { ViewSet<SV_ViewCamera>(self, argc, args); }
ZT_BUILTIN(F_ViewSetVisible) { ViewSet<SV_ViewVisible>(self, argc, args); }
ZT_BUILTIN(F_ViewSetXport) { ViewSet<SV_ViewXport>(self, argc, args); }
ZT_BUILTIN(F_ViewSetYport) { ViewSet<SV_ViewYport>(self, argc, args); }
ZT_BUILTIN(F_ViewSetWport) { ViewSet<SV_ViewWport>(self, argc, args); }
ZT_BUILTIN(F_ViewSetHport) { ViewSet<SV_ViewHport>(self, argc, args); }
ZT_BUILTIN(F_ViewSetSurfaceId) { ViewSet<SV_ViewSurfaceId>(self, argc, args); }

namespace {

// Ties each script name to its handler and an argument count. For camera_create_view the count is
// the minimum, as its handler reads up to 10.
const FunctionRow kCameraFunctions[] = {
    {"camera_create", F_CameraCreate, 0},
    {"camera_create_view", F_CameraCreateView, 4},
    {"camera_destroy", F_CameraDestroy, 1},
    {"camera_apply", F_CameraApply, 1},
    {"camera_get_active", F_CameraGetActive, 0},
    {"camera_get_default", F_CameraGetDefault, 0},
    {"camera_set_default", F_CameraSetDefault, 1},
    {"camera_set_view_mat", F_CameraSetViewMat, 2},
    {"camera_set_proj_mat", F_CameraSetProjMat, 2},
    {"camera_set_update_script", F_CameraSetUpdateScript, 2},
    {"camera_set_begin_script", F_CameraSetBeginScript, 2},
    {"camera_set_end_script", F_CameraSetEndScript, 2},
    {"camera_set_view_pos", F_CameraSetViewPos, 3},
    {"camera_set_view_size", F_CameraSetViewSize, 3},
    {"camera_set_view_speed", F_CameraSetViewSpeed, 3},
    {"camera_set_view_border", F_CameraSetViewBorder, 3},
    {"camera_set_view_angle", F_CameraSetViewAngle, 2},
    {"camera_set_view_target", F_CameraSetViewTarget, 2},
    {"camera_get_view_mat", F_CameraGetViewMat, 1},
    {"camera_get_proj_mat", F_CameraGetProjMat, 1},
    {"camera_get_update_script", F_CameraGetUpdateScript, 1},
    {"camera_get_begin_script", F_CameraGetBeginScript, 1},
    {"camera_get_end_script", F_CameraGetEndScript, 1},
    {"camera_get_view_x", F_CameraGetViewX, 1},
    {"camera_get_view_y", F_CameraGetViewY, 1},
    {"camera_get_view_width", F_CameraGetViewWidth, 1},
    {"camera_get_view_height", F_CameraGetViewHeight, 1},
    {"camera_get_view_speed_x", F_CameraGetViewSpeedX, 1},
    {"camera_get_view_speed_y", F_CameraGetViewSpeedY, 1},
    {"camera_get_view_border_x", F_CameraGetViewBorderX, 1},
    {"camera_get_view_border_y", F_CameraGetViewBorderY, 1},
    {"camera_get_view_angle", F_CameraGetViewAngle, 1},
    {"camera_get_view_target", F_CameraGetViewTarget, 1},
    {"view_get_camera", F_ViewGetCamera, 1},
    {"view_get_visible", F_ViewGetVisible, 1},
    {"view_get_xport", F_ViewGetXport, 1},
    {"view_get_yport", F_ViewGetYport, 1},
    {"view_get_wport", F_ViewGetWport, 1},
    {"view_get_hport", F_ViewGetHport, 1},
    {"view_get_surface_id", F_ViewGetSurfaceId, 1},
    {"view_set_camera", F_ViewSetCamera, 2},
    {"view_set_visible", F_ViewSetVisible, 2},
    {"view_set_xport", F_ViewSetXport, 2},
    {"view_set_yport", F_ViewSetYport, 2},
    {"view_set_wport", F_ViewSetWport, 2},
    {"view_set_hport", F_ViewSetHport, 2},
    {"view_set_surface_id", F_ViewSetSurfaceId, 2},
};
// Adding or removing a row without changing this number stops the build, so a row cannot be lost
// unnoticed.
static_assert(sizeof(kCameraFunctions) / sizeof(kCameraFunctions[0]) == 47);

}  // namespace

// A handler missing from the table is not registered here, so a new built-in needs its row as well
// as its function.
void CCameraManager::SetupHVLFunctions() { RegisterBuiltins(kCameraFunctions); }
