// Vector sprites: a dictionary of pre-triangulated shapes and bitmaps, and a
// timeline whose frames place dictionary items with a matrix and a colour
// transform at a depth, some of them masks that clip the items above them.
// Shape coordinates are in twips (g_SWF_twipscale pixels each); the bounds of
// the timeline, its frames and its objects are in pixels. Everything here is
// owned by its sprite and freed by CSprite::ClearSWFData.
#pragma once

#include <cstdint>

#include "Files/Graphics/Graphics_Matrix.h"

class Texture;

// Twips to pixels.
constexpr float g_SWF_twipscale = 0.05f;
// Antialiasing fringes on, and their width factor (0 to 1).
extern bool g_SWF_AA;
extern float g_AA_extrascale;

// Points of one mesh that the staging buffers hold: its triangle indices are 16-bit.
constexpr int SWF_MAX_MESH_POINTS = 65536;

enum : int32_t {
    SWF_ITEM_SHAPE = 1,
    SWF_ITEM_BITMAP = 2,
};

enum : int32_t {
    SWF_FILL_SOLID = 1,
    SWF_FILL_GRADIENT = 2,
    SWF_FILL_BITMAP = 3,
};

enum : int32_t {
    SWF_GRADIENT_LINEAR = 0,
    SWF_GRADIENT_RADIAL = 1,
};

// The two fields every dictionary item starts with; a kind other than shape
// or bitmap is an empty item.
struct SWF_DictionaryItem {
    int32_t m_kind;
    int32_t m_id;
};

// Where an inline bitmap's bytes lie in data that outlives the sprite's
// reading (the data file): its texture can only be made once the graphics
// device is up, which is after the data file is read.
struct SWF_BitmapSource {
    int32_t m_kind, m_width, m_height;
    int32_t m_colourLength, m_alphaLength, m_paletteLength, m_tablesLength;
    const uint8_t* m_pColour;
    const uint8_t* m_pAlpha;
    const uint8_t* m_pPalette;
    const uint8_t* m_pTables;
};

struct SWF_Bitmap : SWF_DictionaryItem {
    int32_t m_textureId;  // -1 none
    Texture* m_pTexture;
    int32_t m_tpeIndex;   // into the sprite's page entries, -1 none
    int32_t m_width, m_height;
    SWF_BitmapSource m_source;  // all zero when there is nothing left to decode
};

struct SWF_FillStyleData {
    int32_t m_type;  // 0 (or any unknown type): an empty style
};

struct SWF_SolidFillStyleData : SWF_FillStyleData {
    uint32_t m_colour;
};

struct SWF_GradientRecord {
    int32_t m_ratio;  // 0-255
    uint32_t m_colour;
};

struct SWF_GradientFillStyleData : SWF_FillStyleData {
    int32_t m_gradientKind;
    int32_t m_tpeIndex;  // pre-rendered image on a page entry, -1 none
    ztMatrix m_matrix;
    int32_t m_numRecords;
    SWF_GradientRecord* m_pRecords;
    int32_t m_textureId;  // the generated texture, -1 none
    Texture* m_pTexture;
};

struct SWF_BitmapFillStyleData : SWF_FillStyleData {
    int32_t m_bitmapKind;   // 0 and 2 repeat, 1 and 3 clamp
    int32_t m_bitmapId;
    int32_t m_bitmapIndex;  // into the dictionary, -1 when no bitmap has the id
    ztMatrix m_matrix;
};

// One pre-triangulated piece of a sub-shape. Every index has been checked
// against the array it points into, so drawing indexes without checks.
struct SWF_ShapeMesh {
    float* m_pFillPoints;          // x, y pairs
    uint16_t* m_pEdges;            // pairs; not drawn
    uint16_t* m_pFillTriangles;    // triples into the fill points
    float* m_pLinePoints;
    uint16_t* m_pLineTriangles;    // triples into the line points
    uint16_t* m_pFillAAEdges;      // pairs into the fill points and their offsets
    float* m_pFillAAOffsets;       // one x, y pair per fill point
    uint16_t* m_pLineAAEdges;
    float* m_pLineAAOffsets;
    int32_t m_unused;
    int32_t m_fillStyle;  // -1 no fill
    int32_t m_lineStyle;  // -1 no line
    int32_t m_numFillPoints, m_numEdges, m_numFillTriangles, m_numLinePoints, m_numLineTriangles;
    int32_t m_numFillAAEdges, m_numFillAAOffsets, m_numLineAAEdges, m_numLineAAOffsets;
};

struct SWF_SubShape {
    SWF_ShapeMesh* m_pMeshes;
    SWF_FillStyleData** m_ppFillStyles;
    uint32_t* m_pLineColours;
    int32_t m_numMeshes, m_numFillStyles, m_numLineColours;
};

struct SWF_Shape : SWF_DictionaryItem {
    SWF_SubShape* m_pSubShapes;
    float m_bounds[4];  // twips, as stored
    int32_t m_numSubShapes;
};

struct SWF_TimelineObject {
    int32_t m_present;     // 0: draws nothing
    int32_t m_item;        // dictionary index
    int32_t m_depth;
    int32_t m_clipDepth;   // above 0: a mask clipping the following objects up to this depth
    int32_t m_multiply[4]; // red, green, blue, alpha; 256 = 1.0
    int32_t m_add[4];
    int32_t m_fringeAdd[4];
    float m_bounds[4];     // left, right, top, bottom
    ztMatrix m_matrix;
};

struct SWF_Frame {
    SWF_TimelineObject* m_pObjects;
    float m_bounds[4];
    int32_t m_numObjects;
};

struct SWF_Timeline {
    SWF_Frame* m_pFrames;
    int32_t m_unused;
    float m_bounds[4];  // left, right, top, bottom
    int32_t m_numFrames;
};

// The next pixel of a run-length stream: *cursor points at the byte of the
// current run, *run counts the pixels it has left. A byte holds the pixel
// value in bit 7 and the run length minus one in bits 0-6. The stream ends at
// end: past it every pixel is 0.
uint8_t GetValFromRLE(const uint8_t** cursor, const uint8_t* end, uint8_t* value, int* run);
