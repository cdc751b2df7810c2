// Snapshots of managed instances: values round trip, shared structs stay
// shared, references resolve after the load, instances are restored in
// place, resurrected or destroyed, and damaged bytes fail the load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "rollback/rollback_fixture.h"
#include "sequences/AnimCurve.h"

namespace rollback_test {
namespace {

// Saves a running game to bytes, changes the game or the bytes, loads, and checks what the game
// then holds. The thing with id 100001 is the managed instance that most of this turns on;
// variables are put on it with Set and looked up with Cell. A load with the saved id list matches
// records to living instances, while a load without it makes the instances anew, so pointers taken
// before such a load must not be relied on. Damaged bytes are placed by offsets, which tie those
// tests to the order and size of the saved fields.
class Snapshot : public RollbackTest {
protected:
    void SetUp() override
    {
        RollbackTest::SetUp();
        StartGame();
        // Switched on once the game runs and before the managed check below; the base tear-down
        // switches it off again.
        g_enableManagedObjects = true;
        m_thing = ById(100001);
        ASSERT_NE(m_thing, nullptr);
        ASSERT_TRUE(Rollback::IsManagedInstance(m_thing));
    }

    // Takes over the value: it is freed here once the variable holds it, so the caller must not
    // use it afterwards.
    void Set(CInstance* on, const char* name, RValue value)
    {
        on->Add(name, value, 0);
        FREE_RValue(&value);
    }

    // Looks the variable up anew on each use, because a load can replace what it holds; null when
    // there is no such variable.
    RValue* Cell(const char* name) { return m_thing->FindValue(name); }

