// Drawing of sequence elements on layers: the evaluated track tree of a
// sequence instance, track by track, with stencil clip masks and text frames.
#pragma once

#include <cstdint>

#include "Files/Graphics/Graphics_RenderState.h"

class CLayer;
class CLayerSequenceElement;
class CSequence;
class CSequenceBaseTrack;
class TrackEvalNode;
struct tagZTRECT;
struct ztMatrix;

// The nine render states clipping changes, saved and put back together; a
// state holding 0xCAFEBABE is not saved and Apply leaves it alone.
struct ClippingMaskState {
    static constexpr int kCount = 9;
    static constexpr eRenderState kStates[kCount] = {
        eRS_StencilRef, eRS_StencilEnable, eRS_StencilFunc, eRS_StencilPass, eRS_ColorWriteEnable,
        eRS_ZWriteEnable, eRS_AlphaTestEnable, eRS_AlphaRef, eRS_AlphaFunc,
    };
    static constexpr int IndexOf(eRenderState s)
    {
        for (int i = 0; i < kCount; ++i)
            if (kStates[i] == s) return i;
        return 0;
    }

    void Clear();
    void SaveAll();
    void Apply() const;
    void Set(eRenderState s, uint32_t v) { m_values[IndexOf(s)] = v; }
    uint32_t Get(eRenderState s) const { return m_values[IndexOf(s)]; }

    uint32_t m_values[kCount];
};

// Clip masks open around the one being drawn; 0 outside every mask.
extern int32_t g_ClipMaskDepth;
// The render states before the outermost clip mask opened.
extern ClippingMaskState g_ClipMaskSavedState;
// Text frames: the states before the first frame clip, and one state per open clip.
constexpr int kClippingStackSize = 32;
extern ClippingMaskState g_GlobalClippingState;
extern ClippingMaskState g_ClippingStack[kClippingStackSize];
extern int32_t g_ClippingStackDepth;

// Evaluates the element when a script changed it since the step, then draws it.
void DrawLayerSequenceElement(tagZTRECT* rect, CLayer* layer, CLayerSequenceElement* element);
// A sequence's track list; at the top level shifted so its origin sits at (0, 0).
void DrawSequence(tagZTRECT* rect, CLayer* layer, CLayerSequenceElement* element, TrackEvalNode* node,
                  CSequence* sequence, bool nested, float head, float lastHead, float direction);
// Sibling tracks and their children, the nodes advancing with the tracks that have one.
void DrawTrackList(tagZTRECT* rect, CLayer* layer, CLayerSequenceElement* element, TrackEvalNode* node, float head,
                   float lastHead, float direction, CSequenceBaseTrack* tracks, CSequence* sequence);
// Saves the world matrix and multiplies the node's matrix in front of it.
void PushTrackMatrix(ztMatrix& saved, const TrackEvalNode* node);

#define ZT_SEQUENCE_TRACK_DRAWER(name)                                                                           \
    void name(tagZTRECT* rect, CLayer* layer, CLayerSequenceElement* element, TrackEvalNode* node, float head,   \
              float lastHead, float direction, CSequenceBaseTrack* track, CSequence* sequence)
ZT_SEQUENCE_TRACK_DRAWER(HandleSequenceGraphic);
ZT_SEQUENCE_TRACK_DRAWER(HandleSequenceSequence);
ZT_SEQUENCE_TRACK_DRAWER(HandleSequenceClipMask);
ZT_SEQUENCE_TRACK_DRAWER(HandleSequenceInstance);
ZT_SEQUENCE_TRACK_DRAWER(HandleSequenceText);
#undef ZT_SEQUENCE_TRACK_DRAWER
