// The buffer built-ins and their registration.
#include <climits>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Result.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Platform/Mutex.h"

namespace {

// Shared by buffer_create and the create-from-vertex-buffer pair, so both accept the same
// alignments, 1 to 1024.
constexpr int kMaxAlignment = 1024;

// The buffer of args[index], or null after "Illegal Buffer Index %d".
IBuffer* Buffer(RValue* args, int index)
{
    // The id is read once and kept, so the message names the same number that the lookup used.
    const int id = ZTGetInt32(args, index);
    IBuffer* buffer = GetIBuffer(id);
    if (buffer == nullptr) ZTError("Illegal Buffer Index %d", id);
    return buffer;
}

// Whether the argument can name a buffer without an error: a number, string,
// boolean or reference.
bool NamesBuffer(const RValue& value)
{
    // The mask leaves only the kind itself, so flag bits stored beside it do not make a number
    // look like something else.
    switch (value.kind & MASK_KIND_RVALUE) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_STRING:
    case VALUE_BOOL:
    case VALUE_REF: return true;
    default: return false;
    }
}

// Looks at the kind before converting, so the query built-ins can answer for an undefined value or
// an array instead of raising an error. It reads only the first argument.
IBuffer* QuietBuffer(RValue* args)
{
    return NamesBuffer(args[0]) ? GetIBuffer(ZTGetInt32(args, 0)) : nullptr;
}

// The number is cast without a range check, so the buffer methods receive whatever type value the
// script passed.
eBuffer_Type TypeArg(RValue* args, int index) { return static_cast<eBuffer_Type>(ZTGetInt32(args, index)); }

// A new slot for a buffer made here, or -1 (the buffer goes) when none can be had.
int Adopt(IBuffer* buffer)
{
    // Ownership of the buffer passes to the table here, even when no slot is found, so callers
    // must not delete it afterwards.
    const int id = AllocBuffer();
    BufferManager_Store(id, buffer);
    return id;
}

// Shows the shape the handlers share: return at once when arguments are missing, put the failure
// answer in the result where there is one, then convert and check the arguments. Setting -1 first
// means that each later return already carries the right answer.
void F_BUFFER_Create(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    Result_SetReal(result, -1.0);
    const int size = ZTGetInt32(args, 0);
    const int format = ZTGetInt32(args, 1);
    const int alignment = ZTGetInt32(args, 2);
    if (size < 0) {
        ZTError("buffer_create: Illegal size %d", size);
        return;
    }
    // The bounds are inclusive: 1 and 1024 pass, 0 and 1025 are refused. The format is not tested
    // here, because CreateBuffer reports a bad one itself and takes no slot.
    if (alignment < 1 || alignment > kMaxAlignment) {
        ZTError("buffer_create: Illegal alignment size %d", alignment);
        return;
    }
    Result_SetReal(result, CreateBuffer(size, static_cast<eBuffer_Format>(format), alignment));
}

void F_BUFFER_Delete(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int id = ZTGetInt32(args, 0);
    IBuffer* buffer = GetIBuffer(id);
    // An id that names no buffer is ignored without an error, unlike in most handlers here, so a
    // script may delete the same id twice.
    if (buffer == nullptr) return;
    // Two separate counts can hold a buffer back, and both must be zero before it is freed. Each
    // has its own message, so the script learns which kind of user remains.
    if (buffer->m_UserCount > 0) {
        ZTError("Cannot delete buffer, it's in use by %d others", buffer->m_UserCount);
        return;
    }
    if (buffer->m_AudioUseCount > 0) {
        ZTError("Cannot delete buffer, it's in use by %d buffer sounds", buffer->m_AudioUseCount);
        return;
    }
    FreeIBuffer(id);
}

void F_BUFFER_Write(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    Result_SetReal(result, -1.0);
    // The script sees the code that Write returns; the -1 set above is left only when the id is
    // bad.
    if (IBuffer* buffer = Buffer(args, 0)) Result_SetReal(result, buffer->Write(TypeArg(args, 1), &args[2]));
}

