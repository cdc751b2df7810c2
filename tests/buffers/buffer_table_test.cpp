// The buffer table and the buffer built-ins: ids and their reuse, creation
// errors, quiet queries, reads past the end, saves that fail, loads,
// compression, copies, surfaces and vertex buffers, and the registry's rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RefString.h"
#include "Files/Code/ZTRValue.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "support/builtin_call.h"
#include "support/console_copy.h"
#include "support/file_roots.h"
#include "support/temp_folder.h"

namespace {

using test_support::Str;
using test_support::TextOf;

ZTRValue N(double d) { return ZTRValue(d); }

class BufferTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_folder / "save");
        std::filesystem::create_directories(m_folder / "game");
        FINALIZE_Code_Function();
        InitBufferFunctions();
    }
    void TearDown() override
    {
        // The buffers go first, while the slot array that leads to them is still allocated; the
        // array and then the table's fields follow.
        FreeAllBuffers();
        // Every test starts from an empty table.
        MemoryManager::Free(g_Buffers.m_pSlots);
        g_Buffers = BufferTable{};
        FINALIZE_Code_Function();
    }

    ZTRValue Call(const char* name, std::vector<ZTRValue> args = {})
    {
        return test_support::CallBuiltin(name, std::move(args));
    }
    double Real(const char* name, std::vector<ZTRValue> args = {}) { return Call(name, std::move(args)).val; }
    double Create(int size = 16, int type = eBuffer_Format_Grow, int alignment = 1)
    {
        return Real("buffer_create", {N(size), N(type), N(alignment)});
    }

    TempFolder m_folder;
    FileRoots m_roots{m_folder / "game", m_folder / "save"};
};

// The first creation makes a table of 32 slots. Ids 0 to 31 fill it, so the next buffer, id 32,
// doubles it to 64. Deleting 3 makes that the lowest free slot, and the next creation takes it
// rather than 33.
TEST_F(BufferTableTest, IdsAreTheLowestFreeSlotsOfADoublingTable)
{
    EXPECT_EQ(Create(), 0);
    EXPECT_EQ(BufferManager_GetBufferCount(), 32);
    for (int i = 1; i < 32; ++i) Create();
    EXPECT_EQ(Create(), 32);
    EXPECT_EQ(BufferManager_GetBufferCount(), 64);
    Call("buffer_delete", {N(3)});
    EXPECT_EQ(Create(), 3);

    int last = 0;
    int size = 0;
    Call("buffer_delete", {N(32)});
    // 33 buffers were live and one has gone, leaving 32 with 31 as the highest id. The table keeps
    // its 64 slots, since a delete does not shrink it.
    EXPECT_EQ(CountBuffers(last, size), 32);
    EXPECT_EQ(last, 31);
    EXPECT_EQ(size, 64);
    EXPECT_NE(g_pBufferMutex, nullptr);
    EXPECT_EQ(GetIBuffer(GetIBuffer(5)->GetData()), GetIBuffer(5));

    // Among thousands, freed ids come back lowest first, then the table grows.
    while (Create() < 5000) {
    }
    // Ids 0 to 5000 are live by now. These seven are freed in mixed order, so handing them back in
    // the order they were freed, or in its reverse, would not pass. Once they are reused, the next
    // id is 5001.
    const int freed[] = {4999, 17, 4096, 64, 63, 2048, 0};
    for (int id : freed) Call("buffer_delete", {N(id)});
    for (int expected : {0, 17, 63, 64, 2048, 4096, 4999, 5001}) EXPECT_EQ(Create(), expected);

    // A reservation given back empty is the lowest free id again.
    Call("buffer_delete", {N(9)});
    // AllocBuffer takes the slot without putting a buffer in it, and storing null releases it. If
    // the slot stayed reserved, the next Create would answer 5002 instead of 9.
    const int reserved = AllocBuffer();
    EXPECT_EQ(reserved, 9);
    BufferManager_Store(reserved, nullptr);
    EXPECT_EQ(GetIBuffer(reserved), nullptr);
    EXPECT_EQ(Create(), 9);
}

