// GIF recording built-ins: open a recording, add surfaces as frames, and
// encode the animation into a file or a buffer.
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Graphics/Gif_Recording.h"

// Turns script calls into a GIF: opening yields an id, frames are added under it, and either save
// handler ends the recording through Gif_Finish, which encodes it into a buffer. The file route
// writes and frees that buffer, while the buffer route returns its index to the script.
ZT_BUILTIN(F_GifOpen)
{
    Result_SetReal(result, -1.0);
    if (argc < 2) {
        ZTError("gif_open: must specify dimensions for gif");
        return;
    }
    const int width = ZTGetInt32(args, 0);
    const int height = ZTGetInt32(args, 1);
    int background = 0;
    if (argc >= 3) {
        const uint32_t colour = ZTGetUint32(args, 2);
        // The low three bytes are passed lowest first: 0xFF8040 gives 0x40, 0x80, 0xFF. Without a
        // third argument the index stays 0.
        background = Gif_FixedIndex(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    }
    Result_SetReal(result, Gif_Open(width, height, background));
}

ZT_BUILTIN(F_GifAddSurface)
{
    Result_SetReal(result, -1.0);
    if (ZTTooFewArgs(argc, 3)) return;
    const int id = ZTGetInt32(args, 0);
    const int surface = ZTGetInt32(args, 1);
    const int delay = ZTGetInt32(args, 2);
    int xOffset = 0;
    int yOffset = 0;
    // The offsets are read only as a pair, so a call with four arguments keeps both at 0.
    if (argc >= 5) {
        xOffset = ZTGetInt32(args, 3);
        yOffset = ZTGetInt32(args, 4);
    }
    // On by default; only a sixth argument of 0 turns it off. The argc test comes first so that a
    // missing argument is not read.
    const bool quantise = argc < 6 || ZTGetInt32(args, 5) != 0;
    Result_SetReal(result, Gif_AddSurface(id, surface, delay, xOffset, yOffset, quantise));
}

ZT_BUILTIN(F_GifSave)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Result_SetReal(result, -1.0);
    const int id = ZTGetInt32(args, 0);
    const char* name = ZTGetString(args, 1);
    const int buffer = Gif_Finish(id);
    if (buffer < 0) return;
    IBuffer* encoded = GetIBuffer(buffer);
    // A file that could not be written is no saved recording.
    const bool saved = encoded != nullptr && encoded->Save(name, 0, -1);
    // Freed whether or not the write succeeded, since the script never learns this index.
    FreeIBuffer(buffer);
    Result_SetReal(result, saved ? 0.0 : -1.0);
}

ZT_BUILTIN(F_GifSaveBuffer)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, -1.0);
    // Ownership of the buffer passes to the script here, so nothing is freed.
    Result_SetReal(result, Gif_Finish(ZTGetInt32(args, 0)));
}
