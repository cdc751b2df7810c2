// The vertex-buffer built-ins. The writers come in two sets: the checked set
// (the default) places each value at its element's offset and reports every
// misuse; the fast set appends values in call order and checks nothing it
// can do without, for games that switched to release mode.
#include <bit>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Result.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"

namespace {

// Starting capacity in bytes for vertex_create_buffer. It is no upper limit, because both writer
// sets call GrowBufferVertex when a vertex does not fit.
constexpr uint32_t kDefaultBufferSize = 32768;
// Lower bound for vertex_create_buffer_ext and for the plain from-buffer copy, so a small or empty
// request still gets a block of this many bytes.
constexpr uint32_t kMinimumBufferSize = 256;

// The bytes of one element as a writer encodes them.
struct Element {
    // Copied out with memcpy in the machine's own byte order, so packed values such as Colour and
    // UByte4 put the component meant for the lowest address in the low byte on a little-endian
    // machine.
    uint32_t words[4];
    // How much of words counts, from 4 to 16. The writers copy exactly this many bytes, and the
    // unused words stay zero from the aggregate initialisation.
    uint32_t bytes;
};

// Keeps the bit pattern rather than the number: 1.0f becomes 0x3F800000, not 1.
uint32_t FloatBits(float f) { return std::bit_cast<uint32_t>(f); }

// The overloads differ only in component count, so the number of arguments a built-in passes
// decides the bytes stored: two floats give 8, three give 12.
Element Floats(float a) { return {{FloatBits(a)}, 4}; }
Element Floats(float a, float b) { return {{FloatBits(a), FloatBits(b)}, 8}; }
Element Floats(float a, float b, float c) { return {{FloatBits(a), FloatBits(b), FloatBits(c)}, 12}; }
Element Floats(float a, float b, float c, float d)
{
    return {{FloatBits(a), FloatBits(b), FloatBits(c), FloatBits(d)}, 16};
}

// 0xAABBGGRR from a 0xBBGGRR colour and an alpha of 0 to 1 (clamped).
Element Colour(uint32_t colour, float alpha)
{
    // The clamp comes before the cast because converting an out-of-range float to uint32_t is
    // undefined. The cast truncates, so an alpha of 0.5 gives 127.5 and then 127. A NaN fails the
    // first comparison and becomes 0.
    const float a = alpha * 255.0f;
    const uint32_t byte = a > 0.0f ? (a < 255.0f ? uint32_t(a) : 255u) : 0u;
    // The top byte of the incoming colour is dropped, so alpha comes only from the second
    // argument: colour 0x0000FF with alpha 1 gives 0xFF0000FF.
    return {{(colour & 0xFFFFFF) | byte << 24}, 4};
}

// 0xAARRGGBB to 0xAABBGGRR.
Element Argb(uint32_t argb) { return {{(argb & 0xFF00FF00) | (argb & 0xFF) << 16 | (argb >> 16 & 0xFF)}, 4}; }

// Packs the first argument into the lowest byte: 1, 2, 3, 4 gives 0x04030201, which lies in
// little-endian memory as 1, 2, 3, 4. Only the low 8 bits of an argument survive, so 256 is stored
// as 0.
Element UByte4(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return {{(a & 0xFF) | (b & 0xFF) << 8 | (c & 0xFF) << 16 | (d & 0xFF) << 24}, 4};
}

// --- the fast writers

// Appends the element to the vertex being written. A buffer that is not
// between vertex_begin and vertex_end, or whose format was deleted since,
// takes nothing.
inline void Append(int id, const Element& element)
{
    Buffer_Vertex* vb = GetBufferVertex(id);
    // End puts m_Format back to -1, so this one test stands for "no vertex_begin is open".
    if (vb == nullptr || vb->m_Format == -1) return;
    const VertexFormat* format = GetVertexFormat(vb->m_Format);
    if (format == nullptr) return;
    // The stride is asked for at every element, not just at the first of a vertex, so the growth
    // test below may reserve a little more than the rest of the vertex needs.
    const uint32_t stride = uint32_t(format->m_ByteSize);
    // Room for a whole vertex, or for this element when it is larger.
    const uint32_t room = stride > element.bytes ? stride : element.bytes;
    // The sum is 64-bit so that it cannot wrap near the top of uint32_t. With a stride of 12, a
    // write position of 32760 and a capacity of 32768, 32772 does not fit and the block must grow.
    // If growth fails the element is dropped and no counter moves.
    if (uint64_t(vb->m_WritePos) + room > vb->m_Capacity && !GrowBufferVertex(vb, room)) return;
    // m_pData is read after the growth call, so a block that moved is picked up here.
    std::memcpy(vb->m_pData + vb->m_WritePos, element.words, element.bytes);
    vb->m_WritePos += element.bytes;
    // A vertex is complete by count alone; neither type nor offset is compared with the format.
    // With a position and colour format, the second call sets the counter back to 0 and raises
    // m_NumVerts. Callers must therefore pass the elements in declaration order.
    if (++vb->m_ElementsWritten == vb->m_ElementsPerVertex) {
        vb->m_ElementsWritten = 0;
        ++vb->m_NumVerts;
    }
}

// --- the checked writers

struct Writer {
    const char* name;  // as the out-of-order warning names it
    int usage;         // 0: an element of the type with any usage
    // Has to equal the m_Type of a format element exactly; a Float3 writer does not fill a Float4
    // element.
    int type;
    // Counts the buffer id too, so vertex_position has 3: the buffer, x and y.
    int argc;
};

// The writers with a usage match on usage and type together, so vertex_position does not fill a
// two-float texture coordinate.
constexpr Writer kPosition = {"vertex_position", eVU_Position, eVT_Float2, 3};
constexpr Writer kPosition3D = {"vertex_position_3d", eVU_Position, eVT_Float3, 4};
constexpr Writer kColourWriter = {"vertex_colour", eVU_Colour, eVT_Colour, 3};
constexpr Writer kArgb = {"vertex_argb", eVU_Colour, eVT_Colour, 2};
constexpr Writer kTexCoord = {"vertex_texcoord", eVU_TexCoord, eVT_Float2, 3};
constexpr Writer kNormal = {"vertex_normal", eVU_Normal, eVT_Float3, 4};
// The generic writers have usage 0 and match on type alone: vertex_float2 takes the first
// unwritten Float2 element, whatever its usage. Place also skips the out-of-order warning for
// them.
constexpr Writer kFloat1 = {"vertex_float1", 0, eVT_Float1, 2};
constexpr Writer kFloat2 = {"vertex_float2", 0, eVT_Float2, 3};
constexpr Writer kFloat3 = {"vertex_float3", 0, eVT_Float3, 4};
constexpr Writer kFloat4 = {"vertex_float4", 0, eVT_Float4, 5};
constexpr Writer kUByte4 = {"vertex_ubyte4", 0, eVT_UByte4, 5};

// The buffer a checked writer may write to, or null after its message.
Buffer_Vertex* CheckedTarget(const Writer& writer, int argc, RValue* args)
{
    // The count must match exactly, and it is tested before any argument is read, so neither this
    // function nor the encode expression reaches past the end of args.
    if (argc != writer.argc) {
        ZTError("VERTEX BUILDER: Illegal argument count");
        return nullptr;
    }
    Buffer_Vertex* vb = GetBufferVertex(ZTGetInt32(args, 0));
    // A missing buffer and a frozen one share one message, since neither can be written to.
    if (vb == nullptr || vb->m_Frozen) {
        ZTError("VERTEX BUILDER: Illegal vertex buffer specified.");
        return nullptr;
    }
    if (vb->m_Format == -1) {
        ZTError("VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
        return nullptr;
    }
    return vb;
}

// Places the element at its offset in the vertex being written: the first
// element of the writer's kind that this vertex has not had yet.
void Place(Buffer_Vertex* vb, const Writer& writer, const Element& element)
{
    // An empty mask means a new vertex starts, the one moment when room for the whole stride is
    // reserved. If growth fails the mask stays empty, so the next call tries again. A deleted
    // format skips the growth and is reported by the lookup below.
    if (vb->m_WrittenMask == 0) {
        const VertexFormat* format = GetVertexFormat(vb->m_Format);
        if (format != nullptr && uint64_t(vb->m_WritePos) + uint32_t(format->m_ByteSize) > vb->m_Capacity &&
            !GrowBufferVertex(vb, uint32_t(format->m_ByteSize)))
            return;
    }
    const VertexFormat* format = GetVertexFormat(vb->m_Format);
    if (format == nullptr) {
        ZTError("VERTEX BUILDER: vertex format invalid\n\n");
        return;
    }
    // found and anyOfKind keep two errors apart: the format has no such element, or it has one but
    // this vertex already got it.
    int found = -1;
    bool anyOfKind = false;
    // The loop stops at the first free match, so repeated calls fill repeated elements in
    // declaration order. With a position and two texture coordinates, the first vertex_texcoord
    // takes the first pair and the second call the second; a third call before the position is
    // written is reported as already written.
    for (int e = 0; e < format->m_NumElements && found < 0; ++e) {
        const VertexElement& candidate = format->m_pElements[e];
        if (candidate.m_Type != writer.type || (writer.usage != 0 && candidate.m_Usage != writer.usage)) continue;
        anyOfKind = true;
        if ((vb->m_WrittenMask & candidate.m_Bit) == 0) found = e;
    }
    if (!anyOfKind) {
        ZTError("VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
        return;
    }
    if (found < 0) {
        ZTError("VERTEX BUILDER: element already written, must write the whole vertex first\n\n");
        return;
    }
    // The block holds the whole vertex once it has grown at its first element.
    const VertexElement& target = format->m_pElements[found];
    // Returns before the mask changes, so an element that does not fit still counts as unwritten.
    if (uint64_t(vb->m_WritePos) + uint32_t(target.m_Offset) + element.bytes > vb->m_Capacity) return;
    // The bit is set before the order check, which looks only at the elements declared ahead of
    // this one.
    vb->m_WrittenMask |= target.m_Bit;
    // Filling out of order is allowed and the value still lands at its own offset; this only
    // warns, once for each earlier element still missing. With position, normal and colour
    // declared, writing the colour first gives two warnings.
    if (writer.usage != 0) {
        for (int e = 0; e < found; ++e)
            if ((vb->m_WrittenMask & format->m_pElements[e].m_Bit) == 0)
                dbg_csol->Output(
                    "warning - %s - vertex buffer is being filled out of order, should be filled in same order as "
                    "format declaration\n",
                    writer.name);
    }
    // m_WritePos stays at the start of the vertex until the vertex is complete, and m_Offset
    // selects the place inside it. Append differs: it moves m_WritePos on with each element.
    std::memcpy(vb->m_pData + vb->m_WritePos + target.m_Offset, element.words, element.bytes);
    // m_CombinedBits is the mask of a full vertex. On a match the position moves one stride, for
    // example from 24 to 48 with 24-byte vertices, and the empty mask makes the next write start a
    // new vertex.
    if (vb->m_WrittenMask == format->m_CombinedBits) {
        vb->m_WrittenMask = 0;
        vb->m_WritePos += uint32_t(format->m_ByteSize);
        ++vb->m_NumVerts;
    }
}

// Argument 0 is the buffer id, so the writers below take their values from index 1 up.
float FloatArg(RValue* args, int i) { return ZTGetFloat(args, i); }
uint32_t WordArg(RValue* args, int i) { return ZTGetUint32(args, i); }

// Defines both handlers of one writer. encode is pasted in as an expression that names args: the
// debug handler evaluates it only after CheckedTarget has accepted the call, while the release
// handler evaluates it even for a buffer that Append then turns away. The release handler rejects
// too few arguments but lets extra ones pass.
#define ZT_VERTEX_WRITER(Name, writer, encode)                                                    \
    void F_Vertex_##Name##_debug(RValue&, CInstance*, CInstance*, int argc, RValue* args)         \
    {                                                                                             \
        Buffer_Vertex* vb = CheckedTarget(writer, argc, args);                                    \
        if (vb != nullptr) Place(vb, writer, encode);                                             \
    }                                                                                             \
    void F_Vertex_##Name##_release(RValue&, CInstance*, CInstance*, int argc, RValue* args)       \
    {                                                                                             \
        if (ZTTooFewArgs(argc, writer.argc)) return;                                              \
        Append(ZTGetInt32(args, 0), encode);                                                      \
    }

// The encoder in each row has to produce the size of its writer's type, such as two floats for
// Float2, because Place copies element.bytes without comparing it with the size of the format
// element.
ZT_VERTEX_WRITER(Position, kPosition, Floats(FloatArg(args, 1), FloatArg(args, 2)))
ZT_VERTEX_WRITER(Position3D, kPosition3D, Floats(FloatArg(args, 1), FloatArg(args, 2), FloatArg(args, 3)))
ZT_VERTEX_WRITER(Colour, kColourWriter, Colour(WordArg(args, 1), FloatArg(args, 2)))
ZT_VERTEX_WRITER(ARGB, kArgb, Argb(WordArg(args, 1)))
ZT_VERTEX_WRITER(TexCoord, kTexCoord, Floats(FloatArg(args, 1), FloatArg(args, 2)))
ZT_VERTEX_WRITER(Normal, kNormal, Floats(FloatArg(args, 1), FloatArg(args, 2), FloatArg(args, 3)))
ZT_VERTEX_WRITER(Float1, kFloat1, Floats(FloatArg(args, 1)))
ZT_VERTEX_WRITER(Float2, kFloat2, Floats(FloatArg(args, 1), FloatArg(args, 2)))
ZT_VERTEX_WRITER(Float3, kFloat3, Floats(FloatArg(args, 1), FloatArg(args, 2), FloatArg(args, 3)))
ZT_VERTEX_WRITER(Float4, kFloat4,
                 Floats(FloatArg(args, 1), FloatArg(args, 2), FloatArg(args, 3), FloatArg(args, 4)))
ZT_VERTEX_WRITER(UByte4, kUByte4, UByte4(WordArg(args, 1), WordArg(args, 2), WordArg(args, 3), WordArg(args, 4)))

#undef ZT_VERTEX_WRITER

// --- begin, end, submit, freeze

// Starts writing from empty; false after the message.
bool Begin(int id, int formatId)
{
    // Both lookups come before the first assignment, so a failed begin leaves the buffer's state
    // as it was.
    Buffer_Vertex* vb = GetBufferVertex(id);
    if (vb == nullptr || vb->m_Frozen) {
        ZTError("Illegal vertex buffer specified");
        return false;
    }
    VertexFormat* format = GetVertexFormat(formatId);
    if (format == nullptr) {
        ZTError("Illegal vertex format specified");
        return false;
    }
    // Clears the progress of both writer sets, the mask for Place and the element counter for
    // Append, so either can follow. The block keeps its size and its old bytes; only the position
    // and the counts go back to zero.
    vb->m_WrittenMask = 0;
    // The writers look the format up by this id at each call rather than through m_pFormat, which
    // is how they notice that it was deleted.
    vb->m_Format = format->m_ID;
    vb->m_WritePos = 0;
    vb->m_NumVerts = 0;
    vb->m_ElementsWritten = 0;
    vb->m_ElementsPerVertex = format->m_NumElements;
    vb->m_pFormat = format;
    return true;
}

void End(int id)
{
    Buffer_Vertex* vb = GetBufferVertex(id);
    if (vb == nullptr || vb->m_Frozen) {
        ZTError("Illegal vertex buffer specified.");
        return;
    }
    // A non-empty mask means the checked writers left a vertex half filled. The buffer stays open,
    // so the missing elements can still be written and vertex_end called again. Append does not
    // use the mask.
    if (vb->m_WrittenMask != 0) {
        ZTError("Must finish writing vertex before end.");
        return;
    }
    // The format has to be copied before m_Format is reset. m_CommittedFormat is what
    // vertex_submit looks up, while -1 in m_Format turns the writers away.
    vb->m_CommittedFormat = vb->m_Format;
    vb->m_Format = -1;
    vb->m_pFormat = nullptr;
}

// The texture a draw uses: an existing texture id, a page entry's texture
// (possibly a stand-in while its page loads), or none.
Texture* DrawTexture(int64_t handle)
{
    // One 64-bit number carries either a texture index or the address of a page entry. The index
    // reading is tried first and only for values that fit an int, so the narrowing casts lose
    // nothing.
    if (handle >= 0 && handle <= INT32_MAX && GR_Texture_Exists(int(handle), false, false, false, true)) {
        const TextureTableEntry* entry = GR_Texture_Get(int(handle), false, false, false, true);
        return entry != nullptr ? entry->texture : nullptr;
    }
    // The cast alone reads no memory. The pointer is followed only after GR_Texture_IsPageEntry
    // has accepted it, so a stale index or an arbitrary number ends as no texture. -1 is the plain
    // "none".
    const auto* page = reinterpret_cast<const ZTTPageEntry*>(static_cast<intptr_t>(handle));
    if (handle == -1 || !GR_Texture_IsPageEntry(page)) return nullptr;
    const TextureTableEntry* entry = GR_Texture_Get(page->textureId, false, false, false, true);
    return entry != nullptr ? entry->texture : nullptr;
}

void F_Vertex_Submit_debug(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // No path below sets another result, so a script gets -1 for a successful submit as well.
    Result_SetReal(result, -1.0);
    if (argc != 3) {
        ZTError("vertex_submit: Illegal argument count");
        return;
    }
    Buffer_Vertex* vb = GetBufferVertex(ZTGetInt32(args, 0));
    if (vb == nullptr) {
        ZTError("vertex_submit: Illegal vertex buffer specified.");
        return;
    }
    if (vb->m_CommittedFormat == -1) {
        ZTError("vertex_submit: Must finish with vertex_end() before submitting.");
        return;
    }
    const int primitive = ZTGetInt32(args, 1);
    // The range test relies on the order of the ePrim_ constants. A frozen buffer stops at
    // triangle strips, while one that is not frozen may also be drawn as a fan.
    if (primitive < ePrim_PointList || primitive > (vb->m_Frozen ? ePrim_TriangleStrip : ePrim_TriangleFan)) {
        ZTError("vertex_submit: Primitive type error.");
        return;
    }
    Texture* texture = DrawTexture(ZTGetPtrOrInt(args, 2));
    // Only a buffer that is not frozen needs its format to exist at draw time.
    if (!vb->m_Frozen && GetVertexFormat(vb->m_CommittedFormat) == nullptr) {
        ZTError("vertex_submit: vertex format invalid");
        return;
    }
    SubmitBufferVertex(vb, primitive, texture);
}

void F_Vertex_Submit_release(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // Here the result is set only after the count check, and extra arguments are accepted, unlike
    // in the checked version.
    if (ZTTooFewArgs(argc, 3)) return;
    Result_SetReal(result, -1.0);
    Buffer_Vertex* vb = GetBufferVertex(ZTGetInt32(args, 0));
    if (vb == nullptr) return;
    // The batch knows no other primitive types; anything else draws nothing.
    const int primitive = ZTGetInt32(args, 1);
    if (primitive < ePrim_PointList || primitive > ePrim_TriangleFan) return;
    Texture* texture = DrawTexture(ZTGetPtrOrInt(args, 2));
    // A check that the fast set keeps: a committed format that can no longer be found is reported
    // instead of drawn.
    if (!vb->m_Frozen && GetVertexFormat(vb->m_CommittedFormat) == nullptr) {
        ZTError("vertex_submit: vertex format invalid");
        return;
    }
    SubmitBufferVertex(vb, primitive, texture);
}

void F_Vertex_Freeze_debug(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Result_SetReal(result, -1.0);
    if (argc != 1) {
        ZTError("vertex_freeze: Illegal argument count");
        return;
    }
    Buffer_Vertex* vb = GetBufferVertex(ZTGetInt32(args, 0));
    if (vb == nullptr || vb->m_Frozen) {
        ZTError("vertex_freeze: Illegal vertex buffer specified.");
        return;
    }
    // m_Format is -1 only while no vertex_begin is open, so a half-written buffer is refused.
    if (vb->m_Format != -1) {
        ZTError("vertex_freeze: must end the vertex builder first");
        return;
    }
    // Replaces the -1 set at the top with whatever _FreezeBuffer reports.
    Result_SetReal(result, _FreezeBuffer(vb));
}

void F_Vertex_Freeze_release(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, -1.0);
    Buffer_Vertex* vb = GetBufferVertex(ZTGetInt32(args, 0));
    // An unknown or already frozen buffer gives -1 without a message.
    if (vb == nullptr || vb->m_Frozen) return;
    Result_SetReal(result, _FreezeBuffer(vb));
}

// Begin and end have no second version: their checks stay on in release mode, and Begin's bool is
// dropped because the message has already been given.
void F_Vertex_Begin(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Begin(ZTGetInt32(args, 0), ZTGetInt32(args, 1));
}

void F_Vertex_End(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    End(ZTGetInt32(args, 0));
}

// --- creation and queries

void F_Vertex_Create_Buffer(RValue& result, CInstance*, CInstance*, int argc, RValue*)
{
    // The failure value goes in first, so each early return leaves -1 and only the last line
    // stores a real id.
    Result_SetReal(result, -1.0);
    if (argc != 0) {
        ZTError("vertex_create_buffer: Illegal argument count");
        return;
    }
    Result_SetReal(result, AllocBufferVertex(kDefaultBufferSize));
}

void F_Vertex_Create_Buffer_Ext(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, -1.0);
    uint32_t size = ZTGetUint32(args, 0);
    // Clamps the request between the minimum and the largest signed int: 100 becomes 256, and
    // 3000000000 becomes 2147483647.
    if (size <= kMinimumBufferSize) size = kMinimumBufferSize;
    if (size > 0x7FFFFFFFu) size = 0x7FFFFFFFu;
    Result_SetReal(result, AllocBufferVertex(size));
}

void F_Vertex_Delete_Buffer(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    Result_SetReal(result, -1.0);
    if (argc != 1) {
        ZTError("vertex_delete_buffer: Illegal argument count");
        return;
    }
    // The result stays -1 whether or not the buffer was freed; only the message tells the two
    // apart.
    if (!FreeBufferVertex(int(ZTGetUint32(args, 0)))) ZTError("vertex_delete_buffer: Invalid vertex buffer specified");
}

void F_Vertex_Get_Number(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // Unlike the other queries this one starts from 0, so a bad call reads as an empty buffer.
    Result_SetReal(result, 0.0);
    if (argc != 1) {
        ZTError("vertex_get_number: Illegal argument count");
        return;
    }
    const Buffer_Vertex* vb = GetBufferVertex(ZTGetInt32(args, 0));
    if (vb == nullptr) {
        ZTError("vertex_get_number: specified vertex buffer doesn't exists");
        return;
    }
    // Only finished vertices count, because both writer sets raise m_NumVerts when a vertex is
    // complete. While a buffer is open this is the number so far.
    Result_SetReal(result, vb->m_NumVerts);
}

void F_Vertex_Get_Buffer_Size(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, -1.0);
    const Buffer_Vertex* vb = GetBufferVertex(ZTGetInt32(args, 0));
    if (vb == nullptr) {
        ZTError("Vertex Buffer index is out of range");
        return;
    }
    // This is the allocated capacity in bytes, not the amount written.
    Result_SetReal(result, vb->m_Capacity);
}

