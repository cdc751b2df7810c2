// Asynchronous buffer saves and loads: each request (a single call, or a
// named group of calls) is queued as an asynchronous request; its file work
// runs on the main thread in the next asynchronous stage, which raises the
// save/load event (72) with "id", "status" and "error" in async_load.
#pragma once

#include <cstdint>

#include "Files/Run/Run_Async.h"

class CInstance;

// One pending part of a request.
struct SAsyncBuffer {
    SAsyncBuffer* m_pNext;
    int m_BufferId;       // loads: the buffer filled
    char* m_pFilename;    // owned
    uint8_t* m_pData;     // saves: the bytes taken at the call (owned)
    int m_Size;           // saves: bytes to write; loads: bytes to copy, -1 for all
    int m_Offset;         // loads: where in the buffer; saves: where they came from
};

// Parts waiting for a request; each list runs from the latest part back.
extern SAsyncBuffer* g_pAsyncSaveBuffers;
extern SAsyncBuffer* g_pAsyncLoadBuffers;
// Nothing fills it here; it counts as pending content all the same.
extern SAsyncBuffer* g_pAsyncDeleteBuffers;
// The open group's name, or null.
extern char* g_pAsyncGroup;

// Options of save systems that use them; only "temprloc" acts here.
struct SAsyncGroupOptions {
    char* m_pSubtitle = nullptr;
    char* m_pSlotTitle = nullptr;
    char* m_pPS4TitleId = nullptr;
    char* m_pPS4Fingerprint = nullptr;
    char* m_pPS5TitleId = nullptr;
    char* m_pPS5Fingerprint = nullptr;
    bool m_ShowDialogs = true;
    int m_PadSaveIndex = -1;
    int m_SaveSlotSize = -1;
    int m_OutOfSpaceMessage = 0;
    int m_AccountIndex = -1;
    int m_CreateBackup = 0;
    bool m_PS5NoSpaceDialog = true;
    bool m_PS5RetryWhenNoSpace = true;
};
extern SAsyncGroupOptions g_AsyncGroupOptions;

class ASYNC_SAVE_LOAD_REQ_CONTEXT : public HTTP_REQ_CONTEXT {
public:
    ASYNC_SAVE_LOAD_REQ_CONTEXT(SAsyncBuffer* parts, const char* groupName, bool save, bool isGroup);
    // Frees every part and the group name.
    ~ASYNC_SAVE_LOAD_REQ_CONTEXT() override;

    // The polled callback: does all the file work the first time, then marks the request done.
    static void Process(HTTP_REQ_CONTEXT* context);

    SAsyncBuffer* m_pParts;
    char* m_pGroupName;
    bool m_bSave;
    int m_Status;  // 1, or 0 when any part failed
    int m_Error;
    bool m_bGroup;
};

// Queues the parts as one request; its id, or -1 for a load group that mixes
// bundle and save-area files.
int KickAsyncBuffer(bool save, SAsyncBuffer* parts, const char* groupName, bool isGroup, bool flag);
// The process callback: drops the loads' buffer users, builds the event map; returns 72.
int AsyncSaveLoadCreateUpdateMap(HTTP_REQ_CONTEXT* context, void* user, int* mapOut);

void F_BUFFER_Save_Async(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_BUFFER_Load_Async(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_BUFFER_Async_Group_Begin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_BUFFER_Async_Group_End(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_BUFFER_Async_Group_Option(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
