// The per-instance state of a skeleton sprite: a posed skeleton with its
// animation tracks, skin, bounds and the custom attachments made from sprites
// at run time; and the script-visible skin object that skeleton_skin_create
// makes. Frames are animation time at the rates of the game's timing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Instance/ObjectBase.h"

class CDS_List;
class CInstance;
class CSkeletonSprite;
class CSprite;
struct spAnimation;
struct spAnimationState;
struct spAnimationStateData;
struct spAtlas;
struct spAttachment;
struct spColor;
struct spEvent;
struct spSkeleton;
struct spSkeletonBounds;
struct spSkeletonData;
struct spSkin;
struct spTrackEntry;
struct tagZTRECT;

// A skin made at run time (object kind 23). While one or more skeleton
// states wear it, it is one of the collector's global roots. Its attachments
// are those of the skeleton data it was made from: only states of that data
// wear it, and when the data goes the skin is emptied.
class CSkeletonSkin : public ZTObjectBase {
public:
    CSkeletonSkin(spSkin* skin, bool ownsSkin);
    ~CSkeletonSkin() override;
    void Free(bool final) override;
    void ThreadFree(bool final, GCContext* context) override;
    void PreFree() override;

    void AddGlobalRef();
    // Never below 0: a release without a reference is refused.
    void RemoveGlobalRef();

    spSkin* m_pSkin;
    bool m_ownsSkin;
    int32_t m_globalRefcount = 0;
    // The data whose attachments the skin holds; null once that data is freed.
    const spSkeletonData* m_pSkeletonData = nullptr;

private:
    friend class CSkeletonInstance;
    // Every skin object not yet freed (main thread), so that those of a
    // skeleton being freed can be emptied.
    CSkeletonSkin* m_pPrevLive = nullptr;
    CSkeletonSkin* m_pNextLive = nullptr;
    bool m_linked = false;
    static CSkeletonSkin* ms_pFirstLive;
    void Unlink();
    void DisposeSkin();
};

class CSkeletonInstance {
public:
    explicit CSkeletonInstance(CSkeletonSprite* sprite);
    explicit CSkeletonInstance(CSkeletonInstance* source);
    ~CSkeletonInstance();
    CSkeletonInstance(const CSkeletonInstance&) = delete;
    CSkeletonInstance& operator=(const CSkeletonInstance&) = delete;

    void SetupSkeletonData(spSkeletonData* data);

    // --- pose and time
    // False when a script event during the pose deleted this state: the
    // caller must not touch it again (it is freed by then).
    bool SetAnimationTransform(float frame, float x, float y, float xscale, float yscale, float angle,
                               CInstance* instance, CSprite* sprite);
    void SetAnimationTransformTime(float time, float x, float y, float xscale, float yscale, float angle);
    float FrameCount(CSprite* sprite, int track);
    float ImageIndex(int track);
    void SetImageIndex(int track, float frame);
    bool Looping(int track);
    bool Finished(int track);
    float GetDuration(const char* name);
    int GetFrames(const char* name);
    // count floats owned by the caller (memory manager), or null.
    float* GetAnimationEventFrames(const char* animation, const char* event, int& count);
    // Multiplies every track's time (the instance's frame count changed).
    void ScaleTime(float factor);

    // --- animations and skins
    bool SelectAnimation(const char* name, bool loop, CInstance* instance)
    {
        return SelectAnimationExt(name, 0, loop, instance);
    }
    bool SelectAnimationExt(const char* name, int track, bool loop, CInstance* instance);
    void ClearAnimation(int track);
    void SetAnimationMix(const char* from, const char* to, float seconds);
    const char* GetAnimation(int track);
    const char* GetSkin();
    void SelectSkin(const char* name);
    // False, wearing nothing new, for a skin made from other skeleton data
    // (or emptied since).
    bool SelectSkin(CSkeletonSkin* skin);
    CSkeletonSkin* CreateSkinFromSkins(const char* name, const char** names, int count);

    // type is the runtime's event type; only events (5) with data are raised.
    static void EventCallback(int track, int type, spEvent* event, int);
    // Keeps an animation event for after the runtime's apply: script run
    // inside the apply could free the track entry it is walking.
    void RecordEvent(int track, int type, const spEvent* event);
    // Deletes now, or at the end of the outermost pose when one is running.
    void DeleteWhenIdle();
    bool IsPosing() const { return m_posingDepth > 0; }
    // The instance whose state this is (null for a state a draw makes for itself).
    CInstance* GetOwner() const { return m_pOwner; }
    void SetOwner(CInstance* owner) { m_pOwner = owner; }
    // The skeleton data is about to be freed: every instance whose state was
    // built on it drops that state (once no pose of it is under way).
    static void DropStatesOf(const spSkeletonData* data);
    // The skeleton data is being freed: every skin object made from it takes
    // its attachments off the states wearing it and is emptied.
    static void EmptySkinsOf(const spSkeletonData* data);
    CSkeletonSprite* GetSprite() const { return m_pSprite; }