void F_BUFFER_Read(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Result_SetReal(result, 0.0);
    IBuffer* buffer = Buffer(args, 0);
    if (buffer == nullptr) return;
    // Read signals a position outside the data by a nonzero return together with -3 in the result.
    // Both are tested because -3 alone may be a value really stored in the buffer. The result is
    // put back to 0 before the error, so the script never sees the marker.
    if (buffer->Read(TypeArg(args, 1), &result) != 0 && result.kind == VALUE_REAL && result.val == -3.0) {
        Result_SetReal(result, 0.0);
        ZTError("Attempting to read from outside the buffer, returning 0");
    }
}

void F_BUFFER_Poke(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    // The script's order is offset, type, value, and the value is passed by address so that Poke
    // can convert it to the type itself.
    if (IBuffer* buffer = Buffer(args, 0)) buffer->Poke(ZTGetInt32(args, 1), TypeArg(args, 2), &args[3]);
}

void F_BUFFER_Peek(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    // Peek fills the result directly, since the value may be of any kind the type calls for. With
    // a bad id the result keeps what it held on entry.
    if (IBuffer* buffer = Buffer(args, 0)) buffer->Peek(ZTGetInt32(args, 1), TypeArg(args, 2), &result);
}

void F_BUFFER_Seek(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    Result_SetReal(result, -1.0);
    // The script gives the seek base before the offset, the same order that Seek takes.
    if (IBuffer* buffer = Buffer(args, 0))
        Result_SetReal(result, buffer->Seek(static_cast<eBuffer_Seek>(ZTGetInt32(args, 1)), ZTGetInt32(args, 2)));
}

// A save that could not be written answers -1: the bytes are not on disk.
void F_BUFFER_Save(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Result_SetReal(result, 0.0);
    // Offset 0 and length -1 stand in for the two numbers that buffer_save_ext takes from the
    // script.
    if (IBuffer* buffer = Buffer(args, 0))
        if (!buffer->Save(ZTGetString(args, 1), 0, -1)) Result_SetReal(result, -1.0);
}

void F_BUFFER_Save_Ext(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    IBuffer* buffer = Buffer(args, 0);
    if (buffer == nullptr) return;
    // The result is written only after the save has been tried, so a bad id leaves it as it came
    // in.
    const bool saved = buffer->Save(ZTGetString(args, 1), ZTGetInt32(args, 2), ZTGetInt32(args, 3));
    Result_SetReal(result, saved ? 0.0 : -1.0);
}

void F_BUFFER_Load(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, -1.0);
    const char* name = ZTGetString(args, 0);
    // The file is loaded before a slot is asked for, so a file that cannot be opened costs no id
    // and the half-made buffer can simply be deleted. The failure goes to the console rather than
    // through ZTError, and the script gets -1.
    auto* buffer = new Buffer_Standard();
    if (!buffer->Load(name, 0, -1, 0)) {
        delete buffer;
        dbg_csol->Output("ERROR!!! :: Failed to open file: %s for buffer_load()\n", name != nullptr ? name : "");
        return;
    }
    Result_SetReal(result, Adopt(buffer));
}

void F_BUFFER_Load_Ext(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    // Loads into an existing buffer: the script's last argument is the place in the buffer, while
    // the file is read from offset 0 with length -1. No new id is made, so ids the script already
    // holds stay good.
    if (IBuffer* buffer = Buffer(args, 0)) buffer->Load(ZTGetString(args, 1), 0, -1, ZTGetInt32(args, 2));
}

void F_BUFFER_Load_Partial(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 5)) return;
    // The same Load call as in buffer_load_ext, with the file offset and length now taken from the
    // script as well.
    if (IBuffer* buffer = Buffer(args, 0))
        buffer->Load(ZTGetString(args, 1), ZTGetInt32(args, 2), ZTGetInt32(args, 3), ZTGetInt32(args, 4));
}

