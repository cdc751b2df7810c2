// Layer effects of writer-made games: definitions read from the effect chunk,
// the effects manager's layers, steps and pool of temporary surfaces, the fx
// built-ins, and invert filters run on a real context and read back.
#include "rooms/window_rooms_fixture.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Shader/EffectInstance.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Variable/Variable_Main.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "object-model/Javascript_Property.h"
#include "gamedata/Description.h"
#include "gamedata/DebugDataWriter.h"
#include "support/builtin_call.h"
#include "support/gl_window.h"

namespace rooms_test {
namespace {

using test_support::CallBuiltin;
using test_support::Str;
using test_support::TextOf;

// Tests layer effects from the data file to the pixels on a 64 x 64 window. LoadRoom writes a
// small game with shaders, effect definitions and one red square on green, and loads it;
// StartPrepared enters the room and DrawnFrames draws it. Some tests inspect the definitions or
// call the built-ins, others read pixels back, and a few run a filter's pass by hand on a surface.
// The room has to be loaded before definitions are looked up, and started before layers are used
// or anything is drawn.
constexpr int kSize = test_support::GLWindow::kWidth;
// Red is the lowest byte and blue the third, so inverted red is 0xFFFF00, which is cyan, and
// inverted green is 0xFF00FF. The window is read back in the same order.
constexpr uint32_t kRed = 0xFF0000FF, kGreen = 0x00FF00;
// The code index of the red object's draw event, by which g_action recognises it.
constexpr int kDrawRed = 0;

// A pass over the whole target: the texture's premultiplied colour inverted.
constexpr const char* kPassVertex = R"(#version 120
attribute vec3 in_Position;
attribute vec4 in_Colour;
attribute vec2 in_TextureCoord;
uniform mat4 hv_Matrices[5];
varying vec2 v_vTexcoord;
void main() {
    gl_Position = hv_Matrices[4] * vec4(in_Position, 1.0);
    v_vTexcoord = in_TextureCoord;
}
)";
// Subtracting from alpha instead of from 1 keeps empty pixels empty: (0, 0, 0, 0) stays as it is,
// while opaque red (1, 0, 0, 1) becomes (0, 1, 1, 1). That is why a filter on one layer leaves the
// room colour around the square alone.
constexpr const char* kInvertFragment = R"(#version 120
uniform sampler2D hv_BaseTexture;
varying vec2 v_vTexcoord;
void main() {
    vec4 c = texture2D(hv_BaseTexture, v_vTexcoord);
    gl_FragColor = vec4(c.a - c.rgb, c.a);
}
)";

// The invert pass scaled by the last of three weight vectors.
constexpr const char* kWeightedInvertFragment = R"(#version 120
uniform sampler2D hv_BaseTexture;
uniform vec4 g_Weights[3];
varying vec2 v_vTexcoord;
void main() {
    vec4 c = texture2D(hv_BaseTexture, v_vTexcoord);
    gl_FragColor = vec4(c.a - c.rgb, c.a) * g_Weights[2];
}
)";

// A shader with the shared vertex stage, whose fragment stage is the plain inversion unless
// another is given.
gamedata::Shader PassShader(const char* name, const char* fragment = kInvertFragment)
{
    gamedata::Shader s;
    s.name = name;
    s.sources[2] = kPassVertex;
    s.sources[3] = fragment;
    // The names have to match the attributes that the vertex source declares.
    s.attributes = {std::string("in_Position"), std::string("in_Colour"), std::string("in_TextureCoord")};
    return s;
}

gamedata::EffectDefinition Definition(const char* name, const char* json)
{
    return gamedata::EffectDefinition{std::string(name), std::string(json)};
}

// Five usable parameters and three that must be skipped: the bare 7, g_Huge, whose 2147483647 x 4
// values do not fit 32 bits, and g_Negative. g_Weights gives five defaults for 4 x 3 = 12 values,
// and g_Scale has sampler options without being a sampler.
constexpr const char* kBlur = R"({"name": "blur", "displayname": "Blur", "type": "filter", "parameters": [
    {"name": "g_Weights", "type": "float", "elements": 4, "arraysize": 3, "defaults": [1, 2, 3, 4, 5]},
    {"name": "g_Radius", "type": "float", "elements": 1, "default": 0.5},
    {"name": "g_Noise", "type": "sampler", "elements": 1, "default": "spr_none", "options": "filter|repeat"},
    {"name": "g_Scale", "type": "float", "elements": 1, "options": "filter|repeat"},
    {"name": "g_Count", "type": "int", "elements": 1, "default": 3},
    7,
    {"name": "g_Huge", "type": "float", "elements": 2147483647, "arraysize": 4},
    {"name": "g_Negative", "type": "float", "elements": -1, "default": 1}
]})";

