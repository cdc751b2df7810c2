#include "Files/Graphics_API/CommonOpenGL/FrameReuseM.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"

// Why dropping the draws of a repeated stretch leaves every pixel and every
// state as drawing it would:
// - State. Every call the layer lets into a stream sets one piece of state to
//   a value, and the piece is named in the record (a uniform with its
//   program, a texture binding with its unit, a texture parameter with its
//   texture), so a stream applied twice leaves what it leaves once. Any other
//   call that changes the context (an upload, a new object, a link, a popped
//   attribute stack) puts a mark in the stream that equals nothing. When the
//   last two frames' streams, inside the stretch and between stretches, were
//   equal, the state at this stretch's start is the state at the last one's.
// - Pixels. A draw is recorded with its vertex bytes, the textures bound to
//   every unit with a count of the writes to each, and the framebuffer it
//   writes. A stretch is reusable only when each framebuffer it draws to is a
//   texture's, wholly cleared in the stretch before its first draw, with no
//   depth or stencil test, and it samples no texture it is writing: then what
//   the stretch leaves in its targets depends on the stream alone. The
//   targets' write counts after the last stretch must still hold at the next.
// - The window. After a reused stretch, the calls up to the present are held
//   too; when they repeat the last frame's up to its present, draw only to
//   the window (with no depth or stencil test) and sample the stretch's
//   unchanged targets, the window would show the image it shows, and the
//   present is left out. The back buffer is never relied on: a frame that
//   presents draws the whole image again.
// - Held calls are sent in order, with the vertex bytes recorded, when
//   anything differs or must be answered by the context (a query of its
//   state, a read). Questions about objects that no held call can change (a
//   uniform's location, a shader's log) are answered while they are held.
// - A stream records at most its cap; past it the rest of its frame is sent
//   as it is drawn, and its blocks are given back once frames are light again.

