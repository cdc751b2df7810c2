// Creating instances into the running room, and the room and game requests.
#include "Files/Debug/Debugger.h"
#include "Files/Debug/Debug_Breakpoints.h"
#include "Files/Instance/Instance_Commands.h"

#include "Files/Base/Common.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Variable/Variable_Main.h"
#include "Platform/MemoryManager.h"

// Creates instances, changes their object or sprite, saves screenshots and records requests to
// change room or leave the game. The creation commands check the object, find the layer if one is
// named, let the room place the instance and hand the result to FinishCreation, which runs the
// events. Command_Change wraps ChangeObject in the destroy events before it and the creation
// events after it. The room and game commands switch nothing themselves: they leave their target
// in New_Room, where a pending end or abort makes RequestRoom refuse a later target.
bool g_InEndGame = false;

namespace {

constexpr uint32_t kSequenceFlags =
    INSTANCE_FLAG_SEQ_CREATED | INSTANCE_FLAG_IN_SEQUENCE | INSTANCE_FLAG_SEQ_TRACK_DRIVEN;

// Runs before the room is asked to place anything, so a bad index leaves no half-made instance
// behind.
bool ObjectExists(int object)
{
    if (Object_Exists(object)) return true;
    ZTError("Creating instance for non-existing object: %d", object);
    return false;
}

// The common steps after placement. The room places nothing only when no
// instance id is left: the callers have found the layer they name.
CInstance* FinishCreation(CInstance* instance, ZTObjectBase* sequence, ZTObjectBase* variables)
{
    if (instance == nullptr) {
        ZTError("%s", ROOM_NO_INSTANCE_ID_LEFT);
        return nullptr;
    }
    // The sequence is attached before the first event, so that event code already finds the
    // instance marked and linked. DeterminePotentialRoot takes the holder first and the newly held
    // object second.
    if (sequence != nullptr) {
        instance->m_instFlags |= kSequenceFlags;
        instance->m_pSequenceInstance = sequence;
        DeterminePotentialRoot(instance, sequence);
    }
    // The order decides which value wins. If pre-create sets a variable to 2 and the caller passes
    // 5 for it, the copy replaces the 2 and the create event reads 5.
    Perform_Event(instance, instance, EVENT_PRE_CREATE, 0);
    if (variables != nullptr) ShallowCopyVars(instance, variables);
    Perform_Event(instance, instance, EVENT_CREATE, 0);
    // Set after both events, so code running inside them still sees the instance without this
    // flag.
    instance->m_instFlags |= INSTANCE_FLAG_CREATED;
    return instance;
}

void RequestRoom(int room)
{
    // An end or abort already requested stands; the refused call leaves both New_Room and
    // Transition_Kind as they were.
    if (New_Room == ROOM_ENDGAME || New_Room == ROOM_ABORTGAME) {
        dbg_csol->Output("Unable to change room when exiting the game\n");
        return;
    }
    Transition_Kind = 0;
    // The stop is recorded before the report: a script that catches the
    // error must not keep a target that is no room.
    if (!Room_Exists(room)) {
        New_Room = ROOM_ABORTGAME;
        ZTError("Unexisting room number: %d", room);
        return;
    }
    New_Room = room;
}

bool InObjectList(const CObjectHV* object, const CInstance* instance)
{
    return object != nullptr && object->m_Instances.Holds(instance);
}

// Only instances of the running room are listed for the object-change
// update. Any other instance (one the room has let go of but a script still
// holds) changes at once: its object lists follow now, and only when it was
// in them, so that no list gains an instance the room no longer owns.
void ChangeObject(CInstance* instance, int object)
{
    if (Run_Room_Holds(instance)) {
        instance->ChangeObjectIndex(object);
        return;
    }
    // The holder is read before the index changes, because a pending change leaves the instance in
    // its earlier object's list. If it went from object 3 to 5 with the update pending and now
    // goes to 8, it is taken out of 3 and added to 8.
    CObjectHV* holder = instance->m_pPreviousObject != nullptr ? instance->m_pPreviousObject : instance->m_pObject;
    const bool listed = InObjectList(holder, instance);
    instance->ChangeObjectIndex(object);
    // The lists are settled here, so the queued update is cancelled along with its marks;
    // otherwise the instance could be moved between lists a second time.
    g_InstanceChangeArray.Remove(instance);
    instance->m_stateFlags &= static_cast<uint8_t>(~INSTANCE_STATE_CHANGE_PENDING);
    instance->m_pPreviousObject = nullptr;
    instance->m_instFlags &= ~INSTANCE_FLAG_OBJECT_CHANGED;
    if (!listed) return;
    // The holder cannot be null here, since InObjectList gives false for a null object.
    holder->RemoveInstance(instance);
    if (instance->m_pObject != nullptr) instance->m_pObject->AddInstance(instance);
}

}  // namespace

