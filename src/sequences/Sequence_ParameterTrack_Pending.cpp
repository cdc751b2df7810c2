// Stand-ins for the channel values of real and colour tracks, until their
// cached points are built: no track gives a value yet.
#include "sequences/Sequence_Track.h"

bool CSequenceRealTrack::getValue(int, float, float, void*) { return false; }

void CSequenceRealTrack::UpdateCachedPoints(int, float) {}

bool CSequenceColorTrack::getValue(int, float, float, void*) { return false; }

void CSequenceColorTrack::UpdateCachedPoints(int, float) {}
