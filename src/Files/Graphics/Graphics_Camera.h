// Cameras: a view rectangle in the room turned into view and projection
// matrices, following a target or moved by scripts; and the camera manager
// that owns every camera, numbers them by slot and keeps the current room's.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Instance/ObjectBase.h"

class CCamera;
class CInstance;
class GCContext;
class IBuffer;
struct CViewHV;

// Keeps the method values a camera holds alive for the collector.
class Camera_GCProxy : public ZTObjectBase {
public:
    explicit Camera_GCProxy(CCamera* camera);
    void Detach();
    bool Mark4GC(unsigned* bits, int numSlots) override;
    void Free(bool final) override;
    void ThreadFree(bool final, GCContext* context) override;

    CCamera* m_pCamera;
};

class CCamera {
public:
    CCamera();
    ~CCamera();
    CCamera(const CCamera&) = delete;
    CCamera& operator=(const CCamera&) = delete;

    // Rebuilds both matrices from the rectangle, 3D when the projection has perspective.
    void BuildView();
    void Build2DView(float cx, float cy);
    void Build3DView(float cx, float cy);

    void SetViewMat(const ztMatrix& m);
    void SetProjMat(const ztMatrix& m);
    ztMatrix GetViewMat() const { return m_viewMat; }
    ztMatrix GetProjMat() const { return m_projMat; }
    ztMatrix GetViewProjMat() const { return m_viewProjMat; }
    ztMatrix GetInvViewMat() const { return m_invViewMat; }
    ztMatrix GetInvProjMat() const { return m_invProjMat; }
    ztMatrix GetInvViewProjMat() const { return m_invViewProjMat; }

    void Update2D();
    bool Is2D() const { return m_is2D; }

    void SetViewX(float v) { m_viewX = v; }
    float GetViewX() const { return m_viewX; }
    void SetViewY(float v) { m_viewY = v; }
    float GetViewY() const { return m_viewY; }
    void SetViewWidth(float v) { m_viewWidth = v; }
    float GetViewWidth() const { return m_viewWidth; }
    void SetViewHeight(float v) { m_viewHeight = v; }
    float GetViewHeight() const { return m_viewHeight; }
    void SetViewSpeedX(float v) { m_speedX = v; }
    float GetViewSpeedX() const { return m_speedX; }
    void SetViewSpeedY(float v) { m_speedY = v; }
    float GetViewSpeedY() const { return m_speedY; }
    void SetViewBorderX(float v) { m_borderX = v; }
    float GetViewBorderX() const { return m_borderX; }
    void SetViewBorderY(float v) { m_borderY = v; }
    float GetViewBorderY() const { return m_borderY; }
    void SetViewAngle(float v) { m_angle = v; }
    float GetViewAngle() const { return m_angle; }
    void SetTargetInstance(int32_t v) { m_target = v; }
    int32_t GetTargetInstance() const { return m_target; }
    void SetID(int32_t v) { m_id = v; }
    int32_t GetID() const { return m_id; }

    void SetViewDirty() { m_viewDirty = true; }
    bool IsViewDirty() const { return m_viewDirty; }

    void SetBeginScript(RValue* value);
    void SetEndScript(RValue* value);
    void SetUpdateScript(RValue* value);
    RValue* GetBeginScript() { return &m_beginScript; }
    RValue* GetEndScript() { return &m_endScript; }
    RValue* GetUpdateScript() { return &m_updateScript; }

    // True when the script counts as run (a method, or any index but -1).
    bool ExecuteScript(RValue* script);
    void Begin() { ExecuteScript(&m_beginScript); }
    void End() { ExecuteScript(&m_endScript); }
    void CameraUpdate();
    void ApplyMatrices();
    // Matrices, rectangle and angle only.
    void CopyFrom(const CCamera* other);

    void Serialize(IBuffer* buffer);
    // False when the record was cut short.
    bool DeSerialize(IBuffer* buffer);
    static void SerializeMatrix(const ztMatrix& m, IBuffer* buffer);
    static void DeSerializeMatrix(ztMatrix& m, IBuffer* buffer);