void F_BUFFER_Copy(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 5)) return;
    Result_SetReal(result, 0.0);
    const int sourceId = ZTGetInt32(args, 0);
    const int destId = ZTGetInt32(args, 3);
    // Both ids are looked up directly rather than through Buffer, so that the message can say
    // which of the two is wrong.
    IBuffer* source = GetIBuffer(sourceId);
    if (source == nullptr) {
        ZTError("Illegal Source Buffer Index %d", sourceId);
        return;
    }
    IBuffer* dest = GetIBuffer(destId);
    if (dest == nullptr) {
        ZTError("Illegal Destination Buffer Index %d", destId);
        return;
    }
    // Comparing pointers is enough, since both lookups use the same table. The copy is refused
    // even when the two ranges would not overlap.
    if (source == dest) {
        ZTError("Source and Destination buffers can't be the same");
        return;
    }
    // The script's order is source, source offset, size, destination, destination offset, so the
    // destination offset is argument 4 and not 3.
    source->Copy(ZTGetInt32(args, 1), ZTGetInt32(args, 2), dest, ZTGetInt32(args, 4));
}

void F_BUFFER_Exists(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // A value that cannot name a buffer, such as undefined, gives false here and not an error.
    Result_SetBool(result, QuietBuffer(args) != nullptr);
}

void F_BUFFER_Get_Type(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    IBuffer* buffer = QuietBuffer(args);
    // No buffer gives -1, which no valid format uses, so the script can tell it from format 0.
    Result_SetReal(result, buffer != nullptr ? buffer->GetFormat() : -1);
}

void F_BUFFER_Get_Alignment(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    IBuffer* buffer = QuietBuffer(args);
    // Valid alignments start at 1, so -1 cannot be mistaken for one.
    Result_SetReal(result, buffer != nullptr ? buffer->m_Alignment : -1);
}

void F_BUFFER_Fill(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 5)) return;
    if (IBuffer* buffer = Buffer(args, 0))
        buffer->Fill(ZTGetInt32(args, 1), ZTGetInt32(args, 4), TypeArg(args, 2), &args[3], -1, true);
}

void F_BUFFER_Get_Size(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, -1.0);
    if (IBuffer* buffer = Buffer(args, 0)) Result_SetReal(result, buffer->GetSize());
}

void F_BUFFER_Tell(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, -1.0);
    if (IBuffer* buffer = Buffer(args, 0)) Result_SetReal(result, buffer->Tell());
}

void F_BUFFER_Resize(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    IBuffer* buffer = Buffer(args, 0);
    if (buffer == nullptr) return;
    // Buffer sounds still play from these bytes, so the block has to stay as it is until the count
    // is back to zero. The check comes before Resize so that a refused call changes nothing.
    if (buffer->m_AudioUseCount > 0) {
        ZTError("Cannot resize buffer, it's in use by %d buffer sounds", buffer->m_AudioUseCount);
        return;
    }
    buffer->Resize(ZTGetInt32(args, 1));
}

void F_BUFFER_MD5(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    // The digest is written into the result by the buffer itself, for the range given by offset
    // and size; the SHA-1, CRC-32 and Base64 handlers below work the same way.
    if (IBuffer* buffer = Buffer(args, 0)) buffer->MD5(&result, ZTGetInt32(args, 1), ZTGetInt32(args, 2));
}

void F_BUFFER_SHA1(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    if (IBuffer* buffer = Buffer(args, 0)) buffer->SHA1(&result, ZTGetInt32(args, 1), ZTGetInt32(args, 2));
}

void F_BUFFER_CRC32(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    if (IBuffer* buffer = Buffer(args, 0)) buffer->CRC32(&result, ZTGetInt32(args, 1), ZTGetInt32(args, 2));
}

void F_BUFFER_Base64_Encode(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    if (IBuffer* buffer = Buffer(args, 0)) buffer->Base64encode(&result, ZTGetInt32(args, 1), ZTGetInt32(args, 2));
}

