// The text, binary, folder, search and file-name built-ins.
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <vector>

#include "files_fixture.h"

namespace {

using namespace files_test;

// Calls the file built-ins by name through Call, Real and Text and checks them against bytes that
// Put and Get move to and from the disk directly. An open returns a numeric id, the later calls
// take that id, and a close gives it back; text written through an id reaches the disk at the
// close or at FINALIZE_Function_File. Names are looked for in the save folder first and then in
// the game folder, while writes go to the save folder. ZTErrorCapture collects reported errors,
// but a missing file is reported on stdout.
class FileBuiltinsTest : public FilesTest {
protected:
    // Opens name for reading and returns the id.
    ZTRValue OpenRead(const char* name) { return Call("file_text_open_read", {Str(name)}); }
};

// A written real has six significant digits and a space after it, so 1234567 becomes "1.23457e+06
// " and loses its last digit. A line end is written as "\r\n", also where a string holds a bare
// '\n'. Reading 2.5 back stops at the space, which is left for readln.
TEST_F(FileBuiltinsTest, NumbersAndLineEndsWrittenAndReadBack)
{
    const ZTRValue out = Call("file_text_open_write", {Str("nums.txt")});
    for (double x : {2.5, 1000000.0, 1234567.0, 0.1, -3.0}) {
        Call("file_text_write_real", {out, N(x)});
        Call("file_text_writeln", {out});
    }
    Call("file_text_write_string", {out, Str("last\nline")});
    Call("file_text_close", {out});
    EXPECT_EQ(Get(m_save + "nums.txt"), "2.5 \r\n1e+06 \r\n1.23457e+06 \r\n0.1 \r\n-3 \r\nlast\r\nline");

    const ZTRValue in = OpenRead("nums.txt");
    EXPECT_EQ(Real("file_text_read_real", {in}), 2.5);
    EXPECT_EQ(Text("file_text_readln", {in}), " \r\n");
    EXPECT_EQ(Real("file_text_read_real", {in}), 1000000);
    Call("file_text_close", {in});
}

TEST_F(FileBuiltinsTest, StringsStopAtTheLineEnd)
{
    // read_string stops in front of either kind of line end and leaves it unread, so eoln is true
    // and readln then returns just the bytes that end the line. text[3], the byte after "abc",
    // tells which kind this file has.
    for (const char* text : {"abc\r\ndef", "abc\ndef"}) {
        Put(m_save + "lines.txt", text);
        const ZTRValue in = OpenRead("lines.txt");
        EXPECT_EQ(Text("file_text_read_string", {in}), "abc") << text;
        EXPECT_TRUE(Call("file_text_eoln", {in}).val);
        EXPECT_EQ(Text("file_text_readln", {in}), text[3] == '\r' ? "\r\n" : "\n");
        EXPECT_EQ(Text("file_text_read_string", {in}), "def");
        EXPECT_TRUE(Call("file_text_eof", {in}).val);
        EXPECT_EQ(Text("file_text_readln", {in}), "");
        Call("file_text_close", {in});
    }

    Put(m_save + "comma.txt", "1,5");
    const ZTRValue in = OpenRead("comma.txt");
    EXPECT_EQ(Real("file_text_read_real", {in}), 1);
    // The comma ended the first number and is still unread. This read starts on it, finds no
    // digits, gives 0 and does not move, so ",5" is left for read_string.
    EXPECT_EQ(Real("file_text_read_real", {in}), 0);
    EXPECT_EQ(Text("file_text_read_string", {in}), ",5");
    Call("file_text_close", {in});

    // The first three bytes are the UTF-8 byte order mark. 0xFF is a case of its own because in a
    // signed char it equals -1, the usual end-of-file value.
    Put(m_save + "bytes.txt", "\xEF\xBB\xBF\xFF\xFEz");
    const ZTRValue bom = OpenRead("bytes.txt");
    EXPECT_EQ(Text("file_text_read_string", {bom}), "\xFF\xFEz") << "the mark is skipped; 0xFF is kept";
    Call("file_text_close", {bom});
    const ZTRValue append = Call("file_text_open_append", {Str("bytes.txt")});
    Call("file_text_write_string", {append, Str("!")});
    Call("file_text_close", {append});
    EXPECT_EQ(Get(m_save + "bytes.txt"), "\xEF\xBB\xBF\xFF\xFEz!");
}

// Line reads of files whose lines are long, hold a zero byte, end in a lone
// '\r' or in no line end at all, and reads past the end: each read leaves the
// position where a read of its bytes one at a time would.
TEST_F(FileBuiltinsTest, LineReadsOfOddLines)
{
    const std::string longLine(300, 'x');
    struct Read {
        const char* call;  // "readln", "string", "eof" or "eoln"
        std::string want;  // text, or "1" / "0"
    };
    struct Case {
        std::string bytes;
        std::vector<Read> reads;
    };
    // A zero byte ends the returned text but not the line: for "a\0b\nc" readln gives "a" yet
    // moves past "b\n", so the next read gives "c". The length 5 is passed because a string made
    // from the literal alone would stop at the zero. A lone '\r' stops read_string and counts for
    // eoln, but readln runs on to the '\n' and gives "\rtwo\n".
    const Case cases[] = {
        {longLine + "\n" + longLine, {{"readln", longLine + "\n"}, {"string", longLine}, {"eof", "1"}}},
        {std::string("a\0b\nc", 5), {{"readln", "a"}, {"string", "c"}, {"eof", "1"}}},
        {"one\rtwo\n", {{"string", "one"}, {"eoln", "1"}, {"readln", "\rtwo\n"}, {"eof", "1"}, {"string", ""}}},
        {"last", {{"readln", "last"}, {"eof", "1"}, {"readln", ""}, {"readln", ""}, {"string", ""}, {"eof", "1"}}},
        {"\n\n", {{"string", ""}, {"readln", "\n"}, {"readln", "\n"}, {"eof", "1"}}},
        {"", {{"eof", "1"}, {"readln", ""}, {"string", ""}}},
    };
    for (const Case& c : cases) {
        Put(m_save + "odd.txt", c.bytes);
        const ZTRValue in = OpenRead("odd.txt");
        int n = 0;
        for (const Read& read : c.reads) {
            const std::string call = read.call;
            const std::string got = call == "readln"   ? Text("file_text_readln", {in})
                                    : call == "string" ? Text("file_text_read_string", {in})
                                    : call == "eof"    ? (Call("file_text_eof", {in}).val != 0 ? "1" : "0")
                                                       : (Call("file_text_eoln", {in}).val != 0 ? "1" : "0");
            EXPECT_EQ(got, read.want) << "read " << n << " (" << read.call << ") of " << c.bytes.substr(0, 12);
            ++n;
        }
        Call("file_text_close", {in});
    }
    // The compiled code's form of a readln whose text is not used moves the
    // same way and reports the same way.
    Put(m_save + "odd.txt", "first\nsecond\n");
    ZTRValue in = OpenRead("odd.txt");
    ZTHVL_file_text_readln_unused(&in);
    EXPECT_EQ(Text("file_text_readln", {in}), "second\n");
    Call("file_text_close", {in});
    ZTErrorCapture capture;
    // The file behind this id was closed above, so there is nothing to skip and the call must
    // report it.
    ZTHVL_file_text_readln_unused(&in);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"File is not opened for reading."});
    // Several in a row move as many single ones do, past the end too, and
    // report at each one.
    Put(m_save + "odd.txt", "a\nb\r\nc\n\nd");
    // The file has five lines. After 3 skips the next readln gives the empty fourth line, "\n",
    // with more to come; after 4 it gives "d" and eof is true; 5 and 7 run past the end. A count
    // of 0 must not move at all.
    for (int count : {0, 1, 3, 4, 5, 7}) {
        ZTRValue one = OpenRead("odd.txt");
        for (int n = 0; n < count; ++n) ZTHVL_file_text_readln_unused(&one);
        const std::string single = Text("file_text_readln", {one}) + std::to_string(Real("file_text_eof", {one}));
        Call("file_text_close", {one});
        ZTRValue many = OpenRead("odd.txt");
        ZTHVL_file_text_readln_unused(&many, count);
        EXPECT_EQ(Text("file_text_readln", {many}) + std::to_string(Real("file_text_eof", {many})), single) << count;
        Call("file_text_close", {many});
    }
    ZTErrorCapture reports;
    // Each pass above closed what it opened, so this id is closed even if a pass was given the
    // same number.
    ZTHVL_file_text_readln_unused(&in, 3);
    EXPECT_EQ(reports.messages(), std::vector<std::string>(3, "File is not opened for reading."));
}

