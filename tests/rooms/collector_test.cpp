// The collector around a room's life: the temporary instance of the room's
// creation code, and the last collections when the program ends.
#include "rooms/rooms_fixture.h"

#include "Files/Instance/ScriptRef.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/Variable_Main.h"
#include "support/own_process.h"

namespace rooms_test {
namespace {

constexpr int kRoomCreationCode = 7;

// The one room of LegacyGame, with kRoomCreationCode as its creation code.
gamedata::GameDataWriter& RoomWithCreationCode(gamedata::GameDataWriter& w)
{
    LegacyGame(w, {});
    w.rooms[0]->creationCode = kRoomCreationCode;
    return w;
}

// What the creation code keeps of its instance, as a script keeps it: in a
// global variable, and through a weak reference that is itself kept there.
struct Kept {
    CInstance* self = nullptr;
    CWeakRef* ref = nullptr;
};

void KeepTheCreationCodesInstance(Kept& kept)
{
    g_action = [&kept](int code, CInstance* self) {
        if (code != kRoomCreationCode) return;
        kept.self = self;
        g_pGlobal->Add("kept", static_cast<ZTObjectBase*>(self), 0);
        kept.ref = new CWeakRef();
        kept.ref->SetReference(self);
        self->AddWeakReference(kept.ref);
        g_pGlobal->Add("ref", static_cast<ZTObjectBase*>(kept.ref), 0);
    };
}

TEST_F(RoomsTest, TheRoomCreationCodesInstanceLivesWhileTheCodeKeepsIt)
{
    gamedata::GameDataWriter w;
    Load(RoomWithCreationCode(w));
    Kept kept;
    KeepTheCreationCodesInstance(kept);
    Start();
    ASSERT_NE(kept.self, nullptr);
    ASSERT_NE(kept.ref, nullptr);

    DoFullGC();
    EXPECT_EQ(kept.self->m_ObjectIndex, g_DummyObjectIndex) << "the kept instance is still whole";
    EXPECT_EQ(kept.ref->m_pTarget, kept.self);

    // Once nothing refers to it the collector takes it, and the weak reference sees it gone.
    g_pGlobal->Add("kept", 0.0, 0);
    DoFullGC();
    EXPECT_EQ(kept.ref->m_pTarget, nullptr);
}

// The runner's end frees the object table only after the last collection, in
// which a live instance made outside any room (here the creation code's, kept
// in a global) still leaves its object's lists.
TEST_F(RoomsTest, TheLastCollectionRunsWhileTheObjectTableExists)
{
    if (!test_support::InOwnProcess()) return;
    gamedata::GameDataWriter w;
    Load(RoomWithCreationCode(w));
    Kept kept;
    KeepTheCreationCodesInstance(kept);
    Start();
    Frames(1);
    ASSERT_NE(kept.self, nullptr);

    Run_Running = false;
    Run_EndGame();
    EndOfGame();
    Quit();
    EXPECT_EQ(g_slotObjects.m_count, 0) << "everything died in the last collection";
    m_loaded = false;
}

}  // namespace
}  // namespace rooms_test
