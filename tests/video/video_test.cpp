// One video at a time: opening, readiness and its event, pausing before it
// is ready, frames copied into the caller's buffer and through video_draw's
// surface, seeking, looping against the end, pictures kept to the sound, and
// which media names open.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Array.h"
#include "Files/Function/Function_Video.h"
#include "macos/Mac_Paths.h"
#include "rendering/surface_fixture.h"
#include "support/console_copy.h"
#include "support/http_server.h"
#include "support/raw_samples.h"
#include "support/scoped_env.h"
#include "video_fixture.h"

namespace {

using namespace video_test;
using test_support::CallBuiltin;

// A playlist of one entry, as a game's files may hold one.
std::string Playlist(const std::string& entry)
{
    return "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:2.5,\n" + entry + "\n#EXT-X-ENDLIST\n";
}

class VideoTest : public SurfaceDeviceTest {
protected:
    static void SetUpTestSuite()
    {
        SurfaceDeviceTest::SetUpTestSuite();
        static bool registered = false;
        if (!registered) {
            Function_AddRows(g_VideoFunctionRows, 14);
            registered = true;
        }
    }

    void SetUp() override
    {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        m_watch = std::make_unique<PlayerWatch>(std::string(test->test_suite_name()) + "." + test->name());
        g_watch = m_watch.get();
        SurfaceDeviceTest::SetUp();
        InitBufferFunctions();
        Host_Video_SetClock(&TestClock);
        m_clip = m_folder.path() + "/clip.mkv";
        if (!WriteClip(m_clip, m_spec)) GTEST_SKIP() << "no PNG or Matroska support in this FFmpeg";
    }

    void TearDown() override
    {
        WatchStep("the player to close");
        ZTVideoClose();
        ZTVideoEnableLoop(0);
        ZTVideoSetVolume(1);
        TakeVideoEvents();
        Host_Video_SetClock(nullptr);
        if (VideoPlayer_buffer >= 0) FreeIBuffer(int(VideoPlayer_buffer));
        VideoPlayer_surface = VideoPlayer_buffer = VideoPlayer_w = VideoPlayer_h = -4;
        SurfaceDeviceTest::TearDown();
        g_watch = nullptr;
        m_watch.reset();
    }

    // Opens the clip by its name in the game folder and waits until it plays
    // and its clock runs (from its first picture on).
    void OpenReady(const char* name = "clip.mkv")
    {
        ZTVideoOpen(name);
        ASSERT_TRUE(PumpUntil([] { return ZTVideoGetStatus() == kVideoPlaying; }));
        std::vector<uint8_t> pixels(size_t(m_spec.width) * m_spec.height * 4);
        ASSERT_TRUE(PumpUntil([&] { return ZTVideoDraw(pixels.data(), m_spec.width, m_spec.height); }));
    }

    // Opens the media and waits until it plays or says it cannot; false when it does neither.
    static bool OpenUntilPlayingOrFailed(const std::string& name, const ConsoleCopy& console)
    {
        ZTVideoOpen(name.c_str());
        return PumpUntil([&] {
            return ZTVideoGetStatus() == kVideoPlaying ||
                   console.Text().find("Error attempting to play media") != std::string::npos;
        });
    }

    // Draws until the buffer shows frame f; false when it never does.
    bool DrawUntilFrame(std::vector<uint8_t>& pixels, int f)
    {
        pixels.assign(size_t(m_spec.width) * m_spec.height * 4, 0);
        return PumpUntil([&] {
            return ZTVideoDraw(pixels.data(), m_spec.width, m_spec.height) && FrameOf(pixels.data()) == f;
        });
    }

    static std::vector<double> Reals(const RValue& array)
    {
        std::vector<double> out;
        for (int i = 0; i < 3; ++i) {
            const RValue* item = ARRAY_RVAL_RValue(&array, i);
            out.push_back(item != nullptr ? item->val : -99);
        }
        return out;
    }

