// Writer-made games for the collision tests: 16 x 16 sprites with their
// origin at the top left (a box, a precise sprite of one and of two frames
// whose masks hold only the left half) and one at the centre whose shape is a
// rotated box; objects and rooms come from each test.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Instance/Instance_Collision.h"
#include "Files/Instance/RTree.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Handlers.h"
#include "Files/Variable/Variable_Main.h"
#include "rooms/rooms_fixture.h"
#include "sprites/sprites_fixture.h"

namespace collision_test {

using rooms_test::At;
using rooms_test::Ev;

enum Sprite : int32_t { kBox = 0, kRotated = 1, kPrecise = 2, kPreciseTwoFrames = 3 };

class CollisionTest : public rooms_test::RoomsTest {
protected:
    void TearDown() override
    {
        g_Collision_Compatibility_Mode = false;
        g_enableManagedObjects = false;
        RoomsTest::TearDown();
        CleanCollisions();
    }

    static gamedata::Sprite Shaped(gamedata::GameDataWriter& w, const char* name, int frames, int kind, int origin)
    {
        const std::vector<sprites_test::Frame> solid(size_t(frames), sprites_test::Solid(16, 16));
        gamedata::Sprite s = sprites_test::MakeSprite(w, name, solid, origin, origin);
        s.collisionKind = kind;
        return s;
    }

    // Left eight columns solid: two mask bytes a row, 0xFF then 0x00.
    static std::vector<uint8_t> LeftHalf()
    {
        std::vector<uint8_t> mask;
        for (int row = 0; row < 16; ++row) mask.insert(mask.end(), {0xFF, 0x00});
        return mask;
    }

    static void AddSprites(gamedata::GameDataWriter& w)
    {
        w.sprites = {Shaped(w, "spr_box", 1, 0, 0), Shaped(w, "spr_rotated", 1, 2, 8),
                     Shaped(w, "spr_precise", 1, 1, 0), Shaped(w, "spr_precise2", 2, 1, 0)};
        w.sprites[kPrecise]->masks = {LeftHalf()};
        w.sprites[kPreciseTwoFrames]->masks = {LeftHalf(), LeftHalf()};
    }

    static gamedata::Object Obj(const char* name, int sprite, std::vector<gamedata::Event> events = {},
                                bool solid = false)
    {
        gamedata::Object o;
        o.name = name;
        o.sprite = sprite;
        o.solid = solid;
        o.events = std::move(events);
        return o;
    }

    // Loads and starts a game of the sprites, the objects and one room of the instances.
    void StartGame(std::vector<gamedata::Object> objects, std::vector<gamedata::RoomInstance> instances)
    {
        gamedata::GameDataWriter w;
        AddSprites(w);
        w.objects.assign(objects.begin(), objects.end());
        gamedata::Room r;
        r.name = "rm";
        r.width = 1024;
        r.height = 1024;
        r.instances = std::move(instances);
        w.rooms = {r};
        Load(w);
        Start();
    }

    static CInstance* ById(int id) { return CInstance::ms_ID2Instance.Find(id); }

    // The instances the tree holds under the rectangle.
    static std::vector<int> Filed(float x1, float y1, float x2, float y2)
    {
        std::vector<int> ids;
        if (g_tree == nullptr) return ids;
        const CInstanceTree::Rect rect = {{x1, y1}, {x2, y2}};
        int count = 0;
        g_tree->Search(
            g_tree->m_root, &rect, count,
            [](CInstance* found, void* context) {
                static_cast<std::vector<int>*>(context)->push_back(found->m_ID);
                return true;
            },
            &ids);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    static std::vector<int> FiledAnywhere() { return Filed(-INFINITY, -INFINITY, INFINITY, INFINITY); }
};

}  // namespace collision_test
