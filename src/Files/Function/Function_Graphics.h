// The graphics area of the built-in library: the display and the window,
// colour and primitive drawing, text, sprites and texture information and
// surfaces, with their compiled-code fast paths, and the registration of the
// whole area.
#pragma once

#include <cstdint>

#include "Files/Function/Function_Support.h"

// Registers the display, window, drawing, text, sprite, texture, surface and skeleton rows.
void InitGraphicFunctions();

// The incomplete type is enough because PageEntryUVs takes only a pointer. Its uv parameter is a
// plain pointer as well, so the compiler does not check that the caller provides eight doubles.
struct ZTTPageEntry;
// The coordinates of an entry on its texture: left, top, right, bottom, x and
// y offset, width and height ratio. False when there is no entry or its
// texture cannot be had.
bool PageEntryUVs(const ZTTPageEntry* entry, double uv[8]);

// --- display, window and surface fast paths
void ZTHVL_window_set_caption(const char* caption);
// Render target 0; false when refused (the reasons are those of the _ext form).
bool ZTHVL_surface_set_target(int id);

// --- colour and primitive fast paths
int32_t ZTHVL_make_color_rgb(int red, int green, int blue);
// The three channel readers work in 64 bits, so the int32_t from ZTHVL_make_color_rgb can be
// passed in without loss.
int64_t ZTHVL_color_get_red(int64_t colour);
int64_t ZTHVL_color_get_green(int64_t colour);
int64_t ZTHVL_color_get_blue(int64_t colour);