// A file opened again after an edit gives the edit, however little of what
// stat says the edit changes: a rewrite of the same size in place (at once,
// or on a file written long before, within the same second or with its old
// time put back) and a new file of the same size and time in its place. An
// unchanged file gives the same bytes at every open.
TEST_F(FileBuiltinsTest, EveryEditOfAFileIsReadAtTheNextOpen)
{
    const std::string path = m_save + "list.txt";
    const auto setModified = [](const std::string& file, const struct timespec& when) {
        const struct timespec times[2] = {when, when};
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    const auto firstLine = [this] {
        const ZTRValue in = OpenRead("list.txt");
        const std::string line = Text("file_text_readln", {in});
        Call("file_text_close", {in});
        return line;
    };
    struct timespec old;
    clock_gettime(CLOCK_REALTIME, &old);
    // An hour ago, at a fixed quarter of a second, so that the one nanosecond added below stays
    // within the same second and tv_nsec stays under 1000000000.
    old.tv_sec -= 3600;
    old.tv_nsec = 250000000;
    struct Edit {
        const char* what;
        bool aged;  // the file was last written an hour before
        std::function<void()> apply;
    };
    // Each edit turns "aaaa\n" into "bbbb\n", both five bytes long, so the size never gives the
    // edit away.
    const Edit edits[] = {
        {"in place, just after the file was written", false, [&] { Put(path, "bbbb\n"); }},
        {"in place", true, [&] { Put(path, "bbbb\n"); }},
        {"in place, within the same second",
         true,
         [&] {
             Put(path, "bbbb\n");
             // Just the nanoseconds differ from the earlier time; a comparison in whole seconds
             // would take the file as unchanged.
             setModified(path, {old.tv_sec, old.tv_nsec + 1});
         }},
        {"in place, the old time put back",
         true,
         [&] {
             Put(path, "bbbb\n");
             // Put rewrites the same file in place, so size, modification time and file identity
             // all match what they were before the edit.
             setModified(path, old);
         }},
        {"a new file of the same size and time",
         true,
         [&] {
             Put(path + ".new", "bbbb\n");
             setModified(path + ".new", old);
             std::filesystem::rename(path + ".new", path);
         }},
    };
    for (const Edit& edit : edits) {
        Put(path, "aaaa\n");
        if (edit.aged) setModified(path, old);
        // Repeated opens let anything kept from one open to the next be set up and used before the
        // edit comes.
        for (int open = 0; open < 3; ++open) EXPECT_EQ(firstLine(), "aaaa\n") << edit.what << ", open " << open;
        edit.apply();
        EXPECT_EQ(firstLine(), "bbbb\n") << edit.what;
        EXPECT_EQ(firstLine(), "bbbb\n") << edit.what;
    }
}

// A change of what a name finds shows at the next open and file_exists,
// however often the name was opened before: the file gone, a folder in its
// place, the bundle's file of the name left or hidden again.
TEST_F(FileBuiltinsTest, WhatANameFindsIsLookedForAtEveryOpen)
{
    const std::string saved = m_save + "list.txt", bundled = m_game + "list.txt";
    struct Change {
        const char* what;
        std::function<void()> apply;
        bool exists;
        const char* line;  // null: the open fails
    };
    // A folder in the file's place satisfies file_exists although the open fails, so the two
    // results are expected separately.
    const Change changes[] = {
        {"deleted", [&] { std::filesystem::remove(saved); }, false, nullptr},
        {"a folder in its place",
         [&] {
             std::filesystem::remove(saved);
             std::filesystem::create_directory(saved);
         },
         true, nullptr},
        {"deleted beside the bundle's file",
         [&] {
             Put(bundled, "bundle\n");
             std::filesystem::remove(saved);
         },
         true, "bundle\n"},
    };
    for (const Change& change : changes) {
        // The change before may have left a folder under this name, hence remove_all. The bundled
        // file must go too, or it would be found in place of a deleted one.
        std::filesystem::remove_all(saved);
        std::filesystem::remove(bundled);
        Put(saved, "saved\n");
        for (int open = 0; open < 3; ++open) {
            const ZTRValue in = OpenRead("list.txt");
            EXPECT_EQ(Text("file_text_readln", {in}), "saved\n") << change.what << ", open " << open;
            Call("file_text_close", {in});
        }
        change.apply();
        for (int open = 0; open < 2; ++open) {
            EXPECT_EQ(Call("file_exists", {Str("list.txt")}).val != 0, change.exists) << change.what;
            testing::internal::CaptureStdout();
            const ZTRValue in = OpenRead("list.txt");
            testing::internal::GetCapturedStdout();
            if (change.line == nullptr) {
                EXPECT_EQ(in.val, -1) << change.what;
                // A failed open gave no id, so there is nothing to read or close.
                continue;
            }
            EXPECT_EQ(Text("file_text_readln", {in}), change.line) << change.what;
            Call("file_text_close", {in});
        }
        // The save area's file hides the bundle's again.
        std::filesystem::remove_all(saved);
        Put(saved, "again\n");
        const ZTRValue in = OpenRead("list.txt");
        EXPECT_EQ(Text("file_text_readln", {in}), "again\n") << change.what;
        Call("file_text_close", {in});
    }
}

// At most 31 text files are open at once; one more open gives -1 and an error. Closing 5 makes it
// the one free id, so the next open must return 5. Binary files are numbered apart, which shows in
// their getting 1 while text files hold every id.
TEST_F(FileBuiltinsTest, OpeningAndClosing)
{
    Put(m_game + "bundled.txt", "b");
    std::vector<ZTRValue> ids;
    for (int i = 0; i < 31; ++i) ids.push_back(OpenRead("bundled.txt"));
    EXPECT_EQ(ids.back().val, 31);
    {
        ZTErrorCapture capture;
        EXPECT_EQ(Real("file_text_open_read", {Str("bundled.txt")}), -1);
        EXPECT_EQ(capture.messages().at(0), "Cannot open another file (maximum exceeded).");
    }
    Call("file_text_close", {N(5)});
    EXPECT_EQ(OpenRead("bundled.txt").val, 5);
    EXPECT_EQ(Real("file_bin_open", {Str("bundled.txt"), N(0)}), 1) << "binary ids are apart";
    for (int id = 1; id < 32; ++id) Call("file_text_close", {N(id)});

    testing::internal::CaptureStdout();
    EXPECT_EQ(Real("file_text_open_read", {Str("missing.txt")}), -1);
    // An absolute path outside both folders is refused while option_disablesandbox is false, as
    // SetUp leaves it.
    EXPECT_EQ(Real("file_text_open_write", {Str("/etc/nope.txt")}), -1);
    EXPECT_EQ(Real("file_text_open_from_string", {N(3)}), -1);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("ERROR!!! :: Failed to open file: missing.txt\n"), std::string::npos);
    EXPECT_NE(console.find("ERROR!!! :: wrong type for filename\n"), std::string::npos);

    ZTErrorCapture capture;
    // Neither 0 nor 2 is open here: ids start at 1, and the loop above closed 2. Close, read and
    // write each report this in their own words.
    Call("file_text_close", {N(0)});
    Call("file_text_read_string", {N(2)});
    Call("file_text_write_string", {N(2), Str("x")});
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{"Trying to close text file that has not been opened.",
                                        "File is not opened for reading.", "File not opened for writing."}));

    const ZTRValue fromString = Call("file_text_open_from_string", {Str("one\ntwo")});
    Call("file_text_readln", {fromString});
    EXPECT_EQ(Text("file_text_read_string", {fromString}), "two");
}

