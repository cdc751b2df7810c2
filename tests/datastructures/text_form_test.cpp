// The hexadecimal text form of every kind: exact texts, round trips, the
// older versions, and texts that are cut short or lie about their counts.
#include <cstring>

#include "Files/Code/Code_Array.h"
#include "Files/Instance/ScriptRef.h"
#include "ds_fixture.h"

namespace {

using namespace ds_test;

// Little-endian hex text of a stream built field by field.
class HexText {
public:
    // Copies the value's bytes as they lie in memory, so the text is little-endian only on a
    // little-endian host. 303 is 0x12F and becomes 2F010000.
    HexText& I32(int32_t v) { return Bytes(&v, 4); }
    HexText& I64(int64_t v) { return Bytes(&v, 8); }
    // The eight bytes of the IEEE double, low byte first: 1.0 becomes 000000000000F03F.
    HexText& F64(double v) { return Bytes(&v, 8); }
    // A four-byte length and then the characters, without a terminator: "kept" becomes 04000000
    // followed by 6B657074.
    HexText& Str(const char* s)
    {
        I32(static_cast<int32_t>(std::strlen(s)));
        return Bytes(s, std::strlen(s));
    }
    std::string text() const { return m_text; }

private:
    // Appends two digits per byte, high half first, and returns the object so that calls can be
    // chained. The digits are upper case because the tests compare whole texts with what the
    // writers produce.
    HexText& Bytes(const void* p, size_t n)
    {
        static const char kDigits[] = "0123456789ABCDEF";
        for (size_t i = 0; i < n; ++i) {
            const auto b = static_cast<const unsigned char*>(p)[i];
            m_text += kDigits[b >> 4];
            m_text += kDigits[b & 15];
        }
        return *this;
    }
    std::string m_text;
};

// Wraps a plain number as a script argument; the tests also use it for indices, grid sizes and
// flags.
ZTRValue Id(double id) { return ZTRValue(id); }

// The tests here compare written texts with ones built by HexText, or feed built texts to the
// readers. A list text is a version, a count and then records, each a kind number followed by its
// payload: 0 has a double, 1 a length and characters, 2 an element count and nested records.
class TextFormTest : public DsTest {};

TEST_F(TextFormTest, ExactTextsOfSmallStructures)
{
    const ZTRValue list = Call("ds_list_create");
    // Version 303 and a count of 0, four bytes each. The stack and priority queue below start with
    // 103 and 503.
    EXPECT_EQ(Text("ds_list_write", {list}), "2F01000000000000");
    Call("ds_list_add", {list, ZTRValue(1.0)});
    EXPECT_EQ(Text("ds_list_write", {list}), "2F0100000100000000000000000000000000F03F");

    const ZTRValue stack = Call("ds_stack_create");
    EXPECT_EQ(Text("ds_stack_write", {stack}), "6700000000000000");
    Call("ds_stack_push", {stack, ZTRValue(1.0)});
    EXPECT_EQ(Text("ds_stack_write", {stack}), "670000000100000000000000000000000000F03F");

    const ZTRValue priority = Call("ds_priority_create");
    EXPECT_EQ(Text("ds_priority_write", {priority}), "F701000000000000");

    const ZTRValue queue = Call("ds_queue_create");
    Call("ds_queue_enqueue", {queue, ZTRValue(1.0)});
    HexText expected;
    // After version 203 come tail 1, head 0 and capacity 16. All 16 slots are written, not just
    // the live one, so the loop below adds the 15 unused slots as real zeros.
    expected.I32(203).I32(1).I32(0).I32(16).I32(0).F64(1.0);
    for (int i = 1; i < 16; ++i) expected.I32(0).F64(0.0);
    EXPECT_EQ(Text("ds_queue_write", {queue}), expected.text());
}

TEST_F(TextFormTest, EveryKindReadsBackWhatItWrote)
{
    ZTRValue values[] = {ZTRValue(2.5), Str("text"), Str(""), I32(-7), I64(5000000000), ZTRValue(true), Undef()};
    const ZTRValue list = Call("ds_list_create");
    const ZTRValue stack = Call("ds_stack_create");
    const ZTRValue queue = Call("ds_queue_create");
    const ZTRValue priority = Call("ds_priority_create");
    const ZTRValue grid = Call("ds_grid_create", {Id(3), Id(3)});
    int i = 0;
    for (ZTRValue& v : values) {
        Call("ds_list_add", {list, v});
        Call("ds_stack_push", {stack, v});
        Call("ds_queue_enqueue", {queue, v});
        Call("ds_priority_add", {priority, v, ZTRValue(i * 1.0)});
        // Fills the grid row by row: value 6 goes to column 0, row 2. Cells 7 and 8 keep their
        // initial contents, so the round trip covers those too.
        Call("ds_grid_set", {grid, Id(i % 3), Id(i / 3), v});
        ++i;
    }
    ZTRValue nested;
    nested.kind = VALUE_UNDEFINED;
    for (int e = 0; e < 3; ++e) {
        ZTRValue element = ZTRValue(e * 1.0);
        // Setting an index on an undefined value turns it into an array, which grows by one
        // element per pass.
        SET_RValue(&nested, &element, nullptr, e);
    }
    Call("ds_list_add", {list, nested});

    struct Kind {
        const char* create;
        const char* write;
        const char* read;
        ZTRValue id;
    };
    const Kind kKinds[] = {
        {"ds_list_create", "ds_list_write", "ds_list_read", list},
        {"ds_stack_create", "ds_stack_write", "ds_stack_read", stack},
        {"ds_queue_create", "ds_queue_write", "ds_queue_read", queue},
        {"ds_priority_create", "ds_priority_write", "ds_priority_read", priority},
    };
    // Compares the text of the copy with the original text, so a field lost or altered in reading
    // shows up when the copy is written again.
    for (const Kind& k : kKinds) {
        const std::string text = Text(k.write, {k.id});
        const ZTRValue copy = Call(k.create);
        Call(k.read, {copy, Str(text.c_str())});
        EXPECT_EQ(Text(k.write, {copy}), text) << k.write;
    }
    const std::string text = Text("ds_grid_write", {grid});
    // Starts at 1 by 1 so that a width of 3 proves that reading resized the grid.
    const ZTRValue copy = Call("ds_grid_create", {Id(1), Id(1)});
    Call("ds_grid_read", {copy, Str(text.c_str())});
    EXPECT_EQ(Real("ds_grid_width", {copy}), 3);
    EXPECT_EQ(Text("ds_grid_write", {copy}), text);

}

TEST_F(TextFormTest, ReadingReplacesAndDestroysNestedStructures)
{
    const ZTRValue outer = Call("ds_list_create");
    const ZTRValue inner = Call("ds_list_create");
    Call("ds_list_add", {outer, ZTRValue(5.0), inner});
    // The mark on index 1 makes the outer list own the inner one. Without it the item is a plain
    // number, and replacing the contents would not destroy the list it names.
    Call("ds_list_mark_as_list", {outer, Id(1)});
    Call("ds_list_read", {outer, Str("2F01000000000000")});
    EXPECT_EQ(Real("ds_list_size", {outer}), 0);
    EXPECT_EQ(Real("ds_exists", {inner, Id(DS_KIND_LIST)}), 0) << "the nested list went with the old contents";

    // A text of an unknown version changes nothing.
    Call("ds_list_add", {outer, ZTRValue(1.0)});
    // 2A010000 is version 298. The item added above must survive, so the version has to be checked
    // before the old contents are dropped.
    Call("ds_list_read", {outer, Str("2A01000000000000")});
    EXPECT_EQ(Real("ds_list_size", {outer}), 1);
}

TEST_F(TextFormTest, MarksAreNotWrittenAndStructsNotKept)
{
    const ZTRValue list = Call("ds_list_create");
    Call("ds_list_add", {list, ZTRValue(3.0)});
    Call("ds_list_mark_as_map", {list, Id(0)});
    // The item is written as the plain real 3 despite its mark, so a list read back from this text
    // no longer owns the structures that the marks named.
    EXPECT_EQ(Text("ds_list_write", {list}), HexText().I32(303).I32(1).I32(0).F64(3.0).text());

    ZTRValue object;
    object.kind = VALUE_UNDEFINED;
    ZTSetInstance(&object);
    const ZTRValue other = Call("ds_list_create");
    Call("ds_list_add", {other, object});
    // Both the write and the read must happen while output is captured, because each prints its
    // own message about kind 6.
    testing::internal::CaptureStdout();
    const std::string text = Text("ds_list_write", {other});
    // A struct leaves its kind number with no payload, so the reader can step over it and the item
    // comes back as undefined.
    EXPECT_EQ(text, HexText().I32(303).I32(1).I32(6).text());
    Call("ds_list_read", {other, Str(text.c_str())});
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("Attempting to WriteValue for unsupported type 6"), std::string::npos);
    EXPECT_NE(console.find("Attempting to ReadValue for unsupported type 6"), std::string::npos);
    EXPECT_EQ(Call("ds_list_find_value", {other, Id(0)}).kind, VALUE_UNDEFINED);
}

