// The interface every kind of game behind a Session implements. Operations a
// backend does not take give RESULT_UNSUPPORTED unless noted.
#pragma once

#include "multiplayer/lib/types.h"

// Gives a session one set of per-frame calls, each but UpdateStats answering with an integer. The
// pure ones form the core loop and must be supplied by a concrete backend. The others have
// defaults, so a backend overrides only what it takes part in.
class Backend {
public:
    virtual ~Backend() = default;
    virtual int DoPoll() = 0;
    virtual int AddPlayer(Player& player, int& handle) = 0;
    virtual int AddLocalInput(int handle, void* values, int size) = 0;
    virtual int SyncInput(void* values, int size, int& disconnect_flags) = 0;
    virtual int IncrementFrame() = 0;
    virtual int DisconnectPlayer(int) { return RESULT_OK; }
    // The default reports success without writing the stats, so the caller must have initialised
    // them.
    virtual int GetNetworkStats(NetworkStats&, int) { return RESULT_OK; }
    virtual int SetFrameDelay(int) { return RESULT_UNSUPPORTED; }
    virtual int SetDisconnectTimeout(int) { return RESULT_UNSUPPORTED; }
    virtual int SetDisconnectNotifyStart(int) { return RESULT_UNSUPPORTED; }
    virtual int SetReportChecksum(bool) { return RESULT_UNSUPPORTED; }
    virtual int UseRandomInput(bool) { return RESULT_UNSUPPORTED; }
    virtual int SyncOnFrame(bool) { return RESULT_UNSUPPORTED; }
    virtual int StartGame() { return RESULT_UNSUPPORTED; }
    virtual int SendChatMsg(const char*, int) { return RESULT_UNSUPPORTED; }
    virtual int SetPlayerPrefs(char*, unsigned) { return RESULT_UNSUPPORTED; }
    // A derived class that overrides one overload hides the other for calls made through its own
    // type; calls through Backend see both.
    virtual int SetPlayerPrefs(char*, unsigned, unsigned) { return RESULT_UNSUPPORTED; }
    virtual int SetPlayerToken(const char*) { return RESULT_UNSUPPORTED; }
    virtual int SetExtraNetworkLatency(int) { return RESULT_UNSUPPORTED; }
    virtual int GetLastConfirmedFrame() { return -1; }
    virtual void UpdateStats(Stats&) {}
};