    Camera_GCProxy* m_gcProxy;
    ztMatrix m_projMat, m_viewMat, m_viewProjMat, m_invProjMat, m_invViewMat, m_invViewProjMat;
    float m_viewX, m_viewY, m_viewWidth, m_viewHeight;
    float m_speedX, m_speedY;
    float m_borderX, m_borderY;
    float m_angle;
    int32_t m_target;
    int32_t m_id;
    RValue m_beginScript, m_endScript, m_updateScript;
    bool m_is2D;
    bool m_viewDirty;
    bool m_roomTemporary;

private:
    void RecomputeDerived();
    void StoreScript(RValue& slot, RValue* value, const char* name);
    CInstance* FindTarget() const;
};

constexpr int CAMERA_ROOM_SLOTS = 9;
// The most camera slots the manager holds. A saved block may name every one
// of them, so that whatever slots a load or creation brought the manager to,
// its next save loads again; a damaged block costs no more than its bytes,
// as each slot takes at least its presence word there.
constexpr int kMaxCameraSlots = INT32_MAX;

// Cameras read from a saved block, owned until committed.
struct SavedCameras {
    SavedCameras() = default;
    ~SavedCameras();
    SavedCameras(const SavedCameras&) = delete;
    SavedCameras& operator=(const SavedCameras&) = delete;
    std::vector<CCamera*> m_cameras;
};

class CCameraManager {
public:
    CCameraManager();
    ~CCameraManager();
    CCameraManager(const CCameraManager&) = delete;
    CCameraManager& operator=(const CCameraManager&) = delete;

    CCamera* CreateCamera();
    CCamera* GetCamera(int id);
    void SetActiveCamera(int id);
    CCamera* GetActiveCamera() const { return m_pActiveCamera; }
    void DestroyCamera(int id);
    void AddCameraToList(CCamera* camera, int id);
    CCamera* CreateCameraFromView(const CViewHV* view);
    CCamera* CloneCamera(int id);
    void BuildRoomCameraList();
    void StartRoom();
    void EndRoom();
    void Clean();
    void Serialize(IBuffer* buffer);
    // Reads the saved block whole into new cameras without touching the
    // manager; false when it is damaged: more slots than its bytes hold, or
    // a record that names a slot other than its own.
    static bool ReadSaved(IBuffer* buffer, SavedCameras& out);
    // Every camera gives way to the saved ones.
    void CommitSaved(SavedCameras& saved);
    // Both of the above; the manager is unchanged when the block is damaged.
    bool DeSerialize(IBuffer* buffer);
    // Registers the camera and view built-ins.
    static void SetupHVLFunctions();

    CInstance* GetDummyInstance() const { return m_pDummyInstance; }
    int GetCapacity() const { return m_capacity; }
    // The cameras there are.
    int Count() const;
    CCamera* GetRoomSlot(int slot) const { return slot >= 0 && slot < CAMERA_ROOM_SLOTS ? m_roomCameras[slot] : nullptr; }

    CCamera* m_pActiveCamera;
    CInstance* m_pDummyInstance;
    CCamera* m_roomCameras[CAMERA_ROOM_SLOTS];
    // The slots, ids 0 to capacity - 1, as creation, placing and the saved
    // block count them; only the cameras there are take memory or time.
    int32_t m_capacity;
    int32_t m_firstDynamicSlot;
    int32_t m_lastFoundSlot;

private:
    struct Slots;
    void Grow(int64_t capacity);
    int FreeSlot();
    void Place(CCamera* camera, int slot);
    // The camera with that id, remembered as the last found.
    CCamera* FindAndRemember(int id);
    // The ids of the cameras there are, in slot order.
    std::vector<int32_t> Ids() const;

    Slots* m_pSlots;
};

extern CCameraManager g_CM;
extern int32_t g_DefaultCameraID;

// The active camera draws a 2D view (true without one).
bool Camera_ActiveIs2D();
class CRoom;
// Room loading, start and end hand their views' cameras over here.
int CameraManager_CreateCameraFromView(const CViewHV* view);
int CameraManager_CloneCamera(int id);
void CameraManager_SetLoadWatermark();
void CameraManager_StartRoom(CRoom* room);
void CameraManager_EndRoom(CRoom* room);
// A persistent room's cloned cameras outlive its end.
void Camera_SetPersistent(int id, bool persistent);
// The four corners of a view camera's clip square in room space; false without a camera.
bool CameraManager_GetViewCorners(int cameraId, float x[4], float y[4]);
// Cleans the manager and makes the default camera (while the game data loads).
void Camera_CreateDefault();