TEST_F(FileBuiltinsTest, WritesReachTheDiskAtCloseOrAtGameEnd)
{
    const ZTRValue empty = Call("file_text_open_write", {Str("empty.txt")});
    // The close creates the file even though nothing was written to it.
    Call("file_text_close", {empty});
    EXPECT_TRUE(Exists(m_save + "empty.txt"));
    EXPECT_EQ(Get(m_save + "empty.txt"), "");

    const ZTRValue open = Call("file_text_open_write", {Str("dir/left-open.txt")});
    Call("file_text_write_string", {open, Str("saved")});
    // The text is still in memory at this point. FINALIZE_Function_File writes it out and creates
    // the folder dir for it.
    EXPECT_FALSE(Exists(m_save + "dir/left-open.txt"));
    FINALIZE_Function_File();
    EXPECT_EQ(Get(m_save + "dir/left-open.txt"), "saved");
    InitFileFunctions();

    // A file whose path turns out to be a folder cannot be written: the close says so.
    mkdir((m_save + "blocked.txt").c_str(), 0755);
    const ZTRValue blocked = Call("file_text_open_write", {Str("blocked.txt")});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Call("file_text_close", {blocked});
    testing::internal::GetCapturedStderr();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Unable to write file"), std::string::npos);
}

TEST_F(FileBuiltinsTest, BinaryFiles)
{
    Put(m_save + "ten.bin", "0123456789");
    // Mode 2 reads and writes, starting at byte 0 and keeping the old contents. A write stores the
    // low byte of its value, so 0x141 becomes 0x41, 'A'. The read then takes the byte at index 1
    // and leaves the position at 2.
    const ZTRValue rw = Call("file_bin_open", {Str("ten.bin"), N(2)});
    Call("file_bin_write_byte", {rw, N(0x141)});
    EXPECT_EQ(Real("file_bin_read_byte", {rw}), '1');
    EXPECT_EQ(Real("file_bin_position", {rw}), 2);
    Call("file_bin_close", {rw});
    EXPECT_EQ(Get(m_save + "ten.bin"), "A123456789");

    const ZTRValue w = Call("file_bin_open", {Str("out/three.bin"), N(1)});
    for (int b : {0xFF, 0, 7}) Call("file_bin_write_byte", {w, N(b)});
    EXPECT_EQ(Real("file_bin_size", {w}), 3);
    Call("file_bin_seek", {w, N(100)});
    {
        ZTErrorCapture capture;
        // The 0 of a failed read is also a valid byte, so it is the error that tells failure from
        // data.
        EXPECT_EQ(Real("file_bin_read_byte", {w}), 0);
        EXPECT_EQ(capture.messages().at(0), "Error reading byte.");
    }
    // Rewrite empties the file and also returns to its start: the position was 100, yet the next
    // byte becomes the whole file.
    Call("file_bin_rewrite", {w});
    Call("file_bin_write_byte", {w, N(9)});
    Call("file_bin_close", {w});
    EXPECT_EQ(Get(m_save + "out/three.bin"), "\x09");

    const ZTRValue r = Call("file_bin_open", {Str("ten.bin"), N(0)});
    EXPECT_EQ(Real("file_bin_read_byte", {r}), 'A');
    Call("file_bin_write_byte", {r, N(1)});
    Call("file_bin_close", {r});
    EXPECT_EQ(Get(m_save + "ten.bin"), "A123456789") << "mode 0 writes nothing";

    ZTErrorCapture capture;
    Call("file_bin_close", {r});
    Call("file_bin_rewrite", {N(9)});
    Call("file_bin_size", {N(9)});
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"Trying to close unopened file.",
                                                           "Trying to rewrite unopened file.", "File is not opened."}));
}

