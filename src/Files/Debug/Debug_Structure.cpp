// The game's structure as the debugger learns it on connecting: bytecode
// buffers with their addresses, objects and their events, scripts, built-in
// function and instance-variable names, creation code and timelines; and the
// debug data file as it was loaded.
#include "Files/Debug/Debug_Structure.h"

#include "Files/Base/Common.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Debug/Debug_Dumps.h"
#include "Files/Debug/Debugger.h"
#include "Files/Networking/ztSocket.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Script/Script_Main.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Platform/Hash.h"

namespace {

constexpr uint32_t kStructureVersion = 17;
// The platform code of this build, as the debugger numbers platforms.
constexpr uint32_t kStructurePlatformCode = 1;
// Stands in for a code index when there is no code. No buffer address follows it, so a reader has
// to test this word before reading on.
constexpr uint32_t kNoCode = 0xFFFFFFFFu;
// Event types 0 to 14 get a group each; an event whose key gives another type matches no pass in
// WriteObject and is not sent.
constexpr int kEventTypes = 15;

// Puts the first letter in the highest byte. Since words go out little-endian, the letters arrive
// reversed: Tag("VER_") is 0x5645525F and is sent as the bytes 5F 52 45 56.
constexpr uint32_t Tag(const char (&letters)[5])
{
    return uint32_t(uint8_t(letters[0])) << 24 | uint32_t(uint8_t(letters[1])) << 16 |
           uint32_t(uint8_t(letters[2])) << 8 | uint32_t(uint8_t(letters[3]));
}

// Gives 0 both for missing code and for code without a bytecode buffer, so callers may pass null.
uint64_t BufferAddress(const CCode* code)
{
    return code != nullptr && code->m_pVM != nullptr ? reinterpret_cast<uintptr_t>(code->m_pVM->m_pCode) : 0;
}

// Index and buffer address of a code entry, or the missing-code word.
void WriteCodeRef(Buffer_Standard* out, const CCode* code)
{
    if (code == nullptr) {
        // The missing case is 4 bytes long, the normal one 12: an index and a 64-bit address.
        DebugPut32(out, kNoCode);
        return;
    }
    DebugPut32(out, uint32_t(code->m_index));
    DebugPut64(out, BufferAddress(code));
}

// Writes the fixed fields, then one counted group per event type. The event map is hashed and not
// sorted by type, so it is walked once for each type, and entries inside a group come in slot
// order.
void WriteObject(Buffer_Standard* out, CObjectHV* object)
{
    DebugPut32(out, uint32_t(object->m_ObjectIndex));
    DebugPut32(out, object->m_Flags);
    DebugPut32(out, uint32_t(object->m_SpriteIndex));
    DebugPut32(out, uint32_t(object->m_MaskIndex));
    DebugPut32(out, uint32_t(object->m_Depth));
    DebugPut32(out, uint32_t(object->m_ParentIndex));
    WriteString(out, object->m_pName);
    for (int type = 0; type < kEventTypes; ++type) {
        DebugCountLater count(out);
        uint32_t n = 0;
        const CEventMap* events = object->m_pEvents;
        for (int i = 0; events != nullptr && i < events->m_curSize; ++i) {
            const auto& entry = events->m_elements[i];
            // Skips unused slots, entries without an event, and events that belong to another
            // type's group.
            if (entry.hash <= 0 || entry.v == nullptr || EventKeyType(entry.k) != type) continue;
            const CCode* code = entry.v->m_pCode;
            DebugPut32(out, uint32_t(EventKeySub(entry.k)));
            // An event without code is still listed and counted: index -1, address 0 and the name
            // "<null>".
            DebugPut32(out, uint32_t(code != nullptr ? code->m_index : -1));
            DebugPut64(out, BufferAddress(code));
            WriteString(out, code != nullptr ? code->m_pName : nullptr);
            ++n;
        }
        if (n > 0) count.Fill(n);
    }
}

// A timeline moment holds either a script or an event, and both lead to a code entry. Null comes
// back when the script, the event or its code is missing.
const CCode* MomentCode(TimeLineHandler handler)
{
    if (TimeLine_IsScript(handler)) {
        const CScript* script = Script_Data(TimeLine_ScriptIndex(handler));
        return script != nullptr ? script->m_pCode : nullptr;
    }
    const CEvent* event = TimeLine_Event(handler);
    return event != nullptr ? event->m_pCode : nullptr;
}

}  // namespace

