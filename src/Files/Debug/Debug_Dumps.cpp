/*
 * Serializes the state of the running program for the debugger: typed values, variables,
 * instances, the call stack, graphics ids and watches. The Debug_Get commands read their request
 * and call the VM functions, which append sections to the reply, with WriteRValueToBuffer as the
 * common encoding of a value. A section whose length is not known beforehand reserves its count
 * with DebugCountLater and fills it in after the entries. The stream carries no field names, so
 * the order and width of the writes are the format itself. Object addresses in a request are
 * looked up in the collector's slot table before anything is read through them.
 */
#include "Files/Debug/Debug_Dumps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debug_Breakpoints.h"
#include "Files/Debug/Debugger.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Instance/Instance.h"
#include "Files/Physics/PhysicsObject_Class.h"
#include "Files/Run/Run_Global.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Main.h"
#include "Platform/MemoryManager.h"

// Boundary used by GetInstanceVariables: ids below it are sent as bare numbers, ids from it
// upwards together with their name.
int32_t g_DebugVarNamesInst_Max = VARIABLE_ID_INSTANCE_BASE;

namespace {

// Besides meaning "none", this serves as a marker in WriteInstanceID and GetInstanceVariables,
// announcing that a longer form follows.
constexpr uint32_t kNoId = 0xFFFFFFFFu;
// Upper bound on the records written for one run, whatever its retCount says.
constexpr int kFramesPerExec = 100;
// Counts the terminating zero, so at most 255 characters of text are kept.
constexpr int kLongestTruncated = 256;
constexpr uint32_t kRenderStateWords = 38;

void PutF32(Buffer_Standard* out, float value) { out->Write(&value, 4, 1); }
void PutF64(Buffer_Standard* out, double value) { out->Write(&value, 8, 1); }
void PutFlag(Buffer_Standard* out, bool value) { DebugPut32(out, value ? 1 : 0); }

// Visits the used entries of an object's variable map in slot order.
template <typename F> void ForEachVariable(const ZTObjectBase* object, F visit)
{
    // A null object and an object without a map both count as having no variables.
    const CVarMap* map = object != nullptr ? object->m_pVarMap : nullptr;
    if (map == nullptr) return;
    for (int i = 0; i < map->m_curSize; ++i) {
        const auto& entry = map->m_elements[i];
        // Slots without a positive hash hold no variable and are passed over.
        if (entry.hash > 0 && entry.v != nullptr) visit(entry.k, entry.v);
    }
}

bool IsUnset(const RValue* value) { return (value->kind & MASK_KIND_RVALUE) == VALUE_UNSET; }

// The value of a built-in variable of the instance as a number; 0 when no getter gives one.
double BuiltInNumber(CInstance* instance, const char* name)
{
    const int index = Variable_BuiltIn_Find(name);
    if (index < 0 || builtin_variables[index].f_getroutine == nullptr) return 0.0;
    RValue value;
    SetUndefined(&value);
    double number = 0.0;
    // Only a successful getter with a numeric result is converted; a string result, for instance,
    // leaves the 0.
    if (builtin_variables[index].f_getroutine(instance, 0, &value) && KindInSet(value.kind, KIND_MASK_NUMERIC))
        number = REAL_RValue(&value);
    FREE_RValue(&value);
    return number;
}

void WriteBuiltInValue(Buffer_Standard* out, CInstance* instance, const char* name)
{
    RValue value;
    SetUndefined(&value);
    const int index = Variable_BuiltIn_Find(name);
    // A failed getter may have left something in the value, so it is released and reset, and the
    // reader gets undefined. An unknown name or a missing getter skips this block and sends
    // undefined as well.
    if (index >= 0 && builtin_variables[index].f_getroutine != nullptr &&
        !builtin_variables[index].f_getroutine(instance, 0, &value)) {
        FREE_RValue(&value);
        SetUndefined(&value);
    }
    VM::WriteRValueToBuffer(&value, out);
    FREE_RValue(&value);
}

void WritePhysics(Buffer_Standard* out, CInstance* instance)
{
    CPhysicsObject* body = instance->m_pPhysicsObject;
    // Each of the eighteen fields is 4 bytes wide, so eighteen zero words keep whatever follows at
    // the same offset as for an instance with a body.
    if (body == nullptr || body->m_pBody == nullptr) {
        // Fields 57 to 74: nine flags and floats before the bullet flag, and eight after it.
        for (int i = 0; i < 18; ++i) DebugPut32(out, 0);
        return;
    }
    // The angular velocity and the angle are converted from radians, so pi / 2 is sent as 90.
    constexpr double kDegrees = 180.0 / M_PI;
    PutFlag(out, body->IsActive());
    PutFlag(out, body->IsFixedRotation());
    PutF32(out, float(body->GetAngularVelocity() * kDegrees));
    for (const char* name : {"phy_linear_velocity_x", "phy_linear_velocity_y", "phy_speed_x", "phy_speed_y",
                             "phy_position_x", "phy_position_y"})
        PutF32(out, float(BuiltInNumber(instance, name)));
    PutF32(out, float(body->GetAngle() * kDegrees));
    PutFlag(out, body->IsBullet());
    PutF32(out, float(BuiltInNumber(instance, "phy_com_x")));
    PutF32(out, float(BuiltInNumber(instance, "phy_com_y")));
    PutFlag(out, body->GetType() == 2);
    PutFlag(out, body->GetType() == 1);
    float cx = 0.0f;
    float cy = 0.0f;
    body->GetLocalCenter(cx, cy);
    PutF32(out, (cx * cx + cy * cy) * body->GetMass() + body->GetInertia());
    PutF32(out, body->GetMass());
    PutFlag(out, !body->IsAwake());
}

// The address of the live object in the collector's slot table, or null.
ZTObjectBase* LiveObjectAt(uint64_t address)
{
    if (address == 0) return nullptr;
    for (int32_t i = 0; i < g_slotObjects.m_capacity; ++i) {
        ZTObjectBase* object = g_slotObjects.m_slots != nullptr ? g_slotObjects.m_slots[i] : nullptr;
        // The requested address is only compared, not followed, so a stale or invented one ends in
        // null.
        if (object != nullptr && reinterpret_cast<uintptr_t>(object) == address) return object;
    }
    return nullptr;
}

// The collector's live objects by address, gathered once for a request that names many of them (a request
// can name millions of addresses, each of which would otherwise scan the whole slot table).
class LiveObjects {
public:
    ZTObjectBase* At(uint64_t address)
    {
        if (address == 0) return nullptr;
        // The first lookup with a nonzero address fills the map and later ones only search it. It
        // is a snapshot: objects created afterwards are not found, which is why each command makes
        // its own instance.
        if (!m_gathered) {
            m_gathered = true;
            for (int32_t i = 0; g_slotObjects.m_slots != nullptr && i < g_slotObjects.m_capacity; ++i)
                if (ZTObjectBase* object = g_slotObjects.m_slots[i])
                    m_byAddress.emplace(reinterpret_cast<uintptr_t>(object), object);
        }
        const auto found = m_byAddress.find(address);
        return found != m_byAddress.end() ? found->second : nullptr;
    }

private:
    std::unordered_map<uint64_t, ZTObjectBase*> m_byAddress;
    bool m_gathered = false;
};

// One caller's record of the call stack.
void WriteFrameRecord(Buffer_Standard* out, const unsigned char* code, int32_t offset, ZTObjectBase* self,
                      ZTObjectBase* other, RValue* args, int32_t argCount, ZTObjectBase* locals)
{
    // The code address is sent as a plain number that identifies the code block; the bytes behind
    // it are not.
    DebugPut64(out, reinterpret_cast<uintptr_t>(code));
    DebugPut32(out, uint32_t(offset));
    VM::WriteInstanceID(out, self);
    VM::WriteInstanceID(out, other);
    // Without an argument array the count has to be 0, both for the word sent and for the loop
    // that indexes args.
    if (args == nullptr || argCount < 0) argCount = 0;
    DebugPut32(out, uint32_t(argCount));
    for (int32_t i = 0; i < argCount; ++i) VM::WriteRValueToBuffer(&args[i], out);
    VM::GetLocalVariables(out, locals, true);
}

// The call frames held inside one run's stack, innermost first; returns how many were written.
uint32_t WriteRunFrames(Buffer_Standard* out, const VMExec* run)
{
    // A run without a stack or frame pointer has no frames to walk and adds none to the caller's
    // total.
    if (run->pBP == nullptr || run->pStack == nullptr) return 0;
    const unsigned char* bp = run->pBP;
    ZTObjectBase* self = run->pSelf;
    ZTObjectBase* other = run->pOther;
    uint32_t written = 0;
    for (int step = 0; step <= run->retCount && written < uint32_t(kFramesPerExec); ++step) {
        const auto* frame = reinterpret_cast<const VMCallFrame*>(bp);
        // Each frame is checked before its links are used. On a mismatch the walk stops and
        // returns the number already written, so the count sent by WriteCallStack still matches
        // the records.
        if (frame->marker != VM_FRAME_MARKER) {
            ZTAssertFailed("call frame marker", __FILE__, __LINE__);
            return written;
        }
        // A base frame has no caller inside this run.
        if (frame->callerBuffer == nullptr) break;
        // self and other begin as the run's own pair and are carried from one step to the next, so
        // the frames have to be visited in order from the innermost outwards.
        VM_CallerScope(frame, self, other);
        WriteFrameRecord(out, frame->callerBuffer->m_pCode, frame->returnOffset, self, other, VM_CallerArgs(frame),
                         VM_CallerArgCount(frame), frame->callerLocals);
        ++written;
        bp = VM_CallerFrame(frame);
        if (bp == nullptr) break;
    }
    return written;
}

// Callback for GR_Surface_ForEach; the context is the reply buffer that Debug_WriteSurfaceIds
// passes in.
void WriteSurfaceEntry(const RSurface* surface, void* context)
{
    auto* out = static_cast<Buffer_Standard*>(context);
    DebugPut32(out, uint32_t(surface->id));
    DebugPut32(out, uint32_t(surface->textureId));
}

}  // namespace

