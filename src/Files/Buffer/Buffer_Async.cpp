// Asynchronous buffer saves and loads: pending parts, groups and their
// options, the queued requests and their file work.
#include "Files/Buffer/Buffer_Async.h"

#include <cstring>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Result.h"
#include "Files/IO/LoadSave.h"
#include "macos/Mac_Paths.h"

// The script calls add parts to these lists and KickAsyncBuffer empties them. A single call fills
// and clears its list in one go; parts stay here between calls only while a group is open.
SAsyncBuffer* g_pAsyncSaveBuffers = nullptr;
SAsyncBuffer* g_pAsyncLoadBuffers = nullptr;
SAsyncBuffer* g_pAsyncDeleteBuffers = nullptr;
char* g_pAsyncGroup = nullptr;
SAsyncGroupOptions g_AsyncGroupOptions;

namespace {

constexpr int kSaveLoadEvent = 72;

// Frees a whole chain, so no other list may still point into it. The next pointer is read first
// because the node that holds it is deleted in the same step.
void FreeParts(SAsyncBuffer* part)
{
    while (part != nullptr) {
        SAsyncBuffer* next = part->m_pNext;
        ZTFree(part->m_pFilename);
        ZTFree(part->m_pData);
        delete part;
        part = next;
    }
}

// Puts the new part at the front of the list. The name is copied, a null one becoming an empty
// text, but data is taken over as it is and is freed later by FreeParts.
SAsyncBuffer* Push(SAsyncBuffer*& list, const char* name, int bufferId, uint8_t* data, int size, int offset)
{
    auto* part = new SAsyncBuffer{list, bufferId, ZTStrDup(name != nullptr ? name : ""), data, size, offset};
    list = part;
    return part;
}

// Drops the buffer user a queued load added.
void ReleaseUser(int id)
{
    // The load stored only an index, and the buffer behind it is looked up again once the work is
    // over. An index that no longer leads to a buffer is logged and skipped, so the event is still
    // built.
    if (id < 0 || id >= BufferManager_GetBufferCount()) {
        dbg_csol->Output("Attempting to dec buffer ref count on buffer with invalid index %d\n", id);
        return;
    }
    IBuffer* buffer = GetIBuffer(id);
    if (buffer == nullptr) {
        dbg_csol->Output("Attempting to dec buffer ref count on buffer that doesn't exist index: %d\n", id);
        return;
    }
    if (buffer->m_UserCount <= 0) dbg_csol->Output("Decrementing buffer ref count to less than zero\n");
    --buffer->m_UserCount;
}

// The whole file of a name: from the save area when it is there, else from the bundle.
char* ReadEither(const std::string& name, int* length)
{
    // A saved file hides a bundled one of the same name. The choice rests on existence alone: if
    // the saved file is there but cannot be read, the bundle is not tried.
    if (LoadSave::SaveFileExists(name.c_str())) return LoadSave::ReadSaveFile(name.c_str(), length);
    return LoadSave::ReadBundleFile(name.c_str(), length);
}

// A null text always clears the field. An empty text is stored as an empty copy, or clears the
// field as well when emptyLeavesNone is set, as it is for the title ids and fingerprints.
void ReplaceText(char*& field, const char* text, bool emptyLeavesNone)
{
    ZTFree(field);
    field = text != nullptr && !(emptyLeavesNone && text[0] == '\0') ? ZTStrDup(text) : nullptr;
}

// "temprloc" names a folder that later saves may use; only folders inside
// the save area are admitted, so a script cannot open the rest of the disk to writes.
void AdmitSaveFolder(const char* folder)
{
    const std::string path = LoadSave::SavePath(folder);
    const std::string save = GetSavePrePend();
    // The second test admits the save folder itself when its path comes without the closing slash.
    // With a save area of "/s/", "/s/a" passes by its prefix and "/s" by the second test, while
    // "/sb" passes neither.
    const bool inside = !path.empty() && (path.compare(0, save.size(), save) == 0 || path + "/" == save);
    if (!inside) {
        dbg_csol->Output("temprloc: %s is not a folder of the save area\n", folder != nullptr ? folder : "");
        return;
    }
    AddToWhiteList(&g_pSaveWhitelist, path.c_str(), true);
}

// The buffer of a new part, or null after the error: a request holds saves
// or loads, never both, and pending parts of the other kind are refused.
IBuffer* PartBuffer(RValue* args, SAsyncBuffer* otherKind)
{
    // This can only trigger inside an open group, since a call outside one hands its part to a
    // request at once and leaves the lists empty.
    if (otherKind != nullptr || g_pAsyncDeleteBuffers != nullptr) {
        ZTError("mixing async save and loads in the same group");
        return nullptr;
    }
    const int id = ZTGetInt32(args, 0);
    IBuffer* buffer = GetIBuffer(id);
    if (buffer == nullptr) ZTError("Illegal Buffer Index %d", id);
    return buffer;
}

}  // namespace

