// Skeleton built-ins: the calling instance's skeleton state (animations on
// tracks, skins, attachments, slots, bones and bounds), skeleton sprite name
// lists, skeleton drawing and per-slot blend modes.
#include <cmath>
#include <cstring>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Animation/SkeletonInstance_Class.h"
#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Result.h"
#include "Files/Function/Function_Support.h"
#include "Files/Instance/Instance.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"

namespace {

// Accepts a missing instance and passes on a null from SkeletonAnimation, so one null test in the
// caller covers both. A non-null answer also proves that self is not null, and handlers rely on
// that when they use self afterwards.
CSkeletonInstance* StateOf(CInstance* self) { return self != nullptr ? self->SkeletonAnimation() : nullptr; }

// The kind field can carry further bits, so it has to be masked before it is compared with a
// VALUE_ constant.
inline uint32_t GraphicsSkeletonKindOf(const RValue& v) { return v.kind & MASK_KIND_RVALUE; }

// A skeleton sprite: kind 2 with its skeleton object. A record the loader
// could not read leaves a kind-2 sprite without one, which draws nothing.
CSprite* SkeletonSprite(int index)
{
    // The existence test comes first, so Sprite_Data is not asked about an index that names
    // nothing.
    if (!Sprite_Exists(index)) return nullptr;
    CSprite* sprite = Sprite_Data(index);
    if (sprite == nullptr || sprite->GetKind() != SPRITE_KIND_SKELETON) return nullptr;
    return sprite->m_pSkeletonSprite != nullptr ? sprite : nullptr;
}

// A list named by index; the error is raised for one that does not exist.
CDS_List* ListArg(RValue* args, int i)
{
    // The error is raised here and null returned, so a caller just stops. Handlers fetch the list
    // before they do any work, which keeps a bad list from causing half-finished results.
    CDS_List* list = F_DsListGetCDS(ZTGetInt32(args, i));
    if (list == nullptr) ZTError("Data structure with index does not exist.");
    return list;
}

// Names in a string argument, or null for a missing or non-string one (an unnamed animation or skin).
const char* OptionalName(RValue* args, int i) { return GraphicsSkeletonKindOf(args[i]) == VALUE_STRING ? ZTGetString(args, i) : nullptr; }

// Sets the instance's own image index and the frame of track 0 together. Resetting one alone would
// leave the two out of step. Both pointers must be valid.
void ResetImageIndex(CInstance* self, CSkeletonInstance* state)
{
    self->SetImageIndexExt(0.0f);
    state->SetImageIndex(0, 0.0f);
}

// Shared body of the four create and replace functions. Arguments are name, sprite, frame and five
// floats, then colour and alpha if withColour is set. Callers must have checked for 8 or 10
// arguments, because indices 8 and 9 are read on the strength of withColour alone.
void AttachmentCreate(RValue& result, CInstance* self, RValue* args, bool withColour, bool replace)
{
    // The answer starts as -1, so each early return below reports failure without setting it
    // again.
    Result_SetReal(result, -1.0);
    CSkeletonInstance* state = StateOf(self);
    if (state == nullptr) return;
    const char* name = ZTGetString(args, 0);
    const int spriteIndex = ZTGetInt32(args, 1);
    const int frame = ZTGetInt32(args, 2);
    // An unknown sprite or a negative frame ends the call quietly, with -1 and no message.
    if (!Sprite_Exists(spriteIndex) || frame < 0) return;
    CSprite* sprite = Sprite_Data(spriteIndex);
    if (sprite == nullptr) return;
    // Skeleton and other non-bitmap sprites are refused. The message goes to the console and no
    // script error is raised, so the game carries on.
    if (sprite->GetKind() != SPRITE_KIND_BITMAP) {
        rel_csol->Output("ERROR: Sprite '%s' is not valid for use as an attachment (must be a bitmap)\n", sprite->GetName());
        return;
    }
    // Without a colour argument the attachment gets opaque white and, below, an alpha of 1.
    const unsigned colour = withColour ? uint32_t(ZTGetInt32(args, 8)) : 0xFFFFFFFFu;
    const float alpha = withColour ? ZTGetFloat(args, 9) : 1.0f;
    // Arguments 3 to 7 fill the places where F_SkeletonAttachmentSet puts the sprite's origin, two
    // factors of 1 and a 0.
    state->CreateAttachment(name, sprite, frame, ZTGetFloat(args, 3), ZTGetFloat(args, 4), ZTGetFloat(args, 5),
                            ZTGetFloat(args, 6), ZTGetFloat(args, 7), colour, alpha, replace);
    Result_SetReal(result, 1.0);
}

using BoneOperation = bool (CSkeletonInstance::*)(const char*, int);

// Runs one of the four bone functions through a member pointer. The answer has three values: -1
// when the instance has no skeleton state, 0 when the operation reports failure and 1 when it
// succeeds. A script that tests for truth alone may mistake -1 for success.
void BoneCall(RValue& result, CInstance* self, RValue* args, BoneOperation operation)
{
    Result_SetReal(result, -1.0);
    CSkeletonInstance* state = StateOf(self);
    if (state == nullptr) return;
    Result_SetReal(result, (state->*operation)(ZTGetString(args, 0), ZTGetInt32(args, 1)) ? 1.0 : 0.0);
}

using SpriteList = void (CSkeletonSprite::*)(CDS_List*) const;

// Shared body of the sprite list functions: check the sprite, check the list, then let the
// skeleton sprite fill the list. The done value is what a completed call returns. The name lists
// pass -1 for it, so their result does not tell success from failure.
void SpriteListCall(RValue& result, RValue* args, const char* error, SpriteList operation, double done)
{
    Result_SetReal(result, -1.0);
    CSprite* sprite = SkeletonSprite(ZTGetInt32(args, 0));
    // The sprite is checked before the list, so when both are wrong the error about the sprite is
    // the one raised.
    if (sprite == nullptr) {
        // The message goes through a "%s" format, so a percent sign in the text would not be taken
        // as a format code.
        ZTError("%s", error);
        return;
    }
    CDS_List* list = ListArg(args, 1);
    if (list == nullptr) return;
    (sprite->m_pSkeletonSprite->*operation)(list);
    Result_SetReal(result, done);
}

}  // namespace

