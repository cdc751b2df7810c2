// Surface built-ins: the life cycle of surfaces, the render-target stack,
// drawing a surface in every form a sprite has, reading pixels back, saving
// surfaces as PNG files and copying between surfaces.
#include "Files/Debug/Debugger.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"

namespace {

// Script-facing handlers check the argument count, turn RValue arguments into plain numbers and
// strings, and hand the work to the GR_Surface functions. Most handlers that draw, read, save or
// copy a surface first pass its id through Exists, which reports a missing one and ends the call.
// Target and part-drawing handlers go through ZTHVL functions instead, and freeing is refused
// while a surface is still an active target. Resizing the application surface only records a
// request in globals, whereas other surfaces are resized at once.
constexpr uint32_t kGraphicsSurfaceWhite = 0xFFFFFF;
// Inclusive limit for each side in F_SurfaceResize: 8192 is accepted and 8193 is refused.
constexpr int kMaxSurfaceSide = 8192;
constexpr const char* kMissingSurface = "Trying to use non-existing surface.";

// The value is read as a signed integer and the cast keeps its bits, so -1 becomes 0xFFFFFFFF. No
// masking is done here.
inline uint32_t GraphicsSurfaceColour(RValue* args, int i) { return static_cast<uint32_t>(ZTGetInt32(args, i)); }

// The surface names one in the table; else reported.
bool Exists(int id)
{
    // A true result is silent and a false one has already raised the error, so callers just return
    // and must not report it again.
    if (GR_Surface_Exists(id)) return true;
    ZTError("%s", kMissingSurface);
    return false;
}

// The debugger's timeline shows surface life in layer mode outside debug builds.
bool TagsSurfaces() { return g_isVarnel && !g_DebugBuild; }

// The running room's size, the area the tiled forms cover; false without a room.
bool RoomArea(float& width, float& height)
{
    // On false both outputs keep the caller's values, so they must not be used. No error is
    // raised, which makes the tiled handlers do nothing quietly when no room is running.
    if (Run_Room == nullptr) return false;
    width = static_cast<float>(Run_Room->m_width);
    height = static_cast<float>(Run_Room->m_height);
    return true;
}

// The destination (argument 0), the source (argument 3) and the place in the
// destination (arguments 1 and 2) of a copy; false once a missing surface is
// reported, the destination's first.
bool CopyEnds(RValue* args, int& destination, int& source, int& x, int& y)
{
    // The destination is checked before the source is even read, so with both missing only the
    // destination's error is raised. On false, x and y have not been written; a caller must stop
    // there.
    destination = ZTGetInt32(args, 0);
    if (!Exists(destination)) return false;
    source = ZTGetInt32(args, 3);
    if (!Exists(source)) return false;
    x = ZTGetInt32(args, 1);
    y = ZTGetInt32(args, 2);
    return true;
}

}  // namespace

// The plain form is the extended one with slot 0, so both share one implementation.
bool ZTHVL_surface_set_target(int id) { return ZTHVL_surface_set_target_ext(0, id); }

// ---------------------------------------------------------------------------
// Life cycle

ZT_BUILTIN(F_SurfaceCreate)
{
    // The count check has to come first in every handler that reads arguments, because the reads
    // that follow index args without checking argc themselves.
    if (ZTTooFewArgs(argc, 2)) return;
    // Set before the size check so that a refused size leaves 0 in the result instead of nothing
    // written by this handler.
    Result_SetReal(result, 0.0);
    const int width = ZTGetInt32(args, 0);
    const int height = ZTGetInt32(args, 1);
    // Each side must be at least 1: 1x1 passes, while 0x64 and 64x-1 are refused before anything
    // is created.
    if (width < 1 || height < 1) {
        ZTError("Can't create a surface with either a width or height with a value less than or equal to zero");
        return;
    }
    const int id = GR_Surface_Create(width, height, -1);
    // A negative id marks a failed creation. It gets no timeline entry, but it is still returned
    // to the script below.
    if (id >= 0 && TagsSurfaces()) Debug_AddTag(eTagName_Graphics, "Create %ix%i surface (id %i)", width, height, id);
    Result_SetReal(result, id);
}

