// The bytes of files read lately are kept and served from memory: every way a
// kept file can change, by this program or another, is seen by the next read,
// with the change notifications, with no watch left, and with no descriptor
// left for a notification instance.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Platform/MemoryManager.h"
#include "files_fixture.h"

// Checks that reads through the text built-ins match the disk after the file changes, whether the
// game's own calls or a shell command made the change. The fixture resets the kept files and the
// watch limit around the test. The table test writes a known file, reads it until it should be
// kept, applies one change, then compares two more reads with the bytes on disk. The whole table
// runs three times: with watches, with none allowed, and with no spare descriptor.
extern char** environ;

namespace {

using namespace files_test;

class KeptFilesTest : public FilesTest {
protected:
    void SetUp() override
    {
        FilesTest::SetUp();
        InitDataStructuresFunctions();
        InitBufferFunctions();
        LoadSave::ForgetRecentFiles();
    }
    // The watch limit and the buffer table are process-wide, so a run that stops early on a failed
    // assertion must still leave them as the next test expects.
    void TearDown() override
    {
        LoadSave::LimitFileWatches(-1);
        LoadSave::ForgetRecentFiles();
        FreeAllBuffers();
        // The slot array is freed apart from the buffers, then the table is reset so that no
        // pointer to freed memory stays in the global.
        MemoryManager::Free(g_Buffers.m_pSlots);
        g_Buffers = BufferTable{};
        FreeAllDataStructures();
        FilesTest::TearDown();
    }

    // What the text built-ins read of name, line by line; "missing" when it does not open.
    std::string ReadThrough(const char* name)
    {
        const ZTRValue in = Call("file_text_open_read", {Str(name)});
        if (in.val < 0) return "missing";
        // An empty file gives an empty string, which stays distinct from "missing". The line ends
        // are part of what is compared: "aaaa\n" must come back with its newline.
        std::string bytes;
        while (Real("file_text_eof", {in}) == 0) bytes += Text("file_text_readln", {in});
        Call("file_text_close", {in});
        return bytes;
    }

