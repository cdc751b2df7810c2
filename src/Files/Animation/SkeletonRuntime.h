// The skeletal-animation runtime: texture atlases of the text atlas format,
// skeleton data of the JSON skeleton format, posed skeletons with their IK,
// transform and path constraints, animation states with tracks and
// crossfades, skins, attachments, world vertices, clipping and bounds. Plain records and free functions; every block comes
// from the allocator hooks (_spSetDebugMalloc, _spSetFree, _spSetRealloc), so
// the runner's memory manager sees all of it.
//
// Conventions: angles in degrees; a skeleton's world is y-up unless
// spBone_setYDown(1) was called, which flips world y for every skeleton.
// Names are owned copies. Functions taking a null object do nothing and
// return 0/null.
#pragma once

#include <cstddef>

struct spAtlas;
struct spAtlasPage;
struct spAttachment;
struct spAttachmentLoader;
struct spBone;
struct spIkConstraint;
struct spPathConstraint;
struct spSkeleton;
struct spSkeletonData;
struct spSkin;
struct spSlot;
struct spTimeline;
struct spTransformConstraint;
struct spTrackEntry;
struct spAnimationState;

// --- memory and errors

extern "C" {
// Gives an atlas page its texture; the runner defines it.
void _spAtlasPage_createTexture(spAtlasPage* page, const char* path);
void _spAtlasPage_disposeTexture(spAtlasPage* page);
// Reads a whole file; the runner defines it over _spReadFile.
char* _spUtil_readFile(const char* path, int* length);
}

void _spSetDebugMalloc(void* (*hook)(size_t size, const char* file, int line));
void _spSetFree(void (*hook)(void* p));
void _spSetRealloc(void* (*hook)(void* p, size_t size));
// Called with the text of every failure the readers meet.
void _spSetErrorHook(void (*hook)(const char* text));
void* _spMalloc(size_t size, const char* file, int line);
// Zero-filled; null when num x size overflows.
void* _spCalloc(size_t num, size_t size, const char* file, int line);
void* _spRealloc(void* p, size_t size);
void _spFree(void* p);
// A plain read of a local file through the hooks; null when unreadable.
char* _spReadFile(const char* path, int* length);

// --- colours

struct spColor {
    float r, g, b, a;
};
void spColor_setFromFloats(spColor* color, float r, float g, float b, float a);
void spColor_setFromColor(spColor* color, const spColor* other);
void spColor_clamp(spColor* color);

// --- atlas

struct spAtlasPage {
    const spAtlas* atlas;
    char* name;
    // Texture table id of the page image; 0 is no texture.
    int textureId;
    int width, height;
    // "pma: true" in the page header.
    int premultipliedAlpha;
    spAtlasPage* next;
};

struct spAtlasRegion {
    char* name;
    // In page pixels; width and height are the image's (the page rectangle
    // is height x width when rotated).
    int x, y, width, height;
    float u, v, u2, v2;
    // Trimmed whitespace: the region's place inside its untrimmed size.
    int offsetX, offsetY;
    int originalWidth, originalHeight;
    int index;
    // Stored turned a quarter counter-clockwise on the page.
    int rotate;
    int degrees;
    spAtlasPage* page;
    spAtlasRegion* next;
};

struct spAtlas {
    spAtlasPage* pages;
    spAtlasRegion* regions;
    void* rendererObject;
};

// Reads length bytes of atlas text (no terminator needed). Page images are
// named folder/page name (folder "" names them bare); the create-texture hook
// runs once per page in text order. Null, after the error hook, for text
// that is not an atlas.
spAtlas* spAtlas_create(const char* text, int length, const char* folder, void* rendererObject);
void spAtlas_dispose(spAtlas* atlas);
spAtlasRegion* spAtlas_findRegion(const spAtlas* atlas, const char* name);
spAtlasPage* spAtlasPage_create(spAtlas* atlas, const char* name);
void spAtlasPage_dispose(spAtlasPage* page);
spAtlasRegion* spAtlasRegion_create();
void spAtlasRegion_dispose(spAtlasRegion* region);

// --- bones, slots and events of the skeleton data