void F_BUFFER_Base64_Decode(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, -1.0);
    // Decoding comes before the slot is reserved, as in buffer_load: text that cannot be decoded
    // takes no id and answers -1 without an error message.
    auto* buffer = new Buffer_Standard();
    if (!buffer->Base64decode(ZTGetString(args, 0), 0, -1)) {
        delete buffer;
        return;
    }
    Result_SetReal(result, Adopt(buffer));
}

void F_BUFFER_Base64_Decode_Ext(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    // Decodes into an existing buffer at the script's offset, so the id stays the same;
    // buffer_base64_decode makes a new buffer and uses offset 0.
    if (IBuffer* buffer = Buffer(args, 0)) buffer->Base64decode(ZTGetString(args, 1), ZTGetInt32(args, 2), -1);
}

void F_BUFFER_SizeOf(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // SizeOf belongs to the class and not to one buffer, so this is answered without any id.
    Result_SetReal(result, IBuffer::SizeOf(TypeArg(args, 0)));
}

void F_BUFFER_GetAddress(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The pointer leads into the buffer's own block, so resizing or deleting the buffer can leave
    // it stale.
    if (IBuffer* buffer = Buffer(args, 0)) Result_SetPtr(result, buffer->GetData());
}

bool SurfaceExists(int surface)
{
    // The hooks may be unset, and then no surface counts as existing: the script gets the same
    // error as for a bad id. Callers need only return on false, as the error is already raised.
    const BufferSurfaceHooks& hooks = g_BufferSurfaceHooks;
    if (hooks.exists != nullptr && hooks.exists(surface)) return true;
    ZTError("surface does not exist %d", surface);
    return false;
}

void F_BUFFER_GetSurface(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    IBuffer* buffer = Buffer(args, 0);
    if (buffer == nullptr) return;
    const int surface = ZTGetInt32(args, 1);
    if (!SurfaceExists(surface)) return;
    // GetSurface takes no offset, so the script's offset is applied by moving the buffer's
    // position first. The surface is checked before this, so a failed call leaves the position
    // alone.
    buffer->Seek(eBuffer_Start, ZTGetInt32(args, 2));
    buffer->GetSurface(surface);
}

void F_BUFFER_SetSurface(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    IBuffer* buffer = Buffer(args, 0);
    if (buffer == nullptr) return;
    const int surface = ZTGetInt32(args, 1);
    if (!SurfaceExists(surface)) return;
    // SetSurface takes the offset itself, so the position need not be moved here.
    buffer->SetSurface(surface, ZTGetInt32(args, 2));
}

void F_BUFFER_SetUsedSize(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    IBuffer* buffer = Buffer(args, 0);
    if (buffer == nullptr) return;
    const int size = ZTGetInt32(args, 1);
    if (size < 0) {
        ZTError("Illegal size passed to buffer_set_used_size %d", size);
        return;
    }
    // The used size never shrinks and never passes the size.
    if (size > buffer->m_UsedSize) buffer->m_UsedSize = size < buffer->GetSize() ? size : buffer->GetSize();
}

// --- from vertex buffers

// A vertex buffer that passed the checks every row makes, with its vertex size.
struct VertexSource {
    // Borrowed from the vertex-buffer table, so it must not be kept past the built-in that looked
    // it up.
    Buffer_Vertex* vb = nullptr;
    int stride = 0;
};

