// Commands behind the instance creation built-ins and the room and game
// requests. Room requests only set the pending room change.
#pragma once

class CInstance;
class ZTObjectBase;

CInstance* Command_Create(int object, float x, float y);
CInstance* Command_Create_Depth(int object, float x, float y, float depth, ZTObjectBase* sequence,
                                ZTObjectBase* variables);
CInstance* Command_Create_Layer(int object, float x, float y, int layerId, ZTObjectBase* sequence,
                                ZTObjectBase* variables);
CInstance* Command_Create_Layer(int object, float x, float y, const char* layerName, ZTObjectBase* sequence,
                                ZTObjectBase* variables);
// Copies a struct's variables into an instance; methods bound to the struct
// become methods bound to the instance.
void ShallowCopyVars(CInstance* instance, ZTObjectBase* variables);

// Changes an instance into another object, with the old object's destroy and
// clean-up events and the new one's pre-create and create events when asked.
void Command_Change(CInstance* instance, int object, bool performEvents);
void Command_SetSprite(CInstance* instance, int sprite);
// Writes the window's region as a PNG file.
void Command_ScreenShot(const char* name);

void Command_GotoRoom(int room);
void Command_PreviousRoom();
void Command_NextRoom();
void Command_CurrentRoom();
void Command_EndGame();
void Command_RestartGame();