bool DebuggerNeedsGlobalName() { return true; }

void AddVMCodeBuffers(Buffer_Standard* out)
{
    // The count comes from g_TotalCodeBlocks and not from the walk below, so the total and the
    // linked list have to agree for the reader to stay in step.
    DebugPut32(out, uint32_t(g_TotalCodeBlocks));
    int listed = 0;
    for (const CCode* code = g_pFirstCode; code != nullptr; code = code->m_pNext) {
        DebugPut32(out, uint32_t(code->m_index));
        WriteString(out, code->m_pName);
        ++listed;
    }
    // Tell() is the position in the whole reply, so the logged size includes the header and the
    // sections written before this one.
    dbg_csol->Output("%d code buffers added (%d)\n", listed, out->Tell());
}

// Walks the buckets of the object hash, so objects arrive in bucket order and each carries its own
// index. The count is filled in afterwards because nodes without an object are skipped; with no
// hash at all it is 0.
void TraverseObjects(Buffer_Standard* out)
{
    DebugCountLater count(out);
    uint32_t n = 0;
    if (g_ObjectHash != nullptr) {
        // The mask is the highest bucket index, hence the inclusive bound: a mask of 63 means 64
        // buckets.
        for (int b = 0; b <= g_ObjectHash->m_HashingMask; ++b) {
            for (HashNode<CObjectHV>* node = g_ObjectHash->m_pHashingTable[b].m_pFirst; node != nullptr;
                 node = node->m_pNext) {
                if (node->m_pObj == nullptr) continue;
                WriteObject(out, node->m_pObj);
                ++n;
            }
        }
    }
    count.Fill(n);
}

void AddScripts(Buffer_Standard* out)
{
    const int scripts = Script_Number();
    DebugPut32(out, uint32_t(scripts));
    for (int i = 0; i < scripts; ++i) {
        const CScript* script = Script_Data(i);
        const CCode* code = script != nullptr ? script->m_pCode : nullptr;
        // The test against kNoCode has to come before the top bit is masked off below, which would
        // turn it into 0x7FFFFFFF.
        if (script == nullptr || script->m_codeIndex == kNoCode || code == nullptr) {
            DebugPut32(out, kNoCode);
        } else {
            // Drops the top bit of the stored index: 0x80000005 is sent as 5.
            DebugPut32(out, script->m_codeIndex & 0x7FFFFFFFu);
            const uint64_t buffer = BufferAddress(code);
            DebugPut64(out, buffer);
            // The script's start is its entry offset added to the buffer address. Without a buffer
            // it stays 0, so a bare offset can't pass for an address.
            DebugPut64(out, buffer != 0 ? buffer + uint64_t(code->m_entry) : 0);
        }
        // The name follows in both cases, so a script without code still takes its place and
        // positions keep matching script indices.
        WriteString(out, script != nullptr ? script->m_pName : nullptr);
    }
}

void AddFunctionNames(Buffer_Standard* out)
{
    // Functions carry no id: a function's position in this list is its index in the_functions. The
    // variables below may have gaps, so each of them is sent with its id.
    DebugPut32(out, uint32_t(the_numb));
    for (int i = 0; i < the_numb; ++i) WriteString(out, the_functions[i].f_name);
    DebugCountLater count(out);
    uint32_t n = 0;
    // Slots past the used count hold no name yet; a variable added there
    // later is sent by name.
    const int slots = g_VarNamesInstance.m_Count;
    for (int i = 0; i < slots; ++i) {
        const char* name = g_VarNamesInstance.m_pItems[i];
        if (name == nullptr) continue;
        DebugPut32(out, uint32_t(VARIABLE_ID_INSTANCE_BASE + i));
        WriteString(out, name);
        ++n;
    }
    count.Fill(n);
    // Marks where the names just sent end. It uses the slot count and not n, because ids are
    // derived from slots and skipped ones still use up an id.
    g_DebugVarNamesInst_Max = VARIABLE_ID_INSTANCE_BASE + slots;
}

