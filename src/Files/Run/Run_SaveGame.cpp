#include "Files/Debug/Debugger.h"
#include "Files/Run/Run_SaveGame.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Fields.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/RefString.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/LoadSave.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Collision.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Variable/Variable_Main.h"

namespace {

// The first size of the buffer a file save writes through.
constexpr int kSaveFileBufferSize = 131072;

int g_SaveGameVersion = 0;
// The queued buffer, by index, and the buffer a file load made and owns.
int g_i_buffer = -1;
int g_LoadFileBuffer = -1;
// The file load's buffer as it was made: a script may delete its id (a stale
// id deleted twice) before the load, and a buffer of its own take the id.
BufferHandle s_loadFile;

void TagDebugger(const char* tag)
{
    if (g_isVarnel && !g_DebugBuild) Debug_AddTag(eTagName_Game, "%s", tag);
}

// The run globals of a saved game, read before any of them changes.
struct SavedRunGlobals {
    int32_t gameId = 0, currentRoom = -1, newRoom = -1, transition = 0, score = 0;
    bool scoreShown = false, scoreSet = false;
    std::unique_ptr<char, void (*)(void*)> scoreCaption{nullptr, ZTFree};
    int32_t lives = 0;
    bool livesShown = false;
    std::unique_ptr<char, void (*)(void*)> livesCaption{nullptr, ZTFree};
    double health = 0.0;
    bool healthShown = false;
    std::unique_ptr<char, void (*)(void*)> healthCaption{nullptr, ZTFree};
    int32_t cursorSprite = -1, cursorFrame = 0;
    bool drawAutomatic = true;
};

bool ReadRunGlobals(IBuffer* buffer, SavedRunGlobals& out)
{
    BufferFieldReader in(buffer);
    const int32_t version = in.S32();
    if (!in.Ok()) return false;
    g_SaveGameVersion = version;
    if (version != SAVE_GAME_VERSION) return false;
    out.gameId = in.S32();
    out.currentRoom = in.S32();
    out.newRoom = in.S32();
    out.transition = in.S32();
    out.score = in.S32();
    out.scoreShown = in.Bool();
    out.scoreSet = in.Bool();
    out.scoreCaption.reset(in.String());
    out.lives = in.S32();
    out.livesShown = in.Bool();
    out.livesCaption.reset(in.String());
    out.health = in.F64();
    out.healthShown = in.Bool();
    out.healthCaption.reset(in.String());
    out.cursorSprite = in.S32();
    out.cursorFrame = in.S32();
    out.drawAutomatic = in.Bool();
    return in.Ok();
}

// An empty caption stands for none.
void TakeCaption(char*& caption, std::unique_ptr<char, void (*)(void*)>& saved)
{
    ZTFree(caption);
    caption = saved && saved.get()[0] != '\0' ? saved.release() : nullptr;
}

void CommitRunGlobals(SavedRunGlobals& saved)
{
    Game_Id = saved.gameId;
    Current_Room = saved.currentRoom;
    New_Room = saved.newRoom;
    Transition_Kind = saved.transition;
    Score = saved.score;
    Score_ShowCaption = saved.scoreShown;
    Score_ShowCaptionSet = saved.scoreSet;
    TakeCaption(Score_Caption, saved.scoreCaption);
    Lives = saved.lives;
    Lives_ShowCaption = saved.livesShown;
    TakeCaption(Lives_Caption, saved.livesCaption);
    Health = saved.health;
    Health_ShowCaption = saved.healthShown;
    TakeCaption(Health_Caption, saved.healthCaption);
    Cursor_Sprite = saved.cursorSprite;
    Cursor_Subimage = saved.cursorFrame;
    Draw_Automatic = saved.drawAutomatic;
}

void WriteRunGlobals(BufferFieldWriter& out)
{
    out.S32(SAVE_GAME_VERSION);
    out.S32(Game_Id);
    out.S32(Current_Room);
    out.S32(New_Room);
    out.S32(Transition_Kind);
    out.S32(Score);
    out.Bool(Score_ShowCaption);
    out.Bool(Score_ShowCaptionSet);
    out.String(Score_Caption);
    out.S32(Lives);
    out.Bool(Lives_ShowCaption);
    out.String(Lives_Caption);
    out.F64(Health);
    out.Bool(Health_ShowCaption);
    out.String(Health_Caption);
    out.S32(Cursor_Sprite);
    out.S32(Cursor_Subimage);
    out.Bool(Draw_Automatic);
}

// Rooms read from a saved game that have not replaced the running ones.
struct SavedRooms {
    SavedRooms() = default;
    ~SavedRooms()
    {
        for (CRoom* room : m_rooms)
            if (room != nullptr) room->DiscardUnstarted();
    }
    SavedRooms(const SavedRooms&) = delete;
    SavedRooms& operator=(const SavedRooms&) = delete;
    std::vector<CRoom*> m_rooms;
    int32_t m_maxId = 0, m_maxTileId = 0;
    // The highest layer id of the saved rooms, -1 without layers.
    int32_t m_maxLayerId = -1;
};

// Ids stay unique only when the saved counters lie at or above every id the
// rooms hold, and no two instances share one: else new instances and tiles,
// or the loaded ones, would.
bool IdsFitCounters(SavedRooms& saved)
{
    std::vector<int32_t> ids;
    for (CRoom* room : saved.m_rooms) {
        if (room == nullptr) continue;
        for (LinkedList<CInstance>* list : {&room->m_Active, &room->m_Deactive})
            for (CInstance* i = list->m_pFirst; i != nullptr; i = i->m_pNext) ids.push_back(i->m_ID);
        for (int i = 0; i < room->m_numTiles; ++i)
            if (room->m_Tiles[i].id > saved.m_maxTileId) return false;
        for (CLayer* l = room->m_Layers.m_pFirst; l != nullptr; l = l->m_pNext)
            if (l->m_id > saved.m_maxLayerId) saved.m_maxLayerId = l->m_id;
    }
    std::sort(ids.begin(), ids.end());
    if (!ids.empty() && ids.back() > saved.m_maxId) return false;
    return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
}

// The most room slots a saved game may hold: the game's own rooms and any
// the running game has made since.
int64_t RoomSlotCap() { return Room_Number() > Run_Room_Count ? Room_Number() : Run_Room_Count; }

bool ReadRooms(IBuffer* buffer, SavedRooms& out)
{
    BufferFieldReader in(buffer);
    const int32_t count = in.Count(4, RoomSlotCap());
    out.m_maxId = in.S32();
    out.m_maxTileId = in.S32();
    // The counters only grow from the game's own first ids, which are positive.
    if (!in.Ok() || out.m_maxId < 0 || out.m_maxTileId < 0) return false;
    out.m_rooms.assign(size_t(count), nullptr);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t present = in.S32();
        if (!in.Ok() || (present != 0 && present != 1)) return false;
        if (present == 0) continue;
        out.m_rooms[size_t(i)] = new CRoom();
        if (!out.m_rooms[size_t(i)]->DeSerialise(buffer, false)) return false;
    }
    if (IdsFitCounters(out)) return true;
    dbg_csol->Output("WARNING: Game load failed, its rooms hold ids above its highest ids or an instance id twice\n");
    return false;
}

