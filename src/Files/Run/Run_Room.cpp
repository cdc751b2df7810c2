// Starting the game, entering and ending rooms, switching, the persistent
// carry and the update of the active lists between stages.
#include "Files/Debug/Debugger.h"
#include "Files/Run/Run_Room.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/RefString.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/IO/IO_Main.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Collision.h"
#include "Files/Instance/RTree.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Loop.h"
#include "Files/Run/Run_SaveGame.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Particle/Particle_Effects.h"
#include "Files/Particle/Particle_Layer.h"
#include "Platform/MemoryManager.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "macos/Mac_Window.h"
#include "Files/Shader/EffectsManager.h"

// Drives a game from its first room to its end. StartGame sizes Run_Room_List and enters a room
// through StartRoom, SwitchRoom pairs EndRoom with StartRoom, and Run_EndGame ends the last room
// and drops the list. A slot is null until its room runs and again after a non-persistent room
// ends, so a filled slot is what makes StartRoom resume. Persistent instances travel from EndRoom
// to StartRoom in persinst. Game code asks for a room through New_Room, and queued instance and
// particle changes wait in lists that UpdateActiveLists applies between stages.
int New_Room = ROOM_NONE;
int Current_Room = -1;
CRoom* Run_Room = nullptr;
CRoom** Run_Room_List = nullptr;
int Run_Room_Count = 0;
char* Load_GameName = nullptr;
bool g_GameStarted = false;

// Entry n here belongs to entry n of persinstlayernames, and persnumb counts the entries in use.
// Carry fills both arrays when a room ends, and TakeCarriedInstances empties them when the next
// one starts. The names are owned copies, or null for an instance without a layer.
CInstance** persinst = nullptr;
char** persinstlayernames = nullptr;
int persnumb = 0;
CParticleDepthList g_ParticleDepthChange;