TEST_F(FileBuiltinsTest, FilesAndFolders)
{
    Put(m_game + "only-bundled.txt", "b");
    EXPECT_TRUE(Call("file_exists", {Str("only-bundled.txt")}).val);
    // Deleting works on the save folder, so a file that exists just in the bundle gives false and
    // stays.
    EXPECT_FALSE(Call("file_delete", {Str("only-bundled.txt")}).val);
    EXPECT_TRUE(Exists(m_game + "only-bundled.txt"));

    EXPECT_EQ(Real("file_copy", {Str("only-bundled.txt"), Str("copies/c.txt")}), 0);
    EXPECT_EQ(Get(m_save + "copies/c.txt"), "b");
    testing::internal::CaptureStdout();
    EXPECT_EQ(Real("file_copy", {Str("none.txt"), Str("x.txt")}), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Call("file_rename", {Str("copies/c.txt"), Str("copies/d.txt")}).val);
    // Renaming a missing file gives undefined and not false, so kind is checked here instead of
    // val.
    EXPECT_EQ(Call("file_rename", {Str("copies/none.txt"), Str("e.txt")}).kind, VALUE_UNDEFINED);
    EXPECT_TRUE(Call("file_delete", {Str("copies/d.txt")}).val);

    EXPECT_TRUE(Call("directory_create", {Str("a/b")}).val);
    EXPECT_TRUE(Call("directory_exists", {Str("a/b")}).val);
    Put(m_save + "a/b/f.txt", "f");
    Call("directory_destroy", {Str("a")});
    EXPECT_FALSE(Exists(m_save + "a"));
    EXPECT_FALSE(Call("directory_create", {Str("../../x")}).val);

    // a.txt lies in both folders and must be listed once, and c.dat does not fit the mask. With
    // only-bundled.txt, left from the start of the test, four names come back.
    Put(m_save + "b.txt", "");
    Put(m_save + "a.txt", "");
    Put(m_save + "c.dat", "");
    Put(m_game + "a.txt", "");
    Put(m_game + "z.txt", "");
    std::vector<std::string> found = {Text("file_find_first", {Str("*.txt"), N(0)})};
    for (std::string name; !(name = Text("file_find_next")).empty();) found.push_back(name);
    EXPECT_EQ(found, (std::vector<std::string>{"a.txt", "b.txt", "only-bundled.txt", "z.txt"}));
    Call("file_find_close");
    EXPECT_EQ(Text("file_find_next"), "");
    EXPECT_EQ(Text("file_find_first", {Str("*.none"), N(0)}), "");
    EXPECT_EQ(Real("file_attributes", {Str("a.txt"), N(255)}), 0);
}