// ---------------------------------------------------------------------------
// Requests

ASYNC_SAVE_LOAD_REQ_CONTEXT::ASYNC_SAVE_LOAD_REQ_CONTEXT(SAsyncBuffer* parts, const char* groupName, bool save,
                                                         bool isGroup)
    : HTTP_REQ_CONTEXT(nullptr, 0, AsyncSaveLoadCreateUpdateMap, nullptr, nullptr, false),
      m_pParts(parts),
      m_pGroupName(ZTStrDup(groupName != nullptr ? groupName : "default")),
      m_bSave(save),
      m_Status(1),
      m_Error(0),
      m_bGroup(isGroup)
{
    // The file work hangs on this callback. The other one, AsyncSaveLoadCreateUpdateMap, went to
    // the base constructor and builds the event map from what Process leaves in m_Status.
    m_pPoll = Process;
}

ASYNC_SAVE_LOAD_REQ_CONTEXT::~ASYNC_SAVE_LOAD_REQ_CONTEXT()
{
    // KickAsyncBuffer cleared the global lists before it made the request, so this chain has no
    // other owner.
    FreeParts(m_pParts);
    m_pParts = nullptr;
    ZTFree(m_pGroupName);
    m_pGroupName = nullptr;
}

void ASYNC_SAVE_LOAD_REQ_CONTEXT::Process(HTTP_REQ_CONTEXT* context)
{
    // The cast holds because only this class's constructor installs Process as a poll callback.
    auto* request = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(context);
    // A further poll of a finished request must not write or load the files a second time.
    if (request->m_state == HTTP_STATE_COMPLETE) return;
    if (request->m_bSave) {
        // Each file is named by the group's folder and its own name, mapped
        // once as one name; a group the save area refuses leaves the name alone.
        const bool grouped = !LoadSave::SavePath(request->m_pGroupName).empty();
        // A failed part sets the status to 0 but does not stop the loop. If the second of three
        // files fails, the other two are still attempted and the request as a whole reports 0.
        for (SAsyncBuffer* part = request->m_pParts; part != nullptr; part = part->m_pNext) {
            const std::string name =
                grouped ? std::string(request->m_pGroupName) + "/" + part->m_pFilename : part->m_pFilename;
            if (!LoadSave::WriteFile(name.c_str(), part->m_pData, part->m_Size, nullptr)) request->m_Status = 0;
        }
    } else {
        // Up to four places are tried for each part: group folder and name in the save area, the
        // same in the bundle, then the bare name in the save area and in the bundle. For group
        // "slot1" and file "a.bin" that is "slot1/a.bin" twice, then "a.bin" twice.
        for (SAsyncBuffer* part = request->m_pParts; part != nullptr; part = part->m_pNext) {
            int length = 0;
            char* file = ReadEither(std::string(request->m_pGroupName) + "/" + part->m_pFilename, &length);
            if (file == nullptr) file = ReadEither(part->m_pFilename, &length);
            if (file == nullptr) {
                request->m_Status = 0;
                continue;
            }
            // The buffer is found again by its index, because a pointer kept since the script call
            // could have gone stale by now.
            if (IBuffer* buffer = GetIBuffer(part->m_BufferId))
                IBuffer::CopyMemoryToBuffer(buffer, reinterpret_cast<const uint8_t*>(file), length, 0, part->m_Size,
                                            part->m_Offset, true, false, false);
            ZTFree(file);
        }
    }
    // Set after failures too: the request is finished either way, and the script learns the
    // outcome from "status".
    request->m_state = HTTP_STATE_COMPLETE;
}

int AsyncSaveLoadCreateUpdateMap(HTTP_REQ_CONTEXT* context, void*, int* mapOut)
{
    auto* request = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(context);
    // Balances the user that F_BUFFER_Load_Async added for each part, and only after Process has
    // filled the buffers. Two loads into one buffer raised its count by 2 and are released twice
    // here. Saves added no user, as they work on a copy.
    if (!request->m_bSave)
        for (SAsyncBuffer* part = request->m_pParts; part != nullptr; part = part->m_pNext) ReleaseUser(part->m_BufferId);
    // The leading 3 is the number of entries that follow; a further key needs it raised as well.
    const int map = CreateDsMap(3, "id", double(request->m_id), nullptr, "status", double(request->m_Status), nullptr,
                                "error", double(request->m_Error), nullptr);
    if (mapOut != nullptr) *mapOut = map;
    return kSaveLoadEvent;
}