enum spTransformMode {
    SP_TRANSFORMMODE_NORMAL,
    SP_TRANSFORMMODE_ONLYTRANSLATION,
    SP_TRANSFORMMODE_NOROTATIONORREFLECTION,
    SP_TRANSFORMMODE_NOSCALE,
    SP_TRANSFORMMODE_NOSCALEORREFLECTION
};

struct spBoneData {
    int index;
    char* name;
    spBoneData* parent;
    float length;
    float x, y, rotation, scaleX, scaleY, shearX, shearY;
    spTransformMode transformMode;
    // Posed only while the skeleton's skin lists the bone.
    int skinRequired;
};

enum spBlendMode { SP_BLEND_MODE_NORMAL, SP_BLEND_MODE_ADDITIVE, SP_BLEND_MODE_MULTIPLY, SP_BLEND_MODE_SCREEN };

struct spSlotData {
    int index;
    char* name;
    spBoneData* boneData;
    char* attachmentName;  // null: no setup attachment
    spColor color;
    spColor* darkColor;  // null when the slot has none
    spBlendMode blendMode;
};

struct spEventData {
    char* name;
    int intValue;
    float floatValue;
    char* stringValue;
};

struct spEvent {
    spEventData* data;
    float time;
    int intValue;
    float floatValue;
    char* stringValue;
};

// --- constraints of the skeleton data. Each kind is applied in the skeleton's
// update order by its order number; a skin-required one only while the skin
// lists it.

struct spIkConstraintData {
    char* name;
    int order;
    int skinRequired;
    // One bone, or a parent and its child.
    int bonesCount;
    spBoneData** bones;
    spBoneData* target;
    int bendDirection;  // 1 or -1
    int compress, stretch, uniform;
    float mix, softness;
};

struct spTransformConstraintData {
    char* name;
    int order;
    int skinRequired;
    int bonesCount;
    spBoneData** bones;
    spBoneData* target;
    float rotateMix, translateMix, scaleMix, shearMix;
    float offsetRotation, offsetX, offsetY, offsetScaleX, offsetScaleY, offsetShearY;
    int relative, local;
};

enum spPositionMode { SP_POSITION_MODE_FIXED, SP_POSITION_MODE_PERCENT };
enum spSpacingMode { SP_SPACING_MODE_LENGTH, SP_SPACING_MODE_FIXED, SP_SPACING_MODE_PERCENT };
enum spRotateMode { SP_ROTATE_MODE_TANGENT, SP_ROTATE_MODE_CHAIN, SP_ROTATE_MODE_CHAIN_SCALE };

struct spPathConstraintData {
    char* name;
    int order;
    int skinRequired;
    int bonesCount;
    spBoneData** bones;
    spSlotData* target;  // the slot showing the path
    spPositionMode positionMode;
    spSpacingMode spacingMode;
    spRotateMode rotateMode;
    float offsetRotation;
    float position, spacing, rotateMix, translateMix;
};

// --- attachments

enum spAttachmentType {
    SP_ATTACHMENT_REGION,
    SP_ATTACHMENT_BOUNDING_BOX,
    SP_ATTACHMENT_MESH,
    SP_ATTACHMENT_LINKED_MESH,
    SP_ATTACHMENT_PATH,
    SP_ATTACHMENT_POINT,
    SP_ATTACHMENT_CLIPPING
};

struct spAttachment {
    char* name;
    // Linked meshes are of kind mesh.
    spAttachmentType type;
    // Skins and slots that hold the attachment; the last release disposes it.
    int refCount;
    spAttachmentLoader* attachmentLoader;
};

struct spRegionAttachment {
    spAttachment super;
    char* path;
    float x, y, scaleX, scaleY, rotation, width, height;
    spColor color;
    spAtlasRegion* region;
    // Corners around the bone after spRegionAttachment_updateOffset, in the
    // order bottom-left, top-left, top-right, bottom-right (x, y pairs); the
    // uvs follow the same order.
    float offset[8];
    float uvs[8];
};

