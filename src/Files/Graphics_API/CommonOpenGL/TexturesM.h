// GPU textures: the object behind every texture-table entry. A texture is
// made without OpenGL work (render targets aside) and uploaded the first time
// it is bound or prefetched, decoding its encoded image then; a flushed
// texture keeps its pixels or encoded bytes and can be uploaded again.
#pragma once

#include <cstdint>

enum eTextureFormat : uint32_t {
    eTextureFormat_A8R8G8B8 = 6,   // 8-bit RGBA
    eTextureFormat_A4R4G4B4 = 11,  // 16-bit, 4 bits per channel
    eTextureFormat_Special1 = 12,  // recorded for surfaces of special type
    eTextureFormat_Special2 = 13,
};

// Texture flags.
enum : uint32_t {
    TEX_FLAG_DEPTH = 0x01,          // with 0x08: a depth buffer is wanted
    TEX_FLAG_FULL_RES = 0x02,       // never reduced by the texture scale
    TEX_FLAG_NPOT = 0x04,           // a side is not a power of two
    TEX_FLAG_DEPTH2 = 0x08,
    TEX_FLAG_WANT_MIPS = 0x10,
    TEX_FLAG_HAS_MIPS = 0x20,
    TEX_FLAG_MIPS_DECIDED = 0x40,   // every upload from RGBA pixels sets it
    TEX_FLAG_RESIDENT = 0x80,
};

// Creation flags.
enum eTextureFlags : uint32_t {
    eTextureFlag_RenderTarget = 2,
    eTextureFlag_DepthBuffer = 4,
};

// Mip modes of a sampler stage ("mipenable"); -1 uploads without mips and
// without the re-creation test.
enum eMipEnable : int32_t {
    eMip_Upload = -1,
    eMip_Off = 0,
    eMip_On = 1,
    eMip_Wanted = 2,
};

constexpr uint32_t NO_GL_TEXTURE = 0xFFFFFFFFu;

class Texture {
public:
    uint32_t m_Format = eTextureFormat_A8R8G8B8;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    int32_t m_MipCount = 0;
    int32_t m_TableId = -1;
    uint32_t m_Flags = 0;
    uint32_t m_GLTexture = NO_GL_TEXTURE;
    int32_t m_FrameBuffer = -1;
    int32_t m_DepthBuffer = -1;
    int32_t m_StencilBuffer = -1;
    // Sampler values last sent for this texture; -1 not yet sent.
    int32_t m_AppliedMag = -1;
    int32_t m_AppliedMin = -1;
    int32_t m_AppliedMip = -1;
    int32_t m_AppliedWrapU = -1;
    int32_t m_AppliedWrapV = -1;
    float m_AppliedMinLevel = -1.0f;
    float m_AppliedMaxLevel = -1.0f;
    float m_AppliedBias = -1.0f;
    int32_t m_AppliedAniso = -1;
    uint8_t m_ForceParameters = 1;
    int32_t m_ParameterStamp = -1;   // g_TexParamUpdateID when last applied
    uint8_t* m_pPixelBlock = nullptr;  // CPU copy: width x height x 4 + 16 bytes
    uint8_t* m_pPixels = nullptr;
    const uint8_t* m_pEncoded = nullptr;   // PNG, QOIF, "RAW " or PVR form
    // Decided when made, so that freeing the texture does not depend on
    // whether the game data is still known by then.
    bool m_OwnsEncoded = false;
    uint32_t m_EncodedLength = 0;
    Texture* m_pNext = nullptr;

    // Every live texture, newest first.
    static Texture* ms_pFirst;
};

// What the creators report of the image they were given.
struct ImageInfo {
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    int32_t reserved;
    uint32_t format;
};