// What a saved game holds, read whole before anything of the running game changes.
struct SavedGame {
    SavedRunGlobals run;
    SavedGlobals globals;
    SavedCameras cameras;
    SavedRooms rooms;
    SavedVirtualKeys keys;
};

// A game is saved while one of its rooms runs: a current room that names no
// saved room is damage, and a load of it would leave the game without a room.
bool CurrentRoomSaved(const SavedGame& saved)
{
    const int32_t current = saved.run.currentRoom;
    const std::vector<CRoom*>& rooms = saved.rooms.m_rooms;
    if (current >= 0 && size_t(current) < rooms.size() && rooms[size_t(current)] != nullptr) return true;
    dbg_csol->Output("WARNING: Game load failed, its current room %d is not among its rooms\n", int(current));
    return false;
}

bool ReadSavedGame(IBuffer* buffer, SavedGame& saved)
{
    return ReadRunGlobals(buffer, saved.run) && Variable_Global_Read(buffer, saved.globals) &&
           CCameraManager::ReadSaved(buffer, saved.cameras) && ReadRooms(buffer, saved.rooms) &&
           CurrentRoomSaved(saved) && VirtualKeys_Read(buffer, saved.keys);
}

// Every instance still in the id map goes, as a room's clearing lets its instances go.
void DestroyLeftoverInstances()
{
    Hash<CInstance>& ids = CInstance::ms_ID2Instance;
    for (int b = 0; b <= ids.m_HashingMask; ++b)
        for (HashNode<CInstance>* node = ids.m_pHashingTable[b].m_pFirst; node != nullptr; node = node->m_pNext) {
            CInstance* instance = node->m_pObj;
            node->m_pObj = nullptr;
            if (instance == nullptr) continue;
            instance->DisconnectFromLists();
            if (g_fGarbageCollection) Room_ReleaseInstanceFromGC(instance);
            else delete instance;
        }
    ids.Clear(eDelete_None);
    if (ids.m_Count != 0) ZTAssertFailed("m_Count == 0", __FILE__, __LINE__);
}

