// What the engine and the rollback library hand each other: result codes,
// players, statistics, session events and the engine's callbacks.
#pragma once

#include <cstdint>

// Result of every session operation.
enum ResultCode {
    // Only 0 means success. Failures lie on both sides of it, so a test for negative values misses
    // most of them; compare with RESULT_OK.
    RESULT_OK = 0,
    RESULT_GENERAL_FAILURE = -1,
    RESULT_INVALID_SESSION = 1,
    RESULT_PLAYER_OUT_OF_RANGE = 3,
    // Sync::AddLocalInput gives this without storing the input, so the input has to be offered
    // again once the other players have caught up.
    RESULT_PREDICTION_THRESHOLD = 4,
    RESULT_UNSUPPORTED = 5,
    RESULT_NOT_SYNCHRONIZED = 6,
    RESULT_IN_ROLLBACK = 7,
    RESULT_PLAYER_DISCONNECTED = 9,
    RESULT_TOO_MANY_SPECTATORS = 10,
    RESULT_INVALID_REQUEST = 11,
    RESULT_SYNC_ON_FRAME_FAILED = 12,
    RESULT_INVALID_PLAYER_TOKEN = 13,
    RESULT_PLAYER_PREFS_TOO_LONG = 14,
};

// These limits size the arrays inside Event, so changing one changes the layout that engine and
// library share.
constexpr int kMaxPlayerPrefsSize = 800;
constexpr int kMaxChatSize = 128;
constexpr int kMaxEventTextSize = 256;

struct Player {
    enum Type { Local = 0, Remote = 1, Spectator = 2 };
    int type;
    int player_num;      // counted from 1
    uint32_t ip_address; // network order
    uint16_t port;
};

struct NetworkStats {
    int send_queue_len;
    int recv_queue_len;
    int ping;
    int kbps_sent;
    int local_frames_behind;
};

// Plain numbers only, so that ResizePeers can zero a new array by value-initialising it.
struct PeerStats {
    int player_index;
    int local_frame_advantage;
    int round_trip_time;
    int frame_rate;
    int frame_delay;
};

// The session's statistics; it owns its peer array.
struct Stats {
    int kbps_sent;
    int kbps_received;
    int packets_sent_per_second;
    int packets_received_per_second;
    int frame_rate;
    int rolled_back_frames;
    int local_frame_delay;
    int timesync_wait_frames;
    int refused_local_inputs;
    int relay_ping;
    int num_peers;
    PeerStats* peers;

    Stats() : kbps_sent(0), kbps_received(0), packets_sent_per_second(0), packets_received_per_second(0),
              frame_rate(0), rolled_back_frames(0), local_frame_delay(0), timesync_wait_frames(0),
              refused_local_inputs(0), relay_ping(0), num_peers(0), peers(nullptr) {}
    ~Stats() { delete[] peers; }
    // A copy would share peers and free the array a second time.
    Stats(const Stats&) = delete;
    Stats& operator=(const Stats&) = delete;

    // Keeps the array when the count stays; a new one is zeroed.
    void ResizePeers(int count)
    {
        // With the same count the values and the address of the array stay; with another count the
        // old values are lost and pointers into peers become invalid.
        if (count == num_peers) return;
        delete[] peers;
        // A count of 0 or less gives a null array and num_peers 0; deleting null is harmless, so a
        // later call can still grow the array.
        peers = count > 0 ? new PeerStats[count]() : nullptr;
        num_peers = count > 0 ? count : 0;
    }
};

struct Event {
    enum Code {
        ConnectedToPeer = 1000,
        SynchronizingWithPeer = 1001,
        SynchronizedWithPeer = 1002,
        Running = 1003,
        DisconnectedFromPeer = 1004,
        TimeSync = 1005,
        ConnectionInterrupted = 1006,
        ConnectionResumed = 1007,
        GameFull = 1008,
        ConnectedToRelay = 1009,
        ConnectionRejected = 1010,
        UnsupportedProtocolVersion = 1011,
        GameEnded = 1012,
        ChatMessage = 1013,
        PlayerPrefs = 1014,
        LatencyTooHigh = 1015,
        PlayerJoined = 1016,
    };

    // Tells which member of the union is filled; the others must not be read.
    int code;
    // The members share one storage, so an event has room for its biggest member, player_prefs
    // with two ints and 800 bytes of data.
    union {
        struct { int player; } connected;
        struct { int player; int count; int total; } synchronizing;
        struct { int player; } synchronized;
        struct { int player; } disconnected;
        struct { int frames_ahead; } timesync;
        struct { int player; int disconnect_timeout; } connection_interrupted;
        struct { int player; } connection_resumed;
        struct { int player_index; int num_players; } connected_to_relay;
        // The text follows the code byte directly.
        struct { uint8_t reason; char message[kMaxEventTextSize]; } unsupported_protocol;
        struct { char message[kMaxEventTextSize]; } game_ended;
        struct { int from; int to; char text[kMaxChatSize]; } chat;
        struct { int player; int length; char data[kMaxPlayerPrefsSize]; } player_prefs;
        struct { int player; int frame; } player_joined;
    } u;
};

// The engine's side of a session. Buffers handed to the library (saved
// states, their extras, allocate_buffer) go back through free_buffer.
class SessionListener {
public:
    // Sync passes the references in as null and 0 and judges by them instead of the return value:
    // a null state or a length of 0 or less counts as no saved state.
    virtual bool save_game_state(unsigned char*& state, int& state_len, unsigned char*& extra,
                                 int& extra_len) = 0;
    virtual bool compress_game_state(unsigned char* data, unsigned len, unsigned char*& out,
                                     unsigned& out_len) = 0;
    // The buffers still belong to the saved slot after the call, and the same state may be loaded
    // again, so an implementation must not free them here.
    virtual bool load_game_state(unsigned char* state, int state_len, unsigned char* extra,
                                 int extra_len) = 0;
    virtual bool decompress_game_state(unsigned char* data, unsigned len, unsigned char*& out,
                                       unsigned& out_len) = 0;
    virtual bool log_game_state(const char* filename, unsigned char* state, int len) = 0;
    virtual bool log_game_state_diff(unsigned char* a, int a_len, unsigned char* b, int b_len) = 0;
    // Null is taken as a failed allocation: Sync::SetSavedState then returns false.
    virtual unsigned char* allocate_buffer(unsigned size) = 0;
    virtual void free_buffer(unsigned char* buffer) = 0;
    // Runs one frame: reads the inputs with Session::synchronize_input and ends
    // with Session::advance_frame.
    virtual bool advance_frame() = 0;
    virtual bool on_event(const Event& event) = 0;
    virtual bool is_ready_to_start() = 0;
    virtual ~SessionListener() = default;
};
