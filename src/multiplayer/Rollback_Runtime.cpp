/*
 * Runs a rollback session inside the runner's frame loop and acts as the session's listener.
 * Multiplayer_Step swaps in the game's random generator, lets the session idle and submits the
 * local input; Multiplayer_Step_Advance then fetches the players' inputs, runs one game step and
 * reports the frame as done. The listener's advance_frame runs that same advance, so a frame can
 * be replayed from a saved state of frame number, room, managed instances, committed input and
 * generator. Leaving is only flagged in multiplayerVars and carried out at the start of the next
 * Multiplayer_Step.
 */
#include "multiplayer/Rollback_Runtime.h"

#include <cstdarg>
#include <cstring>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Function/Function_Math.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Collision.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Loop.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_Step.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Time/Timing.h"
#include "Files/Variable/Variable_Main.h"
#include "multiplayer/Rollback_Input.h"
#include "multiplayer/Rollback_Snapshot.h"
#include "multiplayer/lib/session.h"
#include "object-model/Javascript_Object.h"

namespace Rollback {

Session* multiplayer = nullptr;
MultiplayerVars multiplayerVars;
HVSessionListener hvSessionListener;
// A Timing_Time value in microseconds until which updates pause; 0 means no pause.
int64_t timesync_sleep_until = 0;
const char* status_interrupted = "INTERRUPTED";
const char* status_resumed = "RESUMED";
const char* status_disconnected = "DISCONNECTED";

namespace {

constexpr int kRollbackEvent = 78;
constexpr int kRollbackStartEvent = 77;
// RndState goes into snapshots as raw bytes, so this size is part of the state layout and of the
// length checks in load_game_state.
constexpr int kRandomStateBytes = 72;
static_assert(sizeof(RndState) == kRandomStateBytes, "the snapshot holds the generator state as 72 bytes");

// Raises the managed-object guard for one stage.
struct Guard {
    explicit Guard(const char* message)
    {
        // Keeping the former message lets guards nest, and the destructor puts it back on early
        // returns too, as in Multiplayer_Step_Update before the game starts.
        m_saved = g_managedObjectGuardError;
        g_managedObjectGuardError = message;
        ++g_nManagedObjectGuard;
    }
    ~Guard()
    {
        --g_nManagedObjectGuard;
        g_managedObjectGuardError = m_saved;
    }
    const char* m_saved;
};

bool IsSyncTest() { return multiplayerVars.session_type == 1; }

std::string FallbackName(int id)
{
    if (multiplayerVars.num_players == 1 || IsSyncTest()) return "local player " + std::to_string(id);
    ZTError("Failed to get user info for player_id %d.", id);
    return "";
}

// The result is a new[] block that the receiver owns and free_buffer releases with delete[]. At
// least one byte is allocated, so a size of 0 still gives a block.
unsigned char* CopyOut(const unsigned char* bytes, int size)
{
    auto* copy = new unsigned char[static_cast<size_t>(size > 0 ? size : 1)];
    if (size > 0) std::memcpy(copy, bytes, static_cast<size_t>(size));
    return copy;
}

// The frame number is kept in two places, and setting it through this function keeps them equal.
void SetCurrentFrame(int64_t frame)
{
    multiplayerVars.current_frame = frame;
    SetCurrentRollbackFrame(frame);
}

}  // namespace

void HoldEventParam(ZTObjectBase* param);

SessionListener* multiplayerGetSessionListener() { return &hvSessionListener; }
void report_status(const char*) {}
void show_message_in_runner(const char*, ...) {}
void Multiplayer_UpdateStats() {}

ZTObjectBase* AllocateGenericObject()
{
    ZTObjectBase* object = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    JS_GenericObjectSetup(object);
    return object;
}

// player_object, player_layer and frame_delay are left alone, so they carry over to the next
// session. event_param is dropped without being released, so HoldEventParam(nullptr) has to run
// first.
void MultiplayerVars::reset_game_state()
{
    setup_pending = true;
    start_event_sent = false;
    game_created = false;
    leave_requested = false;
    connected = false;
    game_started = false;
    num_players = 0;
    player_instances.clear();
    player_infos.clear();
    local_player_id = -1;
    random_seed = 0;
    players_to_create.clear();
    session_type = 3;
    use_player_prefs = false;
    default_prefs = PlayerPref();
    player_prefs.clear();
    current_frame = 0;
    event_id = 0;
    event_param = nullptr;
}

// Parks the runner's generator in mainSave and installs the game's, so random calls in game code
// advance only the game's sequence. Each call needs a RestoreRndState on every way out, or the
// game's generator would stay live outside the step.
void OverrideRndState(RndState& mainSave, RndState& game)
{
    GetRndState(mainSave);
    SetRndState(game);
    g_randomSeedGuard = true;
}

// Stores the advanced generator back into game before the runner's returns; without that the next
// step would repeat the same random numbers.
void RestoreRndState(RndState& mainSave, RndState& game)
{
    g_randomSeedGuard = false;
    GetRndState(game);
    SetRndState(mainSave);
}

// Sets flags only, because on_event calls it while the session may still be running, and deleting
// the session there would pull it from under its own call. Multiplayer_Step does the teardown.
void should_leave_game()
{
    multiplayerVars.leave_requested = true;
    multiplayerVars.game_started = false;
}

// The held event struct is released before multiplayerVars is reset, since the reset overwrites
// the pointer needed to release it.
void reset_game_state()
{
    if (multiplayer != nullptr) {
        multiplayer->close();
        delete multiplayer;
        multiplayer = nullptr;
    }
    HoldEventParam(nullptr);
    multiplayerVars.reset_game_state();
    SetStepFunction(nullptr);
    SetInRollbackMultiplayer(false);
}

void Set_Player_Status(int id, const std::string& status)
{
    auto found = multiplayerVars.player_infos.find(id);
    if (found != multiplayerVars.player_infos.end()) found->second.status = status;
}

// An existing entry is overwritten. The avatar begins as a placeholder sprite, and
// is_ready_to_start holds the game back while a sprite is missing or 1 by 1.
void set_player_info(unsigned id, bool guest)
{
    PlayerInfo& info = multiplayerVars.player_infos[static_cast<int>(id)];
    info.name = "player " + std::to_string(id);
    info.avatar_url.clear();
    info.user_id.clear();
    info.status = "JOINED";
    info.guest = guest;
    info.avatar_sprite = Sprite_AddEmpty();
    if (info.avatar_sprite >= 0) Sprite_CreatePlaceholder(info.avatar_sprite);
}

void StartManagedInstances()
{
    // Rewinds animations so that play starts from image 0, whatever ran before the session did.
    for (CInstance* i : CollectManagedInstances()) i->m_imageIndex = 0.0f;
}

// The event struct stays reachable while rollback_event_param can read it.
void HoldEventParam(ZTObjectBase* param)
{
    // Each AddGlobalObject is matched by one RemoveGlobalObject. Passing the struct already held
    // changes nothing, and null only releases.
    if (multiplayerVars.event_param == param) return;
    if (multiplayerVars.event_param != nullptr) RemoveGlobalObject(multiplayerVars.event_param);
    multiplayerVars.event_param = param;
    if (param != nullptr) AddGlobalObject(param);
}

// The id and struct are stored before the event runs so that its handlers can read them, and they
// stay until the next event replaces them.
void Multiplayer_Call_Event(uint64_t id, ZTObjectBase* param)
{
    multiplayerVars.event_id = id;
    HoldEventParam(param);
    Perform_Event_All(EVENT_OTHER, kRollbackEvent);
}

void Multiplayer_Call_Started(ZTObjectBase* param)
{
    multiplayerVars.event_id = 0;
    HoldEventParam(param);
    Perform_Event_All(EVENT_OTHER, kRollbackStartEvent);
}

// ---------------------------------------------------------------------------
// Player objects

void Create_Players()
{
    MultiplayerVars& v = multiplayerVars;
    dbg_csol->Output("Creating %d player objects in room.\n", static_cast<int>(v.player_instances.size()));
    if (v.player_object == -1) {
        dbg_csol->Output("If player objects are created manually, make sure they are managed or multiplayer may not "
                         "work correctly.\n");
        return;
    }
    if (!Object_Exists(v.player_object)) {
        dbg_csol->Output("Could not find the provided player object: %d.\n", v.player_object);
        return;
    }
    CLayer* layer = Run_Room != nullptr ? CLayerManager::GetLayerFromName(
                                              Run_Room, v.player_layer.empty() ? "Instances" : v.player_layer.c_str())
                                        : nullptr;
    if (layer == nullptr) {
        ZTError("Could not get the layer to create players. You should pass layer name to the rollback_define_player "
                "function or create Instances layer.");
        return;
    }
    for (auto& entry : v.player_instances) {
        const int id = entry.first;
        // An empty players_to_create means everyone; otherwise only the listed ids get an
        // instance. When player 2 joins, players 0 and 1 keep the instances they have.
        if (!v.players_to_create.empty() && v.players_to_create.count(id) == 0) continue;
        CInstance* instance = Run_Room->AddInstance(0.0f, 0.0f, layer, v.player_object);
        if (instance == nullptr) continue;
        if ((instance->m_instFlags & INSTANCE_FLAG_MANAGED) == 0)
            ZTError("Player objects must be managed when running multiplayer games.");
        // Replaces the -1 that marks a player without an instance, so on_event can find the
        // instance when the player disconnects.
        entry.second = instance->m_ID;
        auto info = v.player_infos.find(id);
        const bool hasInfo = info != v.player_infos.end();
        // FallbackName runs only without info, so its error is not raised for known players. Its
        // temporary string lives until the Add call ends.
        instance->Add("player_name", hasInfo ? info->second.name.c_str() : FallbackName(id).c_str(), 0);
        instance->Add("player_id", static_cast<double>(id), 0);
        instance->Add("player_local", id == v.local_player_id, 0);
        instance->Add("player_avatar_url", hasInfo ? info->second.avatar_url.c_str() : "", 0);
        instance->Add("player_avatar_sprite", static_cast<double>(hasInfo ? info->second.avatar_sprite : -1), 0);
        instance->Add("player_type", hasInfo && info->second.guest ? "Guest" : "User", 0);
        instance->Add("player_user_id", hasInfo ? info->second.user_id.c_str() : "", 0);
        auto prefs = v.player_prefs.find(id);
        if (prefs != v.player_prefs.end() && prefs->second.set) {
            RValue value = prefs->second.ToRValue();
            instance->Add("player_prefs", value, 0);
            FREE_RValue(&value);
        } else {
            RValue undefined;
            SetUndefined(&undefined);
            instance->Add("player_prefs", undefined, 0);
        }
        // The player variables are in place before these events, so Create code can read player_id
        // and the others.
        Perform_Event(instance, instance, EVENT_PRE_CREATE, 0);
        Perform_Event(instance, instance, EVENT_CREATE, 0);
        instance->m_instFlags |= INSTANCE_FLAG_CREATED;
    }
    v.players_to_create.clear();
}

// ---------------------------------------------------------------------------
// The frame step

void Multiplayer_Step(DefaultSteps* steps)
{
    MultiplayerVars& v = multiplayerVars;
    if (v.leave_requested) {
        dbg_csol->Output("Resetting the game state\n");
        reset_game_state();
        ResetInputBuffers();
        return;
    }
    if (multiplayer == nullptr) return;
    RndState mainState;
    OverrideRndState(mainState, v.rnd_state);
    steps->Begin();
    multiplayer->idle();
    // While this side is ahead, the frame ends without an update or a draw. Begin still gets its
    // End and the main generator comes back. The test follows idle, so the session keeps being
    // served during the pause.
    if (timesync_sleep_until > 0) {
        if (Timing_Time() < timesync_sleep_until) {
            steps->End();
            RestoreRndState(mainState, v.rnd_state);
            return;
        }
        timesync_sleep_until = 0;
    }
    Multiplayer_Step_Update();
    // Drawing runs on the main generator, so random calls in draw code do not shift the game's
    // sequence. The game's generator returns for End.
    RestoreRndState(mainState, v.rnd_state);
    {
        Guard guard("Managed object can't be changed during the draw event");
        steps->Draw();
    }
    OverrideRndState(mainState, v.rnd_state);
    steps->End();
    RestoreRndState(mainState, v.rnd_state);
}

// The live half of a frame. Devices are read here and not in Multiplayer_Step_Advance, because
// that one also serves replayed frames.
void Multiplayer_Step_Update()
{
    MultiplayerVars& v = multiplayerVars;
    DefaultSteps* steps = GetDefaultSteps();
    steps->HandleIO();
    if (!v.game_started) {
        // Until the Running event arrives the game keeps updating, but changes to managed objects
        // are guarded so that the session starts from unaltered ones.
        Guard guard("Managed object can't be changed before the game has started");
        steps->Update();
        return;
    }
    if (!v.start_event_sent) {
        // Set before the event runs, so the first start is announced once per session even if the
        // handler changes rooms.
        v.start_event_sent = true;
        ZTObjectBase* param = AllocateGenericObject();
        param->Add("num_players", static_cast<double>(v.num_players), 0);
        param->Add("player_id", static_cast<double>(v.local_player_id), 0);
        param->Add("first_start", true, 0);
        Multiplayer_Call_Started(param);
        // setup_pending stays true here, so the players are created on a later frame and not in
        // the room about to be left.
        if (New_Room != -1) return;
    }
    if (v.setup_pending) {
        v.setup_pending = false;
        Check_Dead_Refs();
        Create_Players();
    }
    if (v.local_player_id != -1 && multiplayer != nullptr) {
        InputBuffer& local = PollInput();
        // A non-zero result means the input was not taken, so the frame does not advance.
        if (multiplayer->add_local_input(v.local_player_id, local.GetBuffer(), local.GetSize()) != 0) return;
    }
    Multiplayer_Step_Advance();
}

// Runs one frame, live or replayed. Inputs come from the session and not from the devices, and
// every early return skips the closing advance_frame call.
void Multiplayer_Step_Advance()
{
    MultiplayerVars& v = multiplayerVars;
    if (multiplayer == nullptr) return;
    int disconnectFlags = 0;
    InputBuffer& scratch = GetInputBuffer();
    if (multiplayer->synchronize_input(scratch.GetBuffer(), scratch.GetSize(), disconnectFlags) != 0) return;
    // Has to come after synchronize_input, which fills the scratch buffer, and before Update,
    // where scripts read the players' packets.
    CommitInputBuffer();
    DefaultSteps* steps = GetDefaultSteps();
    steps->Update();
    // Update runs game code, which can ask to leave; the rest of the frame is then skipped.
    if (v.leave_requested || multiplayer == nullptr) return;
    // A room change goes ahead only if sync_on_frame succeeds. On failure the request is dropped
    // and the counter does not move, so the frame is run again and may ask for the room again.
    if (New_Room != -1) {
        const long result = multiplayer->sync_on_frame(true);
        if (result != 0) {
            dbg_csol->Output("Failed sync_on_frame: %ld, skip changing rooms to %d and rerun the frame.\n",
                             static_cast<long>(v.current_frame), New_Room);
            New_Room = -1;
            return;
        }
        dbg_csol->Output("Success sync_on_frame: %ld, change room to %d.\n", static_cast<long>(v.current_frame),
                         New_Room);
    }
    // Raised before players are created and the started event is sent, so their code sees the next
    // number: frame 41 becomes 42.
    SetCurrentFrame(v.current_frame + 1);
    SetConfirmedRollbackFrame(multiplayer->get_last_confirmed_frame());
    if (New_Room == -1) {
        if (!v.players_to_create.empty()) Create_Players();
    } else {
        if (steps->CheckRoomChange()) return;
        Check_Dead_Refs();
        // The players get new instances in the new room, and their ids replace the old ones. The
        // started event carries first_start false to tell it from the session's first.
        Create_Players();
        ZTObjectBase* param = AllocateGenericObject();
        param->Add("num_players", static_cast<double>(v.num_players), 0);
        param->Add("player_id", static_cast<double>(v.local_player_id), 0);
        param->Add("first_start", false, 0);
        Multiplayer_Call_Started(param);
    }
    multiplayer->advance_frame();
}

// ---------------------------------------------------------------------------
// The listener

bool HVSessionListener::save_game_state(unsigned char*& state, int& state_len, unsigned char*& extra, int& extra_len)
{
    // The layout is 8 bytes of frame, 4 of room, the managed instances, the committed input, then
    // 72 bytes of generator state. load_game_state and log_game_state_summary read this order, so
    // a change has to be made in all three.
    Buffer_Standard buf(128, eBuffer_Format_Grow, 1);
    const uint64_t frame = static_cast<uint64_t>(multiplayerVars.current_frame);
    const int32_t room = Current_Room;
    buf.Write(&frame, 8, 1);
    buf.Write(&room, 4, 1);
    int count = 0;
    extra = nullptr;
    extra_len = 0;
    if (!SaveManagedInstances(&buf, extra, extra_len, count)) {
        // A failed save frees and clears the extra block and creates no state block, so the caller
        // has nothing to release.
        delete[] extra;
        extra = nullptr;
        extra_len = 0;
        return false;
    }
    // CommitInputBuffer takes this as the previous frame; without it in the state, a replayed
    // frame could report wrong presses and releases.
    InputBuffer& input = GetInputState();
    if (input.GetSize() > 0) buf.Write(input.GetBuffer(), input.GetSize(), 1);
    RndState random;
    // Reads the live generator, so a save has to fall between OverrideRndState and RestoreRndState
    // to catch the game's sequence.
    GetRndState(random);
    buf.Write(&random, kRandomStateBytes, 1);
    state_len = buf.Tell();
    state = CopyOut(buf.GetData(), state_len);
    return true;
}

bool HVSessionListener::load_game_state(unsigned char* state, int state_len, unsigned char* extra, int extra_len)
{
    MultiplayerVars& v = multiplayerVars;
    if (state == nullptr || state_len < 12) return false;
    Buffer_Standard buf(state, state_len, eBuffer_Format_Fixed, 1, false);
    uint64_t frame = 0;
    int32_t room = 0;
    std::memcpy(&frame, state, 8);
    std::memcpy(&room, state + 8, 4);
    buf.Seek(eBuffer_Start, 12);
    if (!Room_Exists(room)) return false;
    // The whole state is checked before the game changes: a state that does
    // not read leaves the frame, the room and every instance as they were.
    if (!CheckManagedInstances(&buf, extra, extra_len)) return false;
    {
        // Relies on CheckManagedInstances leaving the position just after the instances. With two
        // 2-byte packets the tail must hold at least 4 + 72 = 76 bytes.
        const int tail = state_len - buf.Tell();
        RndState random;
        if (tail < GetInputState().GetSize() + kRandomStateBytes) return false;
        std::memcpy(&random, state + buf.Tell() + GetInputState().GetSize(), kRandomStateBytes);
        if (random.index < 0 || random.index > 15) return false;
    }
    // Rewinds to the instances, because the check has read past them.
    buf.Seek(eBuffer_Start, 12);
    SetCurrentFrame(static_cast<int64_t>(frame));
    // Without the extra block the saved room is entered if it differs, and managed instances are
    // cleared before the saved ones load. The local player is marked so that a later
    // Create_Players makes its instance.
    if (extra == nullptr) {
        v.players_to_create.insert(v.local_player_id);
        if (room != Current_Room) {
            New_Room = room;
            GetDefaultSteps()->CheckRoomChange();
        }
        if (Run_Room != nullptr) Run_Room->ClearManagedInstances();
    }
    if (!LoadManagedInstances(&buf, extra, extra_len)) return false;
    // The input length is taken from the current buffers and not from the state, so
    // InitInputBuffers must have run with the same player count and packet size as at the save.
    InputBuffer& input = GetInputState();
    const int need = input.GetSize() + kRandomStateBytes;
    if (state_len - buf.Tell() < need) return false;
    if (input.GetSize() > 0) std::memcpy(input.GetBuffer(), state + buf.Tell(), static_cast<size_t>(input.GetSize()));
    RndState random;
    std::memcpy(&random, state + buf.Tell() + input.GetSize(), kRandomStateBytes);
    if (random.index < 0 || random.index > 15) return false;
    SetRndState(random);
    // A load never leaves a room change behind: the frames it resimulates would
    // change rooms themselves.
    if (New_Room != -1) {
        dbg_csol->Output("A loaded state left a room change to %d pending; the load fails.\n", New_Room);
        New_Room = -1;
        return false;
    }
    return true;
}

namespace {

// Serves both directions. The result is a new[] copy that free_buffer can release, while the block
// from the buffer class goes back through ZTFree; the two ways of freeing must not be mixed.
bool Zip(unsigned char* data, unsigned len, unsigned char*& out, unsigned& out_len, bool compress)
{
    out = nullptr;
    out_len = 0;
    // The upper bound keeps the length from turning negative in the casts to int.
    if (data == nullptr || len == 0 || len > 0x7FFFFFFFu) return false;
    Buffer_Standard buf(data, static_cast<int>(len), eBuffer_Format_Fixed, 1, false);
    buf.m_UsedSize = static_cast<int>(len);
    int length = 0;
    uint8_t* block = compress ? buf.Compress(0, static_cast<int>(len), length) : buf.Decompress(length);
    if (block == nullptr || length <= 0) {
        if (block != nullptr) ZTFree(block);
        return false;
    }
    out = CopyOut(block, length);
    out_len = static_cast<unsigned>(length);
    ZTFree(block);
    return true;
}

}  // namespace

bool HVSessionListener::compress_game_state(unsigned char* data, unsigned len, unsigned char*& out, unsigned& out_len)
{
    return Zip(data, len, out, out_len, true);
}

bool HVSessionListener::decompress_game_state(unsigned char* data, unsigned len, unsigned char*& out,
                                              unsigned& out_len)
{
    return Zip(data, len, out, out_len, false);
}

void log_instance_info(CInstance* instance)
{
    const char* name = Object_Exists(instance->m_ObjectIndex) ? Object_Name(instance->m_ObjectIndex) : "";
    dbg_csol->Output("- %s, x: %4f, y: %4f\n", name != nullptr ? name : "", instance->m_x, instance->m_y);
}

// Decodes the state into temporary instances just for the log and destroys them at the end,
// whether or not decoding succeeded.
void log_game_state_summary(unsigned char* state, int len)
{
    if (state == nullptr || len < 12) return;
    uint64_t frame = 0;
    int32_t room = 0;
    std::memcpy(&frame, state, 8);
    std::memcpy(&room, state + 8, 4);
    dbg_csol->Output("** state summary **\n");
    dbg_csol->Output("current frame: %d, current room: %d\n", static_cast<int>(frame), room);
    dbg_csol->Output("size: %d bytes\n\n", len);
    Buffer_Standard buf(state, len, eBuffer_Format_Fixed, 1, false);
    buf.Seek(eBuffer_Start, 12);
    std::vector<CInstance*> instances;
    if (DeserializeInstances(&buf, instances)) {
        dbg_csol->Output("number of instances: %d\n", static_cast<int>(instances.size()));
        for (CInstance* i : instances) log_instance_info(i);
        dbg_csol->Output("\n");
        const int inputBytes = GetInputState().GetSize();
        // The input and generator are printed only if both fit in the rest, since the code below
        // indexes state directly.
        if (len - buf.Tell() >= inputBytes + kRandomStateBytes) {
            dbg_csol->Output("\ninput data:\n");
            for (int i = 0; i < inputBytes; ++i) dbg_csol->Output("%02x ", state[buf.Tell() + i]);
            dbg_csol->Output("\n");
            RndState random;
            std::memcpy(&random, state + buf.Tell() + inputBytes, kRandomStateBytes);
            dbg_csol->Output("random state:\n");
            dbg_csol->Output("seed: %d\n", static_cast<int>(random.seed));
            dbg_csol->Output("index: %d\n", random.index);
            dbg_csol->Output("state: ");
            for (uint32_t word : random.state) dbg_csol->Output("%04x ", word);
            dbg_csol->Output("\n");
        }
    }
    DestroyDetached(instances);
}

bool HVSessionListener::log_game_state(const char*, unsigned char* state, int len)
{
    dbg_csol->Output("--------------------------\n");
    log_game_state_summary(state, len);
    dbg_csol->Output("\n");
    for (int i = 0; i < len; ++i) {
        dbg_csol->Output("%02x ", state[i]);
        if ((i + 1) % 32 == 0) dbg_csol->Output("\n");
    }
    dbg_csol->Output("\n--------------------------\n");
    return true;
}

bool HVSessionListener::log_game_state_diff(unsigned char* a, int a_len, unsigned char* b, int b_len)
{
    DumpDiff::Show(a, a_len, b, b_len);
    return true;
}

unsigned char* HVSessionListener::allocate_buffer(unsigned size) { return new unsigned char[size > 0 ? size : 1]; }
void HVSessionListener::free_buffer(unsigned char* buffer) { delete[] buffer; }

// A replayed frame takes the same path as a live one, but without polling devices or drawing.
bool HVSessionListener::advance_frame()
{
    Multiplayer_Step_Advance();
    return true;
}

bool HVSessionListener::is_ready_to_start()
{
    const MultiplayerVars& v = multiplayerVars;
    // With no players registered there is nothing to wait for. Otherwise each one needs an info
    // entry and an avatar other than 1 by 1; a 1 by 64 sprite passes.
    if (v.player_instances.empty()) return true;
    if (v.player_infos.empty()) return false;
    for (const auto& entry : v.player_instances) {
        auto info = v.player_infos.find(entry.first);
        if (info == v.player_infos.end()) return false;
        CSprite* sprite = Sprite_Exists(info->second.avatar_sprite) ? Sprite_Data(info->second.avatar_sprite) : nullptr;
        if (sprite == nullptr || (sprite->GetWidth() == 1 && sprite->GetHeight() == 1)) return false;
    }
    return true;
}

// Updates the session state first and raises the script event last, so handlers see the result.
// Cases that clear raise are handled without a script event.
bool HVSessionListener::on_event(const Event& e)
{
    MultiplayerVars& v = multiplayerVars;
    ZTObjectBase* param = AllocateGenericObject();
    bool raise = true;
    switch (e.code) {
    case Event::ConnectedToPeer:
        dbg_csol->Output("Connected to player %d.\n", e.u.connected.player);
        param->Add("player_id", static_cast<double>(e.u.connected.player), 0);
        v.player_instances[e.u.connected.player] = -1;
        break;
    case Event::SynchronizingWithPeer:
        // Logged only for the first step: with a total of 5 it prints 20%.
        if (e.u.synchronizing.count == 1)
            dbg_csol->Output("Synchronizing with player %d, progress: %d%%\n", e.u.synchronizing.player,
                             e.u.synchronizing.total != 0 ? 100 / e.u.synchronizing.total : 0);
        param->Add("player_id", static_cast<double>(e.u.synchronizing.player), 0);
        param->Add("count", static_cast<double>(e.u.synchronizing.count), 0);
        param->Add("total", static_cast<double>(e.u.synchronizing.total), 0);
        break;
    case Event::SynchronizedWithPeer:
        dbg_csol->Output("Synchronized with player %d.\n", e.u.synchronized.player);
        param->Add("player_id", static_cast<double>(e.u.synchronized.player), 0);
        break;
    case Event::Running:
        dbg_csol->Output("Game is running! You are player %u.\n", static_cast<unsigned>(v.local_player_id));
        raise = false;
        v.player_instances[v.local_player_id] = -1;
        if (IsSyncTest())
            for (int i = 0; i < v.num_players; ++i) v.player_instances[i] = -1;
        v.game_started = true;
        // num_players has to be set by now, as ConnectedToRelay does, because it sizes the input
        // buffers.
        InitInputBuffers(v.num_players);
        SetCurrentFrame(0);
        InitRandom(v.random_seed);
        StartManagedInstances();
        break;
    case Event::DisconnectedFromPeer: {
        const int player = e.u.disconnected.player;
        dbg_csol->Output("Disconnected from player %u.\n", static_cast<unsigned>(player));
        param->Add("player_id", static_cast<double>(player), 0);
        auto found = v.player_instances.find(player);
        if (found != v.player_instances.end()) {
            if (CInstance* instance = CInstance::ms_ID2Instance.Find(found->second)) DoDestroy(instance, true, true);
            // Without the erase, a later room change would create the player again. The entry in
            // player_infos stays and only changes its status.
            v.player_instances.erase(found);
        }
        Set_Player_Status(player, status_disconnected);
        break;
    }
    case Event::TimeSync: {
        raise = false;
        // Falls back to 60 when no frame rate is set. Being 3 frames ahead at 60 gives 3 * 1000000
        // / 60 = 50000 microseconds of pause.
        const double rate = Runner_TargetFrameRate() > 0.0 ? Runner_TargetFrameRate() : 60.0;
        timesync_sleep_until =
            Timing_Time() + static_cast<int64_t>(static_cast<double>(e.u.timesync.frames_ahead) * 1000000.0 / rate);
        break;
    }
    case Event::ConnectionInterrupted:
        dbg_csol->Output("Connection to player %u interrupted, timeout: %d\n",
                         static_cast<unsigned>(e.u.connection_interrupted.player),
                         e.u.connection_interrupted.disconnect_timeout);
        param->Add("player_id", static_cast<double>(e.u.connection_interrupted.player), 0);
        param->Add("timeout", static_cast<double>(e.u.connection_interrupted.disconnect_timeout), 0);
        Set_Player_Status(e.u.connection_interrupted.player, status_interrupted);
        break;
    case Event::ConnectionResumed:
        dbg_csol->Output("Connection to player %u resumed.\n", static_cast<unsigned>(e.u.connection_resumed.player));
        param->Add("player_id", static_cast<double>(e.u.connection_resumed.player), 0);
        Set_Player_Status(e.u.connection_resumed.player, status_resumed);
        break;
    case Event::GameFull:
        dbg_csol->Output("Game is full!\n");
        should_leave_game();
        break;
    case Event::ConnectedToRelay:
        dbg_csol->Output("Server says you are player %d of total %d players.\n", e.u.connected_to_relay.player_index,
                         e.u.connected_to_relay.num_players);
        param->Add("player_id", static_cast<double>(e.u.connected_to_relay.player_index), 0);
        param->Add("num_players", static_cast<double>(e.u.connected_to_relay.num_players), 0);
        InitRandom(v.random_seed);
        v.local_player_id = e.u.connected_to_relay.player_index;
        v.num_players = e.u.connected_to_relay.num_players;
        v.connected = true;
        if (multiplayer != nullptr) {
            multiplayer->set_frame_delay(v.frame_delay);
            multiplayer->set_extra_network_latency(v.extra_network_latency);
            if (v.use_player_prefs && v.default_prefs.set)
                multiplayer->set_player_prefs(v.default_prefs.data, static_cast<unsigned>(v.default_prefs.length));
        }
        break;
    case Event::ConnectionRejected:
        dbg_csol->Output("Client version unsupported\n");
        should_leave_game();
        break;
    case Event::UnsupportedProtocolVersion: {
        // One extra zeroed byte ends the text even when the message fills all kMaxEventTextSize
        // bytes.
        char text[kMaxEventTextSize + 1] = {};
        std::memcpy(text, e.u.unsupported_protocol.message, kMaxEventTextSize);
        dbg_csol->Output("Unsupported protocol version. Error: %s\n", text);
        should_leave_game();
        break;
    }
    case Event::GameEnded: {
        char text[kMaxEventTextSize + 1] = {};
        std::memcpy(text, e.u.game_ended.message, kMaxEventTextSize);
        dbg_csol->Output("The game has ended. Error: %s\n", text);
        g_enableManagedObjects = false;
        Runner_EndRollbackMultiplayerGame();
        // The teardown waits for the next Multiplayer_Step, so the script event below still runs
        // with the session state in place.
        should_leave_game();
        break;
    }
    case Event::ChatMessage: {
        char text[kMaxChatSize + 1] = {};
        std::memcpy(text, e.u.chat.text, kMaxChatSize);
        if (e.u.chat.to == -1)
            dbg_csol->Output("Received chat message from player %d to everyone: \"%s\".\n", e.u.chat.from, text);
        else
            dbg_csol->Output("Received chat message from player %d to %d: \"%s\".\n", e.u.chat.from, e.u.chat.to, text);
        param->Add("message", text, 0);
        param->Add("from", static_cast<double>(e.u.chat.from), 0);
        param->Add("to", static_cast<double>(e.u.chat.to), 0);
        break;
    }
    case Event::PlayerPrefs: {
        const int player = e.u.player_prefs.player;
        dbg_csol->Output("Preferences set for player %d.\n", player);
        PlayerPref pref;
        const int length = e.u.player_prefs.length;
        // A length out of range leaves pref unset and copies nothing; Create_Players then gives
        // that player undefined preferences.
        if (length >= 0 && length <= kMaxPlayerPrefsSize) {
            pref.set = true;
            pref.length = length;
            std::memcpy(pref.data, e.u.player_prefs.data, static_cast<size_t>(length));
        }
        RValue value = pref.ToRValue();
        param->Add("preferences", value, 0);
        FREE_RValue(&value);
        param->Add("player_id", static_cast<double>(player), 0);
        v.player_prefs[player] = pref;
        break;
    }
    case Event::LatencyTooHigh:
        dbg_csol->Output("Latency too high, not allowed to join game.\n");
        should_leave_game();
        break;
    // Only noted here; a later Create_Players makes the instance. The id must also be in
    // player_instances, the map that function walks.
    case Event::PlayerJoined: v.players_to_create.insert(e.u.player_joined.player); break;
    default: break;
    }
    if (raise) Multiplayer_Call_Event(static_cast<uint64_t>(e.code), param);
    return true;
}

}  // namespace Rollback
