// Every player local; every frame is simulated twice, the second time from
// the state saved before it, and the checksums are compared to find game code
// that does not run the same way twice.
#pragma once

#include <cstdint>
#include <vector>

#include "multiplayer/lib/backends/backend.h"
#include "multiplayer/lib/backends/start_gate.h"
#include "multiplayer/lib/sync.h"

class SyncTestBackend : public Backend {
public:
    SyncTestBackend(SessionListener* callbacks, const char* game, int num_players, int input_size, bool manual_start,
                    bool use_player_prefs);

    int DoPoll() override;
    int AddPlayer(Player& player, int& handle) override;
    int AddLocalInput(int handle, void* values, int size) override;
    int SyncInput(void* values, int size, int& disconnect_flags) override;
    int IncrementFrame() override;
    int UseRandomInput(bool enabled) override;
    int SyncOnFrame(bool) override;
    int StartGame() override { return _gate.StartGame(); }
    int SendChatMsg(const char* text, int to) override { return _gate.SendChatMsg(text, to); }
    int SetPlayerPrefs(char* data, unsigned length) override { return _gate.SetPlayerPrefs(data, length, 0); }
    int SetPlayerPrefs(char* data, unsigned length, unsigned player) override
    {
        return _gate.SetPlayerPrefs(data, length, int(player));
    }
    int GetLastConfirmedFrame() override;

private:
    // The frame just simulated the first time, kept to check the second run.
    struct SavedInfo {
        int frame;
        uint32_t checksum;
        std::vector<unsigned char> input;
        std::vector<unsigned char> state;
    };

    void Verify(int frame);
    void ReportMismatch(int frame, uint32_t checksum);

    SessionListener* _callbacks;
    Sync _sync;
    StartGate _gate;
    int _num_players;
    int _input_size;
    bool _random_input = true;
    bool _rollingback = false;
    int _last_verified = 0;
    int _sync_on_frame = -1;
    std::vector<unsigned char> _current_input;
    std::vector<unsigned char> _last_input;
    SavedInfo _saved;
};
