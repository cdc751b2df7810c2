// The audio debug views of the performance overlay: the table of the mixer's
// sources with their queued buffers, and the view of one sync group.
#pragma once

#include <cstdint>

// What the views draw with: the overlay's outlined text, filled rectangles
// and font metrics. Colours are 0xAABBGGRR.
struct AudioDebugCanvas {
    void (*print)(int x, int y, uint32_t outline, uint32_t colour, const char* text);
    void (*rectangle)(int x, int y, int width, int height, uint32_t colour);
    int (*textWidth)(const char* text, int count);
    int (*lineHeight)();
};

// The performance overlay's drawing unless a test stands in its own.
extern AudioDebugCanvas g_AudioDebugCanvas;

// The live sources of the current context, one row each; drawn while display flag 16 is set.
void ZTAudioDrawDebug();
// The sync group chosen by audio_sync_group_debug; drawn while display flag 32 is set.
void OggAudioSyncDrawDebug();
