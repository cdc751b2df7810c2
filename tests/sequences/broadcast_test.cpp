// Broadcast messages and moments of a sequence playing in a running room: each
// string of a crossed message keyframe reaches every instance with the
// broadcast-message event through its own event-data map, instances made
// during a delivery wait for the next one, and moments call their functions.
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Instance/Instance_Commands.h"
#include "Files/Support/Support_DS_Map.h"
#include "rooms/rooms_fixture.h"
#include "sequence_fixture.h"
#include "sequences/Sequence_Load.h"

namespace sequence_test {
namespace {

constexpr int kHeard = 1;

std::vector<ZTObjectBase*> g_moments;
void RecordMoment(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    g_moments.push_back(reinterpret_cast<ZTObjectBase*>(self));
}

// The text of a string entry of the current event-data map, or "".
std::string EventDataText(const char* name)
{
    CDS_Map* map = GetDsMap(g_Generic_EventData);
    if (map == nullptr) return "";
    RValue key = String(name);
    MapStore* entry = map->Find(&key);
    FREE_RValue(&key);
    if (entry == nullptr || (entry->m_value.kind & MASK_KIND_RVALUE) != VALUE_STRING) return "";
    return ZTGetString(&entry->m_value, 0);
}

class BroadcastTest : public rooms_test::RoomsTest {
protected:
    void SetUp() override
    {
        RoomsTest::SetUp();
        g_moments.clear();
        static bool registered = false;
        if (!registered) Function_Add("broadcast_test_moment", RecordMoment, 0, false);
        registered = true;
    }

    void TearDown() override
    {
        Unload();
        LetGoOfGameTables();
        RoomsTest::TearDown();
        ForgetPrototypes();
    }

    // A listener instance (object 0, event other 76) and a looping sequence
    // that crosses one message keyframe of three strings and one moment at 1.5.
    void Game(gamedata::GameDataWriter& w)
    {
        gamedata::Object listener;
        listener.name = "listener";
        listener.events = {rooms_test::Ev(7, 76, kHeard)};
        w.objects = {listener};
        gamedata::Sequence talker;
        talker.name = "talker";
        talker.length = 10;
        talker.playbackType = 1;
        talker.playbackSpeed = 1;
        talker.playbackSpeedType = 1;
        gamedata::SequenceKeyframe<gamedata::MessageKey> message;
        message.key = 1.5f;
        gamedata::MessageKey strings;
        strings.messages = {std::string("a"), std::string("b"), std::string("c")};
        message.channels = {strings};
        talker.messages = {message};
        gamedata::SequenceKeyframe<gamedata::MomentKey> moment;
        moment.key = 1.5f;
        gamedata::MomentKey call;
        call.function = std::string("broadcast_test_moment");
        moment.channels = {call};
        talker.moments = {moment};
        w.sequences = {talker};
        gamedata::Room room;
        room.name = "room";
        room.flags = 0x30000;
        gamedata::Layer layer = rooms_test::NamedLayer("Instances", 1, gamedata::LayerType::kInstances, 0);
        layer.instances = {100001};
        room.layers = {layer};
        room.instances = {rooms_test::At(0, 100001)};
        room.sequences = {0};
        w.rooms = {room};
    }
};

TEST_F(BroadcastTest, EachStringIsDeliveredWithItsOwnMapAndLateInstancesWait)
{
    gamedata::GameDataWriter w;
    Game(w);
    Load(w);
    ASSERT_TRUE(Sequence_Prepare());
    struct Heard {
        int id;
        int map;
        std::string message, type;
    };
    std::vector<Heard> heard;
    int made = -1;
    rooms_test::g_action = [&](int code, CInstance* self) {
        if (code != kHeard) return;
        heard.push_back({self->m_ID, g_Generic_EventData, EventDataText("message"), EventDataText("event_type")});
        // An instance made while "a" is delivered hears "b" and "c" only.
        if (made < 0) made = Command_Create(0, 0, 0)->m_ID;
    };
    Start();
    Frames(3);
    ASSERT_TRUE(Run_Running);

    std::vector<std::string> got;
    for (const Heard& h : heard) {
        got.push_back(std::to_string(h.id == made ? 2 : 1) + h.message);
        EXPECT_EQ(h.type, "sequence event");
        EXPECT_GE(h.map, 0);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"1a", "1b", "2b", "1c", "2c"}));
    ASSERT_GE(heard.size(), 3u);
    EXPECT_NE(heard[0].map, -1);
    EXPECT_EQ(GetDsMap(heard[0].map), nullptr) << "the map went with its delivery";
    EXPECT_EQ(g_Generic_EventData, -1);

    ASSERT_EQ(g_moments.size(), 1u) << "the moment ran once";
    EXPECT_EQ(g_moments[0]->m_kind, OBJECT_KIND_SEQUENCEINSTANCE);
}

}  // namespace
}  // namespace sequence_test