CInstance* Command_Create(int object, float x, float y)
{
    // With no running room the result is null without an error, even for an object that does not
    // exist.
    if (Run_Room == nullptr) return nullptr;
    if (!ObjectExists(object)) return nullptr;
    return FinishCreation(Run_Room->AddInstance(x, y, object), nullptr, nullptr);
}

CInstance* Command_Create_Depth(int object, float x, float y, float depth, ZTObjectBase* sequence,
                                ZTObjectBase* variables)
{
    if (Run_Room == nullptr) return nullptr;
    if (!ObjectExists(object)) return nullptr;
    return FinishCreation(Run_Room->AddInstance(x, y, object, depth), sequence, variables);
}

CInstance* Command_Create_Layer(int object, float x, float y, int layerId, ZTObjectBase* sequence,
                                ZTObjectBase* variables)
{
    if (!ObjectExists(object)) return nullptr;
    CLayer* layer = CLayerManager::GetLayerFromID(Run_Room, layerId);
    // An unknown layer id is written to the console, while an unknown layer name raises an error
    // in the overload below. Both return null.
    if (layer == nullptr) {
        dbg_csol->Output("Specified layer does not exist\n");
        return nullptr;
    }
    return FinishCreation(Run_Room->AddInstance(x, y, layer, object), sequence, variables);
}

CInstance* Command_Create_Layer(int object, float x, float y, const char* layerName, ZTObjectBase* sequence,
                                ZTObjectBase* variables)
{
    if (!ObjectExists(object)) return nullptr;
    CLayer* layer = CLayerManager::GetLayerFromName(Run_Room, layerName);
    if (layer == nullptr) {
        ZTError("instance_create_layer :: specified layer \"%s\" does not exist", layerName != nullptr ? layerName : "");
        return nullptr;
    }
    return FinishCreation(Run_Room->AddInstance(x, y, layer, object), sequence, variables);
}

void ShallowCopyVars(CInstance* instance, ZTObjectBase* variables)
{
    if (instance == nullptr || variables == nullptr || variables->m_pVarMap == nullptr) return;
    CVarMap* map = variables->m_pVarMap;
    for (int e = 0; e < map->m_curSize; ++e) {
        // Elements whose hash is not positive are passed over as holding no variable.
        if (map->m_elements[e].hash <= 0) continue;
        const int slot = map->m_elements[e].k;
        RValue* value = map->m_elements[e].v;
        if (value == nullptr || !Variable_SetValue_Direct(instance, slot, ARRAY_INDEX_NO_INDEX, value)) continue;
        RValue held;
        SetUndefined(&held);
        // The value is read back from the instance, so the test below works on what was really
        // stored. It is made undefined beforehand to give the read a valid value to write over.
        if (!Variable_GetValue_Direct(instance, slot, ARRAY_INDEX_NO_INDEX, &held)) continue;
        auto* old = held.kind == VALUE_OBJECT && held.pObj != nullptr && held.pObj->m_kind == OBJECT_KIND_SCRIPTREF
                        ? static_cast<CScriptRef*>(held.pObj)
                        : nullptr;
        // A method bound to the source struct itself is bound to the instance instead. A plain
        // number, or a method bound to some other object, stays as the assignment left it.
        if (old != nullptr && old->m_boundSelf.kind == VALUE_OBJECT && old->m_boundSelf.pObj == variables) {
            RValue method;
            ZTSetScriptRef(&method);
            auto* copy = static_cast<CScriptRef*>(method.pObj);
            copy->m_callScript = old->m_callScript;
            copy->m_builtin = old->m_builtin;
            copy->m_compiled = old->m_compiled;
            copy->m_name = old->m_name;
            copy->m_pStatic = old->m_pStatic;
            copy->m_hasInstance = old->m_hasInstance;
            copy->m_construct = old->m_construct;
            COPY_RValue(&copy->m_boundScope, &old->m_boundScope);
            // The scope is copied from the old method, but self is written field by field because
            // it must name the new instance.
            copy->m_boundSelf.pObj = instance;
            copy->m_boundSelf.kind = VALUE_OBJECT;
            copy->m_boundSelf.flags = 0;
            DeterminePotentialRoot(copy, instance);
            Variable_SetValue_Direct(instance, slot, ARRAY_INDEX_NO_INDEX, &method);
            old->m_boundSelf.pObj = instance;
            DeterminePotentialRoot(old, instance);
            // Releases the local hold on the new method, after the assignment has given it to the
            // instance.
            FREE_RValue(&method);
        }
        FREE_RValue(&held);
    }
}

