/*
 * Loads texture pages from their files into texture table entries, singly or as whole groups, by
 * stepping requests through explicit states. A queued request advances one state per pass and is
 * deleted by the pass that sees it finished; a synchronous one runs through its states inside the
 * call and stays the caller's to delete. Group requests do no loading themselves: they create page
 * requests, then watch the group marks that finished pages refresh. File reads and decodes report
 * back by request id, looked up in the queue under the manager's mutex, so a result for a request
 * that has gone is freed. The manager must be initialised before requests are queued, because that
 * is where the mutex is made.
 */
#include "Files/Graphics/Graphics_TextureLoadManager.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/RefString.h"
#include "Files/Graphics/Graphics_ImageDecode.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/IO/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

TextureLoadManager* g_pTexLoadMan = nullptr;
int32_t g_CurrTextureLoadRequestID = 0;
int32_t g_CurrTextureGroupLoadRequestID = 0;

namespace {

// Names of page files are at most this long, terminator included.
constexpr size_t kFileNameCapacity = 260;

// Hands out the current value and then advances, so ids start at 0. After 2147483647 the counter
// goes back to 0 rather than overflowing, which keeps ids non-negative and leaves -1 free to mean
// "no request".
int NextId(int32_t& counter)
{
    const int id = counter;
    counter = counter == INT32_MAX ? 0 : counter + 1;
    return id;
}

// Pages that belong to no group carry a negative group index and have no marks to update; a
// request whose entry was never found, or was let go of, passes null here.
void Refresh(const TextureTableEntry* e)
{
    if (e != nullptr && e->groupIndex >= 0) TextureGroupInfo_RefreshTextureState(e->groupIndex);
}

// A null group contains nothing, so callers can pass the result of a failed group lookup directly.
bool InGroup(const TextureGroupInfo* g, int textureId)
{
    for (int32_t i = 0; g != nullptr && i < g->textureCount; ++i)
        if (g->textures[i] == textureId) return true;
    return false;
}

// The file a page lives in: its group's folder, name, page number and
// extension, or "texture_<chunk index>.zttex" for a page of no group.
void PageFileName(const TextureTableEntry* e, char* out)
{
    // With folder "tex", name "ui", page 2 and extension ".png" the result is "tex/ui_2.png", or
    // "ui_2.png" without a folder. The buffer passed in must hold kFileNameCapacity bytes; a
    // longer name is cut to 259 characters and still terminated.
    const TextureGroupInfo* g = TextureGroupInfo_GetFromIndex(e->groupIndex);
    if (g == nullptr) {
        std::snprintf(out, kFileNameCapacity, "texture_%d.zttex", e->chunkIndex);
        return;
    }
    const char* name = g->name != nullptr ? g->name : "";
    const char* extension = g->extension != nullptr ? g->extension : "";
    if (g->folder != nullptr && g->folder[0] != '\0')
        std::snprintf(out, kFileNameCapacity, "%s/%s_%d%s", g->folder, name, e->groupPage, extension);
    else
        std::snprintf(out, kFileNameCapacity, "%s_%d%s", name, e->groupPage, extension);
}

}  // namespace

// Page and group requests count separately, so a page request and a group request can both have id
// 5. An id means something only together with the kind of request it belongs to.
int GetNextTextureLoadRequestID() { return NextId(g_CurrTextureLoadRequestID); }
int GetNextTextureGroupLoadRequestID() { return NextId(g_CurrTextureGroupLoadRequestID); }

// ---------------------------------------------------------------------------
// Requests

STextureLoadRequest::STextureLoadRequest(int texture, bool wantPrefetch)
    : id(GetNextTextureLoadRequestID()), textureId(texture), prefetch(wantPrefetch ? 1 : 0), fileName(nullptr),
      fileData(nullptr), fileLength(0), pixels(nullptr), pixelWidth(0), pixelHeight(0),
      decoder(eTextureDecoder_None), state(eTextureLoad_New), aborted(0), entry(nullptr), m_pNext(nullptr),
      m_pPrev(nullptr)
{
}