// ---------------------------------------------------------------------------
// Words and texts

void DebugPut32(Buffer_Standard* out, uint32_t value) { out->Write(&value, 4, 1); }
void DebugPut64(Buffer_Standard* out, uint64_t value) { out->Write(&value, 8, 1); }
bool DebugGet32(Buffer_Standard* in, uint32_t& value)
{
    // Cleared first because several callers ignore the result and go on with the value, which is
    // then 0 if the read brought nothing.
    value = 0;
    return in->Read(&value, 4, 1) == 4;
}
bool DebugGet64(Buffer_Standard* in, uint64_t& value)
{
    value = 0;
    return in->Read(&value, 8, 1) == 8;
}

// Remembers where the placeholder begins and then writes it as 0. If Fill is not called, that 0
// remains and reads as an empty section, which the early returns in this file rely on.
DebugCountLater::DebugCountLater(Buffer_Standard* out) : m_pOut(out), m_at(out->Tell()) { DebugPut32(out, 0); }

void DebugCountLater::Fill(uint32_t count)
{
    // The end position is saved and restored so that later writes append. With the count at 100
    // and entries up to 160, Fill overwrites bytes 100 to 103 and goes back to 160.
    const int end = m_pOut->Tell();
    m_pOut->Seek(eBuffer_Start, m_at);
    DebugPut32(m_pOut, count);
    m_pOut->Seek(eBuffer_Start, end);
}

