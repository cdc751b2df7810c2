// Start-up calls, chunk readers and globals of units that are not built yet.
// Their definitions in Runner_Pending.cpp are plain placeholders; the unit
// that takes one over deletes it from both files.
#pragma once

#include <cstdint>

class IniFile;
class ZTObjectBase;
class CInstance;
class CRoom;
struct CViewHV;
struct RValue;

// --- chunk readers: (chunk data, chunk length, image base)
bool Object_Load(uint8_t* chunk, uint32_t length, uint8_t* base);

// --- asset tables and preparation

// --- graphics, textures and window
extern uint32_t g_InitialDrawColor;

// --- start-up and shut-down of units
void FINALIZE_Object_Class();
void GR_Window_Destroy();

// Built-in function areas, in registration order.
void InitStoreFunctions();

// --- neighbours of the input units (shell, rooms)
class CInstance;
struct ztMatrix;
// --- services the rooms, the frame and the step call before their units exist

