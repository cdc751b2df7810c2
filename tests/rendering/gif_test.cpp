// GIF recording of surfaces on the real device, through the built-ins, with
// every animation decoded back by giflib.
#include <gif_lib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Graphics/Gif_Recording.h"
#include "Platform/MemoryManager.h"
#include "support/builtin_call.h"
#include "support/file_roots.h"
#include "support/temp_folder.h"
#include "surface_fixture.h"

namespace {

// An encoded animation read back: its bytes and giflib's reading of them.
class Decoded {
public:
    // giflib pulls the bytes through Read, with this object as its user data. If the slurp fails,
    // the handle is closed and nulled, so a half-read animation looks the same as one that never
    // opened: ok() is false and frames() is 0.
    explicit Decoded(std::string bytes) : m_bytes(std::move(bytes))
    {
        int error = 0;
        m_gif = DGifOpen(this, Read, &error);
        if (m_gif != nullptr && DGifSlurp(m_gif) != GIF_OK) {
            DGifCloseFile(m_gif, &error);
            m_gif = nullptr;
        }
    }
    ~Decoded()
    {
        int error = 0;
        if (m_gif != nullptr) DGifCloseFile(m_gif, &error);
    }
    // The giflib handle keeps a pointer to this very object and is closed by the destructor. A
    // copy would close it a second time and leave its reads tied to the first object.
    Decoded(const Decoded&) = delete;
    Decoded& operator=(const Decoded&) = delete;

    // Null when decoding failed, so a test has to check ok() or frames() before reaching through
    // it.
    const GifFileType* operator->() const { return m_gif; }
    bool ok() const { return m_gif != nullptr; }
    const std::string& bytes() const { return m_bytes; }
    // A failed decode counts as no frames, so asserting a positive count also proves that the file
    // was readable.
    int frames() const { return m_gif != nullptr ? m_gif->ImageCount : 0; }

    // Palette index of frame pixel (x, y).
    int Index(int frame, int x, int y) const
    {
        // The raster holds one byte per pixel, row by row, with the frame's own width as the
        // stride. Nothing is range checked here: callers keep frame, x and y inside the image.
        const SavedImage& image = m_gif->SavedImages[frame];
        return image.RasterBits[y * image.ImageDesc.Width + x];
    }
    // The colour of frame pixel (x, y) through the frame's own map, 0xBBGGRR.
    uint32_t Colour(int frame, int x, int y) const
    {
        // There is no fallback to the global palette, so a frame without a map of its own must not
        // be asked for a colour.
        const GifColorType& c = m_gif->SavedImages[frame].ImageDesc.ColorMap->Colors[Index(frame, x, y)];
        return uint32_t(c.Red) | uint32_t(c.Green) << 8 | uint32_t(c.Blue) << 16;
    }

private:
    static int Read(GifFileType* gif, GifByteType* out, int length)
    {
        auto* self = static_cast<Decoded*>(gif->UserData);
        // Near the end fewer bytes than asked for are handed over, then 0. giflib treats a short
        // read as an error, so a truncated file fails to decode instead of reading past the
        // string.
        const size_t n = std::min(size_t(length), self->m_bytes.size() - self->m_read);
        std::memcpy(out, self->m_bytes.data() + self->m_read, n);
        self->m_read += n;
        return int(n);
    }

    std::string m_bytes;
    size_t m_read = 0;
    GifFileType* m_gif = nullptr;
};

class GifRecording : public SurfaceDeviceTest {
protected:
    void SetUp() override
    {
        SurfaceDeviceTest::SetUp();
        // A skip here still runs TearDown, which is why the clean-up there tests s_open again.
        if (!s_open) GTEST_SKIP() << "no OpenGL device";
        FINALIZE_Code_Function();
        g_isVarnel = true;
        // The flag is up just while the functions are registered and is down again before a test
        // body runs.
        InitMiscFunctions();
        g_isVarnel = false;
    }