// A search pattern whose folder part matches "." or ".." ("..*", ".?") finds
// nothing through those entries; names that only begin with dots are found.
TEST_F(FileBuiltinsTest, FileSearchNeverLeavesTheRoots)
{
    const std::string outside = m_root.substr(m_root.rfind('/') + 1);
    Put(m_root + "/secret.txt", "s");
    Put(m_save + ".hidden", "");
    Put(m_save + "..dots", "");
    const struct {
        std::string mask;
        std::string first;
    } kCases[] = {
        {"..*/" + outside + "/secret*", ""},
        {".?/" + outside + "/secret*", ""},
        {"*/../..*/" + outside + "/*", ""},
        {".h*", ".hidden"},
        {"..*", "..dots"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.mask);
        // The first result is stored even if empty, so a search that finds nothing leaves one
        // empty entry to compare.
        std::vector<std::string> found = {Text("file_find_first", {Str(c.mask.c_str()), N(0)})};
        for (std::string name; !(name = Text("file_find_next")).empty();) found.push_back(name);
        EXPECT_EQ(found, (std::vector<std::string>{c.first}));
        Call("file_find_close");
    }
}

// Copying a file onto itself, however the destination is spelt, keeps it.
TEST_F(FileBuiltinsTest, CopyingAFileOntoItselfKeepsIt)
{
    Put(m_save + "self.txt", "contents");
    // The second spelling goes through a folder that does not exist, so it names the same file
    // only once "sub/.." is taken out. A copy that emptied its destination before reading the
    // source would lose the contents here.
    for (const char* dest : {"self.txt", "./sub/../self.txt"}) {
        SCOPED_TRACE(dest);
        EXPECT_EQ(Real("file_copy", {Str("self.txt"), Str(dest)}), 0);
        EXPECT_EQ(Get(m_save + "self.txt"), "contents");
    }
}

