// Name mapping onto the save area and the bundle, the sandbox and its
// whitelists, whole files, in-memory files and the path helpers.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Support/Support_Stream.h"
#include "files_fixture.h"
#include "host/host_defaults.h"
#include "support/memory_ceiling.h"

namespace {

using namespace files_test;

std::string SaveName(const char* name) { return LoadSave::SavePath(name); }
std::string BundleName(const char* name) { return LoadSave::BundlePath(name); }

class SaveAreaTest : public FilesTest {};

TEST_F(SaveAreaTest, NamesMapIntoTheTwoRoots)
{
    struct Case {
        std::string name;
        std::string save;    // "" = refused
        std::string bundle;
    };
    const Case kCases[] = {
        {"list.txt", m_save + "list.txt", m_game + "list.txt"},
        {"Constants.txt", m_save + "Constants.txt", m_game + "constants.txt"},
        {"sub/a b.txt", m_save + "sub/a b.txt", m_game + "sub/a_b.txt"},
        {"sub\\x.txt", m_save + "sub/x.txt", m_game + "sub/x.txt"},
        {m_game + "list.txt", m_save + "list.txt", m_game + "list.txt"},
        {m_save + "Deep/x.txt", m_save + "Deep/x.txt", ""},
        {"./sub/../list.txt", m_save + "list.txt", m_game + "list.txt"},
        {"../../../../../../etc/passwd", "", ""},
        {"..\\..\\..\\..\\..\\..\\etc\\passwd", "", ""},
        {"/etc/passwd", "", ""},
        {m_game + "../outside.txt", "", ""},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(SaveName(c.name.c_str()), c.save) << c.name;
        EXPECT_EQ(BundleName(c.name.c_str()), c.bundle) << c.name;
    }
    char out[8] = "x";
    EXPECT_EQ(LoadSave::_GetSaveFileName(out, sizeof out, nullptr), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(LoadSave::_GetSaveFileName(out, sizeof out, "a-long-name.txt"), 0);
    EXPECT_STREQ(out, "") << "a mapped path longer than the room given is refused, never cut";

    option_disablesandbox = true;
    EXPECT_EQ(SaveName("/etc/passwd"), "/etc/passwd");
    EXPECT_EQ(BundleName("/etc/passwd"), "/etc/passwd");
}

// The game's folder is rebased before a path is kept as one of the save
// folder, however the two lie: a plain name lands in the save folder itself,
// also for a game expanded into the save folder. Where one folder holds the
// other, a mapped path can be a name of the game's folder and map again to
// another file; callers therefore map each name once.
TEST_F(SaveAreaTest, NamesMapByTheGamesFolderFirstWhereverTheRootsLie)
{
    struct Layout {
        const char* name;
        std::string game, save;
        // Where the save folder's own path lands below the save folder: its
        // place in the game's folder when it lies there.
        std::string saveAgain;
    };
    const Layout kLayouts[] = {
        {"apart", m_root + "/game", m_root + "/save/id", ""},
        {"the save folder inside the game's", m_root + "/game", m_root + "/game/data/id", "data/id/"},
        {"the game inside the save folder", m_root + "/save/games/one", m_root + "/save", ""},
    };
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        FileRoots roots(layout.game, layout.save);
        const std::string save = layout.save + "/";
        struct Case {
            std::string name, mapped;
            std::string twice;  // the mapped path mapped again
        };
        const Case kCases[] = {
            {"shot.png", save + "shot.png", save + layout.saveAgain + "shot.png"},
            {"sub/got.txt", save + "sub/got.txt", save + layout.saveAgain + "sub/got.txt"},
            {layout.game + "/abs.txt", save + "abs.txt", save + layout.saveAgain + "abs.txt"},
            {save + "kept/x.txt", save + layout.saveAgain + "kept/x.txt",
             save + layout.saveAgain + layout.saveAgain + "kept/x.txt"},
            {"/elsewhere/x.txt", "", ""},
        };
        for (const Case& c : kCases) {
            const std::string once = SaveName(c.name.c_str());
            EXPECT_EQ(once, c.mapped) << c.name;
            if (!once.empty()) {
                EXPECT_EQ(SaveName(once.c_str()), c.twice) << c.name << " mapped twice";
            }
        }
    }
}

TEST_F(SaveAreaTest, WhitelistsMatchWholeComponents)
{
    AddToWhiteList(&g_pSaveWhitelist, "/x/dir", true);
    AddToWhiteList(&g_pSaveWhitelist, "/x/F.TXT", false);
    struct Case {
        const char* path;
        bool admitted;
    };
    const Case kCases[] = {{"/x/dir/f", true},  {"/x/dir", true},     {"/x/dir2/f", false},
                           {"/X/dir/f", false}, {"/x/f.txt", true},   {"/x/g.txt", false}};
    for (const Case& c : kCases) EXPECT_EQ(IsFilenameInWhiteList(g_pSaveWhitelist, c.path), c.admitted) << c.path;
    EXPECT_FALSE(IsDirectoryInWhitelist(g_pSaveWhitelist, "/x/f.txt"));
    EXPECT_TRUE(IsDirectoryInWhitelist(g_pSaveWhitelist, "/x/dir/deeper/f"));
    EXPECT_EQ(SaveName("/x/dir/f"), "/x/dir/f");
    EXPECT_EQ(BundleName("/x/dir/f"), "") << "the save list admits nothing to read";
}

TEST_F(SaveAreaTest, AnEmptyOrRootGameFolderAdmitsNothing)
{
    // Without a game name (the shut-down clears it) the game folder is the root.
    const std::string game = g_FilePathBuffer;
    const std::string outside = m_root + "/secret.txt";
    Put(outside, "secret");
    for (const char* prefix : {"/", "//", ""}) {
        SCOPED_TRACE(prefix);
        std::snprintf(g_FilePathBuffer, sizeof g_FilePathBuffer, "%s", prefix);
        EXPECT_FALSE(LoadSave::MayReach(outside.c_str()));
        EXPECT_FALSE(LoadSave::MayReach("/etc/passwd"));
        EXPECT_EQ(BundleName(outside.c_str()), "");
        EXPECT_TRUE(LoadSave::MayReach((m_save + "kept.txt").c_str())) << "the save folder still holds its files";
    }
    std::snprintf(g_FilePathBuffer, sizeof g_FilePathBuffer, "%s", game.c_str());
    // A folder granted to the program is no wider: the root admits nothing.
    AddToWhiteList(&g_pLoadWhitelist, "/", true);
    EXPECT_FALSE(IsFilenameInWhiteList(g_pLoadWhitelist, outside.c_str()));
    EXPECT_FALSE(IsDirectoryInWhitelist(g_pLoadWhitelist, m_root.c_str()));
}

TEST_F(SaveAreaTest, WholeFilesStayInsideTheRoots)
{
    ASSERT_TRUE(LoadSave::WriteFile("a/b/c.txt", "hello", 5, nullptr));
    EXPECT_EQ(Get(m_save + "a/b/c.txt"), "hello");
    int length = 0;
    char* block = LoadSave::ReadSaveFile("a/b/c.txt", &length);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(block[5], '\0');
    ZTFree(block);

    Put(m_game + "bundled.txt", "from the bundle");
    block = LoadSave::ReadBundleFile("Bundled.txt", &length);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(block, length), "from the bundle");
    ZTFree(block);
    EXPECT_TRUE(FileExists("bundled.txt"));