    void TearDown() override
    {
        if (s_open) {
            // g_GifCount counts slots, free ones included, hence the null check. A recording a
            // test left open is finished and the buffer it yields freed, before the buffer table
            // itself goes.
            for (int i = 0; i < g_GifCount; ++i)
                if (Gif_Get(i) != nullptr) FreeIBuffer(Gif_Finish(i));
            FINALIZE_Code_Function();
            FreeAllBuffers();
            // The slot array is released after the buffers in it, and the table is then reset so
            // that the next test doesn't start with a pointer to freed memory.
            MemoryManager::Free(g_Buffers.m_pSlots);
            g_Buffers = BufferTable{};
        }
        SurfaceDeviceTest::TearDown();
    }

    // A built-in's numeric result, and the errors it reported.
    static double Call(const char* name, std::vector<ZTRValue> args, std::vector<std::string>* errors = nullptr)
    {
        // When the caller passes no error list, any reported message fails the test. A plain Call
        // that expects -1 therefore also checks that the refusal is silent.
        ZTErrorCapture capture;
        const ZTRValue result = test_support::CallBuiltin(name, std::move(args));
        if (errors != nullptr) *errors = capture.messages();
        else EXPECT_TRUE(capture.messages().empty()) << name << ": " << capture.messages().front();
        // NaN equals nothing, itself included, so a result that isn't a real number fails whatever
        // EXPECT_EQ it meets.
        return (result.kind & MASK_KIND_RVALUE) == VALUE_REAL ? result.val : std::nan("");
    }

    // A w x h surface holding the pixels (0xAABBGGRR).
    static int Holding(int w, int h, const Pixels& pixels)
    {
        // The pixels are read as w * h tightly packed values, so the vector must hold at least
        // that many.
        const int id = GR_Surface_Create(w, h, -1);
        Graphics::Surface_SetRect(pixels.data(), TextureOf(id), 0, 0, w, h);
        return id;
    }