// Vertices: with bones null, x, y pairs in the slot bone's space
// (verticesCount floats); else per vertex a bone count n and n entries
// (bone index, x, y, weight), with bones the flat list of those counts and
// indices as read.
// A slot's deform (its animated vertices, see spSlot) holds, when bones is
// null, verticesCount floats of positions in place of vertices; else one
// x, y offset per (bone, x, y, weight) entry, added to that entry's x, y.
struct spVertexAttachment {
    spAttachment super;
    int bonesCount;
    int* bones;
    int verticesCount;
    float* vertices;
    int worldVerticesLength;
    // The attachment whose deform keys this one follows: itself, or for a
    // linked mesh that inherits deform, the mesh it is linked to.
    spVertexAttachment* deformAttachment;
};

// The floats of a slot deform that fits the attachment.
int spVertexAttachment_deformLength(const spVertexAttachment* attachment);

struct spMeshAttachment {
    spVertexAttachment super;
    char* path;
    spAtlasRegion* region;
    float* regionUVs;  // as read, 0..1 within the region
    float* uvs;        // on the page, after spMeshAttachment_updateUVs
    int trianglesCount;
    unsigned short* triangles;
    spColor color;
    int hullLength;
    float width, height;
    // A linked mesh shares the vertices, bones, region uvs and triangles of
    // this mesh (which it holds a reference on) and has its own region.
    spMeshAttachment* parentMesh;
};

// Makes mesh a linked mesh of parent (a mesh that is not linked itself).
void spMeshAttachment_setParentMesh(spMeshAttachment* mesh, spMeshAttachment* parent);

struct spBoundingBoxAttachment {
    spVertexAttachment super;
    spColor color;
};

struct spClippingAttachment {
    spVertexAttachment super;
    spSlotData* endSlot;  // null: clips to the end of the draw order
    spColor color;
};

struct spPointAttachment {
    spAttachment super;
    float x, y, rotation;
    spColor color;
};

struct spPathAttachment {
    spVertexAttachment super;
    int lengthsLength;
    float* lengths;
    int closed, constantSpeed;
    spColor color;
};

// Makes attachments for the JSON reader and for callers; the atlas loader
// below is the one kind. A missing region is an error kept in error1/error2.
struct spAttachmentLoader {
    char* error1;
    char* error2;
    spAtlas* atlas;
};
spAttachmentLoader* spAtlasAttachmentLoader_create(spAtlas* atlas);
// A new attachment (reference count 0) or null with the loader's error set.
spAttachment* spAttachmentLoader_createAttachment(spAttachmentLoader* loader, spSkin* skin, spAttachmentType type,
                                                  const char* name, const char* path);
void spAttachmentLoader_dispose(spAttachmentLoader* loader);
// Drops one reference; disposes the attachment when none remain (an
// attachment never held is disposed at once).
void spAttachment_dispose(spAttachment* attachment);
void spAttachment_addRef(spAttachment* attachment);

void spRegionAttachment_setRegion(spRegionAttachment* region, spAtlasRegion* atlasRegion);
void spRegionAttachment_updateOffset(spRegionAttachment* region);
// Four corners (8 floats at offset, stride floats apart per vertex).
void spRegionAttachment_computeWorldVertices(spRegionAttachment* region, spBone* bone, float* vertices, int offset,
                                             int stride);
void spMeshAttachment_updateUVs(spMeshAttachment* mesh);
// count floats of world positions from vertex float start, written at
// offset with stride floats per vertex.
void spVertexAttachment_computeWorldVertices(spVertexAttachment* attachment, spSlot* slot, int start, int count,
                                             float* worldVertices, int offset, int stride);
void spPointAttachment_computeWorldPosition(spPointAttachment* point, spBone* bone, float* x, float* y);

// --- skins

struct spSkinEntry {
    int slotIndex;
    char* name;
    spAttachment* attachment;
    spSkinEntry* next;
};

struct spSkin {
    char* name;
    spSkinEntry* entries;  // newest first
    // Skin-required bones and constraints that wearing the skin poses.
    int bonesCount;
    spBoneData** bones;
    int ikConstraintsCount;
    spIkConstraintData** ikConstraints;
    int transformConstraintsCount;
    spTransformConstraintData** transformConstraints;
    int pathConstraintsCount;
    spPathConstraintData** pathConstraints;
};