    // A path that exists as given is read as it stands only inside a root.
    Put(m_root + "/secret.txt", "secret");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(LoadSave::ReadBundleFile((m_root + "/secret.txt").c_str(), &length), nullptr);
    EXPECT_FALSE(LoadSave::WriteFile("../escape.txt", "x", 1, nullptr));
    EXPECT_EQ(LoadSave::_ReadFile(m_root.c_str(), &length), nullptr) << "a folder is no file";
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(Exists(m_game + "../escape.txt"));

    EXPECT_TRUE(LoadSave::RemoveSaveFile("a/b/c.txt"));
    EXPECT_FALSE(LoadSave::SaveFileExists("a/b/c.txt"));
}

// Attribute files claim a page from their end position and hold a few bytes:
// a whole-file read of one comes up short and reports only what it read.
TEST_F(SaveAreaTest, AShortReadReportsTheBytesRead)
{
    const char* path = "/sys/devices/system/cpu/online";
    std::FILE* probe = std::fopen(path, "rb");
    if (probe == nullptr) GTEST_SKIP() << "no attribute file to read short";
    char text[256];
    const size_t held = std::fread(text, 1, sizeof text, probe);
    std::fseek(probe, 0, SEEK_END);
    const long claimed = std::ftell(probe);
    std::fclose(probe);
    if (claimed <= long(held)) GTEST_SKIP() << "the attribute file reads whole";

    int length = -1;
    testing::internal::CaptureStdout();
    char* block = LoadSave::_ReadFile(path, &length);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("read underflow detected"), std::string::npos);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(length, int(held));
    EXPECT_EQ(std::string(block, size_t(length)), std::string(text, held));
    EXPECT_EQ(block[length], '\0');
    ZTFree(block);
}

