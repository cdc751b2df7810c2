/*
 * Connects script calls to the platform's video player and turns its frames into a surface that a
 * script can draw. Most functions pass one argument or one reading straight through; F_video_draw
 * does the real work. It checks the player's status, makes or resizes a surface and a frame
 * buffer, lets the player fill the buffer and then sends the buffer to the surface. Surface,
 * buffer and size are kept in file-wide variables between calls, so each draw starts from what the
 * last one left.
 */
#include "Files/Function/Function_Video.h"

#include <cstdint>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Array.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/IO/LoadSave.h"
#include "macos/VideoPlayback.h"

// Held as doubles, the form in which F_video_draw hands the surface id to a script. VideoBuffer
// takes a negative buffer id as no buffer.
double VideoPlayer_surface = -4;
double VideoPlayer_buffer = -4;
double VideoPlayer_w = -4;
double VideoPlayer_h = -4;

namespace {

// The frame buffer VideoPlayer_buffer names, as it was made: a script that
// deletes the id (a stale id deleted twice) and makes a buffer that takes it
// again keeps its buffer; the frames go to one of their own.
BufferHandle s_frameBuffer;

// Replaces the remembered handle, so an old buffer must be deleted first if it is to go. The
// caller stores the returned id in VideoPlayer_buffer; VideoBuffer needs the two to agree.
int MakeVideoBuffer(int size)
{
    const int id = CreateBuffer(size, eBuffer_Format_Fixed, 1);
    s_frameBuffer = BufferHandleOf(id);
    return id;
}

// Null unless the public id still matches the remembered handle. The lookup then goes by handle,
// not by bare id.
IBuffer* VideoBuffer()
{
    return VideoPlayer_buffer >= 0 && int(VideoPlayer_buffer) == s_frameBuffer.id ? GetIBuffer(s_frameBuffer) : nullptr;
}

// Clears the handle but not VideoPlayer_buffer, which the callers set right afterwards.
void DeleteVideoBuffer()
{
    if (VideoBuffer() != nullptr) FreeIBuffer(s_frameBuffer);
    s_frameBuffer = BufferHandle{};
}

// The frames stopped: the surface and the buffer go.
void ReleaseDrawTarget()
{
    const int surface = int(VideoPlayer_surface);
    if (GR_Surface_Exists(surface)) GR_Surface_Free(surface, false);
    VideoPlayer_surface = -1;
    DeleteVideoBuffer();
    VideoPlayer_buffer = -1;
    VideoPlayer_w = -1;
    VideoPlayer_h = -1;
}

// Surface and buffer at the video's size, made again whenever it changes.
void SizeDrawTarget(int width, int height)
{
    VideoPlayer_w = width;
    VideoPlayer_h = height;
    const int surface = int(VideoPlayer_surface);
    if (GR_Surface_Exists(surface)) {
        dbg_csol->Output("Surface Free\n");
        GR_Surface_Free(surface, false);
    }
    if (VideoBuffer() != nullptr) {
        dbg_csol->Output("Buffer delete\n");
        DeleteVideoBuffer();
    }
    // The flag is global and affects other surfaces too, so it is off just for this one creation
    // and then put back.
    const bool depth = g_createsurfacedepthbuffers;
    g_createsurfacedepthbuffers = false;
    VideoPlayer_surface = GR_Surface_Create(width, height, -1);
    g_createsurfacedepthbuffers = depth;
    // Four bytes a pixel, computed in 64 bits: 1920 by 1080 needs 8294400. A size of 32768 by
    // 16384 gives 2147483648, one more than INT32_MAX, so no buffer is made and F_video_draw
    // reports failure.
    const int64_t size = int64_t(width) * height * 4;
    VideoPlayer_buffer = size <= INT32_MAX ? MakeVideoBuffer(int(size)) : -1;
    dbg_csol->Output("Surface Created!!! %d; W: %d H: %d\n", int(VideoPlayer_surface), width, height);
    dbg_csol->Output("CreateBuffer!!! %d; size: %d\n", int(VideoPlayer_buffer), int(size <= INT32_MAX ? size : -1));
}

}  // namespace

ZT_BUILTIN(F_video_open)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The result is 0 whether or not the video opens; scripts learn the outcome from the status
    // calls.
    Result_SetReal(result, 0);
    const char* name = ZTGetString(args, 0);
    char full[1024];
    // A name found in the bundle is opened by its full path. If it isn't there, or the path can't
    // be built in the buffer, the name is passed on as given.
    if (name != nullptr && LoadSave::BundleFileExists(name) &&
        LoadSave::_GetBundleFileName(full, sizeof full, name) == 0 && full[0] != '\0')
        ZTVideoOpen(full);
    else
        ZTVideoOpen(name);
}

// Leaves the surface and buffer in place; F_video_draw releases them once it sees a non-zero
// status.
ZT_BUILTIN(F_video_close)
{
    Result_SetReal(result, 0);
    ZTVideoClose();
}

