// Particle systems on the layers of the running room (layer mode): each
// system is drawn through a particle element on one layer; systems that
// outlive a room go back, at the next room start, onto the layer of the
// name they were on.
#pragma once

#include <cstdint>

class CLayerParticleElement;
struct RParticleSystem;

// Per system id: the name of the layer a persistent system was on when the
// last room ended, or null.
extern char** persistentsystemlayernames;
extern int32_t persistentsystemlayernamesLength;

// Sets the depth now; layer elements follow at the next depth-change pass.
void ParticleSystem_Depth(int system, float depth);
void ParticleSystem_ChangeDepth(int system);
// The id of the running room's layer holding the system's element, or -1.
int ParticleSystem_GetLayer(int system);
void ParticleSystem_Layer(int system, int layer);
void ParticleSystem_AddAllToLayers();
void ParticleSystem_RemoveAllFromLayers();

// The element of a system being created, placed on the layer of that id
// (-1: a depth-0 layer of the running room); null when none could be placed.
// False when the layer id names no layer of the target room or that layer
// refuses the element: the system is then not created. *depth is the depth
// of the layer that took the element.
bool ParticleSystem_PlaceNewElement(int layer, CLayerParticleElement** element, float* depth);
// Binds a new system and its placed element (null: none).
void ParticleSystem_AttachElement(RParticleSystem* system, int id, CLayerParticleElement* element);
// After the script's clear: the element goes to a depth-0 layer unless it is on one.
void ParticleSystem_RehomeElement(RParticleSystem* system, int id);
// Takes the system's element out of the running room.
void ParticleSystem_DropElement(RParticleSystem* system, int id);
// Frees every stored layer name and the list.
void ParticleSystem_FreeLayerNames();
