// The shared script prototypes of sequence objects and animation curves: each
// class attaches its prototype, with its property table, when an object is
// built; the first object of a class creates it, and it lives for the rest
// of the program.
#pragma once

class ZTObjectBase;

extern ZTObjectBase* g_pSequencePrototype;
extern ZTObjectBase* g_pSequenceTrackPrototype;
extern ZTObjectBase* g_pSequenceClipMaskTrackPrototype;
extern ZTObjectBase* g_pSequenceRealTrackPrototype;
extern ZTObjectBase* g_pSequenceColourTrackPrototype;
extern ZTObjectBase* g_pSequenceKeyframePrototype;
extern ZTObjectBase* g_pSequenceEvalNodePrototype;
extern ZTObjectBase* g_pCurvePointPrototype;
extern ZTObjectBase* g_pAnimCurveChannelPrototype;
extern ZTObjectBase* g_pAnimCurvePrototype;
extern ZTObjectBase* g_pSequenceInstancePrototype;

// Attaches "Sequence" and gives the sequence its eight event variables, each the real -1.
void JS_SequenceObjectConstructor(ZTObjectBase* sequence);
void JS_SequenceTrackObjectConstructor(ZTObjectBase* track);
void JS_SequenceClipMaskTrackObjectConstructor(ZTObjectBase* track);
void JS_SequenceRealTrackObjectConstructor(ZTObjectBase* track);
void JS_SequenceColourTrackObjectConstructor(ZTObjectBase* track);
void JS_SequenceKeyframeObjectConstructor(ZTObjectBase* keyframe);
void JS_SequenceEvalNodeObjectConstructor(ZTObjectBase* node);
void JS_CurvePointObjectConstructor(ZTObjectBase* point);
void JS_AnimCurveChannelObjectConstructor(ZTObjectBase* channel);
void JS_AnimCurveObjectConstructor(ZTObjectBase* curve);
void JS_SequenceInstanceObjectConstructor(ZTObjectBase* instance);