// The checks every vertex row makes first, each with its own message.
bool CheckVertexBuffer(int id, VertexSource& source, const char* missing, const char* frozen, const char* empty)
{
    // The order matters: each test relies on the one before, and source.stride is set only when
    // all have passed. The caller must stop on false, because source.vb may then be null.
    source.vb = GetBufferVertex(id);
    if (source.vb == nullptr) {
        // The text goes in as an argument and not as the format, so a percent sign in it would be
        // printed as it stands.
        ZTError("%s", missing);
        return false;
    }
    if (source.vb->m_Frozen) {
        ZTError("%s", frozen);
        return false;
    }
    VertexFormat* format = GetVertexFormat(source.vb->m_CommittedFormat);
    // The last message also covers a buffer whose committed format is -1, as it is before the
    // first vertex_end, and one whose format is no longer registered.
    if (source.vb->m_NumVerts <= 0 || format == nullptr) {
        ZTError("%s", empty);
        return false;
    }
    source.stride = format->m_ByteSize;
    return true;
}

// The vertex bytes the buffer holds: count vertices from first, never past its data.
int VertexBytes(const VertexSource& source, int first, int count, int& offset)
{
    // Products are taken in 64 bits so that a large vertex number cannot wrap. With stride 20,
    // capacity 100, first 4 and count 3, start is 80 and length 60; 140 passes 100, so the length
    // becomes 20. From first 5, start is 100 and both length and offset are 0.
    const int64_t stride = source.stride;
    const int64_t capacity = source.vb->m_Capacity;
    const int64_t start = stride * first;
    int64_t length = stride * count;
    if (start >= capacity) length = 0;
    else if (start + length > capacity) length = capacity - start;
    offset = static_cast<int>(start < capacity ? start : 0);
    return static_cast<int>(length);
}

void CreateFromVertexBuffer(RValue& result, RValue* args, bool ext)
{
    Result_SetReal(result, -1.0);
    const char* prefix = ext ? "buffer_create_from_vertex_buffer_ext: " : "buffer_create_from_vertex_buffer: ";
    const std::string p(prefix);
    VertexSource source;
    // The joined strings last until the end of this full expression, which covers the whole call;
    // CheckVertexBuffer does not store the pointers it is given.
    if (!CheckVertexBuffer(ZTGetInt32(args, 0), source, (p + "Specified vertex buffer doesn't exist.").c_str(),
                           (p + "Can't create buffer from frozen vertex buffer.").c_str(),
                           (p + "Can't create buffer from empty vertex buffer.").c_str()))
        return;
    const int format = ZTGetInt32(args, 1);
    const int alignment = ZTGetInt32(args, 2);
    if (alignment < 1 || alignment > kMaxAlignment) {
        ZTError("%sIllegal alignment size", prefix);
        return;
    }
    int first = 0;
    // Without ext the whole buffer is taken; m_NumVerts is at least 1 after the check above.
    int count = source.vb->m_NumVerts;
    if (ext) {
        first = ZTGetInt32(args, 3);
        const int wanted = ZTGetInt32(args, 4);
        if (wanted < 1) {
            ZTError("%sSpecified number of verts invalid.", prefix);
            return;
        }
        if (first < 0 || first >= source.vb->m_NumVerts) {
            ZTError("%sSpecified start vertex out of range.", prefix);
            return;
        }
        // With 10 vertices, first 8 and wanted 5, the count is 2. Comparing with what remains,
        // instead of adding first and wanted, keeps a huge count from overflowing.
        count = wanted < source.vb->m_NumVerts - first ? wanted : source.vb->m_NumVerts - first;
    }
    int offset = 0;
    const int length = VertexBytes(source, first, count, offset);
    const int id = CreateBuffer(length, static_cast<eBuffer_Format>(format), alignment);
    // A refused format or a lack of memory gives id -1, which names no buffer, so this one lookup
    // catches both.
    IBuffer* buffer = GetIBuffer(id);
    if (buffer == nullptr) {
        ZTError("buffer_create_from_vertex_buffer: Error occurred created buffer");
        return;
    }
    // The new buffer was made exactly length bytes long, so the copy starts at 0 and needs neither
    // growing nor wrapping.
    IBuffer::CopyMemoryToBuffer(buffer, source.vb->m_pData + offset, length, 0, length, 0, false, false, false);
    Result_SetReal(result, id);
}