namespace FrameReuse {

bool g_Enabled = true;

namespace {

OpenGLInterface s_driver = {};
bool s_installed = false;

// How a recorded call is sent: as it is made, later from its record, or
// (a reused stretch) only when it sets state.
enum class Send : uint8_t { Now, Held, StateOnly };
using ReplayFn = void (*)(const uint8_t* payload, Send send);

// Each record: its header, then its payload padded to 8 bytes, every byte
// written (the streams are compared byte for byte).
struct Header {
    ReplayFn replay;
    uint32_t size;
    uint32_t zero;
};
static_assert(sizeof(Header) == 16, "records keep 8-byte payloads aligned");

// A growing block of records; grown without filling, as every byte of a
// record is written. Its cap is what it may record (the callers start it
// again past it); the block grows by doubling up to the cap.
class Stream {
public:
    explicit Stream(size_t cap) : m_cap(cap) {}
    size_t size() const { return m_size; }
    size_t capacity() const { return m_capacity; }
    size_t cap() const { return m_cap; }
    uint8_t* data() { return m_data.get(); }
    const uint8_t* data() const { return m_data.get(); }
    void clear() { m_size = 0; }
    // Keeps the first n bytes (n no more than the size).
    void Truncate(size_t n) { m_size = n; }
    // The contents move to a block of their own size.
    void Fit()
    {
        if (m_size == 0) {
            Release();
            return;
        }
        std::unique_ptr<uint8_t[]> fitted(new uint8_t[m_size]);
        std::memcpy(fitted.get(), m_data.get(), m_size);
        m_data = std::move(fitted);
        m_capacity = m_size;
    }
    // An empty stream lets its block go.
    void Release()
    {
        if (m_size != 0) return;
        m_data.reset();
        m_capacity = 0;
    }
    // Room for n more bytes at the end; earlier pointers into the block may move.
    uint8_t* Grow(size_t n)
    {
        if (m_size + n > m_capacity) {
            const size_t capacity = std::max({std::min(m_capacity * 2, m_cap), m_size + n, size_t(4096)});
            std::unique_ptr<uint8_t[]> bigger(new uint8_t[capacity]);
            if (m_size != 0) std::memcpy(bigger.get(), m_data.get(), m_size);
            m_data = std::move(bigger);
            m_capacity = capacity;
        }
        uint8_t* at = m_data.get() + m_size;
        m_size += n;
        return at;
    }
    bool operator==(const Stream& other) const
    {
        return m_size == other.m_size && (m_size == 0 || std::memcmp(m_data.get(), other.m_data.get(), m_size) == 0);
    }
    // The contents and the blocks change places; the caps stay.
    void swap(Stream& other) noexcept
    {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
    }

private:
    std::unique_ptr<uint8_t[]> m_data;
    size_t m_size = 0;
    size_t m_capacity = 0;
    size_t m_cap;
};

// The largest a pair of streams grew to over the last kPeakFrames to
// 2 x kPeakFrames stretches. A block more than twice that (and past a small
// floor) is given back: a heavy frame's memory does not stay for the run.
class RecentPeak {
public:
    void Note(size_t size)
    {
        m_now = std::max(m_now, size);
        if (++m_frames < kPeakFrames) return;
        m_last = m_now;
        m_now = 0;
        m_frames = 0;
    }
    void GiveBack(Stream& emptied) const
    {
        if (emptied.capacity() > 2 * std::max({m_now, m_last, kKeptBlock})) emptied.Release();
    }
    // The same for a stream kept from one stretch to the next.
    void Fit(Stream& kept) const
    {
        if (kept.capacity() > 2 * std::max({m_now, m_last, kKeptBlock})) kept.Fit();
    }

private:
    static constexpr int kPeakFrames = 60;
    static constexpr size_t kKeptBlock = size_t(64) << 10;
    size_t m_now = 0, m_last = 0;
    int m_frames = 0;
};

constexpr int kUnits = 8;
constexpr int kAttribs = 32;
constexpr int kColourSlots = 4;
constexpr uint32_t kUnknown = 0xFFFFFFFFu;
constexpr uint32_t kWrittenHere = 0xFFFFFFFEu;   // a texture written earlier in the stretch
// What one stretch may record. Past it the rest of its frame is sent as it
// is drawn, and that frame is not reused.
constexpr size_t kMaxStretch = size_t(8) << 20;
// Between stretches only state calls are kept, so the stream stays small; one
// that grows past this (no stretches drawn) starts again with a mark.
constexpr size_t kMaxOutside = size_t(1) << 20;
// The context's selector of the active texture unit, asked for after a pop.
constexpr uint32_t kActiveTextureUnit = 0x84E0;

struct Attrib {
    bool enabled;
    int32_t size;
    uint32_t type;
    uint8_t normalised;
    int32_t stride;
    const void* pointer;
    uint32_t buffer;
};

// The state the records and the reuse checks need, as the calls set it.
struct Shadow {
    uint32_t unit = 0;   // kUnknown after a popped attribute stack
    uint32_t texture[kUnits] = {};
    uint32_t program = 0;
    uint32_t arrayBuffer = 0;
    uint32_t framebuffer = 0;
    bool depthTest = false;
    bool stencilTest = false;
    bool scissorTest = false;
    bool colourMaskAll = true;
    bool colourMaskKnown = true;
    uint8_t colourMask[4] = {1, 1, 1, 1};
    Attrib attribs[kAttribs] = {};
};

struct Attachments {
    uint32_t framebuffer;
    uint32_t textures[kColourSlots];
};

// Counts of writes by object name: a table for the low names, a map past
// it, as some drivers hand out ever higher names and never one freed. A
// name's entry in the map goes when its object is deleted: a delete puts a
// mark in the stream, so no record made before it is ever matched with one
// made after, and the map holds only objects that exist.
class WriteCounts {
public:
    uint32_t Of(uint32_t name) const
    {
        if (name < m_low.size()) return m_low[name];
        const auto found = m_high.find(name);
        return found != m_high.end() ? found->second : 0;
    }
    void Note(uint32_t name)
    {
        if (name >= kTable) {
            ++m_high[name];
            return;
        }
        if (name >= m_low.size()) m_low.resize(size_t(name) + 1, 0);
        ++m_low[name];
    }
    void Deleted(uint32_t name)
    {
        if (name >= kTable) m_high.erase(name);
        else Note(name);
    }
    void Clear()
    {
        m_low.clear();
        m_high.clear();
    }

private:
    static constexpr uint32_t kTable = 1u << 20;
    std::vector<uint32_t> m_low;
    std::unordered_map<uint32_t, uint32_t> m_high;
};

Shadow s_shadow;
std::vector<Attachments> s_attachments;
WriteCounts s_textureWrites;   // by texture name
WriteCounts s_bufferWrites;    // by buffer name
uint32_t s_allWrites = 0;      // added to every count: a write to a texture not known

Stream s_cur(kMaxStretch), s_prev(kMaxStretch), s_outside(kMaxOutside), s_prevOutside(kMaxOutside);
RecentPeak s_stretchPeak, s_outsidePeak;
// Past its cap a stream keeps only state calls: draws are sent as they are made.
bool s_curOverflowed = false;
bool s_outsideOverflowed = false;
bool s_inSegment = false;
// The stream whose calls are held (the stretch's, or after a reused stretch
// the window's up to its present) and the one it must repeat. A stream is
// held from its start, and while it repeats the other it writes nothing of
// its own: its records are the first s_matched bytes of the other. Each new
// record is built in s_scratch (a draw's vertex bytes are compared where the
// caller keeps them) and compared with the other's next one. When the hold
// ends the held stream takes those bytes: the other's block itself after a
// difference, as the other is then of no more use, else a copy.
Stream* s_held = nullptr;
Stream* s_heldAgainst = nullptr;
size_t s_matched = 0;
Stream s_scratch(kMaxOutside);
bool s_curReusable = false;
// The window's drawing since the stretch can be left unpresented: it draws
// only to the window, with no depth or stencil test and nothing behind the
// streams' backs.
bool s_windowReusable = false;
constexpr size_t kNoPresent = ~size_t(0);
size_t s_presentAt = kNoPresent;       // where in the stream since the stretch the window was presented
size_t s_prevPresentAt = kNoPresent;   // the same in the last frame's
int64_t s_presentsSkipped = 0;
bool s_prevReusable = false;
bool s_prevRepeated = false;
uint64_t s_marks = 0;
uint32_t s_heldError = 0;
int64_t s_reused = 0;
int64_t s_stretches = 0;

std::vector<uint32_t> s_segmentTargets;   // framebuffers the stretch writes
std::vector<uint32_t> s_segmentCleared;   // ... that it wholly cleared before drawing
std::vector<uint32_t> s_segmentWritten;   // textures attached to those
std::vector<std::pair<uint32_t, uint32_t>> s_targetsAfter;   // (texture, writes) after the last stretch

bool Contains(const std::vector<uint32_t>& v, uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }
void AddOnce(std::vector<uint32_t>& v, uint32_t x)
{
    if (!Contains(v, x)) v.push_back(x);
}

uint32_t Writes(const WriteCounts& counts, uint32_t name) { return s_allWrites + counts.Of(name); }

Attachments* AttachmentsOf(uint32_t framebuffer, bool make)
{
    for (Attachments& a : s_attachments)
        if (a.framebuffer == framebuffer) return &a;
    if (!make) return nullptr;
    s_attachments.push_back(Attachments{framebuffer, {}});
    return &s_attachments.back();
}

void NoteTargetWritten(uint32_t framebuffer)
{
    if (const Attachments* a = AttachmentsOf(framebuffer, false))
        for (uint32_t t : a->textures)
            if (t != 0) s_textureWrites.Note(t);
}

// ---- streams

// The bytes a stream has recorded, those it repeats included.
size_t Recorded(const Stream& s) { return &s == s_held ? s_matched : s.size(); }

// The caller writes all `size` bytes of the payload; the padding is zeroed
// here. A held stream gets the record in the scratch stream.
uint8_t* Reserve(Stream& s, ReplayFn replay, uint32_t size, size_t& at)
{
    const uint32_t padded = (size + 7u) & ~7u;
    Stream& to = &s == s_held ? s_scratch : s;
    if (&to == &s_scratch) s_scratch.clear();
    at = to.size();
    uint8_t* record = to.Grow(sizeof(Header) + padded);
    const Header h{replay, padded, 0};
    std::memcpy(record, &h, sizeof h);
    std::memset(record + sizeof h + size, 0, padded - size);
    return record + sizeof h;
}

void RunEntries(const Stream& s, size_t from, size_t to, Send send)
{
    for (size_t at = from; at < to;) {
        Header h;
        std::memcpy(&h, s.data() + at, sizeof h);
        h.replay(s.data() + at + sizeof h, send);
        at += sizeof h + h.size;
    }
}

// The held stream ends its hold with the records it repeated as its own
// bytes: the other stream's block itself when that is needed no more (its
// contents go), else a copy.
Stream& TakeRepeatedBytes(bool againstNeeded)
{
    Stream& s = *s_held;
    Stream& against = *s_heldAgainst;
    s_held = nullptr;
    if (againstNeeded) {
        if (s_matched != 0) std::memcpy(s.Grow(s_matched), against.data(), s_matched);
    } else {
        s.swap(against);
        s.Truncate(s_matched);
        against.clear();
    }
    return s;
}

// Sends everything the stretch holds; the rest of it is sent as made. After
// a record that differs from the other stream's next one, the other is of no
// more use: againstNeeded false lets the held stream take its block.
void SendHeld(bool againstNeeded = true)
{
    if (s_held == nullptr) return;
    const Stream& held = TakeRepeatedBytes(againstNeeded);
    RunEntries(held, 0, held.size(), Send::Held);
}

// Only an empty stream is held, so that what it repeats starts where the other's does.
void Hold(Stream& s, Stream& against)
{
    if (s.size() != 0) return;
    s_held = &s;
    s_heldAgainst = &against;
    s_matched = 0;
    if (s_heldError == zgl::NO_ERROR) s_heldError = s_driver.GetError();
}

// Whether the record that follows the repeated ones in the other stream
// begins with these bytes; past its end nothing repeats.
bool NextRepeats(const void* bytes, size_t n, size_t offset = 0)
{
    const Stream& against = *s_heldAgainst;
    return s_matched + offset + n <= against.size() &&
           (n == 0 || std::memcmp(against.data() + s_matched + offset, bytes, n) == 0);
}

// The record at `at` is complete: outside a stretch and in a stretch that
// sends as it goes it is sent now; a held stretch keeps holding while it
// repeats the last one.
void Committed(Stream& s, size_t at)
{
    if (&s == s_held) {
        if (NextRepeats(s_scratch.data(), s_scratch.size())) {
            s_matched += s_scratch.size();
            return;
        }
        SendHeld(false);
        at = s.size();
        std::memcpy(s.Grow(s_scratch.size()), s_scratch.data(), s_scratch.size());
    }
    Header h;
    std::memcpy(&h, s.data() + at, sizeof h);
    h.replay(s.data() + at + sizeof h, Send::Now);
}

void ReplayNothing(const uint8_t*, Send) {}

void Mark(Stream& s)
{
    size_t at;
    uint8_t* out = Reserve(s, &ReplayNothing, sizeof s_marks, at);
    ++s_marks;
    std::memcpy(out, &s_marks, sizeof s_marks);
}

// A stream past its cap: what it held is sent, and it starts again with a
// mark; from here draws go straight through, and its frame can be neither
// reused nor left unpresented.
void Overflow(Stream& s)
{
    if (s_held == &s) SendHeld();
    s.clear();
    if (&s == &s_cur) {
        s_curOverflowed = true;
        s_curReusable = false;
    } else {
        s_outsideOverflowed = true;
        s_windowReusable = false;
    }
    Mark(s);
}

Stream& Current()
{
    Stream& s = s_inSegment ? s_cur : s_outside;
    if (Recorded(s) > s.cap()) Overflow(s);
    return s;
}

// A change the streams cannot describe: what was held goes first, and a mark
// that equals no other makes this frame's stream unequal to every other.
void ChangeBehind()
{
    SendHeld();
    if (s_inSegment) s_curReusable = false;
    else s_windowReusable = false;
    Mark(Current());
}

// A call whose answer the context must give, with no effect on state.
void AnswerNeeded() { SendHeld(); }

// ---- packing of plain arguments

template <typename... A>
constexpr uint32_t PackedSize()
{
    return (0u + ... + uint32_t(sizeof(A)));
}

template <typename... A>
void Pack(uint8_t* out, const A&... a)
{
    size_t o = 0;
    ((std::memcpy(out + o, &a, sizeof a), o += sizeof a), ...);
}

template <typename... A>
std::tuple<A...> Unpack(const uint8_t* in)
{
    std::tuple<A...> t;
    size_t o = 0;
    std::apply([&](auto&... x) { ((std::memcpy(&x, in + o, sizeof x), o += sizeof x), ...); }, t);
    return t;
}

// A call that sets one piece of state; keyed, the piece depends on other
// state (the bound program, unit, texture, buffer or framebuffer), which the
// record names in front of the arguments.
template <auto Member, bool HasKey, typename... A>
struct Setter {
    static constexpr uint32_t kKey = HasKey ? 4 : 0;
    static void Replay(const uint8_t* p, Send) { std::apply(s_driver.*Member, Unpack<A...>(p + kKey)); }
    static void Emit(uint32_t key, A... a)
    {
        Stream& s = Current();
        size_t at;
        uint8_t* out = Reserve(s, &Replay, kKey + PackedSize<A...>(), at);
        if (HasKey) std::memcpy(out, &key, sizeof key);
        Pack(out + kKey, a...);
        Committed(s, at);
    }
};

template <auto Member, typename F>
struct Plain;
template <auto Member, typename... A>
struct Plain<Member, void (*)(A...)> {
    static void Call(A... a) { Setter<Member, false, A...>::Emit(0, a...); }
};

template <auto Member, typename F>
struct Keyed;
template <auto Member, typename... A>
struct Keyed<Member, void (*)(A...)> {
    static void Emit(uint32_t key, A... a) { Setter<Member, true, A...>::Emit(key, a...); }
};

template <auto Member, typename F>
struct Barrier;
template <auto Member, typename R, typename... A>
struct Barrier<Member, R (*)(A...)> {
    static R Call(A... a)
    {
        ChangeBehind();
        return (s_driver.*Member)(a...);
    }
};

template <auto Member, typename F>
struct Query;
template <auto Member, typename R, typename... A>
struct Query<Member, R (*)(A...)> {
    static R Call(A... a)
    {
        AnswerNeeded();
        return (s_driver.*Member)(a...);
    }
};

#define ZFR_MEMBER(name) &OpenGLInterface::name, decltype(OpenGLInterface::name)

// ---- state the checks follow

void NoteCap(uint32_t cap, bool on)
{
    if (cap == zgl::DEPTH_TEST) s_shadow.depthTest = on;
    else if (cap == zgl::STENCIL_TEST) s_shadow.stencilTest = on;
    else if (cap == zgl::SCISSOR_TEST) s_shadow.scissorTest = on;
}

void WEnable(uint32_t cap)
{
    NoteCap(cap, true);
    Plain<ZFR_MEMBER(Enable)>::Call(cap);
}
void WDisable(uint32_t cap)
{
    NoteCap(cap, false);
    Plain<ZFR_MEMBER(Disable)>::Call(cap);
}
void WColorMask(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    s_shadow.colourMaskAll = r && g && b && a;
    s_shadow.colourMaskKnown = true;
    s_shadow.colourMask[0] = r != 0, s_shadow.colourMask[1] = g != 0, s_shadow.colourMask[2] = b != 0;
    s_shadow.colourMask[3] = a != 0;
    Plain<ZFR_MEMBER(ColorMask)>::Call(r, g, b, a);
}
void WActiveTexture(uint32_t texture)
{
    s_shadow.unit = texture - zgl::TEXTURE0;
    Plain<ZFR_MEMBER(ActiveTexture)>::Call(texture);
}
void WBindTexture(uint32_t target, uint32_t texture)
{
    if (target == zgl::TEXTURE_2D) {
        if (s_shadow.unit < uint32_t(kUnits)) s_shadow.texture[s_shadow.unit] = texture;
        else if (s_shadow.unit == kUnknown) std::fill(std::begin(s_shadow.texture), std::end(s_shadow.texture), kUnknown);
    }
    Keyed<ZFR_MEMBER(BindTexture)>::Emit(s_shadow.unit, target, texture);
}
uint32_t BoundTexture()
{
    return s_shadow.unit < uint32_t(kUnits) ? s_shadow.texture[s_shadow.unit] : kUnknown;
}
void WTexParameterf(uint32_t target, uint32_t name, float value)
{
    Keyed<ZFR_MEMBER(TexParameterf)>::Emit(BoundTexture(), target, name, value);
}
void WTexParameteri(uint32_t target, uint32_t name, int32_t value)
{
    Keyed<ZFR_MEMBER(TexParameteri)>::Emit(BoundTexture(), target, name, value);
}
void WUseProgram(uint32_t program)
{
    s_shadow.program = program;
    Plain<ZFR_MEMBER(UseProgram)>::Call(program);
}
void WUniform1f(int32_t location, float v) { Keyed<ZFR_MEMBER(Uniform1f)>::Emit(s_shadow.program, location, v); }
void WUniform1i(int32_t location, int32_t v) { Keyed<ZFR_MEMBER(Uniform1i)>::Emit(s_shadow.program, location, v); }

// Array uniforms: the record holds the values (count x N of them).
template <auto Member, typename F, int N>
struct UniformArray;
template <auto Member, typename T, int N>
struct UniformArray<Member, void (*)(int32_t, int32_t, const T*), N> {
    struct Fixed {
        uint32_t program;
        int32_t location;
        int32_t count;
        uint32_t zero;
    };
    static void Replay(const uint8_t* p, Send)
    {
        Fixed f;
        std::memcpy(&f, p, sizeof f);
        (s_driver.*Member)(f.location, f.count, reinterpret_cast<const T*>(p + sizeof f));
    }
    static void Call(int32_t location, int32_t count, const T* values)
    {
        if (count <= 0 || values == nullptr || count > (1 << 16)) {
            ChangeBehind();
            (s_driver.*Member)(location, count, values);
            return;
        }
        const uint32_t bytes = uint32_t(count) * N * sizeof(T);
        Stream& s = Current();
        size_t at;
        uint8_t* out = Reserve(s, &Replay, sizeof(Fixed) + bytes, at);
        const Fixed f{s_shadow.program, location, count, 0};
        std::memcpy(out, &f, sizeof f);
        std::memcpy(out + sizeof f, values, bytes);
        Committed(s, at);
    }
};

template <auto Member, typename F, int N>
struct UniformMatrix;
template <auto Member, int N>
struct UniformMatrix<Member, void (*)(int32_t, int32_t, uint8_t, const float*), N> {
    struct Fixed {
        uint32_t program;
        int32_t location;
        int32_t count;
        uint32_t transpose;
    };
    static void Replay(const uint8_t* p, Send)
    {
        Fixed f;
        std::memcpy(&f, p, sizeof f);
        (s_driver.*Member)(f.location, f.count, uint8_t(f.transpose), reinterpret_cast<const float*>(p + sizeof f));
    }
    static void Call(int32_t location, int32_t count, uint8_t transpose, const float* values)
    {
        if (count <= 0 || values == nullptr || count > (1 << 16)) {
            ChangeBehind();
            (s_driver.*Member)(location, count, transpose, values);
            return;
        }
        const uint32_t bytes = uint32_t(count) * N * N * sizeof(float);
        Stream& s = Current();
        size_t at;
        uint8_t* out = Reserve(s, &Replay, sizeof(Fixed) + bytes, at);
        const Fixed f{s_shadow.program, location, count, transpose};
        std::memcpy(out, &f, sizeof f);
        std::memcpy(out + sizeof f, values, bytes);
        Committed(s, at);
    }
};

void WBindBuffer(uint32_t target, uint32_t buffer)
{
    if (target == zgl::ARRAY_BUFFER) s_shadow.arrayBuffer = buffer;
    Plain<ZFR_MEMBER(BindBuffer)>::Call(target, buffer);
}
void WBindFramebuffer(uint32_t target, uint32_t framebuffer)
{
    s_shadow.framebuffer = framebuffer;
    Plain<ZFR_MEMBER(BindFramebuffer)>::Call(target, framebuffer);
}
void WBindFramebufferEXT(uint32_t target, uint32_t framebuffer)
{
    s_shadow.framebuffer = framebuffer;
    Plain<ZFR_MEMBER(BindFramebufferEXT)>::Call(target, framebuffer);
}
void WDrawBuffer(uint32_t buffer) { Keyed<ZFR_MEMBER(DrawBuffer)>::Emit(s_shadow.framebuffer, buffer); }

void ReplayDrawBuffers(const uint8_t* p, Send)
{
    int32_t n;
    std::memcpy(&n, p + 4, sizeof n);
    s_driver.DrawBuffers(n, reinterpret_cast<const uint32_t*>(p + 8));
}
void WDrawBuffers(int32_t n, const uint32_t* buffers)
{
    if (n <= 0 || n > 64 || buffers == nullptr) {
        ChangeBehind();
        s_driver.DrawBuffers(n, buffers);
        return;
    }
    Stream& s = Current();
    size_t at;
    uint8_t* out = Reserve(s, &ReplayDrawBuffers, 8 + uint32_t(n) * 4, at);
    std::memcpy(out, &s_shadow.framebuffer, 4);
    std::memcpy(out + 4, &n, 4);
    std::memcpy(out + 8, buffers, size_t(n) * 4);
    Committed(s, at);
}

void WVertexAttribPointer(uint32_t index, int32_t size, uint32_t type, uint8_t normalised, int32_t stride,
                          const void* pointer)
{
    if (index < uint32_t(kAttribs)) {
        Attrib& a = s_shadow.attribs[index];
        a.size = size, a.type = type, a.normalised = normalised, a.stride = stride, a.pointer = pointer;
        a.buffer = s_shadow.arrayBuffer;
    }
    Keyed<ZFR_MEMBER(VertexAttribPointer)>::Emit(s_shadow.arrayBuffer, index, size, type, normalised, stride,
                                                 pointer);
}
void WEnableVertexAttribArray(uint32_t index)
{
    if (index < uint32_t(kAttribs)) s_shadow.attribs[index].enabled = true;
    Plain<ZFR_MEMBER(EnableVertexAttribArray)>::Call(index);
}
void WDisableVertexAttribArray(uint32_t index)
{
    if (index < uint32_t(kAttribs)) s_shadow.attribs[index].enabled = false;
    Plain<ZFR_MEMBER(DisableVertexAttribArray)>::Call(index);
}

// ---- calls that change contents or objects

void WGenTextures(int32_t n, uint32_t* textures)
{
    ChangeBehind();
    s_driver.GenTextures(n, textures);
    for (int32_t i = 0; textures != nullptr && i < n; ++i) s_textureWrites.Note(textures[i]);
}
void WDeleteTextures(int32_t n, const uint32_t* textures)
{
    ChangeBehind();
    s_driver.DeleteTextures(n, textures);
    for (int32_t i = 0; textures != nullptr && i < n; ++i) {
        s_textureWrites.Deleted(textures[i]);
        for (uint32_t& bound : s_shadow.texture)
            if (bound == textures[i]) bound = 0;
    }
}
void NoteBoundTextureWritten()
{
    const uint32_t t = BoundTexture();
    if (t == kUnknown) ++s_allWrites;
    else s_textureWrites.Note(t);
}
void WTexImage2D(uint32_t target, int32_t level, int32_t internalFormat, int32_t width, int32_t height, int32_t border,
                 uint32_t format, uint32_t type, const void* pixels)
{
    ChangeBehind();
    s_driver.TexImage2D(target, level, internalFormat, width, height, border, format, type, pixels);
    NoteBoundTextureWritten();
}
void WTexSubImage2D(uint32_t target, int32_t level, int32_t x, int32_t y, int32_t width, int32_t height,
                    uint32_t format, uint32_t type, const void* pixels)
{
    ChangeBehind();
    s_driver.TexSubImage2D(target, level, x, y, width, height, format, type, pixels);
    NoteBoundTextureWritten();
}
void WDeleteFramebuffersEXT(int32_t n, const uint32_t* framebuffers)
{
    ChangeBehind();
    s_driver.DeleteFramebuffersEXT(n, framebuffers);
    for (int32_t i = 0; framebuffers != nullptr && i < n; ++i) {
        s_attachments.erase(std::remove_if(s_attachments.begin(), s_attachments.end(),
                                           [&](const Attachments& a) { return a.framebuffer == framebuffers[i]; }),
                            s_attachments.end());
        if (s_shadow.framebuffer == framebuffers[i]) s_shadow.framebuffer = 0;
    }
}
void WFramebufferTexture2DEXT(uint32_t target, uint32_t attachment, uint32_t textarget, uint32_t texture, int32_t level)
{
    ChangeBehind();
    s_driver.FramebufferTexture2DEXT(target, attachment, textarget, texture, level);
    const uint32_t slot = attachment - zgl::COLOR_ATTACHMENT0;
    if (slot < uint32_t(kColourSlots)) AttachmentsOf(s_shadow.framebuffer, true)->textures[slot] = texture;
    s_textureWrites.Note(texture);
}
void WGenBuffers(int32_t n, uint32_t* buffers)
{
    ChangeBehind();
    s_driver.GenBuffers(n, buffers);
    for (int32_t i = 0; buffers != nullptr && i < n; ++i) s_bufferWrites.Note(buffers[i]);
}
void WDeleteBuffers(int32_t n, const uint32_t* buffers)
{
    ChangeBehind();
    s_driver.DeleteBuffers(n, buffers);
    for (int32_t i = 0; buffers != nullptr && i < n; ++i) {
        s_bufferWrites.Deleted(buffers[i]);
        if (s_shadow.arrayBuffer == buffers[i]) s_shadow.arrayBuffer = 0;
    }
}
void WBufferData(uint32_t target, ptrdiff_t size, const void* data, uint32_t usage)
{
    ChangeBehind();
    s_driver.BufferData(target, size, data, usage);
    if (target == zgl::ARRAY_BUFFER) s_bufferWrites.Note(s_shadow.arrayBuffer);
}
void WEnd()
{
    ChangeBehind();
    s_driver.End();
    NoteTargetWritten(s_shadow.framebuffer);
}
// The attribute stack may bring back any of the followed state that it
// holds, so that is asked of the context again: the pop sent everything held,
// and the answers are the state from here. The unit is put back as found.
void WPopAttrib()
{
    ChangeBehind();
    s_driver.PopAttrib();
    int32_t active = 0, units = 0;
    s_driver.GetIntegerv(kActiveTextureUnit, &active);
    s_driver.GetIntegerv(zgl::MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    for (int u = 0; u < kUnits; ++u) {
        int32_t bound = 0;
        if (u < units) {
            s_driver.ActiveTexture(zgl::TEXTURE0 + uint32_t(u));
            s_driver.GetIntegerv(zgl::TEXTURE_BINDING_2D, &bound);
        }
        s_shadow.texture[u] = uint32_t(bound);
    }
    s_driver.ActiveTexture(uint32_t(active));
    s_shadow.unit = uint32_t(active) - zgl::TEXTURE0;
    const auto enabled = [](uint32_t cap) {
        int32_t on = 0;
        s_driver.GetIntegerv(cap, &on);
        return on != 0;
    };
    s_shadow.depthTest = enabled(zgl::DEPTH_TEST);
    s_shadow.stencilTest = enabled(zgl::STENCIL_TEST);
    s_shadow.scissorTest = enabled(zgl::SCISSOR_TEST);
    int32_t mask[4] = {};
    s_driver.GetIntegerv(zgl::COLOR_WRITEMASK, mask);
    for (int i = 0; i < 4; ++i) s_shadow.colourMask[i] = mask[i] != 0;
    s_shadow.colourMaskAll = mask[0] && mask[1] && mask[2] && mask[3];
    s_shadow.colourMaskKnown = true;
}

// The colour mask as set is answered without sending what is held.
void WGetIntegerv(uint32_t name, int32_t* data)
{
    if (name == zgl::COLOR_WRITEMASK && s_shadow.colourMaskKnown && data != nullptr) {
        for (int i = 0; i < 4; ++i) data[i] = s_shadow.colourMask[i];
        return;
    }
    AnswerNeeded();
    s_driver.GetIntegerv(name, data);
}

uint32_t WGetError()
{
    if (s_heldError != zgl::NO_ERROR) {
        const uint32_t error = s_heldError;
        s_heldError = zgl::NO_ERROR;
        return error;
    }
    // Held calls raise their errors when sent; the check after them reports those.
    if (s_held != nullptr) return zgl::NO_ERROR;
    return s_driver.GetError();
}

// ---- pixels

struct ClearRecord {
    uint32_t framebuffer;
    uint32_t mask;
};

void ReplayClear(const uint8_t* p, Send send)
{
    if (send == Send::StateOnly) return;
    ClearRecord r;
    std::memcpy(&r, p, sizeof r);
    s_driver.Clear(r.mask);
    NoteTargetWritten(r.framebuffer);
}

// A stretch writes the framebuffer: it must be a texture's, not the window's.
void NoteSegmentTarget(uint32_t framebuffer)
{
    AddOnce(s_segmentTargets, framebuffer);
    if (const Attachments* a = AttachmentsOf(framebuffer, false))
        for (uint32_t t : a->textures)
            if (t != 0) AddOnce(s_segmentWritten, t);
}

void WClear(uint32_t mask)
{
    const uint32_t framebuffer = s_shadow.framebuffer;
    Stream& s = Current();
    if (s_inSegment) {
        if (framebuffer == 0 || AttachmentsOf(framebuffer, false) == nullptr) s_curReusable = false;
        if ((mask & zgl::COLOR_BUFFER_BIT) && !s_shadow.scissorTest && s_shadow.colourMaskAll)
            AddOnce(s_segmentCleared, framebuffer);
        NoteSegmentTarget(framebuffer);
    } else if (framebuffer != 0) {
        s_windowReusable = false;
    }
    size_t at;
    uint8_t* out = Reserve(s, &ReplayClear, sizeof(ClearRecord), at);
    const ClearRecord r{framebuffer, mask};
    std::memcpy(out, &r, sizeof r);
    Committed(s, at);
}

struct DrawRecord {
    uint32_t framebuffer;
    uint32_t mode;
    int32_t first;
    int32_t count;
    uint32_t program;
    uint32_t arrayBuffer;
    uint32_t textures[kUnits];
    uint32_t writes[kUnits];
    uint32_t attribs;
    uint32_t spans;
    uint64_t vouched;   // the token its bytes were vouched for with; 0: none
};
struct AttribRecord {
    uint32_t index;
    int32_t size;
    uint32_t type;
    uint32_t normalised;
    int32_t stride;
    uint32_t buffer;   // with the pointer an offset into it
    uint64_t pointer;
    uint32_t bufferWrites;
    uint32_t span;     // which recorded span holds its bytes; kUnknown: a buffer's
};
struct SpanRecord {
    uint64_t start;
    uint64_t length;
};

uint32_t TypeBytes(uint32_t type)
{
    switch (type) {
    case zgl::BYTE:
    case zgl::UNSIGNED_BYTE: return 1;
    case zgl::SHORT:
    case zgl::UNSIGNED_SHORT: return 2;
    case zgl::INT:
    case zgl::UNSIGNED_INT:
    case zgl::FLOAT: return 4;
    default: return 0;
    }
}

void ReplayDraw(const uint8_t* p, Send send)
{
    if (send == Send::StateOnly) return;
    DrawRecord r;
    std::memcpy(&r, p, sizeof r);
    if (send == Send::Now || r.spans == 0) {
        s_driver.DrawArrays(r.mode, r.first, r.count);
        NoteTargetWritten(r.framebuffer);
        return;
    }
    // Sent late: the vertex arrays in main memory are read from the record
    // and then pointed back where the caller left them.
    const uint8_t* attribs = p + sizeof r;
    const uint8_t* spans = attribs + size_t(r.attribs) * sizeof(AttribRecord);
    const uint8_t* bytes = spans + size_t(r.spans) * sizeof(SpanRecord);
    const uint8_t* spanData[kAttribs];
    uint64_t spanStart[kAttribs];
    for (uint32_t i = 0; i < r.spans; ++i) {
        SpanRecord s;
        std::memcpy(&s, spans + size_t(i) * sizeof s, sizeof s);
        spanData[i] = bytes;
        spanStart[i] = s.start;
        bytes += (s.length + 7u) & ~uint64_t(7);
    }
    if (r.arrayBuffer != 0) s_driver.BindBuffer(zgl::ARRAY_BUFFER, 0);
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t i = 0; i < r.attribs; ++i) {
            AttribRecord a;
            std::memcpy(&a, attribs + size_t(i) * sizeof a, sizeof a);
            if (a.span == kUnknown) continue;
            const void* at = pass == 0 ? static_cast<const void*>(spanData[a.span] + (a.pointer - spanStart[a.span]))
                                       : reinterpret_cast<const void*>(uintptr_t(a.pointer));
            s_driver.VertexAttribPointer(a.index, a.size, a.type, uint8_t(a.normalised), a.stride, at);
        }
        if (pass == 0) s_driver.DrawArrays(r.mode, r.first, r.count);
    }
    if (r.arrayBuffer != 0) s_driver.BindBuffer(zgl::ARRAY_BUFFER, r.arrayBuffer);
    NoteTargetWritten(r.framebuffer);
}

// What a draw records of a sampled texture's contents. A texture the stretch
// writes is the same whenever the stream up to the draw is: in the stretch,
// one it wrote earlier; after it, one it wrote and nothing wrote since. Any
// other texture is known by its count of writes.
uint32_t WritesSeen(uint32_t texture, bool inSegment)
{
    const uint32_t writes = Writes(s_textureWrites, texture);
    if (inSegment) return Contains(s_segmentWritten, texture) ? kWrittenHere : writes;
    for (const auto& [written, after] : s_targetsAfter)
        if (written == texture) return after == writes ? kWrittenHere : writes;
    return writes;
}

struct Vouch {
    uint64_t token;
    uintptr_t start;
    size_t bytes;
};
Vouch s_vouch = {};

void WDrawArrays(uint32_t mode, int32_t first, int32_t count)
{
    const Vouch vouch = s_vouch;
    s_vouch = {};
    const uint32_t framebuffer = s_shadow.framebuffer;
    Stream& stream = Current();
    const bool inSegment = s_inSegment;
    const auto drawNow = [&] {
        s_driver.DrawArrays(mode, first, count);
        NoteTargetWritten(framebuffer);
        if (inSegment) NoteSegmentTarget(framebuffer);
    };
    if (inSegment ? s_curOverflowed : s_outsideOverflowed) {
        drawNow();
        return;
    }
    DrawRecord r{};
    r.framebuffer = framebuffer, r.mode = mode, r.first = first, r.count = count;
    r.program = s_shadow.program, r.arrayBuffer = s_shadow.arrayBuffer;
    const Attachments* target = AttachmentsOf(framebuffer, false);
    // In the stretch, to a texture wholly cleared before; after it, to the window.
    bool reusable = (inSegment ? framebuffer != 0 && target != nullptr && Contains(s_segmentCleared, framebuffer)
                               : framebuffer == 0) &&
                    !s_shadow.depthTest && !s_shadow.stencilTest;
    for (int u = 0; u < kUnits; ++u) {
        const uint32_t t = s_shadow.texture[u];
        r.textures[u] = t;
        if (t == kUnknown) reusable = false;
        else if (t != 0 && target != nullptr && std::find(std::begin(target->textures), std::end(target->textures), t) != std::end(target->textures))
            reusable = false;   // it samples what it draws on
        r.writes[u] = WritesSeen(t, inSegment);
    }

    // The arrays in main memory, as spans of bytes; arrays that overlap (one
    // interleaved vertex) share a span.
    AttribRecord attribs[kAttribs];
    SpanRecord spans[kAttribs];
    uint32_t nAttribs = 0, nSpans = 0;
    bool capturable = count >= 0 && first >= 0;
    size_t total = 0;
    for (uint32_t i = 0; i < uint32_t(kAttribs); ++i) {
        const Attrib& a = s_shadow.attribs[i];
        if (!a.enabled) continue;
        AttribRecord& ar = attribs[nAttribs++];
        ar = AttribRecord{};
        ar.index = i, ar.size = a.size, ar.type = a.type, ar.normalised = a.normalised, ar.stride = a.stride;
        ar.buffer = a.buffer, ar.pointer = uint64_t(reinterpret_cast<uintptr_t>(a.pointer)), ar.span = kUnknown;
        if (a.buffer != 0) {
            ar.bufferWrites = Writes(s_bufferWrites, a.buffer);
            continue;
        }
        const uint32_t element = TypeBytes(a.type) * uint32_t(a.size > 0 ? a.size : 0);
        if (element == 0 || a.stride < 0 || a.pointer == nullptr) {
            capturable = false;
            continue;
        }
        if (count <= 0) continue;
        const uint64_t stride = a.stride != 0 ? uint64_t(a.stride) : element;
        const uint64_t start = ar.pointer + uint64_t(first) * stride;
        const uint64_t end = ar.pointer + (uint64_t(first) + uint64_t(count) - 1) * stride + element;
        uint32_t s = 0;
        for (; s < nSpans; ++s) {
            SpanRecord& span = spans[s];
            if (start < span.start + span.length && span.start < end) {
                const uint64_t lo = std::min(span.start, start), hi = std::max(span.start + span.length, end);
                total += size_t(hi - lo - span.length);
                span.start = lo, span.length = hi - lo;
                break;
            }
        }
        if (s == nSpans) {
            spans[nSpans++] = SpanRecord{start, end - start};
            total += size_t(end - start);
        }
        ar.span = s;
    }
    // Spans that grew into each other by a later array are left apart: each
    // array's bytes lie in the span it names.
    if (capturable && Recorded(stream) + total > stream.cap()) {
        Overflow(stream);
        drawNow();
        return;
    }
    if (!capturable) {
        SendHeld();
        reusable = false;
        nSpans = 0;
        for (uint32_t i = 0; i < nAttribs; ++i) attribs[i].span = kUnknown;
    }
    if (!reusable) (inSegment ? s_curReusable : s_windowReusable) = false;
    r.attribs = nAttribs;
    r.spans = nSpans;
    // Bytes vouched for are known by their token.
    if (vouch.token != 0 && nSpans == 1 && spans[0].start >= vouch.start &&
        spans[0].start - vouch.start <= vouch.bytes && spans[0].length <= vouch.bytes - (spans[0].start - vouch.start))
        r.vouched = vouch.token;

    size_t bytes = 0;
    for (uint32_t s = 0; s < nSpans; ++s) bytes += (spans[s].length + 7u) & ~uint64_t(7);
    const size_t fixed = sizeof r + nAttribs * sizeof(AttribRecord) + nSpans * sizeof(SpanRecord);
    if (&stream == s_held) {
        // Compared in place: the header and the fixed part, then each span's
        // bytes where the caller keeps them (the padding is zero in both).
        uint8_t head[sizeof(Header) + sizeof r + kAttribs * (sizeof(AttribRecord) + sizeof(SpanRecord))];
        const Header h{&ReplayDraw, uint32_t(fixed + bytes), 0};
        std::memcpy(head, &h, sizeof h);
        std::memcpy(head + sizeof h, &r, sizeof r);
        std::memcpy(head + sizeof h + sizeof r, attribs, nAttribs * sizeof(AttribRecord));
        std::memcpy(head + sizeof h + sizeof r + nAttribs * sizeof(AttribRecord), spans, nSpans * sizeof(SpanRecord));
        size_t offset = sizeof h + fixed;
        bool same = NextRepeats(head, offset);
        for (uint32_t s = 0; same && s < nSpans; ++s) {
            const size_t length = size_t(spans[s].length);
            if (r.vouched != 0) same = NextRepeats(nullptr, 0, offset + length);
            else same = NextRepeats(reinterpret_cast<const void*>(uintptr_t(spans[s].start)), length, offset);
            offset += (length + 7u) & ~size_t(7);
        }
        if (same) {
            s_matched += offset;
            if (inSegment) NoteSegmentTarget(framebuffer);
            return;
        }
        SendHeld(false);
    }
    size_t at;
    uint8_t* out = Reserve(stream, &ReplayDraw, uint32_t(fixed + bytes), at);
    std::memcpy(out, &r, sizeof r);
    out += sizeof r;
    std::memcpy(out, attribs, nAttribs * sizeof(AttribRecord));
    out += nAttribs * sizeof(AttribRecord);
    std::memcpy(out, spans, nSpans * sizeof(SpanRecord));
    out += nSpans * sizeof(SpanRecord);
    for (uint32_t s = 0; s < nSpans; ++s) {
        const size_t length = size_t(spans[s].length), padded = (length + 7u) & ~size_t(7);
        std::memcpy(out, reinterpret_cast<const void*>(uintptr_t(spans[s].start)), length);
        std::memset(out + length, 0, padded - length);
        out += padded;
    }
    if (inSegment) NoteSegmentTarget(framebuffer);
    Committed(stream, at);
}

bool TargetsUntouched()
{
    for (const auto& [texture, writes] : s_targetsAfter)
        if (Writes(s_textureWrites, texture) != writes) return false;
    return true;
}

}  // namespace

