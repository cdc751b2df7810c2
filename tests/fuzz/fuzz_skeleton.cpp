// Reads arbitrary bytes three ways: as atlas text, as skeleton JSON on a
// fixed atlas (then poses, animates, constrains, clips and bounds what it
// read, in every skin), and as the skeleton sub-record of a sprite with the
// first byte choosing its form. Nothing may read outside the input; every
// block goes back. The corpus starts from the skeletons in
// tests/fuzz/seeds/skeleton.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Animation/SkeletonRuntime.h"
#include "Files/Base/Common.h"
#include "Files/Runner/Runner_Form.h"

namespace {

const char kAtlas[] = "page.png\nsize:4,4\nsquare\nbounds:0,0,2,2\n";

void Exercise(spSkeletonData* data)
{
    spSkeleton* skeleton = spSkeleton_create(data);
    spAnimationStateData* mixes = spAnimationStateData_create(data);
    spAnimationState* state = spAnimationState_create(mixes);
    spSkeletonBounds* bounds = spSkeletonBounds_create();
    spSkeletonClipping* clipper = spSkeletonClipping_create();
    state->listener = [](spAnimationState*, spEventType, spTrackEntry*, spEvent*) {};
    for (int i = 0; i < data->animationsCount && i < 2; ++i)
        spAnimationState_setAnimation(state, i, data->animations[i], 1);
    spSkeleton_setSkin(skeleton, data->defaultSkin);
    spSkeleton_setSlotsToSetupPose(skeleton);
    std::vector<float> world;
    for (int step = 0; step < 3; ++step) {
        spAnimationState_update(state, 0.4f);
        spAnimationState_apply(state, skeleton);
        spSkeleton_updateWorldTransform(skeleton);
        spSkeletonBounds_update(bounds, skeleton, 1);
        spSkeletonBounds_containsPoint(bounds, 1, 1);
        spSkeletonBounds_intersectsSegment(bounds, -5, -5, 5, 5);
        for (int s = 0; s < skeleton->slotsCount; ++s) {
            spSlot* slot = skeleton->drawOrder[s];
            spAttachment* a = slot->attachment;
            if (a == nullptr) continue;
            if (a->type == SP_ATTACHMENT_CLIPPING) {
                spSkeletonClipping_clipStart(clipper, slot, reinterpret_cast<spClippingAttachment*>(a));
            } else if (a->type == SP_ATTACHMENT_MESH) {
                auto* mesh = reinterpret_cast<spMeshAttachment*>(a);
                world.resize(size_t(mesh->super.worldVerticesLength) + 2);
                spVertexAttachment_computeWorldVertices(&mesh->super, slot, 0, mesh->super.worldVerticesLength,
                                                        world.data(), 0, 2);
                if (spSkeletonClipping_isClipping(clipper) && mesh->uvs != nullptr)
                    spSkeletonClipping_clipTriangles(clipper, world.data(), mesh->super.worldVerticesLength,
                                                     mesh->triangles, mesh->trianglesCount, mesh->uvs, 2);
            } else if (a->type == SP_ATTACHMENT_REGION) {
                float corners[8];
                spRegionAttachment_computeWorldVertices(reinterpret_cast<spRegionAttachment*>(a), slot->bone,
                                                        corners, 0, 2);
            }
            spSkeletonClipping_clipEnd(clipper, slot);
        }
        spSkeletonClipping_clipEnd2(clipper);
    }
    // Every animation alone at a few times, in every skin (skin-required
    // bones and constraints come and go).
    for (int k = 0; k <= data->skinsCount && k < 8; ++k) {
        spSkeleton_setSkin(skeleton, k < data->skinsCount ? data->skins[k] : nullptr);
        spSkeleton_setToSetupPose(skeleton);
        for (int i = 0; i < data->animationsCount && i < 8; ++i) {
            for (const float time : {0.0f, 0.3f, 1.7f}) {
                spAnimation_apply(data->animations[i], skeleton, time, 1);
                spSkeleton_updateWorldTransform(skeleton);
                spSkeletonBounds_update(bounds, skeleton, 1);
            }
        }
    }
    spSkeletonClipping_dispose(clipper);
    spSkeletonBounds_dispose(bounds);
    spAnimationState_dispose(state);
    spAnimationStateData_dispose(mixes);
    spSkeleton_dispose(skeleton);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16)) return 0;
    g_fInhibitDefaultOutput = true;
    static const bool hooked = (SkeletonRuntime_InstallHooks(), true);
    (void)hooked;
    // Exactly the input's bytes, so that a read past them is caught.
    std::vector<char> text(data, data + size);

    if (spAtlas* atlas = spAtlas_create(text.data(), int(size), "", nullptr)) spAtlas_dispose(atlas);

    spAtlas* atlas = spAtlas_create(kAtlas, int(sizeof kAtlas - 1), "", nullptr);
    spSkeletonJson* json = spSkeletonJson_create(atlas);
    if (spSkeletonData* skeleton = spSkeletonJson_readSkeletonDataWithLength(json, text.data(), size)) {
        Exercise(skeleton);
        spSkeletonData_dispose(skeleton);
    }
    spSkeletonJson_dispose(json);
    spAtlas_dispose(atlas);

    // The sub-record: a 16-byte head (J, A, then pages or a page count) and the rest as its data.
    if (size >= 17) {
        uint32_t w[4];
        std::memcpy(w, data + 1, sizeof w);
        std::vector<char> rest(data + 17, data + size);
        // The record lies in the loaded data file, whose bytes textures never free.
        g_pWADBaseAddress = reinterpret_cast<uint8_t*>(rest.data());
        g_pWADEndAddress = g_pWADBaseAddress + rest.size();
        CSkeletonSprite* sprite = (data[0] & 1) != 0
                                      ? new CSkeletonSprite(rest.data(), w[0], w[1], w[2], w[3], 4, rest.size())
                                      : new CSkeletonSprite(rest.data(), w[0], w[1], w[2] & 7, rest.size());
        delete sprite;
        g_pWADBaseAddress = g_pWADEndAddress = nullptr;
    }
    return 0;
}
