// Every built-in that writes into the save area, run in a game started from
// an absolute game path, in the three ways the game's folder and the save
// folder ($XDG_DATA_HOME/<bundle id>) lie: apart, the save folder inside the
// game's folder, and the game's folder inside the save folder (a game
// expanded from a package). A plain name, a name with folders and absolute
// names each land in one file, where the name says, and are read back by it.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Run/Run_Async.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "host/host_http.h"
#include "macos/Mac_Paths.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "rooms/window_rooms_fixture.h"
#include "support/builtin_call.h"
#include "support/http_pump.h"
#include "support/http_server.h"
#include "support/one_drawer_game.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/zip_maker.h"

namespace save_area_sweep {
namespace {

using test_support::CallBuiltin;
using test_support::Str;
namespace fs = std::filesystem;

constexpr const char* kBytes = "sweep";

ZTRValue N(double d) { return ZTRValue(d); }
double Real(const char* name, std::vector<ZTRValue> args) { return CallBuiltin(name, std::move(args)).val; }

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The files under a folder whose names end in the given text.
std::vector<std::string> FilesNamed(const std::string& folder, const std::string& tail)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        const std::string path = entry.path().string();
        if (entry.is_regular_file() && path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0)
            found.push_back(path);
    }
    return found;
}

enum class Layout { kApart, kSaveInsideGame, kGameInsideSave };

std::string LayoutName(const ::testing::TestParamInfo<Layout>& info)
{
    switch (info.param) {
    case Layout::kApart: return "Apart";
    case Layout::kSaveInsideGame: return "SaveFolderInsideTheGamesFolder";
    case Layout::kGameInsideSave: return "GamesFolderInsideTheSaveFolder";
    }
    return "";
}

class SaveAreaSweep : public rooms_test::WindowRoomsTest, public ::testing::WithParamInterface<Layout> {
protected:
    void SetUp() override
    {
        WindowRoomsTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(m_server.Running());
        macRunnerDelegate = &m_delegate;
        TestHttpServer::Response body;
        body.body = kBytes;
        m_server.Route("/sweep", body);

        // As start-up leaves them after "-game <game folder>/game.dat".
        fs::create_directories(m_gameFolder);
        m_savedWorkingDirectory = g_pWorkingDirectory;
        g_pWorkingDirectory = nullptr;
        ZTFree(g_pGameName);
        g_pGameName = ZTStrDup((m_gameFolder + "/game.dat").c_str());
        g_InitFilePathBuffer = false;
        SetWorkingDirectory();
        ASSERT_EQ(std::string(GetSavePrePend()), m_save);
        ASSERT_EQ(std::string(g_pWorkingDirectory), m_gameFolder + "/");

        gamedata::GameDataWriter w;
        test_support::MakeOneDrawerGame(w, "obj_sweep", "rm_sweep", 64, 64);
        Load(w);
        g_DeviceWidth = g_DeviceHeight = 64;
        g_ClientWidth = g_ClientHeight = 64;
        GR_SaveRenderStates();
        Start();
        Frames(1);
    }

    void TearDown() override
    {
        if (!IsSkipped()) {
            RunUntil([] { return Host_Http_Active() == 0; });
            macRunnerDelegate = nullptr;
            ZTFree(g_pWorkingDirectory);
            g_pWorkingDirectory = m_savedWorkingDirectory;
            ZTFree(g_pGameName);
            g_pGameName = nullptr;
            g_InitFilePathBuffer = false;
        }
        WindowRoomsTest::TearDown();
    }

    // Pumps the client and runs frames until done() holds; false after ten seconds.
    template <typename Done> bool RunUntil(Done done)
    {
        return test_support::PumpHttpUntil(done, [this] { Frames(1); });
    }

    // The regular files under the root folder, but those given.
    std::vector<std::string> FilesLeft(const std::vector<std::string>& kept) const
    {
        std::vector<std::string> left;
        for (const auto& entry : fs::recursive_directory_iterator(m_root.path()))
            if (entry.is_regular_file() && std::find(kept.begin(), kept.end(), entry.path().string()) == kept.end())
                left.push_back(entry.path().string());
        return left;
    }

    static std::string GameFolder(Layout layout, const std::string& root)
    {
        if (layout == Layout::kGameInsideSave) return root + "/data/" + Mac_BundleIdentifier() + "/game/assets";
        return root + "/games/mine";
    }
    static std::string DataFolder(Layout layout, const std::string& root)
    {
        return layout == Layout::kSaveInsideGame ? GameFolder(layout, root) + "/data" : root + "/data";
    }