void WriteString(Buffer_Standard* out, const char* text)
{
    // A null pointer is sent as visible text, so the reader needs no special case for it.
    if (text == nullptr) text = "<null>";
    const size_t length = std::strlen(text);
    // The length includes the terminating zero: "abc" is sent as 4 followed by four bytes.
    DebugPut32(out, uint32_t(length + 1));
    out->Write(text, int(length) + 1, 1);
}

void WriteStringTruncated(Buffer_Standard* out, const char* text)
{
    if (text == nullptr) text = "<null>";
    const size_t length = std::strlen(text);
    // A text of 255 characters still goes out whole as 256 bytes. One of 256 or more is cut to its
    // first 255 characters plus a zero, again 256 bytes.
    if (length < size_t(kLongestTruncated)) {
        WriteString(out, text);
        return;
    }
    DebugPut32(out, kLongestTruncated);
    out->Write(text, kLongestTruncated - 1, 1);
    const char zero = 0;
    out->Write(&zero, 1, 1);
}

char* ReadString(Buffer_Standard* in)
{
    uint32_t length = 0;
    // The length is compared with what is left in the request before memory is allocated, so an
    // oversized length gives null instead of a huge block. Zero is refused too, since the
    // terminator below needs at least one byte.
    if (!DebugGet32(in, length) || length == 0 || int64_t(length) > in->BytesLeft()) return nullptr;
    auto* text = static_cast<char*>(MemoryManager::Alloc(length, __FILE__, __LINE__, false));
    in->Read(text, int(length), 1);
    // Overwrites the last byte, which makes the text terminated even if the sender left the zero
    // out; in that case its last character is lost. The caller owns the block and releases it with
    // MemoryManager::Free.
    text[length - 1] = 0;
    return text;
}