// --- text fast paths (arguments already converted)
void ZTHVL_draw_set_font(int font);
// Font and alignment are set through these calls and are not parameters of the text calls below,
// so they have to be chosen before the text is drawn.
void ZTHVL_draw_set_halign(int align);
void ZTHVL_draw_set_valign(int align);
// Positions are 32-bit floats, which hold whole numbers exactly only up to 16777216.
void ZTHVL_draw_text(float x, float y, const char* text);
void ZTHVL_draw_text_transformed(float x, float y, const char* text, float xscale, float yscale, float angle);
// The four colours share one type and the compiler cannot tell them apart, so a swapped pair
// builds without a warning. Alpha comes last in each of the colour forms.
void ZTHVL_draw_text_color(float x, float y, const char* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                           float alpha);
// Scales and angle stand between the text and the colours, the same place they have in
// ZTHVL_draw_text_transformed.
void ZTHVL_draw_text_transformed_color(float x, float y, const char* text, float xscale, float yscale, float angle,
                                       uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
// The separation and width are integers here, while the position is in floats. A fractional value
// passed for either loses its fraction on conversion.
void ZTHVL_draw_text_ext_color(float x, float y, const char* text, int sep, int width, uint32_t c1, uint32_t c2,
                               uint32_t c3, uint32_t c4, float alpha);
// Combines the two forms above: separation and width first, then scales and angle, then colours
// and alpha. Numbers convert silently between these types, so arguments in the wrong order still
// compile.
void ZTHVL_draw_text_ext_transformed_color(float x, float y, const char* text, int sep, int width, float xscale,
                                           float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                                           uint32_t c4, float alpha);

// --- sprite fast paths
void ZTHVL_draw_self(CInstance* instance);
// The instance is an explicit first parameter here and in the other sprite fast paths, since these
// functions have no self parameter to take it from.
void ZTHVL_draw_sprite(CInstance* instance, int sprite, int sub, float x, float y);
// Adds scales, angle, one colour for the whole sprite and alpha to the parameters of
// ZTHVL_draw_sprite, whose order is kept at the front.
void ZTHVL_draw_sprite_ext(CInstance* instance, int sprite, int sub, float x, float y, float xscale, float yscale,
                           float angle, uint32_t colour, float alpha);
// The part is given by its left and top and then its size, not by its right and bottom. The
// drawing position follows at the end, after the part.
void ZTHVL_draw_sprite_part(CInstance* instance, int sprite, int sub, float left, float top, float width, float height,
                            float x, float y);

// --- colour, primitive, text, sprite and texture-information handlers
ZT_BUILTIN(F_DrawGetPixel);
// The macro gives these handlers one common signature, so the compiler cannot check a script's
// arguments. A handler has to test argc before it reads args, as the GIF handlers do.
ZT_BUILTIN(F_DrawGetPixelExt);
ZT_BUILTIN(F_DrawSetColor);
ZT_BUILTIN(F_DrawSetAlpha);
// Handlers return void, so a getter hands its answer back through the result parameter.
ZT_BUILTIN(F_DrawGetColor);
ZT_BUILTIN(F_DrawGetAlpha);
// Receives unconverted script values, unlike ZTHVL_make_color_rgb, which takes plain integers. A
// change to the colour layout has to reach both routes and the channel readers.
ZT_BUILTIN(F_MakeColorRGB);
ZT_BUILTIN(F_MakeColorHSV);
ZT_BUILTIN(F_ColorGetRed);
ZT_BUILTIN(F_ColorGetGreen);
ZT_BUILTIN(F_ColorGetBlue);
ZT_BUILTIN(F_ColorGetHue);
ZT_BUILTIN(F_ColorGetSaturation);
ZT_BUILTIN(F_ColorGetValue);
ZT_BUILTIN(F_MergeColor);
ZT_BUILTIN(F_DrawClear);
ZT_BUILTIN(F_DrawClearAlpha);
ZT_BUILTIN(F_DrawPoint);
ZT_BUILTIN(F_DrawLine);
ZT_BUILTIN(F_DrawLineWidth);
ZT_BUILTIN(F_DrawRectangle);
ZT_BUILTIN(F_DrawRoundRect);
// The _EXT suffix in capitals marks a handler separate from F_DrawRoundRect. Most other extended
// forms end in Ext, so a case-sensitive search for that misses this one.
ZT_BUILTIN(F_DrawRoundRect_EXT);
ZT_BUILTIN(F_DrawTriangle);
ZT_BUILTIN(F_DrawCircle);
ZT_BUILTIN(F_DrawEllipse);
ZT_BUILTIN(F_DrawArrow);
ZT_BUILTIN(F_DrawButton);
ZT_BUILTIN(F_DrawHealthbar);
ZT_BUILTIN(F_DrawPath);
ZT_BUILTIN(F_DrawPointExt);
ZT_BUILTIN(F_DrawLineExt);
ZT_BUILTIN(F_DrawLineWidthExt);
ZT_BUILTIN(F_DrawRectangleExt);
// Spelled Colour, while the text handlers below use Color; a search for one spelling does not find
// the other.
ZT_BUILTIN(F_DrawRoundRectColour);
ZT_BUILTIN(F_DrawRoundRectColour_EXT);
ZT_BUILTIN(F_DrawTriangleExt);
ZT_BUILTIN(F_DrawCircleExt);
ZT_BUILTIN(F_DrawEllipseExt);
ZT_BUILTIN(F_DrawGetCirclePrecision);
ZT_BUILTIN(F_DrawSetCirclePrecision);
// Begin, vertex and end are separate script calls, so a primitive under construction has to be
// remembered between handlers and not in any argument.
ZT_BUILTIN(F_DrawPrimitiveBegin);
ZT_BUILTIN(F_DrawPrimitiveBeginTexture);
ZT_BUILTIN(F_DrawPrimitiveEnd);
ZT_BUILTIN(F_DrawVertex);
ZT_BUILTIN(F_DrawVertexColor);
ZT_BUILTIN(F_DrawVertexTexture);
ZT_BUILTIN(F_DrawVertexTextureColor);
ZT_BUILTIN(F_SpriteGetBaseUV);
ZT_BUILTIN(F_SpriteGetTexture);
ZT_BUILTIN(F_TextureGetWidth);
ZT_BUILTIN(F_TextureGetHeight);
ZT_BUILTIN(F_TexturePreload);
ZT_BUILTIN(F_TextureSetPriority);
ZT_BUILTIN(F_TextureGlobalScale);
ZT_BUILTIN(F_TextureGetUVs);
// Registered by the layer table.
ZT_BUILTIN(F_TilesetGetTexture);
ZT_BUILTIN(F_TilesetGetBaseUV);
ZT_BUILTIN(F_DrawGetFont);
// The script route to the same setting as ZTHVL_draw_set_font; keep the two in step.
ZT_BUILTIN(F_DrawSetFont);
ZT_BUILTIN(F_DrawGetHAlign);
ZT_BUILTIN(F_DrawSetHAlign);
ZT_BUILTIN(F_DrawGetVAlign);
ZT_BUILTIN(F_DrawSetVAlign);
ZT_BUILTIN(F_StringWidth);
ZT_BUILTIN(F_StringHeight);
ZT_BUILTIN(F_StringWidthExt);
ZT_BUILTIN(F_StringHeightExt);
// From here the eight text handlers cover plain, extended, transformed and coloured drawing in
// their combinations. Six of them have a ZTHVL_ fast path above; F_DrawTextExt and
// F_DrawTextExtTransformed have none declared here.
ZT_BUILTIN(F_DrawText);
ZT_BUILTIN(F_DrawTextExt);
ZT_BUILTIN(F_DrawTextTransformed);
ZT_BUILTIN(F_DrawTextExtTransformed);
ZT_BUILTIN(F_DrawTextColor);
ZT_BUILTIN(F_DrawTextTransformedColor);
ZT_BUILTIN(F_DrawTextExtColor);
ZT_BUILTIN(F_DrawTextExtTransformedColor);
// ZTHVL_draw_self is the fast path of this handler and needs the instance passed in, where the
// handler gets it as a parameter of the common signature.
ZT_BUILTIN(F_DrawSelf);
ZT_BUILTIN(F_DrawSprite);
ZT_BUILTIN(F_DrawSpriteExt);
ZT_BUILTIN(F_DrawSpritePos);
ZT_BUILTIN(F_DrawSpriteStretched);
ZT_BUILTIN(F_DrawSpriteStretchedExt);
ZT_BUILTIN(F_DrawSpritePart);
ZT_BUILTIN(F_DrawSpritePartExt);
ZT_BUILTIN(F_DrawSpriteGeneral);
ZT_BUILTIN(F_DrawSpriteTiled);
ZT_BUILTIN(F_DrawSpriteTiledExt);

// --- display and window, font and sprite information, surface and skeleton handlers
ZT_BUILTIN(F_DisplayGetWidth);
// Declaring a handler does not make it callable from a script. It also needs a row that ties a
// script name to it, which InitGraphicFunctions adds for this area.
ZT_BUILTIN(F_DisplayGetHeight);
ZT_BUILTIN(F_DisplayGetFrequency);
ZT_BUILTIN(F_DisplayGetOrientation);
ZT_BUILTIN(F_DisplayReset);
ZT_BUILTIN(F_DisplayMouseGetX);
ZT_BUILTIN(F_DisplayMouseGetY);
ZT_BUILTIN(F_DisplayMouseSet);
ZT_BUILTIN(F_DrawEnableDrawEvent);
ZT_BUILTIN(F_DrawSetWindowsAlternateSync);
ZT_BUILTIN(F_DisplaySetUIVisibility);
ZT_BUILTIN(F_DisplaySetTimingMethod);
ZT_BUILTIN(F_DisplayGetTimingMethod);
ZT_BUILTIN(F_DisplaySetSleepMargin);
ZT_BUILTIN(F_DisplayGetSleepMargin);
ZT_BUILTIN(F_WindowSetVisible);
ZT_BUILTIN(F_WindowGetVisible);
ZT_BUILTIN(F_WindowSetFullscreen);
ZT_BUILTIN(F_WindowGetFullscreen);
ZT_BUILTIN(F_WindowSetShowborder);
ZT_BUILTIN(F_WindowGetShowborder);
ZT_BUILTIN(F_WindowSetShowicons);
ZT_BUILTIN(F_WindowGetShowicons);
ZT_BUILTIN(F_WindowSetStayontop);
ZT_BUILTIN(F_WindowGetStayontop);
ZT_BUILTIN(F_WindowSetSizeable);
ZT_BUILTIN(F_WindowGetSizeable);
ZT_BUILTIN(F_WindowSetCaption);
ZT_BUILTIN(F_WindowGetCaption);
ZT_BUILTIN(F_WindowSetCursor);
ZT_BUILTIN(F_WindowGetCursor);
ZT_BUILTIN(F_WindowSetColor);
ZT_BUILTIN(F_WindowGetColor);
ZT_BUILTIN(F_WindowSetMinWidth);
ZT_BUILTIN(F_WindowSetMaxWidth);
ZT_BUILTIN(F_WindowSetMinHeight);
ZT_BUILTIN(F_WindowSetMaxHeight);
ZT_BUILTIN(F_WindowSetPosition);
ZT_BUILTIN(F_WindowSetSize);
ZT_BUILTIN(F_WindowSetRectangle);
ZT_BUILTIN(F_WindowCenter);
ZT_BUILTIN(F_WindowDefault);
ZT_BUILTIN(F_WindowGetX);
ZT_BUILTIN(F_WindowGetY);
ZT_BUILTIN(F_WindowGetWidth);
ZT_BUILTIN(F_WindowGetHeight);
ZT_BUILTIN(F_DisplayGetVisibleRects);
ZT_BUILTIN(F_WindowMouseGetX);
ZT_BUILTIN(F_WindowMouseGetY);
ZT_BUILTIN(F_WindowMouseSet);
ZT_BUILTIN(F_WindowViewMouseGetX);
ZT_BUILTIN(F_WindowViewMouseGetY);
ZT_BUILTIN(F_WindowViewMouseSet);
// Views here and View three lines above differ by one letter but are separate handlers with the
// same signature, so confusing them in a row still compiles.
ZT_BUILTIN(F_WindowViewsMouseGetX);
ZT_BUILTIN(F_WindowViewsMouseGetY);
ZT_BUILTIN(F_WindowViewsMouseSet);
ZT_BUILTIN(F_ScreenSave);
ZT_BUILTIN(F_ScreenSavePart);
ZT_BUILTIN(F_FontGetBaseUV);
ZT_BUILTIN(F_FontGetInfo);
ZT_BUILTIN(F_FontCacheGlyph);
ZT_BUILTIN(F_SpriteGetInfo);
ZT_BUILTIN(F_FontGetTexture);
ZT_BUILTIN(F_DrawEnableCornerID);
ZT_BUILTIN(F_SurfaceCreate);
ZT_BUILTIN(F_SurfaceCreateEmpty);
ZT_BUILTIN(F_SurfaceResize);
ZT_BUILTIN(F_SurfaceFree);
ZT_BUILTIN(F_SurfaceExists);
ZT_BUILTIN(F_SurfaceGetWidth);
ZT_BUILTIN(F_SurfaceGetHeight);
ZT_BUILTIN(F_SurfaceGetTexture);
ZT_BUILTIN(F_SurfaceGetTarget);
// The fast path ZTHVL_surface_set_target reports refusal as a bool, while this handler can answer
// only through result.
ZT_BUILTIN(F_SurfaceSetTarget);
ZT_BUILTIN(F_SurfaceGetTargetExt);
ZT_BUILTIN(F_SurfaceSetTargetExt);
// Takes the place of a third set call: setting and resetting the target are separate handlers, so
// a script has to pair them itself.
ZT_BUILTIN(F_SurfaceResetTarget);
ZT_BUILTIN(F_SurfaceDepthDisable);
ZT_BUILTIN(F_SurfaceGetDepthDisable);
ZT_BUILTIN(F_DrawSurface);
ZT_BUILTIN(F_DrawSurfaceExt);
ZT_BUILTIN(F_DrawSurfaceStretched);
ZT_BUILTIN(F_DrawSurfaceStretchedExt);
ZT_BUILTIN(F_DrawSurfacePart);
ZT_BUILTIN(F_DrawSurfacePartExt);
ZT_BUILTIN(F_DrawSurfaceGeneral);
ZT_BUILTIN(F_DrawSurfaceTiled);
ZT_BUILTIN(F_DrawSurfaceTiledExt);
ZT_BUILTIN(F_SurfaceSave);
ZT_BUILTIN(F_SurfaceSavePart);
ZT_BUILTIN(F_SurfaceGetPixel);
ZT_BUILTIN(F_SurfaceGetPixelExt);
ZT_BUILTIN(F_SurfaceCopy);
ZT_BUILTIN(F_SurfaceCopyPart);
ZT_BUILTIN(F_SkeletonAnimationSet);
ZT_BUILTIN(F_SkeletonAnimationGet);
ZT_BUILTIN(F_SkeletonAnimationMix);
ZT_BUILTIN(F_SkeletonAnimationSetExt);
ZT_BUILTIN(F_SkeletonAnimationGetDuration);
ZT_BUILTIN(F_SkeletonAnimationGetFrames);
ZT_BUILTIN(F_SkeletonAnimationClear);
ZT_BUILTIN(F_SkeletonSkinSet);
ZT_BUILTIN(F_SkeletonSkinGet);
ZT_BUILTIN(F_SkeletonSkinCreate);
ZT_BUILTIN(F_SkeletonAttachmentSet);
ZT_BUILTIN(F_SkeletonAttachmentGet);
ZT_BUILTIN(F_SkeletonAttachmentCreate);
// The Colour variants are handlers of their own next to the plain create and replace, so a change
// to attachment handling may need to be made in both.
ZT_BUILTIN(F_SkeletonAttachmentCreateColour);
ZT_BUILTIN(F_SkeletonAttachmentReplace);
ZT_BUILTIN(F_SkeletonAttachmentReplaceColour);
ZT_BUILTIN(F_SkeletonAttachmentDestroy);
ZT_BUILTIN(F_SkeletonAttachmentExists);
ZT_BUILTIN(F_SkeletonCollisionDrawSet);
ZT_BUILTIN(F_SkeletonBoneDataGet);
ZT_BUILTIN(F_SkeletonBoneDataSet);
ZT_BUILTIN(F_SkeletonBoneStateGet);
ZT_BUILTIN(F_SkeletonBoneStateSet);
ZT_BUILTIN(F_DrawSkeleton);
ZT_BUILTIN(F_DrawSkeletonTime);
ZT_BUILTIN(F_DrawSkeletonInstance);
ZT_BUILTIN(F_DrawSkeletonCollision);
ZT_BUILTIN(F_DrawEnableSkeletonBlendmodes);
ZT_BUILTIN(F_DrawGetEnableSkeletonBlendmodes);
ZT_BUILTIN(F_SkeletonAnimationList);
ZT_BUILTIN(F_SkeletonSkinList);
ZT_BUILTIN(F_SkeletonBoneList);
ZT_BUILTIN(F_SkeletonSlotList);
ZT_BUILTIN(F_SkeletonSlotData);
// Separate from F_SkeletonSlotData and distinguished only by its suffix; the shared signature
// means that a row naming the wrong one still builds.
ZT_BUILTIN(F_SkeletonSlotDataInstance);
ZT_BUILTIN(F_SkeletonSlotColourSet);
ZT_BUILTIN(F_SkeletonSlotColourGet);
ZT_BUILTIN(F_SkeletonSlotAlphaGet);
ZT_BUILTIN(F_SkeletonAnimationGetFrame);
ZT_BUILTIN(F_SkeletonAnimationSetFrame);
ZT_BUILTIN(F_SkeletonAnimationIsLooping);
ZT_BUILTIN(F_SkeletonAnimationIsFinished);
ZT_BUILTIN(F_SkeletonAnimationGetPosition);
ZT_BUILTIN(F_SkeletonAnimationSetPosition);
ZT_BUILTIN(F_SkeletonAnimationGetEventFrames);
ZT_BUILTIN(F_SkeletonGetMinMax);
ZT_BUILTIN(F_SkeletonGetNumBounds);
ZT_BUILTIN(F_SkeletonGetBounds);
ZT_BUILTIN(F_SkeletonFindSlot);
ZT_BUILTIN(F_DrawEnableSWFAA);
ZT_BUILTIN(F_DrawSetSWFAAlevel);
ZT_BUILTIN(F_DrawGetSWFAAlevel);
