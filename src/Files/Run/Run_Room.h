// The running room: starting the game, entering, ending and switching rooms,
// carrying persistent instances, and applying the changes that events
// queue (activation, object, depth and particle depth changes) between stages.
#pragma once

#include <cstdint>

class CInstance;
class CRoom;

// Pending room change values of New_Room.
constexpr int ROOM_NONE = -1;
constexpr int ROOM_ENDGAME = -100;
constexpr int ROOM_RESTARTGAME = -200;
constexpr int ROOM_LOADGAME = -300;
constexpr int ROOM_ABORTGAME = -400;

extern int New_Room;
extern int Current_Room;
extern CRoom* Run_Room;
// Running copies by room index; a slot is empty until its room is entered
// and is emptied again when a non-persistent room ends.
extern CRoom** Run_Room_List;
extern int Run_Room_Count;
extern char* Load_GameName;
extern bool g_GameStarted;

// Persistent instances carried from the ending room to the next one.
extern CInstance** persinst;
extern char** persinstlayernames;
extern int persnumb;

// Particle systems whose depth changed this stage.
struct CParticleDepthList {
    int32_t* m_pItems = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
};
extern CParticleDepthList g_ParticleDepthChange;

void Run_Room_Set(CRoom* room);
// The instance is linked in the running room's active list: only those are
// re-sorted by the object and depth changes.
bool Run_Room_HoldsActive(const CInstance* instance);
// The instance is linked in the running room's active or deactivated list.
bool Run_Room_Holds(const CInstance* instance);
// Destroys every running copy and empties the list.
void Run_Room_FreeAll();
// Resizes the list: slots past count destroy their rooms, new slots are empty.
void Run_Room_Resize(int count);

bool Game_Prepare();
void StartGame();
void StartRoom(int index, bool first);
void EndRoom(bool gameEnding);
void SwitchRoom(int index);
void Run_EndGame();
void LoadGame();

// Outlines the instance collision tree over (0, 0) to the device size: the
// rectangles of each inner node grown by its level in the level's colour,
// and every instance's in white.
void DrawCollisionTree();

void UpdateActiveLists();
void ProcessActivateDeactiveLists();
void ChangeInstanceTypes();
void ChangeInstanceDepths();
void ChangeParticleDepths();
// Queues a particle system whose depth changed (each at most once).
void AddParticleDepthChange(int system);

// Removes marked instances from the running room (rollback-aware form).
void Run_RemoveMarked();

void FINALIZE_Run_Main();
void INITIALIZE_Main();