    using TestHttpServer = test_support::TestHttpServer;
    TestHttpServer m_server;
    Mac_RunnerAppDelegate m_delegate;
    TempFolder m_root;
    std::string m_gameFolder = GameFolder(GetParam(), m_root.path());
    std::string m_data = DataFolder(GetParam(), m_root.path());
    std::string m_save = m_data + "/" + Mac_BundleIdentifier() + "/";
    // The save folder's own path below the save folder when the save folder
    // lies in the game's folder: the game's folder is rebased first, so an
    // absolute name in the save folder is a name of the game's folder there.
    std::string m_saveAgain = GetParam() == Layout::kSaveInsideGame ? m_save.substr(m_gameFolder.size() + 1) : "";
    ScopedEnv m_xdg{"XDG_DATA_HOME", m_data};
    char* m_savedWorkingDirectory = nullptr;
};

TEST_P(SaveAreaSweep, EveryWriterPutsItsFileWhereItsNameSaysAndItsReaderFindsIt)
{
    // What a writer left at a path on disk: its own bytes, or for pictures
    // and saved games that there is one.
    using Check = std::function<bool(const std::string& path)>;
    const Check same = [](const std::string& path) { return Read(path) == kBytes; };
    const Check picture = [](const std::string& path) {
        const std::string file = Read(path);
        int w = 0, h = 0;
        const bool decoded = !file.empty() && ReadPNGFile(file.data(), uint32_t(file.size()), &w, &h, false) != nullptr;
        if (decoded) FreePNGFile();
        return decoded && w > 0 && h > 0;
    };
    const Check ini = [](const std::string& path) { return Read(path).find("key=\"sweep\"") != std::string::npos; };
    const Check notEmpty = [](const std::string& path) { return !Read(path).empty(); };

    // Whether a script reading by a name gets back what was written.
    using Reader = std::function<bool(const char* name)>;
    const Reader text = [](const char* name) {
        const double f = Real("file_text_open_read", {Str(name)});
        if (f < 0) return false;
        const std::string got = test_support::TextOf(CallBuiltin("file_text_read_string", {N(f)}));
        CallBuiltin("file_text_close", {N(f)});
        return got == kBytes;
    };
    const Reader binary = [](const char* name) {
        const double f = Real("file_bin_open", {Str(name), N(0)});
        if (f < 0) return false;
        std::string got;
        for (size_t i = 0; i < std::strlen(kBytes); ++i) got += char(Real("file_bin_read_byte", {N(f)}));
        CallBuiltin("file_bin_close", {N(f)});
        return got == kBytes;
    };
    const Reader buffer = [](const char* name) {
        const double b = Real("buffer_load", {Str(name)});
        if (b < 0) return false;
        const ZTRValue first = CallBuiltin("buffer_peek", {N(b), N(0), N(eBuffer_U8)});
        const bool same = Real("buffer_get_size", {N(b)}) == double(std::strlen(kBytes)) &&
                          (first.kind & MASK_KIND_RVALUE) == VALUE_INT32 && first.v32 == kBytes[0];
        CallBuiltin("buffer_delete", {N(b)});
        return same;
    };
    const Reader secureMap = [](const char* name) {
        const double map = Real("ds_map_secure_load", {Str(name)});
        if (map < 0) return false;
        const std::string got = test_support::TextOf(CallBuiltin("ds_map_find_value", {N(map), Str("key")}));
        CallBuiltin("ds_map_destroy", {N(map)});
        return got == kBytes;
    };
    const Reader iniFile = [](const char* name) {
        CallBuiltin("ini_open", {Str(name)});
        const std::string got =
            test_support::TextOf(CallBuiltin("ini_read_string", {Str("section"), Str("key"), Str("")}));
        CallBuiltin("ini_close", {});
        return got == kBytes;
    };
    const Reader image = [](const char* name) {
        const double s = Real("sprite_add", {Str(name), N(1), N(0), N(0), N(0), N(0)});
        const bool loaded = s >= 0 && Real("sprite_get_width", {N(s)}) > 0;
        if (s >= 0) CallBuiltin("sprite_delete", {N(s)});
        return loaded;
    };
    const Reader exists = [](const char* name) { return CallBuiltin("file_exists", {Str(name)}).val != 0; };

    const int surface = int(Real("surface_create", {N(4), N(4)}));
    const int sprite = int(Real("sprite_create_from_surface", {N(surface), N(0), N(0), N(4), N(4), N(0), N(0), N(0), N(0)}));
    // The archive and the file copied are named alone: in the save folder in every layout.
    m_root.Write("zip/archive.zip", test_support::ZipOf(m_root.path(), {{"entry.dat", kBytes}}));
    const std::string archive = m_save + "archive.zip";
    fs::copy_file(m_root / "zip/archive.zip", archive);
    const std::string source = m_save + "source.dat";
    std::ofstream(source, std::ios::binary) << kBytes;

    struct Writer {
        const char* name;
        std::function<void(const char* file)> write;
        Check check;
        Reader read;
        const char* ext = ".dat";
        const char* under = "";  // the folder of the save area the writer puts names in
        const char* entry = "";  // the file inside the folder the name names
    };
    const Writer kWriters[] = {
        {"file_text", [](const char* file) {
             const double f = Real("file_text_open_write", {Str(file)});
             CallBuiltin("file_text_write_string", {N(f), Str(kBytes)});
             CallBuiltin("file_text_close", {N(f)});
         }, same, text},
        {"file_text_append", [](const char* file) {
             const double f = Real("file_text_open_append", {Str(file)});
             CallBuiltin("file_text_write_string", {N(f), Str(kBytes)});
             CallBuiltin("file_text_close", {N(f)});
         }, same, text},
        {"file_copy", [](const char* file) { CallBuiltin("file_copy", {Str("source.dat"), Str(file)}); }, same, text},
        {"file_bin", [](const char* file) {
             const double f = Real("file_bin_open", {Str(file), N(1)});
             for (const char* c = kBytes; *c != '\0'; ++c) CallBuiltin("file_bin_write_byte", {N(f), N(*c)});
             CallBuiltin("file_bin_close", {N(f)});
         }, same, binary},
        {"buffer_save", [](const char* file) {
             const double b = Real("buffer_create", {N(0), N(eBuffer_Format_Grow), N(1)});
             CallBuiltin("buffer_write", {N(b), N(eBuffer_Text), Str(kBytes)});
             CallBuiltin("buffer_save", {N(b), Str(file)});
             CallBuiltin("buffer_delete", {N(b)});
         }, same, buffer},
        {"buffer_save_async", [this](const char* file) {
             const double b = Real("buffer_create", {N(0), N(eBuffer_Format_Grow), N(1)});
             CallBuiltin("buffer_write", {N(b), N(eBuffer_Text), Str(kBytes)});
             CallBuiltin("buffer_save_async", {N(b), Str(file), N(0), N(-1)});
             Frames(1);
             CallBuiltin("buffer_delete", {N(b)});
         }, same, buffer, ".dat", "default/"},
        {"buffer_async_group", [this](const char* file) {
             const double b = Real("buffer_create", {N(0), N(eBuffer_Format_Grow), N(1)});
             CallBuiltin("buffer_write", {N(b), N(eBuffer_Text), Str(kBytes)});
             CallBuiltin("buffer_async_group_begin", {Str("slot")});
             CallBuiltin("buffer_save_async", {N(b), Str(file), N(0), N(-1)});
             CallBuiltin("buffer_async_group_end", {});
             Frames(1);
             CallBuiltin("buffer_delete", {N(b)});
         }, same, buffer, ".dat", "slot/"},
        {"ds_map_secure_save", [](const char* file) {
             const double map = Real("ds_map_create", {});
             CallBuiltin("ds_map_add", {N(map), Str("key"), Str(kBytes)});
             CallBuiltin("ds_map_secure_save", {N(map), Str(file)});
             CallBuiltin("ds_map_destroy", {N(map)});
         }, notEmpty, secureMap},
        {"ini", [](const char* file) {
             CallBuiltin("ini_open", {Str(file)});
             CallBuiltin("ini_write_string", {Str("section"), Str("key"), Str(kBytes)});
             CallBuiltin("ini_close", {});
         }, ini, iniFile},
        {"game_save", [](const char* file) { CallBuiltin("game_save", {Str(file)}); }, notEmpty, exists},
        {"screen_save", [](const char* file) { CallBuiltin("screen_save", {Str(file)}); }, picture, image, ".png"},
        {"surface_save", [&](const char* file) { CallBuiltin("surface_save", {N(surface), Str(file)}); }, picture,
         image, ".png"},
        {"sprite_save", [&](const char* file) { CallBuiltin("sprite_save", {N(sprite), N(0), Str(file)}); }, picture,
         image, ".png"},
        {"sprite_save_strip", [&](const char* file) { CallBuiltin("sprite_save_strip", {N(sprite), Str(file)}); },
         picture, image, ".png"},
        {"http_get_file", [this](const char* file) {
             CallBuiltin("http_get_file", {Str(m_server.Url("/sweep").c_str()), Str(file)});
             // The body is written as the step after its arrival reports it.
             EXPECT_TRUE(RunUntil([] { return Host_Http_Active() == 0; })) << "the download ended";
             Frames(2);
         }, same, text},
        {"zip_unzip", [&](const char* folder) { CallBuiltin("zip_unzip", {Str("archive.zip"), Str(folder)}); }, same,
         text, ".dat", "", "/entry.dat"},
    };

    for (const Writer& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        const std::string base = std::string(writer.name) + writer.ext;
        struct Name {
            const char* form;
            std::string name;
            std::string lands;  // the path below the save area's folder of the writer; "" for nowhere
        };
        const Name kNames[] = {
            {"a plain name", "plain_" + base, "plain_" + base},
            {"a name with folders", "deep/er/" + base, "deep/er/" + base},
            {"an absolute name in the game's folder", m_gameFolder + "/abs_" + base, "abs_" + base},
            {"an absolute name in the save folder", m_save + "kept/" + base, m_saveAgain + "kept/" + base},
            {"an absolute name elsewhere", m_root / ("elsewhere/" + base), ""},
        };
        for (const Name& n : kNames) {
            SCOPED_TRACE(n.form);
            ZTErrorCapture refusals;  // a refused name fails as scripts see it fail
            writer.write(n.name.c_str());
            const bool grouped = writer.under[0] != '\0';
            const std::string named = n.name + writer.entry;
            if (n.lands.empty() && !grouped) {
                // Outside both roots the sandbox refuses the name: no file anywhere.
                EXPECT_FALSE(fs::exists(named)) << named;
                EXPECT_FALSE(writer.read(named.c_str()));
                continue;
            }
            // An asynchronous save puts its names in a folder of its own, an
            // absolute one included, so even one from elsewhere stays in it.
            const std::string below = grouped && n.name[0] == '/' ? fs::path(n.name).relative_path().string() : n.lands;
            const std::string expected = m_save + writer.under + below + writer.entry;
            EXPECT_TRUE(writer.check(expected)) << "expected at " << expected;
            EXPECT_EQ(FilesNamed(m_root.path(), base + writer.entry), std::vector<std::string>{expected})
                << "one file, nowhere else";
            // Read by the name it was written by; a grouped save by its name in the save area.
            const std::string groupedName = writer.under + below;
            EXPECT_TRUE(writer.read(grouped ? groupedName.c_str() : named.c_str())) << "read back";
            fs::remove(expected);
        }
        // Nothing else was written: no file at a doubled path, none in a stray folder.
        const std::vector<std::string> left = FilesLeft({archive, m_root / "zip/archive.zip", source});
        EXPECT_EQ(left, std::vector<std::string>{}) << "files left by " << writer.name;
        for (const std::string& path : left) fs::remove(path);
    }
    CallBuiltin("sprite_delete", {N(sprite)});
    CallBuiltin("surface_free", {N(surface)});
}