// ---------------------------------------------------------------------------
// Animations

void F_SkeletonAnimationSet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    // Result is 0 without a skeleton state and 1 otherwise, whatever SelectAnimation answered.
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, 0.0);
    CSkeletonInstance* state = StateOf(self);
    if (state == nullptr) return;
    // Looping is the default when the second argument is left out.
    const bool loop = argc > 1 ? ZTGetBool(args, 1) : true;
    // When SelectAnimation returns false, playback restarts at frame 0 on the instance and on
    // track 0. Using self here is sound because a state was found through it.
    if (!state->SelectAnimation(ZTGetString(args, 0), loop, self)) ResetImageIndex(self, state);
    Result_SetReal(result, 1.0);
}

void F_SkeletonAnimationGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    CSkeletonInstance* state = StateOf(self);
    if (state == nullptr) {
        Result_SetString(result, "");
        return;
    }
    // A track is used only when exactly one argument is given; otherwise track 0 is asked.
    Result_SetString(result, state->GetAnimation(argc == 1 ? ZTGetInt32(args, 0) : 0));
}

void F_SkeletonAnimationMix(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    Result_SetReal(result, -1.0);
    CSkeletonInstance* state = StateOf(self);
    if (state == nullptr) return;
    // Takes two animation names and a mixing time. The answer is 1 whenever a state exists, since
    // the call itself reports nothing back here.
    state->SetAnimationMix(ZTGetString(args, 0), ZTGetString(args, 1), ZTGetFloat(args, 2));
    Result_SetReal(result, 1.0);
}

void F_SkeletonAnimationSetExt(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Result_SetReal(result, -1.0);
    CSkeletonInstance* state = StateOf(self);
    if (state == nullptr) return;
    const int track = ZTGetInt32(args, 1);
    const bool loop = argc > 2 ? ZTGetBool(args, 2) : true;
    // The selection runs first and the track test second, so the animation is chosen on whichever
    // track was asked for. The reset is limited to track 0 because ResetImageIndex works on that
    // track and on the instance's image index; another track must not disturb them.
    if (!state->SelectAnimationExt(ZTGetString(args, 0), track, loop, self) && track == 0) ResetImageIndex(self, state);
    Result_SetReal(result, 1.0);
}

