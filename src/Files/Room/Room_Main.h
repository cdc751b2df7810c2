// The room list: one template per room of the game data, their names, the
// room order of the header and the highest instance and tile ids.
#pragma once

#include <cstdint>

class CRoom;

void Room_Init();
bool Room_Prepare();
// Reads "ROOM". False, with a console line, when a count, offset or record
// does not fit the file.
bool Room_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
void Room_Free();
int CountRooms();
int Room_Number();
bool Room_Exists(int index);
CRoom* Room_Data(int index);
// "<undefined>" for an index out of range or an empty slot.
const char* Room_Name(int index);
int Room_Find(const char* name);
int Room_Find(const CRoom* room);
int Room_Add();
int Room_Duplicate(int index);
bool Room_Assign(int destination, int source);

// Reads the room order out of the header chunk data; the count's place
// depends on the header's version.
void Room_LoadOrder(uint8_t* header, uint32_t length, int version);
int Room_First();
int Room_Last();
int Room_Previous(int room);
int Room_Next(int room);
int Room_OrderCount();

int Room_Get_maxid();
void Room_Set_maxid(int id);
int Room_Get_maxtileid();
void Room_Set_maxtileid(int id);
// The id for a new instance (tile): the highest one given so far, plus one;
// -1 once INT32_MAX is given, so that no id is ever handed out twice. The
// makers then refuse what they were asked to make.
int Room_NextInstanceId();
int Room_NextTileId();
// Raises the counters to the highest ids the rooms' stored records hold (the
// game's own and those added since), which the rooms create their instances
// and tiles with when entered.
void Room_KeepCountersAboveStoredIds();
// The error of an instance refused for want of an id.
inline constexpr const char* ROOM_NO_INSTANCE_ID_LEFT =
    "Unable to create an instance: every instance id has been handed out";

void FINALIZE_Room_Main();