// Loads and draws the test game and clears the effect state that is global to the program.
class EffectsTest : public WindowRoomsTest {
protected:
    void EndOwnState() override
    {
        // Definitions outlive a game until shut-down; each test starts without any.
        FINALIZE_EffectsManager();
        // A static pointer to an object of the finished game; the next test must not start with
        // it.
        FilterHost::ms_pPrototype = nullptr;
    }

    // A 64 x 64 green room: a red square at (8, 8) on the instance layer
    // (with an effect when given), and the layers given.
    void LoadRoom(std::optional<std::string> instanceEffect, std::vector<gamedata::Layer> more = {})
    {
        gamedata::GameDataWriter w;
        w.header.windowWidth = w.header.windowHeight = kSize;
        // A filter's shader is found by name, the filter's name plus "_shader". The first serves
        // the definition "invert", the second the layer name "filter_invert", for which there is
        // no definition. The order matters too: the layer shader test uses index 0.
        w.shaders = {PassShader("invert_shader"), PassShader("_filter_invert_shader"), PassShader("blur_shader", kWeightedInvertFragment)};
        // Beside the usable definitions there are ones without a name or type, one of unknown
        // type, one of broken JSON and one whose JSON is an array.
        w.effects = {Definition("blur", kBlur), Definition("blur_fx", R"({"name": "blur", "type": "effect"})"),
                     Definition("invert", R"({"name": "invert", "type": "filter"})"),
                     Definition("nameless", R"({"parameters": []})"), Definition("effect_nameless", "{}"),
                     Definition("oddtype", R"({"name": "oddtype", "type": "sparkle"})"),
                     Definition("broken", R"({"name": )"), Definition("notanobject", "[1, 2]")};
        // An empty entry in second place: the definitions behind it must still be found.
        w.effects.insert(w.effects.begin() + 1, std::nullopt);
        gamedata::Object red;
        red.name = "obj_red";
        red.events = {Ev(8, 0, kDrawRed)};
        w.objects = {red};
        gamedata::Room room;
        room.name = "rm_effects";
        room.width = room.height = kSize;
        room.colour = kGreen;
        room.instances = {At(0, 100001, 8, 8)};
        gamedata::Layer layer;
        layer.name = "Instances";
        layer.id = 1;
        layer.instances = {100001};
        layer.effectEnabled = true;
        // Without a value the layer has no effect, although effects are enabled on it.
        layer.effectType = instanceEffect;
        room.layers = {layer};
        for (gamedata::Layer& l : more) room.layers.push_back(l);
        w.rooms = {room};
        // The broken definition reports an error while loading. Its message is caught here and
        // kept for the test that counts the errors.
        ZTErrorCapture capture;
        Load(w);
        m_loadErrors = capture.messages();
        // Window, client area and room have the same size, so a room position is also the pixel to
        // read back.
        g_DeviceWidth = g_DeviceHeight = kSize;
        g_ClientWidth = g_ClientHeight = kSize;
        // Stands in for the object's draw code. The square covers 8 to 40 both ways, so the pixel
        // (20, 20) lies in it and (50, 50) shows the room colour.
        g_action = [](int code, CInstance* self) {
            if (code == kDrawRed)
                GR_Draw_Rectangle_Ext(self->m_x, self->m_y, self->m_x + 32, self->m_y + 32, kRed, kRed, kRed, kRed,
                                      false);
        };
    }

    // An effect layer without an effect type, so that only its name can decide which effect it
    // gets. Tests that expect it to cover the instance layer give it a negative depth.
    static gamedata::Layer EffectLayer(const char* name, int id, int depth)
    {
        gamedata::Layer l;
        l.name = name;
        l.id = id;
        l.type = gamedata::LayerType::kEffect;
        l.depth = depth;
        l.effectEnabled = true;
        return l;
    }

    void StartPrepared()
    {
        GR_SaveRenderStates();
        Start();
    }

    // Frames inside the window's own level of the render-buffer stack, as
    // the view's frame start and end hold one.
    void DrawnFrames(int n)
    {
        pushRenderBufferStack();
        Frames(n);
        popRenderBufferStack();
    }

    // The errors that the last LoadRoom reported.
    std::vector<std::string> m_loadErrors;
};

// Looks a definition up by its stored name. A bare "_filter_" or "_effect_" name without a
// definition gets an entry too.
EffectInfo* Info(const char* name) { return g_EffectsManager.GetEffectInfo(name); }

