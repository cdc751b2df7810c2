/*
 * Keeps textures in two forms, source data in memory (encoded bytes or a 4-byte-per-texel CPU
 * copy) and an OpenGL texture built from it on demand. Creation mostly just records the source.
 * SetTexture or a prefetch asks NeedsRecreation, then ReleaseGPU and _CreateTexture rebuild the GL
 * side, choosing an upload path by the data's signature. Shared state is the active stage, the
 * texture recorded for each stage and a dirty flag per stage, and code that binds behind
 * SetTexture's back must keep these in step. The blank texture stands in where no texture is set
 * or one could not be built, so InitTextureResources has to run before drawing relies on it.
 */
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "host/host_pvrtc.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"
#include "Files/Graphics/Graphics_Surface.h"

// Head of the singly linked list of live textures. Link pushes at the front, and FreeTexture
// unlinks before deleting.
Texture* Texture::ms_pFirst = nullptr;
Texture* g_pBlankTexture = nullptr;
// The texture recorded for each stage, which is not always the one bound in OpenGL: an upload
// binds its own name and raises the stage's dirty flag instead. The pointers are not owning, so
// FreeTexture has to clear them.
Texture* _pLastTexture[MAX_TEXTURE_STAGES] = {};
int32_t g_CurrActiveTexture = 0;
// While true, SetTexture skips its early return and binds again even when the stage already
// records the texture.
bool g_ForceTextureSet = false;
int32_t g_numTextureSwaps = 0;
// Compared with each texture's m_ParameterStamp. A texture with an equal stamp and no force flag
// skips the sampler update altogether.
int32_t g_TexParamUpdateID = 0;
// Upper limit for one side of a texture, applied to width and height separately by GetSize.
int32_t MAX_TEXTURE_SIZE = 2048;
bool g_SupportNPOT = true;
bool g_bForceSurfaceFlush = false;
bool g_SupportAniso = false;
int32_t g_MaxAniso = 1;
bool g_SupportLODBias = true;
bool g_SupportMinMaxLOD = true;

