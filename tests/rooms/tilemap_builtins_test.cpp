// The tile map and tile-word built-ins called by name through the registry on
// a writer-made game: cells by position and by room pixel, masks, resizing,
// creation sizes and the words' fields.
#include "rooms/layer_builtins_fixture.h"

#include <string>

namespace rooms_test {
namespace {

// Runs the tile map and tile-word built-ins by name against a started game and compares their
// results, messages and errors with fixed texts. Most tests begin with StartWithMap, which starts
// the game and keeps the id of the map on the layer "Tiles" in m_map; the word test needs no map
// and starts the game alone. Tables of rows go to ExpectRows, and their order matters, because a
// row can change a tile set, a mask or a cell that a later row reads. Cells turns a whole map into
// one string, so a test can see at once whether a change moved or lost a word.
class TilemapFamilies : public LayerBuiltinsTest {
protected:
    void StartWithMap()
    {
        StartGame();
        // A lookup that finds no map answers -1, so the check for a value of at least 0 catches a
        // missing map before its id is used.
        m_map = int(Number("layer_tilemap_get_id", {"Tiles"}));
        ASSERT_GE(m_map, 0);
    }

    // The map's cells, row by row, as tilemap_get reads them.
    std::string Cells(int map)
    {
        // An id that is not a tile map gives sizes of -1, so neither loop runs and the result is
        // an empty string.
        const int w = int(Number("tilemap_get_width", {map})), h = int(Number("tilemap_get_height", {map}));
        std::string out;
        for (int r = 0; r < h; ++r) {
            // The words go through int64_t because one with bit 31 set, such as 2147483649, does
            // not fit an int. Converting from double first also keeps decimals out of the text.
            for (int c = 0; c < w; ++c) out += std::to_string(int64_t(Number("tilemap_get", {map, c, r}))) + " ";
            // The bar closes a row, so six cells as 3 by 2 read differently from the same six as 2
            // by 3.
            out += "| ";
        }
        return out;
    }