uint32_t Debug_ReadItemCount(Buffer_Standard* request, Buffer_Standard* reply, int itemSize)
{
    uint32_t asked = 0;
    DebugGet32(request, asked);
    // Limits the count to the items the request can still hold: 1000 asked with 120 bytes left and
    // 12 bytes per item gives 10. A count with the top bit set is negative as a signed number and
    // gives 0. The reduced count is what the reply carries, so the reader knows how many answers
    // to expect.
    const int64_t fits = request->BytesLeft() / itemSize;
    const uint32_t count = int32_t(asked) <= 0 ? 0 : uint32_t(std::min<int64_t>(asked, fits));
    DebugPut32(reply, count);
    return count;
}

bool Debug_IsLiveObject(uint64_t address) { return LiveObjectAt(address) != nullptr; }

bool Debug_IsLiveArray(uint64_t address)
{
    ZTObjectBase* object = LiveObjectAt(address);
    // The kind is read only after the address has been found in the slot table.
    return object != nullptr && object->m_kind == OBJECT_KIND_ARRAY;
}

// ---------------------------------------------------------------------------
// Values and variables

void VM::WriteRValueToBuffer(RValue* value, Buffer_Standard* out)
{
    // The kind word goes out unmasked, while the payload is chosen by the masked kind. A real
    // therefore takes 4 + 8 bytes, an int32 4 + 4 and an object 4 + 8 + 4.
    DebugPut32(out, value->kind);
    switch (value->kind & MASK_KIND_RVALUE) {
    case VALUE_REAL:
    case VALUE_BOOL: PutF64(out, value->val); break;
    case VALUE_STRING:
        // A missing string object reaches WriteString as null and is sent as "<null>".
        WriteString(out, value->pRefString != nullptr ? value->pRefString->get() : nullptr);
        break;
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF: DebugPut64(out, uint64_t(value->v64)); break;
    case VALUE_OBJECT:
        DebugPut64(out, reinterpret_cast<uintptr_t>(value->pObj));
        // The object's own kind follows its address; a null object sends 0 for both.
        DebugPut32(out, uint32_t(value->pObj != nullptr ? value->pObj->m_kind : 0));
        break;
    case VALUE_INT32: DebugPut32(out, uint32_t(value->v32)); break;
    // Kinds without a case, undefined and unset among them, consist of the kind word alone.
    default: break;
    }
}

void VM::WriteInstanceID(Buffer_Standard* out, ZTObjectBase* object)
{
    // Instances take one word, their id. Anything else sends kNoId and then a full value: the
    // object itself, or an unset value when there is none.
    if (object != nullptr && object->m_kind == OBJECT_KIND_INSTANCE) {
        DebugPut32(out, uint32_t(static_cast<CInstance*>(object)->m_ID));
        return;
    }
    DebugPut32(out, kNoId);
    RValue value;
    if (object != nullptr) {
        value.pObj = object;
        value.flags = 0;
        value.kind = VALUE_OBJECT;
    } else {
        value.v64 = 0;
        value.flags = 0;
        value.kind = VALUE_UNSET;
    }
    WriteRValueToBuffer(&value, out);
}

void VM::GetLocalVariables(Buffer_Standard* out, ZTObjectBase* locals, bool withEntries)
{
    DebugCountLater count(out);
    if (!withEntries || locals == nullptr) return;
    uint32_t n = 0;
    // Unlike the other variable sections, this one does not filter out unset entries.
    ForEachVariable(locals, [&](int id, RValue* value) {
        DebugPut32(out, uint32_t(id));
        WriteRValueToBuffer(value, out);
        ++n;
    });
    count.Fill(n);
}

void VM::GetInstanceVariables(Buffer_Standard* out, ZTObjectBase* object, bool withEntries)
{
    DebugCountLater count(out);
    if (!withEntries || object == nullptr) return;
    uint32_t n = 0;
    ForEachVariable(object, [&](int id, RValue* value) {
        if (IsUnset(value)) return;
        // An id below the limit is sent as it is. From the limit upwards kNoId comes first,
        // telling the reader that a name string stands where the number would be.
        if (id < g_DebugVarNamesInst_Max) {
            DebugPut32(out, uint32_t(id));
        } else {
            DebugPut32(out, kNoId);
            WriteString(out, Code_Variable_Find_Name(-1, id));
        }
        WriteRValueToBuffer(value, out);
        ++n;
    });
    count.Fill(n);
}