// A name whose full path does not fit a path is refused, never cut to the
// name of another file.
TEST_F(FileBuiltinsTest, ANameLongerThanAPathIsRefused)
{
    // A file whose full path takes exactly the longest path there is.
    std::string fits = m_save;
    while (LOADSAVE_PATH_CAPACITY - 1 - fits.size() > 250) fits += std::string(200, 'd') + "/";
    // Folders are added 201 characters at a time while more than 250 are left, which leaves 50 to
    // 250 for the file name. That fits the 255 bytes file systems commonly allow for one name. The
    // 1 taken off the capacity is for the ending zero.
    std::filesystem::create_directories(fits);
    fits += std::string(LOADSAVE_PATH_CAPACITY - 1 - fits.size(), 'f');
    ASSERT_EQ(fits.size(), size_t(LOADSAVE_PATH_CAPACITY - 1));
    Put(fits, "kept");
    ASSERT_TRUE(Call("file_exists", {Str(fits.c_str())}).val);

    // Cut to the capacity, this name would be exactly fits, which exists. A cut in any of the
    // calls below would therefore find, delete or overwrite that file.
    const std::string longer = fits + ".more";
    EXPECT_FALSE(Call("file_exists", {Str(longer.c_str())}).val);
    EXPECT_FALSE(Call("file_delete", {Str(longer.c_str())}).val);
    testing::internal::CaptureStdout();
    const ZTRValue id = Call("file_text_open_write", {Str(longer.c_str())});
    // The open may still hand out an id; what counts is that fits keeps its contents after the
    // close.
    if (id.val > 0) {
        Call("file_text_write_string", {id, Str("replaced")});
        Call("file_text_close", {id});
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Get(fits), "kept");
}