// A file found only in the game's folder and opened to write is written to its
// place in the save area, the game's own copy left as it was.
TEST_P(SaveAreaSweep, AFileOfTheGamesFolderIsWrittenBackToItsPlaceInTheSaveArea)
{
    std::ofstream(m_gameFolder + "/bundled.dat", std::ios::binary) << "bundle";
    std::ofstream(m_gameFolder + "/bundled.txt", std::ios::binary) << "bundle";
    const double bin = Real("file_bin_open", {Str("bundled.dat"), N(2)});
    ASSERT_GE(bin, 0);
    CallBuiltin("file_bin_seek", {N(bin), N(6)});
    CallBuiltin("file_bin_write_byte", {N(bin), N('!')});
    CallBuiltin("file_bin_close", {N(bin)});
    const double text = Real("file_text_open_append", {Str("bundled.txt")});
    ASSERT_GE(text, 0);
    CallBuiltin("file_text_write_string", {N(text), Str("!")});
    CallBuiltin("file_text_close", {N(text)});
    for (const char* name : {"bundled.dat", "bundled.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Read(m_save + name), "bundle!");
        EXPECT_EQ(Read(m_gameFolder + "/" + name), "bundle");
        EXPECT_EQ(FilesNamed(m_root.path(), name).size(), 2u) << "the game's and the save area's";
    }
    // Rewritten, the file of the game's folder still goes to the save area.
    fs::remove(m_save + "bundled.txt");
    const double again = Real("file_bin_open", {Str("bundled.txt"), N(0)});
    ASSERT_GE(again, 0);
    CallBuiltin("file_bin_rewrite", {N(again)});
    CallBuiltin("file_bin_write_byte", {N(again), N('?')});
    CallBuiltin("file_bin_close", {N(again)});
    EXPECT_EQ(Read(m_save + "bundled.txt"), "?");
    EXPECT_EQ(Read(m_gameFolder + "/bundled.txt"), "bundle");
}

// A profile dump named without folders is written in the save folder, once.
TEST_P(SaveAreaSweep, AProfileDumpNamedAloneLandsInTheSaveFolder)
{
    g_Profiler.Init("profile.txt", 10);
    g_Profiler.ProfileDump();
    g_Profiler.Clean();
    EXPECT_EQ(FilesNamed(m_root.path(), "profile.txt"), std::vector<std::string>{m_save + "profile.txt"});
}

INSTANTIATE_TEST_SUITE_P(Layouts, SaveAreaSweep,
                         ::testing::Values(Layout::kApart, Layout::kSaveInsideGame, Layout::kGameInsideSave),
                         LayoutName);

}  // namespace
}  // namespace save_area_sweep