TEST_F(EffectsTest, DefinitionsNameTheirShaderOrScript)
{
    LoadRoom(std::nullopt);
    struct Case {
        const char* name;
        // The name kept in the entry: the one in the JSON if there is one, otherwise the name it
        // was looked up by.
        const char* storedName;
        int32_t kind;
        // A filter points to a shader, its name plus "_shader"; an effect points to a script
        // object of its own name.
        const char* target;
    };
    // "blur_fx" shows that the name inside the JSON wins over the stored one: its target is
    // "blur". The two nameless entries show that the kind then follows from the prefix, effect for
    // "effect_nameless" and filter for "nameless".
    const Case kCases[] = {
        {"blur", "blur", eEffectKind_Filter, "blur_shader"},
        {"blur_fx", "blur", eEffectKind_Effect, "blur"},
        {"invert", "invert", eEffectKind_Filter, "invert_shader"},
        // Without "name" the stored name; without "type" the kind a bare name gets.
        {"nameless", "nameless", eEffectKind_Filter, "nameless_shader"},
        {"effect_nameless", "effect_nameless", eEffectKind_Effect, "effect_nameless"},
        // A type of no known kind makes nothing.
        {"oddtype", "oddtype", eEffectKind_Other, "oddtype_shader"},
        // Names of no definition: a bare one, by the name.
        {"_filter_glow", "_filter_glow", eEffectKind_Filter, "_filter_glow_shader"},
        {"_effect_wave", "_effect_wave", eEffectKind_Effect, "_effect_wave"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const EffectInfo* info = Info(c.name);
        ASSERT_NE(info, nullptr);
        ASSERT_NE(info->m_pName, nullptr);
        EXPECT_STREQ(info->m_pName, c.storedName);
        EXPECT_EQ(info->m_kind, c.kind);
        EXPECT_STREQ(info->m_pTargetName, c.target);
    }
    EXPECT_STREQ(Info("blur")->m_pDisplayName, "Blur");
    // Just "broken" counts here. "notanobject" is valid JSON, so it reports nothing, but an array
    // has no members to read and its entry stays without a name.
    EXPECT_EQ(std::count(m_loadErrors.begin(), m_loadErrors.end(), "JSON parse error"), 1);
    EXPECT_EQ(Info("broken")->m_kind, eEffectKind_Other) << "bad JSON leaves the definition empty";
    EXPECT_EQ(Info("broken")->m_numParams, 0);
    EXPECT_EQ(Info("notanobject")->m_pName, nullptr);
}

TEST_F(EffectsTest, ParametersTakeTheirDefaultsSizesAndOptions)
{
    LoadRoom(std::nullopt);
    const EffectInfo* blur = Info("blur");
    ASSERT_EQ(blur->m_numParams, 5) << "the non-object and the two of impossible size are skipped";
    const EffectParameterInfo* weights = blur->FindParam("g_Weights");
    ASSERT_NE(weights, nullptr);
    // Elements times array size, 4 x 3.
    EXPECT_EQ(weights->ValueCount(), 12);
    const auto* w = static_cast<const float*>(weights->m_pDefaults);
    ASSERT_NE(w, nullptr);
    // The five given defaults come first, and the values that the list does not reach are zero.
    EXPECT_EQ(std::vector<float>(w, w + 12), (std::vector<float>{1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0}));
    const EffectParameterInfo* radius = blur->FindParam("g_Radius");
    ASSERT_NE(radius->m_pDefaults, nullptr);
    EXPECT_FLOAT_EQ(*static_cast<const float*>(radius->m_pDefaults), 0.5f);
    const EffectParameterInfo* noise = blur->FindParam("g_Noise");
    EXPECT_EQ(noise->m_type, eEffectParam_Sampler);
    EXPECT_TRUE(noise->m_repeat && noise->m_filter);
    // For a sampler the default is a sprite's name, stored as a pointer to text.
    EXPECT_STREQ(*static_cast<char* const*>(noise->m_pDefaults), "spr_none");
    const EffectParameterInfo* scale = blur->FindParam("g_Scale");
    EXPECT_FALSE(scale->m_repeat || scale->m_filter) << "options belong to samplers";
    // No default in the JSON leaves a null pointer, not a zero value; fx_get_parameter later
    // returns undefined for it.
    EXPECT_EQ(scale->m_pDefaults, nullptr);
    EXPECT_EQ(*static_cast<const int32_t*>(blur->FindParam("g_Count")->m_pDefaults), 3);
    EXPECT_EQ(blur->FindParam("g_Huge"), nullptr);
    EXPECT_EQ(blur->FindParam("g_Negative"), nullptr);
}

// Each case writes a valid file, damages one word of the effect chunk and expects the load to
// fail.
TEST_F(EffectsTest, EffectChunksThatPointOutsideTheFileAreRefused)
{
    struct Case {
        const char* what;
        // Word 1 is the number of records and word 2 the position of the first record.
        size_t word;  // of the chunk's data
        uint32_t value;
    };
    // The second count is negative when read as a signed number, so a check for too large a value
    // alone would let it through.
    const Case kCases[] = {
        {"a count past the chunk", 1, 0x10000000},
        {"a negative count", 1, 0x80000000},
        {"a record outside the file", 2, 0x7FFFFFF0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        gamedata::GameDataWriter w;
        w.effects = {Definition("blur", kBlur)};
        ZTErrorCapture capture;
        const bool loaded = LoadPatched(w, [&](std::vector<uint8_t>& image) {
            // Starts behind the eight-byte header of the file and goes from chunk to chunk: four
            // bytes of tag, four of length, then the data, so the next one is 8 + length further.
            size_t at = 8;
            while (std::memcmp(&image[at], "FEDS", 4) != 0) at += 8 + gamedata::GetLE32(image, at + 4);
            // The chunk's own header is eight bytes, so word 1 lies at at + 12.
            gamedata::PutLE32(image, at + 8 + 4 * c.word, c.value);
        });
        EXPECT_FALSE(loaded);
    }
    // A record whose texts lie outside the file.
    gamedata::GameDataWriter w;
    w.effects = {Definition("blur", kBlur)};
    const bool loaded = LoadPatched(w, [&](std::vector<uint8_t>& image) {
        size_t at = 8;
        while (std::memcmp(&image[at], "FEDS", 4) != 0) at += 8 + gamedata::GetLE32(image, at + 4);
        // Word 2 of the chunk's data, the position of the first record.
        const uint32_t record = gamedata::GetLE32(image, at + 8 + 8);
        // The count and the record's position stay valid here. Only the second word of the record
        // is changed, to point 100 bytes past the end of the file.
        gamedata::PutLE32(image, record + 4, uint32_t(image.size()) + 100);
    });
    EXPECT_FALSE(loaded);
}

// The fuzz seed of the effect chunk is a game that loads, so that mutations
// start from every kind of definition.
TEST_F(EffectsTest, TheFuzzSeedLoads)
{
    const std::filesystem::path seed =
        std::filesystem::path(PELLARY_SOURCE_DIR) / "tests" / "fuzz" / "seeds" / "effects.json";
    std::ifstream in(seed);
    // Stops here when the seed cannot be opened, before an empty description is read.
    ASSERT_TRUE(in) << seed;
    std::stringstream json;
    json << in.rdbuf();
    gamedata::GameDataWriter w;
    std::optional<gamedata::DebugDataWriter> debug;
    // The seed's folder goes along with the text as the base directory. The debug part is required
    // by the call and not used here.
    gamedata::ReadDescription(json.str(), seed.parent_path(), w, debug);
    ZTErrorCapture capture;
    Load(w);
    EXPECT_EQ(Info("blur")->m_numParams, 5);
    EXPECT_EQ(Info("effect_wobble")->m_kind, eEffectKind_Effect);
    EXPECT_EQ(Info("nameless")->m_numParams, 0) << "a parameter of impossible size is refused";
    EXPECT_EQ(Info("unnamed_record")->m_kind, eEffectKind_Filter) << "a record without a name goes under its own";
    // The seed holds one definition with broken JSON on purpose, and no other error may come up.
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"JSON parse error"});
}