TEST_F(FileBuiltinsTest, FileNamesCommandLineAndEnvironment)
{
    Put(m_save + "list.txt", "");
    std::string folder = m_save;
    // A bare name gives the folder it is found in, here the save folder with its ending slash, and
    // an empty text if it is found nowhere. A name with a folder part gives that part, although
    // x/y.txt does not exist.
    EXPECT_EQ(Text("filename_path", {Str("list.txt")}), folder);
    folder.pop_back();
    EXPECT_EQ(Text("filename_dir", {Str("list.txt")}), folder);
    EXPECT_EQ(Text("filename_path", {Str("")}), "");
    EXPECT_EQ(Text("filename_path", {Str("nowhere.txt")}), "");
    EXPECT_EQ(Text("filename_path", {Str("x/y.txt")}), "x/");

    struct Case {
        const char* path;
        const char* ext;
        const char* expected;
    };
    // The path is cut at its dot and the extension added as given, so "png" turns a.txt into apng.
    // A path without a dot gets one if the extension lacks it. The dot may lie in a folder name:
    // dir.d/file becomes dir.png.
    const Case kCases[] = {{"a.txt", ".png", "a.png"}, {"a.txt", "png", "apng"},   {"a", "png", "a.png"},
                           {"a", ".png", "a.png"},     {"dir.d/file", ".png", "dir.png"}};
    for (const Case& c : kCases)
        EXPECT_EQ(Text("filename_change_ext", {Str(c.path), Str(c.ext)}), c.expected) << c.path << " " << c.ext;
    EXPECT_EQ(Text("filename_name", {Str("a\\b/c.txt")}), "c.txt");
    EXPECT_EQ(Text("filename_ext", {Str("c.tar.gz")}), ".gz");
    EXPECT_EQ(Text("filename_drive", {Str("/x")}), "/x");

    const int count = static_cast<int>(Real("parameter_count"));
    EXPECT_EQ(count, g_nArgC);
    // Valid indexes run from 0 to count - 1; -1 and count are the nearest ones outside.
    EXPECT_EQ(Text("parameter_string", {N(-1)}), "");
    EXPECT_EQ(Text("parameter_string", {N(count)}), "");
    setenv("PELLARY_TEST_VALUE", "v", 1);
    EXPECT_EQ(Text("environment_get_variable", {Str("PELLARY_TEST_VALUE")}), "v");
    EXPECT_EQ(Text("environment_get_variable", {Str("PELLARY_TEST_UNSET")}), "");

    // Here a comma is a decimal point, whereas file_text_read_real stops at it. A text of 64
    // digits gives 0, not a huge number.
    EXPECT_EQ(MyStrToFloat("1,5"), 1.5);
    EXPECT_EQ(MyStrToFloat(""), 0);
    EXPECT_EQ(MyStrToFloat(std::string(64, '1').c_str()), 0);

    ZTErrorCapture capture;
    EXPECT_EQ(Real("load_csv", {N(1)}), -1);
    EXPECT_EQ(capture.messages().at(0), "load_csv - parameter should be a filename");
}

}  // namespace