void VM::GetObjectBaseVariables(Buffer_Standard* out, ZTObjectBase* object, bool withEntries)
{
    DebugCountLater count(out);
    if (!withEntries || object == nullptr) return;
    uint32_t n = 0;
    // Walks from the object up its prototype chain, nearest link first, so a name present on two
    // links is sent twice, the nearer one before the other.
    for (ZTObjectBase* link = object; link != nullptr; link = link->m_pPrototype) {
        // The shared instance prototype is left out, but the walk carries on with the links behind
        // it.
        if (link == g_pInstancePrototype) continue;
        if (link->m_class != nullptr && std::strcmp(link->m_class, "[[Method]]") == 0) continue;
        ForEachVariable(link, [&](int id, RValue* value) {
            if (IsUnset(value)) return;
            WriteString(out, Code_Variable_Find_Name(-1, id));
            if ((value->kind & MASK_KIND_RVALUE) == VALUE_UNDEFINED) {
                WriteRValueToBuffer(value, out);
            } else {
                // Accessors give their current value.
                RValue current;
                SetUndefined(&current);
                // The name has already been written, so a value must follow in every case; when
                // the read fails, undefined is sent to keep the entry complete.
                if (GET_RValue(&current, value, link, ARRAY_INDEX_NO_INDEX, false, false)) {
                    WriteRValueToBuffer(&current, out);
                } else {
                    RValue none;
                    SetUndefined(&none);
                    WriteRValueToBuffer(&none, out);
                }
                FREE_RValue(&current);
            }
            ++n;
        });
    }
    count.Fill(n);
}

void VM::GetGlobalVariables(Buffer_Standard* out, bool withEntries)
{
    DebugCountLater count(out);
    if (!withEntries || g_pGlobal == nullptr) return;
    uint32_t n = 0;
    ForEachVariable(g_pGlobal, [&](int id, RValue* value) {
        // Ids below the base would wrap around in the subtraction below, so they are dropped
        // together with the unset ones.
        if (IsUnset(value) || id < VARIABLE_ID_INSTANCE_BASE) return;
        // Null objects, script references and collector proxies are not listed, nor are they
        // counted.
        if ((value->kind & MASK_KIND_RVALUE) == VALUE_OBJECT &&
            (value->pObj == nullptr || value->pObj->m_kind == OBJECT_KIND_SCRIPTREF ||
             value->pObj->m_kind == OBJECT_KIND_GCPROXY))
            return;
        // Globals are numbered from 0 on the wire: the id VARIABLE_ID_INSTANCE_BASE + 5 is sent as
        // 5.
        DebugPut32(out, uint32_t(id - VARIABLE_ID_INSTANCE_BASE));
        WriteRValueToBuffer(value, out);
        ++n;
    });
    count.Fill(n);
}

// ---------------------------------------------------------------------------
// Instances

