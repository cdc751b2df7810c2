// A renderer on the recording OpenGL fake: device up, defaults sent, the
// built-in shaders built, identity matrices, an empty batch and a clear log.
#pragma once

#include <gtest/gtest.h>

#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Transform.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderVariationsM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexBuilderM.h"
#include "Files/Shader/Shader_Main.h"
#include "graphics/fake_gl.h"

class RendererTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fakegl::Install();
        g_GraphicsInitialised = true;
        g_UsingGL2 = 1;
        g_RenderTargetActive = 1;
        g_SupportVBOs = true;
        g_ActiveUserShader = nullptr;
        g_DefaultTextureStage = 0;
        g_ActiveUserShaderM = g_NextActiveUserShaderM = -1;
        g_ShaderDirtyM = false;
        g_currentNativeShaderID = 0;
        ForgetVertexArrayPointers();
        g_LightFlags = 0;
        g_MaxUsedLights = g_NumUsedDirectionalLights = g_NumUsedPointLights = g_HighestUsedLight = 0;
        // A batch buffer as a running game has it after its first frames.
        Graphics::AllocVerts(ePrim_TriangleList, nullptr, 16, 4096);
        Graphics::ResetVBuffers();
        g_pLastTexture = nullptr;
        g_LastVertexFormat = 0;
        g_numVertexBatches = 0;
        g_States.Reset();
        g_States.Flush();
        ztMatrix identity;
        identity.SetIdentity();
        Graphics::SetMatrices(identity.m, identity.m, identity.m);
        InitVertexBuilderResources();
        fakegl::ClearLog();
    }

    void TearDown() override
    {
        DeleteShaderManagerResources();
        DeleteVertexBuilderResources();
        g_ActiveUserShaderM = g_NextActiveUserShaderM = -1;
        g_currentNativeShaderID = 0;
        g_GraphicsInitialised = false;
        fakegl::Remove();
    }

    // Writes count vertices of format 16 whose x counts up from x0 (y = x).
    static void WriteXYZC(void* room, int count, float x0, uint32_t colour = 0xFF0000FF)
    {
        auto* v = static_cast<SVertexXYZC*>(room);
        for (int i = 0; i < count; ++i) v[i] = {x0 + float(i), x0 + float(i), 0.0f, colour};
    }

    // A texture that counts as uploaded, with OpenGL name 100 + n.
    static Texture* FakeTexture(int n)
    {
        static Texture s_textures[8];
        Texture* t = &s_textures[n];
        t->m_GLTexture = uint32_t(100 + n);
        t->m_Width = t->m_Height = 16;
        t->m_Flags = TEX_FLAG_RESIDENT | TEX_FLAG_MIPS_DECIDED;
        return t;
    }
};