STextureLoadRequest::~STextureLoadRequest()
{
    MemoryManager::Free(fileName);
    FreeFileData();
    FreePixels();
}

// Swapping null in before freeing leaves the request without a stale pointer, so the destructor
// can run after an earlier call without freeing the same bytes twice.
void STextureLoadRequest::FreeFileData()
{
    MemoryManager::Free(fileData.exchange(nullptr));
    fileLength.exchange(0);
}

void STextureLoadRequest::FreePixels()
{
    MemoryManager::Free(pixels.exchange(nullptr));
}

STextureGroupLoadRequest::STextureGroupLoadRequest(int g, bool wantPrefetch)
    : id(GetNextTextureGroupLoadRequestID()), group(g), prefetch(wantPrefetch ? 1 : 0), state(eGroupLoad_New),
      aborted(0), m_pNext(nullptr), m_pPrev(nullptr)
{
}

// ---------------------------------------------------------------------------
// The manager

TextureLoadManager::TextureLoadManager()
    : autoLoad(1), debugDisplay(0), asynchronous(1), placeholderSprite(-1), m_pMutex(nullptr),
      m_initialised(0)
{
}

TextureLoadManager::~TextureLoadManager()
{
    delete m_pMutex;
    m_groupRequests.Clear(eDelete_Delete);
    m_textureRequests.Clear(eDelete_Delete);
}

// Calling this again changes nothing: the mutex is made only on the first call.
void TextureLoadManager::Init()
{
    if (m_pMutex == nullptr && !m_initialised) m_pMutex = new Mutex("TextureLoadMutex");
    m_initialised = 1;
}

void TextureLoadManager_Create()
{
    if (g_pTexLoadMan != nullptr) return;
    auto* manager = new TextureLoadManager();
    manager->Init();
    // Published only after Init, so code that finds the manager through the global also finds its
    // mutex in place.
    g_pTexLoadMan = manager;
}

// Pages go first so that a group request sees marks refreshed in the same pass. If the last page
// finishes now, the waiting group request can move to done this frame and finish on the next.
void TextureLoadManager::Process()
{
    ProcessTextureLoadRequests();
    ProcessTextureGroupLoadRequests();
}

void TextureLoadManager::ProcessTextureLoadRequests()
{
    // The lock is held for the whole walk, so a decode completion on a worker waits until the pass
    // is over. Steps lock the same mutex again, which works because it is recursive.
    MutexLock hold(m_pMutex);
    for (STextureLoadRequest* r = m_textureRequests.m_pFirst; r != nullptr;) {
        // The successor is read first because the request may be deleted below.
        STextureLoadRequest* next = r->m_pNext;
        ProcessTextureLoadRequest(r, true);
        // A plain load whose file is in the save area is read in the first pass, made into a
        // texture in the second, and refreshes its group, finishes and is deleted in the third.
        if (r->state.load() == eTextureLoad_Finished) {
            m_textureRequests.Remove(r);
            delete r;
        }
        r = next;
    }
}

void TextureLoadManager::ProcessTextureGroupLoadRequests()
{
    MutexLock hold(m_pMutex);
    for (STextureGroupLoadRequest* r = m_groupRequests.m_pFirst; r != nullptr;) {
        STextureGroupLoadRequest* next = r->m_pNext;
        ProcessTextureGroupLoadRequest(r, true);
        if (r->state == eGroupLoad_Finished) {
            m_groupRequests.Remove(r);
            delete r;
        }
        r = next;
    }
}

bool TextureLoadManager::ProcessTextureLoadRequest(STextureLoadRequest* r, bool asynchronous)
{
    // A single step may leave the request anywhere in its sequence, so false here often just means
    // "not finished yet".
    if (asynchronous) return TextureStep(r, true);
    bool result = false;
    for (;;) {
        const uint32_t state = r->state.load();
        // Synchronous steps never start a worker or a read that completes later.
        if (state == eTextureLoad_Finished || state == eTextureLoad_WaitForFile ||
            state == eTextureLoad_WaitForDecode)
            return result;
        result = TextureStep(r, false);
    }
}