void VM::WriteInstanceBuiltInVariables(Buffer_Standard* out, CInstance* instance)
{
    // Nothing is written for a null instance, so a caller has to check before it announces a
    // record, as Debug_GetInstances and GetRuntimeState do.
    if (instance == nullptr) {
        ZTAssertFailed("instance != nullptr", __FILE__, __LINE__);
        return;
    }
    DebugPut32(out, uint32_t(instance->m_ID));
    DebugPut32(out, uint32_t(instance->m_ObjectIndex));
    const float head[] = {instance->m_x,       instance->m_y,      instance->m_direction, instance->m_friction,
                          instance->m_gravity, instance->m_gravityDirection, instance->m_hspeed, instance->m_vspeed,
                          instance->m_speed,   instance->m_xprevious,        instance->m_yprevious};
    // The array fixes the order of these eleven floats on the wire; reordering it shifts their
    // meaning for the reader.
    for (float f : head) PutF32(out, f);
    DebugPut32(out, uint32_t(instance->m_SpriteIndex));
    PutF32(out, instance->m_imageAlpha);
    PutF32(out, instance->m_imageAngle);
    DebugPut32(out, instance->m_imageBlend);
    PutF32(out, instance->GetImageIndex());
    DebugPut32(out, uint32_t(instance->GetImageNumber()));
    PutF32(out, instance->m_imageSpeed);
    PutF32(out, instance->m_imageScaleX);
    PutF32(out, instance->m_imageScaleY);
    // Every negative alarm value is sent as the same all-ones word.
    for (int32_t alarm : instance->m_alarm) DebugPut32(out, alarm < 0 ? kNoId : uint32_t(alarm));

    const CPathAndTimeline* pt = instance->m_pPathAndTimeline;
    // Both branches write seven words, so the fields after them keep their position whether or not
    // the instance has path data.
    if (pt != nullptr) {
        DebugPut32(out, uint32_t(pt->m_pathIndex));
        PutF32(out, pt->m_pathPosition);
        PutF32(out, pt->m_pathPositionPrevious);
        DebugPut32(out, uint32_t(pt->m_pathEndAction));
        PutF32(out, pt->m_pathScale);
        PutF32(out, pt->m_pathSpeed);
        PutF32(out, pt->m_pathOrientation);
    } else {
        DebugPut32(out, kNoId);
        for (int i = 0; i < 6; ++i) DebugPut32(out, 0);
    }
    PutF32(out, instance->m_xstart);
    PutF32(out, instance->m_ystart);
    PutFlag(out, (instance->m_instFlags & INSTANCE_FLAG_PERSISTENT) != 0);
    PutF32(out, instance->m_depth);
    PutFlag(out, (instance->m_instFlags & INSTANCE_FLAG_VISIBLE) != 0);
    DebugPut32(out, uint32_t(instance->m_MaskIndex));
    PutFlag(out, (instance->m_instFlags & INSTANCE_FLAG_SOLID) != 0);
    // The box is computed lazily; without this step the four edges below could belong to an
    // earlier position or scale.
    if ((instance->m_instFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) instance->Compute_BoundingBox(true);
    PutF32(out, instance->m_bboxTop);
    PutF32(out, instance->m_bboxBottom);
    PutF32(out, instance->m_bboxLeft);
    PutF32(out, instance->m_bboxRight);
    // Size and origin are sent after scaling, so a sprite 32 wide at scale 2 is reported as 64.
    // Without a sprite four zero words fill the same space.
    if (const CSprite* sprite = Sprite_Data(instance->m_SpriteIndex)) {
        PutF32(out, float(sprite->GetWidth()) * instance->m_imageScaleX);
        PutF32(out, float(sprite->GetHeight()) * instance->m_imageScaleY);
        PutF32(out, float(sprite->GetXOrigin()) * instance->m_imageScaleX);
        PutF32(out, float(sprite->m_yOrigin) * instance->m_imageScaleY);
    } else {
        for (int i = 0; i < 4; ++i) DebugPut32(out, 0);
    }
    WritePhysics(out, instance);
    if (pt != nullptr) {
        DebugPut32(out, uint32_t(pt->m_timelineIndex));
        PutFlag(out, (instance->m_instFlags & INSTANCE_FLAG_TIMELINE_RUNNING) != 0);
        PutF32(out, pt->m_timelineSpeed);
        PutF32(out, pt->m_timelinePosition);
    } else {
        DebugPut32(out, kNoId);
        // The running flag lives in the instance's own flags, so it is available even without path
        // and timeline data.
        PutFlag(out, (instance->m_instFlags & INSTANCE_FLAG_TIMELINE_RUNNING) != 0);
        PutF32(out, -1.0f);
        PutF32(out, -1.0f);
    }
    PutFlag(out, (instance->m_instFlags & INSTANCE_FLAG_TIMELINE_LOOP) != 0);
    // This field exists only in one mode, so the position of everything after it depends on
    // g_isVarnel.
    if (g_isVarnel) PutF32(out, float(instance->m_layerID));
    WriteBuiltInValue(out, instance, "sequence_instance");
    // The variable section has its own count and therefore can close the record of otherwise
    // mostly fixed fields.
    GetInstanceVariables(out, instance, true);
}

void VM::GetAllInstanceIDs(Buffer_Standard* out, bool withEntries)
{
    DebugCountLater count(out);
    if (!withEntries || g_pRunRoomInstances == nullptr) return;
    uint32_t n = 0;
    // Only the room's active list is walked; instances outside it do not appear.
    for (CInstance* i = g_pRunRoomInstances->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
        DebugPut32(out, uint32_t(i->m_ID));
        DebugPut32(out, uint32_t(i->m_ObjectIndex));
        ++n;
    }
    count.Fill(n);
}

// ---------------------------------------------------------------------------
// Call stack and running state

void VM::WriteCallStack(Buffer_Standard* out, VMExec* exec, bool withFrames)
{
    // A lone kNoId stands for the whole section, which keeps "not requested" distinct from a call
    // with 0 arguments.
    if (!withFrames) {
        DebugPut32(out, kNoId);
        return;
    }
    // The current call's arguments come first; a missing array or a count below 1 is sent as 0
    // arguments.
    const int32_t argCount = Argument != nullptr && g_ArgumentCount > 0 ? g_ArgumentCount : 0;
    DebugPut32(out, uint32_t(argCount));
    for (int32_t i = 0; i < argCount; ++i) WriteRValueToBuffer(&Argument[i], out);
    DebugCountLater count(out);
    uint32_t frames = 0;
    for (const VMExec* run = exec; run != nullptr; run = run->pCaller) {
        // The run that is executing now gets no record of its own here, since GetRuntimeState has
        // already written its position and scope. Each calling run gets one, followed by the
        // frames inside it. With two frames in the current run and one in its caller, the total is
        // 2 + 1 + 1 = 4.
        if (run != exec) {
            WriteFrameRecord(out, run->pBuffer, run->offs, run->pSelf, run->pOther, VM_RunArgs(run), VM_RunArgCount(run),
                             run->pLocals);
            ++frames;
        }
        frames += WriteRunFrames(out, run);
    }
    count.Fill(frames);
}

void VM::WriteRenderStates(Buffer_Standard* out, bool withStates)
{
    if (withStates) {
        DebugPut32(out, kRenderStateWords);
        g_States.WriteStatesToBuffer(out);
        DebugPut32(out, Draw_Color);
        DebugPut32(out, uint32_t(Draw_Alpha));
    }
    DebugPut32(out, 0);
}

void Debug_WriteSurfaceIds(Buffer_Standard* out, bool withEntries)
{
    // Both counts are reserved before any entry, so the layout is texture count, surface count,
    // texture indices and then surface pairs.
    DebugCountLater textures(out);
    DebugCountLater surfaces(out);
    if (!withEntries) return;
    uint32_t n = 0;
    for (int32_t i = 0; i < tex_numb && tex_textures.items != nullptr; ++i) {
        const TextureTableEntry* entry = tex_textures.items[i];
        // Empty table slots are skipped, and the index i is sent rather than a running number, so
        // gaps in the ids are normal.
        if (entry == nullptr || entry->texture == nullptr) continue;
        DebugPut32(out, uint32_t(i));
        ++n;
    }
    textures.Fill(n);
    GR_Surface_ForEach(WriteSurfaceEntry, out);
    surfaces.Fill(uint32_t(GR_Surface_Count()));
}

void Debug_WriteErrorMessage(Buffer_Standard* out)
{
    // No pending message is sent as an empty text, not as the "<null>" that WriteString would
    // produce.
    WriteString(out, g_pszDebuggerErrorMsg != nullptr ? g_pszDebuggerErrorMsg : "");
    // Forgetting the pointer makes each message go out in one reply only.
    g_pszDebuggerErrorMsg = nullptr;
}

void VM::GetRuntimeState(Buffer_Standard* out, int flags)
{
    // The flag bits select what is filled in: 0x10 locals, 0x20 built-in variables of self, 0x40
    // call stack, 0x8 globals, 0x1 instance ids, 0x2 render states and 0x4 surfaces. Sections that
    // were not asked for still leave a word, so the reader can step over them.
    if (VMExec* exec = g_pCurrentExec) {
        DebugPut64(out, reinterpret_cast<uintptr_t>(exec->pBuffer));
        DebugPut32(out, uint32_t(exec->offs));
        WriteInstanceID(out, exec->pSelf);
        WriteInstanceID(out, exec->pOther);
        GetLocalVariables(out, exec->pLocals, (flags & 0x10) != 0);
        // The built-in fields exist only on instances, so the kind is tested before the cast, and
        // the word before them says whether a record follows.
        if ((flags & 0x20) != 0 && exec->pSelf != nullptr && exec->pSelf->m_kind == OBJECT_KIND_INSTANCE) {
            DebugPut32(out, 1);
            WriteInstanceBuiltInVariables(out, static_cast<CInstance*>(exec->pSelf));
        } else {
            DebugPut32(out, 0);
        }
        WriteCallStack(out, exec, (flags & 0x40) != 0);
    } else {
        // All ones in place of the code address means nothing is executing; the sections about
        // scope and call stack are then absent.
        DebugPut64(out, ~uint64_t{0});
    }
    GetGlobalVariables(out, (flags & 0x8) != 0);
    Debug_WriteOutput(out);
    GetStructureCounts(out);
    GetAllInstanceIDs(out, (flags & 0x1) != 0);
    WriteRenderStates(out, (flags & 0x2) != 0);
    Debug_WriteSurfaceIds(out, (flags & 0x4) != 0);
    Debug_WriteErrorMessage(out);
}

void VM::GetRuntimeStateRealtime(Buffer_Standard* out, int flags)
{
    // The subset for a running program: it leaves out the code position, call stack, output,
    // render states, surfaces and error text.
    GetGlobalVariables(out, (flags & 0x8) != 0);
    GetStructureCounts(out);
    GetAllInstanceIDs(out, (flags & 0x1) != 0);
}

// ---------------------------------------------------------------------------
// Commands

void Debug_GetInstances(Buffer_Standard* request, Buffer_Standard* reply)
{
    const uint32_t count = Debug_ReadItemCount(request, reply, 4);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t id = 0;
        DebugGet32(request, id);
        DebugPut32(reply, id);
        // The id is echoed before the lookup, so an unknown one still gets an answer: the id and a
        // 0.
        CInstance* instance = CInstance::ms_ID2Instance.Find(int(id));
        if (instance == nullptr) {
            DebugPut32(reply, 0);
            continue;
        }
        DebugPut32(reply, 1);
        VM::WriteInstanceBuiltInVariables(reply, instance);
    }
}