namespace {

constexpr int kCarryInitial = 10;
constexpr int kCarryGrowth = 5;

// Entries allocated in both carry arrays. It must change together with them, because Carry decides
// from it alone whether there is space for another entry.
int s_carryCapacity = 0;

// Sets the number of room slots, deleting the rooms that fall off the end. A count of zero or less
// frees the list itself. The caller must see to it that Run_Room doesn't keep pointing to a room
// deleted here.
void ResizeRunRooms(int count)
{
    for (int i = count; i < Run_Room_Count; ++i) {
        delete Run_Room_List[i];
        Run_Room_List[i] = nullptr;
    }
    if (count <= 0) {
        MemoryManager::Free(Run_Room_List);
        Run_Room_List = nullptr;
        Run_Room_Count = 0;
        return;
    }
    Run_Room_List = static_cast<CRoom**>(
        MemoryManager::ReAlloc(Run_Room_List, sizeof(CRoom*) * size_t(count), __FILE__, __LINE__));
    // The new slots must be nulled by hand: StartRoom takes a non-null slot for a room to resume,
    // and shrinking deletes whatever a slot holds.
    for (int i = Run_Room_Count; i < count; ++i) Run_Room_List[i] = nullptr;
    Run_Room_Count = count;
}

// Frees the names but leaves the arrays and persnumb alone, so a caller that keeps the arrays
// resets the count itself. Nulling each entry keeps a second call from freeing a name twice.
void FreeCarriedLayerNames()
{
    for (int i = 0; i < persnumb && persinstlayernames != nullptr; ++i) {
        ZTFree(persinstlayernames[i]);
        persinstlayernames[i] = nullptr;
    }
}

void FreeCarryLists()
{
    // The names go first, since the loop that frees them needs both the array and the count that
    // are cleared below.
    FreeCarriedLayerNames();
    MemoryManager::Free(persinst);
    MemoryManager::Free(persinstlayernames);
    persinst = nullptr;
    persinstlayernames = nullptr;
    s_carryCapacity = 0;
    persnumb = 0;
}

// Starts an empty carry list of the given capacity. Entries left from before are dropped without
// releasing their instances.
void SizeCarryLists(int capacity)
{
    FreeCarryLists();
    persinst = static_cast<CInstance**>(
        MemoryManager::Alloc(sizeof(CInstance*) * size_t(capacity), __FILE__, __LINE__, true));
    persinstlayernames =
        static_cast<char**>(MemoryManager::Alloc(sizeof(char*) * size_t(capacity), __FILE__, __LINE__, true));
    s_carryCapacity = capacity;
}

// Appends an instance and a copy of its layer's name. The copy is needed because EndRoom may
// delete the room, and its layers with it, before the name is looked up in the next one.
void Carry(CInstance* instance, const char* layerName)
{
    if (persnumb >= s_carryCapacity) {
        // Grows to a little more than needed: with the initial 10 entries full, the eleventh
        // instance makes the capacity 10 + 1 + 5 = 16, and the seventeenth makes it 22.
        const int capacity = persnumb + 1 + kCarryGrowth;
        persinst = static_cast<CInstance**>(
            MemoryManager::ReAlloc(persinst, sizeof(CInstance*) * size_t(capacity), __FILE__, __LINE__));
        persinstlayernames = static_cast<char**>(
            MemoryManager::ReAlloc(persinstlayernames, sizeof(char*) * size_t(capacity), __FILE__, __LINE__));
        s_carryCapacity = capacity;
    }
    persinst[persnumb] = instance;
    persinstlayernames[persnumb] = layerName != nullptr ? ZTStrDup(layerName) : nullptr;
    ++persnumb;
}

// An instance nothing refers to any more: the collector takes it, or it goes now.
void ReleaseInstance(CInstance* instance)
{
    if (instance == nullptr) return;
    if (g_fGarbageCollection) {
        RemoveFromActiveLists(instance);
        Room_ReleaseInstanceFromGC(instance);
    } else {
        delete instance;
    }
}

// Takes only the table entry away and leaves the instance alive. Both id and pointer must match,
// so an entry that holds another instance under the same id stays.
void RemoveFromIdTable(CInstance* instance)
{
    for (HashNode<CInstance>* node = CInstance::ms_ID2Instance.FindNode(instance->m_ID); node != nullptr;
         node = node->m_pNext) {
        if (node->m_ID == instance->m_ID && node->m_pObj == instance) {
            CInstance::ms_ID2Instance.DeleteNode(node, eDelete_None);
            return;
        }
    }
}

// Walks the active list only; a deactivated instance with this id isn't found.
CInstance* FindInRoom(CRoom* room, int id)
{
    for (CInstance* i = room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext)
        if (i->m_ID == id) return i;
    return nullptr;
}

// Without a layer, g_isVarnel mode clears the layer id and lets the layer manager find a place by
// itself; in the other mode nothing is done.
void PlaceOnLayer(CRoom* room, CLayer* layer, CInstance* instance)
{
    if (layer != nullptr) {
        CLayerManager::AddInstanceToLayer(room, layer, instance);
    } else if (g_isVarnel) {
        instance->m_layerID = -1;
        CLayerManager::AddInstance(room, instance);
    }
}

// Brings the carried persistent instances into the room.
void TakeCarriedInstances(CRoom* room)
{
    for (int n = 0; n < persnumb; ++n) {
        CInstance* carried = persinst[n];
        if (carried == nullptr) continue;
        const char* name = persinstlayernames[n];
        CLayer* layer = nullptr;
        // Layers are matched by name, as the carried layer id belongs to the room that ended. If
        // this room has no layer of that name, one is made at the carried instance's depth.
        if (name != nullptr) {
            layer = CLayerManager::GetLayerFromName(room, name);
            if (layer == nullptr) layer = CLayerManager::AddLayer(room, DepthAsLayerDepth(carried->m_depth), name);
        }
        // Two instances must not share an id in one room. If the id is already present, the
        // resident keeps its place in the lists and receives the carried state, and the carried
        // instance is released.
        CInstance* resident = FindInRoom(room, carried->m_ID);
        if (resident != nullptr) {
            // The resumed room's own instance takes the carried state over.
            if (g_isVarnel) CLayerManager::RemoveInstance(room, resident);
            resident->Assign(carried, true);
            resident->m_instFlags = (resident->m_instFlags | INSTANCE_FLAG_CARRIED) & ~INSTANCE_FLAG_ON_LAYER;
            PlaceOnLayer(room, layer, resident);
            ReleaseInstance(carried);
            continue;
        }
        if (carried->m_pObject != nullptr) carried->m_pObject->AddInstance(carried);
        // The tree flag still describes the previous room's collision tree, so it is cleared and
        // the box marked dirty before the instance is queued for collision again.
        carried->m_instFlags = (carried->m_instFlags | INSTANCE_FLAG_BBOX_DIRTY) & ~INSTANCE_FLAG_IN_TREE;
        CollisionMarkDirty(carried);
        // If a layer of this room still has a stored element for this id, it is removed first, so
        // that the instance doesn't end up on two layers.
        const int elementLayer = CLayerManager::GetLayerIDForInstance(room, carried->m_ID);
        if (elementLayer != -1)
            CLayerManager::RemoveStorageInstanceFromLayer(room, CLayerManager::GetLayerFromID(room, elementLayer),
                                                          carried->m_ID);
        carried->RebuildPhysicsBody(room);
        room->InsertInstanceByDepth(carried);
        CInstance::ms_ID2Instance.Insert(carried->m_ID, carried);
        // The carried mark tells the creation loop of StartRoom that this instance has had its
        // creation events in an earlier room and must not run them again.
        carried->m_instFlags =
            (carried->m_instFlags | INSTANCE_FLAG_CARRIED) & ~(INSTANCE_FLAG_IN_TREE | INSTANCE_FLAG_ON_LAYER);
        PlaceOnLayer(room, layer, carried);
    }
    FreeCarryLists();
}

// Runs a room's creation code on a temporary instance of the internal object.
void RunRoomCreationCode(CRoom* room)
{
    CInstance* dummy = CInstance::Alloc(0.0f, 0.0f, 0, g_DummyObjectIndex, false);
    // The creation code runs outside any object's event, so the current event is set to neutral
    // values for its duration. The old values are put back after the catch, which covers a script
    // exception too.
    const int object = Current_Object, type = Current_Event_Type, number = Current_Event_Number;
    Current_Object = -1;
    Current_Event_Type = -2;
    Current_Event_Number = -1;
    try {
        ZTRValue result;
        Code_Execute(dummy, dummy, room->m_pCreationCode, &result, 0);
    } catch (const ZTHVLException& e) {
        ZTCatchHVLException(e);
    }
    Current_Object = object;
    Current_Event_Type = type;
    Current_Event_Number = number;
    // The code may have kept the instance (a global, a bound method, a weak
    // reference): with the collector on it goes once nothing reaches it.
    if (!g_fGarbageCollection) delete dummy;
}

// Pre-create, creation code from the room, create and the created mark.
void RunCreationEvents(CInstance* instance)
{
    Perform_Event(instance, instance, EVENT_PRE_CREATE, 0);
    if (instance->m_pPreCreationCode != nullptr) {
        ZTRValue result;
        try {
            Code_Execute(instance, instance, instance->m_pPreCreationCode, &result, 0);
        } catch (const ZTHVLException& e) {
            ZTCatchHVLException(e);
        }
    }
    Perform_Event(instance, instance, EVENT_CREATE, 0);
    if (instance->m_pCreationCode != nullptr) {
        ZTRValue result;
        try {
            Code_Execute(instance, instance, instance->m_pCreationCode, &result, 0);
        } catch (const ZTHVLException& e) {
            ZTCatchHVLException(e);
        }
    }
    instance->m_instFlags |= INSTANCE_FLAG_CREATED;
}

// Queued changes are applied before marked instances are removed, so the lists have settled when
// the removal walks them.
void UpdateAndRemove()
{
    UpdateActiveLists();
    Run_RemoveMarked();
}

}  // namespace

