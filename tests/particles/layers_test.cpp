// Particle systems in running rooms: elements on layers, deferred depth
// changes, systems carried into the next room by layer name, room-owned
// systems freed at room end, the built-ins that name layers, and the frame
// loop's update and drawing.
#include <cstring>

#include "Files/Code/Code_Function.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Particle/Function_Particle.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Platform/RomDisk.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Variable/Variable_Main.h"
#include "particles_fixture.h"
#include "rooms/rooms_fixture.h"
#include "support/builtin_call.h"
#include "support/gl_window.h"

namespace particles_test {
namespace {

using rooms_test::RoomsTest;

// Builds an instance layer without instances. Particle systems are added to such layers as
// elements while the room runs.
gamedata::Layer NamedLayer(const char* name, int id, int depth)
{
    gamedata::Layer layer;
    layer.name = name;
    layer.id = id;
    layer.type = gamedata::LayerType::kInstances;
    layer.depth = depth;
    return layer;
}

class ParticleRooms : public RoomsTest {
protected:
    void SetUp() override
    {
        RoomsTest::SetUp();
        // Particle systems and types are global, so each test begins by dropping what an earlier
        // one left. The fixed seed then makes random values repeat from run to run.
        INITIALIZE_Particle_Main();
        activeParticleEmitters = 0;
        InitRandom(kSeed);
    }

    void TearDown() override
    {
        // Systems leave the rooms' layers while the rooms are there.
        INITIALIZE_Particle_Main();
        // The target room is static, and one test points it at room 1. With -1 there is none, and
        // the built-ins work on the running room.
        CLayerManager::m_nTargetRoom = -1;
        RoomsTest::TearDown();
        // Leaving a room stores the layer names of persistent systems. Any that no room start has
        // used up are released here, after the rooms are gone.
        ParticleSystem_FreeLayerNames();
    }

    // Three rooms: rm_a with a layer "Effects", rm_b with "effects", rm_c with neither.
    void StartThreeRooms(uint32_t majorVersion = 2)
    {
        // Version 2 games use layers and version 1 games do not. Loading sets g_isVarnel
        // accordingly, which the tests rely on.
        m_writer.header.majorVersion = majorVersion;
        gamedata::Object o;
        o.name = "obj";
        m_writer.objects = {o};
        gamedata::Room a, b, c;
        a.name = "rm_a";
        // The names in the first two rooms differ only in case, while their ids and depths differ
        // too, so a test can tell whether a system was matched by name, by id or by depth.
        a.layers = {NamedLayer("Effects", 10, 100), NamedLayer("Instances", 11, 0)};
        b.name = "rm_b";
        b.layers = {NamedLayer("effects", 20, 300)};
        c.name = "rm_c";
        c.layers = {NamedLayer("Backdrop", 30, 500)};
        m_writer.rooms = {a, b, c};
        Load(m_writer);
        Start();
        ASSERT_NE(Run_Room, nullptr);
    }

    void GoTo(int room)
    {
        // Setting New_Room is only a request. The next frame carries it out, ending the old room
        // and starting the new one.
        New_Room = room;
        Frames(1);
        ASSERT_EQ(Current_Room, room);
    }

    // The layer of the running room holding the system's element, or null.
    static CLayer* LayerOf(int system)
    {
        // A system without an element reports layer -1, for which no layer is found.
        return CLayerManager::GetLayerFromID(Run_Room, ParticleSystem_GetLayer(system));
    }

    // Particle elements on the running room's layers.
    static int ParticleElements()
    {
        int n = 0;
        for (CLayer* l = Run_Room->m_Layers.m_pFirst; l != nullptr; l = l->m_pNext)
            for (CLayerElementBase* e = l->m_Elements.m_pFirst; e != nullptr; e = e->m_pNext)
                n += e->m_type == eLayerElementType_ParticleSystem;
        return n;
    }