void Debug_GetJSInstances(Buffer_Standard* request, Buffer_Standard* reply)
{
    const uint32_t count = Debug_ReadItemCount(request, reply, 8);
    // Shared by all items, so the slot table is scanned once for the whole request.
    LiveObjects live;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t address = 0;
        DebugGet64(request, address);
        DebugPut64(reply, address);
        // Only an address that names a live object is read.
        ZTObjectBase* object = live.At(address);
        if (object == nullptr) {
            DebugPut32(reply, 0);
            continue;
        }
        DebugPut32(reply, 1);
        VM::GetObjectBaseVariables(reply, object, true);
    }
}

void Debug_GetWatches(Buffer_Standard* request, Buffer_Standard* reply)
{
    uint32_t asked = 0;
    DebugGet32(request, asked);
    // A watch is at least its id and a snippet's fixed words.
    const uint32_t count = std::min<uint32_t>(asked, uint32_t(request->BytesLeft() / 8));
    DebugCountLater written(reply);
    uint32_t n = 0;
    for (; n < count; ++n) {
        uint32_t id = 0;
        // Leaving before the increment keeps n equal to the number of answers written, which is
        // the count filled in at the end.
        if (!DebugGet32(request, id)) break;
        SDebugSnippet snippet;
        int64_t consumed = 0;
        // Taken after the id has been read, so it points at the snippet itself; the consumed
        // length then moves the request on to the next watch.
        const uint8_t* at = request->GetData() + request->Tell();
        RValue value;
        SetUndefined(&value);
        if (ReadDebugSnippet(at, request->BytesLeft(), true, snippet, &consumed)) {
            request->Seek(eBuffer_Start, request->Tell() + int(consumed));
            RunDebugSnippet(snippet, &value);
            // Only a snippet that was read successfully is run and released.
            FreeDebugSnippet(snippet);
        } else {
            // The rest of the request cannot be read past a watch that does not fit.
            request->Seek(eBuffer_Start, request->GetSize());
            // The failed watch still gets its id and this text as an answer and is counted. The
            // next turn finds no id to read and ends the loop.
            ZTCreateString(&value, "Unable to evaluate");
        }
        DebugPut32(reply, id);
        VM::WriteRValueToBuffer(&value, reply);
        FREE_RValue(&value);
    }
    written.Fill(n);
}

