// Evaluation nodes: the tree that mirrors a sequence instance's tracks and
// holds each track's current values. Sequence playback fills the values;
// drawing and scripts read them; an instance owns the tree through its root list.
#pragma once

#include <cstdint>

#include "Files/Graphics/Graphics_Matrix.h"
#include "sequences/Sequence_Base.h"

class CSequence;
class CSequenceBaseTrack;

// The built-in parameters a parameter track can drive. The ids are also the
// bit numbers of an evaluation's masks and of a layer element's pending-change flags.
enum eBuiltinParameter : int32_t {
    eBP_Gain = 5,
    eBP_Pitch = 6,
    eBP_Falloff = 7,
    eBP_Rotation = 8,
    eBP_BlendAdd = 9,
    eBP_BlendMultiply = 10,
    eBP_Mask = 12,
    eBP_Subject = 13,
    eBP_Position = 14,
    eBP_Scale = 15,
    eBP_Origin = 16,
    eBP_ImageSpeed = 17,
    eBP_ImageIndex = 18,
    eBP_FrameSize = 20,
    eBP_CharacterSpacing = 21,
    eBP_LineSpacing = 22,
    eBP_ParagraphSpacing = 23,
};

constexpr uint32_t BuiltinBit(int32_t id) { return 1u << (static_cast<uint32_t>(id) & 31u); }

// m_overrideFlags
constexpr uint8_t kEvalOverrideXOrigin = 1;     // set by a script
constexpr uint8_t kEvalOverrideYOrigin = 2;     // set by a script
constexpr uint8_t kEvalOverrideImageSpeed = 4;  // written by a track
constexpr uint8_t kEvalOverrideImageIndex = 8;  // written by a track

// The evaluated values of one track. Values a later evaluation does not
// write keep what the last one left.
struct TrackEval {
    TrackEval();

    ztMatrix m_matrix;
    float m_lastEvalPosition;
    uint8_t m_overrideFlags;
    // Bit n: builtin n's creation track was applied and is not applied again.
    uint32_t m_creationMask;
    // Bit n: builtin n was written by the last evaluation (or inherited).
    uint32_t m_setMask;
    float m_posx, m_posy;
    float m_rotation;
    float m_scalex, m_scaley;
    float m_colourMultiply[4];
    float m_colourAdd[4];
    float m_xorigin, m_yorigin;
    float m_gain, m_pitch, m_falloff;
    float m_imageIndex, m_imageSpeed;
    // Frames the sprite animation ran since the active keyframe began; -1 none.
    float m_animDistance;
    // By the owning track's kind: graphic, audio, instance, sequence, text.
    int32_t m_spriteIndex;
    int32_t m_emitterIndex;
    int32_t m_soundIndex;
    int32_t m_instanceID;
    CSequence* m_pSequence;
    int32_t m_sequenceID;
    float m_frameSizeX, m_frameSizeY;
    float m_characterSpacing, m_lineSpacing, m_paragraphSpacing;
};

class TrackEvalNode : public CSequenceBaseClass, public TrackEval {
public:
    TrackEvalNode();
    explicit TrackEvalNode(TrackEvalNode* parent);
    ~TrackEvalNode() override = default;

    bool Mark4GC(unsigned* bits, int numSlots) override;

    CSequenceBaseTrack* m_pTrack;
    // The node of the next track in the same list.
    TrackEvalNode* m_pNext;
    // The node of the owning track; null for root tracks.
    TrackEvalNode* m_pParent;
    // The first node of the sub-track list, or of a nested sequence's tracks.
    TrackEvalNode* m_pChild;
};

class ZTObjectBase;
// **slot, made when null (its parent is owner when owner is a node); *slot
// then moves on to the node's m_pNext.
TrackEvalNode* GetOrEmplaceTrackEvalNode(ZTObjectBase* owner, TrackEvalNode*** slot);