void F_SkeletonAnimationGetDuration(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    CSkeletonInstance* state = StateOf(self);
    // Without a skeleton state the duration is 0, which a script cannot tell from an animation of
    // no length.
    Result_SetReal(result, state != nullptr ? state->GetDuration(ZTGetString(args, 0)) : 0.0);
}

void F_SkeletonAnimationGetFrames(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    CSkeletonInstance* state = StateOf(self);
    // Like the duration, this answers 0 when the instance has no skeleton state.
    Result_SetReal(result, state != nullptr ? state->GetFrames(ZTGetString(args, 0)) : 0.0);
}

void F_SkeletonAnimationClear(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, 0.0);
    // The result is 0 whether or not there was a state to clear, so it carries no information.
    if (CSkeletonInstance* state = StateOf(self)) state->ClearAnimation(ZTGetInt32(args, 0));
}

void F_SkeletonAnimationGetFrame(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    CSkeletonInstance* state = StateOf(self);
    // Missing state gives -1 here and not 0, because 0 is a real frame.
    Result_SetReal(result, state != nullptr ? state->ImageIndex(ZTGetInt32(args, 0)) : -1.0);
}

void F_SkeletonAnimationSetFrame(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Result_SetReal(result, 0.0);
    // Takes a frame number as it stands, fractions included and unclamped.
    // F_SkeletonAnimationSetPosition is the form that wraps and limits its input.
    if (CSkeletonInstance* state = StateOf(self)) state->SetImageIndex(ZTGetInt32(args, 0), ZTGetFloat(args, 1));
}

void F_SkeletonAnimationIsLooping(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    CSkeletonInstance* state = StateOf(self);
    // An instance without a skeleton state counts as not looping; the test order keeps the null
    // pointer from being used.
    Result_SetBool(result, state != nullptr && state->Looping(ZTGetInt32(args, 0)));
}

void F_SkeletonAnimationIsFinished(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    CSkeletonInstance* state = StateOf(self);
    // No skeleton state reads as not finished, so a script waiting for the end on such an instance
    // would wait on.
    Result_SetBool(result, state != nullptr && state->Finished(ZTGetInt32(args, 0)));
}

// Gives the place in the animation as a fraction: whole frame divided by frame count. With 40
// frames and an image index of 10.7 the frame is 10 and the answer 0.25. The last frame, 39, gives
// 0.975.
void F_SkeletonAnimationGetPosition(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, -1.0);
    CSkeletonInstance* state = StateOf(self);
    if (state == nullptr) return;
    const int track = ZTGetInt32(args, 0);
    // No animation name is passed, just the track number.
    const int frames = int(state->FrameCount(nullptr, track));
    // Guards the division below. The result stays -1, the same answer as for an instance without
    // skeleton state.
    if (frames == 0) return;
    const double position = double(int(state->ImageIndex(track))) / double(frames);
    // Limits the fraction to 0 to 1, since the image index may lie below 0 or beyond the frame
    // count.
    Result_SetReal(result, position < 0.0 ? 0.0 : (position > 1.0 ? 1.0 : position));
}

// Wraps the position into one loop and turns it into a whole frame. With 40 frames, 1.25 becomes
// 0.25 and frame 10, while 1.0 wraps to 0 and frame 0. The result is 0 in all cases.
void F_SkeletonAnimationSetPosition(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Result_SetReal(result, 0.0);
    CSkeletonInstance* state = StateOf(self);
    if (state == nullptr) return;
    const int track = ZTGetInt32(args, 0);
    const int frames = int(state->FrameCount(nullptr, track));
    // An animation without frames has no place to go to; the clamp below would otherwise produce
    // frame -1.
    if (frames == 0) return;
    double p = ZTGetReal(args, 1);
    // NaN and infinities name no place in the loop: its start.
    p = std::isfinite(p) ? p - std::trunc(p) : 0.0;
    // Truncation keeps the sign, so a negative position is moved up by one loop: -0.25 becomes
    // 0.75, which is frame 30 of 40.
    if (p < 0.0) p += 1.0;
    int frame = int(double(frames) * p);
    // Still needed after the wrap: adding 1 to a tiny negative such as -1e-20 rounds to exactly
    // 1.0, which would give frame 40 of 40. The clamp turns that into 39.
    frame = frame < 0 ? 0 : (frame > frames - 1 ? frames - 1 : frame);
    state->SetImageIndex(track, float(frame));
}