    gamedata::GameDataWriter m_writer;
};

TEST_F(ParticleRooms, SystemsLiveOnLayersOfTheRunningRoom)
{
    StartThreeRooms();
    ASSERT_TRUE(g_isVarnel);
    // The second argument says whether the system is persistent, so false makes it belong to the
    // room. The system also takes over its layer's depth of 100.
    const int onEffects = ParticleSystem_Create(10, false);
    EXPECT_EQ(ParticleSystem_GetLayer(onEffects), 10);
    EXPECT_EQ(ParticleSystem_Data(onEffects)->depth, 100.0f);
    EXPECT_TRUE(ParticleSystem_Data(onEffects)->belongsToRoom);
    int maxIndex = 0, allocated = 0;
    // An unknown layer id yields -1 and must not leave a half-made system, so the count stays at
    // 1.
    EXPECT_EQ(ParticleSystem_Create(99, true), -1);
    EXPECT_EQ(CountParticleSystems(&maxIndex, &allocated), 1);

    // With -1 as the layer, the system gets a dynamic layer of its own at depth 0, which exists
    // only while something is on it.
    const int free = ParticleSystem_Create(-1, true);
    ASSERT_NE(LayerOf(free), nullptr);
    EXPECT_TRUE(LayerOf(free)->m_dynamic);
    EXPECT_EQ(LayerOf(free)->m_depth, 0);
    const int dynamicLayer = ParticleSystem_GetLayer(free);

    // Moving to a layer happens at once and takes over its depth, in contrast to the depth change
    // further down, which is deferred.
    ParticleSystem_Layer(free, 10);
    EXPECT_EQ(ParticleSystem_GetLayer(free), 10);
    EXPECT_EQ(ParticleSystem_Data(free)->depth, 100.0f);
    EXPECT_EQ(CLayerManager::GetLayerFromID(Run_Room, dynamicLayer), nullptr) << "the emptied dynamic layer goes";

    // A depth takes effect on the layers at the next depth-change pass.
    ParticleSystem_Depth(free, 250.7f);
    // Still the old layer: the new depth only waits for the pass. Moving elements at once could
    // upset a walk through the layers in progress.
    EXPECT_EQ(ParticleSystem_GetLayer(free), 10);
    // A running game makes this pass in its frame loop; here it is called by hand to see both
    // sides of it. Layer depths are whole numbers, so 250.7 becomes 250, and as no layer has that
    // depth a dynamic one is made.
    ChangeParticleDepths();
    ASSERT_NE(LayerOf(free), nullptr);
    EXPECT_EQ(LayerOf(free)->m_depth, 250);
    EXPECT_TRUE(LayerOf(free)->m_dynamic);

    // The script's clear puts it back on a depth-0 layer.
    ParticleSystem_Clear(free, true);
    EXPECT_EQ(LayerOf(free)->m_depth, 0);
    // Clearing moves the element rather than adding a second one, so the two systems still have
    // exactly two elements.
    EXPECT_EQ(ParticleElements(), 2);
    ParticleSystem_Destroy(free);
    EXPECT_EQ(ParticleElements(), 1);
    EXPECT_EQ(ParticleSystem_GetLayer(free), -1);
}

TEST_F(ParticleRooms, PersistentSystemsFollowTheirLayerNameIntoTheNextRoom)
{
    StartThreeRooms();
    // Three systems with different fates: a persistent one on a named layer, one owned by the
    // room, and a persistent one on a dynamic layer without a usable name.
    const int persistent = ParticleSystem_Create(10, true);
    const int owned = ParticleSystem_Create(10, false);
    const int unnamed = ParticleSystem_Create(-1, true);
    ParticleSystem_Depth(unnamed, 42);
    const int type = ParticleType_Create();
    ParticleSystem_Particles_Create(owned, 0, 0, type, 5);

    GoTo(1);
    EXPECT_FALSE(ParticleSystem_Exists(owned)) << "a room's own system ends with the room";
    ASSERT_NE(LayerOf(persistent), nullptr);
    // The layer is found by name regardless of case: "Effects" in the first room leads to
    // "effects" in the second, under the new id 20.
    EXPECT_STREQ(LayerOf(persistent)->m_pName, "effects");
    EXPECT_EQ(ParticleSystem_GetLayer(persistent), 20);
    ASSERT_NE(LayerOf(unnamed), nullptr);
    EXPECT_TRUE(LayerOf(unnamed)->m_dynamic);
    // Without a name to go by, the system's own depth of 42 decides, and a dynamic layer is made
    // for it.
    EXPECT_EQ(LayerOf(unnamed)->m_depth, 42);
    EXPECT_EQ(persistentsystemlayernames, nullptr) << "the names are spent at room start";
    // The room's end freed the slot of the owned system, so the next create hands out the same id.
    // Code that keeps such an id past a room change may be looking at another system.
    EXPECT_EQ(ParticleSystem_Create(-1, true), owned) << "its id is free";

    // A room without a layer of the name gets one, at the system's depth.
    GoTo(2);
    CLayer* made = LayerOf(persistent);
    ASSERT_NE(made, nullptr);
    // The spelling is that of the second room, because the name is stored afresh each time a room
    // is left.
    EXPECT_STREQ(made->m_pName, "effects");
    EXPECT_FALSE(made->m_dynamic);
    // The depth is the 100 the system took from its first layer, not the 300 of the second room's
    // layer: joining a layer by name at room start leaves the system's own depth alone.
    EXPECT_EQ(made->m_depth, 100);
}

TEST_F(ParticleRooms, LayerBuiltInsFindLayersByNameOrIdInTheTargetRoom)
{
    StartThreeRooms();
    // Registration comes after the game is loaded, because the three layer functions are
    // registered only when g_isVarnel is true. Emptying the table first avoids registering the
    // names twice.
    FINALIZE_Code_Function();
    InitParticlesFunctions();
    using test_support::CallBuiltin;
    using test_support::Str;
    // A name that matches no layer gives -1, and the count below shows that no system was made.
    EXPECT_EQ(CallBuiltin("part_system_create_layer", {Str("Nope"), ZTRValue(double(1))}).val, -1.0);
    int maxIndex = 0, allocated = 0;
    EXPECT_EQ(CountParticleSystems(&maxIndex, &allocated), 0);
    // A string is looked up as a layer name, ignoring case, and a number as a layer id. The second
    // argument 1 makes the system persistent, so it does not belong to the room.
    const int byName = int(CallBuiltin("part_system_create_layer", {Str("EFFECTS"), ZTRValue(double(1))}).val);
    EXPECT_EQ(ParticleSystem_GetLayer(byName), 10);
    EXPECT_FALSE(ParticleSystem_Data(byName)->belongsToRoom);
    const int byId = int(CallBuiltin("part_system_create_layer", {ZTRValue(double(11)), ZTRValue(double(0))}).val);
    EXPECT_EQ(CallBuiltin("part_system_get_layer", {ZTRValue(double(byId))}).val, 11.0);
    EXPECT_TRUE(ParticleSystem_Data(byId)->belongsToRoom);
    // The result is -1 even though the move succeeds, as the next line shows, so it cannot serve
    // as a success check.
    EXPECT_EQ(CallBuiltin("part_system_layer", {ZTRValue(double(byId)), Str("Effects")}).val, -1.0);
    EXPECT_EQ(ParticleSystem_GetLayer(byId), 10);

    // The target room another room: systems stay in the running room, at the
    // named layer's depth (moved), or at depth 0 (created).
    CLayerManager::m_nTargetRoom = 1;
    // The second room's "effects" has depth 300, so the system gets a dynamic layer at 300 in the
    // running room, and its own depth follows. Creating a system this way, a few lines down, does
    // not take over that depth.
    CallBuiltin("part_system_layer", {ZTRValue(double(byId)), Str("effects")});
    ASSERT_NE(LayerOf(byId), nullptr);
    EXPECT_EQ(LayerOf(byId)->m_depth, 300);
    EXPECT_TRUE(LayerOf(byId)->m_dynamic);
    EXPECT_EQ(ParticleSystem_Data(byId)->depth, 300.0f);
    const int elsewhere = int(CallBuiltin("part_system_create_layer", {Str("effects"), ZTRValue(double(1))}).val);
    ASSERT_NE(LayerOf(elsewhere), nullptr);
    EXPECT_EQ(LayerOf(elsewhere)->m_depth, 0);
    EXPECT_EQ(ParticleSystem_Data(elsewhere)->depth, 0.0f);
    FINALIZE_Code_Function();
}

TEST_F(ParticleRooms, TheStepUpdatesSystemsAndRoomStartClearsEffects)
{
    StartThreeRooms();
    const int type = ParticleType_Create();
    // Speed 1 without change or spread makes the position count the updates: after three frames
    // both x and age are 3, so each frame updates the system exactly once.
    ParticleType_Speed(type, 1, 1, 0, 0);
    const int system = ParticleSystem_Create(-1, true);
    ParticleSystem_Particles_Create(system, 0, 0, type, 1);
    // An effect created beside the test's own system shows that room start treats the two
    // differently.
    Effect_Create(false, 0, 10, 10, 1, 0);
    EXPECT_EQ(ParticleSystem_Particles_Count(ps_above), 21);
    Frames(3);
    EXPECT_EQ(Particles(system)[0].age, 3);
    EXPECT_EQ(Particles(system)[0].x, 3.0f);
    // The effect systems went to their depths at the depth-change pass.
    ASSERT_NE(LayerOf(ps_above), nullptr);
    // The layers sit at -15000 and 50, while the Effects tests read -100000 and 100000 from the
    // systems. The two sets of depths must not be taken for one another.
    EXPECT_EQ(LayerOf(ps_above)->m_depth, -15000);
    EXPECT_EQ(LayerOf(ps_below)->m_depth, 50);
    GoTo(1);
    // Room start empties the effect systems but keeps them, and the particle in the test's own
    // persistent system survives the change.
    EXPECT_EQ(ParticleSystem_Particles_Count(ps_above), 0);
    EXPECT_TRUE(ParticleSystem_Exists(ps_above));
    EXPECT_EQ(ParticleSystem_Particles_Count(system), 1);
}

// The order of registration is fixed here name by name. The table holds 42 names, then 3 for
// layers if they are in use, then 16 more: 61 with layers and 58 without.
TEST(ParticleBuiltins, RegistrationOrderWithAndWithoutLayers)
{
    const char* const kFirst[] = {
        "part_type_create", "part_type_destroy", "part_type_exists", "part_type_clear", "part_type_shape",
        "part_type_sprite", "part_type_size", "part_type_scale", "part_type_life", "part_type_step",
        "part_type_death", "part_type_speed", "part_type_direction", "part_type_orientation", "part_type_gravity",
        "part_type_color_mix", "part_type_color_rgb", "part_type_color_hsv", "part_type_color1",
        "part_type_color2", "part_type_color3", "part_type_colour_mix", "part_type_colour_rgb",
        "part_type_colour_hsv", "part_type_colour1", "part_type_colour2", "part_type_colour3", "part_type_alpha1",
        "part_type_alpha2", "part_type_alpha3", "part_type_blend", "part_system_create", "part_system_destroy",
        "part_system_exists", "part_system_clear", "part_system_draw_order", "part_system_depth",
        "part_system_position", "part_system_automatic_update", "part_system_automatic_draw",
        "part_system_update", "part_system_drawit"};
    const char* const kLayer[] = {"part_system_create_layer", "part_system_get_layer", "part_system_layer"};
    const char* const kLast[] = {
        "part_particles_create", "part_particles_create_color", "part_particles_create_colour",
        "part_particles_clear", "part_particles_count", "part_emitter_create", "part_emitter_destroy",
        "part_emitter_destroy_all", "part_emitter_exists", "part_emitter_clear", "part_emitter_region",
        "part_emitter_burst", "part_emitter_stream", "effect_create_below", "effect_create_above",
        "effect_clear"};
    // This test has no fixture to restore globals, so it saves the flag itself and puts it back at
    // the end.
    const bool saved = g_isVarnel;
    for (bool layers : {true, false}) {
        std::vector<std::string> expected(std::begin(kFirst), std::end(kFirst));
        if (layers) expected.insert(expected.end(), std::begin(kLayer), std::end(kLayer));
        expected.insert(expected.end(), std::begin(kLast), std::end(kLast));
        FINALIZE_Code_Function();
        g_isVarnel = layers;
        InitParticlesFunctions();
        // An assert rather than an expect, since the loop below uses the count as an index into
        // the expected names.
        ASSERT_EQ(the_numb, layers ? 61 : 58);
        // Position matters, not just presence. Index 15 is part_type_color_mix and 21 is
        // part_type_colour_mix, the pair compared next.
        for (int i = 0; i < the_numb; ++i) EXPECT_EQ(the_functions[i].f_name, expected[size_t(i)]) << i;
        // Both spellings share one handler.
        EXPECT_EQ(the_functions[15].f_routine, the_functions[21].f_routine);
    }
    FINALIZE_Code_Function();
    g_isVarnel = saved;
}

// The frame loop draws a system through its layer element.
class ParticleRoomDrawing : public ParticleRooms {
protected:
    void SetUp() override
    {
        ParticleRooms::SetUp();
        // Skipping leaves SetUp at once, but TearDown still runs, so m_open stays false to tell it
        // that there are no textures or window to free.
        if (!m_window.Open()) GTEST_SKIP() << "no OpenGL context on this host";
        m_open = true;
        InitTextureResources();
        m_window.Reset(0xFF000000);
        RomDisk::Init(g_RomDisk);
        Part_CreateTextures();
    }
    void TearDown() override
    {
        // The rooms and particle systems go first, while the OpenGL context is still there.
        // Textures and surfaces follow, and the window closes last because they belong to its
        // context.
        ParticleRooms::TearDown();
        g_pGlobal = g_pScopeHead = nullptr;
        g_pInstancePrototype = nullptr;
        if (m_open) {
            Part_FreeTextures();
            GR_Surface_FreeAll();
            FreeTextureResources();
            m_window.Close();
        }
    }