TEST_F(TextFormTest, OlderVersionsAndLowerCaseHex)
{
    struct Case {
        const char* what;
        std::string text;
        bool legacy;
        std::string rewritten;  // the list's text after the read
    };
    HexText flat302;
    // Version 302 stores a row count and then a length before each row. Here 1 row of length 2
    // holds 4 and 5, which reads as one array of two reals.
    flat302.I32(302).I32(1).I32(2).I32(1).I32(2).I32(0).F64(4).I32(0).F64(5);
    HexText rows302;
    // Two rows of length 1 each become an array of two inner arrays, which the 303 text writes as
    // nested records of kind 2.
    rows302.I32(302).I32(1).I32(2).I32(2).I32(1).I32(0).F64(4).I32(1).I32(0).F64(5);
    HexText rows301;
    // Kind 7 has no payload here and comes back as 0. The array after it has two rows, of lengths
    // 1 and 0, and even its empty row remains as an empty inner array.
    rows301.I32(301).I32(2).I32(7).I32(2).I32(2).I32(1).I32(0).F64(4).I32(0);
    HexText legacy;
    // A legacy record carries both a number and a string; the string is what is kept, although the
    // kind says 0.
    legacy.I32(303).I32(1).I32(0).F64(9).Str("kept");
    const Case kCases[] = {
        {"302: one row is a flat array", flat302.text(), false,
         HexText().I32(303).I32(1).I32(2).I32(2).I32(0).F64(4).I32(0).F64(5).text()},
        {"302: rows are arrays of arrays", rows302.text(), false,
         HexText().I32(303).I32(1).I32(2).I32(2).I32(2).I32(1).I32(0).F64(4).I32(2).I32(1).I32(0).F64(5).text()},
        {"301: int32 without payload, arrays of rows", rows301.text(), false,
         HexText().I32(303).I32(2).I32(7).I32(0).I32(2).I32(2).I32(2).I32(1).I32(0).F64(4).I32(2).I32(0).text()},
        {"legacy records are strings", legacy.text(), true, HexText().I32(303).I32(1).I32(1).Str("kept").text()},
    };
    for (const Case& c : kCases) {
        const ZTRValue list = Call("ds_list_create");
        // The third argument selects the legacy record layout. The version number cannot do so,
        // since the legacy text also starts with 303.
        if (c.legacy)
            Call("ds_list_read", {list, Str(c.text.c_str()), Id(1)});
        else
            Call("ds_list_read", {list, Str(c.text.c_str())});
        EXPECT_EQ(Text("ds_list_write", {list}), c.rewritten) << c.what;
    }

    // 603 is 0x25B, so the text starts with 5B and the B becomes a lower-case letter that the
    // reader has to accept.
    std::string lower = HexText().I32(603).I32(1).I32(1).I32(0).F64(10.5).text();
    // tolower is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const ZTRValue grid = Call("ds_grid_create", {Id(2), Id(2)});
    Call("ds_grid_read", {grid, Str(lower.c_str())});
    EXPECT_EQ(Real("ds_grid_get", {grid, Id(0), Id(0)}), 10.5);
}