void AddCreationCode(Buffer_Standard* out)
{
    const int rooms = Room_Number();
    DebugPut32(out, uint32_t(rooms));
    // Runs on across rooms and is not reset for each one: g_ppDebugInstNames is a single list for
    // the creation code of instances in all rooms.
    int nextName = 0;
    for (int r = 0; r < rooms; ++r) {
        CRoom* room = Room_Data(r);
        WriteString(out, Room_Name(r));
        WriteCodeRef(out, room != nullptr ? room->m_pCreationCode : nullptr);
        DebugCountLater count(out);
        uint32_t n = 0;
        void* table = room != nullptr ? room->m_pStoredInstances : nullptr;
        const int64_t stored = CRoomStore<ZTRoomInstance>::Count(table);
        for (int64_t i = 0; i < stored; ++i) {
            const ZTRoomInstance* placed = CRoomStore<ZTRoomInstance>::At(table, i);
            // Instances with a negative id, and below those without creation code, are left out
            // before a name is taken, so they don't shift the names of later ones.
            if (placed == nullptr || placed->id < 0) continue;
            const CCode* code = Code_GetEntry(placed->creationCode);
            if (code == nullptr) continue;
            DebugPut32(out, uint32_t(code->m_index));
            DebugPut64(out, BufferAddress(code));
            const char* name = g_ppDebugInstNames != nullptr && nextName < g_DebugInstNameCount
                                   ? g_ppDebugInstNames[nextName]
                                   : nullptr;
            // Advances even when the list has run out; such instances are then sent with the name
            // "<null>".
            ++nextName;
            WriteString(out, name);
            DebugPut32(out, uint32_t(placed->id));
            ++n;
        }
        count.Fill(n);
    }
}

void AddTimelineCode(Buffer_Standard* out)
{
    const int timelines = TimeLine_Number();
    DebugPut32(out, uint32_t(timelines));
    for (int t = 0; t < timelines; ++t) {
        WriteString(out, TimeLine_Name(t));
        const CTimeLine* timeline = TimeLine_Data(t);
        // A missing timeline counts as 0 moments, which also keeps the loop below from using the
        // null pointer.
        const int moments = timeline != nullptr ? timeline->GetCount() : 0;
        DebugPut32(out, uint32_t(moments));
        for (int m = 0; m < moments; ++m) {
            const CCode* code = MomentCode(timeline->GetEvent(m));
            DebugPut32(out, uint32_t(timeline->GetStep(m)));
            // A moment without code keeps its step and is sent with index -1 and address 0, so the
            // count above holds.
            DebugPut32(out, uint32_t(code != nullptr ? code->m_index : -1));
            DebugPut64(out, BufferAddress(code));
        }
    }
}

void Debug_SendGameStructure(DbgSocket* socket, Buffer_Standard* reply)
{
    // The buffer is reused between replies, so writing starts over at the front; Debug_SendReply
    // takes the length from the final position, and older bytes beyond it are not sent.
    reply->Seek(eBuffer_Start, 0);
    DebugPut32(reply, kDebugReplyMagic);
    // Holds the place of the total length at offset 4, which Debug_SendReply fills in.
    DebugPut32(reply, 0);
    DebugPut32(reply, uint32_t(eNC_GameStructure));
    DebugPut32(reply, Tag("VER_"));
    DebugPut32(reply, kStructureVersion);
    DebugPut32(reply, kStructurePlatformCode);
    DebugPut32(reply, Tag("CODE"));
    AddVMCodeBuffers(reply);
    DebugPut32(reply, Tag("OBJ_"));
    TraverseObjects(reply);
    DebugPut32(reply, Tag("SCRT"));
    AddScripts(reply);
    DebugPut32(reply, Tag("FUNC"));
    AddFunctionNames(reply);
    DebugPut32(reply, Tag("CCOD"));
    AddCreationCode(reply);
    DebugPut32(reply, Tag("TMLN"));
    AddTimelineCode(reply);
    Debug_SendReply(socket, reply);
}

// Unlike the other replies, this one has no command word: the file's bytes start at offset 8,
// right after the magic and the length. With no file loaded a single zero word takes their place,
// giving a reply of 12 bytes.
void Debug_SendZTDebug(DbgSocket* socket, Buffer_Standard* reply)
{
    reply->Seek(eBuffer_Start, 0);
    DebugPut32(reply, kDebugReplyMagic);
    DebugPut32(reply, 0);
    if (g_pDebugFile != nullptr && g_DebugFileSize > 0) reply->Write(g_pDebugFile, g_DebugFileSize, 1);
    else DebugPut32(reply, 0);
    dbg_csol->Output("Debug_SendZTDebug: packet size %d\n", reply->Tell());
    Debug_SendReply(socket, reply);
}