// Reads the page's file: from the save area when it has one (and nothing
// else then), else from the bundle, at once or through the asynchronous read.
void TextureLoadManager::ReadPageFile(STextureLoadRequest* r, bool asynchronous)
{
    // The name is built from the entry, so the caller must already have checked that the entry is
    // not null.
    char name[kFileNameCapacity];
    PageFileName(r->entry, name);
    MemoryManager::Free(r->fileName);
    r->fileName = ZTStrDup(name);
    // Only an asynchronous prefetch decodes on a worker. A synchronous prefetch goes straight to
    // making the texture and then uploads it in the upload step.
    const uint32_t afterRead = asynchronous && r->prefetch ? eTextureLoad_StartDecode : eTextureLoad_MakeTexture;
    // A save-area file is read at once even for a queued request; only bundle reads go through the
    // asynchronous call.
    if (LoadSave::SaveFileExists(name) || !asynchronous) {
        int length = 0;
        char* data = LoadSave::SaveFileExists(name) ? LoadSave::ReadSaveFile(name, &length)
                                                    : LoadSave::ReadBundleFile(name, &length);
        if (data == nullptr || length <= 0) {
            MemoryManager::Free(data);
            // The error is noted on the entry now, but the group's marks are recomputed only when
            // the next step handles the no-file state.
            r->entry->loadError = -1;
            r->state.exchange(eTextureLoad_NoFile);
            return;
        }
        // The request owns the buffer from here, until it is freed or MakeTexture hands it on.
        r->fileData.exchange(reinterpret_cast<uint8_t*>(data));
        r->fileLength.exchange(uint32_t(length));
        r->state.exchange(afterRead);
        return;
    }
    // The waiting state must be set before the read starts: a completion that ran inside the call
    // would otherwise have its new state overwritten, and the request would wait forever.
    r->state.exchange(eTextureLoad_WaitForFile);
    // The id travels in the context pointer instead of the request's address, so a completion
    // arriving after the request was deleted finds nothing in the queue rather than touching freed
    // memory.
    if (!LoadSave::ReadBundleFileAsync(name, TextureLoadRequestAsyncFunc,
                                       reinterpret_cast<void*>(static_cast<intptr_t>(r->id)))) {
        r->entry->loadError = -1;
        r->state.exchange(eTextureLoad_NoFile);
    }
}

void TextureLoadManager::StartDecode(STextureLoadRequest* r)
{
    // The request keeps the file bytes while the worker decodes, because the texture is later
    // built from those bytes as well as from the pixels. Data in neither format, or a job that
    // could not be queued, goes on to the plain make-texture state without worker pixels.
    const uint8_t* data = r->fileData.load();
    const uint32_t length = r->fileLength.load();
    const int64_t context = r->id;
    // The state moves to waiting before the job is queued: its completion may
    // run before the queueing call returns.
    if (IsPNGData(data, length)) {
        r->decoder = eTextureDecoder_PNG;
        r->state.exchange(eTextureLoad_WaitForDecode);
        if (!ReadPNGFileAsync(data, length, TextureDecompressAsyncFunc, context, true))
            r->state.exchange(eTextureLoad_MakeTexture);
    } else if (IsQOIFData(data, length)) {
        r->decoder = eTextureDecoder_QOIF;
        r->state.exchange(eTextureLoad_WaitForDecode);
        if (!ReadQOIFFileAsync(data, length, TextureDecompressAsyncFunc, context, true))
            r->state.exchange(eTextureLoad_MakeTexture);
    } else {
        r->state.exchange(eTextureLoad_MakeTexture);
    }
}