void Install()
{
    s_driver = gl;
    s_installed = true;
    s_shadow = Shadow{};
    s_attachments.clear();
    s_textureWrites.Clear();
    s_bufferWrites.Clear();
    s_allWrites = 0;
    for (Stream* stream : {&s_cur, &s_prev, &s_outside, &s_prevOutside}) {
        stream->clear();
        stream->Release();
    }
    s_stretchPeak = s_outsidePeak = RecentPeak{};
    s_inSegment = false;
    s_held = nullptr;
    s_matched = 0;
    s_scratch.clear();
    s_scratch.Release();
    s_curReusable = s_prevReusable = s_prevRepeated = s_windowReusable = false;
    s_curOverflowed = s_outsideOverflowed = false;
    s_presentAt = s_prevPresentAt = kNoPresent;
    s_heldError = zgl::NO_ERROR;
    s_reused = s_presentsSkipped = s_stretches = 0;
    s_segmentTargets.clear(), s_segmentCleared.clear(), s_segmentWritten.clear(), s_targetsAfter.clear();

    int wrapped = 0;
#define ZFR_WRAP(name, with)                                \
    ++wrapped;                                              \
    if (gl.name != nullptr) gl.name = with;
#define ZFR_PLAIN(name) ZFR_WRAP(name, (&Plain<ZFR_MEMBER(name)>::Call))
#define ZFR_BARRIER(name) ZFR_WRAP(name, (&Barrier<ZFR_MEMBER(name)>::Call))
#define ZFR_QUERY(name) ZFR_WRAP(name, (&Query<ZFR_MEMBER(name)>::Call))
#define ZFR_OWN(name) ZFR_WRAP(name, &W##name)
// Answers about objects that no held call can change (only links, compiles
// and deletes can, and those send what is held first): asked of the driver
// straight away, while the calls are held.
#define ZFR_OBJECT_QUERY(name) ++wrapped;
    // state
    ZFR_OWN(Enable) ZFR_OWN(Disable) ZFR_PLAIN(DepthFunc) ZFR_PLAIN(DepthMask) ZFR_PLAIN(DepthRange)
    ZFR_PLAIN(BlendFunc) ZFR_PLAIN(BlendFuncSeparate) ZFR_OWN(ColorMask) ZFR_PLAIN(FrontFace) ZFR_PLAIN(StencilFunc)
    ZFR_PLAIN(StencilOp) ZFR_PLAIN(StencilMask) ZFR_PLAIN(Viewport) ZFR_PLAIN(Scissor) ZFR_PLAIN(ClearColor)
    ZFR_PLAIN(ClearDepth) ZFR_PLAIN(ClearStencil) ZFR_OWN(Clear) ZFR_PLAIN(Flush) ZFR_PLAIN(Finish)
    // textures
    ZFR_OWN(GenTextures) ZFR_OWN(DeleteTextures) ZFR_OWN(BindTexture) ZFR_OWN(ActiveTexture) ZFR_OWN(TexImage2D)
    ZFR_OWN(TexSubImage2D) ZFR_OWN(TexParameterf) ZFR_OWN(TexParameteri) ZFR_PLAIN(PixelStorei)
    // frame and render buffers
    ZFR_BARRIER(GenFramebuffersEXT) ZFR_OWN(DeleteFramebuffersEXT) ZFR_OWN(BindFramebuffer)
    ZFR_OWN(BindFramebufferEXT) ZFR_OWN(FramebufferTexture2DEXT) ZFR_BARRIER(GenRenderbuffersEXT)
    ZFR_BARRIER(DeleteRenderbuffersEXT) ZFR_PLAIN(BindRenderbufferEXT) ZFR_BARRIER(RenderbufferStorageEXT)
    ZFR_BARRIER(FramebufferRenderbufferEXT) ZFR_QUERY(CheckFramebufferStatusEXT) ZFR_OWN(DrawBuffer)
    ZFR_OWN(DrawBuffers)
    // shaders
    ZFR_BARRIER(CreateShader) ZFR_BARRIER(ShaderSource) ZFR_BARRIER(CompileShader) ZFR_OBJECT_QUERY(GetShaderiv)
    ZFR_OBJECT_QUERY(GetShaderInfoLog) ZFR_BARRIER(DeleteShader) ZFR_BARRIER(CreateProgram) ZFR_BARRIER(AttachShader)
    ZFR_BARRIER(LinkProgram) ZFR_OBJECT_QUERY(GetProgramiv) ZFR_OBJECT_QUERY(GetProgramInfoLog)
    ZFR_BARRIER(DeleteProgram) ZFR_OWN(UseProgram) ZFR_OBJECT_QUERY(GetAttribLocation)
    ZFR_OBJECT_QUERY(GetUniformLocation) ZFR_OBJECT_QUERY(GetActiveUniform)
    ZFR_OWN(Uniform1f) ZFR_OWN(Uniform1i)
    ZFR_WRAP(Uniform1fv, (&UniformArray<ZFR_MEMBER(Uniform1fv), 1>::Call))
    ZFR_WRAP(Uniform2fv, (&UniformArray<ZFR_MEMBER(Uniform2fv), 2>::Call))
    ZFR_WRAP(Uniform3fv, (&UniformArray<ZFR_MEMBER(Uniform3fv), 3>::Call))
    ZFR_WRAP(Uniform4fv, (&UniformArray<ZFR_MEMBER(Uniform4fv), 4>::Call))
    ZFR_WRAP(Uniform1iv, (&UniformArray<ZFR_MEMBER(Uniform1iv), 1>::Call))
    ZFR_WRAP(Uniform2iv, (&UniformArray<ZFR_MEMBER(Uniform2iv), 2>::Call))
    ZFR_WRAP(Uniform3iv, (&UniformArray<ZFR_MEMBER(Uniform3iv), 3>::Call))
    ZFR_WRAP(Uniform4iv, (&UniformArray<ZFR_MEMBER(Uniform4iv), 4>::Call))
    ZFR_WRAP(UniformMatrix2fv, (&UniformMatrix<ZFR_MEMBER(UniformMatrix2fv), 2>::Call))
    ZFR_WRAP(UniformMatrix3fv, (&UniformMatrix<ZFR_MEMBER(UniformMatrix3fv), 3>::Call))
    ZFR_WRAP(UniformMatrix4fv, (&UniformMatrix<ZFR_MEMBER(UniformMatrix4fv), 4>::Call))
    // vertex arrays
    ZFR_OWN(GenBuffers) ZFR_OWN(DeleteBuffers) ZFR_OWN(BindBuffer) ZFR_OWN(BufferData) ZFR_OWN(VertexAttribPointer)
    ZFR_OWN(EnableVertexAttribArray) ZFR_OWN(DisableVertexAttribArray) ZFR_OWN(DrawArrays)
    // readback and queries
    ZFR_QUERY(ReadPixels) ZFR_OWN(GetError) ZFR_OBJECT_QUERY(GetString) ZFR_OWN(GetIntegerv) ZFR_QUERY(GetFloatv)
    // fixed-function pipeline
    ZFR_BARRIER(MatrixMode) ZFR_BARRIER(PushMatrix) ZFR_BARRIER(PopMatrix) ZFR_BARRIER(LoadIdentity)
    ZFR_BARRIER(Ortho) ZFR_BARRIER(Begin) ZFR_OWN(End) ZFR_BARRIER(TexCoord2f) ZFR_BARRIER(Vertex2f)
    ZFR_BARRIER(Color4ub) ZFR_BARRIER(PushAttrib) ZFR_OWN(PopAttrib)
#undef ZFR_OBJECT_QUERY
#undef ZFR_OWN
#undef ZFR_QUERY
#undef ZFR_BARRIER
#undef ZFR_PLAIN
#undef ZFR_WRAP
    // A member added to the table and not sorted here would pass unseen.
    if (size_t(wrapped) * sizeof(gl.Enable) != sizeof(OpenGLInterface)) s_installed = false;
}