    // --- attachments and slots
    void SetAttachment(const char* slot, const char* name, bool customOnly);
    const char* GetAttachment(const char* slot);
    const char* FindAttachment(const char* slotName, const char* name, bool customOnly);
    void CreateAttachment(const char* name, CSprite* sprite, int frame, float xorigin, float yorigin, float xscale,
                          float yscale, float angle, unsigned colour, float alpha, bool replace);
    void CreateAttachment(const char* name, const char* pageName, short texture, int width, int height, float left,
                          float top, float right, float bottom, float x, float y, float xscale, float yscale,
                          float angle, unsigned colour, float alpha, bool replace);
    void CreateAttachment(const char* name, const char* pageName, short texture, int width, int height, float left,
                          float top, float right, float bottom, float x, float y, float xscale, float yscale,
                          float angle, const spColor& colour, bool replace);
    void CloneAttachment(spAttachment* attachment, spAtlas* atlas);
    void StoreAttachment(spAttachment* attachment, spAtlas* atlas);
    void ReplaceSlotAttachments(spAttachment* old, spAttachment* replacement);
    bool DestroyAttachment(const char* name);
    void SetSlotColour(const char* slot, unsigned colour);
    void SetSlotAlpha(const char* slot, float alpha);
    unsigned GetSlotColour(const char* slot);
    float GetSlotAlpha(const char* slot);
    void GetSlotData(CDS_List* list);

    // --- bones, through data-structure maps
    bool GetBoneData(const char* bone, int map);
    bool SetBoneData(const char* bone, int map);
    bool GetBoneState(const char* bone, int map);
    bool SetBoneState(const char* bone, int map);

    // --- bounds and collisions (each poses the skeleton first)
    bool ComputeBoundingBox(tagZTRECT* box, float frame, float x, float y, float xscale, float yscale, float angle);
    bool GetBoundingBox(float& minX, float& minY, float& maxX, float& maxY);
    int GetNumBoundingBoxAttachments();
    bool GetBoundingBoxAttachment(int index, const char** name, int* points, float* vertices);
    bool SkeletonCollision(float frame, float x, float y, float xscale, float yscale, float angle,
                           CSkeletonInstance* other, float oframe, float ox, float oy, float oxscale, float oyscale,
                           float oangle);
    bool SpriteCollision(float frame, float x, float y, float xscale, float yscale, float angle, CSprite* sprite,
                         const tagZTRECT* spriteBox, int spriteFrame, float sx, float sy, float sxscale,
                         float syscale, float sangle);
    bool PointCollision(float frame, float x, float y, float xscale, float yscale, float angle, float px, float py);
    bool LineCollision(float frame, float x, float y, float xscale, float yscale, float angle, float x1, float y1,
                       float x2, float y2);
    bool RectangleCollision(float frame, float x, float y, float xscale, float yscale, float angle, float x1,
                            float y1, float x2, float y2);
    // The ellipse inscribed in the box.
    bool EllipseCollision(float frame, float x, float y, float xscale, float yscale, float angle,
                          const tagZTRECT* ellipseBox);

    spSkeleton* GetSkeleton() const { return m_skeleton; }
    spSkeletonBounds* GetBounds() const { return m_bounds; }
    spAnimationState* GetAnimationState() const { return m_animationState; }
    bool GetDrawCollision() const { return m_drawCollision; }
    void SetDrawCollision(bool on) { m_drawCollision = on; }
    void SetDirty() { m_dirty = true; }

    float m_lastFrame = 0.0f;
    int32_t m_lastDirection = 0;
    bool m_drawCollision = false;
    bool m_dirty = false;
    float m_lastAngle = 0.0f;
    int32_t m_numCustomAttachments = 0;
    spAttachment** m_customAttachments = nullptr;
    spAtlas** m_customAtlases = nullptr;
    spSkeleton* m_skeleton = nullptr;
    spSkeletonBounds* m_bounds = nullptr;
    spAnimation* m_currentAnimation = nullptr;
    spAnimationState* m_animationState = nullptr;
    spAnimationStateData* m_animationStateData = nullptr;
    spSkeletonData* m_skeletonData = nullptr;
    CSkeletonSkin* m_customSkin = nullptr;

private:
    struct RecordedEvent {
        int track = 0;
        std::string name;
        int intValue = 0;
        float floatValue = 0.0f;
        std::string text;
    };
    // Raises the recorded events; false when one of them deleted this state.
    bool DispatchRecordedEvents();
    static void RaiseEvent(int track, const char* name, int intValue, float floatValue, const char* text);

    int32_t m_posingDepth = 0;
    bool m_deletePending = false;
    CInstance* m_pOwner = nullptr;
    // The sprite whose data the state was built on: a pose keeps it in use.
    CSkeletonSprite* m_pSprite = nullptr;
    // Every state alive, so that those of a skeleton being freed can be found.
    CSkeletonInstance* m_pPrevLive = nullptr;
    CSkeletonInstance* m_pNextLive = nullptr;
    static CSkeletonInstance* ms_pFirstLive;
    void LinkLive();
    std::vector<RecordedEvent> m_events;  // reused between poses

    spTrackEntry* Track(int track) const;
    // Poses with the state's own last pose (for the bounds queries).
    bool Repose(float frame, float x, float y, float xscale, float yscale, float angle);
    void ReleaseCustomSkin();
};

// Installs the services instances call (creation, deletion, frame counts).
void SkeletonInstance_InstallHooks();