// A new vertex buffer holding bytes of a buffer as committed vertices of the
// format; its id, or -1 after the message.
void CreateFromBuffer(RValue& result, int argc, RValue* args, bool ext)
{
    Result_SetReal(result, -1.0);
    const char* prefix = ext ? "vertex_create_buffer_from_buffer_ext: " : "vertex_create_buffer_from_buffer: ";
    if (argc != (ext ? 4 : 2)) {
        ZTError("%sIllegal argument count", prefix);
        return;
    }
    IBuffer* source = GetIBuffer(ZTGetInt32(args, 0));
    if (source == nullptr) {
        ZTError("%sspecified buffer doesn't exists", prefix);
        return;
    }
    VertexFormat* format = GetVertexFormat(ZTGetInt32(args, 1));
    if (format == nullptr) {
        ZTError("%sspecified vertex format doesn't exist", prefix);
        return;
    }
    // Held in 64 bits so that count * stride below cannot overflow before it is compared with the
    // limit.
    const int64_t stride = format->m_ByteSize;
    int64_t bytes = source->GetUsedSize();
    // Counts whole vertices, and a zero stride gives none instead of a division by zero. The plain
    // form still copies the remainder: 100 used bytes at a stride of 24 make 4 vertices, but all
    // 100 bytes are taken over.
    int64_t count = stride > 0 ? bytes / stride : 0;
    int offset = 0;
    if (ext) {
        // The third argument is a byte offset into the source, the fourth a number of vertices, so
        // 10 vertices of 24 bytes ask for 240 bytes.
        offset = ZTGetInt32(args, 2);
        count = ZTGetInt32(args, 3);
        bytes = count * stride;
    }
    // An _ext count below 1 makes no buffer; no size may pass what a block holds.
    const int id = (ext && count < 1) || bytes > 0x7FFFFFFF
                       ? -1
                       : AllocBufferVertex(uint32_t(ext ? bytes : (bytes > kMinimumBufferSize ? bytes : kMinimumBufferSize)));
    // Relies on the lookup giving null for -1, so that a refused size and a failed allocation
    // share one message.
    Buffer_Vertex* vb = GetBufferVertex(id);
    if (vb == nullptr) {
        ZTError("%scould not create vertex buffer", prefix);
        return;
    }
    if (ext) {
        // The _ext copy is bounded by the source's whole size, not its used size, and is told
        // whether the source is a wrap buffer.
        IBuffer::CopyMemoryToMemory(vb->m_pData, int(bytes), source->m_pData, source->GetSize(), offset, int(bytes), 0,
                                    false, source->GetFormat() == eBuffer_Format_Wrap);
    } else if (bytes > 0) {
        std::memcpy(vb->m_pData, source->m_pData, size_t(bytes));
    }
    // Swaps the bytes in the new block after the copy, so the source buffer keeps its own order.
    // Little-endian builds leave this out.
    if constexpr (std::endian::native == std::endian::big)
        format->EndianSwapBuffer(vb->m_pData, int(count), 0, int(bytes), false);
    // Sets the state that vertex_begin, the writers and vertex_end would have left, so the buffer
    // can be submitted straight away.
    vb->m_WritePos = uint32_t(bytes);
    vb->m_NumVerts = count > INT32_MAX ? INT32_MAX : int(count);
    vb->m_CommittedFormat = format->m_ID;
    vb->m_ElementsPerVertex = format->m_NumElements;
    Result_SetReal(result, id);
}

