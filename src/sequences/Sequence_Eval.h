// Sequence evaluation: the play-head rules and the transforms that the step,
// the layer drawing and the sprite animation share.
#pragma once

class CSequence;
struct ztMatrix;

// The playback-mode rule: play once stops at either end (finished and
// wrapped when the head ran out in its direction), loop wraps, ping-pong
// bounces and turns the direction. finished starts false; wrapped keeps
// its incoming value unless set.
void HandleSequenceWrapping(CSequence* sequence, float& head, float& direction, bool& finished, bool& wrapped);
// A head brought into the sequence by its mode, as a nested or sprite
// sequence's head is: once clamped to [0, length], loop wrapped, ping-pong
// bounced (direction, when given, becomes +1 or -1 only on a bounce).
float Sequence_WrapHead(const CSequence* sequence, float head, float* direction);
// How far the head moves in one game frame at speed scale 1.
float Sequence_FramesPerGameFrame(const CSequence* sequence);
// 1 / |the head's move per game frame| (speed scale 0 counts as 1); 0 when
// the head does not move. The keyframe searches tell a ping-pong bounce by it.
float Sequence_InverseStep(const CSequence* sequence, float speedScale);
// Frames of a nested sequence per frame of its owner; 1 when the owner stands still.
float Sequence_NestedRate(const CSequence* nested, const CSequence* owner);
// m = m x translate(-origin) x scale x rotateZ(degrees) x translate(x, y);
// the origin factor is the identity when both origins are 0.
void MultiplyTrackMatrix(ztMatrix& m, float x, float y, float scaleX, float scaleY, float rotation, float originX,
                         float originY);
