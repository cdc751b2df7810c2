// The sequence and animation-curve built-ins and the resolution of a script
// value into a track.
#pragma once

#include "Files/Function/Function_Support.h"

class CSequenceBaseTrack;

// A track object as it is (another object names none), any other value as a
// track id; null when none.
CSequenceBaseTrack* GetSequenceTrackFromRValue(RValue& value);

// Adds the 33 rows in their order; the resource area calls it in layer mode only.
void RegisterSequenceFunctions();

ZT_BUILTIN(F_SequenceLength);
ZT_BUILTIN(F_SequenceFps);
ZT_BUILTIN(F_SequenceLoopmode);
ZT_BUILTIN(F_SequenceName);
ZT_BUILTIN(F_SequenceGetLength);
ZT_BUILTIN(F_SequenceGetFps);
ZT_BUILTIN(F_SequenceGetLoopmode);
ZT_BUILTIN(F_SequenceGetName);
ZT_BUILTIN(F_SequenceGetTracks);
ZT_BUILTIN(F_SequenceTrackGetName);
ZT_BUILTIN(F_SequenceTrackGetType);
ZT_BUILTIN(F_SequenceTrackGetAnimcurves);
ZT_BUILTIN(F_SequenceTrackGetNumkeyframes);
ZT_BUILTIN(F_SequenceTrackGetKeyframe);
ZT_BUILTIN(F_SequenceTrackGetTracks);
ZT_BUILTIN(F_AnimcurveGet);
ZT_BUILTIN(F_AnimcurveGetChannel);
ZT_BUILTIN(F_AnimcurveGetChannelIndex);
ZT_BUILTIN(F_AnimcurveChannelEvaluate);
ZT_BUILTIN(F_SequenceCreate);
ZT_BUILTIN(F_SequenceDestroy);
ZT_BUILTIN(F_SequenceGet);
ZT_BUILTIN(F_SequenceExists);
ZT_BUILTIN(F_AnimcurveCreate);
ZT_BUILTIN(F_AnimcurveDestroy);
ZT_BUILTIN(F_AnimcurveExists);
ZT_BUILTIN(F_AnimcurveChannelNew);
ZT_BUILTIN(F_AnimcurvePointNew);
ZT_BUILTIN(F_SequenceKeyframeNew);
ZT_BUILTIN(F_SequenceKeyframedataNew);
ZT_BUILTIN(F_SequenceTrackNew);
ZT_BUILTIN(F_SequenceGetObjects);
ZT_BUILTIN(F_SequenceInstanceOverrideObject);
