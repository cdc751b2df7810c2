// Track keys: the keyframe data a keyframe holds per channel, one class per
// track kind. Every key is a collected script object with named properties.
#pragma once

#include <cstdint>

#include "sequences/Sequence_Base.h"

class CAnimCurve;

class CTrackKeyBase : public CSequenceBaseClass {
public:
    CTrackKeyBase();
    ~CTrackKeyBase() override = default;

    // Attaches the class's shared script prototype.
    virtual void SetupObject();

    // The channel under which the key sits in its keyframe's channel map.
    int32_t m_channel;
};

class CGraphicTrackKey : public CTrackKeyBase {
public:
    CGraphicTrackKey();
    void SetupObject() override;
    int32_t m_spriteIndex;
};

class CAudioTrackKey : public CTrackKeyBase {
public:
    CAudioTrackKey();
    void SetupObject() override;
    int32_t m_soundIndex;
    int32_t m_emitterIndex;
    int32_t m_playbackMode;
};

// Real and colour keys may be driven by a curve: the embedded one when
// m_curveEmbedded is set and the pointer is not null, else the registered
// curve of id m_curveIndex, else none.
class CCurveDrivenTrackKey : public CTrackKeyBase {
public:
    CCurveDrivenTrackKey();
    bool Mark4GC(unsigned* bits, int numSlots) override;

    CAnimCurve* GetCurve() const;
    void ClearCurve();
    // Takes a curve object: unregistered curves are embedded, registered ones named by id.
    void SetCurve(CAnimCurve* curve);

    int32_t m_curveEmbedded;
    int32_t m_curveIndex;
    CAnimCurve* m_pEmbeddedCurve;
};

class CRealTrackKey : public CCurveDrivenTrackKey {
public:
    CRealTrackKey();
    void SetupObject() override;
    float m_value;
};

class CColorTrackKey : public CCurveDrivenTrackKey {
public:
    CColorTrackKey();
    void SetupObject() override;
    // Red in the low byte, then green, blue, and alpha in the top byte.
    uint32_t m_colour;
};

class CBoolTrackKey : public CTrackKeyBase {
public:
    CBoolTrackKey();
    void SetupObject() override;
    bool m_value;
};

class CStringTrackKey : public CTrackKeyBase {
public:
    CStringTrackKey();
    ~CStringTrackKey() override;
    void SetupObject() override;
    char* m_pString;
};

class CSequenceTrackKey : public CTrackKeyBase {
public:
    CSequenceTrackKey();
    void SetupObject() override;
    bool Mark4GC(unsigned* bits, int numSlots) override;
    int32_t m_sequenceIndex;
};

class CSpriteFramesTrackKey : public CTrackKeyBase {
public:
    CSpriteFramesTrackKey();
    void SetupObject() override;
    int32_t m_imageIndex;
};

class CInstanceTrackKey : public CTrackKeyBase {
public:
    CInstanceTrackKey();
    void SetupObject() override;
    int32_t m_objectIndex;
};

class CMessageEventKey : public CTrackKeyBase {
public:
    CMessageEventKey();
    ~CMessageEventKey() override;
    void SetupObject() override;
    // Releases every message and the array.
    void FreeEvents();

    int32_t m_numEvents;
    char** m_events;
};

// Keeps the base prototype; its function is held in the script variable "event".
class CMomentEventKey : public CTrackKeyBase {
public:
    CMomentEventKey();
    ~CMomentEventKey() override;
    char* m_pEventName;
};

class CTextTrackKey : public CTrackKeyBase {
public:
    CTextTrackKey();
    ~CTextTrackKey() override;
    void SetupObject() override;
    char* m_pText;
    bool m_wrap;
    // Low byte: horizontal alignment; the word shifted right by 8: vertical alignment.
    int32_t m_alignment;
    int32_t m_fontIndex;
};

extern ZTObjectBase* g_pSequenceKeyframeDataPrototype;
extern ZTObjectBase* g_pSequenceGraphicKeyframeDataPrototype;
extern ZTObjectBase* g_pSequenceAudioKeyframeDataPrototype;
extern ZTObjectBase* g_pSequenceRealKeyframeDataPrototype;
extern ZTObjectBase* g_pSequenceColourKeyframeDataPrototype;
extern ZTObjectBase* g_pSequenceBoolKeyframeDataPrototype;
extern ZTObjectBase* g_pSequenceStringKeyframeDataPrototype;
extern ZTObjectBase* g_pSequenceSequenceKeyframeDataPrototype;
extern ZTObjectBase* g_pSequenceSpriteFramesKeyframeDataPrototype;
extern ZTObjectBase* g_pSequenceInstanceKeyframeDataPrototype;
extern ZTObjectBase* g_pSequenceMessageEventKeyframeDataPrototype;
extern ZTObjectBase* g_pSequenceTextKeyframeDataPrototype;