namespace {

// A RAW image has its magic at byte 0, width at 4, height at 8, a format word at 12 (1 means
// 16-bit texels) and its texels from byte 16.
constexpr uint32_t kRawHeader = 16;
constexpr uint32_t kPVRHeader = 52;

uint32_t LE32(const uint8_t* p)
{
    // Built byte by byte, so the result depends neither on the pointer's alignment nor on the
    // host's byte order. The casts keep a top byte of 0x80 or more from being shifted into a
    // signed int's sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Checks only the magic. A RAW image with a truncated header still counts as RAW here and is
// turned down by RawLayout, so it is never tried as another format.
bool IsRaw(const uint8_t* data, uint32_t length) { return data && length >= 4 && std::memcmp(data, "RAW ", 4) == 0; }
bool IsPVR(const uint8_t* data, uint32_t length)
{
    return data && length >= kPVRHeader && std::memcmp(data + 44, "PVR!", 4) == 0;
}

// The RAW header's size and texel format, when its texels are all there.
bool RawLayout(const uint8_t* data, uint32_t length, int* width, int* height, bool* sixteenBit)
{
    if (!IsRaw(data, length) || length < kRawHeader) return false;
    const uint32_t w = LE32(data + 4), h = LE32(data + 8);
    *sixteenBit = LE32(data + 12) == 1;
    // The product is taken in 64 bits, and the header length was checked first so that the
    // subtraction cannot wrap. A 64 x 32 image with 32-bit texels needs 64 * 32 * 4 = 8192 bytes
    // after the header, thus a length of at least 8208. Width and height are written only on
    // success.
    if (!ImageSizeAllowed(w, h) || uint64_t(w) * h * (*sixteenBit ? 2 : 4) > length - kRawHeader) return false;
    *width = int(w);
    *height = int(h);
    return true;
}

}  // namespace

// The PVR header's size, when the header and every block the decompressor
// reads are there. Sizes that are not powers of two address blocks past
// width x height x bits / 8 in the twiddled order; they need those bytes too.
bool PVRLayout(const uint8_t* data, uint32_t length, int* width, int* height)
{
    if (!IsPVR(data, length)) return false;
    // Height comes before width in this header. The header states its own length, and the blocks
    // are counted from there rather than from the 52 bytes that must be present at least.
    const uint32_t headerLength = LE32(data), h = LE32(data + 4), w = LE32(data + 8);
    const bool twoBits = LE32(data + 24) == 2;
    // headerLength has to be checked against length before the subtraction below, which is
    // unsigned and would wrap to a huge value.
    if (headerLength < kPVRHeader || headerLength > length || !ImageSizeAllowed(w, h)) return false;
    const uint64_t blocks = PVRTC_DataLength(w, h, twoBits);
    if (blocks == 0 || blocks > length - headerLength) return false;
    *width = int(w);
    *height = int(h);
    return true;
}

namespace {

// Records that the active stage's OpenGL binding may no longer be the texture noted in
// _pLastTexture.
void MarkStageBindingChanged() { g_LastTextureDirty[g_CurrActiveTexture] = true; }

// Leaves the new name bound on the active stage, which the upload calls that follow depend on.
// _pLastTexture is not changed; the dirty flag is what shows the difference.
uint32_t GenerateAndBind()
{
    uint32_t name = 0;
    gl.GenTextures(1, &name);
    gl.BindTexture(zgl::TEXTURE_2D, name);
    MarkStageBindingChanged();
    return name;
}

// The blank texture recorded and bound on the active stage, made first when
// it has no OpenGL texture.
void BindBlankOnActiveStage()
{
    Texture* blank = g_pBlankTexture;
    // SetupBlankTexture runs with g_pBlankTexture still null, so the call made from CreateTexture
    // ends here.
    if (g_UsingGL2 != 1 || blank == nullptr) return;
    if (_pLastTexture[g_CurrActiveTexture] != blank) ++g_numTextureSwaps;
    _pLastTexture[g_CurrActiveTexture] = blank;
    if (blank->m_GLTexture == NO_GL_TEXTURE) _CreateTexture(blank, false, eMip_Upload, nullptr, 0, 0);
    gl.BindTexture(zgl::TEXTURE_2D, blank->m_GLTexture);
    // Recorded and bound texture agree again, so the flag that making the blank texture may have
    // raised is lowered.
    g_LastTextureDirty[g_CurrActiveTexture] = false;
    _SetCurrentTextureSettings();
}

void UploadLevel(int level, int width, int height, const void* pixels)
{
    // Set before each upload because the 16-bit RAW path and gluBuild2DMipmaps leave other
    // alignments behind. RGBA rows are multiples of 4 bytes, so no padding is read.
    gl.PixelStorei(zgl::UNPACK_ALIGNMENT, 4);
    gl.TexImage2D(zgl::TEXTURE_2D, level, int32_t(zgl::RGBA), width, height, 0, zgl::RGBA, zgl::UNSIGNED_BYTE,
                  pixels);
}

void MipRule(Texture* texture, int mipMode, const uint8_t* pixels)
{
    // Notes that a mip decision was taken for this texture. Uploads that never come here, 16-bit
    // RAW and PVR, stay unmarked, and NeedsRecreation then does not rebuild them at each bind
    // under eMip_On.
    texture->m_Flags |= TEX_FLAG_MIPS_DECIDED;
    if (mipMode == eMip_On || (mipMode == eMip_Wanted && (texture->m_Flags & TEX_FLAG_WANT_MIPS)))
        GenerateMips(texture, texture->m_Width, texture->m_Height, 4, pixels);
}

// Uploads decoded RGBA pixels as level 0 of the bound texture, with its mips.
// An image larger than the device takes is reduced to the largest size it
// takes; texture coordinates are fractions of the image, so they still hold.
void UploadDecoded(Texture* texture, int mipMode, const uint8_t* pixels, int width, int height)
{
    // Each side is limited on its own, so the proportions can change: with a limit of 2048, a 4096
    // x 1024 image becomes 2048 x 1024.
    const int w = GetSize(width), h = GetSize(height);
    uint8_t* reduced = nullptr;
    if (w != width || h != height) {
        reduced = static_cast<uint8_t*>(MemoryManager::Alloc(size_t(w) * size_t(h) * 4, __FILE__, __LINE__, false));
        ScaleTexture(w, h, reduced, width, height, pixels);
        pixels = reduced;
    }
    // From here on the texture reports the uploaded size, which may be smaller than the one
    // _SetTextureInfo read from the header. MipRule reads these fields, so they must be set before
    // it runs.
    texture->m_Width = w;
    texture->m_Height = h;
    texture->m_Format = eTextureFormat_A8R8G8B8;
    UploadLevel(0, w, h, pixels);
    MipRule(texture, mipMode, pixels);
    MemoryManager::Free(reduced);
}

// True when there is no GL texture or its mips do not suit the mode. eMip_Upload matches none of
// the mip clauses, so with it only a missing GL texture counts.
bool NeedsRecreation(const Texture* t, int mipMode)
{
    const bool present = (t->m_Flags & TEX_FLAG_HAS_MIPS) != 0;
    const bool wanted = (t->m_Flags & TEX_FLAG_WANT_MIPS) != 0;
    return t->m_GLTexture == NO_GL_TEXTURE || (mipMode == eMip_Off && present) ||
           (mipMode == eMip_Wanted && wanted != present) ||
           (mipMode == eMip_On && (t->m_Flags & TEX_FLAG_MIPS_DECIDED) && !present);
}

// Drops the GPU side of a texture, render targets included.
void ReleaseGPU(Texture* t)
{
    // The flag is dropped before the status refresh, and testing it first means a texture that was
    // not resident reports nothing.
    if (t->m_Flags & TEX_FLAG_RESIDENT) {
        t->m_Flags &= ~TEX_FLAG_RESIDENT;
        if (g_TextureDebugMessages > 0) TextureDebugFlushed(t);
        GR_Refresh_Texture_Status(t->m_TableId);
    }
    t->m_Flags &= ~TEX_FLAG_HAS_MIPS;
    // Without a context (after the device ended) there is nothing left to delete.
    if (gl.DeleteTextures == nullptr) {
        // With the name and the buffers marked as absent, the deletion steps below find nothing to
        // do.
        t->m_GLTexture = NO_GL_TEXTURE;
        t->m_FrameBuffer = t->m_DepthBuffer = t->m_StencilBuffer = -1;
    }
    if (t->m_GLTexture != NO_GL_TEXTURE) {
        // OpenGL unbinds a deleted texture and may hand its name out again. A stage still
        // recording the texture would let SetTexture take its early return with the wrong thing
        // bound.
        for (int stage = 0; stage < MAX_TEXTURE_STAGES; ++stage) {
            if (_pLastTexture[stage] != t) continue;
            _pLastTexture[stage] = nullptr;
            g_LastTextureDirty[stage] = true;
        }
        gl.DeleteTextures(1, &t->m_GLTexture);
        t->m_GLTexture = NO_GL_TEXTURE;
    }
    if (t->m_FrameBuffer != -1 && gl.DeleteFramebuffersEXT) {
        const uint32_t name = uint32_t(t->m_FrameBuffer);
        gl.DeleteFramebuffersEXT(1, &name);
    }
    // Both fields go back to -1 even when the delete function is missing, so a later release does
    // not try the old names again.
    for (int32_t* buffer : {&t->m_DepthBuffer, &t->m_StencilBuffer}) {
        if (*buffer != -1 && gl.DeleteRenderbuffersEXT) {
            const uint32_t name = uint32_t(*buffer);
            gl.DeleteRenderbuffersEXT(1, &name);
        }
        *buffer = -1;
    }
    t->m_FrameBuffer = -1;
    // A new GL texture starts with OpenGL's default sampler parameters, so the cached m_Applied
    // values say nothing about it. Forcing makes the next settings update send them again.
    t->m_ForceParameters = 1;
    t->m_ParameterStamp = -1;
}

// The GL texture must be released first, since _CreateTexture overwrites m_GLTexture and the old
// name would be lost.
void Recreate(Texture* t, int mipMode, const void* pixels, int width, int height)
{
    ReleaseGPU(t);
    _CreateTexture(t, true, mipMode, pixels, width, height);
}

// Copies a w x h block into the CPU copy, whose rows are the texture's width.
void CopyIntoCPU(Texture* t, const void* pixels, int width, int height)
{
    // A larger source is cropped, not scaled. A smaller one fills the top left corner and the rest
    // is zeroed first: 2 x 2 texels into a 4 x 4 texture write 8 bytes at offsets 0 and 16. Source
    // rows are stepped by the full source width even when cropped.
    const int w = width < t->m_Width ? width : t->m_Width;
    const int h = height < t->m_Height ? height : t->m_Height;
    if (width < t->m_Width || height < t->m_Height)
        std::memset(t->m_pPixels, 0, size_t(t->m_Width) * size_t(t->m_Height) * 4);
    const auto* in = static_cast<const uint8_t*>(pixels);
    for (int y = 0; y < h; ++y)
        std::memcpy(t->m_pPixels + size_t(y) * size_t(t->m_Width) * 4, in + size_t(y) * size_t(width) * 4,
                    size_t(w) * 4);
}

void Link(Texture* t)
{
    t->m_pNext = Texture::ms_pFirst;
    Texture::ms_pFirst = t;
}

int32_t MinificationFilter(int stage, bool mips)
{
    const int32_t minFilter = g_TextureFilterMin[stage];
    // A mipmap filter on a texture that has only level 0 would make it incomplete in OpenGL, so
    // the stage's mip setting is ignored here.
    if (!mips) return minFilter == 1 ? zgl::LINEAR : zgl::NEAREST;
    const bool linear = minFilter == 1 || minFilter == 2;
    const bool linearMip = g_TextureFilterMip[stage] == 1 || g_TextureFilterMip[stage] == 2;
    // For example, a min filter of 1 with a mip filter of 2 gives LINEAR_MIPMAP_LINEAR, and a min
    // filter of 0 with a mip filter of 0 gives NEAREST_MIPMAP_NEAREST.
    if (linear) return linearMip ? zgl::LINEAR_MIPMAP_LINEAR : zgl::LINEAR_MIPMAP_NEAREST;
    return linearMip ? zgl::NEAREST_MIPMAP_LINEAR : zgl::NEAREST_MIPMAP_NEAREST;
}

}  // namespace

void SetLastTextureDirty() { MarkStageBindingChanged(); }

void SetLastTextureDirty(int stage)
{
    if (unsigned(stage) < unsigned(MAX_TEXTURE_STAGES)) g_LastTextureDirty[stage] = true;
}

// ---------------------------------------------------------------------------
// Creation

Texture* Graphics::CreateTexture(int width, int height, int mipCount, uint32_t flags, uint32_t format)
{
    GLErrorCheck("CreateTexture");
    auto* t = new Texture();
    t->m_Format = format;
    t->m_MipCount = mipCount;
    Link(t);
    // The object is returned all the same, already on the list, so the caller still has to hand it
    // to FreeTexture.
    if (width <= 0 || height <= 0) return t;
    // A texture never exceeds what the device takes, whatever its shape.
    t->m_Width = GetSize(width);
    t->m_Height = GetSize(height);
    // The stage then records the blank texture rather than the one that was bound, so a later
    // SetTexture of that one sees a difference and binds it again.
    if (g_UsingGL2 == 1) BindBlankOnActiveStage();
    if (!(flags & eTextureFlag_RenderTarget)) {
        // The block is allocated at the limited size, so code writing to m_pPixels must use
        // m_Width and m_Height, not the size that was asked for.
        t->m_pPixelBlock = static_cast<uint8_t*>(
            MemoryManager::Alloc(size_t(t->m_Width) * size_t(t->m_Height) * 4 + 16, __FILE__, __LINE__, false));
        t->m_pPixels = t->m_pPixelBlock;
        return t;
    }
    if (flags & eTextureFlag_DepthBuffer) t->m_Flags |= TEX_FLAG_DEPTH | TEX_FLAG_DEPTH2;
    gl.GenTextures(1, &t->m_GLTexture);
    GLErrorCheck("glGenTextures");
    gl.BindTexture(zgl::TEXTURE_2D, t->m_GLTexture);
    MarkStageBindingChanged();
    GLErrorCheck("glBindTexture");
    gl.TexImage2D(zgl::TEXTURE_2D, 0, int32_t(zgl::RGBA8), t->m_Width, t->m_Height, 0, zgl::RGBA, zgl::UNSIGNED_BYTE,
                  nullptr);
    GLErrorCheck("glTexImage2D");
    t->m_Flags |= TEX_FLAG_RESIDENT;
    _SetTextureNPOTFlags(t);
    // Comes after TexImage2D so that the colour texture already has storage when the framebuffer
    // is set up around it.
    _SetupRenderTargetFBO(t, t->m_Width, t->m_Height);
    return t;
}

// Reads headers only and decodes no texels. Data that is too short for its header, or of an
// unknown kind, gives 0 x 0; for an unknown kind the format the caller set is kept.
void _SetTextureInfo(Texture* t)
{
    const uint8_t* data = t->m_pEncoded;
    const uint32_t length = t->m_EncodedLength;
    int w = 0, h = 0;
    bool sixteenBit = false;
    if (IsRaw(data, length)) {
        if (RawLayout(data, length, &w, &h, &sixteenBit)) {
            t->m_Format = sixteenBit ? eTextureFormat_A4R4G4B4 : eTextureFormat_A8R8G8B8;
        } else {
            w = h = 0;
        }
    } else if (IsPNGData(data, length)) {
        if (!ReadPNGFileHeader(data, length, &w, &h, false)) w = h = 0;
        t->m_Format = eTextureFormat_A8R8G8B8;
    } else if (IsQOIFData(data, length)) {
        ReadQOIFFileHeader(data, length, &w, &h, false);
        t->m_Format = eTextureFormat_A8R8G8B8;
    } else if (IsPVR(data, length)) {
        if (!PVRLayout(data, length, &w, &h)) w = h = 0;
        t->m_Format = eTextureFormat_A8R8G8B8;
    }
    t->m_Width = w;
    t->m_Height = h;
}

// Nothing is decoded or uploaded yet. The texture keeps the pointer to the encoded bytes and reads
// them again at each rebuild, so they must stay valid as long as the texture does.
Texture* Graphics::CreateTextureFromFile(const void* data, uint32_t length, ImageInfo* info, uint32_t format,
                                         bool scalable)
{
    auto* t = new Texture();
    t->m_pEncoded = static_cast<const uint8_t*>(data);
    // Decides whether FreeTexture releases the encoded bytes along with the texture.
    t->m_OwnsEncoded = GR_Texture_FreesEncoded(data);
    t->m_EncodedLength = length;
    t->m_Format = format;
    if (!scalable) t->m_Flags |= TEX_FLAG_FULL_RES;
    Link(t);
    _SetTextureInfo(t);
    if (info != nullptr)
        *info = {t->m_Width, t->m_Height, t->m_Format == eTextureFormat_A8R8G8B8 ? 32 : 16, 0, t->m_Format};
    return t;
}

// The size reported in info is the one after the device limit, and pixels beyond it are cropped by
// CopyIntoCPU. With null pixels the CPU block is left unfilled and nothing is uploaded.
Texture* Graphics::CreateTextureFromData(const void* pixels, int width, int height, ImageInfo* info, uint32_t)
{
    Texture* t = CreateTexture(width, height, 0, 0, eTextureFormat_A8R8G8B8);
    if (info != nullptr) *info = {t->m_Width, t->m_Height, 32, 0, eTextureFormat_A8R8G8B8};
    if (t->m_pPixels != nullptr && pixels != nullptr) {
        CopyIntoCPU(t, pixels, width, height);
        _CreateTexture(t, true, eMip_Upload, nullptr, 0, 0);
    }
    return t;
}

void SetupBlankTexture()
{
    g_pBlankTexture = Graphics::CreateTexture(16, 16, 1, 0, eTextureFormat_A8R8G8B8);
    // Opaque white in all 1024 bytes. Multiplying by a white texel changes no colour, so a draw
    // without a texture keeps its vertex colours.
    std::memset(g_pBlankTexture->m_pPixels, 0xFF, 16 * 16 * 4);
    // Blank binding is off because this is the blank texture itself.
    _CreateTexture(g_pBlankTexture, false, eMip_Upload, nullptr, 0, 0);
}

void InitTextureResources()
{
    GLErrorCheck("FreeTextureResources");
    if (g_pBlankTexture != nullptr) {
        Graphics::FreeTexture(g_pBlankTexture);
        g_pBlankTexture = nullptr;
    }
    SetupBlankTexture();
}

void FreeTextureResources()
{
    GLErrorCheck("FreeTextureResources");
    if (g_pBlankTexture == nullptr) return;
    Texture* blank = g_pBlankTexture;
    g_pBlankTexture = nullptr;
    Graphics::FreeTexture(blank);
}

// ---------------------------------------------------------------------------
// Upload

void GenerateMips(Texture* texture, int width, int height, int bytesPerTexel, const void* pixels)
{
    auto next = [](int side) { return side >= 2 ? side / 2 : 1; };
    if (width <= 0 || height <= 0 || pixels == nullptr) return;
    // A 1 x 1 image is a full chain by itself. Without the flag, NeedsRecreation would find its
    // mips missing at each bind and rebuild it.
    if (width == 1 && height == 1) {
        texture->m_Flags |= TEX_FLAG_HAS_MIPS;
        return;
    }
    // The size of level 1, which is enough for the later levels because no side ever grows.
    const size_t bytes = size_t(next(width)) * size_t(next(height)) * size_t(bytesPerTexel);
    uint8_t* buffers[2] = {static_cast<uint8_t*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, false)),
                           static_cast<uint8_t*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, false))};
    const auto* src = static_cast<const uint8_t*>(pixels);
    int w = width, h = height;
    const int bpt = bytesPerTexel;
    for (int level = 1; w > 1 || h > 1; ++level) {
        const int nw = next(w), nh = next(h);
        // The two buffers take turns, since src points into the one filled last: level 1 goes to
        // buffers[1], level 2 reads that and writes buffers[0]. The caller's pixels are only read.
        uint8_t* dst = buffers[level & 1];
        for (int y = 0; y < nh; ++y) {
            for (int x = 0; x < nw; ++x) {
                uint8_t* out = dst + (size_t(y) * size_t(nw) + size_t(x)) * size_t(bpt);
                if (w >= 2 && h >= 2) {
                    // Top left texel of a 2 x 2 block; b is the one below it. On an odd side the
                    // last row or column is left out: a width of 5 gives 2 texels, made from
                    // columns 0 to 3.
                    const uint8_t* a = src + (size_t(2 * y) * size_t(w) + size_t(2 * x)) * size_t(bpt);
                    const uint8_t* b = a + size_t(w) * size_t(bpt);
                    // The sum is formed as int, so four bytes cannot overflow it, and the division
                    // rounds down: 255, 255, 0 and 0 give 127.
                    for (int c = 0; c < bpt; ++c) out[c] = uint8_t((a[c] + a[bpt + c] + b[c] + b[bpt + c]) / 4);
                } else {
                    // One texel wide or high: neighbours along the longer side.
                    const size_t i = w == 1 ? size_t(2 * y) : size_t(2 * x);
                    const uint8_t* a = src + i * size_t(bpt);
                    for (int c = 0; c < bpt; ++c) out[c] = uint8_t((a[c] + a[bpt + c]) / 2);
                }
            }
        }
        UploadLevel(level, nw, nh, dst);
        src = dst;
        w = nw;
        h = nh;
    }
    texture->m_Flags |= TEX_FLAG_HAS_MIPS;
    MemoryManager::Free(buffers[0]);
    MemoryManager::Free(buffers[1]);
}