    // The bytes gif_save_buffer gives for the recording; the buffer is deleted.
    static std::string Saved(int gif)
    {
        // Saving ends the recording and gives its slot back, so the id must not be used afterwards
        // unless gif_open returns it again.
        const int buffer = int(Call("gif_save_buffer", {gif}));
        const IBuffer* b = GetIBuffer(buffer);
        EXPECT_NE(b, nullptr);
        if (b == nullptr) return {};
        // The bytes are copied out before the buffer is freed, and their number is the used size,
        // so spare room in the buffer doesn't end up behind the trailer.
        std::string bytes(reinterpret_cast<const char*>(b->GetData()), size_t(b->GetUsedSize()));
        FreeIBuffer(buffer);
        return bytes;
    }
};

// Takes red from the low byte, then green, then blue. Alpha is ignored, so both surface pixels and
// 0xBBGGRR constants can be passed.
int FixedIndex(uint32_t colour) { return Gif_FixedIndex(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF); }

TEST_F(GifRecording, RecordingsTakeTheFirstFreeSlot)
{
    std::vector<std::string> errors;
    EXPECT_EQ(Call("gif_open", {64}, &errors), -1);
    EXPECT_EQ(errors, std::vector<std::string>{"gif_open: must specify dimensions for gif"});
    EXPECT_EQ(Call("gif_open", {64, 64}), 0);
    EXPECT_EQ(Call("gif_open", {64, 64}), 1);
    EXPECT_EQ(Call("gif_open", {8, 8}), 2);
    // Saving recording 0 frees the first slot while 1 and 2 stay open, so the next gif_open must
    // return 0 and not 3.
    Saved(0);
    EXPECT_EQ(Call("gif_open", {64, 64}), 0);
    // Three recordings are open but the table has four slots: the count is of slots, not of
    // recordings.
    EXPECT_EQ(g_GifCount, 4);
    // Sides the file cannot hold open nothing.
    for (auto [w, h] : {std::pair{0, 8}, {8, -1}, {65536, 8}, {8, 70000}})
        EXPECT_EQ(Call("gif_open", {w, h}), -1) << w << " x " << h;
    // 65535 is the largest side a 16-bit GIF field can hold. Getting slot 3 also shows that the
    // refused sizes above used none up.
    EXPECT_EQ(Call("gif_open", {65535, 1}), 3);
}

TEST_F(GifRecording, TheBackgroundIsTheFixedIndexOfItsColour)
{
    // The index packs three bits of red, three of green and two of blue. For 0x3F9FDF red is 0xDF,
    // 223 >> 5 = 6; green is 0x9F, 159 >> 5 = 4; blue is 0x3F, 63 >> 6 = 0; together 6 * 32 + 4 *
    // 4 + 0 = 208.
    struct Case {
        uint32_t colour;
        int index;
    } const kCases[] = {{0x0000FF, 224}, {0xFFFFFF, 255}, {0, 0}, {0x00FF00, 28}, {0xFF0000, 3}, {0x3F9FDF, 6 * 32 + 4 * 4 + 0}};
    for (const Case& c : kCases) {
        const int gif = int(Call("gif_open", {40, 40, double(c.colour)}));
        // The screen descriptor's background byte: a file without frames is not one giflib reads back.
        const std::string bytes = Saved(gif);
        // Six bytes of signature, two each of width and height and one of flags put the background
        // index at offset 11.
        ASSERT_GT(bytes.size(), 11u);
        EXPECT_EQ(uint8_t(bytes[11]), c.index) << std::hex << c.colour;
    }
}

// The file's frame: header, palette, delay and loop in every frame, trailer.
TEST_F(GifRecording, EveryFrameLoopsAndCarriesItsDelay)
{
    // Opaque red in 0xAABBGGRR order, which the fixed palette maps to 7 << 5 = 224, the index
    // looked for in each frame below.
    const int surface = Holding(8, 8, Pixels(64, 0xFF0000FF));
    const int gif = int(Call("gif_open", {8, 8}));
    for (int delay : {10, 250, 3})
        EXPECT_EQ(Call("gif_add_surface", {gif, surface, delay, 0, 0, 0}), 0);
    const Decoded decoded(Saved(gif));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.bytes().substr(0, 6), "GIF89a");
    EXPECT_EQ(decoded.bytes().back(), '\x3B');
    ASSERT_EQ(decoded.frames(), 3);
    const ColorMapObject* global = decoded->SColorMap;
    ASSERT_NE(global, nullptr);
    ASSERT_EQ(global->ColorCount, 256);
    // Each level is the middle of the range that shares an index: red and green steps are 32 wide,
    // so 0 to 31 gives 15 and 32 to 63 gives 47. Blue steps are 64 wide, so 0 to 63 gives 31.
    const uint8_t levels[8] = {15, 47, 79, 111, 143, 175, 207, 239};
    const uint8_t blues[4] = {31, 95, 159, 223};
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(global->Colors[i].Red, levels[i >> 5]) << i;
        EXPECT_EQ(global->Colors[i].Green, levels[(i >> 2) & 7]) << i;
        EXPECT_EQ(global->Colors[i].Blue, blues[i & 3]) << i;
    }
    const int delays[] = {10, 250, 3};
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        const SavedImage& frame = decoded->SavedImages[f];
        // The application extension, its data sub-block and the graphics control extension, in
        // that order. The count is asserted first because the blocks are indexed next.
        ASSERT_EQ(frame.ExtensionBlockCount, 3);
        EXPECT_EQ(frame.ExtensionBlocks[0].Function, APPLICATION_EXT_FUNC_CODE);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(frame.ExtensionBlocks[0].Bytes), 11), "NETSCAPE2.0");
        EXPECT_EQ(frame.ExtensionBlocks[1].Function, CONTINUE_EXT_FUNC_CODE);
        ASSERT_EQ(frame.ExtensionBlocks[1].ByteCount, 3);
        // Sub-block id 1 followed by a 16-bit loop count of 0, which means repeat forever.
        EXPECT_EQ(std::vector<int>(frame.ExtensionBlocks[1].Bytes, frame.ExtensionBlocks[1].Bytes + 3),
                  (std::vector<int>{1, 0, 0}));
        GraphicsControlBlock control{};
        // giflib's function takes a non-const pointer, hence the cast.
        ASSERT_EQ(DGifSavedExtensionToGCB(const_cast<GifFileType*>(decoded.operator->()), f, &control), GIF_OK);
        EXPECT_EQ(control.DelayTime, delays[f]);
        EXPECT_EQ(control.TransparentColor, NO_TRANSPARENT_COLOR);
        EXPECT_EQ(control.DisposalMode, DISPOSAL_UNSPECIFIED);
        // A fixed frame's own map is the global palette.
        ASSERT_NE(frame.ImageDesc.ColorMap, nullptr);
        EXPECT_EQ(std::memcmp(frame.ImageDesc.ColorMap->Colors, global->Colors, 256 * sizeof(GifColorType)), 0);
        EXPECT_EQ(decoded.Index(f, 3, 3), 224);
    }
}

