// Track keys: defaults, what each owns, and what each keeps alive.
#include "sequences/Sequence_TrackKey.h"

#include "Files/Code/Code_GC.h"
#include "Platform/MemoryManager.h"
#include "sequences/AnimCurve.h"
#include "sequences/Sequence_Class.h"
#include "sequences/Sequence_Manager.h"

// Sets each key's defaults, releases the text it owns and tells the collector which objects it
// refers to. The base constructor only sets the kind shared by all keys, so each concrete
// constructor attaches its own prototype. Curves and sequences are held by id and looked up when
// needed, except an unregistered curve, which the key points to directly. The marking methods turn
// these ids back into object references for the collector.
CTrackKeyBase::CTrackKeyBase() : m_channel(-1) { m_kind = OBJECT_KIND_TRACKKEY; }

CGraphicTrackKey::CGraphicTrackKey() : m_spriteIndex(-1) { CGraphicTrackKey::SetupObject(); }

CAudioTrackKey::CAudioTrackKey() : m_soundIndex(-1), m_emitterIndex(-1), m_playbackMode(0)
{
    CAudioTrackKey::SetupObject();
}

CCurveDrivenTrackKey::CCurveDrivenTrackKey() : m_curveEmbedded(0), m_curveIndex(-1), m_pEmbeddedCurve(nullptr) {}

CAnimCurve* CCurveDrivenTrackKey::GetCurve() const
{
    // The pointer counts only while the flag is set too; otherwise the id decides. After SetCurve
    // with a curve of index 7 the flag is 0, so curve 7 is looked up on each call.
    if (m_curveEmbedded != 0 && m_pEmbeddedCurve != nullptr) return m_pEmbeddedCurve;
    return g_AnimCurveManager.GetCurveFromID(m_curveIndex);
}

void CCurveDrivenTrackKey::ClearCurve()
{
    m_curveEmbedded = 0;
    m_curveIndex = -1;
    m_pEmbeddedCurve = nullptr;
}

void CCurveDrivenTrackKey::SetCurve(CAnimCurve* curve)
{
    // Index -1 marks a curve that no id can name, so the key keeps the pointer itself. In both
    // cases m_curveIndex ends equal to the curve's own index. The curve must not be null.
    if (curve->m_index == -1) {
        m_pEmbeddedCurve = curve;
        m_curveEmbedded = 1;
    } else {
        m_pEmbeddedCurve = nullptr;
        m_curveEmbedded = 0;
    }
    m_curveIndex = curve->m_index;
    DeterminePotentialRoot(this, curve);
}

bool CCurveDrivenTrackKey::Mark4GC(unsigned* bits, int numSlots)
{
    if (!ZTObjectBase::Mark4GC(bits, numSlots)) return false;
    if (CAnimCurve* registered = g_AnimCurveManager.GetCurveFromID(m_curveIndex))
        AddGCRefObj(registered, false, this, false);
    // Tested without regard to m_curveEmbedded: a pointer left behind would still be reported, so
    // code that replaces the curve must null it as well.
    if (m_pEmbeddedCurve != nullptr) AddGCRefObj(m_pEmbeddedCurve, false, this, false);
    return true;
}

CRealTrackKey::CRealTrackKey() : m_value(0.0f) { CRealTrackKey::SetupObject(); }

CColorTrackKey::CColorTrackKey() : m_colour(0xFFFFFFFFu) { CColorTrackKey::SetupObject(); }

CBoolTrackKey::CBoolTrackKey() : m_value(false) { CBoolTrackKey::SetupObject(); }

CStringTrackKey::CStringTrackKey() : m_pString(nullptr) { CStringTrackKey::SetupObject(); }

CStringTrackKey::~CStringTrackKey()
{
    MemoryManager::Free(m_pString);
    m_pString = nullptr;
}

CSequenceTrackKey::CSequenceTrackKey() : m_sequenceIndex(-1) { CSequenceTrackKey::SetupObject(); }

bool CSequenceTrackKey::Mark4GC(unsigned* bits, int numSlots)
{
    if (!ZTObjectBase::Mark4GC(bits, numSlots)) return false;
    if (CSequence* sequence = g_SequenceManager.GetSequenceFromID(m_sequenceIndex))
        AddGCRefObj(sequence, false, this, false);
    return true;
}

CSpriteFramesTrackKey::CSpriteFramesTrackKey() : m_imageIndex(0) { CSpriteFramesTrackKey::SetupObject(); }

CInstanceTrackKey::CInstanceTrackKey() : m_objectIndex(-1) { CInstanceTrackKey::SetupObject(); }

CMessageEventKey::CMessageEventKey() : m_numEvents(0), m_events(nullptr) { CMessageEventKey::SetupObject(); }

CMessageEventKey::~CMessageEventKey() { FreeEvents(); }

void CMessageEventKey::FreeEvents()
{
    for (int i = 0; m_events != nullptr && i < m_numEvents; ++i) MemoryManager::Free(m_events[i]);
    MemoryManager::Free(m_events);
    // Reset with the count, so that the destructor finds nothing to release again after an earlier
    // call.
    m_events = nullptr;
    m_numEvents = 0;
}

CMomentEventKey::CMomentEventKey() : m_pEventName(nullptr)
{
    CTrackKeyBase::SetupObject();
    // No function until the sequences are prepared.
    Add("event", -1.0, 0);
}

CMomentEventKey::~CMomentEventKey()
{
    MemoryManager::Free(m_pEventName);
    m_pEventName = nullptr;
}

CTextTrackKey::CTextTrackKey() : m_pText(nullptr), m_wrap(false), m_alignment(0), m_fontIndex(-1)
{
    CTextTrackKey::SetupObject();
}

CTextTrackKey::~CTextTrackKey()
{
    MemoryManager::Free(m_pText);
    m_pText = nullptr;
}