// The layer "filter_glow" leads to the bare definition "_filter_glow", and LoadRoom supplies no
// shader called "_filter_glow_shader". The definition exists all the same, but the layer gets no
// effect object and is not listed among the room's effect layers.
TEST_F(EffectsTest, LayersNamedForAFilterGetABareDefinitionAndNoObjectWithoutItsShader)
{
    LoadRoom(std::nullopt, {EffectLayer("filter_glow", 2, -50)});
    StartPrepared();
    const EffectInfo* glow = Info("_filter_glow");
    EXPECT_STREQ(glow->m_pTargetName, "_filter_glow_shader");
    CLayer* layer = CLayerManager::GetLayerFromName(Run_Room, "filter_glow");
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->m_effect.kind, VALUE_UNDEFINED) << "no shader of that name: no effect object";
    EXPECT_EQ(Run_Room->m_EffectLayerIDs.m_count, 0);
}

// A script object whose "step" method counts its calls.
int g_steps = 0;
// Has the signature of a built-in, so that it can be added to a script object as a method.
void CountStep(RValue&, CInstance*, CInstance*, int, RValue*) { ++g_steps; }

// Two layers hold the same effect object, and the step must run once for the object, not once for
// each layer.
TEST_F(EffectsTest, AnEffectSharedByTwoLayersStepsOnceAFrame)
{
    LoadRoom(std::nullopt, {EffectLayer("Shared", 2, -50)});
    StartPrepared();
    RValue holder;
    SetUndefined(&holder);
    ZTObjectBase* object = Result_NewStruct(holder);
    object->Add("step", JS_SetupFunction(CountStep, 0, false), 0);
    ZTRValue fx;
    // The effect wraps the script object, under a definition of the effect kind. The value is
    // filled in by hand because fx_create takes a name and could not be given this object.
    fx.pObj = new EffectInstance(object, Info("effect_nameless"), false);
    fx.flags = 0;
    fx.kind = VALUE_OBJECT;
    // The temporary reference is dropped only now that the effect instance has the object.
    FREE_RValue(&holder);
    for (const char* layer : {"Instances", "Shared"}) CallBuiltin("layer_set_fx", {Str(layer), ZTRValue(fx)});
    // Both layers are listed, so the single step below comes from recognising the shared object
    // and not from a shorter list.
    ASSERT_EQ(Run_Room->m_EffectLayerIDs.m_count, 2);
    // Steps made before this point do not count; from here the test calls the step itself instead
    // of running frames.
    g_steps = 0;
    g_EffectsManager.StepEffectsForRoom(nullptr);
    EXPECT_EQ(g_steps, 1);
    g_EffectsManager.StepEffectsForRoom(nullptr);
    EXPECT_EQ(g_steps, 2);
    CallBuiltin("layer_enable_fx", {Str("Instances"), ZTRValue(0.0)});
    CallBuiltin("layer_enable_fx", {Str("Shared"), ZTRValue(0.0)});
    EXPECT_EQ(CallBuiltin("layer_fx_is_enabled", {Str("Shared")}).val, 0.0);
    g_EffectsManager.StepEffectsForRoom(nullptr);
    EXPECT_EQ(g_steps, 2) << "switched off from this step on";
}