TEST_F(SaveAreaTest, InMemoryFilesOpenAndWriteBackWhole)
{
    Put(m_save + "bom.txt", "\xEF\xBB\xBFtext");
    _ZTFILE* text = LoadSave::fopen((m_save + "bom.txt").c_str(), "rt");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(LoadSave::ftell(text), 3);
    LoadSave::fclose(text);
    _ZTFILE* raw = LoadSave::fopen((m_save + "bom.txt").c_str(), "r");
    EXPECT_EQ(LoadSave::ftell(raw), 0);
    LoadSave::fclose(raw);
    Put(m_save + "mark.txt", "\xEF\xBB\xBF");
    _ZTFILE* mark = LoadSave::fopen((m_save + "mark.txt").c_str(), "rt");
    EXPECT_TRUE(LoadSave::ztfeof(mark));
    LoadSave::fclose(mark);
    EXPECT_EQ(LoadSave::fopen((m_save + "missing.txt").c_str(), "r"), nullptr);

    Put(m_save + "keep.txt", "kept");
    LoadSave::fclose(LoadSave::fopen((m_save + "keep.txt").c_str(), "a"));
    EXPECT_EQ(Get(m_save + "keep.txt"), "kept");
    LoadSave::fclose(LoadSave::fopen((m_save + "keep.txt").c_str(), "w"));
    EXPECT_EQ(Get(m_save + "keep.txt"), "");

    _ZTFILE* out = LoadSave::fopen((m_save + "lines.txt").c_str(), "w");
    EXPECT_EQ(LoadSave::fputs(out, "a\nb\r\nc\n"), 9);
    EXPECT_EQ(LoadSave::fputs(out, ""), 0);
    EXPECT_FALSE(Exists(m_save + "lines.txt")) << "nothing reaches the disk before the close";
    EXPECT_TRUE(LoadSave::fclose(out));
    EXPECT_EQ(Get(m_save + "lines.txt"), "a\r\nb\r\nc\r\n");
}

TEST_F(SaveAreaTest, ReadingNumbersAndBytes)
{
    Put(m_save + "n.txt", "  12.5e2x\xFF");
    _ZTFILE* file = LoadSave::fopen((m_save + "n.txt").c_str(), "r");
    double value = -1;
    EXPECT_EQ(LoadSave::freadreal(file, &value), 6);
    EXPECT_EQ(value, 1250);
    EXPECT_EQ(LoadSave::fgetc(file), 'x');
    EXPECT_EQ(LoadSave::freadreal(file, &value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(LoadSave::fgetc(file), 0xFF) << "0xFF is a byte, not the end";
    EXPECT_EQ(LoadSave::fgetc(file), -1);
    EXPECT_EQ(LoadSave::ftell(file), 11) << "the end read moves one past the size";
    EXPECT_TRUE(LoadSave::ztfeof(file));
    LoadSave::fclose(file);
}

TEST_F(SaveAreaTest, PathHelpers)
{
    std::string deep = m_root + "/a/b/c/";
    ASSERT_TRUE(ForceDirectories(deep.data()));
    EXPECT_TRUE(DirectoryExists((m_root + "/a/b/c").c_str()));
    EXPECT_EQ(std::string(deep.c_str()), m_root + "/a/b/c");

    struct Case {
        char* (*helper)(const char*);
        const char* path;
        const char* expected;
    };
    const Case kCases[] = {
        {ExtractFileExt, "dir.old/file", ".old/file"}, {ExtractFileExt, "plain", ""},
        {ExtractFileName, "a\\b/c.txt", "c.txt"},       {ExtractFileName, "c.txt", "c.txt"},
        {ExtractFileDrive, "/x/y", "/x/y"},
    };
    for (const Case& c : kCases) {
        char* out = c.helper(c.path);
        EXPECT_STREQ(out, c.expected) << c.path;
        ZTFree(out);
    }
    EXPECT_TRUE(IsPathDelimiter("a/b", 1));
    EXPECT_FALSE(IsPathDelimiter("/ab", 0));

    setenv("TMPDIR", m_root.c_str(), 1);
    char* folder = File_TempDir();
    EXPECT_EQ(std::string(folder), m_root + "/");
    char* name = File_TempFile(".tmp");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name).rfind(m_root + "/a", 0), 0u);
    EXPECT_FALSE(Exists(name));
    ZTFree(folder);
    ZTFree(name);
    unsetenv("TMPDIR");
}