ZT_BUILTIN(F_SurfaceCreateEmpty)
{
    // The result is stored before the error is raised, so it already holds -1 when ZTError runs.
    Result_SetReal(result, -1.0);
    ZTError("surface_create_ext() not supported");
}

ZT_BUILTIN(F_SurfaceResize)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const int id = ZTGetInt32(args, 0);
    const int width = ZTGetInt32(args, 1);
    const int height = ZTGetInt32(args, 2);
    // The size is tested before the id, so a bad size is reported even when the surface is missing
    // as well. The same range holds for the application surface.
    if (width < 1 || width > kMaxSurfaceSide || height < 1 || height > kMaxSurfaceSide) {
        ZTError("Invalid surface dimensions");
        return;
    }
    if (id == g_ApplicationSurface) {
        // The frame's start resizes it, outside any target the frame sets.
        g_NewApplicationSize = true;
        // A later request made before this one is picked up overwrites it, so the last size wins.
        g_NewApplicationWidth = width;
        g_NewApplicationHeight = height;
    } else if (!GR_Surface_Exists(id)) {
        ZTError("Surface does not exist");
        return;
    } else if (!GR_Surface_Resize(id, width, height)) {
        // A failed resize leaves without an error from this handler and without storing the 1 that
        // signals success.
        return;
    }
    // Both the deferred and the immediate path arrive here. For the application surface the tag
    // and the result of 1 therefore mean that the request was recorded, not that the size has
    // already changed.
    if (TagsSurfaces()) Debug_AddTag(eTagName_Graphics, "Resize surface to %ix%i (id %i)", width, height, id);
    Result_SetReal(result, 1.0);
}

ZT_BUILTIN(F_SurfaceFree)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int id = ZTGetInt32(args, 0);
    // Negative ids are ignored without an error, so a script can free a variable that holds -1.
    if (id < 0) return;
    // This test must stay ahead of the free: a surface still on the target stack would otherwise
    // be destroyed while drawing is directed at it.
    if (FindActiveSurface(id)) {
        ZTError("Surface in use via surface_set_target(). It can not be freed until it has been removed from the "
                "surface stack.");
        return;
    }
    // The tag comes before the free because the existence test would no longer hold afterwards.
    // These conditions govern only the tag; the free below runs whatever they give.
    if (TagsSurfaces() && GR_Surface_Exists(id) && id != g_ApplicationSurface)
        Debug_AddTag(eTagName_Graphics, "Free surface (id %i)", id);
    GR_Surface_Free(id, false);
}

ZT_BUILTIN(F_SurfaceExists)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Asks the table directly instead of calling Exists, since a missing surface is a normal
    // answer here and must not raise an error.
    Result_SetReal(result, GR_Surface_Exists(ZTGetInt32(args, 0)) ? 1.0 : 0.0);
}

ZT_BUILTIN(F_SurfaceGetWidth)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // No existence check is made here, so for a missing id the script receives whatever the lookup
    // returns.
    Result_SetReal(result, GR_Surface_Get_Width(ZTGetInt32(args, 0)));
}

ZT_BUILTIN(F_SurfaceGetHeight)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, GR_Surface_Get_Height(ZTGetInt32(args, 0)));
}

ZT_BUILTIN(F_SurfaceGetTexture)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int texture = GR_Surface_Get_Texture(ZTGetInt32(args, 0));
    // The pointer carries the texture number itself, not an address, and must never be
    // dereferenced. Widening through intptr_t first makes the integer as wide as a pointer before
    // the cast.
    Result_SetPtr(result, reinterpret_cast<void*>(static_cast<intptr_t>(texture)));
}

ZT_BUILTIN(F_SurfaceDepthDisable)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The script's flag means "disable" while the global means "create", hence the negation:
    // passing true stores false. F_SurfaceGetDepthDisable inverts it again, so scripts read back
    // what they set.
    g_createsurfacedepthbuffers = !ZTGetBool(args, 0);
}