// Follows the pool's timing. A released surface can be acquired again after one step, and if
// nobody takes it the third step after its release frees it.
TEST_F(EffectsTest, ATemporarySurfaceServesTheFrameOfItsReleaseAndTheNext)
{
    LoadRoom(std::nullopt);
    EffectsManager& m = g_EffectsManager;
    const int a = m.AcquireTempSurface(16, 8);
    ASSERT_TRUE(GR_Surface_Exists(a));
    // The size is the same but the first surface has not been released, so the pool has to hand
    // out a second one.
    EXPECT_NE(m.AcquireTempSurface(16, 8), a) << "in use: another one";
    m.ReleaseTempSurface(a);
    m.StepEffectsForRoom(nullptr);  // the step of frame n
    EXPECT_EQ(m.AcquireTempSurface(16, 8), a) << "frame n + 1 gets it back";
    m.ReleaseTempSurface(a);        // released again, in frame m
    m.StepEffectsForRoom(nullptr);  // the steps of frames m and m + 1 keep it
    m.StepEffectsForRoom(nullptr);
    EXPECT_TRUE(GR_Surface_Exists(a));
    m.StepEffectsForRoom(nullptr);  // the step of frame m + 2 frees it
    EXPECT_FALSE(GR_Surface_Exists(a));
    EXPECT_NE(m.AcquireTempSurface(8, 8), a);
}