bool LoadTextureFromPNG(Texture* t, int mipMode)
{
    int w = 0, h = 0;
    // Decoding comes before any OpenGL call, so bad data leaves the bindings alone and the texture
    // without a GL name.
    uint8_t* pixels = ReadPNGFile(t->m_pEncoded, t->m_EncodedLength, &w, &h, !(t->m_Flags & TEX_FLAG_FULL_RES));
    if (pixels == nullptr) {
        dbg_csol->Output("LoadTextureFromPNG :: a PNG error occured\n");
        return false;
    }
    _InvalidateTextureState();
    t->m_GLTexture = GenerateAndBind();
    UploadDecoded(t, mipMode, pixels, w, h);
    // The decoder keeps hold of the pixels, as the call without an argument shows, so this must
    // follow the upload and its mips.
    FreePNGFile();
    return true;
}

bool LoadTextureFromQOIF(Texture* t, int mipMode)
{
    int w = 0, h = 0;
    uint8_t* pixels = ReadQOIFFile(t->m_pEncoded, t->m_EncodedLength, &w, &h, !(t->m_Flags & TEX_FLAG_FULL_RES));
    if (pixels == nullptr) {
        dbg_csol->Output("LoadTextureFromQOIF :: a QOIF error occured\n");
        return false;
    }
    _InvalidateTextureState();
    t->m_GLTexture = GenerateAndBind();
    UploadDecoded(t, mipMode, pixels, w, h);
    // Unlike the PNG decoder, this one gets its buffer handed back explicitly.
    FreeQOIFFile(pixels);
    return true;
}