// Returns an array of three: status, surface id and -1 for a drawn frame; status, -1, -1 when the
// status is not zero; and three times -1 when no frame could be fetched.
ZT_BUILTIN(F_video_draw)
{
    const double status = ZTVideoStatus();
    if (status != 0) {
        ReleaseDrawTarget();
        CreateArray(&result, 3, status, -1.0, -1.0);
        return;
    }
    if (!GR_Surface_Exists(int(VideoPlayer_surface))) {
        VideoPlayer_w = 1;
        VideoPlayer_h = 1;
        VideoPlayer_surface = GR_Surface_Create(1, 1, -1);
        dbg_csol->Output("Surface Created!!! %d\n", int(VideoPlayer_surface));
        DeleteVideoBuffer();
        VideoPlayer_buffer = MakeVideoBuffer(4);
        dbg_csol->Output("CreateBuffer!!! %d\n", int(VideoPlayer_buffer));
    }
    const int width = int(ZTVideoW());
    const int height = int(ZTVideoH());
    if (width != 0 && height != 0 && (width != int(VideoPlayer_w) || height != int(VideoPlayer_h)))
        SizeDrawTarget(width, height);
    IBuffer* buffer = VideoBuffer();
    // Computed after any resizing, since the player is told to fill exactly this recorded size.
    const int64_t frameBytes = int64_t(VideoPlayer_w) * int64_t(VideoPlayer_h) * 4;
    if ((buffer == nullptr || buffer->GetSize() < frameBytes) && frameBytes > 0 && frameBytes <= INT32_MAX) {
        // A script resized or deleted the frame buffer: the frame goes to a
        // fresh one, a resized one is left to whoever holds its id.
        VideoPlayer_buffer = MakeVideoBuffer(int(frameBytes));
        buffer = VideoBuffer();
    }
    if (buffer == nullptr || buffer->GetSize() < frameBytes ||
        !ZTVideoDraw(buffer->GetData(), int32_t(VideoPlayer_w), int32_t(VideoPlayer_h))) {
        CreateArray(&result, 3, -1.0, -1.0, -1.0);
        return;
    }
    buffer->SetSurface(int(VideoPlayer_surface), 0);
    CreateArray(&result, 3, status, VideoPlayer_surface, -1.0);
}

ZT_BUILTIN(F_video_setVolume)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, 0);
    ZTVideoSetVolume(ZTGetReal(args, 0));
}

ZT_BUILTIN(F_video_pause)
{
    Result_SetReal(result, 0);
    ZTVideoPause();
}

ZT_BUILTIN(F_video_resume)
{
    Result_SetReal(result, 0);
    ZTVideoResume();
}

ZT_BUILTIN(F_video_enable_loop)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, 0);
    ZTVideoEnableLoop(ZTGetReal(args, 0));
}

ZT_BUILTIN(F_video_seek_to)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, 0);
    ZTVideoSeekTo(ZTGetReal(args, 0));
}

ZT_BUILTIN(F_video_get_duration) { Result_SetReal(result, ZTVideoGetDuration()); }
ZT_BUILTIN(F_video_get_position) { Result_SetReal(result, ZTVideoGetPosition()); }
ZT_BUILTIN(F_video_get_status) { Result_SetReal(result, ZTVideoGetStatus()); }
ZT_BUILTIN(F_video_get_format) { Result_SetReal(result, ZTVideoGetFormat()); }
ZT_BUILTIN(F_video_is_looping) { Result_SetReal(result, ZTVideoIsLooping()); }
ZT_BUILTIN(F_video_get_volume) { Result_SetReal(result, ZTVideoGetVolume()); }
ZT_BUILTIN(F_video_width) { Result_SetReal(result, ZTVideoW()); }
ZT_BUILTIN(F_video_height) { Result_SetReal(result, ZTVideoH()); }
ZT_BUILTIN(F_Zantor_VideoStatus) { Result_SetReal(result, ZTVideoStatus()); }

// The third value of each row matches the number of arguments its function checks for. The array
// size must agree with the declaration in the header.
const FunctionRow g_VideoFunctionRows[14] = {
    {"video_open", F_video_open, 1},
    {"video_close", F_video_close, 0},
    {"video_draw", F_video_draw, 0},
    {"video_set_volume", F_video_setVolume, 1},
    {"video_pause", F_video_pause, 0},
    {"video_resume", F_video_resume, 0},
    {"video_enable_loop", F_video_enable_loop, 1},
    {"video_seek_to", F_video_seek_to, 1},
    {"video_get_duration", F_video_get_duration, 0},
    {"video_get_position", F_video_get_position, 0},
    {"video_get_status", F_video_get_status, 0},
    {"video_get_format", F_video_get_format, 0},
    {"video_is_looping", F_video_is_looping, 0},
    {"video_get_volume", F_video_get_volume, 0},
};