extern Texture* _pLastTexture[8];    // the texture recorded as bound on each stage
extern bool g_ForceTextureSet;       // bind even when the stage records the texture
extern int32_t g_TexParamUpdateID;   // advanced whenever a sampler state is sent
extern Texture* g_pBlankTexture;     // 16 x 16 opaque white, bound when a stage has none
extern int32_t g_CurrActiveTexture;  // the active stage
// The active stage's cached binding is stale: the next texture set on it binds again.
void SetLastTextureDirty();
// The same for stage 0-7; other numbers are ignored.
void SetLastTextureDirty(int stage);
extern int32_t g_numTextureSwaps;
extern int32_t MAX_TEXTURE_SIZE;
extern bool g_SupportNPOT;
extern bool g_bForceSurfaceFlush;
extern bool g_SupportAniso;
extern int32_t g_MaxAniso;
extern bool g_SupportLODBias;
extern bool g_SupportMinMaxLOD;

namespace Graphics {
Texture* CreateTexture(int width, int height, int mipCount, uint32_t flags, uint32_t format);
// Keeps (does not copy) the encoded bytes; they pass to the texture, which
// frees them unless they lie in the game data or the built-in image store.
Texture* CreateTextureFromFile(const void* data, uint32_t length, ImageInfo* info, uint32_t format, bool scalable);
Texture* CreateTextureFromData(const void* pixels, int width, int height, ImageInfo* info, uint32_t format);
// Binds a texture (null: the blank one) to one of 8 stages.
void SetTexture(int stage, Texture* texture);
void PrefetchTexture(Texture* texture);
void PrefetchTextureWithData(Texture* texture, const void* pixels, int width, int height);
bool UpdateRegion(Texture* texture, int x, int y, int w, int h);
bool CopySurface(Texture* texture, int ignored, int width, int height, const void* pixels);
void FlushTexture(Texture* texture);
void FreeTexture(Texture* texture);
void PreLoadTexture(Texture* texture);
void SetTexturePriority(Texture* texture, int priority);
void SetTextureBlending(bool on);
void UpdateTexture(Texture* texture);
int GetMaxTextureSize();
}  // namespace Graphics

void _CreateTexture(Texture* texture, bool bindBlankFirst, int mipMode, const void* pixels, int width, int height);
void _CreateTextureIfInvalid(Texture* texture, bool bindBlankFirst, int mipMode, const void* pixels, int width,
                             int height);
// The decoded pixels of a texture for readback, or null, with their size
// when asked (the source image's, which a scaled texture may exceed). When
// the result is a decoder's buffer, the matching flag is set and the caller
// releases it (FreePNGFile / FreeQOIFFile).
uint8_t* _GetCPUSideTextureData(Texture* texture, bool* outFreePNG, bool* outFreeQOIF, int* outWidth = nullptr,
                                int* outHeight = nullptr);
void _SetTextureInfo(Texture* texture);
// The size of a legacy PowerVR texture ("PVR!" at byte 44; header size, height
// and width in the first words, bits a pixel at byte 24), when the header and
// every block its decoding reads lie within length.
bool PVRLayout(const uint8_t* data, uint32_t length, int* width, int* height);
// The shell's upload of such a texture, whose PVRLayout held, as level 0 of the
// bound texture; width and height are not consulted.
void GLUploadPVRTTexture(int width, int height, const void* data);
void _InvalidateTextureState();
void _SetCurrentTextureSettings();
void UpdateCurrentTextureSettings(int stage);
void ResetCurrentTextures();
bool _IsPowerOfTwo(int n);
void _SetTextureNPOTFlags(Texture* texture);
int GetSize(int n);
void ScaleTexture(int dstWidth, int dstHeight, void* dst, int srcWidth, int srcHeight, const void* src);
void GenerateMips(Texture* texture, int width, int height, int bytesPerTexel, const void* pixels);
bool LoadTextureFromPNG(Texture* texture, int mipMode);
bool LoadTextureFromQOIF(Texture* texture, int mipMode);

void SetupBlankTexture();
void InitTextureResources();
void FreeTextureResources();

// The older PNG road, uploading through the mip builder below.
int loadTexture(Texture* texture);
void _PNG_setTexture(Texture* texture, int colourType, int width, int height, int stride, int bitDepth,
                     const void* pixels);
int getTextureInfo(Texture* texture);
void gluBuild2DMipmaps(uint32_t target, int internalFormat, int width, int height, uint32_t format, uint32_t type,
                       void* pixels);