    std::unique_ptr<PlayerWatch> m_watch;
    ClipSpec m_spec;
    VideoFolder m_folder;
    std::string m_clip;
};

TEST_F(VideoTest, OpensPreparesAndStartsWithTheStartEvent)
{
    EXPECT_EQ(ZTVideoGetStatus(), kVideoClosed);
    EXPECT_EQ(ZTVideoStatus(), -2);
    ZTVideoOpen("clip.mkv");
    EXPECT_EQ(ZTVideoGetStatus(), kVideoPreparing);
    EXPECT_EQ(ZTVideoStatus(), -2) << "no frames before the player is ready";
    ASSERT_TRUE(PumpUntil([] { return ZTVideoGetStatus() == kVideoPlaying; }));
    EXPECT_EQ(ZTVideoStatus(), 0);
    EXPECT_EQ(ZTVideoW(), m_spec.width);
    EXPECT_EQ(ZTVideoH(), m_spec.height);
    // The container knows the clip up to its last frame's start or end.
    EXPECT_NEAR(ZTVideoGetDuration(), 2450, 50);
    EXPECT_EQ(TakeVideoEvents(), std::vector<std::string>{"video_start"});
    ZTVideoPause();
    EXPECT_EQ(ZTVideoGetStatus(), kVideoPaused);
    ZTVideoResume();
    EXPECT_EQ(ZTVideoGetStatus(), kVideoPlaying);
    EXPECT_EQ(ZTVideoGetFormat(), 0);
    ZTVideoClose();
    EXPECT_EQ(ZTVideoGetStatus(), kVideoClosed);
    EXPECT_EQ(ZTVideoStatus(), -2);
    EXPECT_EQ(ZTVideoGetFormat(), 0);
    EXPECT_EQ(ZTVideoGetPosition(), 0);
}

TEST_F(VideoTest, PausedWhilePreparingStillStartsWhenReady)
{
    ZTVideoOpen("clip.mkv");
    ZTVideoPause();
    EXPECT_EQ(ZTVideoGetStatus(), kVideoPaused);
    ASSERT_TRUE(PumpUntil([] { return ZTVideoGetStatus() != kVideoPaused; }));
    EXPECT_EQ(ZTVideoGetStatus(), kVideoPlaying);
    EXPECT_EQ(TakeVideoEvents(), std::vector<std::string>{"video_start"});
}

TEST_F(VideoTest, OpeningASecondVideoReplacesTheFirst)
{
    ClipSpec spec = m_spec;
    spec.width = 17;
    spec.frames = 3;
    ASSERT_TRUE(WriteClip(m_folder.path() + "/second.mkv", spec));
    OpenReady();
    ZTVideoOpen("second.mkv");
    EXPECT_EQ(ZTVideoGetStatus(), kVideoPreparing);
    EXPECT_EQ(ZTVideoStatus(), -2);
    // The second may already know its size (17), or not yet (0).
    EXPECT_NE(ZTVideoW(), m_spec.width) << "the first video is gone";
    ASSERT_TRUE(PumpUntil([] { return ZTVideoGetStatus() == kVideoPlaying; }));
    EXPECT_EQ(ZTVideoW(), 17);
    EXPECT_EQ(TakeVideoEvents(), (std::vector<std::string>{"video_start", "video_start"}));
}

TEST_F(VideoTest, VolumeSetBeforeAnyOpenIsKept)
{
    ZTVideoSetVolume(0.25);
    EXPECT_EQ(ZTVideoGetVolume(), 0.25);
    OpenReady();
    EXPECT_EQ(ZTVideoGetVolume(), 0.25);
}

TEST_F(VideoTest, AFrameIsCopiedPixelForPixelLastColumnIncluded)
{
    OpenReady();
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(DrawUntilFrame(pixels, 0));
    for (int y = 0; y < m_spec.height; ++y)
        for (int x = 0; x < m_spec.width; ++x) {
            uint8_t want[4];
            PatternPixel(x, y, 0, m_spec.width, want);
            ASSERT_EQ(0, std::memcmp(want, &pixels[size_t(y * m_spec.width + x) * 4], 4)) << x << "," << y;
        }
}

TEST_F(VideoTest, TheCopyNeverWritesPastTheCallersSize)
{
    OpenReady();
    constexpr int kW = 4, kH = 2;
    std::vector<uint8_t> pixels(kW * kH * 4 + 64, 0xAB);
    ASSERT_TRUE(PumpUntil([&] { return ZTVideoDraw(pixels.data(), kW, kH); }));
    for (size_t i = kW * kH * 4; i < pixels.size(); ++i) ASSERT_EQ(pixels[i], 0xAB) << i;
    EXPECT_FALSE(ZTVideoDraw(pixels.data(), 0, 5));
}

TEST_F(VideoTest, SeekingMovesThePositionAndTheFrames)
{
    OpenReady();
    ZTVideoPause();
    ZTVideoSeekTo(1500);
    EXPECT_NEAR(ZTVideoGetPosition(), 1500, 0.01);
    std::vector<uint8_t> pixels;
    EXPECT_TRUE(DrawUntilFrame(pixels, 15));
    ZTVideoResume();
    g_clock += 0.5;
    EXPECT_NEAR(ZTVideoGetPosition(), 2000, 0.01);
    EXPECT_TRUE(DrawUntilFrame(pixels, 20));
}

// A clip whose stamps start at 100 s: positions count from its first frame,
// back and forth.
TEST_F(VideoTest, SeeksCountFromWhereTheMediaStarts)
{
    ClipSpec spec = m_spec;
    spec.firstStamp = 1000;
    ASSERT_TRUE(WriteClip(m_folder.path() + "/late.mkv", spec));
    ZTVideoOpen("late.mkv");
    ASSERT_TRUE(PumpUntil([] { return ZTVideoGetStatus() == kVideoPlaying; }));
    ZTVideoPause();
    std::vector<uint8_t> pixels;
    for (int frame : {0, 20, 5, 12}) {
        SCOPED_TRACE(frame);
        ZTVideoSeekTo(frame * 100);
        EXPECT_TRUE(DrawUntilFrame(pixels, frame));
        EXPECT_NEAR(ZTVideoGetPosition(), frame * 100, 0.01);
    }
}

TEST_F(VideoTest, LoopingRestartsAndTheEndWithoutItClosesWithTheEndEvent)
{
    OpenReady();
    TakeVideoEvents();
    ZTVideoEnableLoop(0.5);
    EXPECT_EQ(ZTVideoIsLooping(), 1);
    g_clock += 3;
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(PumpUntil([] { return ZTVideoGetPosition() < 1000; })) << "the end seeks to the start";
    EXPECT_EQ(ZTVideoGetStatus(), kVideoPlaying);
    EXPECT_TRUE(TakeVideoEvents().empty());
    EXPECT_TRUE(DrawUntilFrame(pixels, 0));

    ZTVideoEnableLoop(0.49);
    EXPECT_EQ(ZTVideoIsLooping(), 0);
    g_clock += 3;
    ASSERT_TRUE(PumpUntil([] { return ZTVideoGetStatus() == kVideoClosed; }));
    EXPECT_EQ(ZTVideoStatus(), -2);
    EXPECT_EQ(TakeVideoEvents(), std::vector<std::string>{"video_end"});
}

// The events come oldest first.
TEST_F(VideoTest, AClipPlayedThroughReportsItsStartThenItsEnd)
{
    OpenReady();
    g_clock += 3;
    ASSERT_TRUE(PumpUntil([] { return ZTVideoGetStatus() == kVideoClosed; }));
    EXPECT_EQ(TakeVideoEvents(), (std::vector<std::string>{"video_start", "video_end"}));
}

TEST_F(VideoTest, DrawKeepsASurfaceOfTheVideosSizeAndReleasesItAfterTheEnd)
{
    ZTRValue none = CallBuiltin("video_draw");
    EXPECT_EQ(Reals(none), (std::vector<double>{-2, -1, -1}));
    EXPECT_EQ(GR_Surface_Count(), 0) << "nothing is made before a video plays";

    ConsoleCopy console;
    OpenReady();
    std::vector<double> drawn;
    ASSERT_TRUE(PumpUntil([&] {
        ZTRValue result = CallBuiltin("video_draw");
        drawn = Reals(result);
        return drawn[0] == 0;
    }));
    const std::string log = console.Text();
    EXPECT_NE(log.find("Surface Created!!! "), std::string::npos);
    EXPECT_NE(log.find("W: 33 H: 18"), std::string::npos) << "1x1 first, then the video's size";
    EXPECT_NE(log.find("size: 2376"), std::string::npos);
    const int surface = int(drawn[1]);
    EXPECT_EQ(surface, int(VideoPlayer_surface));
    EXPECT_EQ(GR_Surface_Get_Width(surface), m_spec.width);
    EXPECT_EQ(GR_Surface_Get_Height(surface), m_spec.height);
    EXPECT_EQ(GR_Surface_Count(), 1);
    const Pixels row = Read(surface, 0, 0, m_spec.width, 1);
    uint8_t want[4];
    PatternPixel(m_spec.width - 1, 0, 0, m_spec.width, want);
    uint32_t packed = 0;
    std::memcpy(&packed, want, 4);
    EXPECT_EQ(row.at(size_t(m_spec.width - 1)), packed) << "the last column reaches the surface";

    ZTRValue again = CallBuiltin("video_draw");
    EXPECT_EQ(int(Reals(again)[1]), surface) << "the same size makes nothing new";

    g_clock += 3;
    ASSERT_TRUE(PumpUntil([] { return ZTVideoGetStatus() == kVideoClosed; }));
    ZTRValue after = CallBuiltin("video_draw");
    EXPECT_EQ(Reals(after), (std::vector<double>{-2, -1, -1}));
    EXPECT_FALSE(GR_Surface_Exists(surface));
    EXPECT_EQ(VideoPlayer_buffer, -1);
}

// A script may shrink or delete the frame buffer between draws; the next draw
// must not write past it.
TEST_F(VideoTest, DrawSurvivesAScriptShrinkingOrDeletingTheFrameBuffer)
{
    struct Case {
        const char* name;
        std::vector<ZTRValue> (*args)(double id);
    };
    const Case cases[] = {
        {"buffer_resize", [](double id) { return std::vector<ZTRValue>{ZTRValue(id), ZTRValue(4.0)}; }},
        {"buffer_delete", [](double id) { return std::vector<ZTRValue>{ZTRValue(id)}; }},
    };
    OpenReady();
    ASSERT_TRUE(PumpUntil([&] {
        ZTRValue result = CallBuiltin("video_draw");
        return Reals(result)[0] == 0 && VideoPlayer_w == m_spec.width;
    }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallBuiltin(c.name, c.args(VideoPlayer_buffer));
        ZTRValue result = CallBuiltin("video_draw");
        EXPECT_EQ(Reals(result)[0], 0);
        const IBuffer* buffer = GetIBuffer(int(VideoPlayer_buffer));
        ASSERT_NE(buffer, nullptr);
        EXPECT_GE(buffer->GetSize(), m_spec.width * m_spec.height * 4);
    }
}

// A script that deletes a buffer id twice frees the frame buffer that took
// the id in between, and its next buffer may take the id again: the frames
// never go into that buffer, and the end of the video never frees it.
TEST_F(VideoTest, AStaleDeleteLeavesTheScriptsNextBufferAlone)
{
    OpenReady();
    ASSERT_TRUE(PumpUntil([&] {
        ZTRValue result = CallBuiltin("video_draw");
        return Reals(result)[0] == 0 && VideoPlayer_w == m_spec.width;
    }));
    const double frames = VideoPlayer_buffer;
    CallBuiltin("buffer_delete", {ZTRValue(frames)});
    const int size = m_spec.width * m_spec.height * 4;
    const ZTRValue mine = CallBuiltin("buffer_create", {ZTRValue(double(size)), ZTRValue(0.0), ZTRValue(1.0)});
    ASSERT_EQ(mine.val, frames) << "the lowest free id is taken again";
    IBuffer* own = GetIBuffer(int(mine.val));
    std::memset(own->GetData(), 0xAB, size_t(size));

    ZTRValue result = CallBuiltin("video_draw");
    EXPECT_EQ(Reals(result)[0], 0);
    EXPECT_NE(VideoPlayer_buffer, mine.val) << "the frames went to a buffer of their own";
    EXPECT_EQ(std::count(own->GetData(), own->GetData() + size, 0xAB), size) << "the script's bytes are untouched";

    g_clock += 3;
    ASSERT_TRUE(PumpUntil([] { return ZTVideoGetStatus() == kVideoClosed; }));
    CallBuiltin("video_draw");
    EXPECT_EQ(VideoPlayer_buffer, -1);
    EXPECT_EQ(GetIBuffer(int(mine.val)), own) << "released with the video: its own buffer, not the script's";
    FreeIBuffer(int(mine.val));
}

// On an output the sound's pace times the clip; with none the clock does,
// and sound that has nowhere to go never holds the pictures up (the clip's
// sound is longer than what is decoded ahead).
TEST_F(VideoTest, AClipWithSoundPlaysToItsEndWithOrWithoutAnOutput)
{
    struct Case {
        const char* driver;
        int frames;
    };
    const Case kCases[] = {{"dummy", 5}, {"no-such-driver", 25}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.driver);
        ScopedEnv driver("SDL_AUDIODRIVER", c.driver);
        ClipSpec spec = m_spec;
        spec.sound = true;
        spec.frames = c.frames;
        ASSERT_TRUE(WriteClip(m_folder.path() + "/sound.mkv", spec));
        OpenReady("sound.mkv");
        ZTVideoSetVolume(0.5);
        g_clock += 3;
        EXPECT_TRUE(PumpUntil([] { return ZTVideoGetStatus() == kVideoClosed; }));
    }
}

// The sound goes to a disk "device" that takes 40 ms to play every 21 ms of
// it, so its clock and the wall clock part at once. Through a pause and a
// seek, the picture shown and the sound last handed out (both carrying their
// own times) stay with the position, and the sound takes up where the pause
// and the seek left it.
TEST_F(VideoTest, PicturesKeepToTheSoundThroughAPauseAndASeek)
{
    const std::string raw = m_folder.path() + "/out.raw";
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    ScopedEnv file("SDL_DISKAUDIOFILE", raw);
    ScopedEnv delay("SDL_DISKAUDIODELAY", "40");
    Host_Video_SetClock(nullptr);
    ClipSpec spec = m_spec;
    spec.sound = true;
    ASSERT_TRUE(WriteClip(m_folder.path() + "/tone.mkv", spec));
    std::vector<uint8_t> pixels(size_t(spec.width) * spec.height * 4);
    auto playTo = [&](double ms) {
        return PumpUntil([&] {
            ZTVideoDraw(pixels.data(), spec.width, spec.height);
            return ZTVideoGetPosition() >= ms;
        });
    };
    struct Stop {
        double position = 0;
        size_t written = 0;  // samples in the file once the pause is heard
        int sound = -1;      // the time of the last sound before it
    };
    auto pauseAndCheck = [&] {
        WatchStep("the player to pause");
        ZTVideoPause();
        Stop stop;
        stop.position = ZTVideoGetPosition();
        EXPECT_TRUE(ZTVideoDraw(pixels.data(), spec.width, spec.height));
        EXPECT_NEAR(FrameOf(pixels.data()) * 100 + 50, stop.position, 50.01) << "the picture of the position";
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        EXPECT_EQ(ZTVideoGetPosition(), stop.position) << "a paused clock stands";
        const std::vector<float> out = ReadRaw<float>(raw);
        stop.written = out.size();
        for (size_t i = out.size(); i-- > 0 && stop.sound < 0;) stop.sound = ToneTimeOf(out[i]);
        // The last block handed out may run up to 21 ms past the position.
        EXPECT_NEAR(stop.sound, stop.position, 30) << "the sound of the position";
        return stop;
    };

    ZTVideoOpen("tone.mkv");
    ASSERT_TRUE(PumpUntil([] { return ZTVideoGetStatus() == kVideoPlaying; }));
    ASSERT_TRUE(playTo(400));
    const Stop first = pauseAndCheck();
    WatchStep("the player to resume");
    ZTVideoResume();
    ASSERT_TRUE(playTo(first.position + 300));
    WatchStep("the player to take the seek");
    ZTVideoSeekTo(1500);
    ASSERT_TRUE(PumpUntil([&] { return ZTVideoDraw(pixels.data(), spec.width, spec.height) && FrameOf(pixels.data()) == 15; }));
    ASSERT_TRUE(playTo(1800));
    const Stop second = pauseAndCheck();
    WatchStep("the player to close");
    ZTVideoClose();

    const std::vector<float> out = ReadRaw<float>(raw);
    ASSERT_GE(out.size(), second.written);
    int resumed = -1;
    for (size_t i = first.written; i < out.size() && resumed < 0; ++i) resumed = ToneTimeOf(out[i]);
    EXPECT_GE(resumed, first.sound);
    EXPECT_LE(resumed, first.sound + 10) << "the sound goes on from the pause";
    int sought = -1;
    for (size_t i = first.written; i < out.size() && sought < 1500; ++i) sought = ToneTimeOf(out[i]);
    EXPECT_EQ(sought, 1500) << "the sound starts again at the seek's target";
}

TEST_F(VideoTest, MediaThatCannotOpenStaysPreparingAndSaysSo)
{
    ConsoleCopy console;
    ZTVideoOpen("missing.mkv");
    ASSERT_TRUE(PumpUntil([&] { return console.Text().find("Error attempting to play media") != std::string::npos; }));
    EXPECT_EQ(ZTVideoGetStatus(), kVideoPreparing);
    EXPECT_EQ(ZTVideoStatus(), -2);
    EXPECT_TRUE(TakeVideoEvents().empty());
}

// Names that lead out are refused on the console; a missing file is only missing.
TEST_F(VideoTest, MediaNamesStayInsideTheirRootsOrAreWebAddresses)
{
    const std::string inFolder = m_folder.path() + "/clip.mkv";
    const std::string saved = std::string(GetSavePrePend()) + "video_saved_" + std::to_string(getpid()) + ".mkv";
    std::filesystem::copy_file(inFolder, saved, std::filesystem::copy_options::overwrite_existing);
    struct Case {
        std::string name;
        std::string want;
    };
    const Case kCases[] = {
        {"clip.mkv", inFolder},
        {inFolder, inFolder},
        {saved, saved},
        {"http://127.0.0.1/a.mp4", "http://127.0.0.1/a.mp4"},
        {"https://example.invalid/a.mp4", "https://example.invalid/a.mp4"},
        {"../clip.mkv", ""},
        {"sub/../../clip.mkv", ""},
        {"/etc/passwd", ""},
        {"file:///etc/passwd", ""},
        {"concat:clip.mkv|clip.mkv", ""},
        {"rtmp://host/live", ""},
        {"missing.mkv", ""},
        {"", ""},
    };
    for (const Case& c : kCases) {
        ConsoleCopy console;
        EXPECT_EQ(VideoPlayback_Locate(c.name.c_str()), c.want) << c.name;
        const bool refused = c.want.empty() && c.name != "missing.mkv" && !c.name.empty();
        EXPECT_EQ(console.Text().find("is not opened") != std::string::npos, refused) << c.name;
    }
    std::filesystem::remove(saved);
}

// A playlist among the game's files may name only files inside the game and
// save folders: an entry that climbs out, names an absolute path elsewhere or
// goes through another protocol never plays (the refusals that reach the
// player's own check say so on the console), while one whose entries stay
// inside plays. A concatenation list's reader opens its entries without
// asking the player, so such a list plays nothing.
TEST_F(VideoTest, ListsAndPlaylistsReachOnlyFilesInsideTheRoots)
{
    const std::filesystem::path outsideFolder = m_folder.path() + "_outside";
    std::filesystem::create_directories(outsideFolder);
    struct Remove {
        std::filesystem::path path;
        ~Remove()
        {
            std::error_code error;
            std::filesystem::remove_all(path, error);
        }
    } removeOutside{outsideFolder};
    ClipSpec far = m_spec;
    far.width = 41;
    far.height = 23;
    const std::string outside = (outsideFolder / "far.mkv").string();
    ASSERT_TRUE(WriteClip(outside, far));
    const std::string climb = "../" + outsideFolder.filename().string() + "/far.mkv";
    const auto concat = [](const std::string& entry) { return "ffconcat version 1.0\nfile '" + entry + "'\n"; };
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(m_folder.path() + "/" + name, std::ios::binary) << text;
    };
    write("inner.m3u8", Playlist(outside));