// Takes one effect through the built-ins in sequence: create, read, change, put on a layer,
// remove. Later checks rely on values set earlier, such as g_Count, which goes from 3 to 9 to 4.
TEST_F(EffectsTest, TheFxBuiltIns)
{
    LoadRoom(std::nullopt);
    StartPrepared();
    ZTRValue fx = CallBuiltin("fx_create", {Str("blur")});
    ASSERT_EQ(fx.kind, VALUE_OBJECT);
    EXPECT_TRUE(EffectsManager::IsRValueAnEffect(&fx));
    EXPECT_EQ(EffectsManager::GetEffectFromRValue(&fx)->m_kind, OBJECT_KIND_FILTERHOST);
    // "oddtype" has a definition, but of no known kind, so there is nothing to create and the
    // result is -1.
    EXPECT_EQ(CallBuiltin("fx_create", {Str("oddtype")}).val, -1.0);
    EXPECT_EQ(TextOf(CallBuiltin("fx_get_name", {fx})), "blur");

    ZTRValue names = CallBuiltin("fx_get_parameter_names", {fx});
    ASSERT_EQ(names.kind, VALUE_ARRAY);
    EXPECT_EQ(Array_GetLength(names.pRefArray), 5);
    // The names keep the order of the JSON, so g_Radius is second.
    EXPECT_EQ(TextOf(*Array_GetEntry(names.pRefArray, 1)), "g_Radius");

    EXPECT_DOUBLE_EQ(CallBuiltin("fx_get_parameter", {fx, Str("g_Radius")}).val, 0.5);
    EXPECT_EQ(CallBuiltin("fx_get_parameter", {fx, Str("g_Scale")}).kind, VALUE_UNDEFINED) << "never set";
    // An unknown parameter gives -1, unlike the known but unset g_Scale, which gives undefined.
    EXPECT_EQ(CallBuiltin("fx_get_parameter", {fx, Str("g_Nope")}).val, -1.0);
    ZTRValue weights = CallBuiltin("fx_get_parameter", {fx, Str("g_Weights")});
    ASSERT_EQ(weights.kind, VALUE_ARRAY);
    // A parameter of several values comes back as an array, one of a single value as a plain
    // number.
    EXPECT_EQ(Array_GetLength(weights.pRefArray), 12);

    // g_Radius is declared with one element but keeps all three values given to it, and so reads
    // back as an array. How such a surplus meets the shader is tested further down.
    CallBuiltin("fx_set_parameter", {fx, Str("g_Radius"), ZTRValue(1.0), ZTRValue(2.0), ZTRValue(3.0)});
    ZTRValue radius = CallBuiltin("fx_get_parameter", {fx, Str("g_Radius")});
    ASSERT_EQ(radius.kind, VALUE_ARRAY);
    EXPECT_EQ(Array_GetEntry(radius.pRefArray, 2)->val, 3.0);
    CallBuiltin("fx_set_parameter", {fx, Str("g_Nope"), ZTRValue(1.0)});
    EXPECT_EQ(EffectsManager::GetEffectFromRValue(&fx)->FindValue("g_Nope"), nullptr) << "no parameter, no change";
    CallBuiltin("fx_set_parameter", {fx, Str("g_Count"), ZTRValue(9.0)});
    EXPECT_EQ(CallBuiltin("fx_get_parameter", {fx, Str("g_Count")}).val, 9.0);

    EXPECT_EQ(CallBuiltin("fx_get_single_layer", {fx}).val, 0.0);
    CallBuiltin("fx_set_single_layer", {fx, ZTRValue(1.0)});
    EXPECT_EQ(CallBuiltin("fx_get_single_layer", {fx}).val, 1.0);

    ZTRValue values = CallBuiltin("fx_get_parameters", {fx});
    ASSERT_EQ(values.kind, VALUE_OBJECT);
    // Marks the struct as a set of parameters; fx_set_parameters reports an error for a value that
    // is not one, as the table of errors below shows.
    EXPECT_STREQ(values.pObj->m_class, "EffectParameterObject");
    ASSERT_NE(values.pObj->FindValue("g_Count"), nullptr);
    EXPECT_EQ(REAL_RValue(values.pObj->FindValue("g_Count")), 9.0);
    // Changes the value in the struct; handing the struct back sets it on the effect.
    MakeReal(values.pObj->FindOrAllocValue("g_Count"), 4.0);
    CallBuiltin("fx_set_parameters", {fx, values});
    EXPECT_EQ(CallBuiltin("fx_get_parameter", {fx, Str("g_Count")}).val, 4.0);

    EXPECT_EQ(CallBuiltin("layer_get_fx", {Str("Instances")}).val, -1.0) << "no effect on the layer";
    CallBuiltin("layer_set_fx", {Str("Instances"), fx});
    ZTRValue onLayer = CallBuiltin("layer_get_fx", {Str("Instances")});
    // The layer returns the very object it was given, so scripts can compare and change it.
    EXPECT_EQ(onLayer.pObj, fx.pObj);
    EXPECT_EQ(Run_Room->m_EffectLayerIDs.m_count, 1);
    CallBuiltin("layer_clear_fx", {Str("Instances")});
    EXPECT_EQ(CallBuiltin("layer_get_fx", {Str("Instances")}).val, -1.0);
    // Clearing the effect also takes the layer off the room's list, which is what the step goes
    // through.
    EXPECT_EQ(Run_Room->m_EffectLayerIDs.m_count, 0);
    // A layer that does not exist is reported as enabled, without an error.
    EXPECT_EQ(CallBuiltin("layer_fx_is_enabled", {Str("no_such_layer")}).val, 1.0);

    struct Error {
        const char* name;
        std::vector<ZTRValue> args;
        const char* message;
    };
    // Wrong types and wrong argument counts. Each call must report exactly one error, with this
    // text.
    const Error kErrors[] = {
        {"fx_get_name", {ZTRValue(5.0)}, "fx_get_name() - parameter should be an FX object"},
        {"fx_get_parameter", {ZTRValue(5.0), Str("a")}, "fx_get_parameter() - first parameter should be an FX object"},
        {"fx_set_parameter", {fx, Str("a")}, "fx_set_parameter() - wrong number of arguments"},
        {"fx_set_parameters", {fx, ZTRValue(3.0)}, "fx_set_parameters() - second parameter should be a parameter struct"},
        {"layer_set_fx", {Str("Instances"), ZTRValue(1.0)}, "layer_set_fx() - second parameter should be an FX object"},
        {"layer_clear_fx", {}, "layer_clear_fx() - wrong number of arguments"},
    };
    for (const Error& e : kErrors) {
        SCOPED_TRACE(e.name);
        // A new capture for each case, so that its messages belong to this call alone.
        ZTErrorCapture capture;
        CallBuiltin(e.name, e.args);
        ASSERT_EQ(capture.messages().size(), 1u);
        EXPECT_EQ(capture.messages()[0], e.message);
    }
}

TEST_F(EffectsTest, AnInvertFilterOnTheApplicationSurfaceInvertsEverythingDrawnBelowIt)
{
    // The layer's name picks the effect: "filter_invert" becomes "_filter_invert" and so uses the
    // second shader of LoadRoom. At depth -100 the layer is drawn after the square and covers the
    // whole picture.
    LoadRoom(std::nullopt, {EffectLayer("filter_invert", 2, -100)});
    StartPrepared();
    DrawnFrames(1);
    EXPECT_EQ(m_window.Rgb(20, 20), 0xFFFF00u) << "red under the filter shows cyan";
    EXPECT_EQ(m_window.Rgb(50, 50), 0xFF00FFu) << "the green room shows magenta";
    EXPECT_EQ(g_ActiveUserShader, nullptr) << "built-in shading is back";
}