void Command_Change(CInstance* instance, int object, bool performEvents)
{
    if (instance == nullptr) return;
    if (!Object_Exists(object)) {
        ZTError("Asking to change into non-existing object: %d", object);
        return;
    }
    // The kind is read first: only an instance has an object index to compare.
    if (instance->m_kind != OBJECT_KIND_INSTANCE) {
        ZTError("not an instance");
        return;
    }
    // Changing to the object it already has does nothing, so no events run even when they were
    // asked for.
    if (instance->m_ObjectIndex == object) return;
    if (!performEvents) {
        ChangeObject(instance, object);
        return;
    }
    // An instance whose destroy has started has had its destroy and clean-up.
    if ((instance->m_instFlags & INSTANCE_FLAG_DESTROY_STARTED) == 0) {
        Perform_Event(instance, instance, EVENT_DESTROY, 0);
        Perform_Event(instance, instance, EVENT_CLEAN_UP, 0);
    }
    // The change sits between the two pairs of events: destroy and clean-up run while the instance
    // still has its old object, pre-create and create once it has the new one.
    ChangeObject(instance, object);
    Perform_Event(instance, instance, EVENT_PRE_CREATE, 0);
    Perform_Event(instance, instance, EVENT_CREATE, 0);
}

void Command_SetSprite(CInstance* instance, int sprite)
{
    if (instance == nullptr) return;
    if (!Sprite_Exists(sprite)) {
        ZTError("Setting instance to non-existing sprite: %d", sprite);
        return;
    }
    instance->SetSpriteIndex(sprite);
}

void Command_ScreenShot(const char* name)
{
    // The name is tested before the device, so an empty name is reported even when there are no
    // graphics.
    if (name == nullptr || name[0] == '\0') {
        ZTError("Trying to save screen to empty image file name.");
        return;
    }
    // Without a device there is no picture to grab.
    if (!g_GraphicsInitialised) return;
    int width = GR_Window_Get_Region_Width();
    int height = GR_Window_Get_Region_Height();
    // Width and height go in as the wanted size and are also passed by address, so the file is
    // written with whatever size the grab leaves in them. The pixel buffer is released here after
    // writing.
    uint8_t* pixels = Graphics::GrabScreenRect(width, height, 0, 0, &width, &height);
    if (pixels == nullptr) return;
    WritePNG32(name, pixels, width, height);
    MemoryManager::Free(pixels);
}

void Command_GotoRoom(int room) { RequestRoom(room); }
void Command_CurrentRoom() { RequestRoom(Current_Room); }

void Command_PreviousRoom()
{
    // The first room is handled apart, so Room_Previous is not asked for a room before it.
    // Command_NextRoom treats the last room in the same way.
    if (Current_Room == Room_First()) {
        ZTError("Moving to previous room before the first room.");
        New_Room = ROOM_ABORTGAME;
        return;
    }
    RequestRoom(Room_Previous(Current_Room));
}

void Command_NextRoom()
{
    if (Current_Room == Room_Last()) {
        ZTError("Moving to next room after the last room.");
        New_Room = ROOM_ABORTGAME;
        return;
    }
    RequestRoom(Room_Next(Current_Room));
}

void Command_EndGame()
{
    // During a restart by the debugger neither the game-end scripts run nor is the end requested.
    if (g_DebuggerRestartingGame) return;
    g_InEndGame = true;
    // The scripts belong to no instance, so the global object serves as both self and other.
    CInstance* global = reinterpret_cast<CInstance*>(g_pGlobal);
    for (int i = 0; i < g_numGameEndScripts; ++i) {
        CCode code(g_pGameEndScripts[i], false);
        ZTRValue result;
        SetUndefined(&result);
        Code_Execute(global, global, &code, &result, 0);
    }
    // With the count at -1 the loop condition fails at once, so a second call runs no scripts
    // again.
    g_numGameEndScripts = -1;
    g_InEndGame = false;
    // Written after the scripts, so it replaces a room that one of them may have requested.
    New_Room = ROOM_ENDGAME;
}

void Command_RestartGame()
{
    // Written directly because this is a special request, not a room number that RequestRoom could
    // look up.
    New_Room = ROOM_RESTARTGAME;
    if (g_isVarnel && !g_DebugBuild) Debug_AddTag(eTagName_Game, "Game restarted");
}