TEST_F(GifRecording, FixedFramesMapTheSurfaceFromTheOffset)
{
    Pixels pixels;
    // The product wraps at 32 bits and its upper 24 bits become the colour: i = 1 gives 0x9E3779.
    // Neighbouring pixels differ widely, so a wrong offset or stride shows up as a wrong index.
    for (int i = 0; i < 100 * 100; ++i) pixels.push_back(0xFF000000u | uint32_t(i * 2654435761u >> 8));
    const int small = Holding(50, 50, Pixels(pixels.begin(), pixels.begin() + 2500));
    const int large = Holding(100, 100, pixels);
    // Expected indices come from the surfaces as read back, not from the pixels uploaded.
    const Pixels readSmall = Read(small, 0, 0, 50, 50);
    const Pixels readLarge = Read(large, 0, 0, 100, 100);
    const int gif = int(Call("gif_open", {100, 100, double(0x00FF00)}));
    EXPECT_EQ(Call("gif_add_surface", {gif, small, 5, 0, 0, 0}), 0);
    // Frame pixel (x, y) comes from surface pixel (x + 25, y + 25), so the 100-wide surface runs
    // out at frame column and row 75. (74, 10) is surface (99, 35), the last column; (75, 10) is
    // already background, 28 for pure green.
    EXPECT_EQ(Call("gif_add_surface", {gif, large, 5, 25, 25, 0}), 0);
    const Decoded decoded(Saved(gif));
    ASSERT_EQ(decoded.frames(), 2);
    struct Case {
        int frame, x, y;
        int index;
    } const kCases[] = {
        {0, 0, 0, FixedIndex(readSmall[0])},
        {0, 49, 49, FixedIndex(readSmall[49 * 50 + 49])},
        {0, 50, 10, 28},  // beyond the surface: the background
        {0, 99, 99, 28},
        {1, 0, 0, FixedIndex(readLarge[25 * 100 + 25])},
        {1, 74, 10, FixedIndex(readLarge[35 * 100 + 99])},
        {1, 75, 10, 28},
        {1, 10, 80, 28},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(decoded.Index(c.frame, c.x, c.y), c.index) << c.frame << " " << c.x << "," << c.y;
}

// Quantised frames carry their own map; each pixel's colour stays near the surface's.
TEST_F(GifRecording, QuantisedFramesKeepTheirColours)
{
    // 23 x 23 is 529 pixels and is accepted; 20 x 20 is 400 and is reported as too small. The call
    // returns 0 even then, and the frame is still written with a map.
    struct Size {
        int side;
        bool tooSmall;
    } const kSizes[] = {{64, false}, {50, false}, {23, false}, {20, true}};
    const uint32_t quadrants[4] = {0xFF2020E0, 0xFF20C020, 0xFFD04010, 0xFF808080};
    for (const Size& s : kSizes) {
        SCOPED_TRACE(s.side);
        Pixels pixels;
        // Integer division picks the quadrant, for odd sides too: with side 23, row 11 gives 22 /
        // 23 = 0 and row 12 gives 24 / 23 = 1.
        for (int y = 0; y < s.side; ++y)
            for (int x = 0; x < s.side; ++x) pixels.push_back(quadrants[(y * 2 / s.side) * 2 + x * 2 / s.side]);
        const int surface = Holding(s.side, s.side, pixels);
        const int gif = int(Call("gif_open", {s.side, s.side}));
        std::vector<std::string> errors;
        EXPECT_EQ(Call("gif_add_surface", {gif, surface, 4}, &errors), 0);
        EXPECT_EQ(errors, s.tooSmall ? std::vector<std::string>{"Gif too small"} : std::vector<std::string>{});
        const Decoded decoded(Saved(gif));
        ASSERT_EQ(decoded.frames(), 1);
        EXPECT_NE(decoded->SavedImages[0].ImageDesc.ColorMap, nullptr);
        if (s.tooSmall) continue;  // too few samples to learn from
        for (int y = 0; y < s.side; y += 3)
            for (int x = 0; x < s.side; x += 3) {
                const uint32_t want = pixels[size_t(y * s.side + x)];
                const uint32_t got = decoded.Colour(0, x, y);
                // Red, green and blue are compared in turn, each within 12 of 255; alpha has no
                // counterpart in the palette.
                for (int shift : {0, 8, 16})
                    ASSERT_LE(std::abs(int((want >> shift) & 0xFF) - int((got >> shift) & 0xFF)), 12)
                        << x << "," << y << std::hex << " want " << want << " got " << got;
            }
    }
}

TEST_F(GifRecording, FramesNeedARecordingAndASurface)
{
    const int surface = Holding(8, 8, Pixels(64, 0xFFFFFFFF));
    const int gone = Holding(8, 8, Pixels(64, 0xFFFFFFFF));
    // The id was valid a moment ago, so this covers a stale surface and not just a number never
    // handed out.
    GR_Surface_Free(gone, true);
    const int gif = int(Call("gif_open", {8, 8}));
    EXPECT_EQ(Call("gif_add_surface", {gif, gone, 1}), -1);
    EXPECT_EQ(Call("gif_add_surface", {gif + 1, surface, 1}), -1);
    EXPECT_EQ(Call("gif_add_surface", {-1, surface, 1}), -1);
    EXPECT_EQ(Call("gif_save", {gif + 1, test_support::Str("x.gif")}), -1);
    EXPECT_EQ(Call("gif_save_buffer", {gif + 1}), -1);
    // A recording too large to hold in memory is refused before anything is made.
    const int huge = int(Call("gif_open", {65535, 65535}));
    // Each side fits the format, so opening succeeds, but one byte per pixel would be 65535 *
    // 65535 = 4,294,836,225 bytes, more than a signed 32-bit size can hold.
    EXPECT_EQ(Call("gif_add_surface", {huge, surface, 1, 0, 0, 0}), -1);
    const Decoded decoded(Saved(gif));
    EXPECT_EQ(decoded.frames(), 0);
}

// A script that deletes a buffer id twice frees the recording's buffer that
// took the id in between, and its next buffer may take the id again: saving
// neither writes into that buffer nor frees it.
TEST_F(GifRecording, AStaleDeleteLeavesTheScriptsNextBufferAlone)
{
    TempFolder game, save;
    FileRoots roots(game.path(), save.path());
    const int surface = Holding(8, 8, Pixels(64, 0xFF00FF00));
    for (const bool toFile : {false, true}) {
        SCOPED_TRACE(toFile ? "gif_save" : "gif_save_buffer");
        // The script's buffer goes, the recording's takes its id, and the script deletes that id again.
        const int taken = CreateBuffer(1, eBuffer_Format_Grow, 1);
        // Frees the lowest id again, so that the recording's own buffer takes it by the time its
        // frame has been added.
        FreeIBuffer(taken);
        const int gif = int(Call("gif_open", {8, 8}));
        Call("gif_add_surface", {gif, surface, 7, 0, 0, 0});
        FreeIBuffer(taken);
        const int mine = CreateBuffer(4, eBuffer_Format_Fixed, 1);
        // The rest of the test rests on this: unless the script's new buffer has the id the
        // recording used, nothing below would tell a stale id from a good one.
        ASSERT_EQ(mine, taken) << "the lowest free id is taken again";
        // A recognisable value filling the whole four-byte buffer, so a write through the stale id
        // would show.
        ZTRValue word(double(0x0BADF00D));
        GetIBuffer(mine)->Poke(0, eBuffer_U32, &word);

        const int out = toFile ? int(Call("gif_save", {gif, test_support::Str("clip.gif")})) : int(Call("gif_save_buffer", {gif}));
        // If gif_save_buffer returned the script's own buffer, the string stays empty and the
        // frame count below fails.
        const Decoded decoded(toFile ? save.Read("clip.gif") : [&] {
            const IBuffer* b = GetIBuffer(out);
            return b != nullptr && out != mine ? std::string(reinterpret_cast<const char*>(b->GetData()), size_t(b->GetUsedSize())) : "";
        }());
        // The recorded frame survives even though the buffer it was recorded into was deleted
        // under it.
        EXPECT_EQ(decoded.frames(), 1);
        ASSERT_NE(GetIBuffer(mine), nullptr) << "the script's buffer is still there";
        EXPECT_EQ(GetIBuffer(mine)->GetSize(), 4);
        EXPECT_EQ(*reinterpret_cast<const uint32_t*>(GetIBuffer(mine)->GetData()), 0x0BADF00Du);
        FreeIBuffer(mine);
        if (!toFile) FreeIBuffer(out);
    }
}

TEST_F(GifRecording, SavingWritesTheFileAndFreesTheSlot)
{
    TempFolder game, save;
    FileRoots roots(game.path(), save.path());
    const int surface = Holding(8, 8, Pixels(64, 0xFF00FF00));
    const int gif = int(Call("gif_open", {8, 8}));
    Call("gif_add_surface", {gif, surface, 7, 0, 0, 0});
    // The buffer id has to be taken now: after gif_save the slot is empty and there is no UserData
    // left to read it from.
    const int buffer = static_cast<const BufferHandle*>(Gif_Get(gif)->UserData)->id;
    ASSERT_NE(GetIBuffer(buffer), nullptr);
    EXPECT_EQ(Call("gif_save", {gif, test_support::Str("clip.gif")}), 0);
    // A successful save releases both halves of the recording, the slot and the buffer behind it.
    EXPECT_EQ(Gif_Get(gif), nullptr);
    EXPECT_EQ(GetIBuffer(buffer), nullptr);
    const Decoded decoded(save.Read("clip.gif"));
    ASSERT_EQ(decoded.frames(), 1);
    EXPECT_EQ(decoded.Index(0, 0, 0), FixedIndex(0x00FF00));

    // A name the save area refuses saves nothing, and says so.
    const int again = int(Call("gif_open", {8, 8}));
    EXPECT_EQ(again, gif);
    // The failed save still ends the recording, as the empty slot below shows, so it can't be
    // tried again under another name.
    EXPECT_EQ(Call("gif_save", {again, test_support::Str("/etc/clip.gif")}), -1);
    EXPECT_EQ(Gif_Get(again), nullptr);
}

}  // namespace