ZT_BUILTIN(F_SurfaceGetDepthDisable) { Result_SetReal(result, g_createsurfacedepthbuffers ? 0.0 : 1.0); }
ZT_BUILTIN(F_DrawEnableCornerID)
{
    if (ZTTooFewArgs(argc, 1)) return;
    g_MarkVerts = ZTGetBool(args, 0);
}

// ---------------------------------------------------------------------------
// Targets

ZT_BUILTIN(F_SurfaceSetTarget)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The success flag becomes 1 or 0, so a script can tell whether the target was changed.
    Result_SetReal(result, ZTHVL_surface_set_target(ZTGetInt32(args, 0)) ? 1.0 : 0.0);
}

ZT_BUILTIN(F_SurfaceSetTargetExt)
{
    if (ZTTooFewArgs(argc, 2)) return;
    // The slot comes first and the surface second, unlike the plain form, whose only argument is
    // the surface.
    const int slot = ZTGetInt32(args, 0);
    const int id = ZTGetInt32(args, 1);
    Result_SetReal(result, ZTHVL_surface_set_target_ext(slot, id) ? 1.0 : 0.0);
}

ZT_BUILTIN(F_SurfaceGetTarget) { Result_SetReal(result, ZTHVL_surface_get_target()); }
ZT_BUILTIN(F_SurfaceGetTargetExt)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, ZTHVL_surface_get_target_ext(ZTGetInt32(args, 0)));
}

ZT_BUILTIN(F_SurfaceResetTarget) { Result_SetReal(result, ZTHVL_surface_reset_target() ? 1.0 : 0.0); }

// ---------------------------------------------------------------------------
// Drawing

ZT_BUILTIN(F_DrawSurface)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const int id = ZTGetInt32(args, 0);
    if (!Exists(id)) return;
    const float x = ZTGetFloat(args, 1);
    const float y = ZTGetFloat(args, 2);
    GR_Surface_DrawSimple(id, x, y);
}

ZT_BUILTIN(F_DrawSurfaceExt)
{
    if (ZTTooFewArgs(argc, 8)) return;
    const int id = ZTGetInt32(args, 0);
    if (!Exists(id)) return;
    const float x = ZTGetFloat(args, 1);
    const float y = ZTGetFloat(args, 2);
    const float xscale = ZTGetFloat(args, 3);
    const float yscale = ZTGetFloat(args, 4);
    const float angle = ZTGetFloat(args, 5);
    const uint32_t colour = GraphicsSurfaceColour(args, 6);
    const float alpha = ZTGetFloat(args, 7);
    GR_Surface_Draw(id, x, y, xscale, yscale, angle, colour, alpha);
}

ZT_BUILTIN(F_DrawSurfaceStretched)
{
    if (ZTTooFewArgs(argc, 5)) return;
    const int id = ZTGetInt32(args, 0);
    if (!Exists(id)) return;
    const float x = ZTGetFloat(args, 1);
    const float y = ZTGetFloat(args, 2);
    const float width = ZTGetFloat(args, 3);
    const float height = ZTGetFloat(args, 4);
    // Without colour arguments, the form uses white and the current drawing alpha, read at the
    // moment of the call.
    GR_Surface_DrawStretched(id, x, y, width, height, kGraphicsSurfaceWhite, GR_Draw_Get_Alpha());
}

ZT_BUILTIN(F_DrawSurfaceStretchedExt)
{
    if (ZTTooFewArgs(argc, 7)) return;
    const int id = ZTGetInt32(args, 0);
    if (!Exists(id)) return;
    const float x = ZTGetFloat(args, 1);
    const float y = ZTGetFloat(args, 2);
    const float width = ZTGetFloat(args, 3);
    const float height = ZTGetFloat(args, 4);
    const uint32_t colour = GraphicsSurfaceColour(args, 5);
    const float alpha = ZTGetFloat(args, 6);
    // Colour and alpha come from the arguments, so the current drawing alpha is not read here.
    GR_Surface_DrawStretched(id, x, y, width, height, colour, alpha);
}

