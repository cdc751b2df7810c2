// A recording stand-in for the OpenGL interface table. Every call lands in a
// log as text ("Enable(3042)"); shaders "compile" unless their text holds
// "#error", programs "link" unless one holds "LINK_FAIL", and a linked
// program reports the uniforms and attributes its texts declare. Draws keep a
// copy of the vertex data of each enabled attribute.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"

namespace fakegl {

inline void AppendArg(std::ostringstream& out, float v) { out << v; }
inline void AppendArg(std::ostringstream& out, double v) { out << v; }
inline void AppendArg(std::ostringstream& out, const char* v) { out << (v ? v : "null"); }
inline void AppendArg(std::ostringstream& out, const void* v) { out << (v ? "ptr" : "null"); }
template <typename T>
void AppendArg(std::ostringstream& out, T v)
{
    out << int64_t(v);
}

// "Name(a,b,c)": the form of a log entry.
template <typename... Args>
std::string Call(const char* name, Args... args)
{
    std::ostringstream out;
    out << name << '(';
    int i = 0;
    ((out << (i++ ? "," : ""), AppendArg(out, args)), ...);
    out << ')';
    return out.str();
}

struct Uniform {
    std::string name;   // array uniforms as "name[0]"
    uint32_t type;
    int32_t size;
    int32_t location;
};

struct Program {
    std::vector<uint32_t> shaders;
    bool linked = false;
    std::string log;
    std::vector<Uniform> uniforms;
    std::vector<std::string> attributes;   // location = position
};

struct ShaderObject {
    uint32_t type = 0;
    std::string text;
    bool compiled = false;
};

struct AttribPointer {
    int32_t size = 0;
    uint32_t type = 0;
    bool normalised = false;
    int32_t stride = 0;
    const uint8_t* pointer = nullptr;
};

struct Draw {
    uint32_t mode;
    int32_t count;
    uint32_t program;
    // For each enabled attribute location: its binding and the bytes of
    // count vertices read through it.
    std::map<uint32_t, AttribPointer> bindings;
    std::map<uint32_t, std::vector<uint8_t>> data;

    // Float component c of vertex v of the attribute at location.
    float Float(uint32_t location, int v, int c) const;
};

struct State {
    std::vector<std::string> log;
    std::map<uint32_t, ShaderObject> shaders;
    std::map<uint32_t, Program> programs;
    std::map<uint32_t, AttribPointer> pointers;
    std::set<uint32_t> enabledAttribs;
    std::vector<Draw> draws;
    uint32_t nextName = 1;
    uint32_t currentProgram = 0;
    uint32_t arrayBuffer = 0;
    uint32_t pendingError = 0;   // reported once by the next GetError
    bool failCreateShader = false;
    // The RGBA bytes of the last upload of each level (empty for other forms).
    std::map<int32_t, std::vector<uint8_t>> uploads;
    // Every value the last float vector or matrix uniform call read: count
    // times the components (or the matrix's size squared).
    std::vector<float> uniformFloats;
};

extern State g_fake;

// Fills the interface table with the fake (keeping the previous table) and
// clears the fake's state. Remove puts the previous table back.
void Install();
void Remove();
void ClearLog();

// Entries whose name (before the parenthesis) is one of names, in order.
std::vector<std::string> Calls(std::initializer_list<const char*> names);
// The programs' attribute location of name, or -1.
int32_t AttribLocation(uint32_t program, const char* name);

// Installs the fake for the life of a test.
struct Scope {
    Scope() { Install(); }
    ~Scope() { Remove(); }
};

}  // namespace fakegl