// Run_Room and g_pRunRoomInstances must name the same room; setting them only through here keeps
// them in step.
void Run_Room_Set(CRoom* room)
{
    Run_Room = room;
    g_pRunRoomInstances = room;
}

// Tests membership without walking the list: a linked instance is either the one its predecessor
// points to or the head of the list. The instance is dereferenced, so it must still be alive.
bool Run_Room_HoldsActive(const CInstance* instance)
{
    if (Run_Room == nullptr || instance == nullptr || (instance->m_instFlags & INSTANCE_FLAG_ON_DEACTIVE_LIST) != 0)
        return false;
    return instance->m_pPrev != nullptr ? instance->m_pPrev->m_pNext == instance
                                        : Run_Room->m_Active.m_pFirst == instance;
}

// Same link test for either list; the deactive flag selects whose head is compared when the
// instance has no predecessor.
bool Run_Room_Holds(const CInstance* instance)
{
    if (Run_Room == nullptr || instance == nullptr) return false;
    const LinkedList<CInstance>& list =
        (instance->m_instFlags & INSTANCE_FLAG_ON_DEACTIVE_LIST) != 0 ? Run_Room->m_Deactive : Run_Room->m_Active;
    return instance->m_pPrev != nullptr ? instance->m_pPrev->m_pNext == instance : list.m_pFirst == instance;
}