TEST_F(BufferTableTest, CreationRefusesBadSizesAlignmentsAndTypes)
{
    struct Case {
        int size, type, alignment;
        const char* message;  // null: created
    };
    // Alignments are tried at both ends of the accepted range and just outside it: 1 and 1024
    // work, 0 and 1025 do not. The two rows without a message are the two live buffers counted at
    // the end.
    const Case cases[] = {
        {-1, eBuffer_Format_Grow, 1, "buffer_create: Illegal size -1"},
        {8, eBuffer_Format_Grow, 0, "buffer_create: Illegal alignment size 0"},
        {8, eBuffer_Format_Grow, 1025, "buffer_create: Illegal alignment size 1025"},
        {8, 7, 1,
         "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer"},
        {8, eBuffer_Format_Fixed, 1024, nullptr},
        {8, eBuffer_Format_Fast, 1, nullptr},
    };
    for (const Case& c : cases) {
        ZTErrorCapture capture;
        const double id = Create(c.size, c.type, c.alignment);
        if (c.message != nullptr) {
            EXPECT_EQ(id, -1) << c.message;
            EXPECT_EQ(capture.messages(), std::vector<std::string>{c.message});
        } else {
            EXPECT_GE(id, 0);
            EXPECT_TRUE(capture.messages().empty());
            EXPECT_EQ(Real("buffer_get_type", {N(id)}), c.type);
            EXPECT_EQ(Real("buffer_get_alignment", {N(id)}), c.alignment);
        }
    }
    int last = 0;
    int size = 0;
    EXPECT_EQ(CountBuffers(last, size), 2) << "a failed creation takes no slot";
}

TEST_F(BufferTableTest, QueriesOfMissingBuffersAreQuiet)
{
    // Made and then deleted to get an id that lies inside the table but has an empty slot. The ids
    // -1 and 1e9 lie outside the table, and undefined is not a number at all.
    const double deleted = Create();
    Call("buffer_delete", {N(deleted)});
    ZTRValue undefined;
    undefined.kind = VALUE_UNDEFINED;
    ZTErrorCapture capture;
    for (const ZTRValue& id : {N(deleted), N(-1), N(1e9), undefined}) {
        const ZTRValue exists = Call("buffer_exists", {id});
        EXPECT_EQ(exists.kind, VALUE_BOOL);
        EXPECT_EQ(exists.val, 0);
        EXPECT_EQ(Real("buffer_get_type", {id}), -1);
        EXPECT_EQ(Real("buffer_get_alignment", {id}), -1);
    }
    Call("buffer_delete", {N(77)});
    EXPECT_TRUE(capture.messages().empty());
    EXPECT_EQ(Real("buffer_exists", {N(Create())}), 1);
}

TEST_F(BufferTableTest, BadIdsAndOutsideReadsAreReported)
{
    const double id = Create(4, eBuffer_Format_Fixed);
    ZTErrorCapture capture;
    // Offsets 0 to 3 hold data, so seeking to 4 is allowed but leaves nothing to read: the
    // one-byte read reports an error and answers 0. Buffer 9 does not exist, which the write and
    // the tell each report once.
    Call("buffer_seek", {N(id), N(eBuffer_Start), N(4)});
    const ZTRValue past = Call("buffer_read", {N(id), N(eBuffer_U8)});
    EXPECT_EQ(past.val, 0);
    EXPECT_EQ(Real("buffer_write", {N(9), N(eBuffer_U8), N(1)}), -1);
    EXPECT_EQ(Real("buffer_tell", {N(9)}), -1);
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"Attempting to read from outside the buffer, returning 0",
                                                             "Illegal Buffer Index 9", "Illegal Buffer Index 9"}));
    // Cleared to show that the next three calls fail without a message. Their results alone tell
    // the failures apart: undefined for a negative offset, -2 for four bytes that do not fit, 0
    // for an unknown type.
    capture.clear();
    EXPECT_EQ(Call("buffer_peek", {N(id), N(-1), N(eBuffer_U8)}).kind, VALUE_UNDEFINED);
    EXPECT_EQ(Real("buffer_write", {N(id), N(eBuffer_U32), N(1)}), -2) << "no room: -2 without an error";
    EXPECT_EQ(Real("buffer_read", {N(id), N(99)}), 0) << "a wrong type: 0 without an error";
    EXPECT_TRUE(capture.messages().empty());

    ZTRValue one(1.0);
    // Back to the start so that one byte fits. The direct entry points answer as the built-ins do:
    // 0 for a write that works, -1 and the usual message for a missing buffer.
    Call("buffer_seek", {N(id), N(eBuffer_Start), N(0)});
    EXPECT_EQ(ZTHVL_BUFFER_Write(int(id), eBuffer_U8, &one), 0);
    const unsigned char bytes[] = {1, 2};
    EXPECT_EQ(Buffer_Write_Array(55, bytes, 2), -1);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"Illegal Buffer Index 55"});
}

