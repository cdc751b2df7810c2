// The audio built-ins called by name, as scripts call them, on a writer-made
// game's sounds: the play forms and their optional arguments, the audio-off
// and effects-feature checks, buses and effects reached from scripts, and the
// start-up status event.
#include <cmath>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Debug/GraphicsPerf.h"
#include "Files/Sound/AudioBus.h"
#include "Files/Sound/Function_Sound.h"
#include "support/builtin_call.h"
#include "voice_fixture.h"

namespace voice_test {
namespace {

using test_support::CallBuiltin;
using test_support::TextOf;

ZTRValue Num(double d) { return ZTRValue(d); }

// Stands for an optional argument that a script passes but leaves undefined, so that the arguments
// behind it keep their places.
ZTRValue Undef()
{
    ZTRValue v;
    v.kind = VALUE_UNDEFINED;
    return v;
}

// Wraps an existing object as a script argument by filling in pointer, flags and kind by hand.
ZTRValue Obj(ZTObjectBase* object)
{
    ZTRValue v;
    v.pObj = object;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

// Masks off the bits outside the kind, so that results compare equal to the plain VALUE_
// constants.
uint32_t KindOf(const RValue& v) { return v.kind & MASK_KIND_RVALUE; }

// A call and the kind and number it answers with (the number unchecked for undefined).
struct CallCase {
    const char* name;
    std::vector<ZTRValue> args;
    uint32_t kind;
    double value;
};

// Adds to the voice fixture what calls by name need: the registered built-ins, the effects feature
// switched on, and a loaded game whose sound 1 is the one the play tests use.
class SoundFunctions : public VoiceTest {
protected:
    void SetUp() override
    {
        VoiceTest::SetUp();
        int id = -1;
        // Registers only when a known name is not found, so a function table already filled by an
        // earlier test is not filled a second time.
        if (!Code_Function_Find("audio_play_sound", &id)) InitSoundFunctions();
        m_savedFeature = g_AudioEffectsFeatureEnabled;
        g_AudioEffectsFeatureEnabled = true;
        gamedata::GameDataWriter w;
        w.sounds = {SoundRecord("snd_first", 0, 0), SoundRecord("snd_second", 0, 1)};
        // The second wave is thirty times as long as the first, which leaves room for the start
        // offsets of 1 and 2 that the play cases ask for on sound 1.
        w.audio = {WavOf(Sine(4800)), WavOf(Sine(144000))};
        ASSERT_TRUE(Load(w));
        Audio_Prepare();
    }

    void TearDown() override
    {
        g_AudioEffectsFeatureEnabled = m_savedFeature;
        // Tests switch audio off through this global, and a failed ASSERT leaves a test before its
        // own reset. Clearing it here keeps that from reaching the next test.
        g_fNoAudio = false;
        VoiceTest::TearDown();
    }

    bool m_savedFeature = false;
};

TEST_F(SoundFunctions, RegisteredInTableOrderWithTheirCounts)
{
    int first = -1, last = -1;
    ASSERT_TRUE(Code_Function_Find("MCI_command", &first));
    ASSERT_TRUE(Code_Function_Find("audio_debug", &last));
    // Ids are handed out in sequence, so 102 rows span a difference of 101. The positions below
    // rely on this: id - first + 1 gives the one-based row.
    EXPECT_EQ(last - first, 101) << "102 rows, one after the other";
    struct Case {
        const char* name;
        int position;  // one-based row
        // -1 marks the play forms, which accept a varying number of arguments and check the
        // minimum themselves.
        int argc;
    };
    const Case kCases[] = {
        {"MCI_command", 1, 1},           {"audio_play_sound", 10, -1},    {"audio_play_sound_at", 12, -1},
        {"audio_listener_orientation", 4, 6}, {"audio_free_play_queue", 71, 0}, {"audio_get_listener_info", 83, 0},
        {"audio_play_in_sync_group", 87, 4},  {"audio_bus_create", 98, 0},      {"audio_emitter_bus", 100, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        int id = -1;
        ASSERT_TRUE(Code_Function_Find(c.name, &id));
        EXPECT_EQ(id - first + 1, c.position);
        EXPECT_EQ(Function_GetArguments(id), c.argc);
    }
}

TEST_F(SoundFunctions, PlayFormsTakeTheirOptionalArgumentsFromTheEnd)
{
    const int emitter = Audio_CreateEmitter();
    struct Case {
        const char* label;
        const char* name;
        std::vector<ZTRValue> args;
        // Expected values on the voice. An offset of -1 means that no start offset was given.
        float gain, offset, pitch;
    };
    auto Args = [](std::initializer_list<ZTRValue> v) { return std::vector<ZTRValue>(v); };
    // The optional arguments follow the required ones in the order gain, offset, pitch.
    // audio_play_sound has three required, so its gain is the fourth; the emitter form has four,
    // so its gain is the fifth; the position form has nine, so its pitch is the twelfth. An
    // undefined one keeps its default. With eight arguments audio_play_sound reads none of them,
    // so the 0.5 passed as gain leaves the gain at 1.
    const Case kCases[] = {
        {"three arguments", "audio_play_sound", Args({Num(1), Num(1), Num(0)}), 1.0f, -1.0f, 1.0f},
        {"gain undefined, offset 2", "audio_play_sound", Args({Num(1), Num(1), Num(0), Undef(), Num(2)}), 1.0f, 2.0f,
         1.0f},
        {"all four", "audio_play_sound", Args({Num(1), Num(1), Num(0), Num(0.5), Num(1), Num(2), Num(1)}), 0.5f, 1.0f,
         2.0f},
        {"eight: none read", "audio_play_sound",
         Args({Num(1), Num(1), Num(0), Num(0.5), Num(1), Num(2), Num(1), Num(0)}), 1.0f, -1.0f, 1.0f},
        {"on an emitter with a gain", "audio_play_sound_on", Args({Num(emitter), Num(1), Num(0), Num(1), Num(0.25)}),
         0.25f, -1.0f, 1.0f},
        {"at a position with a pitch", "audio_play_sound_at",
         Args({Num(1), Num(0), Num(0), Num(0), Num(100), Num(300), Num(1), Num(0), Num(1), Undef(), Undef(), Num(1.5)}),
         1.0f, -1.0f, 1.5f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // Clears the voices of the previous case, so that each case starts without them.
        Audio_StopAll(true);
        ZTRValue handle = CallBuiltin(c.name, c.args);
        ASSERT_EQ(KindOf(handle), VALUE_REAL);
        // The handle comes back to the script as a real number, so it is cast to int before the
        // lookup.
        const CNoise* voice = Audio_GetNoiseFromHandle(static_cast<int>(handle.val));
        ASSERT_NE(voice, nullptr);
        EXPECT_EQ(voice->mGain.Get(), c.gain);
        EXPECT_EQ(voice->mOffset, c.offset);
        EXPECT_EQ(voice->mPitch, c.pitch);
        // Sound 1 is "snd_second"; here the built-in is given the voice's handle instead of the
        // sound's index.
        EXPECT_EQ(TextOf(CallBuiltin("audio_get_name", {handle})), "snd_second") << "a handle names its sound";
    }
}

TEST_F(SoundFunctions, ScriptErrorsOfThePlayFormsAndTheEffectsFeature)
{
    struct Case {
        const char* label;
        // Both globals are set anew for each row, so no row depends on the one before it.
        bool noAudio, feature;
        const char* name;
        std::vector<ZTRValue> args;
        const char* error;
    };
    // Each play form is called with one argument fewer than its minimum: two of three, three of
    // four, eight of nine. The rows with both audio and feature off show that the feature error is
    // raised even when audio is off.
    const Case kCases[] = {
        {"play with two", false, true, "audio_play_sound", {Num(1), Num(1)},
         "audio_play_sound requires at least 3 arguments"},
        {"on with three", false, true, "audio_play_sound_on", {Num(0), Num(1), Num(0)},
         "audio_play_sound_on requires at least 4 arguments"},
        {"at with eight", false, true, "audio_play_sound_at", std::vector<ZTRValue>(8, Num(0)),
         "audio_play_sound_at requires at least 9 arguments"},
        {"bus without the feature", false, false, "audio_bus_create", {}, "Audio effects are disabled\n"},
        {"bus without the feature, audio off", true, false, "audio_bus_create", {}, "Audio effects are disabled\n"},
        {"effect without the feature, audio off", true, false, "audio_effect_create", {Num(1)},
         "Audio effects are disabled\n"},
        {"emitter bus of a non-bus", false, true, "audio_emitter_bus", {Num(0), Num(3)},
         "audio_emitter_bus: argument 2 must be an AudioBus"},
    };
    // Makes emitter 0 exist for the last row, so the error there concerns argument 2 and not a
    // missing emitter.
    Audio_CreateEmitter();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        g_fNoAudio = c.noAudio;
        g_AudioEffectsFeatureEnabled = c.feature;
        // A fresh capture for each case, so the count of one covers this call alone. The call
        // still returns after the error, with an undefined result.
        ZTErrorCapture errors;
        ZTRValue result = CallBuiltin(c.name, c.args);
        EXPECT_EQ(KindOf(result), VALUE_UNDEFINED);
        ASSERT_EQ(errors.messages().size(), 1u);
        EXPECT_EQ(errors.messages()[0], c.error);
    }
    g_fNoAudio = false;
    EXPECT_EQ(Audio_GetEmitter(0)->GetBus(), g_pAudioMixer->GetMainBus()) << "nothing was taken as a bus";
}

TEST_F(SoundFunctions, WithAudioOffMostAnswerUndefined)
{
    g_fNoAudio = true;
    // The rows that are not undefined are the exceptions: availability still answers true,
    // playable answers 0 and stopping a recording answers -1.
    const CallCase kCases[] = {
        {"audio_play_sound", {Num(1), Num(1), Num(0)}, VALUE_UNDEFINED, 0},
        {"audio_system_is_available", {}, VALUE_BOOL, 1},
        {"audio_sound_is_playable", {Num(1)}, VALUE_REAL, 0},
        {"audio_exists", {Num(1)}, VALUE_UNDEFINED, 0},
        {"audio_debug", {Num(1)}, VALUE_UNDEFINED, 0},
        {"audio_stop_recording", {Num(0)}, VALUE_REAL, -1},
    };
    for (const CallCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ZTRValue result = CallBuiltin(c.name, c.args);
        EXPECT_EQ(KindOf(result), c.kind);
        // The number in an undefined result carries no meaning, so only the kind is checked for
        // those rows.
        if (c.kind != VALUE_UNDEFINED) {
            EXPECT_EQ(result.val, c.value);
        }
    }
    // Kept out of the table because it answers with text, while the table compares numbers.
    EXPECT_EQ(TextOf(CallBuiltin("MCI_command", {Num(0)})), "") << "always answers";
}

// What the table leaves open: unknown effect types, emitters without a bus,
// and the rows registered with no arguments that take one.
TEST_F(SoundFunctions, UnnamedThingsAnswerAsNothing)
{
    // Effect types run from 0 to 5, so 6 and -1 fall just outside on either side. No emitter is
    // created here, so 7 names none. Listener info gives -1 both without an argument and for
    // listener 1.
    const CallCase kCases[] = {
        {"audio_effect_create", {Num(6)}, VALUE_UNDEFINED, 0},
        {"audio_effect_create", {Num(-1)}, VALUE_UNDEFINED, 0},
        {"audio_emitter_get_bus", {Num(7)}, VALUE_UNDEFINED, 0},
        {"audio_free_play_queue", {}, VALUE_REAL, 0},
        {"audio_get_listener_info", {}, VALUE_REAL, -1},
        {"audio_get_listener_info", {Num(1)}, VALUE_REAL, -1},
    };
    for (const CallCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ZTRValue result = CallBuiltin(c.name, c.args);
        EXPECT_EQ(KindOf(result), c.kind);
        if (c.kind == VALUE_REAL) {
            EXPECT_EQ(result.val, c.value);
        }
    }
}

// A script builds a bus with a delay in its first slot and routes an emitter to it.
TEST_F(SoundFunctions, ScriptsReachBusesAndEffects)
{
    // One bus serves all the cases below: each effect goes into the slot numbered like its type,
    // so slots 0 to 5 are filled by the end.
    ZTRValue bus = CallBuiltin("audio_bus_create");
    ASSERT_EQ(KindOf(bus), VALUE_OBJECT);
    EXPECT_EQ(bus.pObj->m_kind, OBJECT_KIND_AUDIOBUS);
    struct Case {
        int type;
        const char* className;
    };
    const Case kCases[] = {{0, "BitcrusherEffect"}, {1, "DelayEffect"}, {2, "GainEffect"},
                           {3, "HPF2Effect"},       {4, "LPF2Effect"},  {5, "Reverb1Effect"}};
    for (const Case& c : kCases) {
        ZTRValue effect = CallBuiltin("audio_effect_create", {Num(c.type)});
        // Has to hold before the pointer is read and cast below, since an undefined result carries
        // no object.
        ASSERT_EQ(KindOf(effect), VALUE_OBJECT) << c.type;
        EXPECT_STREQ(effect.pObj->m_class, c.className);
        auto* bus_ = static_cast<AudioBus*>(bus.pObj);
        bus_->SetEffect(static_cast<size_t>(c.type), static_cast<AudioEffectStruct*>(effect.pObj));
        EXPECT_NE(bus_->GetEffects()[c.type].effect, nullptr) << "the slot built an instance";
    }
    const int emitter = static_cast<int>(CallBuiltin("audio_emitter_create").val);
    ZTRValue none = CallBuiltin("audio_emitter_bus", {Num(emitter), Obj(bus.pObj)});
    EXPECT_EQ(KindOf(none), VALUE_UNDEFINED);
    ZTRValue got = CallBuiltin("audio_emitter_get_bus", {Num(emitter)});
    ASSERT_EQ(KindOf(got), VALUE_OBJECT);
    // Compares the pointers: the emitter gives back the very bus it was handed, not a copy of it.
    EXPECT_EQ(got.pObj, bus.pObj);
}

TEST_F(SoundFunctions, DebugFlagsAndTheStatusEvent)
{
    // The display flags are a global shared with other graphics debugging, so they are saved here
    // and put back after the checks.
    const uint32_t saved = GraphicsPerf::ms_DisplayFlags;
    CallBuiltin("audio_debug", {Num(1)});
    EXPECT_EQ(GraphicsPerf::ms_DisplayFlags, 16u);
    CallBuiltin("audio_sync_group_debug", {Num(0)});
    // The second call replaces the flags and does not add to them: 32, not 16 + 32 = 48. The call
    // with -1 then clears them to 0.
    EXPECT_EQ(GraphicsPerf::ms_DisplayFlags, 32u);
    ZTRValue off = CallBuiltin("audio_sync_group_debug", {Num(-1)});
    EXPECT_EQ(GraphicsPerf::ms_DisplayFlags, 0u);
    EXPECT_EQ(KindOf(off), VALUE_REAL);
    EXPECT_EQ(off.val, 0.0);
    GraphicsPerf::ms_DisplayFlags = saved;

    // Empties the queue first, so that the single event counted below can only be the status
    // report.
    TakeQueuedEvents({});
    Sound_ReportSystemStatus();
    const std::vector<QueuedEvent> events = TakeQueuedEvents({"event_type", "status"});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, 75);
    EXPECT_EQ(events[0].values.at("event_type"), "audio_system_status");
    EXPECT_EQ(events[0].values.at("status"), "available");
}

}  // namespace
}  // namespace voice_test
