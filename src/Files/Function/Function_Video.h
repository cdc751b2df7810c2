// The video built-ins: scripts open one video at a time and draw its frames
// through a surface that video_draw keeps at the video's size.
#pragma once

#include "Files/Function/Function_Support.h"

// The draw target: -4 at load, -1 once released.
extern double VideoPlayer_surface;
extern double VideoPlayer_buffer;
extern double VideoPlayer_w;
extern double VideoPlayer_h;

// The 14 rows, in their registration order.
extern const FunctionRow g_VideoFunctionRows[14];

ZT_BUILTIN(F_video_open);
ZT_BUILTIN(F_video_close);
ZT_BUILTIN(F_video_draw);
ZT_BUILTIN(F_video_setVolume);
ZT_BUILTIN(F_video_pause);
ZT_BUILTIN(F_video_resume);
ZT_BUILTIN(F_video_enable_loop);
ZT_BUILTIN(F_video_seek_to);
ZT_BUILTIN(F_video_get_duration);
ZT_BUILTIN(F_video_get_position);
ZT_BUILTIN(F_video_get_status);
ZT_BUILTIN(F_video_get_format);
ZT_BUILTIN(F_video_is_looping);
ZT_BUILTIN(F_video_get_volume);
// Bound to no script name.
ZT_BUILTIN(F_video_width);
ZT_BUILTIN(F_video_height);
ZT_BUILTIN(F_Zantor_VideoStatus);