TEST_F(BufferTableTest, UsedSizeOnlyGrows)
{
    const double id = Create(32, eBuffer_Format_Fixed);
    IBuffer* b = GetIBuffer(int(id));
    // Set directly, since nothing has been written. Asking for 0 then leaves 10 in place, 64 is
    // cut to the buffer's size of 32, and a negative value is reported.
    b->m_UsedSize = 10;
    Call("buffer_set_used_size", {N(id), N(0)});
    EXPECT_EQ(b->GetUsedSize(), 10);
    Call("buffer_set_used_size", {N(id), N(64)});
    EXPECT_EQ(b->GetUsedSize(), 32);
    ZTErrorCapture capture;
    Call("buffer_set_used_size", {N(id), N(-1)});
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"Illegal size passed to buffer_set_used_size -1"});
}

TEST_F(BufferTableTest, SavesReportFailedWritesAndLoadsMakeBuffers)
{
    // Starts with no room, and eBuffer_Text writes no closing zero, so the file holds just the
    // five letters. The ranged save takes 3 bytes from offset 1, which are "ell".
    const double id = Create(0);
    Call("buffer_write", {N(id), N(eBuffer_Text), Str("hello")});
    EXPECT_EQ(Real("buffer_save", {N(id), Str("out.bin")}), 0);
    EXPECT_EQ(m_folder.Read("save/out.bin"), "hello");
    EXPECT_EQ(Real("buffer_save_ext", {N(id), Str("part.bin"), N(1), N(3)}), 0);
    EXPECT_EQ(m_folder.Read("save/part.bin"), "ell");
    // A folder that already has the file's name makes the write fail, which both kinds of save
    // have to pass on as -1.
    std::filesystem::create_directories(m_folder / "save/taken");
    EXPECT_EQ(Real("buffer_save", {N(id), Str("taken")}), -1) << "a write that fails is no success";
    EXPECT_EQ(Real("buffer_save_ext", {N(id), Str("taken"), N(0), N(-1)}), -1);

    const double loaded = Real("buffer_load", {Str("out.bin")});
    ASSERT_GE(loaded, 0);
    EXPECT_EQ(Real("buffer_get_size", {N(loaded)}), 5);
    // The loaded buffer is exactly 5 bytes with no closing zero, so the string read has to stop at
    // the end of the buffer.
    EXPECT_EQ(TextOf(Call("buffer_read", {N(loaded), N(eBuffer_String)})), "hello");

    int last = 0;
    int size = 0;
    const int live = CountBuffers(last, size);
    ConsoleCopy console;
    EXPECT_EQ(Real("buffer_load", {Str("missing.bin")}), -1);
    EXPECT_NE(console.Text().find("ERROR!!! :: Failed to open file: missing.bin for buffer_load()\n"), std::string::npos);
    EXPECT_EQ(CountBuffers(last, size), live) << "no id is taken";

    // The numbers after the name are the file offset, the byte count and the buffer offset: "el"
    // replaces "he" in "hello", and the rest stays.
    Call("buffer_load_partial", {N(id), Str("out.bin"), N(1), N(2), N(0)});
    EXPECT_EQ(TextOf(Call("buffer_peek", {N(id), N(0), N(eBuffer_String)})), "elllo") << "two bytes from offset 1 over the first two";
}