// Builds the GL texture from the first source that applies: the CPU copy, empty render target
// storage, pixels the caller has already decoded, or the encoded bytes by signature. It does not
// delete an existing GL texture, so callers release it first or know there is none. On failure
// m_GLTexture stays as it was.
void _CreateTexture(Texture* t, bool bindBlankFirst, int mipMode, const void* pixels, int width, int height)
{
    if (t == nullptr) return;
    // The blank texture being made binds nothing first: binding it would make
    // it once more, and the name made there would be lost.
    if (bindBlankFirst && g_UsingGL2 == 1 && t != g_pBlankTexture) BindBlankOnActiveStage();
    // Taken before any work so that the ready message and the status refresh happen only when the
    // texture becomes resident, not on a repeated upload.
    const bool wasResident = (t->m_Flags & TEX_FLAG_RESIDENT) != 0;
    const uint8_t* data = t->m_pEncoded;
    const uint32_t length = t->m_EncodedLength;
    // Without encoded data the pixels argument is not looked at; the texels come from m_pPixels.
    if (data == nullptr) {
        if (t->m_Width <= 0 || t->m_Height <= 0) return;
        if (t->m_pPixels != nullptr) {
            GLErrorCheck("GLError  #1");
            t->m_GLTexture = GenerateAndBind();
            GLErrorCheck("GLError  #2");
            UploadLevel(0, t->m_Width, t->m_Height, t->m_pPixels);
            GLErrorCheck("GLError  #3");
            MipRule(t, mipMode, t->m_pPixels);
            GLErrorCheck("GLError  #4");
        } else {
            // No CPU copy means a render target. It gets new storage and a new framebuffer, but
            // what was drawn in it before is not restored.
            t->m_GLTexture = GenerateAndBind();
            gl.TexImage2D(zgl::TEXTURE_2D, 0, int32_t(zgl::RGBA8), t->m_Width, t->m_Height, 0, zgl::RGBA,
                          zgl::UNSIGNED_BYTE, nullptr);
            _SetupRenderTargetFBO(t, t->m_Width, t->m_Height);
        }
    } else if (pixels != nullptr) {
        if (!ImageSizeAllowed(width, height)) return;
        t->m_GLTexture = GenerateAndBind();
        UploadDecoded(t, mipMode, static_cast<const uint8_t*>(pixels), width, height);
    } else if (IsRaw(data, length)) {
        int w = 0, h = 0;
        bool sixteenBit = false;
        if (!RawLayout(data, length, &w, &h, &sixteenBit)) {
            dbg_csol->Output("FAILED: RAW texture data shorter than its header says\n");
            return;
        }
        t->m_GLTexture = GenerateAndBind();
        if (sixteenBit) {
            t->m_Width = w;
            t->m_Height = h;
            t->m_Format = eTextureFormat_A4R4G4B4;
            // Rows are 2 bytes per texel. At width 3 a row has 6 bytes, and an alignment of 4
            // would make OpenGL step 8 and slant the image.
            gl.PixelStorei(zgl::UNPACK_ALIGNMENT, 2);
            gl.TexImage2D(zgl::TEXTURE_2D, 0, int32_t(zgl::RGBA), w, h, 0, zgl::RGBA, zgl::UNSIGNED_SHORT_4_4_4_4,
                          data + kRawHeader);
        } else {
            UploadDecoded(t, mipMode, data + kRawHeader, w, h);
        }
    } else if (IsPNGData(data, length)) {
        GLErrorCheck("GLError  #5");
        LoadTextureFromPNG(t, mipMode);
        GLErrorCheck("GLError  #6");
    } else if (IsQOIFData(data, length)) {
        GLErrorCheck("GLError  #5");
        LoadTextureFromQOIF(t, mipMode);
        GLErrorCheck("GLError  #6");
    } else if (IsPVR(data, length)) {
        int w = 0, h = 0;
        if (!PVRLayout(data, length, &w, &h)) {
            dbg_csol->Output("FAILED: PVR texture data shorter than its header says\n");
            return;
        }
        t->m_Width = w;
        t->m_Height = h;
        t->m_Format = eTextureFormat_A8R8G8B8;
        t->m_GLTexture = GenerateAndBind();
        GLUploadPVRTTexture(w, h, data);
    } else {
        // The first word is read only when there are four bytes to read.
        dbg_csol->Output("FAILED: Unknown texture format. %08x\n", length >= 4 ? LE32(data) : 0u);
        return;
    }
    // The PNG and QOIF loaders' results are not tested above; a failed decode of a texture without
    // a GL name ends here, before it is marked resident.
    if (t->m_GLTexture == NO_GL_TEXTURE) return;
    if (!wasResident) {
        t->m_Flags |= TEX_FLAG_RESIDENT;
        if (g_TextureDebugMessages > 0) TextureDebugReady(t);
        GR_Refresh_Texture_Status(t->m_TableId);
    }
    _SetTextureNPOTFlags(t);
    t->m_ForceParameters = 1;
    t->m_ParameterStamp = -1;
}