spSkin* spSkin_create(const char* name);
void spSkin_dispose(spSkin* skin);
// Replaces an entry of the same slot and name; the skin holds a reference.
void spSkin_setAttachment(spSkin* skin, int slotIndex, const char* name, spAttachment* attachment);
spAttachment* spSkin_getAttachment(const spSkin* skin, int slotIndex, const char* name);
// Adds every entry of other (shared attachments), and its bones and
// constraints that the skin lacks.
void spSkin_copySkin(spSkin* skin, const spSkin* other);
// Whether the skin lists the bone or constraint.
int spSkin_hasBone(const spSkin* skin, const spBoneData* bone);
int spSkin_hasConstraint(const spSkin* skin, const void* constraintData);

// --- animations

struct spAnimation {
    char* name;
    float duration;
    int timelinesCount;
    spTimeline** timelines;
};

// --- skeleton data

struct spSkeletonData {
    char* version;
    char* hash;
    float x, y, width, height;
    int bonesCount;
    spBoneData** bones;
    int slotsCount;
    spSlotData** slots;
    int skinsCount;
    spSkin** skins;
    spSkin* defaultSkin;
    int eventsCount;
    spEventData** events;
    int animationsCount;
    spAnimation** animations;
    int ikConstraintsCount;
    spIkConstraintData** ikConstraints;
    int transformConstraintsCount;
    spTransformConstraintData** transformConstraints;
    int pathConstraintsCount;
    spPathConstraintData** pathConstraints;
};

void spSkeletonData_dispose(spSkeletonData* data);
spBoneData* spSkeletonData_findBone(const spSkeletonData* data, const char* name);
int spSkeletonData_findBoneIndex(const spSkeletonData* data, const char* name);
spSlotData* spSkeletonData_findSlot(const spSkeletonData* data, const char* name);
int spSkeletonData_findSlotIndex(const spSkeletonData* data, const char* name);
spSkin* spSkeletonData_findSkin(const spSkeletonData* data, const char* name);
spEventData* spSkeletonData_findEvent(const spSkeletonData* data, const char* name);
spAnimation* spSkeletonData_findAnimation(const spSkeletonData* data, const char* name);
spIkConstraintData* spSkeletonData_findIkConstraint(const spSkeletonData* data, const char* name);
spTransformConstraintData* spSkeletonData_findTransformConstraint(const spSkeletonData* data, const char* name);
spPathConstraintData* spSkeletonData_findPathConstraint(const spSkeletonData* data, const char* name);

struct spSkeletonJson {
    float scale;
    spAttachmentLoader* attachmentLoader;
    char* error;  // null until a read fails
};
spSkeletonJson* spSkeletonJson_create(spAtlas* atlas);
void spSkeletonJson_dispose(spSkeletonJson* json);
// Null on failure, with the reason in json->error (and the error hook).
spSkeletonData* spSkeletonJson_readSkeletonData(spSkeletonJson* json, const char* text);
spSkeletonData* spSkeletonJson_readSkeletonDataWithLength(spSkeletonJson* json, const char* text, size_t length);

// --- a posed skeleton

struct spBone {
    spBoneData* data;
    spSkeleton* skeleton;
    spBone* parent;
    int childrenCount;
    spBone** children;
    // Local pose.
    float x, y, rotation, scaleX, scaleY, shearX, shearY;
    // The local pose the world transform was last made from (constraints
    // change it); stale while appliedValid is 0, after a constraint moved
    // the world transform itself.
    float ax, ay, arotation, ascaleX, ascaleY, ashearX, ashearY;
    int appliedValid;
    // World transform: (a b; c d) and the origin.
    float a, b, worldX, c, d, worldY;
    // Posed: not skin-required, or listed by the skeleton's skin.
    int active;
    int sorted;  // used while the update order is built
};

struct spSlot {
    spSlotData* data;
    spBone* bone;
    spColor color;
    spColor* darkColor;
    spAttachment* attachment;
    // Animated vertices of the attachment (see spVertexAttachment); none
    // while deformCount is 0.
    int deformCount;
    int deformCapacity;
    float* deform;
};

