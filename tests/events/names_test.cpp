// Readable event names for error reports and the debugger.
#include "events_fixture.h"

using namespace events_test;

TEST_F(EventsTest, EventNames)
{
    // The object takes index 0, so type 4 with sub-number 0 finds its name, while sub-number 9
    // matches no object and yields <undefined>.
    BuildAndLoad({Obj("obj_wall")});
    struct Case {
        int type, sub;
        const char* name;
        const char* shortName;
    };
    // The type decides what the sub-number means: an alarm number for 2, an object index for 4, a
    // key code for 5, 9 and 10. Under type 7, user events count from 10, so 25 reads User Defined
    // 15, and the prefix changes from Other to Async between 59 and 60.
    const Case kCases[] = {
        {0, 0, "Create Event", "Create"},
        {1, 0, "Destroy Event", "Destroy"},
        {2, 11, "Alarm Event for alarm 11", "Alarm 11"},
        {3, 1, " Step Event1", "BeginStep"},
        {3, 0, " Step Event0", "Step"},
        {4, 0, " Step Eventobj_wall", "obj_wall"},
        {4, 9, " Step Event<undefined>", "<undefined>"},
        {5, 65, "Keyboard Event for A-key Key", "A-key"},
        {6, 61, "Mouse Event for Mouse Wheel Down", "Mouse Wheel Down"},
        {6, 20, "Mouse Event for <unknown>", "<unknown>"},
        {7, 25, "Other Event: User Defined 15", "User Defined 15"},
        {7, 59, "Other Event: <unknown>", "<unknown>"},
        {7, -1, "Other Event: <unknown>", "<unknown>"},
        {7, 60, "Async Event: Image Loaded", "Image Loaded"},
        {7, 66, "Async Event: <unknown>", "<unknown>"},
        {7, 80, "Async Event: <unknown>", "<unknown>"},
        {8, 64, "Draw Event", "Draw"},
        {9, 112, "Key Press Event for F1 Key", "press F1"},
        {10, 97, "Key Release Event for Keypad-1 Key", "release Keypad-1"},
        {11, 0, "<Unknown Event>", "<Unknown Event>"},
        {12, 0, "<Unknown Event>", "<Unknown Event>"},
        {13, 0, "<Unknown Event>", "<Unknown Event>"},
        {14, 0, "PreCreate Event", "PreCreate"},
        {-1, 0, "<Unknown Event>", "<Unknown Event>"},
    };
    for (const Case& c : kCases) {
        EXPECT_STREQ(Get_Event_Name(c.type, c.sub), c.name) << c.type << "," << c.sub;
        EXPECT_STREQ(Get_Event_Name_Short(c.type, c.sub), c.shortName) << c.type << "," << c.sub;
    }

    struct Key {
        int code;
        const char* name;
    };
    // Code 108 is a gap among named keys, 124 lies just past F12, and -65 is the negated code of
    // the A key. They must give <unknown>, not a neighbour's name or a read outside the names.
    const Key kKeys[] = {{0, "<no key>"},   {1, "<any key>"},  {48, "0-key"},      {90, "Z-key"},
                         {105, "Keypad-9"}, {106, "Keypad *"}, {108, "<unknown>"}, {123, "F12"},
                         {124, "<unknown>"}, {-65, "<unknown>"}};
    for (const Key& k : kKeys) EXPECT_STREQ(KeyToStr(k.code), k.name) << k.code;
}