void Run_Room_FreeAll() { ResizeRunRooms(0); }
void Run_Room_Resize(int count) { ResizeRunRooms(count); }

void Run_RemoveMarked()
{
    if (Run_Room != nullptr) Run_Room->RemoveMarked(false);
}

bool Game_Prepare()
{
    if (g_isVarnel) {
        Draw_Color = g_InitialDrawColor;
        g_GameTimer.SetFrameRate(g_WadGameSpeed);
    }
    Score = 0;
    Lives = -1;
    Cursor_Sprite = -1;
    Cursor_Subimage = 0;
    Transition_Kind = 0;
    // The option is shifted down by one: 1 gives cursor 0, the value Run_EndGame also sets, and 0
    // gives -1.
    GR_Window_Set_Cursor(option_showcursor - 1);
    GR_D3D_Set_Texture_Interpolation(g_InterpolatePixels);
    return true;
}

void StartGame()
{
    g_EffectsManager.Init();
    dbg_csol->Output("Done g_EffectsManager.Init()\n");
    g_States.RestoreStates();
    g_States.SaveStates();
    dbg_csol->Output("Done RenderStateManager\n");
    Create_Object_Lists();
    dbg_csol->Output("Done ObjectLists\n");
    if (!Extension_Initialize()) return;
    dbg_csol->Output("Done Extension_Initialize\n");
    // Needs the room count, and must come before StartRoom reads a slot of the list.
    ResizeRunRooms(Room_Number());
    if (persnumb > 0) {
        dbg_csol->Output("Doing Persistent Instances\n");
        // Instances carried out of the ended game belong to no room any more.
        for (int i = 0; i < persnumb; ++i) ReleaseInstance(persinst[i]);
        dbg_csol->Output("Done Persistent Instances\n");
    }
    FreeCarriedLayerNames();
    persnumb = 0;
    // While the runner waits for a debugger to connect, no room is entered here.
    if (!g_bWaitForDebuggerConnect) {
        if (New_Room == ROOM_ENDGAME || New_Room == ROOM_ABORTGAME) {
            dbg_csol->Output("Game ended before loading first room\n");
            Run_Running = false;
            return;
        }
        // Extension start-up has already run and may have left a room in New_Room, which is then
        // kept; only no request or a restart falls back to the first room of the order.
        if (New_Room == ROOM_NONE || New_Room == ROOM_RESTARTGAME) New_Room = Room_First();
        // An order without rooms, or one naming no room, leaves nothing to enter.
        if (!Room_Exists(New_Room)) {
            dbg_csol->Output("Game ended before loading first room\n");
            Run_Running = false;
            return;
        }
        dbg_csol->Output("About to startroom\n");
        StartRoom(New_Room, true);
        // StartRoom cleared New_Room on entry, so a value of zero or more was set by code that ran
        // during the start. One such switch is made here; a request made during that switch stays
        // in New_Room.
        if (New_Room >= 0) {
            // A target that is no room is left to the frame, which stops the game.
            if (Room_Exists(New_Room)) SwitchRoom(New_Room);
            else New_Room = ROOM_ABORTGAME;
        }
    }
    MemoryManager::DumpMemory(nullptr, nullptr, true);
}

