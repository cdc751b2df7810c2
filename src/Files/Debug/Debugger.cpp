/*
 * Runs the debug server inside the game: it opens a port, decodes the debugger's requests, builds
 * the replies and changes the run state. ProcessDebugPacket sorts a request by its command word;
 * state changes act at once, while queries go through Debug_GetData and Debug_ReadCommand into the
 * socket's reply buffer and leave by Debug_SendReply. The socket is served from TickDebugger while
 * the game runs, from DebuggerMessageLoop while it is held, or from a background thread. These
 * paths share g_pServer, Run_Paused and the origin of the current single step. TickDebugger and
 * the background thread take planted breakpoints out of the bytecode before serving the socket and
 * put them back afterwards.
 */
#include "Files/Debug/Debugger.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Debug/Debug_Breakpoints.h"
#include "Files/Debug/Debug_Dumps.h"
#include "Files/Debug/Debug_Structure.h"
#include "Files/Debug/GraphicsPerf.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Readback.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Instance/Instance_Commands.h"
#include "Files/Networking/Networking.h"
#include "Files/Networking/ztServer.h"
#include "Files/Networking/ztSocket.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Loop.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Time/Timing.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Thread.h"
#include "macos/Mac_Runner.h"

DbgServer* g_pServer = nullptr;
// Set by a quit command and acted on by TickDebugger, which deletes the server once the debugger
// has disconnected.
bool g_bKillDebugServer = false;
// Cleared by TickDebugger when the game is not paused, and by Debug_StartFromOptions when no
// server could be opened, so that nothing waits for a debugger that can't connect.
bool g_bWaitForDebuggerConnect = false;
int64_t g_DbgLastTickTime = 0;
char* g_pszDebuggerIP = nullptr;
int32_t g_DebuggerIPPort = 0;
char* g_pszDebuggerErrorMsg = nullptr;
bool g_bStartDebugServer = false;

namespace {

constexpr int kServerPortTries = 5;
constexpr uint32_t kNoSelectedInstance = 0xFFFFFFFFu;
constexpr int64_t kBufferPage = 1024;
constexpr int kBackgroundPauseMs = 16;

bool s_connected = false;
// Non-null from a successful start until the thread has been stopped and joined; it also keeps a
// second thread from being started.
CThread* s_pBackgroundThread = nullptr;
// Only the thread that made the server talks to the graphics device.
std::thread::id s_mainThread;

// True when all four bytes were there. Callers preset the value, which serves as the default when
// the request ends early.
bool GetS32(Buffer_Standard* in, int32_t& value) { return in->Read(&value, 4, 1) == 4; }

// Line -1 and a null script mean that no step origin is held. Pausing, resuming and restarting all
// go through here, so an origin from before does not carry over.
void ResetStepOrigin()
{
    g_SingleStepCurrentLine = -1;
    g_SingleStepCurrentScript = nullptr;
}

}  // namespace

void Debug_SendReply(DbgSocket* socket, Buffer_Standard* reply)
{
    // The write position has to be at the end of the reply here, since it is taken as the length.
    // That length counts the whole packet: magic, length word, command and one value give 16.
    const int length = reply->Tell();
    reply->Seek(eBuffer_Start, 4);
    DebugPut32(reply, uint32_t(length));
    // Returns to the end after the patch at offset 4, so that Tell() gives the reply's length
    // again.
    reply->Seek(eBuffer_Start, length);
    if (socket != nullptr) socket->Write(reply->GetData(), length);
}