void F_SkeletonAnimationGetEventFrames(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    CSkeletonInstance* state = StateOf(self);
    int count = 0;
    // count is filled in by the call. No state and a null answer share the same path below.
    float* frames = state != nullptr ? state->GetAnimationEventFrames(ZTGetString(args, 0), ZTGetString(args, 1), count) : nullptr;
    if (frames == nullptr) {
        // An array with the single value -1 stands for nothing found, so a script always gets an
        // array and can test its first element.
        CreateArray(&result, 1, -1.0);
        return;
    }
    Result_SetRealArray(result, frames, count);
    // The buffer is this handler's to release, and is given back to MemoryManager once the result
    // array has been built from it.
    MemoryManager::Free(frames);
}

// ---------------------------------------------------------------------------
// Skins

void F_SkeletonSkinSet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Result_SetReal(result, -1.0);
    CSkeletonInstance* state = StateOf(self);
    if (state == nullptr) return;
    // A skin can be named in three ways: by a skin object such as F_SkeletonSkinCreate returns, by
    // a string, or by another value turned into text. The object's m_kind is checked before the
    // cast, because the cast itself checks nothing.
    if (GraphicsSkeletonKindOf(args[0]) == VALUE_OBJECT && args[0].pObj != nullptr && args[0].pObj->m_kind == OBJECT_KIND_SKELETONSKIN) {
        // Only the object form can be refused; the result then stays -1. The two text forms answer
        // 1 without looking at the outcome.
        if (!state->SelectSkin(static_cast<CSkeletonSkin*>(args[0].pObj))) return;
    } else if (GraphicsSkeletonKindOf(args[0]) == VALUE_STRING) {
        state->SelectSkin(ZTGetString(args, 0));
    } else {
        char* text = nullptr;
        // The text is allocated for this handler and has to be freed below, after SelectSkin has
        // used it.
        GetTextFromArg(&args[0], 64, &text);
        state->SelectSkin(text);
        MemoryManager::Free(text);
    }
    Result_SetReal(result, 1.0);
}

void F_SkeletonSkinGet(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    CSkeletonInstance* state = StateOf(self);
    // Without a skeleton state the answer is an empty string, so the result is a string in both
    // cases.
    Result_SetString(result, state != nullptr ? state->GetSkin() : "");
}

void F_SkeletonSkinCreate(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    // Checked before pRefArray is read, since that field has meaning only when the value is an
    // array.
    if (!IsArrayValue(args[1])) {
        ZTError("skeleton_skin_create argument 2 incorrect type (%s) expecting an Array", KindName(&args[1]));
        return;
    }
    const RefDynamicArrayOfRValue* array = args[1].pRefArray;
    // An array value with no storage behind it counts as empty, and the skin is then asked for
    // with no source skins.
    const int count = array != nullptr ? array->m_length : 0;
    // All elements are checked before anything is allocated, so an error return has nothing to
    // release. The message gives the index of the first wrong element, counted from 0.
    for (int i = 0; i < count; ++i) {
        if (GraphicsSkeletonKindOf(array->m_Array[i]) != VALUE_STRING) {
            ZTError("skeleton_skin_create argument 2 [array element %d] incorrect type (%s) expecting a String", i,
                    KindName(&array->m_Array[i]));
            return;
        }
    }
    // From here on an instance without skeleton state gives undefined. The argument errors above
    // return before this line and leave result as it was.
    Result_SetUndefined(result);
    CSkeletonInstance* state = StateOf(self);
    if (state == nullptr) return;
    // Room for at least one pointer is requested, so an empty array does not ask for zero bytes.
    auto** names = static_cast<const char**>(
        MemoryManager::Alloc(sizeof(const char*) * size_t(count > 0 ? count : 1), __FILE__, __LINE__, false));
    for (int i = 0; i < count; ++i) names[i] = ZTGetString(array->m_Array, i);
    CSkeletonSkin* skin = state->CreateSkinFromSkins(ZTGetString(args, 0), names, count);
    // Just the table of pointers is released; the strings it points to belong to the array's
    // elements.
    MemoryManager::Free(names);
    // Whatever result held is released before the fields are written by hand below; writing over
    // them directly would lose a held reference.
    FREE_RValue(&result);
    result.pObj = skin;
    result.flags = 0;
    // The kind is set together with pObj and flags, so the value reads as a complete object.
    // F_SkeletonSkinSet accepts it in this form.
    result.kind = VALUE_OBJECT;
}