int KickAsyncBuffer(bool save, SAsyncBuffer* parts, const char* groupName, bool isGroup, bool)
{
    // The parts now belong to the request.
    g_pAsyncSaveBuffers = nullptr;
    g_pAsyncLoadBuffers = nullptr;
    g_pAsyncDeleteBuffers = nullptr;
    // Loads are checked before anything is queued. A lone load may come from the bundle, but a
    // group of two or more is refused as soon as one of its names is found there.
    if (!save) {
        int count = 0;
        for (SAsyncBuffer* part = parts; part != nullptr; part = part->m_pNext) ++count;
        bool inBundle = false;
        if (count > 1)
            for (SAsyncBuffer* part = parts; part != nullptr && !inBundle; part = part->m_pNext) {
                dbg_csol->Output("LOAD: checking file %s\n", part->m_pFilename);
                inBundle = LoadSave::BundleFileExists(part->m_pFilename);
            }
        // The second number is only 0 or 1, because the search ends at the first name found in the
        // bundle.
        dbg_csol->Output("LOAD: numFiles %d, numBundleFiles %d\n", count, inBundle ? 1 : 0);
        if (inBundle && count != 1) {
            // Nothing is queued: the buffers lose the users the loads added,
            // so that they can be deleted again.
            for (SAsyncBuffer* part = parts; part != nullptr; part = part->m_pNext)
                if (IBuffer* buffer = GetIBuffer(part->m_BufferId))
                    if (buffer->m_UserCount > 0) --buffer->m_UserCount;
            // No request exists to own the parts, so they are freed here. Users and parts are both
            // let go before the error is raised, so that no cleanup depends on control coming back
            // from it.
            FreeParts(parts);
            ZTError("Do not mix buffer loads from bundle and savedata in one group.");
            return -1;
        }
    }
    // The constructor copies the group name, so a caller may pass a literal or a string that ends
    // with the call. The parts are not copied; the request frees them.
    auto* request = new ASYNC_SAVE_LOAD_REQ_CONTEXT(parts, groupName, save, isGroup);
    return request->m_id;
}

// ---------------------------------------------------------------------------
// Built-ins

void F_BUFFER_Save_Async(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    // The answer stays -1 after an error and also for a call inside a group, where no request
    // exists yet. The id of a group's request comes from F_BUFFER_Async_Group_End.
    Result_SetReal(result, -1.0);
    IBuffer* buffer = PartBuffer(args, g_pAsyncLoadBuffers);
    if (buffer == nullptr) return;
    const int64_t used = buffer->GetUsedSize();
    int64_t offset = ZTGetInt32(args, 2);
    int64_t size = ZTGetInt32(args, 3);
    // The offset is held between 0 and the used size, then the size is cut to what remains. With
    // 100 bytes used, offset 80 and size 50 give 20 bytes; offset 30 and size -1 give 70. The
    // 64-bit sum cannot overflow for two large 32-bit arguments.
    offset = offset < 0 ? 0 : (offset > used ? used : offset);
    if (size < 0 || offset + size > used) size = used - offset;
    // Taken now: later changes to the buffer do not reach the file.
    auto* data = static_cast<uint8_t*>(ZTAlloc(size_t(size > 0 ? size : 1)));
    // An empty save skips the copy and keeps its one-byte block, while its recorded size stays 0.
    if (size > 0) std::memcpy(data, buffer->GetData() + offset, size_t(size));
    // The buffer index is -1 because Process writes the copied bytes and has no need of the
    // buffer. The offset is already applied to the copy and is only recorded.
    Push(g_pAsyncSaveBuffers, ZTGetString(args, 1), -1, data, int(size), int(offset));
    if (g_pAsyncGroup != nullptr) return;
    Result_SetReal(result, KickAsyncBuffer(true, g_pAsyncSaveBuffers, "default", false, false));
}

void F_BUFFER_Load_Async(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 4)) return;
    Result_SetReal(result, -1.0);
    IBuffer* buffer = PartBuffer(args, g_pAsyncSaveBuffers);
    if (buffer == nullptr) return;
    const int id = ZTGetInt32(args, 0);
    // The buffer cannot be deleted until the load has been reported.
    ++buffer->m_UserCount;
    // Size and offset go in as given, since the file's length is unknown until Process reads it.
    // Push takes the size first, while the script passes the offset first.
    Push(g_pAsyncLoadBuffers, ZTGetString(args, 1), id, nullptr, ZTGetInt32(args, 3), ZTGetInt32(args, 2));
    if (g_pAsyncGroup != nullptr) return;
    Result_SetReal(result, KickAsyncBuffer(false, g_pAsyncLoadBuffers, "default", false, false));
}