struct spIkConstraint {
    spIkConstraintData* data;
    int bonesCount;
    spBone** bones;
    spBone* target;
    int bendDirection;
    int compress, stretch;
    float mix, softness;
    int active;
};

struct spTransformConstraint {
    spTransformConstraintData* data;
    int bonesCount;
    spBone** bones;
    spBone* target;
    float rotateMix, translateMix, scaleMix, shearMix;
    int active;
};

struct spPathConstraint {
    spPathConstraintData* data;
    int bonesCount;
    spBone** bones;
    spSlot* target;
    float position, spacing, rotateMix, translateMix;
    int active;
    // Scratch of the last update: spaces, positions (x, y, angle each),
    // world vertices of the path, curve and bone lengths, segment lengths.
    int spacesCapacity, positionsCapacity, worldCapacity, curvesCapacity, lengthsCapacity;
    float *spaces, *positions, *world, *curves, *lengths;
    float segments[10];
};

enum spUpdateKind { SP_UPDATE_BONE, SP_UPDATE_IK, SP_UPDATE_TRANSFORM, SP_UPDATE_PATH };

struct spUpdate {
    spUpdateKind kind;
    void* object;
};

struct spSkeleton {
    spSkeletonData* data;
    int bonesCount;
    spBone** bones;
    spBone* root;
    int slotsCount;
    spSlot** slots;
    spSlot** drawOrder;
    spSkin* skin;
    spColor color;
    float scaleX, scaleY;
    float x, y;
    int ikConstraintsCount;
    spIkConstraint** ikConstraints;
    int transformConstraintsCount;
    spTransformConstraint** transformConstraints;
    int pathConstraintsCount;
    spPathConstraint** pathConstraints;
    // What spSkeleton_updateWorldTransform does, in order (spSkeleton_updateCache):
    // bones posed before the constraints that move them, each constraint, and
    // the bones below a constraint's bones again after it. The reset bones
    // take their local pose as applied first.
    int updateCacheCount, updateCacheCapacity;
    spUpdate* updateCache;
    int updateCacheResetCount;
    spBone** updateCacheReset;
    int* scratch;  // slotsCount ints for draw-order keys
};

void spBone_setYDown(int yDown);
int spBone_isYDown();
void spBone_setToSetupPose(spBone* bone);
// The world transform from the local pose (which becomes the applied pose).
void spBone_updateWorldTransform(spBone* bone);
void spBone_updateWorldTransformWith(spBone* bone, float x, float y, float rotation, float scaleX, float scaleY,
                                     float shearX, float shearY);
// The applied pose worked back from the world transform.
void spBone_updateAppliedTransform(spBone* bone);
void spBone_worldToLocal(const spBone* bone, float worldX, float worldY, float* localX, float* localY);
void spBone_localToWorld(const spBone* bone, float localX, float localY, float* worldX, float* worldY);
float spBone_getWorldRotationX(const spBone* bone);
float spBone_getWorldRotationY(const spBone* bone);
float spBone_getWorldScaleX(const spBone* bone);
float spBone_getWorldScaleY(const spBone* bone);

// A new attachment drops the slot's deform unless both follow the same deform keys.
void spSlot_setAttachment(spSlot* slot, spAttachment* attachment);
void spSlot_setToSetupPose(spSlot* slot);

void spIkConstraint_update(spIkConstraint* constraint);
// Turns bone to point at the target (world position) by alpha; compress and
// stretch scale it along its length to reach it.
void spIkConstraint_apply1(spBone* bone, float targetX, float targetY, int compress, int stretch, int uniform,
                           float alpha);
// Bends parent and child to reach the target: bendDirection picks the bend,
// softness (world units) eases the straightening, stretch scales the parent.
void spIkConstraint_apply2(spBone* parent, spBone* child, float targetX, float targetY, int bendDirection,
                           int stretch, float softness, float alpha);
void spTransformConstraint_update(spTransformConstraint* constraint);
void spPathConstraint_update(spPathConstraint* constraint);