// Enters a room, either fresh from its data or resumed from its slot. Layers are built before
// carried instances look for theirs, and those arrive before creation events run, so creation code
// can already find them. Game start comes after the creation events, then the room's creation
// code, then room start. An index that names no room changes nothing.
void StartRoom(int index, bool first)
{
    if (!Room_Exists(index)) return;
    // Cleared first, so that whatever New_Room holds after the call was requested by this start's
    // own events.
    New_Room = ROOM_NONE;
    if (first) IO_Clear();
    Effect_Clear();
    // The index may lie past the list: with 5 slots, index 7 grows it to 8 and leaves the new
    // slots null, so the room starts fresh.
    if (index >= Run_Room_Count) ResizeRunRooms(index + 1);
    CLayerManager::OnRoomStart();
    Current_Room = index;

    CRoom* room = Run_Room_List[index];
    const bool resumed = room != nullptr;
    if (resumed) {
        Run_Room_Set(room);
        // Undoes what EndRoom did to a persistent room: each active instance returns to its
        // object's list, the id table and the collision tree, and gets a new physics body.
        for (CInstance* i = room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
            if (i->m_pObject != nullptr) i->m_pObject->AddInstance(i);
            i->RebuildPhysicsBody(room);
            CInstance::ms_ID2Instance.Insert(i->m_ID, i);
            i->m_instFlags &= ~INSTANCE_FLAG_IN_TREE;
            CollisionInsert(i);
        }
        // Deactivated instances get their bodies back but aren't entered in the object lists, the
        // id table or the tree here.
        for (CInstance* i = room->m_Deactive.m_pFirst; i != nullptr; i = i->m_pNext) {
            i->RebuildPhysicsBody(room);
            i->m_instFlags &= ~INSTANCE_FLAG_IN_TREE;
        }
        RebuildTree(true);
    } else {
        // A persistent room that ended is no longer running: the new room's
        // clearing rebuilds the collision tree without its instances.
        Run_Room_Set(nullptr);
        room = new CRoom();
        Run_Room_List[index] = room;
        Run_Room_Set(room);
        room->Assign(Room_Data(index), false, true);
    }

    if (g_tree == nullptr) g_tree = new CInstanceTree();
    if (g_isVarnel) CameraManager_StartRoom(room);
    CLayerManager::BuildRoomLayerRuntimeData(room);
    ParticleSystem_AddAllToLayers();
    Room_SetDrawingSize(room);

    TakeCarriedInstances(room);

    if (!resumed) {
        for (int n = 0; n < room->m_createdCount; ++n) {
            // Looked up by id on every pass rather than held as pointers, because creation code of
            // an earlier instance may have removed a later one.
            CInstance* instance = CInstance::ms_ID2Instance.Find(room->m_pCreatedIds[n]);
            if (instance == nullptr) continue;
            if ((instance->m_instFlags & INSTANCE_FLAG_CARRIED) != 0) {
                instance->m_instFlags &= ~INSTANCE_FLAG_CARRIED;
                continue;
            }
            // Creation code that ran earlier in this loop may have destroyed this instance
            // already; it then gets no creation events.
            if ((instance->m_instFlags & (INSTANCE_FLAG_MARKED | INSTANCE_FLAG_DESTROY_DEFERRED)) != 0) continue;
            RunCreationEvents(instance);
        }
        // The list serves one start only. A resumed room skips this block, so its instances never
        // run creation events twice.
        MemoryManager::Free(room->m_pCreatedIds);
        room->m_pCreatedIds = nullptr;
        room->m_createdCount = 0;
    }

    UpdateAndRemove();
    if (first) {
        Perform_Event_All(EVENT_OTHER, EVENT_OTHER_GAME_START);
        UpdateAndRemove();
    }
    if (!resumed && room->m_pCreationCodeText != nullptr && room->m_pCreationCode != nullptr)
        RunRoomCreationCode(room);
    Perform_Event_All(EVENT_OTHER, EVENT_OTHER_ROOM_START);
    g_EffectsManager.ExecuteEffectEventsForRoom("room_start", room, false);
    UpdateAndRemove();
    g_GameStarted = true;
}