void F_Vertex_Create_Buffer_From_Buffer(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    CreateFromBuffer(result, argc, args, false);
}

void F_Vertex_Create_Buffer_From_Buffer_Ext(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    CreateFromBuffer(result, argc, args, true);
}

// --- registration

// The names that switch between the two sets, with both handlers.
struct SwitchedRow {
    // The key that Function_Replace gets, so it has to be spelled as in kVertexBufferRows.
    const char* name;
    TRoutine debug;
    TRoutine release;
    int argc;
};

// A new built-in with two versions needs a row here as well as in kVertexBufferRows; without one
// it keeps its checked handler in release mode. Both spellings of colour need their own row.
const SwitchedRow kSwitchedRows[] = {
    {"vertex_position", F_Vertex_Position_debug, F_Vertex_Position_release, 3},
    {"vertex_position_3d", F_Vertex_Position3D_debug, F_Vertex_Position3D_release, 4},
    {"vertex_colour", F_Vertex_Colour_debug, F_Vertex_Colour_release, 3},
    {"vertex_color", F_Vertex_Colour_debug, F_Vertex_Colour_release, 3},
    {"vertex_argb", F_Vertex_ARGB_debug, F_Vertex_ARGB_release, 2},
    {"vertex_texcoord", F_Vertex_TexCoord_debug, F_Vertex_TexCoord_release, 3},
    {"vertex_normal", F_Vertex_Normal_debug, F_Vertex_Normal_release, 4},
    {"vertex_float1", F_Vertex_Float1_debug, F_Vertex_Float1_release, 2},
    {"vertex_float2", F_Vertex_Float2_debug, F_Vertex_Float2_release, 3},
    {"vertex_float3", F_Vertex_Float3_debug, F_Vertex_Float3_release, 4},
    {"vertex_float4", F_Vertex_Float4_debug, F_Vertex_Float4_release, 5},
    {"vertex_ubyte4", F_Vertex_UByte4_debug, F_Vertex_UByte4_release, 5},
    {"vertex_submit", F_Vertex_Submit_debug, F_Vertex_Submit_release, 3},
    {"vertex_freeze", F_Vertex_Freeze_debug, F_Vertex_Freeze_release, 1},
};