spSkeleton* spSkeleton_create(spSkeletonData* data);
void spSkeleton_dispose(spSkeleton* skeleton);
// Rebuilds the update order; the skeleton does it itself when made and when
// its skin changes.
void spSkeleton_updateCache(spSkeleton* skeleton);
// Every active bone and constraint in the update order.
void spSkeleton_updateWorldTransform(const spSkeleton* skeleton);
void spSkeleton_setToSetupPose(const spSkeleton* skeleton);
// Bones and constraints.
void spSkeleton_setBonesToSetupPose(const spSkeleton* skeleton);
void spSkeleton_setSlotsToSetupPose(const spSkeleton* skeleton);
spBone* spSkeleton_findBone(const spSkeleton* skeleton, const char* name);
spSlot* spSkeleton_findSlot(const spSkeleton* skeleton, const char* name);
spIkConstraint* spSkeleton_findIkConstraint(const spSkeleton* skeleton, const char* name);
spTransformConstraint* spSkeleton_findTransformConstraint(const spSkeleton* skeleton, const char* name);
spPathConstraint* spSkeleton_findPathConstraint(const spSkeleton* skeleton, const char* name);
// A new skin: slots showing an attachment of the old skin take the new
// skin's attachment of that name; without an old skin, every slot takes its
// setup attachment from the new skin when it has one. Null removes the skin.
void spSkeleton_setSkin(spSkeleton* skeleton, spSkin* skin);
// 1 when set; 0 (no change) for a name the data lacks. Null removes it.
int spSkeleton_setSkinByName(spSkeleton* skeleton, const char* name);
// From the current skin, then the default skin.
spAttachment* spSkeleton_getAttachmentForSlotIndex(const spSkeleton* skeleton, int slotIndex, const char* name);

// --- animation state

enum spEventType {
    SP_ANIMATION_START,
    SP_ANIMATION_INTERRUPT,
    SP_ANIMATION_END,
    SP_ANIMATION_COMPLETE,
    SP_ANIMATION_DISPOSE,
    SP_ANIMATION_EVENT
};

using spAnimationStateListener = void (*)(spAnimationState* state, spEventType type, spTrackEntry* entry,
                                          spEvent* event);

struct spMixEntry;

struct spAnimationStateData {
    spSkeletonData* skeletonData;
    float defaultMix;
    spMixEntry* mixes;
};

struct spTrackEntry {
    spAnimation* animation;
    // The entry this one crossfades from, while the mix lasts.
    spTrackEntry* mixingFrom;
    int trackIndex;
    int loop;
    // Seconds since the entry started, below 0 once played back past its
    // start; trackLast is the time of the last apply, once applied is set.
    // Sums of many small steps, so kept in double: in float a looping track
    // drifts off its frames within minutes.
    double trackTime, trackLast;
    int applied;
    float timeScale;
    float alpha;
    float mixTime, mixDuration;
    spAnimationStateListener listener;
    void* rendererObject;
    void* userData;
};

struct spAnimationState {
    spAnimationStateData* data;
    int tracksCount;
    spTrackEntry** tracks;
    spAnimationStateListener listener;
    float timeScale;
    void* rendererObject;
    void* userData;
};

spAnimationStateData* spAnimationStateData_create(spSkeletonData* data);
void spAnimationStateData_dispose(spAnimationStateData* data);
void spAnimationStateData_setMix(spAnimationStateData* data, spAnimation* from, spAnimation* to, float duration);
// Names that the skeleton data lacks set nothing.
void spAnimationStateData_setMixByName(spAnimationStateData* data, const char* fromName, const char* toName,
                                       float duration);
float spAnimationStateData_getMix(const spAnimationStateData* data, const spAnimation* from, const spAnimation* to);

spAnimationState* spAnimationState_create(spAnimationStateData* data);
void spAnimationState_dispose(spAnimationState* state);
void spAnimationState_update(spAnimationState* state, double delta);
// Poses the skeleton's local transforms, constraints, slot attachments,
// colours, deforms and draw order from every track in order; event keys
// passed since the last apply, going either way, reach the listeners (type
// SP_ANIMATION_EVENT) in the order passed, those of every loop cycle passed,
// as do loop completions.
int spAnimationState_apply(spAnimationState* state, spSkeleton* skeleton);
void spAnimationState_clearTracks(spAnimationState* state);
void spAnimationState_clearTrack(spAnimationState* state, int trackIndex);
// The new entry crossfades from the track's current one over the mix the
// data gives for the pair. Null for a negative track or a null animation.
spTrackEntry* spAnimationState_setAnimation(spAnimationState* state, int trackIndex, spAnimation* animation,
                                            int loop);