TEST_F(BufferTableTest, CompressionMakesBuffersOfTheSourcesFormat)
{
    for (int format : {eBuffer_Format_Grow, eBuffer_Format_Fast}) {
        const double id = Create(64, format);
        // A size of -1 means the used bytes, not the 64 allocated, so before the first write there
        // is nothing to compress and the answer is -1.
        EXPECT_EQ(Real("buffer_compress", {N(id), N(0), N(-1)}), -1) << "nothing used";
        // Writes 0 1 2 3 over and over for 40 bytes, so the last one, at offset 39, is 39 % 4 = 3.
        // The unpacked buffer has a size of 40 rather than the source's 64.
        for (int i = 0; i < 40; ++i) Call("buffer_write", {N(id), N(eBuffer_U8), N(i % 4)});
        const double packed = Real("buffer_compress", {N(id), N(0), N(-1)});
        ASSERT_GE(packed, 0);
        EXPECT_EQ(Real("buffer_get_type", {N(packed)}), format);
        const double unpacked = Real("buffer_decompress", {N(packed)});
        ASSERT_GE(unpacked, 0);
        IBuffer* b = GetIBuffer(int(unpacked));
        EXPECT_EQ(b->GetSize(), 40);
        EXPECT_EQ(b->GetUsedSize(), 40);
        EXPECT_EQ(b->Tell(), 0);
        EXPECT_EQ(b->GetData()[39], 3);
    }
    ZTErrorCapture capture;
    Call("buffer_compress", {N(99), N(0), N(-1)});
    Call("buffer_decompress", {N(99)});
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"Error in buffer_compress(): Illegal Buffer Index",
                                                             "Error in buffer_decompress(): Illegal Buffer Index"}));
}

TEST_F(BufferTableTest, CopiesNameTheirBadEnds)
{
    // The two buffers take ids 0 and 1, so 9 names none. The calls spoil the source, the
    // destination and then the pair, each with its own message.
    const double a = Create();
    const double b = Create();
    ZTErrorCapture capture;
    Call("buffer_copy", {N(9), N(0), N(1), N(b), N(0)});
    Call("buffer_copy", {N(a), N(0), N(1), N(9), N(0)});
    Call("buffer_copy", {N(a), N(0), N(1), N(a), N(0)});
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{"Illegal Source Buffer Index 9", "Illegal Destination Buffer Index 9",
                                        "Source and Destination buffers can't be the same"}));
}

TEST_F(BufferTableTest, SurfacesAndVertexBuffersThatDoNotExistAreReported)
{
    const double id = Create();
    // The hooks are global, so the saved copy goes back right after the two surface calls. With
    // exists answering false, surface 4 counts as missing whatever the real hooks would say.
    const BufferSurfaceHooks saved = g_BufferSurfaceHooks;
    g_BufferSurfaceHooks.exists = [](int) { return false; };
    ZTErrorCapture capture;
    Call("buffer_get_surface", {N(id), N(4), N(0)});
    Call("buffer_set_surface", {N(id), N(4), N(0)});
    g_BufferSurfaceHooks = saved;
    EXPECT_EQ(Real("buffer_create_from_vertex_buffer", {N(0), N(eBuffer_Format_Grow), N(1)}), -1);
    Call("buffer_create_from_vertex_buffer_ext", {N(0), N(eBuffer_Format_Grow), N(1), N(0), N(1)});
    Call("buffer_copy_from_vertex_buffer", {N(0), N(0), N(1), N(id), N(0)});
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{"surface does not exist 4", "surface does not exist 4",
                                        "buffer_create_from_vertex_buffer: Specified vertex buffer doesn't exist.",
                                        "buffer_create_from_vertex_buffer_ext: Specified vertex buffer doesn't exist.",
                                        "buffer_copy_from_vertex_buffer: Illegal Vertex Buffer Index"}));
}

TEST_F(BufferTableTest, TheRegistryHoldsTheFortyOneRowsInOrder)
{
    const char* const names[] = {"buffer_create", "buffer_load_async", "buffer_async_group_option", "buffer_copy",
                                 "buffer_set_used_size", "buffer_decompress"};
    // Offsets from the first buffer row, so rows registered before it do not matter. A row added
    // or dropped between two samples shifts the later ones; 40 is the last of the 41 rows.
    const int positions[] = {0, 13, 16, 17, 35, 40};
    int first = -1;
    ASSERT_TRUE(Code_Function_Find("buffer_create", &first));
    for (size_t i = 0; i < std::size(names); ++i) {
        int id = -1;
        ASSERT_TRUE(Code_Function_Find(names[i], &id)) << names[i];
        EXPECT_EQ(id - first, positions[i]) << names[i];
    }
    EXPECT_EQ(the_numb - first, 41);
    EXPECT_EQ(Real("buffer_sizeof", {N(eBuffer_F64)}), 8);
    EXPECT_EQ(Call("buffer_get_address", {N(Create())}).kind, VALUE_PTR);
}

}  // namespace
