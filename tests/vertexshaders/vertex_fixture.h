// The vertex-format, vertex-buffer and shader built-ins registered as the
// start-up registers them, called by name; every test starts with no
// buffers, no formats and the checked writers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/Run/Run_Main.h"
#include "Files/Shader/Shader_Main.h"
#include "support/builtin_call.h"

// Sets up the vertex and shader built-ins for one test and tears them down after it, so that a
// test can call them by name and then look at the raw bytes a buffer holds. The buffers, the
// formats and the choice between checked and fast writers are global, not members, so two of these
// alive at once would share them. Call runs a built-in, Real takes its number, and Errors takes
// what it raised and drops its result.
class VertexBuiltins {
public:
    VertexBuiltins()
    {
        FINALIZE_Code_Function();
        InitBufferFunctions();
        InitBufferVertexFunctions();
        InitShaderFunctions();
        InitVertexFormats();
    }
    ~VertexBuiltins()
    {
        // A test may have left the fast writers chosen, and that choice would outlive this object.
        SetDebugMode(1);
        // Runs over slots, not live buffers, so empty and deleted ids are passed as well.
        for (int id = 0; id < g_VertexBuffers.m_Size; ++id) FreeBufferVertex(id);
        FreeAllBuffers();
        ClearVertexFormats();
        FINALIZE_Code_Function();
    }
    VertexBuiltins(const VertexBuiltins&) = delete;
    VertexBuiltins& operator=(const VertexBuiltins&) = delete;

    static ZTRValue N(double d) { return ZTRValue(d); }

    static ZTRValue Call(const char* name, std::vector<ZTRValue> args = {})
    {
        return test_support::CallBuiltin(name, std::move(args));
    }
    static double Real(const char* name, std::vector<ZTRValue> args = {}) { return Call(name, std::move(args)).val; }

    // A format ended from the named adders (or "custom:type:usage" rows given as pairs).
    static int Format(std::initializer_list<const char*> adders)
    {
        // The adders run in list order, which sets the offsets of the elements.
        Call("vertex_format_begin");
        for (const char* adder : adders) Call(adder);
        return int(Real("vertex_format_end"));
    }

    // The messages a call raises.
    static std::vector<std::string> Errors(const char* name, std::vector<ZTRValue> args = {})
    {
        ZTErrorCapture capture;
        Call(name, std::move(args));
        return capture.messages();
    }

    static std::vector<uint8_t> Bytes(int buffer)
    {
        const Buffer_Vertex* vb = GetBufferVertex(buffer);
        if (vb == nullptr) return {};
        // A copy up to the write position, not the capacity; it stays valid when the buffer grows.
        return std::vector<uint8_t>(vb->m_pData, vb->m_pData + vb->m_WritePos);
    }
};

inline float FloatAt(const std::vector<uint8_t>& bytes, size_t at)
{
    float f = 0;
    // Too few bytes left reads as 0: in 20 bytes, offset 16 is the last that gives a value.
    if (at + 4 <= bytes.size()) std::memcpy(&f, bytes.data() + at, 4);
    return f;
}

inline uint32_t WordAt(const std::vector<uint8_t>& bytes, size_t at)
{
    uint32_t w = 0;
    if (at + 4 <= bytes.size()) std::memcpy(&w, bytes.data() + at, 4);
    return w;
}
