// A writer-made game of managed objects for the rollback engine tests: a
// player object, a managed "thing" (which receives the start event) and an
// unmanaged object on an "Instances" layer, with built-ins called by name and
// snapshots taken through the session listener.
#pragma once

#include <string>
#include <vector>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Math.h"
#include "Files/Instance/Instance_Collision.h"
#include "Files/Run/Run_Step.h"
#include "Files/Variable/Variable_Main.h"
#include "multiplayer/Rollback_Input.h"
#include "multiplayer/Rollback_Runtime.h"
#include "multiplayer/Rollback_Snapshot.h"
#include "multiplayer/lib/session.h"
#include "rooms/rooms_fixture.h"
#include "support/console_copy.h"

namespace rollback_test {

using rooms_test::At;
using rooms_test::Ev;
using rooms_test::g_action;
using rooms_test::g_log;

// Builds a small two-room game and gives tests the means to act on it: value makers, built-in
// calls by name, and saving and loading of state. StartGame writes the game data, loads it and
// starts it, after which tests reach instances by id and keep snapshots as plain byte vectors.
// Reports from the last call stay in m_errors. The engine keeps its rollback state in globals, so
// TearDown puts them back before the rooms fixture takes down the game.
enum ObjectIndex : int { kPlayer = 0, kThing = 1, kPlain = 2 };
// Code indices of the events.
enum Code : int { kPlayerStep = 1, kThingStep = 2, kStartEvent = 3, kRollbackEvent = 4, kPlayerCreate = 5, kThingCreate = 6 };

inline RValue Real(double d)
{
    RValue v;
    MakeReal(&v, d);
    return v;
}

// The cell is set to undefined first, so ZTCreateString starts from a valid value. The string
// belongs to the caller, who frees it or hands it to a helper that does.
inline RValue Text(const char* text)
{
    RValue v;
    SetUndefined(&v);
    ZTCreateString(&v, text);
    return v;
}

// Wraps the bare pointer; no copy of the object is made here.
inline RValue Object(ZTObjectBase* object)
{
    RValue v;
    v.pObj = object;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

// A numeric variable's value; 0 when missing or not a number.
inline double RealOf(ZTObjectBase* object, const char* name)
{
    RValue* cell = object->FindValue(name);
    // The mask strips extra bits from the kind before the test, and the null check comes first
    // because a missing variable has no cell to look at.
    if (cell == nullptr || !KindInSet(cell->kind & MASK_KIND_RVALUE, KIND_MASK_NUMERIC)) return 0.0;
    return REAL_RValue(cell);
}

class RollbackTest : public rooms_test::RoomsTest {
protected:
    void TearDown() override
    {
        // These resets come before the base tear-down, while the game they refer to still exists.
        Rollback::reset_game_state();
        Rollback::ResetInputBuffers();
        Rollback::definition.clear();
        Rollback::input_size = 0;
        Rollback::multiplayerVars = Rollback::MultiplayerVars{};
        Rollback::timesync_sleep_until = 0;
        g_enableManagedObjects = false;
        g_randomSeedGuard = false;
        g_nManagedObjectGuard = 0;
        Runner_EndRollbackMultiplayerGame();
        SetCurrentRollbackFrame(-1);
        SetConfirmedRollbackFrame(-1);
        RoomsTest::TearDown();
    }

    // A room of 512 x 512 with the "Instances" layer holding a thing (100001)
    // and a plain instance (100002).
    void StartGame()
    {
        gamedata::GameDataWriter w;
        gamedata::Object player;
        player.name = "obj_player";
        player.managed = true;
        player.events = {Ev(0, 0, kPlayerCreate), Ev(3, 0, kPlayerStep), Ev(7, 78, kRollbackEvent)};
        gamedata::Object thing;
        thing.name = "obj_thing";
        thing.managed = true;
        thing.events = {Ev(0, 0, kThingCreate), Ev(3, 0, kThingStep), Ev(7, 77, kStartEvent)};
        // This object is left without the managed flag and without events, which gives tests an
        // instance that snapshots must leave out.
        gamedata::Object plain;
        plain.name = "obj_plain";
        // An object's place in this list is its index, so the order must match ObjectIndex.
        w.objects = {player, thing, plain};
        gamedata::Room r;
        r.name = "rm";
        r.width = 512;
        r.height = 512;
        r.instances = {At(kThing, 100001), At(kPlain, 100002)};
        gamedata::Layer layer = rooms_test::NamedLayer("Instances", 1, gamedata::LayerType::kInstances, 0);
        layer.instances = {100001, 100002};
        r.layers = {layer};
        // The copy is taken once the layer is in place, so it brings the first room's ids along;
        // both the room's list and the layer's list must then be replaced.
        gamedata::Room second = r;
        second.name = "rm2";
        second.instances = {At(kThing, 100003)};
        second.layers[0].instances = {100003};
        w.rooms = {r, second};
        Load(w);
        Start();
    }

    // Calls a built-in as compiled code does, its reports kept in m_errors.
    RValue Call(const char* name, std::vector<RValue> args = {}, CInstance* self = nullptr)
    {
        RValue result;
        SetUndefined(&result);
        int id = -1;
        if (!Code_Function_Find(name, &id) || !Code_Function_IsBuiltin(id)) {
            ADD_FAILURE() << name << " is not registered";
            return result;
        }
        ZTErrorCapture capture;
        // The same instance is passed as self and other, and it is null unless a test names one.
        the_functions[id].f_routine(result, self, self, static_cast<int>(args.size()), args.data());
        m_errors = capture.messages();
        // The arguments are freed here, so a caller must not use them again after the call; the
        // result is left for the caller to free.
        for (RValue& a : args) FREE_RValue(&a);
        return result;
    }

    std::string Error() const { return m_errors.empty() ? "" : m_errors.front(); }

    static CInstance* ById(int id) { return CInstance::ms_ID2Instance.Find(id); }

    // Saves the current state through the listener; the id list goes to extra.
    static std::vector<unsigned char> Save(std::vector<unsigned char>* extra = nullptr)
    {
        unsigned char* state = nullptr;
        unsigned char* ids = nullptr;
        int length = 0, idsLength = 0;
        EXPECT_TRUE(Rollback::hvSessionListener.save_game_state(state, length, ids, idsLength));
        // The bytes are copied into vectors because the listener hands over new[] buffers, which
        // are deleted below.
        std::vector<unsigned char> bytes(state, state + length);
        if (extra != nullptr) extra->assign(ids, ids + idsLength);
        delete[] state;
        delete[] ids;
        return bytes;
    }

    // The state is taken by value, so a caller's bytes stay as they were and can be loaded again.
    // A null extra passes no id list, which is how a state received whole is loaded.
    static bool LoadState(std::vector<unsigned char> state, std::vector<unsigned char>* extra)
    {
        return Rollback::hvSessionListener.load_game_state(
            state.data(), static_cast<int>(state.size()), extra != nullptr ? extra->data() : nullptr,
            extra != nullptr ? static_cast<int>(extra->size()) : 0);
    }

    // Holds the reports of the latest Call or Define; earlier ones are overwritten.
    std::vector<std::string> m_errors;
};

}  // namespace rollback_test