    CInstance* m_thing = nullptr;
};

TEST_F(Snapshot, ValuesRoundTripAndSharedStructsStayShared)
{
    ZTObjectBase* shared = Rollback::AllocateGenericObject();
    shared->Add("n", 1.0, 0);
    Set(m_thing, "shared_a", Object(shared));
    Set(m_thing, "shared_b", Object(shared));
    // The instance holds itself, a cycle that the writer has to record as a link back to the owner
    // instead of following it.
    Set(m_thing, "me", Object(m_thing));
    RValue plain;
    MakeInstanceRef(&plain, 100002);
    Set(m_thing, "plainref", plain);
    RValue managed;
    MakeInstanceRef(&managed, 100001);
    Set(m_thing, "selfref", managed);
    Set(m_thing, "text", Text("h\xC3\xA9llo"));
    Set(m_thing, "r", Real(0.1));
    RValue big;
    // This number has 57 significant bits, more than the 53 of a double, so a trip through a real
    // would change it.
    big.v64 = 0x123456789ABCDEF0ll;
    big.flags = 0;
    big.kind = VALUE_INT64;
    Set(m_thing, "big", big);
    m_thing->m_x = 33.5f;

    std::vector<unsigned char> ids;
    const std::vector<unsigned char> state = Save(&ids);
    // Each value is spoiled before the load, so a load that did nothing could not pass. Just one
    // of the two shared variables is replaced, and the load has to join them again.
    Set(m_thing, "text", Text("changed"));
    Set(m_thing, "r", Real(7));
    Set(m_thing, "shared_b", Real(0));
    Set(m_thing, "me", Real(0));
    m_thing->m_x = 0;
    ASSERT_TRUE(LoadState(state, &ids));

    EXPECT_EQ(ById(100001), m_thing) << "kept in place";
    EXPECT_EQ(m_thing->m_x, 33.5f);
    ASSERT_EQ(Cell("shared_a")->kind, VALUE_OBJECT);
    ASSERT_EQ(Cell("shared_b")->kind, VALUE_OBJECT);
    EXPECT_EQ(Cell("shared_a")->pObj, Cell("shared_b")->pObj) << "written once, read back as one struct";
    EXPECT_EQ(RealOf(Cell("shared_a")->pObj, "n"), 1.0);
    EXPECT_EQ(Cell("me")->pObj, m_thing) << "the root owner";
    EXPECT_EQ(Cell("plainref")->kind, VALUE_UNDEFINED) << "an unmanaged instance is not in the snapshot";
    EXPECT_EQ(Cell("selfref")->kind, VALUE_REF);
    // The low 32 bits of a reference hold the instance id; the mask drops the bits above them.
    EXPECT_EQ(static_cast<int32_t>(Cell("selfref")->v64 & 0xFFFFFFFF), 100001);
    EXPECT_STREQ(Cell("text")->pRefString->get(), "h\xC3\xA9llo");
    // Exact equality is intended: the real must come back bit for bit, without a detour through
    // float or text.
    EXPECT_EQ(Cell("r")->val, 0.1);
    EXPECT_EQ(Cell("big")->v64, 0x123456789ABCDEF0ll);
}

TEST_F(Snapshot, ArraysNullArraysAndNestedStructs)
{
    ZTObjectBase* inner = Rollback::AllocateGenericObject();
    inner->Add("deep", "yes", 0);
    ZTObjectBase* outer = Rollback::AllocateGenericObject();
    outer->Add("inner", inner, 0);
    RValue array;
    SetUndefined(&array);
    Variable_MakeEmptyArray(&array, m_thing);
    Set(m_thing, "arr", array);
    // The array is fetched from the variable after Set, so the elements go into the one the
    // instance holds. Together they nest an array, a struct, an inner struct and a string.
    RefDynamicArrayOfRValue* a = Cell("arr")->pRefArray;
    a->m_Array = static_cast<RValue*>(MemoryManager::Alloc(sizeof(RValue) * 3, __FILE__, __LINE__, true));
    a->m_length = 3;
    a->m_Array[0] = Real(4);
    a->m_Array[1] = Object(outer);
    a->m_Array[2] = Text("x");
    RValue nullArray;
    nullArray.pRefArray = nullptr;
    nullArray.flags = 0;
    nullArray.kind = VALUE_ARRAY;
    // The value is put straight into the variable's slot, so the cell holds an array kind with a
    // null pointer, exactly the case the writer has to cope with.
    m_thing->InternalGetZTVar(Code_Variable_FindAlloc_Slot_From_Name(m_thing, "nullarr"))[0] = nullArray;

    std::vector<unsigned char> ids;
    const std::vector<unsigned char> state = Save(&ids);
    Set(m_thing, "arr", Real(0));
    ASSERT_TRUE(LoadState(state, &ids));

    ASSERT_EQ(Cell("arr")->kind, VALUE_ARRAY);
    RefDynamicArrayOfRValue* back = Cell("arr")->pRefArray;
    ASSERT_EQ(back->m_length, 3);
    EXPECT_EQ(back->m_Array[0].val, 4.0);
    ASSERT_EQ(back->m_Array[1].kind, VALUE_OBJECT);
    RValue* innerBack = back->m_Array[1].pObj->FindValue("inner");
    ASSERT_NE(innerBack, nullptr);
    EXPECT_STREQ(innerBack->pObj->FindValue("deep")->pRefString->get(), "yes");
    ASSERT_EQ(Cell("nullarr")->kind, VALUE_ARRAY) << "a null array reads back as a new empty array";
    ASSERT_NE(Cell("nullarr")->pRefArray, nullptr);
    EXPECT_EQ(Cell("nullarr")->pRefArray->m_length, 0);
}

TEST_F(Snapshot, CurvesComeBackWholeAndUnregistered)
{
    auto* curve = new CAnimCurve();
    curve->m_pName = ZTStrDup("wave");
    auto* channel = new CAnimCurveChannel();
    channel->m_pName = ZTStrDup("y");
    channel->m_curveType = 1;
    channel->m_points = static_cast<CCurvePoint**>(MemoryManager::Alloc(sizeof(CCurvePoint*) * 2, __FILE__, __LINE__, true));
    for (int i = 0; i < 2; ++i) {
        channel->m_points[i] = new CCurvePoint();
        channel->m_points[i]->m_posX = float(i);
        // The values are 0.25 and 0.5, which a float holds exactly, so the check at the end can
        // compare for equality.
        channel->m_points[i]->m_value = 0.25f * float(i + 1);
    }
    channel->m_numPoints = 2;
    curve->m_channels = static_cast<CAnimCurveChannel**>(MemoryManager::Alloc(sizeof(CAnimCurveChannel*), __FILE__, __LINE__, true));
    curve->m_channels[0] = channel;
    curve->m_numChannels = 1;
    Set(m_thing, "curve", Object(curve));

    std::vector<unsigned char> ids;
    const std::vector<unsigned char> state = Save(&ids);
    // Replacing the variable means the curve found after the load must have been built from the
    // bytes.
    Set(m_thing, "curve", Real(0));
    ASSERT_TRUE(LoadState(state, &ids));
    ASSERT_EQ(Cell("curve")->kind, VALUE_OBJECT);
    auto* back = static_cast<CAnimCurve*>(Cell("curve")->pObj);
    ASSERT_EQ(back->m_kind, OBJECT_KIND_ANIMCURVE);
    EXPECT_EQ(back->m_index, -1) << "not in the curve table";
    EXPECT_STREQ(back->m_pName, "wave");
    ASSERT_EQ(back->m_numChannels, 1);
    EXPECT_STREQ(back->m_channels[0]->m_pName, "y");
    EXPECT_EQ(back->m_channels[0]->m_curveType, 1);
    ASSERT_EQ(back->m_channels[0]->m_numPoints, 2);
    EXPECT_EQ(back->m_channels[0]->m_points[1]->m_value, 0.5f);
}

TEST_F(Snapshot, LaterInstancesAreDestroyedAndWithoutIdsEveryInstanceIsResurrected)
{
    std::vector<unsigned char> ids;
    const std::vector<unsigned char> state = Save(&ids);
    // Made after the save, so its id is not in the list and the load has to destroy it.
    CInstance* later = Run_Room->AddInstance(5, 5, kThing);
    ASSERT_TRUE(Rollback::IsManagedInstance(later));
    ASSERT_TRUE(LoadState(state, &ids));
    // Destroying only marks the instance at first, which is why its flags can still be read here.
    EXPECT_NE(later->m_instFlags & INSTANCE_FLAG_MARKED, 0u) << "made after the snapshot";
    EXPECT_EQ(Rollback::CollectManagedInstances().size(), 1u);

    m_thing->Add("v", 9.0, 0);
    const std::vector<unsigned char> whole = Save();
    ASSERT_TRUE(LoadState(whole, nullptr));
    // Without ids the thing has been made anew, so the test takes the instance from the managed
    // list and no longer uses m_thing.
    const std::vector<CInstance*> managed = Rollback::CollectManagedInstances();
    ASSERT_EQ(managed.size(), 1u);
    EXPECT_EQ(managed[0]->m_ObjectIndex, kThing);
    EXPECT_EQ(RealOf(managed[0], "v"), 9.0);
    EXPECT_EQ(Rollback::multiplayerVars.players_to_create.count(Rollback::multiplayerVars.local_player_id), 1u)
        << "the local player's object is made again at the next frame";
}

TEST_F(Snapshot, ARestoredInstanceKeepsTheListItIsOnUntilTheUpdateMovesIt)
{
    std::vector<unsigned char> ids;
    const std::vector<unsigned char> state = Save(&ids);
    // Deactivated after the snapshot: it sits on the deactivated list.
    m_thing->Deactivate();
    // Deactivate alone sets the wish; this update moves the instance to the other list and sets
    // the flag for it.
    UpdateActiveLists();
    ASSERT_NE(m_thing->m_instFlags & INSTANCE_FLAG_ON_DEACTIVE_LIST, 0u);
    ASSERT_TRUE(LoadState(state, &ids));
    ASSERT_EQ(ById(100001), m_thing) << "restored in place";
    // The saved state says active, but this flag tells which list the instance is linked into.
    // Taking it from the snapshot would make the flag disagree with the list, and the next update
    // would not move the instance.
    EXPECT_NE(m_thing->m_instFlags & INSTANCE_FLAG_ON_DEACTIVE_LIST, 0u) << "where it still is";
    UpdateActiveLists();
    EXPECT_EQ(m_thing->m_instFlags & (INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_ON_DEACTIVE_LIST), 0u)
        << "active again, as the state has it";
    bool active = false;
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) active = active || i == m_thing;
    EXPECT_TRUE(active);
    // Destroying and removing it afterwards checks that the instance can be unlinked from the list
    // it ended on.
    Command_Destroy(m_thing);
    Run_RemoveMarked();
    EXPECT_EQ(ById(100001), nullptr);
}

TEST_F(Snapshot, RestoredAlarmsAndMotionAreSeenByTheirPasses)
{
    m_thing->SetTimer(4, 6);
    m_thing->SetHspeed(2);
    std::vector<unsigned char> ids;
    const std::vector<unsigned char> state = Save(&ids);
    m_thing->SetTimer(4, -1);
    m_thing->SetHspeed(0);
    // These counters are shared by all instances. Both must be zero before the load, so that the
    // ones seen after it come from the restored alarm and speed.
    ASSERT_EQ(CInstance::ms_alarmsSet[4], 0);
    ASSERT_EQ(CInstance::ms_movingCount, 0);
    ASSERT_TRUE(LoadState(state, &ids));
    ASSERT_EQ(ById(100001), m_thing) << "restored in place";
    EXPECT_EQ(m_thing->GetTimer(4), 6);
    EXPECT_EQ(CInstance::ms_alarmsSet[4], 1);
    EXPECT_EQ(CInstance::ms_movingCount, 1);
    const float x = m_thing->m_x;
    HandleInstanceMovement(false);
    // One movement pass with a horizontal speed of 2 moves the instance by 2, which shows that the
    // pass did not skip it.
    EXPECT_EQ(m_thing->m_x, x + 2.0f);
}

TEST_F(Snapshot, DamagedStatesFailTheLoadWithoutHarm)
{
    ZTObjectBase* s = Rollback::AllocateGenericObject();
    s->Add("name", "value", 0);
    Set(m_thing, "s", Object(s));
    Set(m_thing, "t", Text("text"));
    std::vector<unsigned char> ids;
    const std::vector<unsigned char> state = Save(&ids);
    // Tries each shorter length, from no bytes up to one byte less than the whole; none of them
    // may load.
    for (size_t cut = 0; cut < state.size(); ++cut) {
        ZTErrorCapture quiet;
        std::vector<unsigned char> shorter(state.begin(), state.begin() + static_cast<long>(cut));
        EXPECT_FALSE(LoadState(shorter, &ids)) << "cut at " << cut;
    }
    // Counts and kinds made huge or negative.
    const size_t countAt = 12;
    // As signed numbers these are the largest, the smallest and -1, so the count must be checked
    // from both sides.
    for (uint32_t bad : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        std::vector<unsigned char> damaged = state;
        std::memcpy(damaged.data() + countAt, &bad, 4);
        ZTErrorCapture quiet;
        EXPECT_FALSE(LoadState(damaged, nullptr));
    }
    std::vector<unsigned char> badRoom = state;
    // The four bytes at offset 8 hold the room index; the game has rooms 0 and 1, so 99 names
    // none.
    const int32_t room = 99;
    std::memcpy(badRoom.data() + 8, &room, 4);
    EXPECT_FALSE(LoadState(badRoom, &ids)) << "the room index must name a room";
    for (size_t at = 16; at < state.size(); ++at) {
        std::vector<unsigned char> flipped = state;
        flipped[at] ^= 0xFF;
        ZTErrorCapture quiet;
        // The result is not checked, because a flipped byte may still form a valid value, such as
        // another position. What matters is that the load returns and that the good state still
        // loads afterwards.
        LoadState(flipped, &ids);
    }
    EXPECT_TRUE(LoadState(state, &ids));
    EXPECT_STREQ(Cell("t")->pRefString->get(), "text");
}

TEST_F(Snapshot, AStateThatDoesNotReadWholeFailsBeforeTheGameChanges)
{
    Set(m_thing, "a", Real(1));
    Set(m_thing, "t", Text("text"));
    // What follows the instances in a state: the input state and 72 more bytes. The offsets below
    // are counted back from the end with it, so it must change along with the saved layout.
    const size_t tail = size_t(Rollback::GetInputState().GetSize()) + 72;
    // The thing's record ends where a state of the thing alone ends its instances.
    const size_t secondRecord = Save().size() - tail;
    CInstance* gone = Run_Room->AddInstance(5, 5, kThing);
    ASSERT_TRUE(Rollback::IsManagedInstance(gone));
    Set(gone, "p", Real(3));
    Set(gone, "q", Real(4));
    std::vector<unsigned char> ids;
    const std::vector<unsigned char> state = Save(&ids);
    const size_t instancesEnd = state.size() - tail;
    // The second record names an id that no instance has: the load makes it anew.
    ASSERT_EQ(ids.size(), 12u);
    const int32_t freshId = 123456;
    // The list is 12 bytes: one leading word and two ids of four bytes, the second at offset 8.
    // Since the list no longer names the old instance, a good load destroys it and makes another
    // from its record.
    std::memcpy(ids.data() + 8, &freshId, 4);

    // The game moves on: the thing changes and another managed instance comes.
    Set(m_thing, "a", Real(2));
    CInstance* later = Run_Room->AddInstance(6, 6, kThing);
    // The game as it stands before the bad loads; each of them must leave these figures untouched.
    const int64_t frame = GetCurrentRollbackFrame();
    const int active = Run_Room->m_Active.m_Count;
    const size_t managed = Rollback::CollectManagedInstances().size();

    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
    };
    std::vector<Case> cases;
    // Cut inside the new instance's last variable, and inside its first.
    cases.push_back({"cut in the last variable", {state.begin(), state.begin() + long(instancesEnd - 3)}});
    cases.push_back({"cut in the first variable", {state.begin(), state.begin() + long(instancesEnd - 20)}});
    // Its variables are two reals of 16 bytes each, the last ones of the instances.
    Case repeated{"a variable id repeated", state};
    // A variable starts with its four-byte id, so this copies the id of the first real over that
    // of the second.
    std::memcpy(repeated.bytes.data() + instancesEnd - 16, repeated.bytes.data() + instancesEnd - 32, 4);
    cases.push_back(repeated);
    Case noObject{"a new instance of an object that does not exist", state};
    const int32_t missingObject = 999;
    // The object index sits four bytes into a record; the game has objects 0 to 2, so 999 names
    // none.
    std::memcpy(noObject.bytes.data() + secondRecord + 4, &missingObject, 4);
    cases.push_back(noObject);
    Case badRandom{"a generator state out of range after the instances", state};
    const uint32_t badIndex = 99;
    // This damage lies behind the instances, so a load that applied them as it read would have
    // changed the game before finding it.
    std::memcpy(badRandom.bytes.data() + badRandom.bytes.size() - 8, &badIndex, 4);
    cases.push_back(badRandom);
    const size_t toCreate = Rollback::multiplayerVars.players_to_create.size();
    for (const Case& c : cases) {
        // With the id list the load keeps the thing in place; without it (a
        // state received whole) it would clear the room and make all anew.
        for (std::vector<unsigned char>* list : {&ids, static_cast<std::vector<unsigned char>*>(nullptr)}) {
            SCOPED_TRACE(std::string(c.what) + (list != nullptr ? ", with ids" : ", whole"));
            ZTErrorCapture quiet;
            EXPECT_FALSE(LoadState(c.bytes, list));
            EXPECT_EQ(GetCurrentRollbackFrame(), frame);
            // The state holds 1 and the game holds 2, so a load that wrote even the first
            // variables would show here.
            EXPECT_EQ(RealOf(m_thing, "a"), 2.0) << "the kept instance is not half read";
            // The flags are joined with OR, so a mark on any one of the three instances fails the
            // check.
            EXPECT_EQ((m_thing->m_instFlags | later->m_instFlags | gone->m_instFlags) & INSTANCE_FLAG_MARKED, 0u)
                << "no instance was destroyed";
            EXPECT_EQ(Run_Room->m_Active.m_Count, active) << "no instance was made";
            EXPECT_EQ(Rollback::CollectManagedInstances().size(), managed);
            EXPECT_EQ(Rollback::multiplayerVars.players_to_create.size(), toCreate);
        }
    }

