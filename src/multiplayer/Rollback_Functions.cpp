// The rollback built-ins and read-only variables, and player preferences.
#include <cstring>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Result.h"
#include "Files/Function/Function_Support.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Collision.h"
#include "Files/Function/Function_Math.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Step.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Main.h"
#include "multiplayer/Rollback_Input.h"
#include "multiplayer/Rollback_Runtime.h"
#include "multiplayer/Rollback_Snapshot.h"
#include "multiplayer/lib/session.h"

namespace Rollback {

// The multiplayer service's API and front-end hosts per environment; the
// production pair is in use from start-up.
const char* test_api_env = "api.test.rollback.pellary2.invalid";
const char* test_fe_env = "test.rollback.pellary2.invalid";
const char* stage_api_env = "api.stage.rollback.pellary2.invalid";
const char* stage_fe_env = "stage.rollback.pellary2.invalid";
const char* prod_api_env = "api.rollback.pellary2.invalid";
const char* prod_fe_env = "rollback.pellary2.invalid";
const char* api_env = prod_api_env;
const char* frontend_env = prod_fe_env;

namespace {

// These own the characters that api_env and frontend_env point to after an override, so they have
// to live as long as those pointers are read.
std::string g_apiEnvOverride;
std::string g_frontendEnvOverride;

// A value can be of object kind and still hold null, as SetObject makes it for a null object, so
// the kind alone is not enough before pObj is used.
bool IsStructArg(const RValue& v)
{
    return (v.kind & MASK_KIND_RVALUE) == VALUE_OBJECT && v.pObj != nullptr;
}

// Session type 2 is what rollback_create_game picks for several players without the sync test.
// Types 0 and 1 have no connection to wait for.
bool OnlineUnconnected()
{
    return multiplayerVars.session_type == 2 && !multiplayerVars.connected;
}

// The old value is released before its fields are overwritten, since the only handle to it is lost
// then. A null object is allowed and gives an object-kind value holding null.
void SetObject(RValue& result, ZTObjectBase* object)
{
    FREE_RValue(&result);
    result.pObj = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// The caller's "player_id" variable, or the argument when given.
int PlayerIdArg(CInstance* self, int argc, RValue* args, const char* name)
{
    if (argc > 0) return ZTGetInt32(args, 0);
    // A player_id that exists but is unset or undefined counts as missing and raises the error
    // instead of being converted to a number.
    RValue* cell = self != nullptr ? self->FindValue("player_id") : nullptr;
    if (cell == nullptr || (cell->kind & MASK_KIND_RVALUE) == VALUE_UNSET ||
        (cell->kind & MASK_KIND_RVALUE) == VALUE_UNDEFINED) {
        ZTError("Could not find player_id on this instance, you need to pass it in to %s().", name);
        return 0;
    }
    return RealToInt32(REAL_RValue(cell));
}

// Valid ids run from 0 to num_players - 1. The struct is allocated before the checks so that there
// is an object to return after an error.
ZTObjectBase* CreateInfoStruct(int id)
{
    ZTObjectBase* s = AllocateGenericObject();
    MultiplayerVars& v = multiplayerVars;
    if (id < 0 || id >= v.num_players) {
        ZTError("Info player_id %d is out of range.", id);
        return s;
    }
    // A missing entry is accepted in one-player and sync test games: id 1 in a two-player sync
    // test without an entry becomes "local player 1" with sprite -1, type "User" and an empty user
    // id. Otherwise it is an error.
    auto info = v.player_infos.find(id);
    const bool has = info != v.player_infos.end();
    std::string name;
    if (has) name = info->second.name;
    else if (v.num_players == 1 || v.session_type == 1) name = "local player " + std::to_string(id);
    else ZTError("Failed to get user info for player_id %d.", id);
    s->Add("player_name", name.c_str(), 0);
    s->Add("player_avatar_url", has ? info->second.avatar_url.c_str() : "", 0);
    s->Add("player_avatar_sprite", static_cast<double>(has ? info->second.avatar_sprite : -1), 0);
    s->Add("player_type", has && info->second.guest ? "Guest" : "User", 0);
    s->Add("player_user_id", has ? info->second.user_id.c_str() : "", 0);
    return s;
}

// The value is moved into store before its c_str is taken, because the local string dies with this
// call and endpoint is a bare pointer. An absent or empty parameter leaves the current endpoint as
// it was.
void ApplyEndpointParameter(const char* key, std::string& store, const char*& endpoint)
{
    std::string value = GetParameterByKey(key);
    if (value.empty()) return;
    store = std::move(value);
    endpoint = store.c_str();
}

// The session takes a non-const pointer, hence the cast. The sync test passes the player's index
// along; single player uses the form without one.
void SetPrefsOrReport(const PlayerPref& pref, int player, bool perPlayer)
{
    char* data = const_cast<char*>(pref.data);
    const int result = perPlayer ? multiplayer->set_player_prefs(data, static_cast<unsigned>(pref.length),
                                                                 static_cast<unsigned>(player))
                                 : multiplayer->set_player_prefs(data, static_cast<unsigned>(pref.length));
    if (result != 0) ZTError("rollback_create_game failed to set the default player preferences.");
}

// Shared by creating and joining a game. game_created closes the set-up built-ins: manual start,
// default preferences and the input definitions are refused from here on.
void EnterGame()
{
    g_enableManagedObjects = true;
    Runner_StartRollbackMultiplayerGame();
    multiplayerVars.game_created = true;
    g_randomSeedGuard = true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Player preferences

PlayerPref::PlayerPref(RValue* value)
{
    set = true;
    // The size of a value is known only once it is written, so it goes into a growing buffer first
    // and is copied to the fixed record when it fits. A value of exactly kMaxPlayerPrefsSize bytes
    // still does.
    Buffer_Standard buf(64, eBuffer_Format_Grow, 1);
    InstanceSerializingContext context({});
    context.SerializeRValue(&buf, nullptr, value);
    const int written = buf.Tell();
    if (written > kMaxPlayerPrefsSize) {
        // The record holds 800 bytes; a longer value is refused as the session refuses it.
        ZTError("Player preferences need %d bytes, more than the %d a player may have.", written, kMaxPlayerPrefsSize);
        // Callers look at set before they use data, which stays unfilled for a refused value.
        set = false;
        length = 0;
        return;
    }
    length = written;
    std::memcpy(data, buf.GetData(), static_cast<size_t>(written));
}

RValue PlayerPref::ToRValue() const
{
    RValue out;
    SetUndefined(&out);
    // The length is checked before it bounds a read from data. A refused record has length 0 and
    // gives undefined.
    if (length <= 0 || length > kMaxPlayerPrefsSize) return out;
    Buffer_Standard buf(const_cast<char*>(data), length, eBuffer_Format_Fixed, 1, false);
    InstanceDeserializingContext context({});
    // A preference reads with no owner instance; a self reference in it stays null.
    ZTObjectBase* none = nullptr;
    // The call and the context both have to report success. After a failure out may hold part of a
    // value, so it is freed and the caller gets undefined.
    if (!context.DeserializeRValue(&buf, none, none, &out) || context.Failed()) {
        FREE_RValue(&out);
        SetUndefined(&out);
    } else {
        context.PerformPostfix();
    }
    return out;
}

// Takes the first argument that starts with key and has an equals sign, and returns what follows
// the first such sign: api_env=a=b gives a=b for the key api_env. Index 0 is skipped, being the
// program's name. An absent parameter and an empty value look alike to callers.
std::string GetParameterByKey(const char* key)
{
    const size_t keyLength = std::strlen(key);
    for (int i = 1; i < g_nArgC; ++i) {
        const char* arg = g_pArgV[i];
        if (arg == nullptr || std::strncmp(arg, key, keyLength) != 0) continue;
        const char* equals = std::strchr(arg, '=');
        if (equals == nullptr) continue;
        return equals + 1;
    }
    return "";
}

// ---------------------------------------------------------------------------
// Built-ins

ZT_BUILTIN(F_RollbackUseManualStart)
{
    // manual_start is handed over when rollback_create_game starts the session, so it has to be
    // set before that.
    if (multiplayerVars.game_created) {
        ZTError("rollback_use_manual_start must be called before rollback_create_game and rollback_join_game.");
        return;
    }
    multiplayerVars.manual_start = true;
}

ZT_BUILTIN(F_RollbackChat)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (OnlineUnconnected()) {
        ZTError("Could not call rollback_chat before fully connected to the game. Try waiting for the "
                "rollback_game_info event.");
        return;
    }
    (void)ZTGetString(args, 0);
    if (argc > 1) (void)ZTGetInt32(args, 1);
}

ZT_BUILTIN(F_RollbackUsePlayerPrefs)
{
    if (multiplayerVars.game_created) {
        ZTError("rollback_use_player_prefs must be called before rollback_create_game and rollback_join_game.");
        return;
    }
    multiplayerVars.use_player_prefs = true;
    // A value that is too long leaves default_prefs with set false, and rollback_create_game then
    // sends no default.
    if (argc > 0) multiplayerVars.default_prefs = PlayerPref(&args[0]);
}

ZT_BUILTIN(F_RollbackSetPlayerPrefs)
{
    if (ZTTooFewArgs(argc, 1)) return;
    MultiplayerVars& v = multiplayerVars;
    if (!v.use_player_prefs) ZTError("rollback_use_player_prefs must be called before rollback_set_player_prefs.");
    if (v.game_started) {
        ZTError("rollback_set_player_prefs has to be called before rollback_start_game.");
        return;
    }
    // Built and checked before anything is stored, so a refused value leaves the earlier default
    // in place.
    PlayerPref pref(&args[0]);
    if (!pref.set) return;
    // A session that is ready gets the preferences directly. Otherwise they become the default,
    // which rollback_create_game passes to the session it makes.
    if (multiplayer != nullptr && !OnlineUnconnected()) {
        if (multiplayer->set_player_prefs(pref.data, static_cast<unsigned>(pref.length)) != 0)
            ZTError("rollback_set_player_prefs failed to set the preferences.");
        return;
    }
    v.default_prefs = pref;
}

ZT_BUILTIN(F_RollbackGetPlayerPrefs)
{
    MultiplayerVars& v = multiplayerVars;
    Result_SetUndefined(result);
    if (!v.use_player_prefs) ZTError("rollback_use_player_prefs must be called before rollback_get_player_prefs.");
    const int id = argc > 0 ? ZTGetInt32(args, 0) : v.local_player_id;
    // Mirrors rollback_set_player_prefs, which in this state keeps the local player's value in
    // default_prefs instead of giving it to the session.
    if (OnlineUnconnected() && id == v.local_player_id && v.default_prefs.set) {
        result = v.default_prefs.ToRValue();
        return;
    }
    auto found = v.player_prefs.find(id);
    if (found != v.player_prefs.end() && found->second.set) result = found->second.ToRValue();
}

ZT_BUILTIN(F_RollbackDefinePlayer)
{
    if (ZTTooFewArgs(argc, 1)) return;
    MultiplayerVars& v = multiplayerVars;
    const int object = ZTGetInt32(args, 0);
    // Naming the same object again after the game is created is accepted, so a repeated set-up
    // call does no harm; only a change of object is refused.
    if (v.game_created && object != v.player_object) {
        ZTError("rollback_define_player must be called before rollback_create_game and rollback_join_game.");
        return;
    }
    if (argc > 1 && (args[1].kind & MASK_KIND_RVALUE) == VALUE_STRING) v.player_layer = ZTGetString(args, 1);
    v.player_object = object;
}

ZT_BUILTIN(F_RollbackDefineInput)
{
    if (multiplayerVars.game_created) {
        ZTError("rollback_define_input must be called before rollback_create_game and rollback_join_game.");
        return;
    }
    if (argc > 0 && IsStructArg(args[0])) SetInputDefinition(args[0].pObj);
}

ZT_BUILTIN(F_RollbackDefineMockInput)
{
    if (multiplayerVars.game_created) {
        ZTError("rollback_define_mock_input must be called before rollback_create_game and rollback_join_game.");
        return;
    }
    if (argc > 1 && IsStructArg(args[1]))
        SetMockInputDefinition(ZTGetInt32(args, 0), args[1].pObj);
}

ZT_BUILTIN(F_RollbackDefineInputFrameDelay)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Stored even when there is no session; an existing one is told at once. There is no
    // game_created guard here, so the delay can be changed after the game is created.
    multiplayerVars.frame_delay = ZTGetInt32(args, 0);
    if (multiplayer != nullptr) multiplayer->set_frame_delay(multiplayerVars.frame_delay);
}

ZT_BUILTIN(F_RollbackDefineExtraNetworkLatency)
{
    if (ZTTooFewArgs(argc, 1)) return;
    multiplayerVars.extra_network_latency = ZTGetInt32(args, 0);
    if (multiplayer != nullptr) multiplayer->set_extra_network_latency(multiplayerVars.extra_network_latency);
}

ZT_BUILTIN(F_RollbackCreateGame)
{
    if (ZTTooFewArgs(argc, 1)) return;
    MultiplayerVars& v = multiplayerVars;
    EnterGame();
    if (self != nullptr && self->m_kind == OBJECT_KIND_INSTANCE && (self->m_instFlags & INSTANCE_FLAG_MANAGED) == 0)
        dbg_csol->Output("Warning: Function rollback_create_game is called from an unmanaged instance.\n");
    ApplyEndpointParameter("api_env", g_apiEnvOverride, api_env);
    ApplyEndpointParameter("frontend_env", g_frontendEnvOverride, frontend_env);
    const int n = ZTGetInt32(args, 0);
    v.num_players = n;
    if (n < 1 || n > 4) {
        ZTError("rollback_create_game, number of players set to %d but must be in the range 1 to 4.", n);
        return;
    }
    // Without a second argument the game is a sync test, type 1. With one, true gives 1 as well,
    // while false gives 0 for one player and 2 for more: (1, false) is single player and (3,
    // false) is online.
    int type = 1;
    if (argc >= 2) type = ZTGetBool(args, 1) ? 1 : (n == 1 ? 0 : 2);
    v.session_type = type;
    MakeDefaultInputDefinition();
    if (type == 2) {
        ZTError("Multiplayer rollback is only supported in the lumora target.");
        return;
    }
    // The session carries at most 30 bytes of input per player.
    if (GetInputSize() > 30)
        ZTError("The input definition needs %d bytes per player; a game carries at most 30.", GetInputSize());
    // Deleting null does nothing, so the first game needs no test; a later call destroys the
    // earlier session before the shared pointer is replaced.
    delete multiplayer;
    multiplayer = new Session();
    if (type == 0) {
        dbg_csol->Output("Starting in single player mode.\n");
        if (v.display_events) show_message_in_runner("Starting in single player mode.");
        multiplayer->start_singleplayer(multiplayerGetSessionListener(), v.manual_start, v.use_player_prefs);
        SetStepFunction(Multiplayer_Step);
        v.local_player_id = 0;
        set_player_info(0, false);
        // Player ids count from 0 while the number given to Player counts from 1, so local player
        // 0 is added as number 1.
        Player player{Player::Local, 1, 0, 0};
        int handle = 0;
        multiplayer->add_player(player, handle);
        if (v.default_prefs.set) SetPrefsOrReport(v.default_prefs, 0, false);
        return;
    }
    dbg_csol->Output("Starting in local synctest mode, all events will fire twice.\n");
    if (v.display_events) show_message_in_runner("Starting in local synctest mode, all events will fire twice.");
    multiplayer->start_synctest(multiplayerGetSessionListener(), "halvane", n, GetInputSize(), v.manual_start,
                                v.use_player_prefs);
    // rollback_use_random_input may have been called while there was no session, so the stored
    // choice is applied here.
    multiplayer->use_random_input(v.use_random_input);
    SetStepFunction(Multiplayer_Step);
    SetInRollbackMultiplayer(true);
    v.local_player_id = 0;
    // Player 0 is added as local and the others as remote. With n = 3, ids 0, 1 and 2 become
    // numbers 1, 2 and 3, and each one is given the same default preferences.
    for (int i = 0; i < n; ++i) {
        set_player_info(static_cast<unsigned>(i), i != 0);
        Player player{i == 0 ? Player::Local : Player::Remote, i + 1, 0, 0};
        int handle = 0;
        multiplayer->add_player(player, handle);
        if (v.default_prefs.set) SetPrefsOrReport(v.default_prefs, i, true);
    }
}

ZT_BUILTIN(F_RollbackJoinGame)
{
    Result_SetBool(result, false);
    EnterGame();
    dbg_csol->Output("Warning: You can only join multiplayer games in the lumora target.\n");
}

ZT_BUILTIN(F_RollbackStartGame)
{
    // Without a session, or once the game has started, the call does nothing.
    if (multiplayer != nullptr && !multiplayerVars.game_started) multiplayer->start_game();
    Result_SetUndefined(result);
}

ZT_BUILTIN(F_RollbackLeaveGame)
{
    g_enableManagedObjects = false;
    Runner_EndRollbackMultiplayerGame();
    should_leave_game();
}

ZT_BUILTIN(F_RollbackGetInput)
{
    // Set first so that the early return below leaves a null object as the answer and not an older
    // value.
    SetObject(result, nullptr);
    if (!multiplayerVars.game_started) {
        ZTError("Do not read player input before the game has started. Call to rollback_get_input().");
        return;
    }
    const int id = PlayerIdArg(self, argc, args, "rollback_get_input");
    // The second argument is true only in the sync test, session type 1.
    SetObject(result, CreateInputStruct(id, multiplayerVars.session_type == 1));
}

ZT_BUILTIN(F_RollbackGetInfo)
{
    SetObject(result, nullptr);
    if (!multiplayerVars.game_started) {
        ZTError("Do not read player info before the game has started. Call to rollback_get_info().");
        return;
    }
    const int id = PlayerIdArg(self, argc, args, "rollback_get_info");
    SetObject(result, CreateInfoStruct(id));
}

ZT_BUILTIN(F_RollbackUseRandomInput)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Stored as well as forwarded, because rollback_create_game reads the stored value for a new
    // sync test.
    multiplayerVars.use_random_input = ZTGetBool(args, 0);
    if (multiplayer != nullptr) multiplayer->use_random_input(multiplayerVars.use_random_input);
}

// A call without an argument switches the messages on.
ZT_BUILTIN(F_RollbackDisplayEvents) { multiplayerVars.display_events = argc > 0 ? ZTGetBool(args, 0) : true; }

ZT_BUILTIN(F_RollbackSyncOnFrame)
{
    Result_SetBool(result, false);
    if (multiplayer == nullptr) return;
    // A code of 0 from the session becomes true and any other code false.
    Result_SetBool(result, multiplayer->sync_on_frame(false) == 0);
}

void InitMultiplayerFunctions()
{
    static const FunctionRow kRows[] = {
        {"rollback_use_manual_start", F_RollbackUseManualStart, 0},
        {"rollback_chat", F_RollbackChat, 2},
        {"rollback_use_player_prefs", F_RollbackUsePlayerPrefs, 1},
        {"rollback_set_player_prefs", F_RollbackSetPlayerPrefs, 1},
        {"rollback_get_player_prefs", F_RollbackGetPlayerPrefs, 1},
        {"rollback_define_player", F_RollbackDefinePlayer, 1},
        {"rollback_define_input", F_RollbackDefineInput, 1},
        {"rollback_define_mock_input", F_RollbackDefineMockInput, 1},
        {"rollback_define_input_frame_delay", F_RollbackDefineInputFrameDelay, 1},
        {"rollback_define_extra_network_latency", F_RollbackDefineExtraNetworkLatency, 1},
        {"rollback_create_game", F_RollbackCreateGame, 1},
        {"rollback_join_game", F_RollbackJoinGame, 1},
        {"rollback_start_game", F_RollbackStartGame, 1},
        {"rollback_leave_game", F_RollbackLeaveGame, 1},
        {"rollback_get_input", F_RollbackGetInput, 1},
        {"rollback_get_info", F_RollbackGetInfo, 1},
        {"rollback_use_random_input", F_RollbackUseRandomInput, 1},
        {"rollback_display_events", F_RollbackDisplayEvents, 1},
        {"rollback_sync_on_frame", F_RollbackSyncOnFrame, 1},
    };
    // The count is derived from the table, so a new row needs no other change.
    Function_AddRows(kRows, static_cast<int>(sizeof kRows / sizeof kRows[0]));
}

// ---------------------------------------------------------------------------
// Variables

namespace {

// Releases what out held before overwriting it. The getters for frames and the event id go through
// here.
bool Int64(RValue* out, int64_t value)
{
    FREE_RValue(out);
    out->v64 = value;
    out->flags = 0;
    out->kind = VALUE_INT64;
    return true;
}

bool GV_CurrentFrame(CInstance*, int, RValue* out) { return Int64(out, multiplayerVars.current_frame); }
bool GV_ConfirmedFrame(CInstance*, int, RValue* out)
{
    // Without a session the answer is -1, which cannot be mistaken for frame 0.
    return Int64(out, multiplayer != nullptr ? multiplayer->get_last_confirmed_frame() : -1);
}
bool GV_EventId(CInstance*, int, RValue* out) { return Int64(out, static_cast<int64_t>(multiplayerVars.event_id)); }
bool GV_EventParam(CInstance*, int, RValue* out)
{
    FREE_RValue(out);
    // Hands out the event's own object and not a copy, so a script that writes to it changes what
    // later reads of the same object see. Without one the value is null, which is a different kind
    // from undefined.
    out->pObj = multiplayerVars.event_param;
    out->flags = 0;
    out->kind = multiplayerVars.event_param != nullptr ? VALUE_OBJECT : VALUE_NULL;
    return true;
}
bool GV_GameRunning(CInstance*, int, RValue* out)
{
    FREE_RValue(out);
    // Follows game_started and not game_created, so it stays false between creating a game and its
    // start.
    out->val = multiplayerVars.game_started ? 1.0 : 0.0;
    out->flags = 0;
    out->kind = VALUE_BOOL;
    return true;
}
bool GV_ApiServer(CInstance*, int, RValue* out)
{
    // The command line is read on each access because api_env takes the override only in
    // rollback_create_game; a script that asks earlier still gets the host that was given.
    const std::string parameter = GetParameterByKey("api_env");
    ZTCreateString(out, ("https://" + (parameter.empty() ? std::string(api_env) : parameter)).c_str());
    return true;
}

}  // namespace

void InitMultiplayerVariables()
{
    static const SBuiltInVariableRow kRows[] = {
        {"rollback_current_frame", GV_CurrentFrame, nullptr},
        {"rollback_confirmed_frame", GV_ConfirmedFrame, nullptr},
        {"rollback_event_id", GV_EventId, nullptr},
        {"rollback_event_param", GV_EventParam, nullptr},
        {"rollback_game_running", GV_GameRunning, nullptr},
        {"rollback_api_server", GV_ApiServer, nullptr},
    };
    Variable_BuiltIn_AddRows(kRows, sizeof(kRows) / sizeof(kRows[0]));
}

}  // namespace Rollback