TEST_F(SaveAreaTest, BuffersSaveAndLoadThroughTheSaveArea)
{
    Buffer_Standard out(0, eBuffer_Format_Grow, 1);
    out.Write("BUFF\x01\0\0\0\x02\0\0\0\x03\0\0\0\x04\0\0\0", 1, 20);
    ASSERT_TRUE(out.Save("data/buffer.bin", 0, -1));
    BufferFileHeader header;
    EXPECT_TRUE(IBuffer::GetBufferFileHeader("data/buffer.bin", &header));
    EXPECT_EQ(header.m_Words[0], 2u);
    EXPECT_FALSE(IBuffer::GetBufferFileHeader("https://example.invalid/b", &header));

    Buffer_Standard in(4, eBuffer_Format_Fixed, 1);
    EXPECT_TRUE(in.Load("data/buffer.bin", 2, -1, 1));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in.GetData()), 4), std::string("\0FF\x01", 4));
    EXPECT_FALSE(in.Load("data/missing.bin", 0, -1, 0));
}

// An in-memory file that finds no room for its bytes is not opened: reading
// it would go through bytes that are not there, and closing a writable one
// would write nothing over the file.
TEST_F(SaveAreaTest, AFileWithoutRoomForItsBytesIsNotOpened)
{
    if (!test_support::InOwnProcessWhereAllocationsMayFail()) return;
    const std::string path = m_save + "big.txt";
    const size_t size = size_t{8} << 20;
    Put(path, std::string(size, 'b'));
    for (const char* mode : {"rt", "r+", "a"}) {
        SCOPED_TRACE(mode);
        _ZTFILE* file = nullptr;
        {
            test_support::MemoryCeiling ceiling(size + (size_t{4} << 20));
            file = LoadSave::fopen(path.c_str(), mode);
        }
        EXPECT_EQ(file, nullptr);
        if (file != nullptr) LoadSave::fclose(file);
        EXPECT_EQ(std::filesystem::file_size(path), size);
    }
}

// The file a write fills before it replaces the old one is named after it,
// and a name as long as a folder entry may be still gets a file of its own.
TEST_F(SaveAreaTest, AFileOfTheLongestNameIsReplacedWhole)
{
    const std::string name(NAME_MAX, 'n');
    Put(m_save + name, "old");
    EXPECT_TRUE(LoadSave::WriteFile(name.c_str(), "new", 3, nullptr));
    EXPECT_EQ(Get(m_save + name), "new");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_saveFolder.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{name});
}