// ---------------------------------------------------------------------------
// Attachments

void F_SkeletonAttachmentSet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    // The second argument is either the name of an attachment or the index of a sprite to be used
    // as one.
    if (ZTTooFewArgs(argc, 2)) return;
    Result_SetReal(result, -1.0);
    CSkeletonInstance* state = StateOf(self);
    if (state == nullptr) return;
    const char* slot = ZTGetString(args, 0);
    if (GraphicsSkeletonKindOf(args[1]) == VALUE_STRING) {
        state->SetAttachment(slot, ZTGetString(args, 1), false);
    } else {
        const int index = ZTGetInt32(args, 1);
        CSprite* sprite = Sprite_Exists(index) ? Sprite_Data(index) : nullptr;
        if (sprite == nullptr) {
            // An index that names no sprite, such as -1, passes a null attachment name for the
            // slot. This still counts as done and returns 1.
            state->SetAttachment(slot, nullptr, false);
        } else {
            // A sprite becomes an attachment under its own name the first time it is needed. Later
            // calls find that attachment and skip the creation, so repeated calls do not pile up
            // copies. It uses frame 0, the sprite's origin and opaque white.
            if (state->FindAttachment(slot, sprite->GetName(), false) == nullptr)
                state->CreateAttachment(sprite->GetName(), sprite, 0, float(sprite->GetXOrigin()),
                                        float(sprite->GetYOrigin()), 1.0f, 1.0f, 0.0f, 0xFFFFFFFFu, 1.0f, false);
            // By now an attachment with the sprite's name has been found or asked for, so both
            // paths end in the same selection by name.
            state->SetAttachment(slot, sprite->GetName(), false);
        }
    }
    Result_SetReal(result, 1.0);
}

void F_SkeletonAttachmentGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    CSkeletonInstance* state = StateOf(self);
    // An empty string answers for an instance without skeleton state.
    Result_SetString(result, state != nullptr ? state->GetAttachment(ZTGetString(args, 0)) : "");
}

void F_SkeletonAttachmentCreate(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    // Eight arguments, because the form without colour reads indices 0 to 7.
    if (ZTTooFewArgs(argc, 8)) return;
    AttachmentCreate(result, self, args, false, false);
}

void F_SkeletonAttachmentCreateColour(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    // Colour and alpha are required here: AttachmentCreate reads them at 8 and 9 without a check
    // of its own.
    if (ZTTooFewArgs(argc, 10)) return;
    AttachmentCreate(result, self, args, true, false);
}

void F_SkeletonAttachmentReplace(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 8)) return;
    // Differs from the create function in the last flag alone, which is passed through to
    // CreateAttachment as replace.
    AttachmentCreate(result, self, args, false, true);
}

void F_SkeletonAttachmentReplaceColour(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 10)) return;
    // Both flags set: colour and alpha come from the arguments and the replace flag is passed on.
    AttachmentCreate(result, self, args, true, true);
}

void F_SkeletonAttachmentDestroy(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The answer is undefined in all cases. A name that cannot be destroyed is reported on the
    // debug console and nowhere else, so scripts should ask F_SkeletonAttachmentExists first if
    // they need to know.
    Result_SetUndefined(result);
    CSkeletonInstance* state = StateOf(self);
    if (state == nullptr) return;
    const char* name = ZTGetString(args, 0);
    if (!state->DestroyAttachment(name))
        dbg_csol->Output("skeleton_attachment_destroy: Attempted to destroy non-existant attachment '%s'\n", name);
}

void F_SkeletonAttachmentExists(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    CSkeletonInstance* state = StateOf(self);
    if (state == nullptr) {
        // Undefined, not false, so a script can tell an instance without skeleton from a missing
        // attachment.
        Result_SetUndefined(result);
        return;
    }
    // The slot is null because the question concerns the attachment's name and no particular slot;
    // F_SkeletonAttachmentSet searches with a slot instead.
    Result_SetBool(result, state->FindAttachment(nullptr, ZTGetString(args, 0), true) != nullptr);
}

