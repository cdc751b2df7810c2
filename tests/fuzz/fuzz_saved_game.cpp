// Loads arbitrary bytes as a saved game into a small running state: three
// room slots, a few instance variable names, layers on. A load either
// applies whole or changes nothing; nothing may read past the bytes or crash.
// After a load that applied, every instance is destroyed and a step's update
// runs: each must leave the list it is on.
// With FUZZ_SAVED_GAME_SEEDS naming a folder, start-up first writes the
// saved games of a few states made here into it (tools/fuzz.sh seeds the
// corpus that way).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RefString.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_SaveGame.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_Form.h"

namespace {

constexpr int kRoomSlots = 3;

// The collector is off here, and releasing a value only drops an array's
// count, leaving the array for the collector: what a game's collector would
// take, the arrays nothing holds any more, is freed here, holders before the
// arrays they hold.
void FreeUnheldArrays()
{
    for (bool freed = true; freed;) {
        freed = false;
        for (int i = 0; i < g_slotObjects.m_capacity; ++i) {
            ZTObjectBase* object = g_slotObjects.m_slots[i];
            if (object == nullptr || object->m_kind != OBJECT_KIND_ARRAY) continue;
            if (static_cast<RefDynamicArrayOfRValue*>(object)->m_refCount != 0) continue;
            ZTObjectBase::Free(object, true);
            freed = true;
        }
    }
}

void Reset()
{
    Run_Room_Set(nullptr);
    Run_Room_Resize(0);
    Run_Room_Resize(kRoomSlots);
    FINALIZE_Instance_Class();
    g_CM.Clean();
    FreeUnheldArrays();
    Current_Room = 0;
    New_Room = -1;
}

// A room with a layer of each saved element kind, legacy tiles and instances
// holding variables; slot 0 runs.
void MakeState(int variant)
{
    auto* room = new CRoom();
    Run_Room_List[0] = room;
    Run_Room_Set(room);
    room->m_Persistent = variant > 0;
    CLayer* layer = CLayerManager::AddLayer(room, 100, "Assets");
    CLayerSpriteElement* sprite = CLayerManager::GetNewSpriteElement();
    CLayerManager::AddNewElement(room, layer, sprite, false);
    CLayerTileElement* tile = CLayerManager::GetNewTileElement();
    CLayerManager::AddNewElement(room, layer, tile, false);
    CLayer* maps = CLayerManager::AddLayer(room, 200, "Tiles");
    CLayerTilemapElement* map = CLayerManager::GetNewTilemapElement();
    map->m_pName = maps->m_pName;
    map->Resize(3, 2);
    CLayerManager::AddNewElement(room, maps, map, false);
    CLayerBackgroundElement* back = CLayerManager::GetNewBackgroundElement();
    back->m_pBackground = new CBackHV2();
    CLayerManager::AddNewElement(room, CLayerManager::AddLayer(room, 300, "Back"), back, false);
    for (int t = 0; t < variant + 1; ++t) {
        RTile legacy{};
        legacy.id = 7 + t;
        room->AddTile(legacy);
    }
    for (int i = 0; i < 2 + variant; ++i) {
        CInstance* instance = CInstance::Alloc(float(i), 0.0f, 100001 + i, g_DummyObjectIndex, false);
        room->InsertInstanceByDepth(instance);
        CInstance::ms_ID2Instance.Insert(instance->m_ID, instance);
        MakeReal(instance->InternalGetZTVar(0), i);
        ZTCreateString(instance->InternalGetZTVar(1), "text");
        if (variant > 1) instance->PathAndTimeline();
    }
    g_CM.CreateCamera();
    if (variant > 0) Run_Room_List[1] = new CRoom();
}

// After a load that applied: every instance of the running room is
// destroyed and a step's update runs, so that the lists the load built are
// walked and each instance is taken from the list it is on.
void DestroyAllAndStep()
{
    if (Run_Room != nullptr) {
        for (CInstance* i = Run_Room->m_Active.m_pFirst; i != nullptr; i = i->m_pNext) Command_Destroy(i);
        for (CInstance* i = Run_Room->m_Deactive.m_pFirst; i != nullptr; i = i->m_pNext) Command_Destroy(i);
    }
    DoAStep_Update();
    Run_RemoveMarked();
    UpdateActiveLists();
    if (Run_Room != nullptr && (Run_Room->m_Active.m_Count != 0 || Run_Room->m_Deactive.m_Count != 0)) std::abort();
}

void WriteSeeds(const char* folder)
{
    for (int variant = 0; variant < 3; ++variant) {
        Reset();
        MakeState(variant);
        const int id = CreateBuffer(1024, eBuffer_Format_Grow, 1);
        if (Command_SaveGame(id)) {
            IBuffer* b = GetIBuffer(id);
            const std::string path = std::string(folder) + "/saved" + std::to_string(variant) + ".sav";
            if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
                std::fwrite(b->GetData(), 1, size_t(b->Tell()), f);
                std::fclose(f);
            }
        }
        FreeIBuffer(id);
    }
    Reset();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_fInhibitDefaultOutput = true;
    g_fGarbageCollection = false;
    g_isVarnel = true;
    for (const char* name : {"a", "b", "c"}) Code_Variable_FindAlloc_Slot_From_Name(nullptr, name);
    Reset();
    if (const char* folder = std::getenv("FUZZ_SAVED_GAME_SEEDS")) WriteSeeds(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    ZTErrorCapture capture;  // errors are recorded, never shown
    Reset();
    MakeState(1);
    const int id = CreateBuffer(int(size > 0 ? size : 1), eBuffer_Format_Grow, 1);
    GetIBuffer(id)->Write(data, 1, int(size));
    CRoom* before = Run_Room;
    const int score = Score;
    Command_LoadGame(id);
    if (Check_LoadGameState()) DestroyAllAndStep();
    else if (Run_Room != before || Score != score) std::abort();
    FreeIBuffer(id);
    Reset();
    return 0;
}