void F_BUFFER_Create_From_Vertex_Buffer(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    CreateFromVertexBuffer(result, args, false);
}

void F_BUFFER_Create_From_Vertex_Buffer_Ext(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 5)) return;
    CreateFromVertexBuffer(result, args, true);
}

void F_BUFFER_Copy_From_Vertex_Buffer(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 5)) return;
    VertexSource source;
    if (!CheckVertexBuffer(ZTGetInt32(args, 0), source, "buffer_copy_from_vertex_buffer: Illegal Vertex Buffer Index",
                           "buffer_copy_from_vertex_buffer: Can't copy from frozen vertex buffer.",
                           "buffer_copy_from_vertex_buffer: Can't copy from empty vertex buffer."))
        return;
    // The count is tested before the start, and the destination last, so a call with several bad
    // arguments reports the first of these. Nothing is written until all have passed.
    const int first = ZTGetInt32(args, 1);
    int count = ZTGetInt32(args, 2);
    if (count <= 0) {
        ZTError("buffer_copy_from_vertex_buffer: Specified number of verts invalid.");
        return;
    }
    if (first < 0 || first >= source.vb->m_NumVerts) {
        ZTError("buffer_copy_from_vertex_buffer: Specified start vertex out of range.");
        return;
    }
    IBuffer* dest = GetIBuffer(ZTGetInt32(args, 3));
    if (dest == nullptr) {
        ZTError("buffer_copy_from_vertex_buffer: Illegal Destination Buffer Index");
        return;
    }
    // Too many vertices is not an error: the count is cut to those after first, which is at least
    // 1 because first was checked.
    if (count > source.vb->m_NumVerts - first) count = source.vb->m_NumVerts - first;
    int offset = 0;
    const int length = VertexBytes(source, first, count, offset);
    if (length <= 0) return;
    // A destination of size 0 may grow whatever its format, since nothing could be copied into it
    // otherwise. Wrapping is passed on separately and depends on the format alone.
    const bool grow = dest->GetFormat() == eBuffer_Format_Grow || dest->GetSize() == 0;
    IBuffer::CopyMemoryToBuffer(dest, source.vb->m_pData + offset, length, 0, length, ZTGetInt32(args, 4), grow,
                                dest->GetFormat() == eBuffer_Format_Wrap, false);
}

// --- compression

// A buffer over a new block, of the source's format and alignment; -1 for none.
void AdoptBlock(RValue& result, IBuffer* source, uint8_t* block, int length)
{
    // Returns with the result untouched, so callers must set -1 first, as both do.
    if (block == nullptr || length <= 0) {
        ZTFree(block);
        return;
    }
    const eBuffer_Format format = source->GetFormat();
    const int id = AllocateIBuffer(block, length, true, format, source->m_Alignment);
    // A fast buffer copies the block in.
    if (format == eBuffer_Format_Fast) ZTFree(block);
    Result_SetReal(result, id);
}

void F_BUFFER_Compress(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 3)) return;
    Result_SetReal(result, -1.0);
    IBuffer* buffer = GetIBuffer(ZTGetInt32(args, 0));
    if (buffer == nullptr) {
        ZTError("Error in buffer_compress(): Illegal Buffer Index");
        return;
    }
    int length = 0;
    // The block comes back newly allocated with its size in length, and AdoptBlock takes charge of
    // it from there. The source buffer keeps its own bytes and id.
    uint8_t* block = buffer->Compress(ZTGetInt32(args, 1), ZTGetInt32(args, 2), length);
    AdoptBlock(result, buffer, block, length);
}

void F_BUFFER_Decompress(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, -1.0);
    IBuffer* buffer = GetIBuffer(ZTGetInt32(args, 0));
    if (buffer == nullptr) {
        ZTError("Error in buffer_decompress(): Illegal Buffer Index");
        return;
    }
    // Only the buffer is passed in, since the unpacked size is known only once the data has been
    // read; it comes back through length.
    int length = 0;
    uint8_t* block = buffer->Decompress(length);
    AdoptBlock(result, buffer, block, length);
}