ZT_BUILTIN(F_DrawSurfacePart)
{
    if (ZTTooFewArgs(argc, 7)) return;
    const int id = ZTGetInt32(args, 0);
    const float left = ZTGetFloat(args, 1);
    const float top = ZTGetFloat(args, 2);
    const float width = ZTGetFloat(args, 3);
    const float height = ZTGetFloat(args, 4);
    const float x = ZTGetFloat(args, 5);
    const float y = ZTGetFloat(args, 6);
    // Scale 1, white and the current alpha turn this into a plain case of the extended form. The
    // id is passed on without a call to Exists in this handler.
    ZTHVL_draw_surface_part_ext(id, left, top, width, height, x, y, 1.0f, 1.0f, kGraphicsSurfaceWhite, GR_Draw_Get_Alpha());
}

ZT_BUILTIN(F_DrawSurfacePartExt)
{
    if (ZTTooFewArgs(argc, 11)) return;
    const int id = ZTGetInt32(args, 0);
    const float left = ZTGetFloat(args, 1);
    const float top = ZTGetFloat(args, 2);
    const float width = ZTGetFloat(args, 3);
    const float height = ZTGetFloat(args, 4);
    const float x = ZTGetFloat(args, 5);
    const float y = ZTGetFloat(args, 6);
    const float xscale = ZTGetFloat(args, 7);
    const float yscale = ZTGetFloat(args, 8);
    const uint32_t colour = GraphicsSurfaceColour(args, 9);
    const float alpha = ZTGetFloat(args, 10);
    ZTHVL_draw_surface_part_ext(id, left, top, width, height, x, y, xscale, yscale, colour, alpha);
}

ZT_BUILTIN(F_DrawSurfaceGeneral)
{
    if (ZTTooFewArgs(argc, 15)) return;
    const int id = ZTGetInt32(args, 0);
    if (!Exists(id)) return;
    const float left = ZTGetFloat(args, 1);
    const float top = ZTGetFloat(args, 2);
    const float width = ZTGetFloat(args, 3);
    const float height = ZTGetFloat(args, 4);
    const float x = ZTGetFloat(args, 5);
    const float y = ZTGetFloat(args, 6);
    const float xscale = ZTGetFloat(args, 7);
    const float yscale = ZTGetFloat(args, 8);
    const float angle = ZTGetFloat(args, 9);
    // One colour for each corner, from arguments 10 to 13. The single alpha in argument 14 applies
    // to all four and brings the required count to 15.
    const uint32_t c1 = GraphicsSurfaceColour(args, 10);
    const uint32_t c2 = GraphicsSurfaceColour(args, 11);
    const uint32_t c3 = GraphicsSurfaceColour(args, 12);
    const uint32_t c4 = GraphicsSurfaceColour(args, 13);
    const float alpha = ZTGetFloat(args, 14);
    GR_Surface_DrawGeneral(id, left, top, width, height, x, y, xscale, yscale, angle, c1, c2, c3, c4, alpha);
}

ZT_BUILTIN(F_DrawSurfaceTiled)
{
    if (ZTTooFewArgs(argc, 3)) return;
    float roomWidth = 0, roomHeight = 0;
    // The room is tested before the id, so without a running room even a missing surface goes
    // unreported.
    if (!RoomArea(roomWidth, roomHeight)) return;
    const int id = ZTGetInt32(args, 0);
    if (!Exists(id)) return;
    const float x = ZTGetFloat(args, 1);
    const float y = ZTGetFloat(args, 2);
    // The tiled area starts at 0, 0 and spans the room's size, whatever x and y are.
    GR_Surface_DrawTiled(id, x, y, 1.0f, 1.0f, true, true, 0, 0, roomWidth, roomHeight, kGraphicsSurfaceWhite,
                         GR_Draw_Get_Alpha());
}