spTrackEntry* spAnimationState_setAnimationByName(spAnimationState* state, int trackIndex, const char* name,
                                                  int loop);
// Mixes the track out to the pose below it (the setup pose on the lowest track).
spTrackEntry* spAnimationState_setEmptyAnimation(spAnimationState* state, int trackIndex, float mixDuration);
spTrackEntry* spAnimationState_getCurrent(const spAnimationState* state, int trackIndex);
// The entry's time within its animation (wrapped when looping, held at the end when not).
float spTrackEntry_getAnimationTime(const spTrackEntry* entry);

// Applies one animation alone at a time (no events), as a full-weight pose.
void spAnimation_apply(const spAnimation* animation, spSkeleton* skeleton, float time, int loop);

// --- clipping

struct spSkeletonClipping {
    spClippingAttachment* clipAttachment;
    // The clip polygon in world space cut into triangles (6 floats each).
    int clipTrianglesCount;
    float* clipTriangles;
    int clipCapacity;
    // Output of the last spSkeletonClipping_clipTriangles.
    int clippedVerticesCount;  // floats (x, y pairs)
    float* clippedVertices;
    float* clippedUVs;
    int clippedTrianglesCount;  // indices
    unsigned short* clippedTriangles;
    int clippedVerticesCapacity, clippedTrianglesCapacity;
};

spSkeletonClipping* spSkeletonClipping_create();
void spSkeletonClipping_dispose(spSkeletonClipping* clipping);
// Starts clipping with the polygon of clip posed on slot's bones; the
// number of clip-polygon triangles (0: nothing clips).
int spSkeletonClipping_clipStart(spSkeletonClipping* clipping, spSlot* slot, spClippingAttachment* clip);
// Ends clipping when slot is the clip's end slot.
void spSkeletonClipping_clipEnd(spSkeletonClipping* clipping, spSlot* slot);
void spSkeletonClipping_clipEnd2(spSkeletonClipping* clipping);
int spSkeletonClipping_isClipping(const spSkeletonClipping* clipping);
// Clips the triangles (x, y pairs of verticesLength floats, uvs at stride
// floats per vertex) into the clipped arrays; an input triangle outside
// the polygon adds nothing.
void spSkeletonClipping_clipTriangles(spSkeletonClipping* clipping, const float* vertices, int verticesLength,
                                      const unsigned short* triangles, int trianglesLength, const float* uvs,
                                      int stride);

// --- bounds

struct spPolygon {
    float* vertices;
    int count;  // floats
    int capacity;
};

struct spSkeletonBounds {
    int count;
    spBoundingBoxAttachment** boundingBoxes;
    spPolygon** polygons;
    int capacity;
    float minX, minY, maxX, maxY;
};

spSkeletonBounds* spSkeletonBounds_create();
void spSkeletonBounds_dispose(spSkeletonBounds* bounds);
// The world polygons of every slot showing a bounding box, in slot order;
// with updateAabb also their box.
void spSkeletonBounds_update(spSkeletonBounds* bounds, spSkeleton* skeleton, int updateAabb);
int spSkeletonBounds_aabbContainsPoint(const spSkeletonBounds* bounds, float x, float y);
// The first bounding box containing the point, or null.
spBoundingBoxAttachment* spSkeletonBounds_containsPoint(const spSkeletonBounds* bounds, float x, float y);
// The first bounding box an edge of which the segment crosses, or null.
spBoundingBoxAttachment* spSkeletonBounds_intersectsSegment(const spSkeletonBounds* bounds, float x1, float y1,
                                                            float x2, float y2);
spPolygon* spSkeletonBounds_getPolygon(const spSkeletonBounds* bounds, const spBoundingBoxAttachment* box);
int spPolygon_containsPoint(const spPolygon* polygon, float x, float y);
int spPolygon_intersectsSegment(const spPolygon* polygon, float x1, float y1, float x2, float y2);