// ---------------------------------------------------------------------------
// Slots, bones and collision drawing

void F_SkeletonCollisionDrawSet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, -1.0);
    CSkeletonInstance* state = StateOf(self);
    if (state == nullptr) return;
    // The setting is made on this instance's skeleton state, so other instances are not affected
    // by the call.
    state->SetDrawCollision(ZTGetBool(args, 0));
    Result_SetReal(result, 1.0);
}

void F_SkeletonBoneDataGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    // The four bone handlers check the argument count and leave the rest to BoneCall, which
    // returns -1, 0 or 1. They differ in the member function they pass.
    BoneCall(result, self, args, &CSkeletonInstance::GetBoneData);
}

void F_SkeletonBoneDataSet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    BoneCall(result, self, args, &CSkeletonInstance::SetBoneData);
}

void F_SkeletonBoneStateGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    BoneCall(result, self, args, &CSkeletonInstance::GetBoneState);
}

void F_SkeletonBoneStateSet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    BoneCall(result, self, args, &CSkeletonInstance::SetBoneState);
}

void F_SkeletonSlotDataInstance(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, -1.0);
    CSkeletonInstance* state = StateOf(self);
    // The state is tested before the list, so an instance without a skeleton gets -1 quietly even
    // when the list index is wrong.
    if (state == nullptr) return;
    CDS_List* list = ListArg(args, 0);
    if (list == nullptr) return;
    // Fills the caller's list from the instance's current state. F_SkeletonSlotData does the same
    // job from a sprite and needs no instance.
    state->GetSlotData(list);
    Result_SetReal(result, 1.0);
}

void F_SkeletonSlotColourSet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    Result_SetReal(result, -1.0);
    CSkeletonInstance* state = StateOf(self);
    if (state == nullptr) return;
    const char* slot = ZTGetString(args, 0);
    // Colour and alpha are stored by two separate calls with the same slot name. The result is 1
    // even if the name matches no slot, as neither call's outcome is looked at.
    state->SetSlotColour(slot, uint32_t(ZTGetInt32(args, 1)));
    state->SetSlotAlpha(slot, ZTGetFloat(args, 2));
    Result_SetReal(result, 1.0);
}

void F_SkeletonSlotColourGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    CSkeletonInstance* state = StateOf(self);
    // -1 marks a missing skeleton state. It is the double -1.0, chosen after the conversion, so it
    // is not mixed into the colour's bits.
    Result_SetReal(result, state != nullptr ? double(state->GetSlotColour(ZTGetString(args, 0))) : -1.0);
}

void F_SkeletonSlotAlphaGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    CSkeletonInstance* state = StateOf(self);
    // A missing state gives -1, which lies outside the usual 0 to 1 range of an alpha.
    Result_SetReal(result, state != nullptr ? double(state->GetSlotAlpha(ZTGetString(args, 0))) : -1.0);
}

// ---------------------------------------------------------------------------
// Bounds

void F_SkeletonGetMinMax(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    CSkeletonInstance* state = StateOf(self);
    float box[4] = {0, 0, 0, 0};
    // The four values are zeroed again on failure, since the call gets them by reference and may
    // have written some. Scripts receive an array of four numbers in every case.
    if (state != nullptr && !state->GetBoundingBox(box[0], box[1], box[2], box[3])) box[0] = box[1] = box[2] = box[3] = 0;
    Result_SetRealArray(result, box, 4);
}

void F_SkeletonGetNumBounds(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    CSkeletonInstance* state = StateOf(self);
    // Valid indices for F_SkeletonGetBounds are counted by this number; without a skeleton state
    // it is 0, so a loop over the bounds does not run.
    Result_SetReal(result, state != nullptr ? state->GetNumBoundingBoxAttachments() : 0.0);
}