// Wraps the file's bytes in a texture (which takes them over) and gives it to
// the entry.
void TextureLoadManager::MakeTexture(STextureLoadRequest* r)
{
    // Both fields are emptied as they are read, so the request's destructor does not free bytes
    // that the texture now holds.
    const uint32_t length = r->fileLength.exchange(0);
    uint8_t* data = r->fileData.exchange(nullptr);
    dbg_csol->Output("Loaded texture - %s - %d(%08x)\n", r->fileName != nullptr ? r->fileName : "", int(length),
                     length);
    ImageInfo info{};
    Texture* t = Graphics::CreateTextureFromFile(data, length, &info, eTextureFormat_A8R8G8B8, false);
    t->m_TableId = r->textureId;
    TextureTableEntry* e = r->entry;
    // A missing size counts as 1, which keeps the reciprocals below finite. A width of 2048 is
    // stored as 2048 with an inverse of 1/2048; a width of 0 becomes 1 with an inverse of 1.
    const int w = info.width > 0 ? info.width : 1, h = info.height > 0 ? info.height : 1;
    e->width = e->textureWidth = int16_t(w > 32767 ? 32767 : w);
    e->height = e->textureHeight = int16_t(h > 32767 ? 32767 : h);
    e->invWidth = 1.0f / float(w);
    e->invHeight = 1.0f / float(h);
    e->texture = t;
    e->borrowed = 0;
    // The page is here now: an earlier failed attempt no longer marks its group failed.
    e->loadError = 0;
}

// Performs the work of exactly one state and sets the next. The checks recur in each working state
// because frames may pass between steps: the request can be aborted, or the page can get its
// texture by another route, and then any bytes and pixels held are dropped. True comes only from
// the closing step of a done or aborted request that still has its entry.
bool TextureLoadManager::TextureStep(STextureLoadRequest* r, bool asynchronous)
{
    // Taken before the switch, so it is still null in the first state; that case has to use
    // r->entry after looking it up.
    TextureTableEntry* const e = r->entry;
    // With prefetch, a page that already has its texture still passes through the upload step
    // before it is done.
    const uint32_t doneState = r->prefetch ? eTextureLoad_Upload : eTextureLoad_Done;
    switch (r->state.load()) {
    case eTextureLoad_New:
        // Only asynchronous requests join the queue. A synchronous one is therefore invisible to
        // id lookups, aborts and completions, and the caller can delete it straight after the
        // call.
        if (asynchronous) {
            MutexLock hold(m_pMutex);
            m_textureRequests.Add(r);
        }
        r->entry = GR_Texture_Get_NoLoad(r->textureId);
        r->state.exchange(r->entry != nullptr ? eTextureLoad_ReadFile : eTextureLoad_NoTexture);
        return false;
    case eTextureLoad_ReadFile:
        // The abort test comes first because ForgetTextureEntries sets the abort mark and clears
        // the entry together; such a request ends as aborted, not as a missing texture.
        if (r->aborted) r->state.exchange(eTextureLoad_Aborted);
        else if (e == nullptr) r->state.exchange(eTextureLoad_NoTexture);
        else if (HasOwnTexture(e)) r->state.exchange(doneState);
        else ReadPageFile(r, asynchronous);
        return false;
    // An abort is deliberately not acted on here. A read or decode is still outstanding, and the
    // bytes handed to the decoder belong to this request; the completion changes the state, and
    // the step after that sees the abort mark.
    case eTextureLoad_WaitForFile:
    case eTextureLoad_WaitForDecode:
        return false;
    case eTextureLoad_StartDecode:
        if (r->aborted) {
            r->FreeFileData();
            r->state.exchange(eTextureLoad_Aborted);
        } else if (e == nullptr) {
            r->state.exchange(eTextureLoad_NoTexture);
        } else if (HasOwnTexture(e)) {
            r->FreeFileData();
            r->state.exchange(doneState);
        } else if (r->fileData.load() == nullptr) {
            e->loadError = -1;
            r->state.exchange(eTextureLoad_NoFile);
        } else {
            StartDecode(r);
        }
        return false;
    case eTextureLoad_MakeTexture:
    case eTextureLoad_MakeTextureWithPixels: {
        // Remembered before the state is overwritten. Worker pixels are uploaded in this same
        // step, so that path skips the separate upload state and goes straight to done.
        const bool withPixels = r->state.load() == eTextureLoad_MakeTextureWithPixels;
        if (r->aborted) {
            r->FreeFileData();
            r->FreePixels();
            r->state.exchange(eTextureLoad_Aborted);
        } else if (e == nullptr) {
            r->state.exchange(eTextureLoad_NoTexture);
        } else if (HasOwnTexture(e)) {
            r->FreeFileData();
            r->FreePixels();
            r->state.exchange(withPixels ? eTextureLoad_Done : doneState);
        } else if (r->fileData.load() == nullptr) {
            r->FreePixels();
            e->loadError = -1;
            r->state.exchange(eTextureLoad_NoFile);
        } else {
            MakeTexture(r);
            // In the plain state there are normally no pixels and this is skipped. The buffer
            // remains ours after the upload call, hence the free.
            if (uint8_t* p = r->pixels.exchange(nullptr)) {
                Graphics::PrefetchTextureWithData(e->texture, p, r->pixelWidth.load(), r->pixelHeight.load());
                MemoryManager::Free(p);
            }
            r->state.exchange(withPixels ? eTextureLoad_Done : doneState);
        }
        return false;
    }
    case eTextureLoad_Upload:
        if (r->aborted) {
            r->state.exchange(eTextureLoad_Aborted);
        } else {
            // The page may have been unloaded since the previous step, in which case there is
            // nothing to upload and the request simply ends.
            if (HasOwnTexture(e)) Graphics::PrefetchTexture(e->texture);
            r->state.exchange(eTextureLoad_Done);
        }
        return false;
    case eTextureLoad_Done:
    case eTextureLoad_Aborted:
        // This is where a successful load reaches the group: its marks are recomputed here, one or
        // more steps after the texture was made.
        Refresh(e);
        r->state.exchange(eTextureLoad_Finished);
        return e != nullptr;
    case eTextureLoad_Finished:
        return false;
    default:
        // No such texture, no file, no decode: the group learns of it.
        Refresh(e);
        r->state.exchange(eTextureLoad_Finished);
        return false;
    }
}