// Ends the running room: fires its end events, collects the persistent instances for the next
// room, then parks a persistent room in its slot or deletes any other. gameEnding adds the game
// end event after room end. Without a running room nothing happens.
void EndRoom(bool gameEnding)
{
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    for (const CViewHV& view : room->m_Views)
        if (view.cameraId >= 0) Camera_SetPersistent(view.cameraId, room->m_Persistent);
    if (g_isVarnel) CameraManager_EndRoom(room);

    UpdateAndRemove();
    // The target is set aside while the end events run and restored afterwards, so a room change
    // requested by those events is dropped.
    const int saved = New_Room;
    New_Room = ROOM_NONE;
    g_EffectsManager.ExecuteEffectEventsForRoom("room_end", room, false);
    Perform_Event_All(EVENT_OTHER, EVENT_OTHER_ROOM_END);
    UpdateAndRemove();
    if (gameEnding) {
        Perform_Event_All(EVENT_OTHER, EVENT_OTHER_GAME_END);
        room->CleanPersistent();
        UpdateAndRemove();
    }
    New_Room = saved;

    ParticleSystem_RemoveAllFromLayers();
    DeleteAllVirtualKeys();
    // Pending activations must be settled now, since the scan below looks at active instances
    // only.
    ProcessActivateDeactiveLists();
    SizeCarryLists(kCarryInitial);

    constexpr uint32_t kNotCarried = INSTANCE_FLAG_MARKED | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_DESTROY_DEFERRED;
    for (CInstance* i = room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
        // Done for every active instance, carried or not, because the physics body is tied to this
        // room; StartRoom and TakeCarriedInstances rebuild it.
        Instance_DestroyPhysicsObject(i, room);
        if ((i->m_instFlags & INSTANCE_FLAG_PERSISTENT) == 0 || (i->m_instFlags & kNotCarried) != 0) continue;
        const CLayer* layer = CLayerManager::GetLayerFromID(room, i->m_layerID);
        Carry(i, layer != nullptr ? layer->m_pName : nullptr);
    }
    // A persistent room lives on in its slot, so the carried instances must leave it, or they
    // would belong to two rooms at once.
    if (room->m_Persistent)
        for (int n = 0; n < persnumb; ++n) room->RemovePersistentInstance(persinst[n]);
    UpdateAndRemove();

    g_ActiveListDirty = g_DeactiveListDirty = true;
    if (room->m_Persistent) {
        constexpr uint32_t kKept = kNotCarried | INSTANCE_FLAG_PERSISTENT;
        for (CInstance* i = room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) {
            // Persistent instances have been carried away and marked or deactivated ones are
            // skipped; the rest stay in the room's list but become invisible to object and id
            // lookups while another room runs.
            if ((i->m_instFlags & kKept) != 0) continue;
            if (i->m_pObject != nullptr) i->m_pObject->RemoveInstance(i);
            // The layer id is kept across the removal, so a resumed room can still tell which
            // layer the instance belongs to.
            const int32_t layerId = i->m_layerID;
            CLayerManager::RemoveInstance(room, i);
            i->m_layerID = layerId;
            RemoveFromIdTable(i);
        }
        CLayerManager::CleanRoomLayerRuntimeData(room);
        CleanCollisions();
    } else {
        CLayerManager::CleanRoomLayerRuntimeData(room);
        // The slot is cleared before the delete, so the next StartRoom for this index builds the
        // room afresh.
        for (int i = 0; i < Run_Room_Count; ++i)
            if (Run_Room_List[i] == room) Run_Room_List[i] = nullptr;
        delete room;
        Run_Room_Set(nullptr);
    }
    g_InstanceActivateDeactive.Clear();
}

