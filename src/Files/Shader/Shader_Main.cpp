#include "Files/Shader/Shader_Main.h"

Shader* g_NextActiveUserShader = nullptr;
Shader* g_ActiveUserShader = nullptr;
bool g_ShaderDirty = false;
int32_t g_DefaultTextureStage = 0;