TEST_F(EffectsTest, AnInvertFilterOnOneLayerLeavesTheLayersBelowIt)
{
    // Here the effect sits on the instance layer itself and comes from the definition "invert".
    LoadRoom(std::string("invert"));
    StartPrepared();
    CLayer* layer = CLayerManager::GetLayerFromName(Run_Room, "Instances");
    ASSERT_TRUE(EffectsManager::IsRValueAnEffect(&layer->m_effect));
    DrawnFrames(1);
    EXPECT_EQ(m_window.Rgb(20, 20), 0xFFFF00u) << "the layer's red square is inverted";
    EXPECT_EQ(m_window.Rgb(50, 50), kGreen) << "the room colour below it is not";
}

// A draw event that clears or replaces its layer's effect: the filter that
// began the layer ends it, so its pass runs and the target comes back; the
// change shows from the next frame.
TEST_F(EffectsTest, AnEffectChangedInADrawEventEndsOnTheFilterThatBegan)
{
    LoadRoom(std::string("invert"));
    StartPrepared();
    ZTRValue original = CallBuiltin("layer_get_fx", {Str("Instances")});
    ASSERT_EQ(original.kind, VALUE_OBJECT);
    // A second filter that inverts just like the first, so the frame after the replacement looks
    // the same and only the object differs.
    ZTRValue other = CallBuiltin("fx_create", {Str("invert")});
    // A created effect starts with this off and would take in what lies below the layer; the
    // effect that the room puts on its own layer works on that layer alone.
    CallBuiltin("fx_set_single_layer", {other, ZTRValue(1.0)});
    // Both effects come back on the layer between cases: the collections at
    // the ends of the steps must not take them while no layer holds them.
    AddGlobalObject(original.pObj);
    // Registers both as global objects, which keeps the collector from freeing them. The matching
    // removals are at the end of the test.
    AddGlobalObject(other.pObj);
    std::function<void()> change;
    // Draws the same square as LoadRoom's action and then changes the effect in the middle of the
    // layer, after the filter has begun and before it ends.
    g_action = [&change](int code, CInstance* self) {
        if (code != kDrawRed) return;
        GR_Draw_Rectangle_Ext(self->m_x, self->m_y, self->m_x + 32, self->m_y + 32, kRed, kRed, kRed, kRed, false);
        if (change) change();
        // The change happens once, so the second frame shows its result and does not make it
        // again.
        change = nullptr;
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        uint32_t nextFrame;  // the square in the frame after the change
    } const kCases[] = {
        {"cleared", [] { CallBuiltin("layer_clear_fx", {Str("Instances")}); }, 0x0000FFu},
        {"replaced", [&other] { CallBuiltin("layer_set_fx", {Str("Instances"), other}); }, 0xFFFF00u},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Puts the first effect back, since the case before has cleared or replaced it.
        CallBuiltin("layer_set_fx", {Str("Instances"), original});
        change = c.change;
        ZTErrorCapture capture;
        DrawnFrames(1);
        EXPECT_EQ(capture.messages(), std::vector<std::string>{});
        EXPECT_EQ(m_window.Rgb(20, 20), 0xFFFF00u) << "the filter that began inverted the square";
        EXPECT_EQ(m_window.Rgb(50, 50), kGreen);
        DrawnFrames(1);
        EXPECT_EQ(capture.messages(), std::vector<std::string>{});
        EXPECT_EQ(m_window.Rgb(20, 20), c.nextFrame);
        EXPECT_EQ(g_ActiveUserShader, nullptr);
    }
    RemoveGlobalObject(original.pObj);
    RemoveGlobalObject(other.pObj);
}

// Likewise a layer's shader taken off in a draw event is still reset at the
// layer's end: what the layer set does not outlive it.
TEST_F(EffectsTest, ALayerShaderTakenOffInADrawEventIsStillReset)
{
    LoadRoom(std::nullopt);
    StartPrepared();
    // Index 0 is "invert_shader", the first in LoadRoom's list.
    CallBuiltin("layer_shader", {Str("Instances"), ZTRValue(0.0)});
    Shader* during = nullptr;
    g_action = [&during](int code, CInstance*) {
        if (code != kDrawRed) return;
        // Read before the shader is taken off, to prove that it was active while the event ran.
        during = g_ActiveUserShader;
        CallBuiltin("layer_shader", {Str("Instances"), ZTRValue(-1.0)});
    };
    DrawnFrames(1);
    EXPECT_NE(during, nullptr) << "the layer's shader drew its event";
    EXPECT_EQ(g_ActiveUserShader, nullptr);
}