// A whole-file write that fails part of the way (a full disk) leaves the old
// file as it was, whichever way the file is written, and no partial file.
TEST_F(SaveAreaTest, AFailedWholeFileWriteKeepsTheOldFile)
{
    const std::string longer(64, 'x');
    const std::vector<uint32_t> pixels(8 * 8, 0xFF336699u);
    Put(m_game + "longer.txt", longer);  // a bundle file, copied straight from file to file
    struct Case {
        const char* what;
        std::function<void()> write;
    };
    const Case kCases[] = {
        {"whole file", [&] { EXPECT_FALSE(LoadSave::WriteFile("keep.txt", longer.data(), 64, nullptr)); }},
        {"buffer save",
         [&] {
             Buffer_Standard buffer(0, eBuffer_Format_Grow, 1);
             buffer.Write(longer.data(), 1, 64);
             EXPECT_FALSE(buffer.Save("keep.txt", 0, -1));
         }},
        {"text file at its close",
         [&] {
             const ZTRValue id = Call("file_text_open_write", {Str("keep.txt")});
             Call("file_text_write_string", {id, Str(longer.c_str())});
             Call("file_text_close", {id});
         }},
        {"ini at its close",
         [&] {
             Call("ini_open", {Str("keep.txt")});
             Call("ini_write_string", {Str("s"), Str("k"), Str(longer.c_str())});
             Call("ini_close");
         }},
        {"stream save",
         [&] {
             CStream stream(0);
             stream.Write(longer.data(), 64);
             stream.SaveToFile("keep.txt");
         }},
        {"file copy",
         [&] { EXPECT_EQ(Call("file_copy", {Str("longer.txt"), Str("keep.txt")}).val, -1); }},
        {"image", [&] { EXPECT_FALSE(WritePNGFile((m_save + "keep.txt").c_str(), pixels.data(), 8, 8)); }},
        {"text file appended to",
         [&] {
             const ZTRValue id = Call("file_text_open_append", {Str("keep.txt")});
             Call("file_text_write_string", {id, Str(longer.c_str())});
             Call("file_text_close", {id});
         }},
        {"binary file at its close",
         [&] {
             const ZTRValue id = Call("file_bin_open", {Str("keep.txt"), N(1)});
             for (char c : longer) Call("file_bin_write_byte", {id, N(c)});
             Call("file_bin_close", {id});
         }},
        {"user defaults",
         [&] {
             Host_Defaults_SetFile(m_save + "keep.txt");
             Host_Defaults_SetString("key", longer);
             EXPECT_FALSE(Host_Defaults_Synchronize());
             Host_Defaults_SetFile("");
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Put(m_save + "keep.txt", "original");
        testing::internal::CaptureStderr();
        {
            FileSizeCeiling ceiling(16);
            c.write();
        }
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(Get(m_save + "keep.txt"), "original");
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_saveFolder.path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, (std::vector<std::string>{"keep.txt"}));
    }

    // A link is written through, not replaced; the file it names is replaced
    // whole, so a failed write through it leaves that file as it was.
    Put(m_save + "target.txt", "old");
    std::filesystem::create_symlink(m_save + "target.txt", m_save + "link.txt");
    testing::internal::CaptureStderr();
    {
        FileSizeCeiling ceiling(16);
        EXPECT_FALSE(LoadSave::WriteFile("link.txt", longer.data(), 64, nullptr));
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Get(m_save + "target.txt"), "old");
    EXPECT_TRUE(LoadSave::WriteFile("link.txt", "new", 3, nullptr));
    EXPECT_TRUE(std::filesystem::is_symlink(m_save + "link.txt"));
    EXPECT_EQ(Get(m_save + "target.txt"), "new");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_saveFolder.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"keep.txt", "link.txt", "target.txt"}));
}

// The start-up check of the save folder writes bytes, so that a folder whose
// files can take none (a full disk, a quota, here a file size limit) is found
// unwritable as a read-only one is, with the system's reason, and leaves no
// file of its own behind.
TEST_F(SaveAreaTest, AFolderThatTakesNoBytesIsFoundUnwritable)
{
    const std::string folder = m_saveFolder.path();
    EXPECT_EQ(Mac_WhyFolderUnwritable(folder), "");
    {
        FileSizeCeiling ceiling(0);
        EXPECT_EQ(Mac_WhyFolderUnwritable(folder), std::strerror(EFBIG));
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    Put(m_save + "file", "a file where a folder should be");
    EXPECT_EQ(Mac_WhyFolderUnwritable(m_save + "file/save"), std::strerror(ENOTDIR));
}

}  // namespace