void F_BUFFER_Async_Group_Begin(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (g_pAsyncGroup != nullptr) {
        ZTError("only one buffer group at a time");
        return;
    }
    const char* name = ZTGetString(args, 0);
    if (name == nullptr) name = "";
    // The name becomes a folder in front of each file name, so it has to stay a single path step:
    // "slot1" passes, "my slot" and "a/b" are refused.
    if (std::strpbrk(name, " \t\r\n\\/") != nullptr) {
        ZTError("Group name should not contain whitespace or slash characters.");
        return;
    }
    g_pAsyncGroup = ZTStrDup(name);
}

void F_BUFFER_Async_Group_End(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    Result_SetReal(result, -1.0);
    if (g_pAsyncGroup == nullptr) {
        ZTError("no matching buffer_group_begin");
        return;
    }
    bool save = false;
    SAsyncBuffer* parts = nullptr;
    // PartBuffer keeps loads and saves from being pending together, so at most one of these two
    // lists holds parts.
    if (g_pAsyncLoadBuffers != nullptr) {
        parts = g_pAsyncLoadBuffers;
    } else if (g_pAsyncSaveBuffers != nullptr) {
        parts = g_pAsyncSaveBuffers;
        save = true;
    } else {
        parts = g_pAsyncDeleteBuffers;
    }
    if (parts == nullptr) {
        ZTError("no content in group to save");
        return;
    }
    // The group closes before the request is made, so that an error raised
    // while it is made leaves no group half ended.
    char* group = g_pAsyncGroup;
    g_pAsyncGroup = nullptr;
    // Only the account index goes back to its default here; the other options keep their values
    // for later groups.
    g_AsyncGroupOptions.m_AccountIndex = -1;
    // The local string lets the raw block be freed before the request is made, and it cleans up
    // after itself if an error leaves the function early.
    const std::string name = group;
    ZTFree(group);
    Result_SetReal(result, KickAsyncBuffer(save, parts, name.c_str(), true, false));
}

void F_BUFFER_Async_Group_Option(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const char* option = ZTGetString(args, 0);
    if (option == nullptr) option = "";
    SAsyncGroupOptions& o = g_AsyncGroupOptions;
    // The answer tells which set an option belongs to, not whether it was stored: "showdialog"
    // gives 1, while "savepadindex" is stored too and gives 0, the same as an unknown name.
    double answer = 1.0;
    if (std::strcmp(option, "subtitle") == 0) ReplaceText(o.m_pSubtitle, ZTGetString(args, 1), false);
    else if (std::strcmp(option, "ps4_titleid") == 0) ReplaceText(o.m_pPS4TitleId, ZTGetString(args, 1), true);
    else if (std::strcmp(option, "ps4_fingerprint") == 0) ReplaceText(o.m_pPS4Fingerprint, ZTGetString(args, 1), true);
    else if (std::strcmp(option, "ps5_titleid") == 0) ReplaceText(o.m_pPS5TitleId, ZTGetString(args, 1), true);
    else if (std::strcmp(option, "ps5_fingerprint") == 0) ReplaceText(o.m_pPS5Fingerprint, ZTGetString(args, 1), true);
    else if (std::strcmp(option, "slottitle") == 0) ReplaceText(o.m_pSlotTitle, ZTGetString(args, 1), false);
    else if (std::strcmp(option, "showdialog") == 0) o.m_ShowDialogs = ZTGetBool(args, 1);
    else {
        answer = 0.0;
        if (std::strcmp(option, "temprloc") == 0) AdmitSaveFolder(ZTGetString(args, 1));
        else if (std::strcmp(option, "savepadindex") == 0) o.m_PadSaveIndex = ZTGetInt32(args, 1);
        else if (std::strcmp(option, "saveslotsize") == 0) o.m_SaveSlotSize = ZTGetInt32(args, 1);
        else if (std::strcmp(option, "vita_outofspace_msg") == 0) o.m_OutOfSpaceMessage = ZTGetInt32(args, 1);
        else if (std::strcmp(option, "accountindex") == 0) o.m_AccountIndex = ZTGetInt32(args, 1);
        else if (std::strcmp(option, "ps_create_backup") == 0) o.m_CreateBackup = ZTGetInt32(args, 1);
        else if (std::strcmp(option, "ps5_nospace_dialog") == 0) o.m_PS5NoSpaceDialog = ZTGetInt32(args, 1) != 0;
        else if (std::strcmp(option, "ps5_retrysavewhennospace") == 0)
            o.m_PS5RetryWhenNoSpace = ZTGetInt32(args, 1) != 0;
        else dbg_csol->Output("unknown option %s passed to F_BUFFER_Async_Group_Option\n", option);
    }
    Result_SetReal(result, answer);
}
