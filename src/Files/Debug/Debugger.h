// The runner's side of the remote debugger: the debug server over the framed
// socket server, the request and reply packets and their commands, pausing,
// resuming, stepping, restarting and quitting, the per-frame service, the
// message loop that holds the game while it is paused, the background thread
// that serves the connection while a modal dialog blocks the main thread, the
// announcement ping, and the streams that travel with every ping (frame-rate
// samples, event tags, console output, memory figures).
#pragma once

#include <cstdint>

class Buffer_Standard;
class DbgSocket;
class ztServer;
struct SNetwork_Packet;

// Kinds of event tags.
enum eTagNameType : int {
    eTagName_User = 1,
    eTagName_Game = 2,
    eTagName_Graphics = 4,
};

// Debugger request commands.
enum eNetworkCommand : int {
    eNC_Ping = 1,
    eNC_GameStructure = 2,
    eNC_Pause = 3,
    eNC_Resume = 4,
    eNC_Step = 6,
    eNC_Instances = 7,
    eNC_StructInstances = 8,
    eNC_Breakpoints = 9,
    eNC_Watches = 10,
    eNC_Update = 11,
    eNC_Arrays = 12,
    eNC_Structures = 13,
    eNC_Restart = 14,
    eNC_SelectedInstance = 15,
    eNC_Buffers = 16,
    eNC_Poke = 17,
    eNC_Textures = 18,
    eNC_Batch = 19,
    eNC_Quit = 20,
    eNC_DebugData = 21,
};

constexpr uint32_t kDebugReplyMagic = 0xBE11C0DEu;
// Bytes of a request before its command data: magic, 44, size, command.
constexpr int kDebugRequestHeader = 16;

class DbgServer {
public:
    // Enabled when socket support is up, or when forced.
    explicit DbgServer(bool force);
    ~DbgServer();
    DbgServer(const DbgServer&) = delete;
    DbgServer& operator=(const DbgServer&) = delete;

    // Listens on up to five ports from g_DebuggerServerPort (advanced past each one taken).
    bool Init();
    // Serves the socket server once: accepts, reads and answers requests.
    void Process();
    int GetBufferSize() const;

    ztServer* m_pServer;
    bool m_enabled;
    bool m_forced;
};

// --- connection state
extern DbgServer* g_pServer;
extern bool g_bKillDebugServer;
extern bool g_bWaitForDebuggerConnect;
extern int64_t g_DbgLastTickTime;
extern char* g_pszDebuggerIP;        // where the announcement ping goes; null: none
extern int32_t g_DebuggerIPPort;
extern char* g_pszDebuggerErrorMsg;  // an error shown while the debugger holds the game
extern int32_t g_DebuggerOutputBufferSize;
// Start-up options: make the server ("-debugger"), and wait for its client
// before the game starts ("-debuggerwait").
extern bool g_bStartDebugServer;

// Creates and starts the debug server when the start-up options ask for one;
// called once the game data's header (and its debugger port) is read.
void Debug_StartFromOptions();

// --- requests
void ProcessDebugPacket(DbgSocket* socket, Buffer_Standard* reply, SNetwork_Packet* request, int length);
// Sends the reply from position 0 to its end, with its size at offset 4.
void Debug_SendReply(DbgSocket* socket, Buffer_Standard* reply);
void Debug_GetData(eNetworkCommand command, DbgSocket* socket, unsigned char* request, int length);
void Debug_ReadCommand(eNetworkCommand command, Buffer_Standard* reply, Buffer_Standard* request);
void Debug_GetPing(Buffer_Standard* request, Buffer_Standard* reply);
void Debug_GetBuffers(Buffer_Standard* request, Buffer_Standard* reply);
void Debug_GetTextures(Buffer_Standard* request, Buffer_Standard* reply);
void Debug_GetSelectedInstance(DbgSocket* socket);
void Debug_GetSelectedInstance(Buffer_Standard* reply);

// --- state changes
void Debug_StartStopTarget(bool pause);
void Debug_RestartTarget();
void Debug_QuitDebugger();
void Debug_SetRoomSpeedWait(bool wait);
void Debug_GetGameStructure(bool pause);
void Debug_InitRemoteInterface();

// --- loops
void TickDebugger();
// Holds the game until the debugger resumes it (false) or starts a step (true).
bool DebuggerMessageLoop();
void DebuggerMessageLoopTick();
// While a modal dialog holds the main thread, "Debugger Thread" serves the
// socket; the snippets it runs meet no planted breakpoint.
void DebuggerRunBackgroundMessageLoop();
void DebuggerStopBackgroundMessageLoop();
// Whether the caller is the thread that made the debug server (the game's):
// only it holds the game at a breakpoint.
bool DebuggerOnGameThread();

// --- connection
void DebuggerSetConnected(bool connected);
bool DebuggerIsConnected();

// --- streams (Debugger_Streams.cpp)
void Debug_BufferOutput(const char* text);
void Debug_WriteOutput(Buffer_Standard* out);
void Debug_AddTag(eTagNameType kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Debug_FreeTags();
// Writes the tags (u16 count, then per tag u16 kind and the text) and empties them.
void Debug_WriteTags(Buffer_Standard* out);
// Records the room frame rate of a frame that ran.
void Debug_AddFrameSample(float fps);
// Writes the frame-rate samples (or their average) and empties them.
void Debug_WriteFrameSamples(Buffer_Standard* out);
void DebuggerCreateIPSocket();
void DebuggerDestroyIPSocket();
void DebuggerPingIP();

struct SHeapFigures {
    unsigned long long inUse;
    unsigned long long peak;
};
// The process heap's bytes in use and its peak; relief first gives free memory back.
SHeapFigures darwinQuerySystemMemoryInUse(bool relief);
void darwinReleasePendingMemory();
void Debug_QueryHeapMem(unsigned long long& systemMemory, unsigned long long& engineFree, unsigned long long& peak);
// The ping's and the update's two figures: the free-memory estimate and the engine's free bytes.
void Debug_MemoryFigures(uint32_t& freeEstimate, uint64_t& engineFree);
// Writes them: u32 free-memory estimate, u64 engine free bytes.
void Debug_WriteMemoryFigures(Buffer_Standard* out);