// Does what Recreate does after the check, except that the caller chooses whether the blank
// texture is bound first.
void _CreateTextureIfInvalid(Texture* t, bool bindBlankFirst, int mipMode, const void* pixels, int width,
                             int height)
{
    if (t == nullptr || !NeedsRecreation(t, mipMode)) return;
    ReleaseGPU(t);
    _CreateTexture(t, bindBlankFirst, mipMode, pixels, width, height);
}

// ---------------------------------------------------------------------------
// Binding and sampler parameters

void Graphics::SetTexture(int stage, Texture* texture)
{
    // The unsigned cast lets one comparison reject negative stages too, as -1 becomes the largest
    // unsigned value.
    if (g_UsingGL2 != 1 || unsigned(stage) >= unsigned(MAX_TEXTURE_STAGES)) return;
    Texture* target = texture != nullptr ? texture : g_pBlankTexture;
    // The GL name is tested as well because a flushed or failed texture can still be recorded for
    // the stage, and it has to go on to be rebuilt.
    if (!g_ForceTextureSet && target != nullptr && _pLastTexture[stage] == target &&
        target->m_GLTexture != NO_GL_TEXTURE)
        return;
    if (!g_GraphicsInitialised) return;
    // The stage is switched before any rebuild, since uploads, binds and sampler parameters all
    // act on the active stage.
    if (g_CurrActiveTexture != stage) {
        gl.ActiveTexture(zgl::TEXTURE0 + uint32_t(stage));
        g_CurrActiveTexture = stage;
    }
    // Sampling a texture while drawing into it is undefined in OpenGL, so the stage keeps the
    // binding it had.
    if (texture != nullptr && texture->m_FrameBuffer != -1 && IsBoundAsRenderTarget(texture)) {
        dbg_csol->Output("Trying to set texture that is also bound as surface - bailing...\n");
        return;
    }
    if (target == nullptr) return;
    const int mipMode = int32_t(g_States.GetCurrentSamplerState(stage, eSamp_MipEnable));
    if (NeedsRecreation(target, mipMode)) Recreate(target, mipMode, nullptr, 0, 0);
    ++g_numTextureSwaps;
    // A texture that could not be made is drawn blank and retried at its next bind.
    const Texture* bound = target->m_GLTexture != NO_GL_TEXTURE ? target : g_pBlankTexture;
    if (bound != nullptr && bound->m_GLTexture != NO_GL_TEXTURE) gl.BindTexture(zgl::TEXTURE_2D, bound->m_GLTexture);
    // The wanted texture is recorded even when the blank one is bound in its place. It has no GL
    // name then, so the early return above does not hold and the next call tries again. A rebuild
    // also changes this entry, so it is written last.
    _pLastTexture[stage] = target;
    g_LastTextureDirty[stage] = false;
    _SetCurrentTextureSettings();
}

