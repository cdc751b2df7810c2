// What travels with every ping: frame-rate samples, event tags, the console
// output mirror and the memory figures; and the announcement ping that tells
// a debugger on the network where the game is.
#include <malloc.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Debug/Debugger.h"

#include "Files/Debug/Debug_Dumps.h"
#include "Files/Instance/ValueCell.h"
#include "Files/Networking/Networking.h"
#include "Files/Networking/ztSocket.h"
#include "Files/Run/Run_Loop.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Time/Timing.h"
#include "Platform/MemoryManager.h"


// Stays zero until Debug_BufferOutput makes the mirror. Debug_MemoryFigures takes it off the heap
// total, so that the mirror does not count as the game's memory.
int32_t g_DebuggerOutputBufferSize = 0;

namespace {

// Samples past this many between two writes are dropped; the earliest ones are kept.
constexpr int kMaxSamples = 128;
constexpr int kMaxTags = 4096;
constexpr int kFirstTags = 64;
// Longer tag text is cut by vsnprintf to 511 characters and a terminator.
constexpr int kTagText = 512;
constexpr int kMirrorSize = 32768;
// A line is kept only while the mirror stays at or below this many bytes.
constexpr int kMirrorLimit = 32766;
// Half a second, in the microseconds of Timing_Time.
constexpr int64_t kPingInterval = 500000;
constexpr char kPingText[] = "HVS:Ping";
constexpr int kPingSocketSlots = 64;

// Layer mode keeps each sample; otherwise their sum and count.
float* s_pSamples = nullptr;
int s_sampleCount = 0;
float s_sampleSum = 0.0f;
int s_sumCount = 0;

// The tag owns text, a strdup copy, until Debug_FreeTags releases it. It is null when the copy
// could not be made, and Debug_WriteTags then sends "<null>".
struct DebuggerStreamsTag {
    uint16_t kind;
    char* text;
};
DebuggerStreamsTag* s_pTags = nullptr;
int s_tagCount = 0;
int s_tagCapacity = 0;
bool s_tagOverflow = false;

// Any thread that logs appends (audio-group loading, streaming, the
// collector's free thread) while the main or debugger thread takes the
// mirror for a ping: both, and the first allocation, hold this lock.
constinit std::mutex s_mirrorLock;
char* s_pMirror = nullptr;
int s_mirrorLength = 0;

int s_pingSocket = -1;
bool s_pingSocketOpen = false;
int64_t s_lastPing = 0;

// The highest figure darwinQuerySystemMemoryInUse has seen, so a rise and fall between two calls
// goes unnoticed.
unsigned long long s_heapPeak = 0;

void Put16(Buffer_Standard* out, uint16_t value) { out->Write(&value, 2, 1); }

// A text: its length plus one, its bytes and a terminator.
void PutText(Buffer_Standard* out, const char* text, int length)
{
    // The length covers the terminator: "abc" goes out as 4, three bytes and a zero, an empty text
    // as 1 and a zero.
    DebugPut32(out, uint32_t(length + 1));
    if (length > 0) out->Write(text, length, 1);
    const char zero = 0;
    out->Write(&zero, 1, 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Frame-rate samples

void Debug_AddFrameSample(float fps)
{
    if (g_isVarnel) {
        if (s_pSamples == nullptr) s_pSamples = static_cast<float*>(std::calloc(kMaxSamples, sizeof(float)));
        if (s_pSamples != nullptr && s_sampleCount < kMaxSamples) s_pSamples[s_sampleCount++] = fps;
        return;
    }
    s_sampleSum += fps;
    ++s_sumCount;
}

// The layout depends on the mode: layer mode writes the sample count, that many floats and Fps,
// the other mode a single average. Both reset their figures afterwards, so a frame is reported
// once.
void Debug_WriteFrameSamples(Buffer_Standard* out)
{
    if (g_isVarnel) {
        DebugPut32(out, uint32_t(s_sampleCount));
        if (s_sampleCount > 0) out->Write(s_pSamples, int(sizeof(float)), s_sampleCount);
        DebugPut32(out, uint32_t(Fps));
        s_sampleCount = 0;
        return;
    }
    // With no frame since the last ping, the last second's frame count stands in.
    const int32_t average = s_sumCount > 0 ? int32_t(s_sampleSum / float(s_sumCount)) : Fps;
    // The average is cut to a whole number: frames of 59.0 and 60.5 sum to 119.5 and give 59.
    DebugPut32(out, uint32_t(average));
    s_sampleSum = 0.0f;
    s_sumCount = 0;
}

// ---------------------------------------------------------------------------
// Tags

void Debug_AddTag(eTagNameType kind, const char* format, ...)
{
    // The cap also keeps the count within the u16 that Debug_WriteTags sends.
    if (s_tagCount >= kMaxTags) {
        s_tagOverflow = true;
        return;
    }
    char text[kTagText];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Grows one slot before the array is full: the first tag allocates 64 slots, and the tag that
    // finds 63 stored doubles them to 128.
    if (s_tagCount + 1 >= s_tagCapacity) {
        const int capacity = s_tagCapacity == 0 ? kFirstTags : s_tagCapacity * 2;
        // The result goes to a separate pointer because a failed realloc leaves the old block
        // valid, and the tags in it must still be sent and freed.
        auto* grown = static_cast<DebuggerStreamsTag*>(std::realloc(s_pTags, sizeof(DebuggerStreamsTag) * size_t(capacity)));
        if (grown == nullptr) {
            s_tagOverflow = true;
            return;
        }
        s_pTags = grown;
        s_tagCapacity = capacity;
    }
    s_pTags[s_tagCount++] = DebuggerStreamsTag{uint16_t(kind), strdup(text)};
}

void Debug_FreeTags()
{
    for (int i = 0; i < s_tagCount; ++i) std::free(s_pTags[i].text);
    // Only the texts are released; the array and its capacity stay for the next tags.
    s_tagCount = 0;
}

void Debug_WriteTags(Buffer_Standard* out)
{
    Put16(out, uint16_t(s_tagCount));
    for (int i = 0; i < s_tagCount; ++i) {
        Put16(out, s_pTags[i].kind);
        const char* text = s_pTags[i].text != nullptr ? s_pTags[i].text : "<null>";
        PutText(out, text, int(std::strlen(text)));
    }
    Debug_FreeTags();
    s_tagOverflow = false;
}

// ---------------------------------------------------------------------------
// Output mirror

void Debug_BufferOutput(const char* text)
{
    if (text == nullptr) return;
    const std::lock_guard<std::mutex> lock(s_mirrorLock);
    if (s_pMirror == nullptr) {
        s_pMirror = static_cast<char*>(std::malloc(kMirrorSize));
        if (s_pMirror == nullptr) return;
        g_DebuggerOutputBufferSize = kMirrorSize;
        s_mirrorLength = 0;
    }
    const size_t length = std::strlen(text);
    // A text that does not fit is dropped whole, though a shorter one after it may still get in:
    // with 32760 bytes stored, 6 more are taken and 7 refused. The limit leaves room for the
    // terminator.
    if (size_t(s_mirrorLength) + length > size_t(kMirrorLimit)) return;
    std::memcpy(s_pMirror + s_mirrorLength, text, length);
    s_mirrorLength += int(length);
    s_pMirror[s_mirrorLength] = '\0';
}

void Debug_WriteOutput(Buffer_Standard* out)
{
    // Taken under the lock, written after it: growing the reply may itself log.
    std::string text;
    {
        const std::lock_guard<std::mutex> lock(s_mirrorLock);
        if (s_pMirror != nullptr) {
            text.assign(s_pMirror, size_t(s_mirrorLength));
            s_mirrorLength = 0;
            s_pMirror[0] = '\0';
        }
    }
    // Written even when nothing was logged, as a lone terminator, so the field is present either
    // way.
    PutText(out, text.data(), int(text.size()));
}

// ---------------------------------------------------------------------------
// Memory figures

void darwinReleasePendingMemory() { malloc_trim(0); }

SHeapFigures darwinQuerySystemMemoryInUse(bool relief)
{
    if (relief) darwinReleasePendingMemory();
    const struct mallinfo2 info = mallinfo2();
    // Allocated bytes in the malloc arenas plus the blocks mapped on their own, which mallinfo2
    // counts apart.
    const unsigned long long inUse = info.uordblks + info.hblkhd;
    s_heapPeak = std::max(s_heapPeak, inUse);
    return SHeapFigures{inUse, s_heapPeak};
}

void Debug_QueryHeapMem(unsigned long long& systemMemory, unsigned long long& engineFree, unsigned long long& peak)
{
    const SHeapFigures heap = darwinQuerySystemMemoryInUse(false);
    // A negative figure is raised to zero first, since the unsigned conversion would make it huge.
    engineFree = bucketFreeSize() + uint64_t(std::max<int64_t>(GetRValueFreeSize(), 0));
    // Stops at zero, where the unsigned subtraction would wrap round.
    systemMemory = heap.inUse > engineFree ? heap.inUse - engineFree : 0;
    peak = heap.peak;
}

void Debug_MemoryFigures(uint32_t& freeEstimate, uint64_t& engineFree)
{
    const SHeapFigures heap = darwinQuerySystemMemoryInUse(true);
    const uint64_t pools = bucketFreeSize();
    const uint64_t values = uint64_t(std::max<int64_t>(GetRValueFreeSize(), 0));
    engineFree = pools + values;
    // Starts from the bytes in use, then takes off the server's buffers, the output mirror and the
    // engine's free pools, which leaves roughly what the game itself holds.
    int64_t estimate = int64_t(heap.inUse);
    if (g_pServer != nullptr) estimate -= g_pServer->GetBufferSize();
    estimate -= g_DebuggerOutputBufferSize;
    estimate -= int64_t(engineFree);
    freeEstimate = uint32_t(estimate);
}

void Debug_WriteMemoryFigures(Buffer_Standard* out)
{
    uint32_t freeEstimate = 0;
    uint64_t engineFree = 0;
    Debug_MemoryFigures(freeEstimate, engineFree);
    DebugPut32(out, freeEstimate);
    DebugPut64(out, engineFree);
}

// ---------------------------------------------------------------------------
// Announcement ping

void DebuggerCreateIPSocket()
{
    if (g_pszDebuggerIP == nullptr) return;
    rel_csol->Output("DebuggerCreateIPSocket\n");
    RValue result;
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_REAL;
    RValue kind = result;
    kind.val = double(eSocketType_udp);
    // The script built-in network_create_socket makes the socket, in the script socket pool.
    int id = -1;
    // Preset to failure, so that a built-in that is not found leaves the socket marked as not
    // open.
    result.val = -1.0;
    if (Code_Function_Find("network_create_socket", &id) && Code_Function_IsBuiltin(id))
        the_functions[id].f_routine(result, nullptr, nullptr, 1, &kind);
    s_pingSocket = int(result.val);
    s_pingSocketOpen = s_pingSocket >= 0;
}

void DebuggerDestroyIPSocket()
{
    if (s_pingSocket >= 0) {
        rel_csol->Output("DebuggerDestroyIPSocket %d\n", s_pingSocket);
        FreeSocket(s_pingSocket);
        s_pingSocket = -1;
    }
    s_pingSocketOpen = false;
}

void DebuggerPingIP()
{
    if (!s_pingSocketOpen || g_pszDebuggerIP == nullptr) return;
    const int64_t now = Timing_Time();
    if (now - s_lastPing < kPingInterval) return;
    // Stamped before the socket checks, so a ping that cannot be sent also waits out the interval.
    s_lastPing = now;
    rel_csol->Output("PingIP %s Port:%d\n", g_pszDebuggerIP, g_DebuggerIPPort);
    // The slot lies in the pool that scripts use too, so it is checked afresh for each ping.
    if (s_pingSocket < 0 || s_pingSocket >= kPingSocketSlots || !g_SocketPool[s_pingSocket].m_bInUse) return;
    ztSocket* socket = g_SocketPool[s_pingSocket].m_pSocket;
    if (socket == nullptr) return;
    const int sent = socket->SendUDPPacket(g_pszDebuggerIP, g_DebuggerIPPort, kPingText, int(sizeof kPingText - 1), true);
    dbg_csol->Output("---sent= %d\n", sent);
}
