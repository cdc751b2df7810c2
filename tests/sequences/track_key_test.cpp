// Track keys: defaults and prototypes per class, and their properties read
// and written the way scripts do.
#include <functional>

#include "sequence_fixture.h"

namespace sequence_test {
namespace {

// Checks track keys through the script property interface: SetProperty writes a value, and
// GetProperty or ReadProperty reads it back, the latter as text. Two tables cover the classes'
// defaults and the accepted and refused writes; separate tests then look at packed fields, curves,
// sequence references and event lists. A refused write must raise one error, collected by a
// ZTErrorCapture alive at the time, and leave the old value in place. Where a key can hold either
// a plain value or a curve, setting the value drops the curve.
class TrackKeyTest : public SequenceTest {};

// One row for each key class. The expected default is the text from ReadProperty, which shows the
// type too: numbers are bare, strings quoted and arrays bracketed.
struct DefaultCase {
    const char* name;
    std::function<CTrackKeyBase*()> make;
    const char* className;
    const char* property;
    const char* expected;
};

TEST_F(TrackKeyTest, EachKeyClassHasItsPrototypeAndDefaults)
{
    // The moment key's class is plain "SequenceKeyframeData", so the class name does not always
    // tell the kinds apart.
    const DefaultCase cases[] = {
        {"graphic", [] { return new CGraphicTrackKey(); }, "SequenceGraphicKeyframeData", "spriteIndex", "-1"},
        {"audio", [] { return new CAudioTrackKey(); }, "SequenceAudioKeyframeData", "emitterIndex", "-1"},
        {"real", [] { return new CRealTrackKey(); }, "SequenceRealKeyframeData", "curve", "-1"},
        {"colour", [] { return new CColorTrackKey(); }, "SequenceColourKeyframeData", "color", "[1, 1, 1, 1]"},
        {"bool", [] { return new CBoolTrackKey(); }, "SequenceBoolKeyframeData", "value", "0"},
        {"string", [] { return new CStringTrackKey(); }, "SequenceStringKeyframeData", "value", "\"\""},
        {"sequence", [] { return new CSequenceTrackKey(); }, "SequenceSequenceKeyframeData", "sequence", "-1"},
        {"sprite frames", [] { return new CSpriteFramesTrackKey(); }, "SequenceSpriteFramesKeyframeData", "imageIndex",
         "0"},
        {"instance", [] { return new CInstanceTrackKey(); }, "SequenceInstanceKeyframeData", "objectIndex", "-1"},
        {"message", [] { return new CMessageEventKey(); }, "SequenceMessageEventKeyframeData", "events", "[]"},
        {"moment", [] { return new CMomentEventKey(); }, "SequenceKeyframeData", "event", "-1"},
        {"text", [] { return new CTextTrackKey(); }, "SequenceTextKeyframeData", "text", "\"\""},
    };
    for (const DefaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        CTrackKeyBase* key = c.make();
        EXPECT_EQ(key->m_kind, OBJECT_KIND_TRACKKEY);
        // A new key is on no channel yet, and the script property read further down shows the same
        // -1.
        EXPECT_EQ(key->m_channel, -1);
        EXPECT_STREQ(key->m_class, c.className);
        ASSERT_NE(key->m_pPrototype, nullptr);
        // Unlike the tracks, every key class here names its prototype by adding "Prototype" to its
        // own name.
        EXPECT_EQ(std::string(key->m_pPrototype->m_class), std::string(c.className) + "Prototype");
        EXPECT_EQ(ReadProperty(key, "channel"), "-1");
        EXPECT_EQ(ReadProperty(key, c.property), c.expected);
    }
}

// One write and its outcome. The value is a function so that it is built when its row runs, and
// setIndex is ARRAY_INDEX_NO_INDEX when the property is written as a whole.
struct PropertyCase {
    const char* name;
    std::function<CTrackKeyBase*()> make;
    const char* property;
    std::function<RValue()> value;
    int setIndex;
    const char* error;     // null: no error
    const char* readBack;  // the property read afterwards
};

RValue Text(const char* text) { return String(text); }

TEST_F(TrackKeyTest, PropertiesWriteTheirFieldsAndRefuseWhatTheyCannotTake)
{
    constexpr int kNone = ARRAY_INDEX_NO_INDEX;
    auto colour = [] { return new CColorTrackKey(); };
    auto text = [] { return new CTextTrackKey(); };
    // Starts with one event, "old", so that a refused or ignored write can be told from one that
    // emptied the list.
    auto message = [] {
        auto* key = new CMessageEventKey();
        key->m_numEvents = 1;
        key->m_events = static_cast<char**>(MemoryManager::Alloc(sizeof(char*), __FILE__, __LINE__, true));
        key->m_events[0] = ZTStrDup("old");
        return key;
    };
    // Conversions to note: a channel of 3.9 is cut to 3, and 0.7 counts as true. Colour arrays run
    // alpha, red, green, blue, and 0.5 is stored as byte 127, read back as 127/255 = 0.498039. The
    // number -2130771968 is 0x80FF0000 in 32 bits: alpha 128 gives 0.501961, and blue, in the
    // third byte, gives 1. An events array with one bad entry is refused whole, although its first
    // entry was a string.
    const PropertyCase cases[] = {
        {"channel", [] { return new CGraphicTrackKey(); }, "channel", [] { return Real(3.9); }, kNone, nullptr, "3"},
        {"scalar with an index", [] { return new CGraphicTrackKey(); }, "spriteIndex", [] { return Real(4); }, 2,
         "trying to index a property which is not an array", "-1"},
        {"colour from an array", colour, "colour", [] { return ArrayOf({Real(0.5), Real(1), Real(0), Real(0)}); },
         kNone, nullptr, "[0.498039, 1, 0, 0]"},
        {"colour from a short array", colour, "color", [] { return ArrayOf({Real(0.5), Real(1), Real(0)}); }, kNone,
         "Invalid array passed to color property", "[1, 1, 1, 1]"},
        {"colour from a number", colour, "color", [] { return Real(-2130771968.0); }, kNone,
         nullptr, "[0.501961, 0, 0, 1]"},
        {"alignment vertical", text, "alignmentV", [] { return Real(2); }, kNone, nullptr, "i2"},
        {"text", text, "text", [] { return Text("hello"); }, kNone, nullptr, "\"hello\""},
        {"text from a number", text, "text", [] { return Real(12); }, kNone, nullptr, "\"12\""},
        {"wrap", text, "wrap", [] { return Real(1); }, kNone, nullptr, "1"},
        {"bool", [] { return new CBoolTrackKey(); }, "value", [] { return Real(0.7); }, kNone, nullptr, "1"},
        {"string", [] { return new CStringTrackKey(); }, "value", [] { return Text("s"); }, kNone, nullptr, "\"s\""},
        {"audio", [] { return new CAudioTrackKey(); }, "playbackMode", [] { return Real(2); }, kNone, nullptr, "2"},
        {"events", message, "events", [] { return ArrayOf({Text("a"), Text("b")}); }, kNone, nullptr,
         "[\"a\", \"b\"]"},
        {"events with a number", message, "events", [] { return ArrayOf({Text("a"), Real(3)}); }, kNone,
         "Entry 1 in array passed to events property is not a string", "[\"old\"]"},
        {"events by index", message, "events", [] { return Text("x"); }, 0,
         "Can't currently set an individual element of the events property", "[\"old\"]"},
        {"events from a number is ignored", message, "events", [] { return Real(3); }, kNone, nullptr, "[\"old\"]"},
        {"a number that names no curve", [] { return new CRealTrackKey(); }, "curve", [] { return Real(5); }, kNone,
         "Invalid curve passed to curve property of keyframe channel", "-1"},
        {"a number that names no sequence", [] { return new CSequenceTrackKey(); }, "sequence",
         [] { return Real(0); }, kNone, "Invalid sequence passed to sequence property of keyframe channel", "-1"},
    };
    for (const PropertyCase& c : cases) {
        SCOPED_TRACE(c.name);
        CTrackKeyBase* key = c.make();
        // Made anew for each row, so messages from one row cannot count towards the next.
        ZTErrorCapture errors;
        SetProperty(key, c.property, c.value(), c.setIndex);
        if (c.error == nullptr) {
            // The message is only evaluated when the check fails, so the first element is not read
            // from an empty list.
            EXPECT_TRUE(errors.messages().empty()) << errors.messages()[0];
        } else {
            ASSERT_EQ(errors.messages().size(), 1u);
            EXPECT_EQ(errors.messages()[0], c.error);
        }
        // Read after refused writes too, so that a write which raised its error but still changed
        // the field is caught.
        EXPECT_EQ(ReadProperty(key, c.property), c.readBack);
    }
}

TEST_F(TrackKeyTest, ColourArrayPacksBytesAndDropsTheCurve)
{
    auto* key = new CColorTrackKey();
    CAnimCurve* curve = g_AnimCurveManager.GetNewCurve();
    // Set directly so that the key has a curve for the colour write to drop.
    key->m_curveIndex = curve->m_index;
    // 0.5 * 255 is 127.5, cut to 0x7F in the top byte; red 1 becomes 0xFF in the lowest byte.
    SetProperty(key, "color", ArrayOf({Real(0.5), Real(1), Real(0), Real(0)}));
    EXPECT_EQ(key->m_colour, 0x7F0000FFu) << "alpha 127, red 255";
    EXPECT_EQ(key->m_curveIndex, -1);
    EXPECT_EQ(ReadProperty(key, "curve"), "-1");

    // Index 1 is red, since alpha comes first. The value was written as "color" and is read as
    // "colour"; both names reach the same field.
    EXPECT_EQ(ReadProperty(key, "colour", 1), "1");
    ZTErrorCapture errors;
    ReadProperty(key, "colour", 4);
    ASSERT_EQ(errors.messages().size(), 1u);
    EXPECT_EQ(errors.messages()[0], "trying to access index 4 from an array with 4 elements");
}

TEST_F(TrackKeyTest, AlignmentWordKeepsTheOtherHalf)
{
    auto* key = new CTextTrackKey();
    // Sets bits above the two alignment bytes, while both bytes themselves are 0.
    key->m_alignment = 0x7F0000;
    SetProperty(key, "alignmentV", Real(2));
    SetProperty(key, "alignmentH", Real(1));
    // Vertical 2 sits in the second byte and horizontal 1 in the lowest, giving 0x201. The bits
    // above them are gone, so a write keeps the other alignment byte but nothing higher.
    EXPECT_EQ(key->m_alignment, 0x201);
    EXPECT_EQ(ReadProperty(key, "alignmentV"), "i2");
    EXPECT_EQ(ReadProperty(key, "alignmentH"), "i1");
    SetProperty(key, "alignmentV", Real(-1));
    // -1 is held to its own byte as 0xFF and does not spread into the bits above or into the
    // horizontal 1.
    EXPECT_EQ(key->m_alignment, 0xFF01);
}

TEST_F(TrackKeyTest, CurveIsEmbeddedOrNamedAndSettingTheValueClearsIt)
{
    auto* key = new CRealTrackKey();
    CAnimCurve* registered = g_AnimCurveManager.GetNewCurve();
    auto* embedded = new CAnimCurve();

    // A curve the manager knows is stored by index, while one made with plain new is kept by
    // pointer as an embedded curve. Setting either form clears the other.
    SetProperty(key, "curve", ObjectValue(registered));
    EXPECT_EQ(key->m_curveIndex, registered->m_index);
    EXPECT_EQ(key->m_curveEmbedded, 0);
    RValue read = GetProperty(key, "curve");
    EXPECT_EQ(read.pObj, registered);

    SetProperty(key, "curve", ObjectValue(embedded));
    EXPECT_EQ(key->m_curveEmbedded, 1);
    EXPECT_EQ(key->m_pEmbeddedCurve, embedded);
    EXPECT_EQ(key->m_curveIndex, -1);
    read = GetProperty(key, "curve");
    EXPECT_EQ(read.pObj, embedded);

    // A number is taken as the index of a registered curve and also replaces the embedded one.
    SetProperty(key, "curve", Real(registered->m_index));
    EXPECT_EQ(key->m_pEmbeddedCurve, nullptr);
    EXPECT_EQ(GetProperty(key, "curve").pObj, registered);

    SetProperty(key, "value", Real(0.1));
    // The field is a float, so the script's double 0.1 is rounded and has to be compared with
    // 0.1f.
    EXPECT_EQ(key->m_value, 0.1f);
    EXPECT_EQ(ReadProperty(key, "curve"), "-1");
}

TEST_F(TrackKeyTest, SequencePropertyNamesSequencesOfTheTable)
{
    auto* key = new CSequenceTrackKey();
    auto* sequence = new CSequence();
    // The null entry puts the sequence at position 1, so a wrong result of 0 would be noticed.
    SetSequenceTable({nullptr, sequence});
    SetProperty(key, "sequence", Real(1));
    EXPECT_EQ(key->m_sequenceIndex, 1);
    EXPECT_EQ(GetProperty(key, "sequence").pObj, sequence);
    // Reset so that the 1 below must come from writing the object, which is turned back into its
    // table position.
    key->m_sequenceIndex = -1;
    SetProperty(key, "sequence", ObjectValue(sequence));
    EXPECT_EQ(key->m_sequenceIndex, 1);
}

TEST_F(TrackKeyTest, EventsReadByIndex)
{
    auto* key = new CMessageEventKey();
    SetProperty(key, "events", ArrayOf({Text("first"), Text("second")}));
    EXPECT_EQ(ReadProperty(key, "events", 1), "\"second\"");
    ZTErrorCapture errors;
    // Indexes start at 0, so 2 is the first one past the end of two events.
    ReadProperty(key, "events", 2);
    ASSERT_EQ(errors.messages().size(), 1u);
    EXPECT_EQ(errors.messages()[0], "Trying to access entry 2 in an array with 2 elements");
}

TEST_F(TrackKeyTest, AStructBorrowingAKeyPrototypeIsLeftAlone)
{
    auto* key = new CGraphicTrackKey();
    // A plain struct that finds the "spriteIndex" property through the key's prototype but has no
    // such field itself. The setter must not treat it as a key, nor write to the key whose
    // prototype it borrows.
    ZTObjectBase* borrower = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    borrower->m_pPrototype = key->m_pPrototype;
    SetProperty(borrower, "spriteIndex", Real(4));
    EXPECT_EQ(key->m_spriteIndex, -1);
}

}  // namespace
}  // namespace sequence_test