bool TextureLoadManager::GroupStep(STextureGroupLoadRequest* r, bool asynchronous)
{
    TextureGroupInfo* g = TextureGroupInfo_GetFromIndex(r->group);
    switch (r->state) {
    case eGroupLoad_New:
        if (asynchronous) {
            MutexLock hold(m_pMutex);
            m_groupRequests.Add(r);
        }
        if (g == nullptr) {
            r->state = eGroupLoad_NoGroup;
            return false;
        }
        for (int32_t i = 0; i < g->textureCount; ++i) {
            // Ids without a table entry get no page request, so the group's marks alone decide
            // whether the group counts as loaded.
            if (GR_Texture_Get_NoLoad(g->textures[i]) == nullptr) continue;
            auto* page = new STextureLoadRequest(g->textures[i], r->prefetch != 0);
            // An asynchronous page request queues itself in this first step and is deleted later
            // by the page pass. A synchronous one has run as far as it can on return, so it is
            // deleted here.
            ProcessTextureLoadRequest(page, asynchronous);
            if (!asynchronous) delete page;
        }
        r->state = eGroupLoad_Waiting;
        return asynchronous;
    case eGroupLoad_Waiting:
        // The order sets the priority: an abort wins over a failure, and a failure over being
        // loaded. With loaded 1 and fetched 0, a plain request is done while a prefetching one
        // keeps waiting.
        if (r->aborted) r->state = eGroupLoad_Aborted;
        else if (g == nullptr) r->state = eGroupLoad_NoGroup;
        else if (g->loadFailed) r->state = eGroupLoad_Failed;
        else if (g->loaded && (!r->prefetch || g->fetched)) r->state = eGroupLoad_Done;
        return false;
    case eGroupLoad_Done:
    case eGroupLoad_Aborted:
        r->state = eGroupLoad_Finished;
        return true;
    case eGroupLoad_NoGroup:
    case eGroupLoad_Failed:
        r->state = eGroupLoad_Finished;
        return false;
    default:
        return false;
    }
}

