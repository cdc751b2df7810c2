// The texture load manager: brings in texture pages kept in files beside the
// game data, and whole texture groups, through small request state machines
// that advance one step per frame (or run to the end at once when a caller
// needs the texture now). Pages are read, decoded on the job pool, wrapped in
// a texture and optionally uploaded ahead of use.
#pragma once

#include <atomic>
#include <cstdint>

#include "Platform/LinkedList.h"

class Mutex;
struct TextureTableEntry;

enum eTextureLoadState : uint32_t {
    eTextureLoad_New = 0,
    eTextureLoad_ReadFile = 1,
    eTextureLoad_WaitForFile = 2,
    eTextureLoad_StartDecode = 3,
    eTextureLoad_WaitForDecode = 4,
    eTextureLoad_MakeTexture = 5,           // from the file's bytes, decoded at first use
    eTextureLoad_MakeTextureWithPixels = 6, // and upload the worker's pixels
    eTextureLoad_Upload = 7,
    eTextureLoad_Done = 8,
    eTextureLoad_Aborted = 9,
    eTextureLoad_Finished = 10,             // removed by the pass whose step reached it
    eTextureLoad_NoTexture = 11,
    eTextureLoad_NoFile = 12,
    eTextureLoad_DecodeFailed = 13,
    eTextureLoad_Failed = 14,
};

enum eTextureGroupLoadState : int32_t {
    eGroupLoad_New = 0,
    eGroupLoad_Waiting = 1,
    eGroupLoad_Done = 2,
    eGroupLoad_Aborted = 3,
    eGroupLoad_Finished = 4,
    eGroupLoad_NoGroup = 5,
    eGroupLoad_Failed = 6,
};

// Decoders a request may have handed its file to.
enum : int32_t { eTextureDecoder_None = -1, eTextureDecoder_PNG = 1, eTextureDecoder_QOIF = 2 };

// One page to load. The fields a worker hands back are swapped in atomically;
// the main thread reads the state with an atomic load.
struct STextureLoadRequest {
    STextureLoadRequest(int textureId, bool prefetch);
    // Frees the file name and whatever file bytes or pixels it still holds.
    ~STextureLoadRequest();
    STextureLoadRequest(const STextureLoadRequest&) = delete;
    STextureLoadRequest& operator=(const STextureLoadRequest&) = delete;

    void FreeFileData();
    void FreePixels();

    int32_t id;
    int32_t textureId;
    uint8_t prefetch;  // also decode on a worker and upload to the GPU
    char* fileName;    // owned
    std::atomic<uint8_t*> fileData;
    std::atomic<uint32_t> fileLength;
    std::atomic<uint8_t*> pixels;
    std::atomic<int32_t> pixelWidth;
    std::atomic<int32_t> pixelHeight;
    int32_t decoder;
    std::atomic<uint32_t> state;
    uint8_t aborted;  // noticed at the next step
    TextureTableEntry* entry;
    STextureLoadRequest* m_pNext;
    STextureLoadRequest* m_pPrev;
};

// One texture group to load: it requests every page, then waits until the
// group's marks say loaded (and fetched, with prefetch).
struct STextureGroupLoadRequest {
    STextureGroupLoadRequest(int group, bool prefetch);

    int32_t id;
    int32_t group;
    uint8_t prefetch;
    int32_t state;
    uint8_t aborted;
    STextureGroupLoadRequest* m_pNext;
    STextureGroupLoadRequest* m_pPrev;
};

extern int32_t g_CurrTextureLoadRequestID;
extern int32_t g_CurrTextureGroupLoadRequestID;
int GetNextTextureLoadRequestID();
int GetNextTextureGroupLoadRequestID();

class TextureLoadManager {
public:
    TextureLoadManager();
    ~TextureLoadManager();
    TextureLoadManager(const TextureLoadManager&) = delete;
    TextureLoadManager& operator=(const TextureLoadManager&) = delete;

    void Init();
    // One step for every queued request, at the start of each frame's draw.
    void Process();
    void ProcessTextureLoadRequests();
    void ProcessTextureGroupLoadRequests();
    // Asynchronously one step (a new request joins the queue); otherwise
    // every step to the end. True when the load ended done or aborted with
    // an entry. The asynchronous argument here and below is the caller's
    // choice for this call, not the manager's switch of the same name.
    bool ProcessTextureLoadRequest(STextureLoadRequest* request, bool asynchronous);
    bool ProcessTextureGroupLoadRequest(STextureGroupLoadRequest* request, bool asynchronous);

    bool LoadGroup(int group, bool prefetch, bool asynchronous);
    bool LoadGroup(const char* name, bool prefetch, bool asynchronous);
    bool UnloadGroup(int group);
    bool UnloadGroup(const char* name);

    // Aborts only mark requests; each notices at its next step.
    void AbortTextureLoadRequest(STextureLoadRequest* request, bool alsoGroup);
    void AbortTextureGroupLoadRequest(STextureGroupLoadRequest* request, bool alsoTextures);
    void AbortTextureLoadRequests(int textureId, bool alsoGroup);
    void AbortTextureGroupLoadRequests(int group, bool alsoTextures);
    void AbortAllRequests();
    void Shutdown() { AbortAllRequests(); }
    // Every request lets go of its table entry and is aborted: the table is
    // being emptied. Requests leave the queue at later passes as usual.
    void ForgetTextureEntries();

    STextureLoadRequest* GetTextureLoadRequest(int requestId);
    STextureGroupLoadRequest* GetTextureGroupLoadRequest(int requestId);
    // The id of the first queued request of the texture or group (with the
    // prefetch flag, when asked), or -1.
    int GetTextureLoadRequestInProgress(int textureId, bool prefetchOnly);
    int GetTextureGroupLoadRequestInProgress(int group, bool prefetchOnly);

    // Completions, called with a request id: the asynchronous file read (on
    // the main thread, inside a step) and the decode (on a worker).
    static void TextureLoadRequestAsyncFunc(char* data, int length, void* requestId);
    static void TextureDecompressAsyncFunc(uint8_t* pixels, int width, int height, int64_t requestId);

    LinkedList<STextureLoadRequest> m_textureRequests;
    LinkedList<STextureGroupLoadRequest> m_groupRequests;
    uint8_t autoLoad;           // needed textures that are not loaded load on demand
    uint8_t debugDisplay;       // the texture-group overlay is shown
    uint8_t asynchronous;       // on-demand and group loads run as queued requests
    int32_t placeholderSprite;  // drawn in place of textures still loading; -1 none
    Mutex* m_pMutex;            // "TextureLoadMutex", recursive
    uint8_t m_initialised;

private:
    bool TextureStep(STextureLoadRequest* request, bool asynchronous);
    bool GroupStep(STextureGroupLoadRequest* request, bool asynchronous);
    void ReadPageFile(STextureLoadRequest* request, bool asynchronous);
    void StartDecode(STextureLoadRequest* request);
    void MakeTexture(STextureLoadRequest* request);
};

extern TextureLoadManager* g_pTexLoadMan;

// Creates the manager once (start-up, after the job pool).
void TextureLoadManager_Create();