    // The undamaged bytes must still load, which shows that the refusals came from the damage and
    // not from the edited id list.
    ASSERT_TRUE(LoadState(state, &ids));
    EXPECT_EQ(RealOf(m_thing, "a"), 1.0);
    EXPECT_NE(later->m_instFlags & INSTANCE_FLAG_MARKED, 0u);
    const std::vector<CInstance*> after = Rollback::CollectManagedInstances();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], m_thing);
    EXPECT_NE(after[1], gone) << "made anew, under an id of its own";
    EXPECT_EQ(RealOf(after[1], "q"), 4.0);
}

// The start of the only place where pattern lies in bytes.
size_t OnlyPlaceOf(const std::vector<unsigned char>& bytes, const std::vector<unsigned char>& pattern)
{
    const auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
    EXPECT_NE(at, bytes.end());
    // The second search starts one byte further on, so an overlapping match counts as well. Were
    // there two matches, the test might damage a field other than the one it means.
    EXPECT_EQ(std::search(at + 1, bytes.end(), pattern.begin(), pattern.end()), bytes.end()) << "found twice";
    return size_t(at - bytes.begin());
}

// The type of value decides how many bytes are overwritten. A failed bound check leaves just this
// function, not the test that called it.
template <typename T> void PutAt(std::vector<unsigned char>& bytes, size_t at, T value)
{
    ASSERT_LE(at + sizeof value, bytes.size());
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// Reading these would make the reader report an error, which throws once the
// game runs: the check before the load refuses them, so nothing is reported
// and nothing changes.
TEST_F(Snapshot, AStateWhoseReadingWouldReportAnErrorFailsBeforeTheGameChanges)
{
    ZTObjectBase* shared = Rollback::AllocateGenericObject();
    shared->Add("n", 1.0, 0);
    Set(m_thing, "a", Real(1));
    Set(m_thing, "shared_a", Object(shared));
    Set(m_thing, "shared_b", Object(shared));
    RValue self;
    MakeInstanceRef(&self, 100001);
    Set(m_thing, "selfref", self);
    std::vector<unsigned char> ids;
    const std::vector<unsigned char> state = Save(&ids);
    // The second struct value names the first one's number (0); the reference
    // names its place in the id list (0).
    const size_t repeat = OnlyPlaceOf(state, {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0});
    // The first four bytes are the value's kind, the next four the place in the id list.
    const size_t reference = OnlyPlaceOf(state, {15, 0, 0, 0, 0, 0, 0, 0});

    Set(m_thing, "a", Real(2));
    const int64_t frame = GetCurrentRollbackFrame();
    const size_t managed = Rollback::CollectManagedInstances().size();

    struct Case {
        const char* what;
        size_t at;
        int32_t value;
        bool whole;  // also refused in a state received whole (no id list)
    };
    // One struct was written, so number 7 was not given out. The id list has one entry at place 0,
    // so 1 is the first place past it and -1 lies before it.
    const Case kCases[] = {
        {"an object number that no earlier object took", repeat + 13, 7, true},
        {"an object number taken by an object of another kind", repeat + 8, OBJECT_KIND_ARRAY, true},
        {"an instance reference past the id list", reference + 4, 1, false},
        {"an instance reference before the id list", reference + 4, -1, false},
    };
    for (const Case& c : kCases) {
        std::vector<unsigned char> bytes = state;
        PutAt(bytes, c.at, c.value);
        for (std::vector<unsigned char>* list : {&ids, static_cast<std::vector<unsigned char>*>(nullptr)}) {
            // Without an id list there is no list length to hold a reference against, so those two
            // cases are tried with ids alone.
            if (list == nullptr && !c.whole) continue;
            SCOPED_TRACE(std::string(c.what) + (list != nullptr ? ", with ids" : ", whole"));
            ZTErrorCapture capture;
            EXPECT_FALSE(LoadState(bytes, list));
            // The text after the arrows is evaluated only when the expectation fails, so front()
            // is not called on an empty list.
            EXPECT_TRUE(capture.messages().empty()) << "the reader never came to report: " << capture.messages().front();
            EXPECT_EQ(GetCurrentRollbackFrame(), frame);
            EXPECT_EQ(RealOf(m_thing, "a"), 2.0) << "the instance is not half read";
            EXPECT_EQ(m_thing->m_instFlags & INSTANCE_FLAG_MARKED, 0u);
            EXPECT_EQ(Rollback::CollectManagedInstances().size(), managed);
        }
    }

    ASSERT_TRUE(LoadState(state, &ids)) << "the state as saved reads";
    EXPECT_EQ(RealOf(m_thing, "a"), 1.0);
    EXPECT_EQ(Cell("shared_a")->pObj, Cell("shared_b")->pObj);
}

TEST_F(Snapshot, APendingRoomChangeFailsTheLoad)
{
    std::vector<unsigned char> ids;
    const std::vector<unsigned char> state = Save(&ids);
    // Asks for the second room; the load must refuse while the change is pending and also withdraw
    // the request, which leaves -1.
    New_Room = 1;
    EXPECT_FALSE(LoadState(state, &ids));
    EXPECT_EQ(New_Room, -1);
}

TEST_F(Snapshot, PreferencesOfEightHundredBytesFitAndLongerAreRefused)
{
    // A string value takes the kind word and its terminator beside its text.
    const std::string fits(800 - 5, 'p');
    RValue value = Text(fits.c_str());
    Rollback::PlayerPref pref(&value);
    EXPECT_TRUE(pref.set);
    EXPECT_EQ(pref.length, 800);
    RValue back = pref.ToRValue();
    ASSERT_EQ(back.kind, VALUE_STRING);
    EXPECT_EQ(std::string(back.pRefString->get()), fits);
    // ToRValue returns a string value of its own, so it is freed apart from the one it was made
    // from.
    FREE_RValue(&back);
    FREE_RValue(&value);

    // One character more makes 801 bytes, the smallest size that must be refused.
    const std::string longer(800 - 4, 'p');
    value = Text(longer.c_str());
    // Starts after the accepted preference, so the single message counted below belongs to the
    // refused one.
    ZTErrorCapture capture;
    Rollback::PlayerPref refused(&value);
    EXPECT_FALSE(refused.set);
    EXPECT_EQ(capture.messages().size(), 1u);
    FREE_RValue(&value);
}

}  // namespace
}  // namespace rollback_test