    struct Case {
        const char* what;
        std::string name;  // written into the game folder
        std::string text;
        int width;         // the clip's that plays; 0: nothing does
        bool ours;         // the player's own check refuses it (the list's reader lets it through)
    };
    const Case kCases[] = {
        {"playlist naming a clip beside it", "a.m3u8", Playlist("clip.mkv"), m_spec.width, false},
        {"playlist naming an absolute path", "b.m3u8", Playlist(outside), 0, true},
        {"playlist climbing out", "c.m3u8", Playlist(climb), 0, true},
        {"playlist climbing out of a subfolder", "d.m3u8", Playlist("sub/../" + climb), 0, true},
        {"playlist naming a file URL", "e.m3u8", Playlist("file:" + outside), 0, true},
        {"playlist naming a relative file URL", "f.m3u8", Playlist("file:" + climb), 0, true},
        {"playlist naming a web address", "g.m3u8", Playlist("http://127.0.0.1:9/far.mkv"), 0, true},
        {"playlist naming an encrypted file", "h.m3u8", Playlist("crypto+file:" + outside), 0, true},
        {"playlist naming part of a file", "i.m3u8", Playlist("subfile,,start,0,end,0,,:" + outside), 0, false},
        {"playlist naming a playlist that names a path", "j.m3u8",
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000\ninner.m3u8\n", 0, true},
        {"list naming a clip beside it", "k.ffconcat", concat("clip.mkv"), 0, false},
        {"list naming an absolute path", "l.ffconcat", concat(outside), 0, false},
        {"list climbing out", "m.ffconcat", concat(climb), 0, false},
        {"list naming part of a file", "n.ffconcat", concat("subfile,,start,0,end,0,,:" + outside), 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        write(c.name, c.text);
        ConsoleCopy console;
        ASSERT_TRUE(OpenUntilPlayingOrFailed(c.name, console));
        if (c.width != 0) {
            EXPECT_EQ(ZTVideoGetStatus(), kVideoPlaying);
            EXPECT_EQ(ZTVideoW(), c.width);
        } else {
            EXPECT_EQ(ZTVideoGetStatus(), kVideoPreparing) << "playing a clip " << ZTVideoW() << " wide";
            EXPECT_EQ(ZTVideoStatus(), -2);
            EXPECT_EQ(console.Text().find("is not opened") != std::string::npos, c.ours) << console.Text();
        }
        ZTVideoClose();
        TakeVideoEvents();
    }
}

// Media opened from a web address reach only other web addresses: a web
// playlist's entry that names a local file is refused.
TEST_F(VideoTest, WebMediaReachOnlyTheWeb)
{
    test_support::TestHttpServer server;
    ASSERT_TRUE(server.Running());
    std::ifstream clip(m_clip, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(clip)), std::istreambuf_iterator<char>());
    const auto route = [&](const std::string& target, const std::string& body, const char* type) {
        test_support::TestHttpServer::Response response;
        response.headers = {{"Content-Type", type}};
        response.body = body;
        server.Route(target, response);
    };
    route("/clip.mkv", bytes, "video/x-matroska");
    route("/near.m3u8", Playlist("clip.mkv"), "application/vnd.apple.mpegurl");
    route("/local.m3u8", Playlist("file:" + m_clip), "application/vnd.apple.mpegurl");
    struct Case {
        const char* target;
        bool plays;
    } const kCases[] = {{"/clip.mkv", true}, {"/near.m3u8", true}, {"/local.m3u8", false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.target);
        ConsoleCopy console;
        ASSERT_TRUE(OpenUntilPlayingOrFailed(server.Url(c.target), console));
        EXPECT_EQ(ZTVideoGetStatus(), c.plays ? kVideoPlaying : kVideoPreparing);
        EXPECT_EQ(console.Text().find("is not opened") != std::string::npos, !c.plays) << console.Text();
        ZTVideoClose();
        TakeVideoEvents();
    }
}

}  // namespace