// Sends the active stage's sampler settings to the texture recorded there. OpenGL keeps these
// parameters in the texture object, so the last sent values are cached per texture and only
// differences go out, unless m_ForceParameters asks for all of them.
void _SetCurrentTextureSettings()
{
    const int stage = g_CurrActiveTexture;
    Texture* t = _pLastTexture[stage];
    if (t == nullptr && g_UsingGL2 == 1) t = g_pBlankTexture;
    if (t == nullptr || t->m_GLTexture == NO_GL_TEXTURE) return;
    if (t->m_ParameterStamp == g_TexParamUpdateID && !t->m_ForceParameters) return;
    const bool force = t->m_ForceParameters != 0;
    auto send = [force](int32_t& applied, uint32_t name, int32_t value) {
        if (!force && applied == value) return;
        gl.TexParameteri(zgl::TEXTURE_2D, name, value);
        applied = value;
    };
    auto sendFloat = [force](float& applied, uint32_t name, float value) {
        if (!force && applied == value) return;
        gl.TexParameterf(zgl::TEXTURE_2D, name, value);
        applied = value;
    };
    send(t->m_AppliedMag, zgl::TEXTURE_MAG_FILTER, g_TextureFilterMag[stage] == 1 ? zgl::LINEAR : zgl::NEAREST);
    const bool mips = (t->m_Flags & TEX_FLAG_HAS_MIPS) != 0;
    send(t->m_AppliedMin, zgl::TEXTURE_MIN_FILTER, MinificationFilter(stage, mips));
    // Bias, anisotropy and level limits are sent only for textures with mips. The others keep
    // their cached values until mips exist, and the rebuild that makes those forces a full send.
    if (mips) {
        t->m_AppliedMip = g_TextureFilterMip[stage];
        if (g_SupportLODBias) sendFloat(t->m_AppliedBias, zgl::TEXTURE_LOD_BIAS, g_TextureMipBias[stage]);
        if (g_SupportAniso) {
            // Anisotropy stays at 1 unless the mip filter is 2, and is then capped by the device:
            // 16 asked for with a maximum of 8 sends 8.
            int32_t aniso = 1;
            if (g_TextureFilterMip[stage] == 2)
                aniso = g_TextureMaxAniso[stage] < g_MaxAniso ? g_TextureMaxAniso[stage] : g_MaxAniso;
            if (force || t->m_AppliedAniso != aniso) {
                gl.TexParameterf(zgl::TEXTURE_2D, zgl::TEXTURE_MAX_ANISOTROPY_EXT, float(aniso));
                t->m_AppliedAniso = aniso;
            }
        }
        if (g_SupportMinMaxLOD) {
            sendFloat(t->m_AppliedMinLevel, zgl::TEXTURE_MIN_LOD, g_TextureMinMip[stage]);
            sendFloat(t->m_AppliedMaxLevel, zgl::TEXTURE_MAX_LOD, g_TextureMaxMip[stage]);
        }
    }
    send(t->m_AppliedWrapU, zgl::TEXTURE_WRAP_S, g_TextureWrapModeU[stage] == 1 ? zgl::CLAMP_TO_EDGE : zgl::REPEAT);
    send(t->m_AppliedWrapV, zgl::TEXTURE_WRAP_T, g_TextureWrapModeV[stage] == 1 ? zgl::CLAMP_TO_EDGE : zgl::REPEAT);
    // Cleared only after the sends, which need the forced state. The stamp lets later calls return
    // early until g_TexParamUpdateID changes.
    t->m_ForceParameters = 0;
    t->m_ParameterStamp = g_TexParamUpdateID;
}

void UpdateCurrentTextureSettings(int stage)
{
    if (g_UsingGL2 != 1 || unsigned(stage) >= unsigned(MAX_TEXTURE_STAGES) || !g_GraphicsInitialised) return;
    if (_pLastTexture[stage] == nullptr) return;
    // TexParameter calls reach whatever is bound on the active stage, so this stage must be active
    // first.
    if (g_CurrActiveTexture != stage) {
        gl.ActiveTexture(zgl::TEXTURE0 + uint32_t(stage));
        g_CurrActiveTexture = stage;
    }
    _SetCurrentTextureSettings();
}

void _InvalidateTextureState()
{
    if (g_UsingGL2 == 1) BindBlankOnActiveStage();
}

void ResetCurrentTextures()
{
    GLErrorCheck("ResetCurrentTextures");
    // The old value is put back afterwards, so a caller that had already turned forcing on keeps
    // it. Stages with nothing recorded get the blank texture.
    const bool force = g_ForceTextureSet;
    g_ForceTextureSet = true;
    for (int stage = 0; stage < MAX_TEXTURE_STAGES; ++stage) Graphics::SetTexture(stage, _pLastTexture[stage]);
    g_ForceTextureSet = force;
}

void Graphics::PrefetchTexture(Texture* texture)
{
    // Without a device there is nothing to upload to.
    if (texture == nullptr || !g_GraphicsInitialised) return;
    // Uses the mip setting of stage 0. If a texture is later bound under another setting,
    // SetTexture may have to build it again.
    const int mipMode = int32_t(g_States.GetSamplerState(0, eSamp_MipEnable));
    if (NeedsRecreation(texture, mipMode)) Recreate(texture, mipMode, nullptr, 0, 0);
}

