// The engine side of a running rollback game: its state, the session's
// callbacks, the frame step installed while a game runs, player objects,
// player preferences and the rollback built-ins.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "Files/Base/Common.h"
#include "multiplayer/lib/types.h"

class CInstance;
class DefaultSteps;
class Session;
class ZTObjectBase;
struct RValue;

namespace Rollback {

// One script value in the snapshot's value encoding, at most 800 bytes.
struct PlayerPref {
    int length = 0;
    bool set = false;
    char data[kMaxPlayerPrefsSize] = {};

    PlayerPref() = default;
    // Fails (set stays false, length 0) when the encoded value does not fit.
    explicit PlayerPref(RValue* value);
    // Undefined when the bytes do not read as one value.
    RValue ToRValue() const;
};

struct PlayerInfo {
    std::string name;
    std::string avatar_url;
    int avatar_sprite = -1;
    std::string status;
    bool guest = false;
    std::string user_id;
};

struct MultiplayerVars {
    bool setup_pending = true;
    bool start_event_sent = false;
    bool game_created = false;
    bool leave_requested = false;
    bool connected = false;
    bool game_started = false;
    int num_players = 0;
    std::map<int, int> player_instances;
    std::map<int, PlayerInfo> player_infos;
    int local_player_id = -1;
    int frame_delay = -1;
    int extra_network_latency = 0;
    uint32_t random_seed = 0;
    int player_object = -1;
    std::unordered_set<int> players_to_create;
    std::string player_layer;
    int session_type = 3;
    bool display_events = true;
    bool use_random_input = true;
    bool manual_start = false;
    bool use_player_prefs = false;
    PlayerPref default_prefs;
    std::map<int, PlayerPref> player_prefs;
    int64_t current_frame = 0;
    uint64_t event_id = 0;
    ZTObjectBase* event_param = nullptr;
    RndState rnd_state = {};

    void reset_game_state();
};

class HVSessionListener : public SessionListener {
public:
    bool save_game_state(unsigned char*& state, int& state_len, unsigned char*& extra, int& extra_len) override;
    bool compress_game_state(unsigned char* data, unsigned len, unsigned char*& out, unsigned& out_len) override;
    bool load_game_state(unsigned char* state, int state_len, unsigned char* extra, int extra_len) override;
    bool decompress_game_state(unsigned char* data, unsigned len, unsigned char*& out, unsigned& out_len) override;
    bool log_game_state(const char* filename, unsigned char* state, int len) override;
    bool log_game_state_diff(unsigned char* a, int a_len, unsigned char* b, int b_len) override;
    unsigned char* allocate_buffer(unsigned size) override;
    void free_buffer(unsigned char* buffer) override;
    bool advance_frame() override;
    bool on_event(const Event& event) override;
    bool is_ready_to_start() override;
};

extern Session* multiplayer;
extern MultiplayerVars multiplayerVars;
extern HVSessionListener hvSessionListener;
extern int64_t timesync_sleep_until;
extern const char* api_env;
extern const char* frontend_env;

SessionListener* multiplayerGetSessionListener();
void Multiplayer_Step(DefaultSteps* steps);
void Multiplayer_Step_Update();
void Multiplayer_Step_Advance();
void Create_Players();
void Check_Dead_Refs();
void set_player_info(unsigned id, bool guest);
void Set_Player_Status(int id, const std::string& status);
void StartManagedInstances();
void Multiplayer_Call_Event(uint64_t id, ZTObjectBase* param);
void Multiplayer_Call_Started(ZTObjectBase* param);
void OverrideRndState(RndState& mainSave, RndState& game);
void RestoreRndState(RndState& mainSave, RndState& game);
void should_leave_game();
void reset_game_state();
ZTObjectBase* AllocateGenericObject();
void log_game_state_summary(unsigned char* state, int len);
void log_instance_info(CInstance* instance);
std::string GetParameterByKey(const char* key);
// Hooks of the in-runner status display, which shows nothing here.
void report_status(const char* text);
void show_message_in_runner(const char* format, ...);
void Multiplayer_UpdateStats();

void InitMultiplayerFunctions();

// Two snapshots compared field by field on the debug console.
class DumpDiff {
public:
    static void Show(unsigned char* base, int baseLen, unsigned char* rollback, int rollbackLen);
};

}  // namespace Rollback