void CommitSavedGame(SavedGame& saved)
{
    CommitRunGlobals(saved.run);
    Variable_Global_Commit(saved.globals);
    g_CM.CommitSaved(saved.cameras);

    if (Run_Room != nullptr) {
        Run_Room->ClearInstances();
        Run_Room->ClearDeactiveInstances();
    }
    for (int i = 0; i < g_ObjectNumber; ++i)
        if (CObjectHV* object = Object_Data(i)) object->ClearInstanceInfo();
    DestroyLeftoverInstances();

    std::vector<CRoom*>& rooms = saved.rooms.m_rooms;
    Run_Room_Set(nullptr);
    Run_Room_Resize(int(rooms.size()));
    for (int i = 0; i < Run_Room_Count; ++i) {
        if (CRoom* old = Run_Room_List[i]) {
            if (g_isVarnel)
                for (CViewHV& view : old->m_Views) view.cameraId = -1;
            delete old;
        }
        Run_Room_List[i] = rooms[size_t(i)];
        rooms[size_t(i)] = nullptr;
    }
    Room_Set_maxid(saved.rooms.m_maxId);
    Room_Set_maxtileid(saved.rooms.m_maxTileId);
    // The rooms' stored records are not in the save and stay as they are: a
    // record added after the save, or a counter saved below one, would
    // otherwise have its id handed out again.
    Room_KeepCountersAboveStoredIds();
    // The format keeps no layer counter: new layers start above the loaded ones.
    CLayerManager::KeepLayerIDsAbove(saved.rooms.m_maxLayerId);

    CRoom* current = Current_Room >= 0 && Current_Room < Run_Room_Count ? Run_Room_List[Current_Room] : nullptr;
    Run_Room_Set(current);
    // The room's views name the cameras just restored.
    if (g_isVarnel) g_CM.BuildRoomCameraList();
    if (current != nullptr) {
        Room_SetDrawingSize(current);
        current->AdoptAsRunning(true);
    }
    RebuildTree(true);
    VirtualKeys_Commit(saved.keys);
}

void FreeLoadFileBuffer()
{
    if (g_LoadFileBuffer >= 0) FreeIBuffer(s_loadFile);
    g_LoadFileBuffer = -1;
    s_loadFile = BufferHandle{};
}

}  // namespace

int Get_SaveGameVersion() { return g_SaveGameVersion; }

namespace {

// The whole state into a new buffer of the target's alignment; null when a
// room cannot be saved or the state did not fit.
std::unique_ptr<IBuffer> SaveState(int alignment)
{
    for (int i = 0; i < Run_Room_Count; ++i)
        if (Run_Room_List[i] != nullptr && Run_Room_List[i]->HasPhysicsWorld()) {
            ZTError("ERROR: game_save unavailable for rooms using physics");
            return nullptr;
        }
    auto buffer = std::make_unique<Buffer_Standard>(kSaveFileBufferSize, eBuffer_Format_Grow, alignment);
    BufferFieldWriter out(buffer.get());
    WriteRunGlobals(out);
    bool ok = out.Ok() && Variable_Global_Serialise(buffer.get());
    if (ok) g_CM.Serialize(buffer.get());
    out.S32(Run_Room_Count);
    out.S32(Room_Get_maxid());
    out.S32(Room_Get_maxtileid());
    for (int i = 0; i < Run_Room_Count && ok && out.Ok(); ++i) {
        CRoom* room = Run_Room_List[i];
        out.Bool(room != nullptr);
        if (room != nullptr) ok = room->Serialise(buffer.get());
    }
    VirtualKeys_Serialise(buffer.get());
    BufferFieldWriter check(buffer.get());
    check.S32(0);  // a last write that fits shows the buffer took everything before it
    if (!ok || !out.Ok() || !check.Ok()) return nullptr;
    buffer->Seek(eBuffer_Start, buffer->Tell() - 4);
    return buffer;
}

}  // namespace