void Graphics::PrefetchTextureWithData(Texture* texture, const void* pixels, int width, int height)
{
    if (texture == nullptr || pixels == nullptr || !g_GraphicsInitialised) return;
    const int mipMode = int32_t(g_States.GetSamplerState(0, eSamp_MipEnable));
    // The given pixels spare a decode and are used only for a texture with encoded data; one
    // without is built from its CPU copy.
    if (NeedsRecreation(texture, mipMode)) Recreate(texture, mipMode, pixels, width, height);
}

// ---------------------------------------------------------------------------
// Updates, flush and release

bool Graphics::UpdateRegion(Texture* t, int x, int y, int w, int h)
{
    if (t == nullptr || t->m_pPixels == nullptr) return false;
    if (t->m_GLTexture == NO_GL_TEXTURE) return true;
    // The rectangle is clipped to the texture: x = -4 with w = 10 covers columns 0 to 5. One that
    // lies wholly outside counts as done.
    int left = x < 0 ? 0 : x, top = y < 0 ? 0 : y;
    int right = x + w > t->m_Width ? t->m_Width : x + w;
    int bottom = y + h > t->m_Height ? t->m_Height : y + h;
    if (right <= left || bottom <= top) return true;
    const int cw = right - left, ch = bottom - top;
    // The region's rows are packed together because TexSubImage2D is told no row length and would
    // otherwise take the texture's full-width rows for rows of cw texels.
    auto* rect = static_cast<uint8_t*>(MemoryManager::Alloc(size_t(cw) * size_t(ch) * 4, __FILE__, __LINE__, false));
    for (int row = 0; row < ch; ++row)
        std::memcpy(rect + size_t(row) * size_t(cw) * 4,
                    t->m_pPixels + (size_t(top + row) * size_t(t->m_Width) + size_t(left)) * 4, size_t(cw) * 4);
    if (g_UsingGL2 == 1) BindBlankOnActiveStage();
    gl.BindTexture(zgl::TEXTURE_2D, t->m_GLTexture);
    MarkStageBindingChanged();
    gl.PixelStorei(zgl::UNPACK_ALIGNMENT, 4);
    gl.TexSubImage2D(zgl::TEXTURE_2D, 0, left, top, cw, ch, zgl::RGBA, zgl::UNSIGNED_BYTE, rect);
    MemoryManager::Free(rect);
    return true;
}

bool Graphics::CopySurface(Texture* t, int, int width, int height, const void* pixels)
{
    if (t == nullptr || pixels == nullptr || t->m_pPixels == nullptr || width <= 0 || height <= 0 ||
        t->m_Width <= 0 || t->m_Height <= 0)
        return true;
    // The CPU copy is filled first because _CreateTexture uploads from it. A texture that already
    // has a GL name gets no upload here; UpdateRegion is the call that sends texels to it.
    CopyIntoCPU(t, pixels, width, height);
    if (t->m_GLTexture == NO_GL_TEXTURE) _CreateTexture(t, true, eMip_Upload, nullptr, 0, 0);
    return true;
}

void Graphics::FlushTexture(Texture* t)
{
    if (t == nullptr) return;
    // A render target has no CPU copy to be rebuilt from, so its contents would be lost. It is
    // kept unless g_bForceSurfaceFlush is set.
    if (t->m_FrameBuffer != -1 && !g_bForceSurfaceFlush) return;
    ReleaseGPU(t);
}

void Graphics::FreeTexture(Texture* t)
{
    if (t == nullptr) return;
    ReleaseGPU(t);
    if (g_pLastTexture == t) g_pLastTexture = nullptr;
    // ReleaseGPU clears stages only for a texture that had a GL name. One that failed to build, or
    // whose context has gone, can still be recorded and would be left dangling.
    for (Texture*& stage : _pLastTexture)
        if (stage == t) stage = nullptr;
    if (t->m_OwnsEncoded)
        MemoryManager::Free(const_cast<uint8_t*>(t->m_pEncoded));
    MemoryManager::Free(t->m_pPixelBlock);
    // Walking the address of each link, rather than the nodes, lets the head of the list be
    // removed the same way as any other entry.
    Texture** link = &Texture::ms_pFirst;
    while (*link != nullptr && *link != t) link = &(*link)->m_pNext;
    if (*link == t) *link = t->m_pNext;
    else ZTAssertFailed("Should have found the texture in this list", "Files/Graphics_API/Texture", 345);
    delete t;
}

void Graphics::PreLoadTexture(Texture*) {}
void Graphics::SetTexturePriority(Texture*, int) {}
void Graphics::SetTextureBlending(bool) {}
void Graphics::UpdateTexture(Texture* t)
{
    // Only this flag is dropped; TEX_FLAG_DEPTH2, set along with it at creation, stays.
    if (t != nullptr) t->m_Flags &= ~TEX_FLAG_DEPTH;
}
int Graphics::GetMaxTextureSize() { return MAX_TEXTURE_SIZE; }

// ---------------------------------------------------------------------------
// Readback support and helpers

uint8_t* _GetCPUSideTextureData(Texture* t, bool* outFreePNG, bool* outFreeQOIF, int* outWidth, int* outHeight)
{
    if (outFreePNG) *outFreePNG = false;
    if (outFreeQOIF) *outFreeQOIF = false;
    if (outWidth) *outWidth = 0;
    if (outHeight) *outHeight = 0;
    if (t == nullptr) return nullptr;
    int w = 0, h = 0;
    uint8_t* pixels = nullptr;
    const uint8_t* data = t->m_pEncoded;
    const uint32_t length = t->m_EncodedLength;
    bool sixteenBit = false;
    if (data == nullptr) {
        pixels = t->m_pPixels;
        if (pixels != nullptr) w = t->m_Width, h = t->m_Height;
    } else if (IsRaw(data, length)) {
        // RAW data with 16-bit texels gives null, since callers get no format back and would read
        // four bytes per texel.
        if (RawLayout(data, length, &w, &h, &sixteenBit) && !sixteenBit)
            pixels = const_cast<uint8_t*>(data) + kRawHeader;
    } else if (IsPNGData(data, length)) {
        pixels = ReadPNGFile(data, length, &w, &h, false);
        if (pixels != nullptr && outFreePNG) *outFreePNG = true;
    } else if (IsQOIFData(data, length)) {
        pixels = ReadQOIFFile(data, length, &w, &h, false);
        if (pixels != nullptr && outFreeQOIF) *outFreeQOIF = true;
    } else if (!IsPVR(data, length)) {
        dbg_csol->Output("FAILED\n");
    }
    if (pixels != nullptr && outWidth) *outWidth = w;
    if (pixels != nullptr && outHeight) *outHeight = h;
    return pixels;
}

