// Zip extraction into the save area, with archives made by libzip here and,
// for damaged ones, patched afterwards.
#include <sys/stat.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "Files/Instance/Instance_Commands.h"
#include "files_fixture.h"
#include "support/console_copy.h"

namespace {

using namespace files_test;

// Builds archives with libzip from lists of entries, extracts them through the script function or
// the direct command, and checks the files, modes and console lines that result. MakeZip turns a
// list into an archive on disk, and PatchDirectory alters a copy of such an archive's bytes where
// a damaged one is needed. The returned count and the files are checked apart, because the
// expected count takes in folders, empty entries and refused ones as well. Tests that extract
// repeatedly into one folder clear it first, so that output of an earlier case cannot satisfy a
// later check.
struct Entry {
    std::string name;
    std::string data;
    uint32_t mode = 0;  // Unix mode in the external attributes; 0 leaves them as libzip sets them
    // Added as a directory record, for which data is not read.
    bool folder = false;
    bool stored = false;  // kept uncompressed
};

// An ASSERT that fails in here returns from this helper alone; the calling test runs on.
void MakeZip(const std::string& path, const std::vector<Entry>& entries)
{
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    for (const Entry& e : entries) {
        zip_int64_t index;
        if (e.folder) {
            index = zip_dir_add(zip, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The final 0 leaves the bytes with the caller: libzip keeps a pointer and reads them
            // in zip_close, so the entries must stay alive and unchanged until then.
            zip_source_t* source = zip_source_buffer(zip, e.data.data(), e.data.size(), 0);
            index = zip_file_add(zip, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            if (e.stored) zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_STORE, 0);
        }
        ASSERT_GE(index, 0) << e.name;
        // The Unix mode sits in the upper 16 bits of the attributes, file type included: 0100775
        // is regular file plus 0775.
        if (e.mode != 0) zip_file_set_external_attributes(zip, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, e.mode << 16);
    }
    ASSERT_EQ(zip_close(zip), 0);
}

// Sets a 32-bit field of the central directory record of the named entry.
std::string PatchDirectory(std::string bytes, const std::string& name, size_t field, uint32_t value)
{
    // Each central directory record starts with this signature. Only these records are changed, so
    // the local header before the entry's data keeps its true values and the two disagree.
    for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
        // The name length is a little-endian 16-bit number at offset 28, and the name itself
        // starts at offset 46. The casts to uint8_t keep a byte of 0x80 or more from being
        // sign-extended.
        const uint16_t length = uint16_t(uint8_t(bytes[at + 28]) | uint8_t(bytes[at + 29]) << 8);
        // The whole recorded name must match, so a name that merely begins the same is left alone.
        if (bytes.compare(at + 46, length, name) == 0) std::memcpy(&bytes[at + field], &value, 4);
    }
    // A name that is not found gives the bytes back unchanged. The string came in by value, so the
    // caller's good copy can be patched again for another case.
    return bytes;
}
// Offsets from the start of a central directory record. The size is the uncompressed one; the
// compressed size is a separate field and stays true.
constexpr size_t kCrcField = 16;
constexpr size_t kSizeField = 24;

// The mask keeps the set-user-ID bit, so a file that retained it would show as 04755 and not pass
// for 0755. A missing file gives 0.
mode_t ModeOf(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class Unzip : public FilesTest {
protected:
    // Extracts an archive of the save area into a save-area folder, as zip_unzip does.
    int Extract(const std::string& archive, const std::string& folder)
    {
        return int(Real("zip_unzip", {Str(archive.c_str()), Str(folder.c_str())}));
    }
};

TEST_F(Unzip, EntriesLandInTheirFoldersWithMaskedModesAndEmptyOnesAreSkipped)
{
    // The three modes cover both directions: 0775 loses group write and 0600 gains read for the
    // others, giving 0755 and 0644, while 04777 loses its special bit and the foreign write bits.
    MakeZip(m_save + "pack.zip", {
                                     {"dir/", "", 0, true},
                                     {"dir/sub/deep.txt", "deep"},
                                     {"top.txt", "top", 0, false, true},
                                     {"empty.txt", ""},
                                     {"dir/run.sh", "#!/bin/sh\n", 0100775},
                                     {"dir/private.txt", "p", 0100600},
                                     {"dir/setuid", "s", 0104777},
                                 });
    ConsoleCopy console;
    EXPECT_EQ(Extract("pack.zip", "out"), 7) << "folders and empty entries count";
    EXPECT_EQ(Get(m_save + "out/dir/sub/deep.txt"), "deep");
    EXPECT_EQ(Get(m_save + "out/top.txt"), "top");
    EXPECT_FALSE(Exists(m_save + "out/empty.txt"));
    EXPECT_EQ(ModeOf(m_save + "out/dir/run.sh"), 0755u);
    EXPECT_EQ(ModeOf(m_save + "out/dir/private.txt"), 0644u);
    EXPECT_EQ(ModeOf(m_save + "out/dir/setuid"), 0755u) << "only the plain permission bits survive";
    EXPECT_EQ(console.Text().find("UNZIP"), std::string::npos) << console.Text();

    // The package expansion reaches the same extraction, recording the paths.
    char names[3][24] = {};
    // The table is passed as one flat block with its slot size, 24, and slot count, 2. Seven
    // entries are extracted but two paths at most are recorded, and the third slot shows whether
    // the count is kept. A slot holds 23 characters and the terminator.
    EXPECT_EQ(LoadSave::_ExpandCompressedFile((m_save + "again").c_str(), (m_save + "pack.zip").c_str(), names[0],
                                              24, 2),
              7);
    EXPECT_EQ(Get(m_save + "again/top.txt"), "top");
    const std::string first = m_save + "again/dir/";
    EXPECT_EQ(std::string(names[0]), first.substr(0, 23)) << "cut to the slot";
    EXPECT_EQ(names[2][0], '\0') << "only the slots given are written";
}

TEST_F(Unzip, NamesThatWouldLeaveTheFolderAreRefused)
{
    // The first four names resolve outside the target folder, one of them through backslashes. The
    // last two contain dots but stay inside: a/../inside.txt comes down to inside.txt.
    MakeZip(m_save + "evil.zip", {
                                     {"../escape.txt", "x"},
                                     {"/abs.txt", "x"},
                                     {"a/../../escape2.txt", "x"},
                                     {"..\\back.txt", "x"},
                                     {"a/../inside.txt", "in"},
                                     {"./dot.txt", "dot"},
                                 });
    // With the sandbox off the target lies outside the save folder, yet the same four names must
    // be refused: the check belongs to the extraction and does not rest on the sandbox.
    for (bool sandboxOff : {false, true}) {
        option_disablesandbox = sandboxOff;
        const std::string folder = sandboxOff ? m_root + "/out" : m_save + "out";
        ConsoleCopy console;
        EXPECT_EQ(Command_Unzip((m_save + "evil.zip").c_str(), folder.c_str(), 0, 0, nullptr), 6);
        EXPECT_EQ(Get(folder + "/inside.txt"), "in");
        EXPECT_EQ(Get(folder + "/dot.txt"), "dot");
        // One step up from the target folder, which is where the three relative names would land
        // if they were followed.
        const std::string parent = sandboxOff ? m_root + "/" : m_save;
        for (const char* name : {"escape.txt", "escape2.txt", "back.txt"})
            EXPECT_FALSE(Exists(parent + name)) << name;
        EXPECT_FALSE(Exists("/abs.txt"));
        size_t refused = 0;
        const std::string text = console.Text();
        for (size_t at = text.find("UNZIP: Failed to write compressed file entry :o"); at != std::string::npos;
             at = text.find("UNZIP: Failed", at + 1))
            ++refused;
        // One line for each refused name, while the returned 6 counts refused and written entries
        // alike.
        EXPECT_EQ(refused, 4u) << text;
    }
}

TEST_F(Unzip, DamagedArchivesAndEntriesGiveClearErrors)
{
    const std::string good = m_save + "good.zip";
    // The first entry is stored so that its 12 bytes lie in the archive as they are; the second is
    // long and repetitive, so it inflates from fewer bytes; the third is never patched and shows
    // that extraction goes on past a bad entry.
    MakeZip(good, {{"stored.txt", "stored bytes", 0, false, true},
                   {"packed.txt", std::string(300, 'p')},
                   {"fine.txt", "fine"}});
    const std::string bytes = Get(good);
    struct Case {
        const char* label;
        std::string archive;   // bytes; empty: no file at all
        int entries;
        const char* missing;   // an entry that must not be written
        const char* console;   // a console line it gives
        bool underflow;        // "read underflow detected" on standard output
    };
    // An archive that cannot be opened gives 0 entries, a damaged entry still gives 3. Cutting the
    // file in half drops the end record that libzip needs to find the directory. A stated size of
    // 1000 for 12 stored bytes runs short, hence the underflow text; 50 for 300 bytes does not.
    // 0xFFFFFFF0 is 4294967280, just below the value that zip reserves to point to a 64-bit size.
    const Case kCases[] = {
        {"no file", "", 0, nullptr, "Unable to open", false},
        {"not an archive", "this is no archive", 0, nullptr, "Unable to open", false},
        {"cut short", bytes.substr(0, bytes.size() / 2), 0, nullptr, "Unable to open", false},
        {"stated size too large", PatchDirectory(bytes, "stored.txt", kSizeField, 1000), 3, "stored.txt",
         "is damaged", true},
        {"stated size too small", PatchDirectory(bytes, "packed.txt", kSizeField, 50), 3, "packed.txt",
         "is damaged", false},
        {"stated size past the cap", PatchDirectory(bytes, "stored.txt", kSizeField, 0xFFFFFFF0u), 3, "stored.txt",
         "is too large (4294967280 bytes)", false},
        {"wrong checksum", PatchDirectory(bytes, "packed.txt", kCrcField, 0x12345678u), 3,
         "packed.txt", "is damaged", false},
    };
    for (const Case& c : kCases) {
        std::filesystem::remove_all(m_save + "out");
        // Without this the case with no archive bytes could open a file left by an earlier run of
        // the loop.
        std::filesystem::remove(m_save + "case.zip");
        if (!c.archive.empty()) Put(m_save + "case.zip", c.archive);
        ConsoleCopy console;
        testing::internal::CaptureStdout();
        EXPECT_EQ(Extract("case.zip", "out"), c.entries) << c.label;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("read underflow detected") != std::string::npos, c.underflow) << c.label;
        EXPECT_NE(console.Text().find(c.console), std::string::npos) << c.label << "\n" << console.Text();
        // Cases without a named entry fail as a whole archive, so there is no single entry to look
        // for.
        if (c.missing == nullptr) continue;
        EXPECT_FALSE(Exists(m_save + "out/" + c.missing)) << c.label;
        EXPECT_NE(console.Text().find("UNZIP: Failed to write compressed file entry :o"), std::string::npos);
        EXPECT_EQ(Get(m_save + "out/fine.txt"), "fine") << c.label << ": the other entries are extracted";
    }
}

// Many small entries that inflate to much: past the archive's count of files
// or of bytes the remaining entries are refused, the first ones stay, and no
// entry is read into memory that would pass the byte figure.
TEST_F(Unzip, AnArchiveWritesNoMoreThanItsFilesAndBytes)
{
    std::vector<Entry> entries;
    for (int i = 0; i < 6; ++i) entries.push_back({"bomb/" + std::to_string(i) + ".bin", std::string(4000, char('a' + i))});
    entries.push_back({"bomb/empty.txt", ""});
    MakeZip(m_save + "bomb.zip", entries);
    ASSERT_LT(Get(m_save + "bomb.zip").size(), 2000u) << "highly compressed";
    struct Case {
        ZipLimits limits;
        int written;
    };
    // Files first, then bytes. With 10000 bytes two entries make 8000 and a third would make
    // 12000, so two are written; with 12000 the third fits exactly, so reaching the limit is
    // allowed. The default limits let all six through.
    for (const Case& c : {Case{{4, 1u << 20}, 4}, Case{{100, 10000}, 2}, Case{{100, 12000}, 3}, Case{kZipLimits, 6}}) {
        std::filesystem::remove_all(m_save + "out");
        ConsoleCopy console;
        EXPECT_EQ(Command_Unzip((m_save + "bomb.zip").c_str(), (m_save + "out").c_str(), 0, 0, nullptr, c.limits), 7)
            << "every entry counts";
        // Entries are taken in archive order, so those written are the first ones.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(Exists(m_save + "out/bomb/" + std::to_string(i) + ".bin"), i < c.written) << c.written << " " << i;
        if (c.written < 6) {
            EXPECT_NE(console.Text().find("UNZIP: Archive limit reached"), std::string::npos) << console.Text();
        }
    }
}

TEST_F(Unzip, DirectoryRecordsAndExternalAttributes)
{
    MakeZip(m_save + "attrs.zip", {{"a.txt", "abc", 0100640}, {"b/", "", 040755, true}});
    int error = 0;
    zip_t* zip = zip_open((m_save + "attrs.zip").c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(zip, nullptr);
    uint32_t attributes = 0;
    EXPECT_EQ(zipEntryGetExternalAttr(zip, 0, &attributes), 0);
    EXPECT_EQ(attributes, 0100640u << 16);
    EXPECT_EQ(zipEntryGetExternalAttr(zip, 1, &attributes), 0);
    EXPECT_EQ(attributes, 040755u << 16);
    // The archive has two entries, so index 2 is the first one out of range.
    EXPECT_EQ(zipEntryGetExternalAttr(zip, 2, &attributes), -1);
    EXPECT_EQ(zipEntryGetExternalAttr(zip, 0, nullptr), -1);
    EXPECT_EQ(zipEntryGetExternalAttr(nullptr, 0, &attributes), -1);
    const std::optional<ZipDirent> record = zipGetDirent(zip, 0);
    ASSERT_TRUE(record.has_value());
    EXPECT_STREQ(record->name, "a.txt");
    EXPECT_EQ(record->size, 3u);
    EXPECT_EQ(record->system, ZIP_OPSYS_UNIX);
    EXPECT_FALSE(zipGetDirent(zip, 2).has_value());
    // Closes the archive without writing; it was opened for reading only.
    zip_discard(zip);
}

}  // namespace
