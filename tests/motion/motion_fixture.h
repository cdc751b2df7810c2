// Writer-made games for the motion tests: a 32 x 32 sprite of two frames (box
// 0-31 with its origin at 16, 16), a sprite of the same size with its origin
// at 0, 0, straight paths, and objects whose compiled events run g_action.
// The built-in variables are registered as start-up registers them.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Main.h"
#include "rooms/rooms_fixture.h"
#include "sprites/sprites_fixture.h"

namespace motion_test {

using rooms_test::At;
using rooms_test::Ev;

constexpr int kSpriteCentred = 0;  // origin 16, 16
constexpr int kSpriteCorner = 1;   // origin 0, 0

class MotionTest : public rooms_test::RoomsTest {
protected:
    void SetUp() override
    {
        RoomsTest::SetUp();
        INITIALIZE_Variable_BuiltIn();
    }

    // A game of the two sprites, the paths and one object (sprite, events) with instances.
    static void BaseGame(gamedata::GameDataWriter& w, std::vector<gamedata::RoomInstance> instances,
                         int sprite = kSpriteCentred, std::vector<gamedata::Event> events = {})
    {
        const std::vector<sprites_test::Frame> frames = {sprites_test::Solid(32, 32), sprites_test::Solid(32, 32)};
        w.sprites = {sprites_test::MakeSprite(w, "spr_centred", frames, 16, 16),
                     sprites_test::MakeSprite(w, "spr_corner", frames, 0, 0)};
        gamedata::Object o;
        o.name = "obj";
        o.sprite = sprite;
        o.events = std::move(events);
        w.objects = {o};
        gamedata::Room r;
        r.name = "rm";
        r.width = 10000;
        r.height = 10000;
        r.instances = std::move(instances);
        w.rooms = {r};
    }

    static CInstance* ById(int id) { return CInstance::ms_ID2Instance.Find(id); }

    // The straight path "pth_line" from (0, 0) to (100, 0), at point speed 100.
    static gamedata::Path StraightPath()
    {
        gamedata::Path line;
        line.name = "pth_line";
        line.points = {{0, 0, 100}, {100, 0, 100}};
        return line;
    }

    // Writes a built-in variable as compiled code does: a per-instance one
    // through the variable access, a global one through its registry entry.
    static void SetValue(CInstance* self, const char* name, RValue* value, int index = 0)
    {
        const int id = Variable_BuiltIn_Find(name);
        ASSERT_GE(id, 0) << name;
        if (id < g_nStartGlobalVariables) Variable_SetValue_Direct(self, id, index, value);
        else Variable_SetBuiltIn_Direct(self, id, index, value);
    }
    static void Set(CInstance* self, const char* name, double value, int index = 0)
    {
        RValue v{};
        MakeReal(&v, value);
        SetValue(self, name, &v, index);
    }

    static RValue Get(CInstance* self, const char* name, int index = 0)
    {
        RValue out{};
        out.kind = VALUE_UNSET;
        const int id = Variable_BuiltIn_Find(name);
        EXPECT_GE(id, 0) << name;
        if (id < g_nStartGlobalVariables) Variable_GetValue_Direct(self, id, index, &out);
        else Variable_GetBuiltIn_Direct(self, id, index, &out);
        return out;
    }

    // Calls a registered built-in by name with real arguments; its result as a
    // real, the id of the instance a reference result names, else NaN.
    static double Call(const char* name, std::vector<double> arguments, CInstance* self = nullptr)
    {
        int id = -1;
        if (!Code_Function_Find(name, &id) || !Code_Function_IsBuiltin(id)) {
            ADD_FAILURE() << name << " is not registered";
            return NAN;
        }
        std::vector<RValue> args(arguments.size());
        for (size_t i = 0; i < arguments.size(); ++i) MakeReal(&args[i], arguments[i]);
        RValue result;
        SetUndefined(&result);
        the_functions[id].f_routine(result, self, self, static_cast<int>(args.size()), args.data());
        double value = NAN;
        if ((result.kind & MASK_KIND_RVALUE) == VALUE_REAL) value = result.val;
        else if ((result.kind & MASK_KIND_RVALUE) == VALUE_REF) value = static_cast<int32_t>(result.v64 & 0xFFFFFFFF);
        FREE_RValue(&result);
        return value;
    }

    static double GetReal(CInstance* self, const char* name, int index = 0)
    {
        RValue out = Get(self, name, index);
        const double v = (out.kind & MASK_KIND_RVALUE) == VALUE_REAL ? out.val : NAN;
        FREE_RValue(&out);
        return v;
    }
};

}  // namespace motion_test
