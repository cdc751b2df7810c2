// A writer-made game whose first room has layers of every kind and whose
// second room is stored, for calling the layer built-ins through the real
// registry by name, with the console lines and errors each call gives.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "builtins/builtins_fixture.h"
#include "rooms/rooms_fixture.h"
#include "sequences/Sequence_Load.h"
#include "sequences/Sequence_Manager.h"
#include "sequences/sequence_fixture.h"
#include "sprites/sprites_fixture.h"
#include "support/console_copy.h"

namespace rooms_test {

using builtins_test::V;

// Layer ids and depths of the first room.
constexpr int kSameA = 14, kSameB = 15, kInstancesLayer = 10, kAssetsLayer = 11, kTilesLayer = 12,
              kBackdropLayer = 13, kStoredLayer = 20;
// Objects: a plain one, a child of it, and one whose destroy event runs code 5.
constexpr int kObj = 0, kChild = 1, kSpawner = 2;
constexpr int kDestroyCode = 5;
// The tile set: 16 x 16 tiles, 8 of them.
constexpr int kTileSet = 0, kTileCount = 8;

struct Outcome {
    std::string result;
    std::string console;
    std::vector<std::string> errors;
};

class LayerBuiltinsTest : public RoomsTest {
protected:
    void SetUp() override
    {
        RoomsTest::SetUp();
        // Games loaded by earlier tests of this program may have made the
        // shared sequence prototypes; their heap is gone.
        sequence_test::ForgetPrototypes();
    }

    void TearDown() override
    {
        CLayerManager::m_nTargetRoom = -1;
        CLayerManager::m_ForceDepth = false;
        CLayerManager::m_ForcedDepth = 0.0f;
        CLayerManager::m_TiledataMask = TILE_DEFAULT_MASK;
        Unload();
        // A sprite's frame sequence lives on the heap emptied below: the
        // sprites go first.
        Sprite_Init();
        sequence_test::LetGoOfGameTables();
        RoomsTest::TearDown();
        sequence_test::ForgetPrototypes();
    }

    // Sprites: 0 of four frames, 1 whose frames are a sequence of three
    // keyframes at 0, 2 and 4, two long each. Tile set 0. Sequence 0 of
    // length 10. Room 0 runs; room 1 is stored.
    void StartGame()
    {
        gamedata::Object obj, child, spawner;
        obj.name = "obj";
        child.name = "child";
        child.parent = kObj;
        spawner.name = "spawner";
        spawner.events = {Ev(1, 0, kDestroyCode)};
        m_writer.objects = {obj, child, spawner};

        using sprites_test::Solid;
        gamedata::Sprite four = sprites_test::MakeSprite(m_writer, "spr_four", {Solid(2, 2), Solid(2, 2), Solid(2, 2), Solid(2, 2)});
        gamedata::Sprite framed = sprites_test::MakeSprite(m_writer, "spr_framed", {Solid(2, 2), Solid(2, 2), Solid(2, 2)});
        gamedata::Sequence frames;
        frames.length = 6;
        gamedata::SequenceTrack track;
        track.type = "SpriteFramesTrack";
        for (int k = 0; k < 3; ++k) {
            gamedata::SequenceKeyframe<gamedata::TrackKey> key;
            key.key = 2.0f * float(k);
            key.length = 2.0f;
            gamedata::TrackKey frame;
            frame.index = k;
            key.channels.push_back(frame);
            track.keyframes.push_back(key);
        }
        frames.tracks = {track};
        framed.version = 2;
        framed.sequence = frames;
        m_writer.sprites = {four, framed};

        gamedata::Background tiles;
        tiles.name = "ts";
        tiles.tileSetVersion = 2;
        tiles.tileWidth = tiles.tileHeight = 16;
        tiles.tileColumns = 4;
        tiles.framesPerTile = 1;
        tiles.tileCount = kTileCount;
        for (int i = 0; i < kTileCount; ++i) tiles.tileIds.push_back(i);
        m_writer.header.majorVersion = 2;
        m_writer.backgrounds = {tiles};

        gamedata::Sequence seq;
        seq.name = "seq_a";
        seq.length = 10;
        m_writer.sequences = {seq};
        for (const gamedata::Sequence& more : m_moreSequences) m_writer.sequences.push_back(more);

        gamedata::Room first;
        first.name = "rm";
        first.instances = {At(kObj, 100001), At(kChild, 100002), At(kSpawner, 100003)};
        gamedata::Layer instances = NamedLayer("Instances", kInstancesLayer, gamedata::LayerType::kInstances, 100);
        instances.instances = {100001, 100002, 100003};
        gamedata::Layer assets = NamedLayer("Assets", kAssetsLayer, gamedata::LayerType::kAssets, 200);
        gamedata::LayerSprite sprite;
        sprite.name = "spr_el";
        sprite.sprite = 0;
        assets.sprites = {sprite};
        gamedata::RoomTile tile;
        tile.background = kTileSet;
        tile.width = tile.height = 16;
        assets.tiles = {tile};
        gamedata::LayerSequence sequence;
        sequence.name = "seq_el";
        sequence.sequence = 0;
        assets.sequences = {sequence};
        gamedata::Layer map = NamedLayer("Tiles", kTilesLayer, gamedata::LayerType::kTilemap, 300);
        map.x = 8;
        map.tileSet = kTileSet;
        map.tilemapWidth = 4;
        map.tilemapHeight = 3;
        map.cells = {1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0x80000001u};
        gamedata::Layer backdrop = NamedLayer("Backdrop", kBackdropLayer, gamedata::LayerType::kBackground, 400);
        backdrop.background.sprite = 0;
        first.layers = {instances,
                        assets,
                        map,
                        backdrop,
                        NamedLayer("Same", kSameA, gamedata::LayerType::kInstances, 50),
                        NamedLayer("SAME", kSameB, gamedata::LayerType::kInstances, 60)};

        gamedata::Room second;
        second.name = "rm_stored";
        gamedata::Layer stored = NamedLayer("Stored", kStoredLayer, gamedata::LayerType::kInstances, 0);
        second.layers = {stored, NamedLayer("Deep", 21, gamedata::LayerType::kInstances, 900)};
        m_writer.rooms = {first, second};
        Load(m_writer);
        // Start-up binds the sequences' event methods before the game starts.
        ASSERT_TRUE(Sequence_Prepare());
        Start();
        ASSERT_NE(Run_Room, nullptr);
        ASSERT_TRUE(g_isVarnel);
    }