void F_SkeletonGetBounds(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    CSkeletonInstance* state = StateOf(self);
    const int index = ZTGetInt32(args, 0);
    int points = 0;
    const char* name = nullptr;
    // First of two calls: with a null vertex pointer it supplies the name and the number of
    // points, which the allocation below needs.
    if (state == nullptr || !state->GetBoundingBoxAttachment(index, &name, &points, nullptr)) {
        CreateArrayValOrString(&result, 2, 0.0, static_cast<const char*>(nullptr), 0.0, "");
        return;
    }
    // Two floats per point, plus one so that a box without points does not request zero bytes.
    // Four points give 9 floats, of which 8 are used.
    auto* vertices = static_cast<float*>(MemoryManager::Alloc(sizeof(float) * size_t(2 * points + 1), __FILE__, __LINE__, false));
    state->GetBoundingBoxAttachment(index, &name, &points, vertices);
    // The result is one flat array: point count, name, then x and y of each point in turn. Four
    // points give 1 + 1 + 8 = 10 elements.
    RefDynamicArrayOfRValue* array = Result_NewArray(result);
    RValue v;
    MakeReal(&v, double(points));
    AddRValueToArray(array, &v);
    // Clears the real left over in v before a string is put into the same variable.
    SetUndefined(&v);
    ZTSetString(&v, name != nullptr ? name : "");
    AddRValueToArray(array, &v);
    // The string held by v is released after it has been added and before v is reused for the
    // coordinates; MakeReal would otherwise write over a held reference.
    FREE_RValue(&v);
    for (int i = 0; i < 2 * points; ++i) {
        MakeReal(&v, double(vertices[i]));
        AddRValueToArray(array, &v);
    }
    MemoryManager::Free(vertices);
}

// The answer goes into the list given as third argument. The result parameter is unnamed and never
// written, so a script should look at the list.
void F_SkeletonFindSlot(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    // Also guards self, which is used below to find the sprite.
    if (StateOf(self) == nullptr) return;
    CDS_List* list = ListArg(args, 2);
    if (list == nullptr) return;
    // The search goes through the sprite the instance shows now, with the instance itself passed
    // along, so the slots are looked up for that instance.
    CSprite* sprite = Sprite_Exists(self->m_SpriteIndex) ? Sprite_Data(self->m_SpriteIndex) : nullptr;
    if (sprite != nullptr) sprite->GetSkeletonSlotsAtPoint(self, ZTGetFloat(args, 0), ZTGetFloat(args, 1), list);
}

// ---------------------------------------------------------------------------
// Sprite lists

void F_SkeletonAnimationList(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    // The name lists return -1 even when they were filled, so scripts have to judge by the list.
    // The handlers use the sprite from the arguments and ignore the calling instance.
    SpriteListCall(result, args, "skeleton_animation_list: Sprite is not a Skeleton", &CSkeletonSprite::GetAnimationList, -1.0);
}

void F_SkeletonSkinList(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    SpriteListCall(result, args, "skeleton_skin_list: Sprite is not a Skeleton", &CSkeletonSprite::GetSkinList, -1.0);
}

void F_SkeletonBoneList(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    SpriteListCall(result, args, "skeleton_bone_list: Sprite is not a Skeleton", &CSkeletonSprite::GetBoneList, -1.0);
}

void F_SkeletonSlotList(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    SpriteListCall(result, args, "skeleton_slot_list: Sprite is not a Skeleton", &CSkeletonSprite::GetSlotList, -1.0);
}

void F_SkeletonSlotData(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    // Unlike the name lists above, this one returns 1 when it has filled the list, so here the
    // result does tell success from failure.
    SpriteListCall(result, args, "skeleton_slot_map: Sprite is not a Skeleton", &CSkeletonSprite::GetSlotData, 1.0);
}

// ---------------------------------------------------------------------------
// Drawing

void F_DrawSkeleton(RValue& result, CInstance* self, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 11)) return;
    // The drawing functions set -1 and never change it, so their result says nothing about whether
    // something was drawn.
    Result_SetReal(result, -1.0);
    const int index = ZTGetInt32(args, 0);
    CSprite* sprite = SkeletonSprite(index);
    if (sprite == nullptr) return;
    // The calling instance is passed on only when it shows the very sprite being drawn. For
    // another sprite the instance's state would not fit, so null goes over instead.
    CInstance* own = self != nullptr && self->m_SpriteIndex == index ? self : nullptr;
    // Animation and skin names may be left unnamed by passing a non-string, which reaches Draw as
    // null. After them come six floats, the colour at index 9 and the alpha at 10.
    sprite->m_pSkeletonSprite->Draw(OptionalName(args, 1), OptionalName(args, 2), ZTGetFloat(args, 3),
                                    ZTGetFloat(args, 4), ZTGetFloat(args, 5), ZTGetFloat(args, 6), ZTGetFloat(args, 7),
                                    ZTGetFloat(args, 8), uint32_t(ZTGetInt32(args, 9)), ZTGetFloat(args, 10), own);
}

