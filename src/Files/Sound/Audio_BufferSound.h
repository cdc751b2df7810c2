// Sounds made from raw PCM in script buffers, and play queues: sounds with no
// data of their own onto whose voice buffer sounds are queued one after the
// other, each handed back with an "Audio Playback" event once used up.
#pragma once

// A sound over part of a buffer of u8 (1) or s16 (4) data; its id (100000 up) or -1.
// The sound plays the buffer's bytes in place: the buffer stays while it holds them.
int Audio_CreateBufferSound(int buffer, int dataType, int rate, int offset, int length, int channels);
// A queue for buffers of that data type, rate and channel setting; its id (200000 up) or -1.
int Audio_CreatePlayQueue(int dataType, int rate, int channels);
// Queues part of a buffer on the queue's voice; the voice's handle or -1.
int Audio_QueueBufferSound(int queueId, int buffer, int offset, int length);
// Hands every queued buffer back (with "queue_shutdown" 1) and deletes the queue; 1, or 0.
int Audio_FreePlayQueue(int queueId);