    // Runs command in a shell of its own, another process; false when it
    // failed or did not end within 20 s (it is then killed).
    static bool Shell(const std::string& command)
    {
        const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
        pid_t pid;
        if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int status = 0;
        // With WNOHANG, waitpid gives 0 while the child still runs, so the loop polls every 2 ms
        // and can notice the deadline; a blocking wait could hang the test run.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                // The killed child still has to be waited for, or it would remain as a zombie.
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "the shell did not end within 20 s: " << command;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The exit code means something only after a normal exit, so that is tested first.
        // Commands joined with && report a failure in any step here.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

enum class Watching { kOn, kNoWatchLeft, kNoDescriptorLeft };

// While the limit stands, the lowest free descriptor is the last one a new
// descriptor may take: a read's own file takes it, a notification instance
// made after it finds none.
class DescriptorCeiling {
public:
    // dup takes the lowest free number, and closing it frees that number again. The soft limit is
    // one above the highest number allowed: if the probe gets 7, the limit becomes 8, so 7 can
    // still be opened and the next open fails. Descriptors already open above the limit keep
    // working.
    explicit DescriptorCeiling(bool on) : m_on(on)
    {
        if (!m_on) return;
        getrlimit(RLIMIT_NOFILE, &m_saved);
        const int probe = dup(0);
        close(probe);
        struct rlimit low = m_saved;
        low.rlim_cur = static_cast<rlim_t>(probe) + 1;
        setrlimit(RLIMIT_NOFILE, &low);
    }
    // Only the soft limit was lowered, so an unprivileged process may raise it back to the saved
    // value.
    ~DescriptorCeiling()
    {
        if (m_on) setrlimit(RLIMIT_NOFILE, &m_saved);
    }

private:
    bool m_on;
    struct rlimit m_saved {};
};

TEST_F(KeptFilesTest, EveryChangeOfAKeptFileIsReadNext)
{
    const std::string path = m_save + "list.txt";
    const std::string folder = m_saveFolder.path();
    struct timespec old;
    clock_gettime(CLOCK_REALTIME, &old);
    old.tv_sec -= 3600;
    const std::string oldStamp = "@" + std::to_string(old.tv_sec);
    // Sets access and modification time alike. The assertion returns from this lambda only, so
    // after a failure the test body carries on.
    const auto age = [&](const std::string& file) {
        const struct timespec times[2] = {old, old};
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    const auto textWrite = [this](const char* opener, const char* text) {
        const ZTRValue out = Call(opener, {Str("list.txt")});
        Call("file_text_write_string", {out, Str(text)});
        Call("file_text_close", {out});
    };
    const auto binWrite = [this](int mode, const char* bytes) {
        const ZTRValue out = Call("file_bin_open", {Str("list.txt"), N(mode)});
        Call("file_bin_seek", {out, N(0)});
        // The cast keeps a byte above 127 from reaching the built-in as a negative number.
        for (const char* b = bytes; *b != '\0'; ++b) Call("file_bin_write_byte", {out, N(static_cast<unsigned char>(*b))});
        Call("file_bin_close", {out});
    };
    struct Change {
        const char* what;
        std::function<void()> make;
    };
    // Each starts from "aaaa\n", written an hour before and read three times.
    const Change changes[] = {
        {"file_text_open_write", [&] { textWrite("file_text_open_write", "bbbb\n"); }},
        {"file_text_open_append", [&] { textWrite("file_text_open_append", "more\n"); }},
        {"file_bin_open to write, the same size", [&] { binWrite(1, "bbbb\n"); }},
        {"file_bin_open to read and write, in place", [&] { binWrite(2, "cc"); }},
        {"buffer_save",
         [&] {
             // Five bytes of fixed size hold "dddd\n" exactly, so the saved file is as long as the
             // one it replaces.
             const ZTRValue buffer = Call("buffer_create", {N(5), N(eBuffer_Format_Fixed), N(1)});
             for (char c : std::string("dddd\n")) Call("buffer_write", {buffer, N(eBuffer_U8), N(c)});
             Call("buffer_save", {buffer, Str("list.txt")});
             Call("buffer_delete", {buffer});
         }},
        {"ini_close",
         [&] {
             Call("ini_open", {Str("list.txt")});
             Call("ini_write_string", {Str("s"), Str("k"), Str("v")});
             Call("ini_close");
         }},
        {"ds_map_secure_save",
         [&] {
             const ZTRValue map = Call("ds_map_create");
             Call("ds_map_add", {map, Str("k"), Str("v")});
             Call("ds_map_secure_save", {map, Str("list.txt")});
             Call("ds_map_destroy", {map});
         }},
        {"file_delete", [&] { Call("file_delete", {Str("list.txt")}); }},
        {"file_rename onto it",
         [&] {
             Put(m_save + "other.txt", "eeee\n");
             // A rename keeps the modification time, so the file is aged under its first name and
             // arrives with the old stamp.
             age(m_save + "other.txt");
             Call("file_rename", {Str("other.txt"), Str("list.txt")});
         }},
        {"file_rename away", [&] { Call("file_rename", {Str("list.txt"), Str("gone.txt")}); }},
        {"file_copy onto it, the same size and time",
         [&] {
             Put(m_save + "other.txt", "ffff\n");
             age(m_save + "other.txt");
             Call("file_copy", {Str("other.txt"), Str("list.txt")});
             age(path);
         }},
        {"another process writes it, the same size and time",
         [&] { ASSERT_TRUE(Shell("printf gggg > '" + path + "' && touch -d " + oldStamp + " '" + path + "'")); }},
        {"another process writes in place, the same size and time",
         [&] {
             // Without conv=notrunc, dd would cut the file to two bytes; with it the result is
             // "hhaa\n", the length unchanged.
             ASSERT_TRUE(Shell("printf hh | dd of='" + path + "' conv=notrunc status=none && touch -d " + oldStamp +
                               " '" + path + "'"));
         }},
        {"another process appends", [&] { ASSERT_TRUE(Shell("printf more >> '" + path + "'")); }},
        {"another process truncates", [&] { ASSERT_TRUE(Shell("truncate -s 2 '" + path + "'")); }},
        {"another process renames a file onto it",
         [&] {
             ASSERT_TRUE(Shell("printf iiii > '" + path + ".new' && touch -d " + oldStamp + " '" + path +
                               ".new' && mv '" + path + ".new' '" + path + "'"));
         }},
        {"another process deletes it", [&] { ASSERT_TRUE(Shell("rm '" + path + "'")); }},
        {"another process replaces the save folder",
         [&] {
             // The old folder is moved aside before it is removed, so the path names a different
             // directory while the earlier one still exists. Removing it at the end lets the next
             // round use the same name again.
             ASSERT_TRUE(Shell("mv '" + folder + "' '" + folder + ".old' && mkdir '" + folder + "' && printf jjjj > '" +
                               path + "' && touch -d " + oldStamp + " '" + path + "' && rm -r '" + folder + ".old'"));
         }},
    };
    // The common local file systems are watched; on another the reads are
    // checked all the same, by stat.
    struct statfs system {};
    statfs(folder.c_str(), &system);
    const unsigned long kind = static_cast<unsigned long>(system.f_type);
    const bool watchable = kind == 0xEF53 || kind == 0x58465342 || kind == 0x9123683E || kind == 0x01021994 ||
                           kind == 0x794C7630;
    for (Watching watching : {Watching::kOn, Watching::kNoWatchLeft, Watching::kNoDescriptorLeft}) {
        LoadSave::LimitFileWatches(watching == Watching::kNoWatchLeft ? 0 : -1);
        const auto read = [&] {
            // A failed open reports on the consoles.
            testing::internal::CaptureStdout();
            // Capturing needs descriptors of its own, so it starts before the ceiling is set and
            // is collected after the inner block has lifted it.
            testing::internal::CaptureStderr();
            std::pair<std::string, bool> got;
            {
                DescriptorCeiling ceiling(watching == Watching::kNoDescriptorLeft);
                // Braces evaluate left to right, so the file is read before its existence is
                // asked, both under the ceiling.
                got = {ReadThrough("list.txt"), Real("file_exists", {Str("list.txt")}) != 0};
            }
            testing::internal::GetCapturedStdout();
            testing::internal::GetCapturedStderr();
            return got;
        };
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(change.what) + ", watching " + std::to_string(static_cast<int>(watching)));
            std::filesystem::remove(m_save + "gone.txt");
            // Drops what the previous change left kept, so each change starts from a file that has
            // not been read yet.
            LoadSave::ForgetRecentFiles();
            Put(path, "aaaa\n");
            age(path);
            for (int open = 0; open < 3; ++open) EXPECT_EQ(read(), std::make_pair(std::string("aaaa\n"), true));
            // Shows that the round really runs in its intended mode: a watch is held only when
            // allowed and possible, and the other two rounds must hold none.
            EXPECT_EQ(LoadSave::FileWatchesHeld() > 0, watchable && watching == Watching::kOn);
            change.make();
            const bool exists = Exists(path);
            // The expected bytes come from the disk rather than from the table, so a change only
            // has to say what it does. Appending "more", for example, gives "aaaa\nmore".
            const std::string want = exists ? Get(path) : "missing";
            // A change that had no effect would let stale bytes pass as right, so it ends the test
            // here.
            ASSERT_NE(want, "aaaa\n");
            // The second read covers the case where the first one has put the new bytes, or the
            // file's absence, into the kept state.
            for (int open = 0; open < 2; ++open) EXPECT_EQ(read(), std::make_pair(want, exists));
        }
    }
}

}  // namespace
