// One local player, no network and no rollback: the local input of a frame is
// the accumulated input handed back by SyncInput.
#pragma once

#include "multiplayer/lib/backends/backend.h"
#include "multiplayer/lib/backends/start_gate.h"
#include "multiplayer/lib/game_input.h"

class SinglePlayerBackend : public Backend {
public:
    SinglePlayerBackend(SessionListener* callbacks, bool manual_start, bool use_player_prefs);

    int DoPoll() override;
    int AddPlayer(Player& player, int& handle) override;
    int AddLocalInput(int handle, void* values, int size) override;
    int SyncInput(void* values, int size, int& disconnect_flags) override;
    int IncrementFrame() override;
    int SyncOnFrame(bool) override { return RESULT_OK; }
    int StartGame() override { return _gate.StartGame(); }
    int SendChatMsg(const char* text, int to) override { return _gate.SendChatMsg(text, to); }
    int SetPlayerPrefs(char* data, unsigned length) override { return _gate.SetPlayerPrefs(data, length, 0); }
    int GetLastConfirmedFrame() override { return _frame; }

private:
    StartGate _gate;
    unsigned char _input[kGameInputCapacity] = {};
    int _frame = -1;
};
