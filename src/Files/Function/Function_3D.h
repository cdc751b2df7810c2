// Script-facing matrices, the script's matrix stack, lights, and the GPU state built-ins.
#pragma once

#include <cstdint>

#include "Files/Function/Function_Support.h"

constexpr int MATRIX_STACK_SIZE = 51;
constexpr int SCRIPT_LIGHTS = 8;

extern float g_matstack[MATRIX_STACK_SIZE][16];
extern int g_matstacktop;

// What draw_light_get reads back; the renderer keeps its own copy.
extern float g_Light_Direction[SCRIPT_LIGHTS][4];
extern float g_Light_Point[SCRIPT_LIGHTS][4];
extern float g_Light_Colours[SCRIPT_LIGHTS][4];
extern float g_Light_Enable[SCRIPT_LIGHTS];
extern int32_t g_Light_Type[SCRIPT_LIGHTS];
extern uint32_t g_AmbientColour;
extern bool g_LightingEnabled;

// The matrix rows always; in the new-timing mode also the stack, GPU state
// and light rows, then stack entry 0 becomes the identity.
void Init3DFunctions();

// The GPU state rows, in registration order (Function_GPU.cpp).
void RegisterGPUStateFunctions();

ZT_BUILTIN(F_D3DMatrixMultiply);
ZT_BUILTIN(F_D3DMatrixTransformVertex);