void BeginSegment()
{
    if (s_inSegment) EndSegment();
    if (!s_installed || gl.DrawArrays != &WDrawArrays) return;
    SendHeld();
    // The state now is the state at the last stretch's start when both
    // streams of the last two frames repeated.
    const bool outsideRepeated = s_outside == s_prevOutside;
    s_outsidePeak.Note(s_outsideOverflowed ? s_outside.cap() : s_outside.size());
    s_outside.swap(s_prevOutside);
    s_outside.clear();
    s_outsidePeak.GiveBack(s_outside);
    s_outsideOverflowed = false;
    s_prevPresentAt = s_presentAt;
    s_presentAt = kNoPresent;
    s_inSegment = true;
    s_cur.clear();
    s_curReusable = true;
    s_curOverflowed = false;
    s_segmentTargets.clear(), s_segmentCleared.clear(), s_segmentWritten.clear();
    // A large record held once does not keep its room.
    s_scratch.clear();
    if (s_scratch.capacity() > (size_t(64) << 10)) s_scratch.Release();
    if (g_Enabled && s_prevReusable && s_prevRepeated && outsideRepeated && TargetsUntouched()) Hold(s_cur, s_prev);
}

void EndSegment()
{
    if (!s_inSegment) return;
    const bool held = s_held == &s_cur;
    const bool repeated = held ? s_matched == s_prev.size() : s_cur == s_prev;
    const bool reused = held && repeated && s_curReusable;
    if (reused) {
        // The last frame's stream is this one's, and stays where it is.
        RunEntries(s_prev, 0, s_prev.size(), Send::StateOnly);
        s_held = nullptr;
        ++s_reused;
    } else {
        // The last frame's stream goes: this one takes its place.
        SendHeld(false);
        s_prev.swap(s_cur);
    }
    s_inSegment = false;
    ++s_stretches;
    s_prevRepeated = repeated;
    s_prevReusable = s_curReusable;
    s_stretchPeak.Note(s_curOverflowed ? s_prev.cap() : s_prev.size());
    s_cur.clear();
    s_stretchPeak.GiveBack(s_cur);
    s_stretchPeak.Fit(s_prev);
    s_targetsAfter.clear();
    for (uint32_t t : s_segmentWritten) s_targetsAfter.emplace_back(t, Writes(s_textureWrites, t));
    // The window then shows what it showed when its drawing repeats the last
    // frame's up to the present.
    s_windowReusable = true;
    if (reused && s_prevPresentAt != kNoPresent) Hold(s_outside, s_prevOutside);
}

bool PresentRepeats(bool uncovered)
{
    bool repeats = false;
    if (s_held == &s_outside) {
        repeats = !uncovered && s_windowReusable && s_matched == s_prevPresentAt;
        if (repeats) {
            // The rest of the window's drawing is compared whole at the next stretch.
            const Stream& held = TakeRepeatedBytes(true);
            RunEntries(held, 0, held.size(), Send::StateOnly);
            ++s_presentsSkipped;
        } else {
            SendHeld();
        }
    }
    s_presentAt = s_installed && !s_outsideOverflowed ? s_outside.size() : kNoPresent;
    return repeats;
}

void VouchNextDraw(uint64_t token, const void* vertices, size_t bytes)
{
    s_vouch = {token, reinterpret_cast<uintptr_t>(vertices), vertices != nullptr ? bytes : 0};
}
void ClearVouch() { s_vouch = {}; }

int64_t FramesReused() { return s_reused; }
int64_t FramesSeen() { return s_stretches; }
size_t BytesKept() { return s_cur.capacity() + s_prev.capacity() + s_outside.capacity() + s_prevOutside.capacity(); }
int64_t PresentsSkipped() { return s_presentsSkipped; }

}  // namespace FrameReuse