// The pass restores what it changed: states, shader, depth and matrices.
TEST_F(EffectsTest, AWholeTargetPassLeavesTheTargetInvertedAndTheStateAsItWas)
{
    // Runs the pass by hand, without a layer, on a small surface. World matrix, depth and culling
    // are first set to values that can be told from the usual ones, so that a pass which merely
    // reset them would fail.
    LoadRoom(std::nullopt);
    StartPrepared();
    ZTRValue fx = CallBuiltin("fx_create", {Str("invert")});
    ASSERT_EQ(fx.kind, VALUE_OBJECT);
    auto* host = static_cast<FilterHost*>(EffectsManager::GetEffectFromRValue(&fx));
    const int surface = GR_Surface_Create(16, 16, -1);
    // Gives the test its own level of the target stack. At the end the surface is taken off as
    // target before that level is popped.
    pushRenderBufferStack();
    ASSERT_TRUE(ZTHVL_surface_set_target_ext(0, surface));
    GR_Draw_Clear(0xFF0000FF);
    ztMatrix world;
    world.SetIdentity();
    // A shift of 5 along x. Row 3, column 0 is element 3 x 4 + 0 = 12 of the array read back
    // below.
    world(3, 0) = 5;
    Graphics::SetMatrix(eMatrix_World, world.m);
    GR_Depth = 7;
    g_States.SetRenderState(eRS_CullMode, 1);
    {
        // The pass runs as part of a draw event, type 8 and subtype 0, the same numbers that
        // LoadRoom gives the red object's event.
        CurrentEventScope draw(1, 8, 0);
        host->LayerEnd(1);
    }
    // The surface that was the target before the pass has to be the target after it.
    EXPECT_EQ(ZTHVL_surface_get_target(), surface);
    uint32_t pixel = 0;
    ASSERT_TRUE(GR_Surface_GetPixel(surface, 4, 4, &pixel));
    // Alpha is masked off; what remains is red inverted to cyan.
    EXPECT_EQ(pixel & 0xFFFFFF, 0xFFFF00u);
    EXPECT_EQ(GR_Depth, 7);
    float now[16];
    Graphics::GetMatrix(eMatrix_World, now);
    EXPECT_EQ(now[12], 5.0f);
    EXPECT_EQ(g_States.GetRenderState(eRS_CullMode), 1u);
    EXPECT_EQ(g_ActiveUserShader, nullptr);
    ZTHVL_surface_reset_target();
    popRenderBufferStack();
}

// A parameter holding more values than its uniform sends those that fit:
// the pass reports nothing and restores the target, states and shader.
TEST_F(EffectsTest, AParameterLongerThanItsUniformSendsWhatFits)
{
    LoadRoom(std::nullopt);
    StartPrepared();
    ZTRValue fx = CallBuiltin("fx_create", {Str("blur")});
    ASSERT_EQ(fx.kind, VALUE_OBJECT);
    auto* host = static_cast<FilterHost*>(EffectsManager::GetEffectFromRValue(&fx));
    const int surface = GR_Surface_Create(16, 16, -1);
    // The uniform holds three vectors of four, so 12 values. The counts are one too many, an exact
    // fit and far too many.
    for (const int count : {13, 12, 40}) {
        SCOPED_TRACE(count);
        std::vector<ZTRValue> args = {fx, Str("g_Weights")};
        // The shader multiplies by the third vector, values 9 to 12, whose defaults are zero and
        // would give black. With ones everywhere the result is the plain inversion, so cyan proves
        // that these values arrived.
        for (int i = 0; i < count; ++i) args.emplace_back(1.0);
        CallBuiltin("fx_set_parameter", args);
        pushRenderBufferStack();
        ASSERT_TRUE(ZTHVL_surface_set_target_ext(0, surface));
        // The surface is shared by the rounds and still holds the last result, so it is made red
        // again first.
        GR_Draw_Clear(0xFF0000FF);
        g_States.SetRenderState(eRS_CullMode, 1);
        ZTErrorCapture capture;
        {
            CurrentEventScope draw(1, 8, 0);
            host->LayerEnd(1);
        }
        EXPECT_EQ(capture.messages(), std::vector<std::string>{});
        EXPECT_EQ(ZTHVL_surface_get_target(), surface);
        uint32_t pixel = 0;
        ASSERT_TRUE(GR_Surface_GetPixel(surface, 4, 4, &pixel));
        EXPECT_EQ(pixel & 0xFFFFFF, 0xFFFF00u) << "inverted with weights of 1";
        EXPECT_EQ(g_States.GetRenderState(eRS_CullMode), 1u);
        EXPECT_EQ(g_ActiveUserShader, nullptr);
        ZTHVL_surface_reset_target();
        popRenderBufferStack();
    }
}

}  // namespace
}  // namespace rooms_test