TEST_F(TextFormTest, CorruptTextsAreBoundedOrRefused)
{
    // Each read must stay inside the text and leave a structure that writes again.
    struct Case {
        const char* what;
        const char* kind;
        std::string text;
        int size;  // size after the read (counts are cut to what four-byte records can fill)
    };
    // Counts are cut to the bytes left after the header. In the first case 12 bytes remain, and 12
    // / 4 allows 3 records. A priority queue needs two records per pair, so its 24 bytes allow 24
    // / 8 = 3 pairs. A count that fits is kept even when its last record is cut short, as in the
    // third case.
    const Case kCases[] = {
        {"a count past the bytes present", "list", HexText().I32(303).I32(0x7FFFFFFF).I32(0).F64(1).text(), 3},
        {"a negative count", "list", HexText().I32(303).I32(-5).text(), 0},
        {"cut short after a kind", "list", HexText().I32(303).I32(2).I32(0).F64(1).I32(1).text(), 2},
        {"a string longer than the text", "list", HexText().I32(303).I32(1).I32(1).I32(1000).text(), 1},
        {"an array longer than the text", "list", HexText().I32(303).I32(1).I32(2).I32(0x40000000).text(), 1},
        {"not hex after the version", "list", HexText().I32(303).text() + "ZZ", 0},
        {"queue head past tail past capacity", "queue",
         HexText().I32(203).I32(900).I32(950).I32(2).I32(0).F64(1).I32(0).F64(2).text(), 0},
        {"priority count past the bytes", "priority", HexText().I32(503).I32(1000).I32(0).F64(1).I32(0).F64(2).text(), 3},
        {"stack count past the bytes", "stack", HexText().I32(103).I32(99).I32(5).text(), 1},
    };
    for (const Case& c : kCases) {
        // The kind string completes all four function names, so a new case works for any structure
        // whose create function needs no arguments.
        const std::string create = std::string("ds_") + c.kind + "_create";
        const std::string read = std::string("ds_") + c.kind + "_read";
        const std::string size = std::string("ds_") + c.kind + "_size";
        const std::string write = std::string("ds_") + c.kind + "_write";
        const ZTRValue id = Call(create.c_str());
        Call(read.c_str(), {id, Str(c.text.c_str())});
        EXPECT_EQ(Real(size.c_str(), {id}), c.size) << c.what;
        EXPECT_FALSE(Text(write.c_str(), {id}).empty()) << c.what;
    }

    // A grid whose cells cannot all be in the text is refused and stays as it was.
    const ZTRValue grid = Call("ds_grid_create", {Id(2), Id(2)});
    // 0x10000 times 0x10000 is 2 to the 32nd, which wraps to 0 in 32 bits. The cell count must be
    // checked in a wider type, or a grid of this size would seem to fit.
    Call("ds_grid_read", {grid, Str(HexText().I32(603).I32(0x10000).I32(0x10000).I32(0).F64(1).text().c_str())});
    EXPECT_EQ(Real("ds_grid_width", {grid}), 2);

    // Arrays nested deeper than the reader follows end the text there.
    HexText deep;
    deep.I32(303).I32(1);
    // Each pass adds an array holding one element, which is the next array, so the text nests 5000
    // levels deep. The list still gets its single item, because the depth limit ends the reading
    // inside that item.
    for (int i = 0; i < 5000; ++i) deep.I32(2).I32(1);
    const ZTRValue list = Call("ds_list_create");
    Call("ds_list_read", {list, Str(deep.text().c_str())});
    EXPECT_EQ(Real("ds_list_size", {list}), 1);
}

}  // namespace
