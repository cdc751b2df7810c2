/*
 * Keeps each particle system tied to one element in the running room: the system stores the
 * element's id, and the element stores the system's. Moving a system removes the old element and
 * adds a new one, so element ids do not last. At room end ParticleSystem_RemoveAllFromLayers notes
 * layer names by system id and destroys the systems that belong to the room;
 * ParticleSystem_AddAllToLayers then places the rest by those names and frees the list. For a new
 * system ParticleSystem_PlaceNewElement comes first and ParticleSystem_AttachElement completes the
 * link.
 */
#include "Files/Particle/Particle_Layer.h"

#include "Files/Code/RefString.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"

char** persistentsystemlayernames = nullptr;
int32_t persistentsystemlayernamesLength = 0;

namespace {

// A layer depth from a system's depth: truncated, within the int range.
int LayerDepthOf(float depth) { return Particle_ToInt(depth); }

// A system of -1 marks an element not bound yet; ParticleSystem_AttachElement fills in the id
// later.
CLayerParticleElement* NewElement(int system)
{
    CLayerParticleElement* e = CLayerManager::GetNewParticleElement();
    if (e != nullptr) e->m_systemID = system;
    return e;
}

int AddAtDepth(CRoom* room, int depth, CLayerParticleElement* e)
{
    return CLayerManager::AddNewElementAtDepth(room, depth, e, true, true);
}

int AddToLayer(CRoom* room, CLayer* layer, CLayerParticleElement* e)
{
    return CLayerManager::AddNewElement(room, layer, e, true);
}

// The system's element in the running room and its layer; null when the id
// names no element of this system there (the layer may have been destroyed).
CLayerParticleElement* ElementOf(const RParticleSystem* s, int id, CLayer** layer)
{
    *layer = nullptr;
    if (s->elementID == -1 || Run_Room == nullptr) return nullptr;
    CLayerElementBase* e = CLayerManager::GetElementFromID(Run_Room, s->elementID, layer);
    // The id alone is not enough: the element must be a particle one and point back to this
    // system.
    if (e == nullptr || e->m_type != eLayerElementType_ParticleSystem ||
        static_cast<CLayerParticleElement*>(e)->m_systemID != id) {
        *layer = nullptr;
        return nullptr;
    }
    return static_cast<CLayerParticleElement*>(e);
}

void RemoveElement(RParticleSystem* s, int id)
{
    CLayer* layer = nullptr;
    // Removes only an element confirmed as this system's, so a stale id cannot take out another
    // one. The id is cleared either way.
    if (ElementOf(s, id, &layer) != nullptr) CLayerManager::RemoveElement(Run_Room, s->elementID, true, false);
    s->elementID = -1;
}

// The name list as long as the system table: names past it are freed, new entries null.
// Names are string copies (ZTStrDup).
void ResizeLayerNames()
{
    const int length = pscount;
    // When the table shrinks from 4 to 2, names 2 and 3 are freed here, before the array is cut
    // and their pointers are lost.
    for (int i = length; i < persistentsystemlayernamesLength; ++i) ZTFree(persistentsystemlayernames[i]);
    if (length == 0) {
        MemoryManager::Free(persistentsystemlayernames);
        persistentsystemlayernames = nullptr;
    } else {
        persistentsystemlayernames = static_cast<char**>(MemoryManager::ReAlloc(
            persistentsystemlayernames, sizeof(char*) * size_t(length), __FILE__, __LINE__));
        for (int i = persistentsystemlayernamesLength; i < length; ++i) persistentsystemlayernames[i] = nullptr;
    }
    persistentsystemlayernamesLength = length;
}

// Takes ownership of name and frees the one it replaces; null just clears the entry. The id must
// lie within the list, so ResizeLayerNames has to run first.
void SetLayerName(int id, char* name)
{
    ZTFree(persistentsystemlayernames[id]);
    persistentsystemlayernames[id] = name;
}

}  // namespace

void ParticleSystem_Depth(int system, float depth)
{
    RParticleSystem* s = ParticleSystem_Data(system);
    if (s == nullptr) return;
    s->depth = depth;
    AddParticleDepthChange(system);
}

void ParticleSystem_ChangeDepth(int system)
{
    RParticleSystem* s = ParticleSystem_Data(system);
    if (s == nullptr || !g_isVarnel) return;
    RemoveElement(s, system);
    // The depth is truncated for the layer, so 12.7 goes to depth 12, while s->depth keeps its
    // fraction.
    s->elementID = AddAtDepth(Run_Room, LayerDepthOf(s->depth), NewElement(system));
}

int ParticleSystem_GetLayer(int system)
{
    const RParticleSystem* s = ParticleSystem_Data(system);
    if (s == nullptr) return -1;
    CLayer* layer = nullptr;
    ElementOf(s, system, &layer);
    return layer != nullptr ? layer->m_id : -1;
}