namespace {

int64_t BackgroundLoop(CThread* thread)
{
    for (;;) {
        if (g_pServer != nullptr) {
            // A watch evaluated here runs script code off the game's thread: with the
            // breakpoints planted it would hold the game on this thread and serve
            // the socket again from inside this request.
            VM::ClearBreakpointsFromMemory();
            g_pServer->Process();
            VM::WriteBreakpointsToMemory();
        }
        bool stop;
        {
            // The flag is set by another thread, so it is read under the same mutex. It is tested
            // after the socket has been served, so a stop request lets the current round finish.
            MutexLock lock(thread->m_pTermMutex);
            stop = thread->m_bTerminate;
        }
        if (stop) return 0;
        CThread::Sleep(kBackgroundPauseMs);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The server

DbgServer::DbgServer(bool force) : m_pServer(new ztServer(false)), m_enabled(false), m_forced(force)
{
    m_enabled = g_SocketInitDone || force;
    // DebuggerOnGameThread compares against this, so the server has to be constructed on the
    // thread that owns the graphics device.
    s_mainThread = std::this_thread::get_id();
}

DbgServer::~DbgServer() { delete m_pServer; }

bool DbgServer::Init()
{
    if (!m_enabled) {
        rel_csol->Output("m_Debugger already set\n");
        return false;
    }
    // Tries up to five consecutive ports: starting from port P, it ends with P + 4.
    // g_DebuggerServerPort itself is moved along, so on success it holds the port in use.
    for (int attempt = 0; attempt < kServerPortTries; ++attempt) {
        rel_csol->Output("Creating Debugger server port:%d\n", int(g_DebuggerServerPort));
        // The socket server's Init reports success as 0.
        if (m_pServer->Init(eSocketType_tcp, int(g_DebuggerServerPort), 1, true) == 0) {
            rel_csol->Output("[DbgServer]%d\n", int(g_DebuggerServerPort));
            return true;
        }
        // The port of the last try stays: the caller sees where the search ended.
        if (attempt + 1 < kServerPortTries) ++g_DebuggerServerPort;
    }
    return false;
}

void DbgServer::Process() { m_pServer->Process(); }

int DbgServer::GetBufferSize() const { return m_pServer->m_recvBufferSize + m_pServer->m_debugBufferSize; }

void Debug_StartFromOptions()
{
    // Does nothing unless the option is set, and a second call leaves a running server alone.
    if (!g_bStartDebugServer || g_pServer != nullptr) return;
    // Forced, so the server is enabled even before the sockets report as initialised; Init can
    // then fail only by running out of ports.
    auto* server = new DbgServer(true);
    if (!server->Init()) {
        delete server;
        g_bWaitForDebuggerConnect = false;
        return;
    }
    // Published only after Init has succeeded, because the tick and the loops take a non-null
    // g_pServer as one they can serve.
    g_pServer = server;
    g_bSendDebuggerOutput = true;
    DebuggerCreateIPSocket();
}

void Debug_InitRemoteInterface() {}

// ---------------------------------------------------------------------------
// Requests

void ProcessDebugPacket(DbgSocket* socket, Buffer_Standard* reply, SNetwork_Packet* request, int length)
{
    auto* bytes = reinterpret_cast<unsigned char*>(request);
    // Requests shorter than the header are dropped without a reply.
    if (bytes == nullptr || length < kDebugRequestHeader) return;
    uint32_t word = 0;
    // The command word sits at byte 12. It is copied out rather than read through a cast, so the
    // packet needs no particular alignment.
    std::memcpy(&word, bytes + 12, 4);
    const int command = int(word);
    switch (command) {
    case eNC_Breakpoints:
        Debug_SetBreakpoints(bytes + kDebugRequestHeader, length - kDebugRequestHeader);
        break;
    case eNC_Pause:
        Debug_StartStopTarget(true);
        break;
    case eNC_Resume:
        Debug_StartStopTarget(false);
        break;
    case eNC_Step: {
        // The type used when the request carries no step type after its header.
        int32_t type = 1;
        if (length >= kDebugRequestHeader + 4) std::memcpy(&type, bytes + kDebugRequestHeader, 4);
        Debug_DoSingleStep(type);
        break;
    }
    case eNC_Restart:
        Debug_RestartTarget();
        break;
    case eNC_Quit:
        Debug_QuitDebugger();
        break;
    case eNC_SelectedInstance:
        reply->Seek(eBuffer_Start, 0);
        Debug_GetSelectedInstance(socket);
        break;
    case eNC_GameStructure:
        if (socket != nullptr && socket->m_pDebugBuffer != nullptr)
            Debug_SendGameStructure(socket, static_cast<Buffer_Standard*>(socket->m_pDebugBuffer));
        break;
    case eNC_DebugData:
        if (socket != nullptr && socket->m_pDebugBuffer != nullptr)
            Debug_SendZTDebug(socket, static_cast<Buffer_Standard*>(socket->m_pDebugBuffer));
        break;
    // These commands are answered from the socket's own debug buffer; the reply argument is not
    // used for them.
    case eNC_Ping:
    case eNC_Instances:
    case eNC_StructInstances:
    case eNC_Watches:
    case eNC_Update:
    case eNC_Arrays:
    case eNC_Structures:
    case eNC_Buffers:
    case eNC_Poke:
    case eNC_Textures:
    case eNC_Batch:
        Debug_GetData(eNetworkCommand(command), socket, bytes, length);
        break;
    default:
        rel_csol->Output("ProcessDebugPacket called with unknown command %d\n", command);
        break;
    }
}

void Debug_GetData(eNetworkCommand command, DbgSocket* socket, unsigned char* request, int length)
{
    // Without a socket or its buffer there is nowhere to build the reply, so the request goes
    // unanswered.
    if (socket == nullptr || socket->m_pDebugBuffer == nullptr) return;
    auto* reply = static_cast<Buffer_Standard*>(socket->m_pDebugBuffer);
    Buffer_Standard in(request, length, eBuffer_Format_Fixed, 1, false);
    reply->Seek(eBuffer_Start, 0);
    DebugPut32(reply, kDebugReplyMagic);
    DebugPut32(reply, 0);
    DebugPut32(reply, uint32_t(command));
    in.Seek(eBuffer_Start, kDebugRequestHeader);
    if (command == eNC_Batch) {
        int32_t count = 0;
        GetS32(&in, count);
        if (count < 0) count = 0;
        // Remembers where the count is written, since it may have to be corrected after the loop.
        const int countAt = reply->Tell();
        DebugPut32(reply, uint32_t(count));
        int32_t answered = 0;
        for (; answered < count; ++answered) {
            int32_t sub = 0;
            // The number of sub-requests comes from the debugger, so the loop also ends when the
            // request has no further command word.
            if (!GetS32(&in, sub)) break;
            // Each answer follows its own command word, which is how the reader tells the parts of
            // a batch apart.
            DebugPut32(reply, uint32_t(sub));
            Debug_ReadCommand(eNetworkCommand(sub), reply, &in);
        }
        // A batch cut short by the request's end says how many it answered.
        if (answered != count) {
            // With 5 announced and data for 3, the count is rewritten to 3; then the position goes
            // back to the end, which Debug_SendReply needs for the length.
            const int end = reply->Tell();
            reply->Seek(eBuffer_Start, countAt);
            DebugPut32(reply, uint32_t(answered));
            reply->Seek(eBuffer_Start, end);
        }
    } else {
        Debug_ReadCommand(command, reply, &in);
    }
    Debug_SendReply(socket, reply);
}

// Appends one answer without header or length, so it serves single requests and the parts of a
// batch alike. Handlers share the request's read position: each has to consume exactly its own
// arguments, or the next command of a batch is read from the wrong place. A batch inside a batch
// has no case here and is only logged.
void Debug_ReadCommand(eNetworkCommand command, Buffer_Standard* reply, Buffer_Standard* request)
{
    switch (command) {
    case eNC_Ping: Debug_GetPing(request, reply); break;
    case eNC_Instances: Debug_GetInstances(request, reply); break;
    case eNC_StructInstances: Debug_GetJSInstances(request, reply); break;
    case eNC_Watches: Debug_GetWatches(request, reply); break;
    case eNC_Update: Debug_GetUpdate(request, reply); break;
    case eNC_Arrays: Debug_GetArrays(request, reply); break;
    case eNC_Structures: Debug_GetStructures(request, reply); break;
    case eNC_Poke: Debug_PokeStructure(request, reply); break;
    case eNC_SelectedInstance: Debug_GetSelectedInstance(reply); break;
    case eNC_Buffers: Debug_GetBuffers(request, reply); break;
    case eNC_Textures: Debug_GetTextures(request, reply); break;
    default: dbg_csol->Output("Debug_ReadCommand: unknown command %d\n", int(command)); break;
    }
}

void Debug_GetSelectedInstance(DbgSocket* socket)
{
    // A complete packet of four words, hence the length of 16. It goes straight to the socket
    // without the reply buffer and says that no instance is selected.
    const uint32_t words[4] = {kDebugReplyMagic, 16, uint32_t(eNC_SelectedInstance), kNoSelectedInstance};
    if (socket != nullptr) socket->Write(words, sizeof words);
}

// The form used inside a batch, where header and command word are already written.
void Debug_GetSelectedInstance(Buffer_Standard* reply) { DebugPut32(reply, kNoSelectedInstance); }

// Answers with the pause state, the echoed word and the collected figures, and takes the
// debugger's settings from the flags. Bit 0 turns the profiler on and bit 1 turns room speed
// syncing off: 3 means profiler on and no syncing, 0 the reverse. A request without flags counts
// as 0.
void Debug_GetPing(Buffer_Standard* request, Buffer_Standard* reply)
{
    uint32_t echo = 0;
    int32_t flags = 0;
    DebugGet32(request, echo);
    GetS32(request, flags);
    DebugPut32(reply, Run_Paused ? 1 : 0);
    DebugPut32(reply, echo);
    Debug_WriteFrameSamples(reply);
    Debug_WriteMemoryFigures(reply);
    // This section is present only when g_isVarnel is set, and nothing in its place marks it as
    // left out.
    if (g_isVarnel) Debug_WriteTags(reply);
    Debug_WriteOutput(reply);
    // The new setting is applied before the profile data is written at the end of this reply.
    g_Profiler.Enable((flags & 1) != 0);
    g_bRoomSpeedSync = (flags & 2) == 0;
    Debug_WriteProfileData(reply);
}

void Debug_GetBuffers(Buffer_Standard* request, Buffer_Standard* reply)
{
    // Each item is 8 bytes, a buffer id and a page number; the echoed count is already cut to what
    // the request holds.
    const uint32_t count = Debug_ReadItemCount(request, reply, 8);
    for (uint32_t i = 0; i < count; ++i) {
        int32_t id = 0;
        uint32_t page = 0;
        GetS32(request, id);
        DebugGet32(request, page);
        DebugPut32(reply, uint32_t(id));
        IBuffer* buffer = GetIBuffer(id);
        if (buffer == nullptr) {
            // Takes the place of the six header words, so an unknown id costs one word after the
            // echoed id.
            DebugPut32(reply, 0xFFFFFFFFu);
            continue;
        }
        const int64_t size = buffer->GetSize();
        // Pages are counted in 64 bits: a large page must not wrap to a negative offset.
        int64_t offset = int64_t(page) * kBufferPage;
        // A page beyond the end becomes the last page that holds data. With 2500 bytes, page 5
        // would start at 5120; 2499 / 1024 * 1024 gives 2048, and 452 bytes are sent. An empty
        // buffer ends at offset 0 with no bytes.
        if (offset >= size) offset = (size - 1) / kBufferPage * kBufferPage;
        if (offset < 0) offset = 0;
        const int64_t bytes = std::clamp<int64_t>(size - offset, 0, kBufferPage);
        // The offset sent is the corrected one, so the debugger can see that it got another page
        // than it asked for.
        const uint32_t header[6] = {uint32_t(size), uint32_t(buffer->GetFormat()), uint32_t(buffer->m_Alignment),
                                    uint32_t(buffer->Tell()), uint32_t(offset), uint32_t(bytes)};
        reply->Write(header, sizeof header, 1);
        if (bytes > 0) reply->Write(buffer->GetData() + offset, int(bytes), 1);
    }
}

void Debug_GetTextures(Buffer_Standard* request, Buffer_Standard* reply)
{
    const uint32_t count = Debug_ReadItemCount(request, reply, 8);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id = 0;
        uint32_t kind = 0;
        DebugGet32(request, id);
        DebugGet32(request, kind);
        // Stays -1 where it doesn't apply: a plain texture is reported with surface id -1.
        int32_t textureId = -1;
        int32_t surfaceId = -1;
        int width = 0;
        int height = 0;
        uint8_t* pixels = nullptr;
        // The graphics device belongs to the main thread; the background loop gets no pixels.
        if (g_GraphicsInitialised && DebuggerOnGameThread()) {
            // Kind 0 asks for a surface by its id; other values ask for a texture by its table
            // index.
            if (kind == 0) {
                if (RSurface* surface = GR_Surface_Get(int(id))) {
                    surfaceId = surface->id;
                    textureId = surface->textureId;
                    width = surface->width;
                    height = surface->height;
                    if (Texture* texture = textureId >= 0 ? GR_Texture_Get_Surface(textureId) : nullptr)
                        pixels = Graphics::Surface_GrabRect(texture, 0, 0, width, height);
                }
            } else if (TextureTableEntry* entry = GR_Texture_Get_NoLoad(int(id))) {
                // An entry without a texture of its own leaves pixels null and is answered as
                // missing below.
                if (HasOwnTexture(entry)) {
                    textureId = int32_t(id);
                    width = int(GR_Texture_Get_Width(textureId));
                    height = int(GR_Texture_Get_Height(textureId));
                    pixels = Graphics::Texture_GrabRect(entry->texture, 0, 0, width, height);
                }
            }
        }
        const int64_t length = PixelBlockLength(width, height);
        // Missing pixels and lengths that don't fit the signed 32-bit size passed to Write both
        // end in the single word 0xFFFFFFFF. Grabbed pixels are freed on this path too.
        if (pixels == nullptr || length < 0 || length > INT32_MAX) {
            if (pixels != nullptr) MemoryManager::Free(pixels);
            DebugPut32(reply, 0xFFFFFFFFu);
            continue;
        }
        const uint32_t header[5] = {uint32_t(textureId), uint32_t(surfaceId), uint32_t(width), uint32_t(height),
                                    uint32_t(length)};
        reply->Write(header, sizeof header, 1);
        reply->Write(pixels, int(length), 1);
        // The grabbed block belongs to this function and is released once it has been copied into
        // the reply.
        MemoryManager::Free(pixels);
    }
}

// ---------------------------------------------------------------------------
// State changes

void Debug_StartStopTarget(bool pause)
{
    // The profiler is paused along with the game, so time spent held by the debugger is kept out
    // of its figures.
    g_Profiler.Pause(pause);
    Run_Paused = pause;
    ResetStepOrigin();
}

void Debug_RestartTarget()
{
    g_DebuggerRestartingGame = true;
    // Takes the planted breakpoints out of the bytecode before the restart is requested.
    VM::ClearBreakpointsFromMemory();
    Command_RestartGame();
    // A restart asked for while paused also lets the game go; unless a step is pending, this makes
    // DebuggerMessageLoop return false.
    if (Run_Paused) {
        g_Profiler.Pause(false);
        Run_Paused = false;
    }
    ResetStepOrigin();
}

void Debug_QuitDebugger()
{
    // Only sets the flag. The command arrives while the server is still processing its socket, so
    // deleting the server here would destroy it in the middle of its own call.
    g_bKillDebugServer = true;
    rel_csol->Output("Got Debugger quit command\n");
}

void Debug_SetRoomSpeedWait(bool wait) { g_bRoomSpeedSync = wait; }

// Sets the pause state and forgets the step origin; no structure is built here. Unlike
// Debug_StartStopTarget it leaves the profiler alone.
void Debug_GetGameStructure(bool pause)
{
    Run_Paused = pause;
    ResetStepOrigin();
}

// ---------------------------------------------------------------------------
// Loops

void TickDebugger()
{
    if (g_pServer == nullptr) return;
    g_DbgLastTickTime = Timing_Time();
    // Served with the breakpoints out, as in the background loop; writing them back afterwards
    // also plants those a request has just changed.
    VM::ClearBreakpointsFromMemory();
    g_pServer->Process();
    VM::WriteBreakpointsToMemory();
    if (g_bWaitForDebuggerConnect && !Run_Paused) g_bWaitForDebuggerConnect = false;
    DebuggerPingIP();
    // Paused ticks add no sample, so they don't distort the frame rate the debugger shows.
    if (!Run_Paused) Debug_AddFrameSample(g_curRoomFPS);
    // Comes after Process has returned and waits for the disconnect, so the server is deleted
    // neither from inside its own call nor while the debugger is still attached.
    if (!s_connected && g_bKillDebugServer) {
        rel_csol->Output("Killing debug server\n");
        g_bKillDebugServer = false;
        delete g_pServer;
        g_pServer = nullptr;
    }
}

// Holds the game by keeping the calling thread here, serving window messages and the socket.
// Returns true when a single step was asked for and false when the game should go on or end.
bool DebuggerMessageLoop()
{
    Run_Paused = true;
    for (;;) {
        g_DbgLastTickTime = Timing_Time();
        ProcessMessages();
        if (g_pServer != nullptr) g_pServer->Process();
        // A negative type means no step is pending. This is tested before the pause state, so a
        // step request wins over a resume seen in the same round.
        if (g_DebugStepType >= 0) return true;
        // A debugger that went away resumes the game (its disconnect clears
        // Run_Paused); so does a quit request, whose end runs on the main loop.
        if (!Run_Paused || Run_Exit || g_pServer == nullptr || Mac_QuitRequested()) return false;
        CThread::Sleep(1);
    }
}

void DebuggerMessageLoopTick()
{
    // Makes one pass without waiting or changing the pause state, for a caller that has a loop of
    // its own.
    if (g_pServer == nullptr || !g_pServer->m_enabled) return;
    ProcessMessages();
    g_pServer->Process();
}

void DebuggerRunBackgroundMessageLoop()
{
    // The profiler is paused even if the thread is already running.
    g_Profiler.Pause(true);
    if (s_pBackgroundThread != nullptr) return;
    s_pBackgroundThread = new CThread();
    // The mutex has to exist before the thread starts, since the loop locks it in its first round.
    s_pBackgroundThread->m_pTermMutex = new Mutex("TermMutex");
    if (!s_pBackgroundThread->Start(BackgroundLoop, nullptr, "Debugger Thread", 0)) {
        // After a failed start everything is released and the pointer is null again, so a later
        // call can retry and stopping finds nothing to do.
        delete s_pBackgroundThread->m_pTermMutex;
        delete s_pBackgroundThread;
        s_pBackgroundThread = nullptr;
    }
}

void DebuggerStopBackgroundMessageLoop()
{
    g_Profiler.Pause(false);
    if (s_pBackgroundThread == nullptr) return;
    {
        // The lock is held just for setting the flag. Waiting for the thread while holding it
        // would deadlock, because the loop needs the same mutex to read the flag.
        MutexLock lock(s_pBackgroundThread->m_pTermMutex);
        s_pBackgroundThread->m_bTerminate = true;
    }
    // The mutex and the thread object are deleted only after the loop has ended, since it uses
    // both until its last round.
    s_pBackgroundThread->WaitForExit();
    delete s_pBackgroundThread->m_pTermMutex;
    delete s_pBackgroundThread;
    s_pBackgroundThread = nullptr;
}

// ---------------------------------------------------------------------------
// Connection

void DebuggerSetConnected(bool connected)
{
    s_connected = connected;
    if (connected) {
        rel_csol->Output("Debugger connected\n");
        return;
    }
    rel_csol->Output("Debugger disconnected\n");
    // Undoes what ping flags may have set, so a game left by its debugger goes back to its room
    // speed and stops profiling.
    g_bRoomSpeedSync = true;
    g_Profiler.Enable(false);
}

bool DebuggerIsConnected() { return s_connected; }

// False until a DbgServer has been constructed, because s_mainThread then still names no thread.
bool DebuggerOnGameThread() { return std::this_thread::get_id() == s_mainThread; }