bool TextureLoadManager::ProcessTextureGroupLoadRequest(STextureGroupLoadRequest* r, bool asynchronous)
{
    if (asynchronous) return GroupStep(r, true);
    bool result = false;
    while (r->state != eGroupLoad_Finished) {
        // Comparing with the earlier state tells the step that enters waiting from one that waited
        // and got nowhere; only the second ends the request as failed.
        const int32_t before = r->state;
        result = GroupStep(r, false);
        // Every page has had its synchronous load, so nothing more will come:
        // a group still not loaded holds a page that can never load (an id
        // outside the table, an entry no longer in use) and is marked failed,
        // which also ends queued requests waiting for it; a loaded group whose
        // pages could not all be made resident just ends this request.
        if (before == eGroupLoad_Waiting && r->state == eGroupLoad_Waiting) {
            TextureGroupInfo* g = TextureGroupInfo_GetFromIndex(r->group);
            if (g != nullptr && !g->loaded) g->loadFailed = 1;
            r->state = eGroupLoad_Failed;
        }
    }
    return result;
}

// ---------------------------------------------------------------------------
// Groups

bool TextureLoadManager::LoadGroup(int group, bool prefetch, bool asynchronous)
{
    // True means that this call itself brought the group to the wanted state. A group that was
    // already there, one that is already requested, and one queued by this call all give false.
    const TextureGroupInfo* g = TextureGroupInfo_GetFromIndex(group);
    if (g == nullptr) {
        dbg_csol->Output("TextureLoadManager::LoadGroup(): Texture group with index %d not found\n", group);
        return false;
    }
    if (g->loaded && (!prefetch || g->fetched)) return false;
    {
        MutexLock hold(m_pMutex);
        // A plain load is satisfied by any queued request for the group, but a prefetch only by
        // one that also prefetches, so a prefetch can join the queue behind a plain load. This
        // applies to synchronous calls too.
        if (GetTextureGroupLoadRequestInProgress(group, prefetch) >= 0) return false;
    }
    auto* r = new STextureGroupLoadRequest(group, prefetch);
    if (asynchronous) {
        // The queue owns the request after this step, and a later pass deletes it.
        ProcessTextureGroupLoadRequest(r, true);
        return false;
    }
    ProcessTextureGroupLoadRequest(r, false);
    delete r;
    return g->loaded && (!prefetch || g->fetched);
}

bool TextureLoadManager::LoadGroup(const char* name, bool prefetch, bool asynchronous)
{
    int index = -1;
    if (TextureGroupInfo_Find(name, &index) == nullptr) {
        dbg_csol->Output("TextureLoadManager::LoadGroup(): Texture group %s not found\n", name != nullptr ? name : "");
        return false;
    }
    return LoadGroup(index, prefetch, asynchronous);
}

bool TextureLoadManager::UnloadGroup(int group)
{
    TextureGroupInfo* g = TextureGroupInfo_GetFromIndex(group);
    if (g == nullptr) {
        dbg_csol->Output("TextureLoadManager::UnloadGroup(): Texture group with index %d not found\n", group);
        return false;
    }
    if (g->loadType == 0) {
        dbg_csol->Output("TextureLoadManager::UnloadGroup(): Texture group %s is in WAD and can't be unloaded\n",
                         g->name != nullptr ? g->name : "");
        return false;
    }
    // Queued loads are marked first; otherwise a page request still in progress could bring back a
    // page freed below.
    AbortTextureGroupLoadRequests(group, true);
    // Drawing already batched may refer to these pages, so it is submitted before they are freed.
    Graphics::Flush();
    for (int32_t i = 0; i < g->textureCount; ++i) {
        const int id = g->textures[i];
        const TextureTableEntry* e = GR_Texture_Get_NoLoad(id);
        // Only pages of the data file can be loaded again; textures made at
        // run time (skeleton atlas pages) have nothing to come back from and
        // stay as they are.
        if (e == nullptr || e->chunkIndex < 0 || e->chunkIndex >= g_NumZTTextures ||
            GR_Texture_Get_NoLoad(g_ZTTextures[e->chunkIndex]) == nullptr)
            continue;
        GR_Texture_Free(id);
    }
    // The marks describe the pages as they were before the loop, and LoadGroup would refuse to
    // load a group still marked loaded.
    TextureGroupInfo_RefreshTextureState(group);
    return true;
}