// Registers the debug handlers, which is what makes the checked set the default until
// Setup_VertexBufferFunctions(false) runs.
const FunctionRow kVertexBufferRows[] = {
    {"vertex_create_buffer", F_Vertex_Create_Buffer, 0},
    {"vertex_create_buffer_ext", F_Vertex_Create_Buffer_Ext, 1},
    {"vertex_delete_buffer", F_Vertex_Delete_Buffer, 1},
    {"vertex_begin", F_Vertex_Begin, 2},
    {"vertex_end", F_Vertex_End, 1},
    {"vertex_position", F_Vertex_Position_debug, 3},
    {"vertex_position_3d", F_Vertex_Position3D_debug, 4},
    {"vertex_colour", F_Vertex_Colour_debug, 3},
    {"vertex_color", F_Vertex_Colour_debug, 3},
    {"vertex_argb", F_Vertex_ARGB_debug, 2},
    {"vertex_texcoord", F_Vertex_TexCoord_debug, 3},
    {"vertex_normal", F_Vertex_Normal_debug, 4},
    {"vertex_float1", F_Vertex_Float1_debug, 2},
    {"vertex_float2", F_Vertex_Float2_debug, 3},
    {"vertex_float3", F_Vertex_Float3_debug, 4},
    {"vertex_float4", F_Vertex_Float4_debug, 5},
    {"vertex_ubyte4", F_Vertex_UByte4_debug, 5},
    {"vertex_submit", F_Vertex_Submit_debug, 3},
    {"vertex_freeze", F_Vertex_Freeze_debug, 1},
    {"vertex_get_number", F_Vertex_Get_Number, 1},
    {"vertex_get_buffer_size", F_Vertex_Get_Buffer_Size, 1},
    {"vertex_create_buffer_from_buffer", F_Vertex_Create_Buffer_From_Buffer, 2},
    {"vertex_create_buffer_from_buffer_ext", F_Vertex_Create_Buffer_From_Buffer_Ext, 4},
};

}  // namespace