bool Command_SaveGame(int index)
{
    IBuffer* target = GetIBuffer(index);
    if (target == nullptr) return false;
    TagDebugger("Save game");
    std::unique_ptr<IBuffer> state = SaveState(target->m_Alignment);
    if (state == nullptr) return false;
    const int length = state->Tell();
    const int at = target->Tell();
    // A fixed buffer too small for the whole state keeps what it held.
    if (target->GetFormat() == eBuffer_Format_Fixed && int64_t(at) + length > target->GetSize()) return false;
    return target->Write(state->GetData(), 1, length) == length;
}

bool Command_SaveGame(const char* name)
{
    if (name == nullptr) return false;
    std::unique_ptr<IBuffer> state = SaveState(1);
    return state != nullptr && state->Save(name, 0, state->Tell());
}

bool Command_LoadGame(int index)
{
    if (g_LoadFileBuffer >= 0) {
        dbg_csol->Output("WARNING: Load game being ignored due to load game already queued\n");
        return false;
    }
    if (GetIBuffer(index) == nullptr) {
        dbg_csol->Output("WARNING: No buffer available for %d\n", index);
        return false;
    }
    g_i_buffer = index;
    TagDebugger("Load game");
    return true;
}

bool Command_LoadGame(const char* name)
{
    if (name == nullptr) {
        dbg_csol->Output("WARNING: Game load failed, null filename passed\n");
        return false;
    }
    int length = 0;
    const bool inSaveArea = LoadSave::SaveFileExists(name);
    char* bytes = inSaveArea ? LoadSave::ReadSaveFile(name, &length)
                              : LoadSave::BundleFileExists(name) ? LoadSave::ReadBundleFile(name, &length) : nullptr;
    if (bytes == nullptr) {
        const std::string path = inSaveArea ? LoadSave::SavePath(name) : LoadSave::BundlePath(name);
        dbg_csol->Output("WARNING: Game load failed, %s not found\n", path.empty() ? name : path.c_str());
        return false;
    }
    const int index = CreateBuffer(length > 0 ? length : 1, eBuffer_Format_Grow, 1);
    IBuffer* buffer = GetIBuffer(index);
    if (buffer == nullptr) {
        ZTFree(bytes);
        return false;
    }
    if (length > 0) buffer->Write(bytes, 1, length);
    ZTFree(bytes);
    if (g_LoadFileBuffer >= 0) {
        dbg_csol->Output("WARNING: Load game being ignored due to load game already queued\n");
        FreeIBuffer(index);
        return false;
    }
    g_i_buffer = g_LoadFileBuffer = index;
    s_loadFile = BufferHandleOf(index);
    TagDebugger("Load game");
    return true;
}

bool GlobalState_DeSerialise(IBuffer* buffer)
{
    SavedRunGlobals saved;
    if (buffer == nullptr || !ReadRunGlobals(buffer, saved)) return false;
    CommitRunGlobals(saved);
    return true;
}

bool Check_LoadGameState()
{
    if (g_i_buffer < 0) return false;
    IBuffer* buffer = g_i_buffer == g_LoadFileBuffer ? GetIBuffer(s_loadFile) : GetIBuffer(g_i_buffer);
    if (buffer == nullptr && g_i_buffer == g_LoadFileBuffer)
        dbg_csol->Output("WARNING: Game load failed, its buffer was deleted before the load\n");
    g_i_buffer = -1;
    bool applied = false;
    if (buffer != nullptr) {
        if (buffer->Tell() != 0) buffer->Seek(eBuffer_Start, 0);
        SavedGame saved;
        if (ReadSavedGame(buffer, saved)) {
            CommitSavedGame(saved);
            applied = true;
        }
    }
    FreeLoadFileBuffer();
    return applied;
}