bool TextureLoadManager::UnloadGroup(const char* name)
{
    int index = -1;
    if (TextureGroupInfo_Find(name, &index) == nullptr) {
        dbg_csol->Output("TextureLoadManager::UnloadGroup(): Texture group %s not found\n",
                         name != nullptr ? name : "");
        return false;
    }
    return UnloadGroup(index);
}

// ---------------------------------------------------------------------------
// Aborts and queries

void TextureLoadManager::AbortTextureLoadRequest(STextureLoadRequest* request, bool alsoGroup)
{
    MutexLock hold(m_pMutex);
    request->aborted = 1;
    // The group is known only through the entry, so a request without one can abort nothing but
    // itself.
    if (!alsoGroup || request->entry == nullptr) return;
    for (STextureGroupLoadRequest* g = m_groupRequests.m_pFirst; g != nullptr; g = g->m_pNext)
        if (g->group == request->entry->groupIndex) g->aborted = 1;
}

void TextureLoadManager::AbortTextureGroupLoadRequest(STextureGroupLoadRequest* request, bool alsoTextures)
{
    MutexLock hold(m_pMutex);
    request->aborted = 1;
    if (!alsoTextures) return;
    const TextureGroupInfo* g = TextureGroupInfo_GetFromIndex(request->group);
    // Matching is by page id, so page requests made outside this group request are aborted as
    // well.
    for (STextureLoadRequest* r = m_textureRequests.m_pFirst; r != nullptr; r = r->m_pNext)
        if (InGroup(g, r->textureId)) r->aborted = 1;
}

void TextureLoadManager::AbortTextureLoadRequests(int textureId, bool alsoGroup)
{
    MutexLock hold(m_pMutex);
    // The nested call takes the mutex again, relying on it being recursive.
    for (STextureLoadRequest* r = m_textureRequests.m_pFirst; r != nullptr; r = r->m_pNext)
        if (r->textureId == textureId) AbortTextureLoadRequest(r, alsoGroup);
}

// The group's requests and, with alsoTextures, every request of one of its
// pages, whether a group request made it or a page was needed on its own.
void TextureLoadManager::AbortTextureGroupLoadRequests(int group, bool alsoTextures)
{
    MutexLock hold(m_pMutex);
    // False is passed so that the page queue is not searched once per group request; the single
    // search below covers it, and also runs when no group request is queued.
    for (STextureGroupLoadRequest* r = m_groupRequests.m_pFirst; r != nullptr; r = r->m_pNext)
        if (r->group == group) AbortTextureGroupLoadRequest(r, false);
    if (!alsoTextures) return;
    const TextureGroupInfo* g = TextureGroupInfo_GetFromIndex(group);
    for (STextureLoadRequest* r = m_textureRequests.m_pFirst; r != nullptr; r = r->m_pNext)
        if (InGroup(g, r->textureId)) r->aborted = 1;
}

void TextureLoadManager::AbortAllRequests()
{
    MutexLock hold(m_pMutex);
    for (STextureLoadRequest* r = m_textureRequests.m_pFirst; r != nullptr; r = r->m_pNext)
        AbortTextureLoadRequest(r, true);
    for (STextureGroupLoadRequest* r = m_groupRequests.m_pFirst; r != nullptr; r = r->m_pNext)
        AbortTextureGroupLoadRequest(r, true);
}

void TextureLoadManager::ForgetTextureEntries()
{
    // Clearing the entries keeps later steps from reading or writing a table that is being
    // emptied. The abort mark then leads each request to its end, where Refresh ignores the null
    // entry; one waiting for a completion stays queued until that arrives.
    MutexLock hold(m_pMutex);
    for (STextureLoadRequest* r = m_textureRequests.m_pFirst; r != nullptr; r = r->m_pNext) {
        r->entry = nullptr;
        r->aborted = 1;
    }
    for (STextureGroupLoadRequest* r = m_groupRequests.m_pFirst; r != nullptr; r = r->m_pNext) r->aborted = 1;
}