void Debug_GetUpdate(Buffer_Standard* request, Buffer_Standard* reply)
{
    uint32_t flags = 0;
    DebugGet32(request, flags);
    // Tells the reader which of the two layouts follows: the short one while the program runs, or
    // memory figures and the full state while it is paused.
    DebugPut32(reply, Run_Paused ? 1 : 0);
    if (!Run_Paused) {
        VM::GetRuntimeStateRealtime(reply, int(flags));
        return;
    }
    Debug_WriteMemoryFigures(reply);
    VM::GetRuntimeState(reply, int(flags));
}

void Debug_GetArrays(Buffer_Standard* request, Buffer_Standard* reply)
{
    // An item is an 8-byte address and a 4-byte word. The word has no effect on the answer but
    // must be read to reach the next item.
    const uint32_t count = Debug_ReadItemCount(request, reply, 12);
    LiveObjects live;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t address = 0;
        uint32_t unused = 0;
        DebugGet64(request, address);
        DebugGet32(request, unused);
        DebugPut64(reply, address);
        // Only an address that names a live array is read; others have no elements.
        ZTObjectBase* object = live.At(address);
        auto* array = object != nullptr && object->m_kind == OBJECT_KIND_ARRAY
                          ? static_cast<RefDynamicArrayOfRValue*>(object)
                          : nullptr;
        // An unknown address, an object of another kind and an array without storage all end up
        // with length 0, which sends three zero words and no elements.
        const int32_t length = array != nullptr && array->m_Array != nullptr ? array->m_length : 0;
        DebugPut32(reply, uint32_t(length));
        DebugPut32(reply, 0);
        DebugPut32(reply, uint32_t(length));
        for (int32_t k = 0; k < length; ++k) VM::WriteRValueToBuffer(&array->m_Array[k], reply);
    }
}