void InitBufferVertexFunctions()
{
    Function_AddRows(kVertexBufferRows, sizeof kVertexBufferRows / sizeof kVertexBufferRows[0]);
}

// Works in both directions, since each row carries both handlers. Built-ins without a row in
// kSwitchedRows, such as vertex_begin and vertex_end, are not touched.
void Setup_VertexBufferFunctions(bool checked)
{
    for (const SwitchedRow& row : kSwitchedRows) Function_Replace(row.name, checked ? row.debug : row.release);
}

// These entry points take typed arguments instead of RValues. Begin and End are shared with the
// script built-ins, but the writers go straight to Append whatever Setup_VertexBufferFunctions
// chose, so elements must come in declaration order.
void ZTHVL_vertex_begin(int buffer, int format) { Begin(buffer, format); }
void ZTHVL_vertex_end(int buffer) { End(buffer); }
// The doubles are narrowed to float first, because vertex elements store 32-bit floats.
void ZTHVL_vertex_position(int buffer, double x, double y) { Append(buffer, Floats(float(x), float(y))); }
void ZTHVL_vertex_position_3d(int buffer, double x, double y, double z)
{
    Append(buffer, Floats(float(x), float(y), float(z)));
}
// Uses the same packing as the built-in, so the alpha clamp and truncation apply here too.
void ZTHVL_vertex_colour(int buffer, uint32_t colour, double alpha) { Append(buffer, Colour(colour, float(alpha))); }
void ZTHVL_vertex_argb(int buffer, uint32_t argb) { Append(buffer, Argb(argb)); }
void ZTHVL_vertex_texcoord(int buffer, double u, double v) { Append(buffer, Floats(float(u), float(v))); }
void ZTHVL_vertex_normal(int buffer, double x, double y, double z)
{
    Append(buffer, Floats(float(x), float(y), float(z)));
}
void ZTHVL_vertex_float1(int buffer, double f1) { Append(buffer, Floats(float(f1))); }
void ZTHVL_vertex_float2(int buffer, double f1, double f2) { Append(buffer, Floats(float(f1), float(f2))); }
void ZTHVL_vertex_float3(int buffer, double f1, double f2, double f3)
{
    Append(buffer, Floats(float(f1), float(f2), float(f3)));
}
void ZTHVL_vertex_float4(int buffer, double f1, double f2, double f3, double f4)
{
    Append(buffer, Floats(float(f1), float(f2), float(f3), float(f4)));
}
// Goes through the same UByte4 masking, so a component above 255 keeps only its low 8 bits.
void ZTHVL_vertex_ubyte4(int buffer, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    Append(buffer, UByte4(a, b, c, d));
}