ZT_BUILTIN(F_DrawSurfaceTiledExt)
{
    if (ZTTooFewArgs(argc, 7)) return;
    float roomWidth = 0, roomHeight = 0;
    if (!RoomArea(roomWidth, roomHeight)) return;
    const int id = ZTGetInt32(args, 0);
    if (!Exists(id)) return;
    const float x = ZTGetFloat(args, 1);
    const float y = ZTGetFloat(args, 2);
    const float xscale = ZTGetFloat(args, 3);
    const float yscale = ZTGetFloat(args, 4);
    const uint32_t colour = GraphicsSurfaceColour(args, 5);
    const float alpha = ZTGetFloat(args, 6);
    GR_Surface_DrawTiled(id, x, y, xscale, yscale, true, true, 0, 0, roomWidth, roomHeight, colour, alpha);
}

// ---------------------------------------------------------------------------
// Reading, saving and copying

ZT_BUILTIN(F_SurfaceGetPixelExt)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const int id = ZTGetInt32(args, 0);
    if (!Exists(id)) return;
    const int x = ZTGetInt32(args, 1);
    const int y = ZTGetInt32(args, 2);
    // Starts at 0 so that the result is defined even if the read stores nothing.
    uint32_t pixel = 0;
    GR_Surface_GetPixel(id, x, y, &pixel);
    // All 32 bits are returned, and as the value is unsigned a set top bit does not make it
    // negative: 0xFF112233 gives 4279312947.
    Result_SetReal(result, pixel);
}

ZT_BUILTIN(F_SurfaceGetPixel)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const int id = ZTGetInt32(args, 0);
    if (!Exists(id)) return;
    const int x = ZTGetInt32(args, 1);
    const int y = ZTGetInt32(args, 2);
    uint32_t pixel = 0;
    GR_Surface_GetPixel(id, x, y, &pixel);
    // The mask drops the top byte and keeps the lower 24 bits: 0xFF112233 becomes 0x112233, which
    // is 1122867. This is the one difference from F_SurfaceGetPixelExt.
    Result_SetReal(result, pixel & 0xFFFFFF);
}

ZT_BUILTIN(F_SurfaceSave)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int id = ZTGetInt32(args, 0);
    const char* name = ZTGetString(args, 1);
    if (Exists(id)) GR_Surface_Save(id, name);
}

ZT_BUILTIN(F_SurfaceSavePart)
{
    if (ZTTooFewArgs(argc, 6)) return;
    const int id = ZTGetInt32(args, 0);
    const char* name = ZTGetString(args, 1);
    const int x = ZTGetInt32(args, 2);
    const int y = ZTGetInt32(args, 3);
    const int width = ZTGetInt32(args, 4);
    const int height = ZTGetInt32(args, 5);
    // The rectangle is handed on exactly as given; no clipping against the surface's size happens
    // here.
    if (Exists(id)) GR_Surface_SavePart(id, name, x, y, width, height);
}

ZT_BUILTIN(F_SurfaceCopy)
{
    if (ZTTooFewArgs(argc, 4)) return;
    int destination = -1, source = -1, x = 0, y = 0;
    if (!CopyEnds(args, destination, source, x, y)) return;
    // The whole source is copied from its corner at 0, 0. Its size can be asked for here only
    // because CopyEnds has confirmed that the source exists.
    GR_Surface_Copy(destination, x, y, source, 0, 0, GR_Surface_Get_Width(source), GR_Surface_Get_Height(source));
}

ZT_BUILTIN(F_SurfaceCopyPart)
{
    if (ZTTooFewArgs(argc, 8)) return;
    int destination = -1, source = -1, x = 0, y = 0;
    // CopyEnds uses up arguments 0 to 3, so the source rectangle starts at argument 4.
    if (!CopyEnds(args, destination, source, x, y)) return;
    const int left = ZTGetInt32(args, 4);
    const int top = ZTGetInt32(args, 5);
    const int width = ZTGetInt32(args, 6);
    const int height = ZTGetInt32(args, 7);
    GR_Surface_Copy(destination, x, y, source, left, top, width, height);
}