// Clearing the lowest set bit of a power of two leaves zero: 64 & 63 is 0, while 48 & 47 is 32.
// Zero would pass that test, hence n > 0.
bool _IsPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

void _SetTextureNPOTFlags(Texture* t)
{
    if (!_IsPowerOfTwo(t->m_Width) || !_IsPowerOfTwo(t->m_Height)) t->m_Flags |= TEX_FLAG_NPOT;
}

int GetSize(int n) { return n < MAX_TEXTURE_SIZE ? n : MAX_TEXTURE_SIZE; }

// Picks the nearest texel at or before each position, without blending. Both images are tightly
// packed 32-bit texels, aligned for uint32_t access.
void ScaleTexture(int dstWidth, int dstHeight, void* dst, int srcWidth, int srcHeight, const void* src)
{
    dbg_csol->Output("ScaleTexture( %d, %d, 0x%X, %d,%d, 0x%X\n", dstWidth, dstHeight,
                     unsigned(reinterpret_cast<uintptr_t>(dst)), srcWidth, srcHeight,
                     unsigned(reinterpret_cast<uintptr_t>(src)));
    if (dstWidth <= 0 || dstHeight <= 0) return;
    // A 16.16 fixed-point step, formed in 64 bits because a width of 32768 shifted by 16 no longer
    // fits an int. From 3000 to 2048 texels the step is 96000, and column 2047 reads texel 2998.
    // Rounding the step down keeps the index inside the source.
    const uint32_t stepX = uint32_t((int64_t(srcWidth) << 16) / dstWidth);
    const uint32_t stepY = uint32_t((int64_t(srcHeight) << 16) / dstHeight);
    const auto* in = static_cast<const uint32_t*>(src);
    auto* out = static_cast<uint32_t*>(dst);
    for (int i = 0; i < dstHeight; ++i) {
        const uint32_t* row = in + size_t((uint64_t(i) * stepY) >> 16) * size_t(srcWidth);
        for (int j = 0; j < dstWidth; ++j) out[size_t(i) * size_t(dstWidth) + size_t(j)] = row[(uint64_t(j) * stepX) >> 16];
    }
}

// ---------------------------------------------------------------------------
// The older PNG road

void gluBuild2DMipmaps(uint32_t target, int internalFormat, int width, int height, uint32_t format, uint32_t type,
                       void* pixels)
{
    const bool rgba = format == zgl::RGBA;
    // RGB rows can have any length, such as 15 bytes for 5 texels, so no row padding may be
    // assumed.
    gl.PixelStorei(zgl::UNPACK_ALIGNMENT, 1);
    gl.TexImage2D(target, 0, internalFormat, width, height, 0, format, type, pixels);
    // Each level is halved in place, so the caller's pixels are overwritten. The loop needs both
    // sides to be at least 4: 16 x 8 gives levels of 8 x 4 and 4 x 2.
    for (int level = 1; width >= 4 && height >= 4; ++level) {
        const int w = width / 2, h = height / 2;
        if (rgba) HalfTextureRGBA(w, h, pixels, width, height, pixels);
        else HalfTextureRGB(w, h, pixels, width, height, pixels);
        width = w;
        height = h;
        gl.TexImage2D(target, level, rgba ? int32_t(zgl::RGBA) : internalFormat, width, height, 0,
                      rgba ? zgl::RGBA : format, type, pixels);
    }
}

// The mip builder is given no stride, so rows must be tightly packed: stride equal to width times
// 3 for colour type 2, times 4 otherwise.
void _PNG_setTexture(Texture* t, int colourType, int width, int height, int stride, int bitDepth, const void* pixels)
{
    dbg_csol->Output("width=%d, height=%d, stride=%d bit_depth=%d, color_type=%d", width, height, stride, bitDepth,
                     colourType);
    const uint32_t format = colourType == 2 ? zgl::RGB : zgl::RGBA;
    t->m_GLTexture = GenerateAndBind();
    t->m_Width = width;
    t->m_Height = height;
    // The mip builder halves in place; the decoder's pixels stay as they were.
    const size_t bytes = size_t(height) * size_t(stride);
    auto* copy = static_cast<uint8_t*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, false));
    std::memcpy(copy, pixels, bytes);
    gluBuild2DMipmaps(zgl::TEXTURE_2D, int32_t(format), width, height, format, zgl::UNSIGNED_BYTE, copy);
    MemoryManager::Free(copy);
}

int loadTexture(Texture* t)
{
    if (t == nullptr || !IsPNGData(t->m_pEncoded, t->m_EncodedLength)) {
        dbg_csol->Output("Not a PNG\n");
        return -1;
    }
    ztPNGFile state{};
    int w = 0, h = 0;
    // Decodes into a state of its own, which is released below with FreePNG rather than with the
    // FreePNGFile call LoadTextureFromPNG uses.
    uint8_t* pixels = ReadPNGFileCustomContext(&state, t->m_pEncoded, t->m_EncodedLength, &w, &h, false);
    if (pixels == nullptr) {
        dbg_csol->Output("a PNG error occured\n");
        return -1;
    }
    // Colour type 6 is RGBA in PNG, which fits the stride of four bytes per texel passed with it.
    _PNG_setTexture(t, 6, w, h, w * 4, 8, pixels);
    FreePNG(&state, true);
    return 0;
}

// Fills in size and format from the PNG header without decoding or touching OpenGL. On failure it
// returns -1 and leaves the texture's fields as they were.
int getTextureInfo(Texture* t)
{
    if (t == nullptr || !IsPNGData(t->m_pEncoded, t->m_EncodedLength)) {
        dbg_csol->Output("Not a PNG\n");
        return -1;
    }
    int w = 0, h = 0;
    if (!ReadPNGFileHeader(t->m_pEncoded, t->m_EncodedLength, &w, &h, false)) {
        dbg_csol->Output("getTextureInfo :: a PNG error occured\n");
        return -1;
    }
    t->m_Width = w;
    t->m_Height = h;
    t->m_Format = eTextureFormat_A8R8G8B8;
    return 0;
}