// The target must exist: EndRoom has already run when StartRoom checks the index. Switching to the
// current room restarts a non-persistent one from its data, but resumes a persistent one.
void SwitchRoom(int index)
{
    if (g_isVarnel && !g_DebugBuild)
        Debug_AddTag(eTagName_Game, "Room switch from %s to %s", Room_Name(Current_Room), Room_Name(index));
    memLogEvent("SwitchRoom to %s", Room_Name(index));
    EndRoom(false);
    StartRoom(index, false);
}

// Rooms are deleted before extensions shut down, and the collection comes last, when rooms,
// collision data and effects no longer hold on to instances.
void Run_EndGame()
{
    try {
        EndRoom(true);
        // The instances the engine keeps for rooms go with the game, also when
        // no room ran to its end: the collection below may then free them.
        CLayerManager::CleanRoomLayerRuntimeData(nullptr);
        if (g_isVarnel) CameraManager_EndRoom(nullptr);
        Run_Room_FreeAll();
        Run_Room_Set(nullptr);
        if (!Extension_Finalize()) return;
        GR_Window_Set_Cursor(0);
        Audio_StopAll(true);
        GR_Text_ResetToDefault();
        g_States.Reset();
        CleanCollisions();
        g_EffectsManager.Clean();
        DoGenerationalGC(4);
    } catch (const ZTHVLException& e) {
        ZTCatchHVLException(e);
    }
}

void LoadGame()
{
    // A pending room change is dropped before loading, so that it can't compete with one the load
    // itself asks for.
    New_Room = ROOM_NONE;
    IO_Clear();
    Command_LoadGame(Load_GameName);
}

// ---------------------------------------------------------------------------
// Active lists

void ProcessActivateDeactiveLists()
{
    if (g_InstanceActivateDeactive.m_Count > 0 && Run_Room != nullptr) Run_Room->UpdateActive();
    // Cleared even when no room runs, so that old requests don't reach the next room.
    g_InstanceActivateDeactive.Clear();
}

// Moves changed instances to the lists of their new object type and clears their pending bit, so a
// later change can be told from one already handled.
void ChangeInstanceTypes()
{
    for (int i = 0; i < g_InstanceChangeArray.m_Count; ++i) {
        CInstance* instance = g_InstanceChangeArray.m_pArray[i];
        instance->RelinkObjectTypes();
        instance->m_stateFlags &= static_cast<uint8_t>(~INSTANCE_STATE_CHANGE_PENDING);
    }
    g_InstanceChangeArray.Clear();
}

void ChangeInstanceDepths()
{
    if (Run_Room == nullptr) {
        g_InstanceChangeDepth.Clear();
        return;
    }
    if (g_isVarnel) {
        for (int i = 0; i < g_InstanceChangeDepth.m_Count; ++i)
            CLayerManager::ChangeInstanceDepth(Run_Room, g_InstanceChangeDepth.m_pArray[i]);
        g_InstanceChangeDepth.Clear();
        return;
    }
    // Only instances linked in the running room move: unlinking one that is
    // not would cut the list.
    int moved = 0;
    for (int i = 0; i < g_InstanceChangeDepth.m_Count; ++i) {
        CInstance* instance = g_InstanceChangeDepth.m_pArray[i];
        if (!Run_Room_HoldsActive(instance)) continue;
        Room_UnlinkInstance(Run_Room->m_Active, instance);
        // Packs the accepted instances to the front of the same array. moved never passes i, so no
        // unread entry is overwritten: if the second of three is rejected, the third lands in slot
        // 1.
        g_InstanceChangeDepth.m_pArray[moved++] = instance;
    }
    // Inserting starts only once all are unlinked, so no insertion searches a list in which a
    // waiting instance still sits at its old place with its new depth.
    for (int i = 0; i < moved; ++i) Run_Room->InsertInstanceByDepth(g_InstanceChangeDepth.m_pArray[i]);
    g_InstanceChangeDepth.Clear();
}