void F_DrawSkeletonTime(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 11)) return;
    Result_SetReal(result, -1.0);
    CSprite* sprite = SkeletonSprite(ZTGetInt32(args, 0));
    if (sprite == nullptr) return;
    // Same argument layout as F_DrawSkeleton, but the number at index 3 goes to DrawTime, and no
    // instance is passed along.
    sprite->m_pSkeletonSprite->DrawTime(OptionalName(args, 1), OptionalName(args, 2), ZTGetFloat(args, 3),
                                        ZTGetFloat(args, 4), ZTGetFloat(args, 5), ZTGetFloat(args, 6),
                                        ZTGetFloat(args, 7), ZTGetFloat(args, 8), uint32_t(ZTGetInt32(args, 9)),
                                        ZTGetFloat(args, 10));
}

void F_DrawSkeletonInstance(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 11)) return;
    Result_SetReal(result, -1.0);
    const int id = ZTGetInt32(args, 0);
    // Negative ids are turned away before the lookup, so special negative values that scripts may
    // use for instances are not resolved here.
    CInstance* target = id >= 0 ? CInstance::ms_ID2Instance.Find(id) : nullptr;
    if (target == nullptr) {
        // A missing instance, like one without skeleton data below, is noted on the debug console
        // and raises no script error.
        dbg_csol->Output("skeleton_draw_instance: could not find specified instance %d\n", id);
        return;
    }
    CSkeletonInstance* state = target->SkeletonAnimation();
    if (state == nullptr) {
        dbg_csol->Output("skeleton_draw_instance: specified instance %d does not have skeleton data\n", id);
        return;
    }
    // The sprite comes from the target instance and not from an argument, so that it belongs with
    // the state being drawn. A target whose sprite is no usable skeleton draws nothing and logs
    // nothing.
    CSprite* sprite = SkeletonSprite(target->m_SpriteIndex);
    if (sprite == nullptr) return;
    // Draws with the target's own state, which is the difference from F_DrawSkeleton. The
    // remaining arguments keep the same positions.
    sprite->m_pSkeletonSprite->DrawFrame(state, OptionalName(args, 1), OptionalName(args, 2), ZTGetFloat(args, 3),
                                         ZTGetFloat(args, 4), ZTGetFloat(args, 5), ZTGetFloat(args, 6),
                                         ZTGetFloat(args, 7), ZTGetFloat(args, 8), uint32_t(ZTGetInt32(args, 9)),
                                         ZTGetFloat(args, 10));
}

void F_DrawSkeletonCollision(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 9)) return;
    Result_SetReal(result, -1.0);
    CSprite* sprite = SkeletonSprite(ZTGetInt32(args, 0));
    if (sprite == nullptr) return;
    // This form takes one name instead of two, so the floats start at index 2 and the colour is at
    // 8. There is no alpha argument. The sprite is passed to its own skeleton as the last
    // argument.
    sprite->m_pSkeletonSprite->DrawCollision(OptionalName(args, 1), ZTGetFloat(args, 2), ZTGetFloat(args, 3),
                                             ZTGetFloat(args, 4), ZTGetFloat(args, 5), ZTGetFloat(args, 6),
                                             ZTGetFloat(args, 7), uint32_t(ZTGetInt32(args, 8)), sprite);
}

void F_DrawEnableSkeletonBlendmodes(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, -1.0);
    // The switch is one global, so it applies to skeletons in general and stays until changed. The
    // result is -1 even though the setting was made.
    g_SpinePerSlotBlendmodes = ZTGetBool(args, 0);
}

void F_DrawGetEnableSkeletonBlendmodes(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // Returns the switch as the number 1 or 0, not as a bool value like
    // F_SkeletonAnimationIsLooping.
    Result_SetReal(result, g_SpinePerSlotBlendmodes ? 1.0 : 0.0);
}