    test_support::GLWindow m_window;
    // True only once the window is open; TearDown frees graphics resources on this condition.
    bool m_open = false;
};

TEST_F(ParticleRoomDrawing, TheRoomDrawsParticlesOnLayersAndByDepth)
{
    // The same scene must look the same in both kinds of game, whether the system is reached
    // through its layer or by its depth. Each round loads a complete game and unloads it at the
    // end.
    for (uint32_t majorVersion : {2u, 1u}) {
        SCOPED_TRACE(majorVersion == 2 ? "layers" : "without layers");
        m_writer.header.windowWidth = m_writer.header.windowHeight = 64;
        gamedata::Object o;
        o.name = "obj";
        m_writer.objects = {o};
        m_writer.header.majorVersion = majorVersion;
        gamedata::Room room;
        room.name = "rm";
        room.width = room.height = 64;
        room.colour = 0x202020;
        if (majorVersion == 2) room.layers = {NamedLayer("Effects", 10, 100)};
        m_writer.rooms = {room};
        Load(m_writer);
        // Window, device and application surface all have the room's size of 64, so a room
        // position can be read back as the same pixel.
        g_DeviceWidth = g_DeviceHeight = 64;
        g_ClientWidth = g_ClientHeight = 64;
        // The application surface of a game run before keeps its size otherwise.
        g_ApplicationWidth = g_OldApplicationWidth = 64;
        g_ApplicationHeight = g_OldApplicationHeight = 64;
        GR_SaveRenderStates();
        Start();
        const int type = ParticleType_Create();
        ParticleType_Shape(type, 2);
        // At a quarter of its size the particle covers the middle of the room but leaves the
        // corner at (4, 4) free, where the room's colour must show.
        ParticleType_Size(type, 0.25f, 0.25f, 0, 0);
        ParticleType_Color1(type, 0x0000FF);
        // The version 1 room has no layers, so its system is created with -1 and drawn by depth.
        const int system = ParticleSystem_Create(majorVersion == 2 ? 10 : -1, true);
        ParticleSystem_Particles_Create(system, 32, 32, type, 1);
        Frames(1);
        EXPECT_EQ(m_window.Rgb(32, 32), 0x0000FFu);
        EXPECT_EQ(m_window.Rgb(4, 4), 0x202020u);
        // The particle still exists, so the room's colour at its place proves that the loop
        // respects the switch.
        ParticleSystem_AutomaticDraw(system, false);
        Frames(1);
        EXPECT_EQ(m_window.Rgb(32, 32), 0x202020u);
        // Systems leave the layers while the room is still loaded, and the next round starts
        // without any.
        INITIALIZE_Particle_Main();
        Unload();
    }
}

}  // namespace
}  // namespace particles_test
