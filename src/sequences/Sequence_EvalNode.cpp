// Evaluation nodes: construction and what a node keeps alive.
#include "sequences/Sequence_EvalNode.h"

#include "Files/Code/Code_GC.h"
#include "sequences/Sequence_Track.h"

TrackEvalNode::TrackEvalNode() : m_pTrack(nullptr), m_pNext(nullptr), m_pParent(nullptr), m_pChild(nullptr)
{
    m_kind = OBJECT_KIND_TRACKEVALNODE;
}

bool TrackEvalNode::Mark4GC(unsigned* bits, int numSlots)
{
    if (!ZTObjectBase::Mark4GC(bits, numSlots)) return false;
    if (m_pTrack != nullptr) AddGCRefObj(m_pTrack, false, this, false);
    if (m_pNext != nullptr) AddGCRefObj(m_pNext, false, this, false);
    if (m_pParent != nullptr) AddGCRefObj(m_pParent, false, this, false);
    if (m_pChild != nullptr) AddGCRefObj(m_pChild, false, this, false);
    return true;
}