void ParticleSystem_Layer(int system, int layerId)
{
    RParticleSystem* s = ParticleSystem_Data(system);
    if (s == nullptr || !g_isVarnel) return;
    // The layer is looked up before anything is removed, so an unknown id leaves the system where
    // it was.
    if (CLayer* layer = CLayerManager::GetLayerFromID(Run_Room, layerId)) {
        RemoveElement(s, system);
        s->elementID = AddToLayer(Run_Room, layer, NewElement(system));
        // Written directly, not through ParticleSystem_Depth: that would queue a depth change, and
        // ParticleSystem_ChangeDepth would take the system off the layer just chosen.
        s->depth = float(layer->m_depth);
        return;
    }
    // A layer of another room (the layer built-ins' target room): the system
    // stays in the running room, drawn at that layer's depth, as systems made
    // for another room's layer stay in the running room.
    CRoom* target = CLayerManager::GetTargetRoomObj();
    // If the target is the running room, the lookup above has already failed there.
    CLayer* layer = target != Run_Room ? CLayerManager::GetLayerFromID(target, layerId) : nullptr;
    if (layer == nullptr) return;
    RemoveElement(s, system);
    s->elementID = AddAtDepth(Run_Room, layer->m_depth, NewElement(system));
    s->depth = float(layer->m_depth);
}

bool ParticleSystem_PlaceNewElement(int layerId, CLayerParticleElement** element, float* depth)
{
    *element = nullptr;
    *depth = 0.0f;
    if (layerId != -1) {
        CRoom* target = CLayerManager::GetTargetRoomObj();
        CLayer* layer = CLayerManager::GetLayerFromID(target, layerId);
        if (layer == nullptr) return false;
        if (target == Run_Room) {
            CLayerParticleElement* e = NewElement(-1);
            if (AddToLayer(Run_Room, layer, e) == -1) return false;
            *element = e;
            *depth = float(layer->m_depth);
            return true;
        }
    }
    // No layer named, or one of another room: a depth-0 layer of the running room.
    CLayerParticleElement* e = NewElement(-1);
    // Failing here still returns true with a null element, so the system can be created without
    // one. Only a named layer can make the call fail.
    if (AddAtDepth(Run_Room, 0, e) != -1) *element = e;
    return true;
}

void ParticleSystem_AttachElement(RParticleSystem* system, int id, CLayerParticleElement* element)
{
    if (element == nullptr) {
        system->elementID = -1;
        return;
    }
    // Both directions are set, because ElementOf rejects an element whose system id does not
    // match.
    element->m_systemID = id;
    system->elementID = element->m_id;
}

void ParticleSystem_RehomeElement(RParticleSystem* system, int id)
{
    CLayer* layer = nullptr;
    // An element already on a depth-0 layer stays, and so keeps its id and layer.
    if (ElementOf(system, id, &layer) != nullptr && layer != nullptr && layer->m_depth == 0) return;
    RemoveElement(system, id);
    system->elementID = AddAtDepth(Run_Room, 0, NewElement(id));
}

void ParticleSystem_DropElement(RParticleSystem* system, int id)
{
    RemoveElement(system, id);
    // Without this ParticleSystem_RemoveAllFromLayers would destroy the system when the room ends.
    system->belongsToRoom = false;
}

void ParticleSystem_RemoveAllFromLayers()
{
    if (!g_isVarnel) return;
    // Gives every system id an entry before SetLayerName indexes the list.
    ResizeLayerNames();
    for (int id = 0; id < pscount; ++id) {
        RParticleSystem* s = partsystems[id];
        if (s == nullptr) continue;
        char* name = nullptr;
        if (s->elementID != -1) {
            CLayer* layer = nullptr;
            ElementOf(s, id, &layer);
            // Copied before the element goes: a dynamic layer left empty goes with it.
            if (layer != nullptr && !layer->m_dynamic && layer->m_pName != nullptr && !s->belongsToRoom)
                name = ZTStrDup(layer->m_pName);
            // Leaves elementID at -1, which is how ParticleSystem_AddAllToLayers recognises
            // systems to place.
            RemoveElement(s, id);
        }
        if (s->belongsToRoom) {
            ParticleSystem_Destroy(id);
            SetLayerName(id, nullptr);
        } else {
            SetLayerName(id, name);
        }
    }
}

void ParticleSystem_AddAllToLayers()
{
    if (!g_isVarnel || Run_Room == nullptr) return;
    ResizeLayerNames();
    for (int id = 0; id < pscount; ++id) {
        RParticleSystem* s = partsystems[id];
        // A system that already has an element is left on its present layer.
        if (s == nullptr || s->elementID != -1) continue;
        CLayerParticleElement* e = NewElement(id);
        CLayer* layer = nullptr;
        if (const char* name = persistentsystemlayernames[id]) {
            layer = CLayerManager::GetLayerFromName(Run_Room, name);
            // The new room has no layer of that name, so one is made at the system's depth. Later
            // systems with the same stored name can then find it.
            if (layer == nullptr) layer = CLayerManager::AddLayer(Run_Room, LayerDepthOf(s->depth), name);
        }
        // Systems without a stored name, such as those last on a dynamic layer, are placed by
        // depth alone.
        s->elementID =
            layer != nullptr ? AddToLayer(Run_Room, layer, e) : AddAtDepth(Run_Room, LayerDepthOf(s->depth), e);
    }
    // The names serve for one room change only; the next room end collects them afresh.
    ParticleSystem_FreeLayerNames();
}

void ParticleSystem_FreeLayerNames()
{
    for (int i = 0; i < persistentsystemlayernamesLength; ++i) ZTFree(persistentsystemlayernames[i]);
    MemoryManager::Free(persistentsystemlayernames);
    persistentsystemlayernames = nullptr;
    // With the length at 0, the next ResizeLayerNames sets every entry to null.
    persistentsystemlayernamesLength = 0;
}