STextureLoadRequest* TextureLoadManager::GetTextureLoadRequest(int requestId)
{
    // The lock ends with this call, so a caller that uses the pointer must hold the mutex itself,
    // as both completions do; otherwise a pass could delete the request meanwhile.
    MutexLock hold(m_pMutex);
    for (STextureLoadRequest* r = m_textureRequests.m_pFirst; r != nullptr; r = r->m_pNext)
        if (r->id == requestId) return r;
    return nullptr;
}

STextureGroupLoadRequest* TextureLoadManager::GetTextureGroupLoadRequest(int requestId)
{
    MutexLock hold(m_pMutex);
    for (STextureGroupLoadRequest* r = m_groupRequests.m_pFirst; r != nullptr; r = r->m_pNext)
        if (r->id == requestId) return r;
    return nullptr;
}

int TextureLoadManager::GetTextureLoadRequestInProgress(int textureId, bool prefetchOnly)
{
    MutexLock hold(m_pMutex);
    // Since 0 is a valid id, callers must test the result with >= 0 and not for being non-zero.
    for (STextureLoadRequest* r = m_textureRequests.m_pFirst; r != nullptr; r = r->m_pNext)
        if (r->textureId == textureId && (!prefetchOnly || r->prefetch)) return r->id;
    return -1;
}

int TextureLoadManager::GetTextureGroupLoadRequestInProgress(int group, bool prefetchOnly)
{
    MutexLock hold(m_pMutex);
    for (STextureGroupLoadRequest* r = m_groupRequests.m_pFirst; r != nullptr; r = r->m_pNext)
        if (r->group == group && (!prefetchOnly || r->prefetch)) return r->id;
    return -1;
}

// ---------------------------------------------------------------------------
// Completions

void TextureLoadManager::TextureLoadRequestAsyncFunc(char* data, int length, void* requestId)
{
    TextureLoadManager* manager = g_pTexLoadMan;
    STextureLoadRequest* r = nullptr;
    if (manager != nullptr) {
        MutexLock hold(manager->m_pMutex);
        // Null when the request has left the queue; the bytes are then freed at the end.
        r = manager->GetTextureLoadRequest(int(reinterpret_cast<intptr_t>(requestId)));
        if (r != nullptr && data != nullptr && length > 0) {
            // The bytes and length are stored before the state, because the next step acts on the
            // state and expects them to be there.
            r->fileData.exchange(reinterpret_cast<uint8_t*>(data));
            r->fileLength.exchange(uint32_t(length));
            r->state.exchange(r->prefetch ? eTextureLoad_StartDecode : eTextureLoad_MakeTexture);
            return;
        }
        // Control then falls through to the free below, so a buffer that came with a length of
        // zero is released too.
        if (r != nullptr) r->state.exchange(eTextureLoad_NoFile);
    }
    MemoryManager::Free(data);
}

void TextureLoadManager::TextureDecompressAsyncFunc(uint8_t* pixels, int width, int height, int64_t requestId)
{
    TextureLoadManager* manager = g_pTexLoadMan;
    if (manager != nullptr) {
        // Runs on a worker, so this lock also keeps the request from being deleted by a pass
        // between the lookup and the last store.
        MutexLock hold(manager->m_pMutex);
        if (STextureLoadRequest* r = manager->GetTextureLoadRequest(int(requestId))) {
            if (pixels == nullptr) {
                r->state.exchange(eTextureLoad_DecodeFailed);
                return;
            }
            // The request takes over the pixels, and any it held before are freed. The state is
            // set last, after the sizes, so a step that sees it finds the complete result.
            MemoryManager::Free(r->pixels.exchange(pixels));
            r->pixelWidth.exchange(width);
            r->pixelHeight.exchange(height);
            r->state.exchange(eTextureLoad_MakeTextureWithPixels);
            return;
        }
    }
    // Nobody waits for these pixels any more.
    MemoryManager::Free(pixels);
}