    // Calls the registered built-in as the bytecode machine does, with errors
    // recorded and the console lines it wrote.
    Outcome Call(const char* name, std::initializer_list<V> arguments = {}, CInstance* self = nullptr)
    {
        std::vector<RValue> args;
        for (const V& a : arguments) args.push_back(a.Make());
        const size_t before = m_console.Text().size();
        builtins_test::Outcome o = builtins_test::CallRegistered(name, args, self);
        return Outcome{o.result, m_console.Text().substr(before), o.errors};
    }

    // The result of a call that must write and raise nothing.
    std::string Result(const char* name, std::initializer_list<V> arguments = {})
    {
        const Outcome o = Call(name, arguments);
        EXPECT_EQ(o.console, "") << name;
        EXPECT_TRUE(o.errors.empty()) << name << ": " << (o.errors.empty() ? "" : o.errors[0]);
        return o.result;
    }

    // One row of a family's table: the call, its result, and the console
    // line or error text it gives ("" none).
    struct Row {
        const char* name;
        std::initializer_list<V> args;
        const char* result;
        const char* console = "";
        const char* error = "";
    };

    template <size_t N> void ExpectRows(const Row (&rows)[N])
    {
        for (const Row& r : rows) {
            const Outcome o = Call(r.name, r.args);
            SCOPED_TRACE(std::string(r.name) + " -> " + r.result);
            EXPECT_EQ(o.result, r.result);
            EXPECT_EQ(o.console, r.console);
            const std::string error = o.errors.empty() ? "" : o.errors[0];
            EXPECT_EQ(error, r.error);
        }
    }

    // The number of a call's result.
    double Number(const char* name, std::initializer_list<V> arguments = {})
    {
        const std::string shown = Result(name, arguments);
        return shown.rfind("number ", 0) == 0 ? std::stod(shown.substr(7)) : -12345.0;
    }

    gamedata::GameDataWriter m_writer;
    // Sequences after sequence 0.
    std::vector<gamedata::Sequence> m_moreSequences;
    ConsoleCopy m_console;
};

}  // namespace rooms_test