// Each name is tied to its handler and argument count. For the handlers defined above, the count
// equals the minimum they pass to ZTTooFewArgs, so change both together.
const FunctionRow kBufferRows[] = {
    {"buffer_create", F_BUFFER_Create, 3},
    {"buffer_delete", F_BUFFER_Delete, 1},
    {"buffer_write", F_BUFFER_Write, 3},
    {"buffer_read", F_BUFFER_Read, 2},
    {"buffer_poke", F_BUFFER_Poke, 4},
    {"buffer_peek", F_BUFFER_Peek, 3},
    {"buffer_seek", F_BUFFER_Seek, 3},
    {"buffer_save", F_BUFFER_Save, 2},
    {"buffer_save_ext", F_BUFFER_Save_Ext, 4},
    {"buffer_load", F_BUFFER_Load, 1},
    {"buffer_load_ext", F_BUFFER_Load_Ext, 3},
    {"buffer_load_partial", F_BUFFER_Load_Partial, 5},
    {"buffer_save_async", F_BUFFER_Save_Async, 4},
    {"buffer_load_async", F_BUFFER_Load_Async, 4},
    {"buffer_async_group_begin", F_BUFFER_Async_Group_Begin, 1},
    {"buffer_async_group_end", F_BUFFER_Async_Group_End, 0},
    {"buffer_async_group_option", F_BUFFER_Async_Group_Option, 2},
    {"buffer_copy", F_BUFFER_Copy, 5},
    {"buffer_exists", F_BUFFER_Exists, 1},
    {"buffer_get_type", F_BUFFER_Get_Type, 1},
    {"buffer_get_alignment", F_BUFFER_Get_Alignment, 1},
    {"buffer_fill", F_BUFFER_Fill, 5},
    {"buffer_get_size", F_BUFFER_Get_Size, 1},
    {"buffer_tell", F_BUFFER_Tell, 1},
    {"buffer_resize", F_BUFFER_Resize, 2},
    {"buffer_md5", F_BUFFER_MD5, 3},
    {"buffer_sha1", F_BUFFER_SHA1, 3},
    {"buffer_crc32", F_BUFFER_CRC32, 3},
    {"buffer_base64_encode", F_BUFFER_Base64_Encode, 3},
    {"buffer_base64_decode", F_BUFFER_Base64_Decode, 1},
    {"buffer_base64_decode_ext", F_BUFFER_Base64_Decode_Ext, 3},
    {"buffer_sizeof", F_BUFFER_SizeOf, 1},
    {"buffer_get_address", F_BUFFER_GetAddress, 1},
    {"buffer_get_surface", F_BUFFER_GetSurface, 3},
    {"buffer_set_surface", F_BUFFER_SetSurface, 3},
    {"buffer_set_used_size", F_BUFFER_SetUsedSize, 2},
    {"buffer_create_from_vertex_buffer", F_BUFFER_Create_From_Vertex_Buffer, 3},
    {"buffer_create_from_vertex_buffer_ext", F_BUFFER_Create_From_Vertex_Buffer_Ext, 5},
    {"buffer_copy_from_vertex_buffer", F_BUFFER_Copy_From_Vertex_Buffer, 5},
    {"buffer_compress", F_BUFFER_Compress, 3},
    {"buffer_decompress", F_BUFFER_Decompress, 1},
};

}  // namespace

void InitBufferFunctions()
{
    // Guarded so that a second call keeps the mutex that other code may already hold.
    if (g_pBufferMutex == nullptr) g_pBufferMutex = new Mutex("g_pBufferMutex");
    // Called only for its effect of making the mutex now; the returned pointer is not needed.
    BufferAllocMutex();
    // The row count comes from the array's size, so a new row is registered without any other
    // change.
    Function_AddRows(kBufferRows, sizeof kBufferRows / sizeof kBufferRows[0]);
}
