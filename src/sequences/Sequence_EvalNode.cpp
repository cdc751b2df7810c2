// Evaluation nodes: construction and what a node keeps alive.
#include "sequences/Sequence_EvalNode.h"

#include "Files/Code/Code_GC.h"
#include "sequences/Sequence_Class.h"
#include "sequences/Sequence_Prototypes.h"
#include "sequences/Sequence_Track.h"

// Starts an evaluation at neutral values (factors 1, offsets 0, ids negative) and builds the nodes
// that hold it. Nodes form lists through m_pNext and a tree through m_pParent and m_pChild, which
// GetOrEmplaceTrackEvalNode extends. A node found in its slot is reused, so its values carry over.
// Mark4GC reports the track, the sequence and the links to the collector.
TrackEval::TrackEval()
    : m_matrix{},
      m_lastEvalPosition(-1.0f),
      m_overrideFlags(0),
      m_creationMask(0),
      m_setMask(0),
      m_posx(0.0f),
      m_posy(0.0f),
      m_rotation(0.0f),
      m_scalex(1.0f),
      m_scaley(1.0f),
      m_colourMultiply{1.0f, 1.0f, 1.0f, 1.0f},
      m_colourAdd{0.0f, 0.0f, 0.0f, 0.0f},
      m_xorigin(0.0f),
      m_yorigin(0.0f),
      m_gain(1.0f),
      m_pitch(1.0f),
      m_falloff(0.0f),
      m_imageIndex(0.0f),
      m_imageSpeed(1.0f),
      m_animDistance(0.0f),
      m_spriteIndex(-1),
      m_emitterIndex(-1),
      m_soundIndex(-1),
      m_instanceID(-4),
      m_pSequence(nullptr),
      m_sequenceID(-1),
      m_frameSizeX(0.0f),
      m_frameSizeY(0.0f),
      m_characterSpacing(0.0f),
      m_lineSpacing(0.0f),
      m_paragraphSpacing(0.0f)
{
}

TrackEvalNode::TrackEvalNode() : m_pTrack(nullptr), m_pNext(nullptr), m_pParent(nullptr), m_pChild(nullptr)
{
    // GetOrEmplaceTrackEvalNode tests m_kind before it casts an owner to a node, so the kind must
    // be set on each construction path; the parent constructor delegates here.
    m_kind = OBJECT_KIND_TRACKEVALNODE;
    JS_SequenceEvalNodeObjectConstructor(this);
}

TrackEvalNode::TrackEvalNode(TrackEvalNode* parent) : TrackEvalNode() { m_pParent = parent; }

bool TrackEvalNode::Mark4GC(unsigned* bits, int numSlots)
{
    if (!ZTObjectBase::Mark4GC(bits, numSlots)) return false;
    if (m_pTrack != nullptr) AddGCRefObj(m_pTrack, false, this, false);
    if (m_pSequence != nullptr) AddGCRefObj(m_pSequence, false, this, false);
    if (m_pNext != nullptr) AddGCRefObj(m_pNext, false, this, false);
    if (m_pParent != nullptr) AddGCRefObj(m_pParent, false, this, false);
    if (m_pChild != nullptr) AddGCRefObj(m_pChild, false, this, false);
    return true;
}

// Repeated calls with the same slot variable step along one list: an empty slot gets a new node, a
// filled one keeps its node, and the next call works on the following sibling.
TrackEvalNode* GetOrEmplaceTrackEvalNode(ZTObjectBase* owner, TrackEvalNode*** slot)
{
    TrackEvalNode* node = **slot;
    if (node == nullptr) {
        TrackEvalNode* parent = owner != nullptr && owner->m_kind == OBJECT_KIND_TRACKEVALNODE
                                    ? static_cast<TrackEvalNode*>(owner)
                                    : nullptr;
        node = new TrackEvalNode(parent);
        DeterminePotentialRoot(owner, node);
        **slot = node;
    }
    *slot = &node->m_pNext;
    return node;
}