    // Holds -1, the lookup's own answer for no map, until StartWithMap fills it.
    int m_map = -1;
};

TEST_F(TilemapFamilies, TileMapsAreFoundAndAnswerTheirSettings)
{
    StartWithMap();
    // A valid element of another kind: the map getters must refuse it just as they refuse an
    // unknown id.
    const int sprite = int(Number("layer_sprite_get_id", {"Assets", "spr_el"}));
    // Order counts near the end. Tile set 5 is accepted by the setter but makes the tile width
    // fail, so tile set 0 is put back straight after. The mask is changed after its default has
    // been read.
    const Row kRows[] = {
        {"layer_tilemap_exists", {"Tiles", m_map}, "number 1"},
        {"layer_tilemap_exists", {"Assets", m_map}, "number 0"},
        {"layer_tilemap_exists", {"missing", m_map}, "number 0", "layer_tilemap_exists() - specified tilemap not found\n"},
        {"layer_tilemap_get_id", {"Assets"}, "number -1"},
        {"layer_tilemap_get_id", {"missing"}, "number -1", "layer_tilemap_get_id() - specified tilemap not found\n"},
        {"tilemap_get_tileset", {m_map}, "number 0"},
        {"tilemap_get_width", {m_map}, "number 4"},
        {"tilemap_get_height", {m_map}, "number 3"},
        {"tilemap_get_tile_width", {m_map}, "number 16"},
        {"tilemap_get_tile_height", {m_map}, "number 16"},
        {"tilemap_get_x", {m_map}, "number 0"},
        {"tilemap_get_frame", {m_map}, "number 0"},
        {"tilemap_get_mask", {m_map}, "number 2147483647"},
        {"tilemap_get_global_mask", {}, "number 2147483647"},
        {"tilemap_get_width", {sprite}, "number -1"},
        {"tilemap_get_frame", {sprite}, "number -1", "tilemap_get_frame() - couldn't find specified tilemap\n"},
        {"tilemap_get_mask", {99999}, "number -1", "tilemap_get_mask() - couldn't find specified tilemap\n"},
        {"tilemap_set_mask", {99999, 1}, "number -1", "tilemap_set_mask() - couldn't find specified tilemap\n"},
        {"tilemap_get", {m_map, 0, 0}, "number 1"},
        {"tilemap_get", {m_map, 2, 1}, "number 7"},
        // A stored word with bit 31 comes back above 2147483647.
        {"tilemap_get", {m_map, 3, 2}, "number 2147483649"},
        {"tilemap_get", {m_map, 4, 0}, "number -1"},
        {"tilemap_get", {m_map, 0, -1}, "number -1"},
        {"tilemap_get", {99999, 0, 0}, "number -1", "tilemap_get() - couldn't find specified tilemap\n"},
        {"tilemap_tileset", {m_map, 5}, "number -1"},
        {"tilemap_get_tile_width", {m_map}, "number -1", "", "tilemap_get_tile_width() - could not find tileset for this map"},
        {"tilemap_tileset", {m_map, 0}, "number -1"},
        {"tilemap_set_mask", {m_map, 0xFF}, "number -1"},
        {"tilemap_get_mask", {m_map}, "number 255"},
        {"tilemap_set", {m_map, 1, 0}, "bool 0", "", "tilemap_set() - wrong number of arguments\n"},
        {"tilemap_get", {m_map, 1}, "number -1", "", "tilemap_get() - wrong number of arguments"},
    };
    ExpectRows(kRows);
}

TEST_F(TilemapFamilies, CellsAreWrittenWithinTheMapAndTheTileSet)
{
    StartWithMap();
    // Two rows guard the ones after them. The global mask goes back to 0x7FFFFFFF before the map's
    // own mask is tried; left at 0, it would let index 9 through by itself. With the map's mask at
    // 0x7FFFFFF0, the word 9 has its low four bits removed, which leaves index 0, and the write is
    // accepted. Earlier, 0x30000002 passes as index 2 and reads back whole as 805306370.
    const Row kRows[] = {
        {"tilemap_set", {m_map, 7, 1, 1}, "bool 1"},
        {"tilemap_get", {m_map, 1, 1}, "number 7"},
        // A column equal to the width writes nothing, silently.
        {"tilemap_set", {m_map, 1, 4, 0}, "bool 0"},
        // Index 8 is the tile count.
        {"tilemap_set", {m_map, 8, 0, 0}, "bool 0", "tilemap_set() - tile index outside tile set size\n"},
        // Flags and bits past the index field do not count towards the index.
        {"tilemap_set", {m_map, 0x30000002, 0, 0}, "bool 1"},
        {"tilemap_get", {m_map, 0, 0}, "number 805306370"},
        // With the global mask at 0 the index is 0 and the word is stored whole.
        {"tilemap_set_global_mask", {0}, "number -1"},
        {"tilemap_set", {m_map, 8, 0, 0}, "bool 1"},
        {"tilemap_get", {m_map, 0, 0}, "number 8"},
        {"tilemap_get_global_mask", {}, "number 0"},
        {"tilemap_set_global_mask", {0x7FFFFFFF}, "number -1"},
        // The tile map's own mask counts as well.
        {"tilemap_set_mask", {m_map, 0x7FFFFFF0}, "number -1"},
        {"tilemap_set", {m_map, 9, 0, 0}, "bool 1"},
        {"tilemap_set", {99999, 1, 0, 0}, "bool 0", "tilemap_set() - couldn't find specified tilemap\n"},
        {"tilemap_clear", {m_map, 3}, "number -1"},
    };
    ExpectRows(kRows);
    // The map's mask still removes the low four bits here, yet the cells read 3 and not 0: the
    // mask takes part in the index check, not in what is stored or read. The word with bit 31 in
    // the last cell is replaced too.
    EXPECT_EQ(Cells(m_map), "3 3 3 3 | 3 3 3 3 | 3 3 3 3 | ");
}

TEST_F(TilemapFamilies, PixelsFallOnCellsByTheSinglePrecisionReciprocal)
{
    StartWithMap();
    // Tiles of 16, the map at x 32 on a layer at x 8: the map starts at 40 and is 64 wide.
    EXPECT_EQ(Result("tilemap_x", {m_map, 32}), "number -1");
    // The expected texts for one room pixel: its column, its row and the word in that cell.
    struct Case {
        double x, y;
        const char* column;
        const char* row;
        const char* word;
    };
    // Worked from the map's start at 40: x 55.999 is 15.999 into the map, still column 0, while y
    // 16 is exactly row 1, whose first word is 5. At x 39.9 the row is -1 as well, although y 0
    // lies inside the map: a pixel that misses in one direction has neither a column nor a row.
    const Case kCases[] = {
        {40, 0, "number 0", "number 0", "number 1"},
        {39.9, 0, "number -1", "number -1", "number -1"},
        {56, 0, "number 1", "number 0", "number 2"},
        {55.999, 16, "number 0", "number 1", "number 5"},
        {103.99, 47.99, "number 3", "number 2", "number 2147483649"},
        // The far edge is outside.
        {104, 0, "number -1", "number -1", "number -1"},
        {40, 48, "number -1", "number -1", "number -1"},
        {40, -0.01, "number -1", "number -1", "number -1"},
    };
    for (const Case& c : kCases) {
        // Three checks share each pixel, so the trace names the position that failed.
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        EXPECT_EQ(Result("tilemap_get_cell_x_at_pixel", {m_map, c.x, c.y}), c.column);
        EXPECT_EQ(Result("tilemap_get_cell_y_at_pixel", {m_map, c.x, c.y}), c.row);
        EXPECT_EQ(Result("tilemap_get_at_pixel", {m_map, c.x, c.y}), c.word);
    }
    // The float just below the far edge is in the last column.
    const float justInside = std::nextafter(104.0f, 0.0f);
    // Floats near 104 are about 0.0000076 apart. That far below the edge the offset is still under
    // 64, and a sixteenth of it stays under 4, so rounding must not push the pixel into column 4.
    EXPECT_EQ(Result("tilemap_get_cell_x_at_pixel", {m_map, double(justInside), 0}), "number 3");

    // Pixel 41, 1 is one pixel into the map both ways and so falls in cell 0, 0, which tilemap_get
    // confirms. The change to tile set 9 has to stay behind the other rows, because afterwards the
    // pixel calls find no tile set and fail.
    const Row kRows[] = {
        {"tilemap_set_at_pixel", {m_map, 6, 41, 1}, "bool 1"},
        {"tilemap_get", {m_map, 0, 0}, "number 6"},
        {"tilemap_set_at_pixel", {m_map, 6, 0, 0}, "bool 0"},
        {"tilemap_set_at_pixel", {m_map, 8, 41, 1}, "bool 0", "tilemap_set_at_pixel() - tile index outside tile set count\n"},
        {"tilemap_get_at_pixel", {99999, 0, 0}, "number -1", "tilemap_get_at_pixel() - couldn't find specified tilemap\n"},
        {"tilemap_get_cell_x_at_pixel", {99999, 0, 0}, "number -1",
         "tilemap_get_cell_x_at_pixel() - couldn't find specified tilemap\n"},
        {"tilemap_tileset", {m_map, 9}, "number -1"},
        {"tilemap_get_at_pixel", {m_map, 41, 1}, "number -1", "", "tilemap_get_at_pixel() - could not find tileset for this map"},
        {"tilemap_set_at_pixel", {m_map, 1, 41, 1}, "bool 0", "", "tilemap_set_at_pixel() - could not find tileset for this map\n"},
    };
    ExpectRows(kRows);
}

TEST_F(TilemapFamilies, ResizingKeepsCellsWhereTheyWere)
{
    StartWithMap();
    // A second map on the same layer, made by the call and not loaded, so that both origins of a
    // map's cells are resized in this test.
    const int map = int(Number("layer_tilemap_create", {"Tiles", 0, 0, kTileSet, 2, 2}));
    ASSERT_GE(map, 0);
    EXPECT_EQ(Result("tilemap_get_tileset", {map}), "number 0");
    // Four different words, written row by row as 1 2 and 3 4, make a shifted cell visible. They
    // stay below the tile count of 8, so the writes are accepted.
    int word = 1;
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) EXPECT_EQ(Result("tilemap_set", {map, word++, c, r}), "bool 1");
    EXPECT_EQ(Result("tilemap_set_width", {map, 3}), "number -1");
    EXPECT_EQ(Result("tilemap_set_height", {map, 3}), "number -1");
    // Widening has to move the second row. If the block were merely extended, the cells would read
    // 1 2 3 and 4 0 0.
    EXPECT_EQ(Cells(map), "1 2 0 | 3 4 0 | 0 0 0 | ");
    // A width of 0 becomes 1 and keeps the first column of every row.
    EXPECT_EQ(Result("tilemap_set_width", {map, 0}), "number -1");
    EXPECT_EQ(Cells(map), "1 | 3 | 0 | ");
    // The file's map takes a block of its own; its cells in the image stay as they were.
    EXPECT_EQ(Result("tilemap_set_width", {m_map, 5}), "number -1");
    // The word with bit 31 keeps column 3 of row 2, and the new fifth column is filled with 0.
    EXPECT_EQ(Cells(m_map), "1 2 3 4 0 | 5 6 7 0 0 | 0 0 0 2147483649 0 | ");
    // Sizes above what a map may hold leave it as it was.
    EXPECT_EQ(Result("tilemap_set_width", {map, 1 << 25}), "number -1");
    EXPECT_EQ(Result("tilemap_set_height", {map, 1 << 27}), "number -1");
    // The setters answer -1 whether they resize or refuse, so the unchanged cells are what shows
    // the refusal. The map is 1 by 3 here: the width asked for would mean 100663296 cells and the
    // height 134217728.
    EXPECT_EQ(Cells(map), "1 | 3 | 0 | ");
    // Call is used in place of Result because the error list is what matters here.
    EXPECT_EQ(Call("tilemap_set_width", {map}).errors,
              (std::vector<std::string>{"tilemap_set_width() - wrong number of arguments"}));
}

TEST_F(TilemapFamilies, NewMapsOfNoCellsOrTooManyCellsAreSafe)
{
    StartWithMap();
    struct Case {
        int width, height;
    };
    // Zero and negative sizes make a map without cells.
    for (const Case& c : {Case{0, 5}, Case{-4, 3}, Case{3, -1}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const int map = int(Number("layer_tilemap_create", {"Tiles", 0, 0, kTileSet, c.width, c.height}));
        ASSERT_GE(map, 0);
        // A negative width reads back as 0, while the map made as 3 by -1 keeps its width of 3.
        // The refusal in tilemap_set still says 0 by 0 for that map, so the text does not follow
        // the width.
        const Row kRows[] = {
            {"tilemap_get_width", {map}, c.width < 0 ? "number 0" : (c.width == 0 ? "number 0" : "number 3")},
            {"tilemap_set", {map, 1, 0, 0}, "bool 0", "tilemap_set() - tilemap is 0 by 0, not setting anything\n"},
            {"tilemap_get", {map, 0, 0}, "number -1", "", "tilemap_get() - tilemap element corrupted"},
            {"tilemap_clear", {map, 1}, "number -1", "", "tilemap_clear() - tilemap element corrupted"},
            {"tilemap_get_at_pixel", {map, 0, 0}, "number -1", "", "tilemap_get_at_pixel() - tilemap element corrupted"},
            {"tilemap_set_at_pixel", {map, 1, 0, 0}, "bool 0", "", "tilemap_set_at_pixel() - tilemap element corrupted\n"},
            {"draw_tilemap", {map, 0, 0}, "number -1", "", "draw_tilemap() - tilemap element corrupted"},
        };
        ExpectRows(kRows);
        // Growing it makes cells.
        EXPECT_EQ(Result("tilemap_set_width", {map, 2}), "number -1");
        // Setting the width alone is enough: even the map made with height -1 now has a row 0 that
        // takes a word.
        EXPECT_EQ(Result("tilemap_set", {map, 1, 1, 0}), "bool 1");
    }
    // The product is 10000000000 cells. Counted in 32 bits it would wrap to 1410065408, so the
    // size check must not work on a wrapped count.
    const Outcome huge = Call("layer_tilemap_create", {"Tiles", 0, 0, kTileSet, 100000, 100000});
    EXPECT_EQ(huge.result, "number -1");
    // Stops the test unless there is exactly one error, since the next line reads the first
    // element.
    ASSERT_EQ(huge.errors.size(), 1u);
    EXPECT_EQ(huge.errors[0], "layer_tilemap_create() - tilemap of 100000 by 100000 cells is too large");
    const Row kRows[] = {
        {"layer_tilemap_create", {"missing", 0, 0, 0, 1, 1}, "number -1", "",
         "layer_tilemap_create() - could not find specified layer in current room\n"},
        {"draw_tile", {kTileSet, 8, 0, 0, 0}, "number -1", "draw_tile() - tile index outside tile set count\n"},
        {"draw_tile", {5, 1, 0, 0, 0}, "number -1", "draw_tile() - couldn't find specified tilemap\n"},
        {"draw_tilemap", {99999, 0, 0}, "number -1", "draw_tilemap() - couldn't find specified tilemap\n"},
    };
    ExpectRows(kRows);
}

TEST_F(TilemapFamilies, TileWordsAreBuiltAndTakenApart)
{
    StartGame();
    // The rows show the layout: 0x10000000 is mirror, 0x20000000 flip and 0x40000000 rotate, with
    // the index in the low bits. Setting index 5 on 0x10000000 keeps the flag and gives 268435461.
    // A flag argument counts as set above 0.5, so 0.5 itself leaves it off. The signed results
    // differ from tilemap_get, which returns a stored word with bit 31 as a positive number.
    const Row kRows[] = {
        {"tile_set_index", {0x10000000, 5}, "number 268435461"},
        {"tile_set_empty", {0x10000005}, "number 268435456"},
        {"tile_get_empty", {0x10000000}, "number 1"},
        {"tile_get_empty", {0x10000005}, "number 0"},
        {"tile_get_index", {0x10000005}, "number 5"},
        // The index is not masked: its high bits reach the flags.
        {"tile_set_index", {0, 0x10000001}, "number 268435457"},
        {"tile_get_mirror", {0x10000001}, "number 1"},
        {"tile_set_flip", {0, 0.5}, "number 0"},
        {"tile_set_flip", {0, 0.51}, "number 536870912"},
        {"tile_set_flip", {0x20000003, 0}, "number 3"},
        {"tile_get_flip", {0x20000000}, "number 1"},
        {"tile_set_mirror", {3, 1}, "number 268435459"},
        {"tile_set_rotate", {3, 1}, "number 1073741827"},
        {"tile_get_rotate", {0x40000000}, "number 1"},
        {"tile_get_rotate", {0x3FFFFFFF}, "number 0"},
        // Words come back as signed 32-bit values.
        {"tile_set_empty", {2147483653.0}, "number -2147483648"},
        {"tile_get_index", {2147483653.0}, "number 5"},
        {"tile_get_empty", {}, "number -1", "", "tilemap_tile_get_empty() - wrong number of arguments"},
        {"tile_get_rotate", {}, "number -1", "", "tilemap_tile_get_rotate() - wrong number of arguments"},
        {"tile_set_index", {1}, "number -1", "", "tile_set_index() - wrong number of arguments"},
    };
    ExpectRows(kRows);
}

}  // namespace
}  // namespace rooms_test