// Queues a particle system once, however often its depth changes before the next update. Capacity
// starts at 32 and doubles, so the 33rd system grows it to 64.
void AddParticleDepthChange(int system)
{
    CParticleDepthList& list = g_ParticleDepthChange;
    for (int i = 0; i < list.m_count; ++i)
        if (list.m_pItems[i] == system) return;
    if (list.m_count >= list.m_capacity) {
        const int capacity = list.m_capacity > 0 ? list.m_capacity * 2 : 32;
        list.m_pItems = static_cast<int32_t*>(
            MemoryManager::ReAlloc(list.m_pItems, sizeof(int32_t) * size_t(capacity), __FILE__, __LINE__));
        list.m_capacity = capacity;
    }
    list.m_pItems[list.m_count++] = system;
}

void ChangeParticleDepths()
{
    for (int i = 0; i < g_ParticleDepthChange.m_count; ++i) ParticleSystem_ChangeDepth(g_ParticleDepthChange.m_pItems[i]);
    // Only the count is reset; the array stays allocated for the next round.
    g_ParticleDepthChange.m_count = 0;
}

// Activation goes first, because the depth step moves only instances linked in the active list;
// one activated in this same round can then still get its new depth.
void UpdateActiveLists()
{
    ProcessActivateDeactiveLists();
    ChangeInstanceTypes();
    ChangeInstanceDepths();
    ChangeParticleDepths();
    Audio_SubTick();
}

void FINALIZE_Run_Main()
{
    // Handles instances still waiting in the carry list at shut-down, as happens when a room ended
    // and no other took them in.
    for (int i = 0; i < persnumb; ++i) {
        CInstance* instance = persinst[i];
        if (instance == nullptr) continue;
        if (g_fGarbageCollection && instance->m_gcGen == -1) continue;
        Room_ReleaseInstanceFromGC(instance);
        delete instance;
    }
    FreeCarryLists();
    MemoryManager::Free(g_ParticleDepthChange.m_pItems);
    g_ParticleDepthChange = CParticleDepthList();
}

void INITIALIZE_Main()
{
    g_InstanceChangeArray.Clear();
    g_InstanceChangeDepth.Clear();
}

namespace {

// Colours of the inner levels 0 to 11; deeper levels draw in 0.
constexpr uint32_t kTreeLevelColours[12] = {0xff0000ff, 0xff00ff00, 0xffff0000, 0xffffff00, 0xff00ffff, 0xffff00ff,
                                            0xff000088, 0xff008800, 0xff880000, 0xff888800, 0xff008888, 0xff880088};

void DrawTreeNode(const CInstanceTree::Node* node, const CInstanceTree::Rect* area)
{
    const int level = node->m_level;
    const float grow = static_cast<float>(level);
    // Level 0 boxes are white and levels 1 to 11 take their table entry. Each box is widened by
    // its level: at level 2, a span of 10 to 20 is drawn from 8 to 22, which keeps nested outlines
    // apart.
    const uint32_t colour = level == 0 ? 0xffffffffu : (level < 12 ? kTreeLevelColours[level] : 0u);
    for (int32_t index = 0; index < node->m_count; ++index) {
        const CInstanceTree::Branch& branch = node->m_branch[index];
        // A branch outside the area is skipped with its whole subtree, as a branch's box encloses
        // everything below it.
        if (!CInstanceTree::Overlap(area, &branch.m_rect)) continue;
        const CInstanceTree::Rect& r = branch.m_rect;
        GR_Draw_Rectangle_Ext(r.m_min[0] - grow, r.m_min[1] - grow, r.m_max[0] + grow, r.m_max[1] + grow, colour,
                              colour, colour, colour, true);
        if (node->IsInternalNode()) DrawTreeNode(branch.m_child, area);
    }
}

}  // namespace

void DrawCollisionTree()
{
    if (g_tree == nullptr) return;
    // The device size is compared directly with tree coordinates, starting at the origin; no
    // camera position enters into it.
    const CInstanceTree::Rect area = {{0.0f, 0.0f}, {static_cast<float>(g_DeviceWidth), static_cast<float>(g_DeviceHeight)}};
    DrawTreeNode(g_tree->m_root, &area);
}
