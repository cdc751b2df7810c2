/*
 * Stands in for the OpenGL driver by filling the function table gl with lambdas that record calls
 * instead of drawing. Install saves the current table, resets the shared state g_fake and fills
 * the table; Remove puts the saved one back. Calls go into a text log, while shaders, programs,
 * attribute pointers and draws are also kept as data that later calls look up. Linking a program
 * reads its GLSL text to find uniforms and attributes, and DrawArrays copies the vertices of the
 * enabled arrays, so tests can examine them afterwards.
 */
#include "graphics/fake_gl.h"

#include <cstring>
#include <string_view>
#include <cctype>

namespace fakegl {

// Shared by every lambda in Fill, since these become plain function pointers and cannot carry
// state of their own.
State g_fake;

namespace {

// Holds the table that was in place before Install, until Remove restores it.
OpenGLInterface g_saved;

template <typename... Args>
void Log(const char* name, Args... args)
{
    g_fake.log.push_back(Call(name, args...));
}

// Reads every value a driver would read, so that a call given too few values
// reads past its caller's array (which the address checker reports).
void KeepUniformFloats(const float* values, int32_t count, int perElement)
{
    // A count below zero keeps nothing instead of turning into a huge size. Otherwise count *
    // perElement floats are copied: 2 elements of 3 floats keep 6. Each call replaces what the one
    // before it kept.
    g_fake.uniformFloats.assign(values, values + size_t(count > 0 ? count : 0) * size_t(perElement));
}

// Bytes of one component, not of the whole attribute. Types other than FLOAT and INT count as one
// byte, which suits the UNSIGNED_BYTE colours.
int ComponentBytes(uint32_t type) { return type == zgl::FLOAT || type == zgl::INT ? 4 : 1; }

uint32_t TypeOf(const std::string& word)
{
    static const std::map<std::string, uint32_t> kTypes = {
        {"float", zgl::FLOAT},         {"int", zgl::INT},               {"bool", zgl::BOOL},
        {"vec2", zgl::FLOAT_VEC2},     {"vec3", zgl::FLOAT_VEC3},       {"vec4", zgl::FLOAT_VEC4},
        {"ivec2", zgl::INT_VEC2},      {"ivec3", zgl::INT_VEC3},        {"ivec4", zgl::INT_VEC4},
        {"bvec2", zgl::BOOL_VEC2},     {"bvec3", zgl::BOOL_VEC3},       {"bvec4", zgl::BOOL_VEC4},
        {"mat2", zgl::FLOAT_MAT2},     {"mat3", zgl::FLOAT_MAT3},       {"mat4", zgl::FLOAT_MAT4},
        {"sampler2D", zgl::SAMPLER_2D}, {"samplerCube", zgl::SAMPLER_CUBE},
    };
    auto it = kTypes.find(word);
    // A word that is not in the table gives type 0, so a uniform of an unlisted type is still
    // recorded.
    return it == kTypes.end() ? 0 : it->second;
}

// Identifiers, numbers and single punctuation characters of a GLSL text;
// "#define NAME VALUE" lines become the tokens "#define", NAME, VALUE.
std::vector<std::string_view> Tokens(const std::string& text)
{
    // The views point into the caller's text, which must stay alive and unchanged while the tokens
    // are in use. As an example, "uniform vec4 a[2];" gives uniform, vec4, a, [, 2, ] and ; as
    // separate tokens.
    std::vector<std::string_view> out;
    out.reserve(text.size() / 3);
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // The cast matters because the character functions are undefined for negative values,
        // which a plain char can hold for bytes above 127.
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '#') {
            // "#" can begin a word but not continue one, so "#define" comes out as a single token.
            size_t j = i + 1;
            while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
            out.push_back(std::string_view(text).substr(i, j - i));
            i = j;
        } else {
            out.push_back(std::string_view(text).substr(i, 1));
            ++i;
        }
    }
    return out;
}

// A small reading of the GLSL the tests and the runner write: #defines with
// integer values (the first definition wins, as an #ifndef guard would
// have it), structs of plain members, uniforms and attributes.
void Reflect(Program& program)
{
    std::string text;
    // Sources are joined in the order they were attached, which fixes the order in which uniforms
    // and attributes are found and so their locations.
    for (uint32_t s : program.shaders) text += g_fake.shaders[s].text + "\n";
    // Every test builds the same built-in shaders: read each text once.
    static std::map<std::string, Program> s_read;
    auto known = s_read.find(text);
    if (known != s_read.end()) {
        // Copies just what was read from the text. Shader names, link result and log belong to
        // this program and stay as they are.
        program.uniforms = known->second.uniforms;
        program.attributes = known->second.attributes;
        return;
    }

    const std::vector<std::string_view> t = Tokens(text);
    // Past the end this gives an empty string, so looking a few tokens ahead in a text that breaks
    // off cannot read outside the list.
    auto at = [&](size_t i) -> std::string {
        return i < t.size() ? std::string(t[i]) : std::string();
    };

    std::map<std::string, int> defines;
    // Keeps defines whose value begins with a digit, because they serve as array sizes. emplace
    // leaves an existing entry alone, which is how the first definition wins.
    for (size_t i = 0; i + 2 < t.size(); ++i)
        if (t[i] == "#define" && std::isdigit(static_cast<unsigned char>(t[i + 2][0])))
            defines.emplace(std::string(t[i + 1]), std::stoi(std::string(t[i + 2])));
    // A size is either a known define or a literal number. Other text makes std::stoi throw, so a
    // shader this reader cannot handle fails loudly.
    auto arraySize = [&](const std::string& s) {
        auto d = defines.find(s);
        return d != defines.end() ? d->second : std::stoi(s);
    };

    // TYPE NAME [ "[" SIZE "]" ] ";" at i; advances i past it.
    struct Declaration {
        std::string type, name;
        int size;
        bool array;
    };
    auto declaration = [&](size_t& i, Declaration& d) {
        d = {at(i), at(i + 1), 1, false};
        i += 2;
        if (at(i) == "[") {
            d.size = arraySize(at(i + 1));
            d.array = true;
            // Steps over the bracket, the size and the closing bracket, so that the semicolon is
            // looked for in the right place.
            i += 3;
        }
        if (at(i) == ";") ++i;
    };

    std::map<std::string, std::vector<Declaration>> structs;
    int32_t location = 0;
    // A uniform declared in both the vertex and the fragment shader is one uniform of the program,
    // so the second declaration must not receive another location.
    std::set<std::string> seen;
    auto add = [&](const std::string& name, uint32_t type, int size, bool array) {
        if (!seen.insert(name).second) return;
        // Arrays are listed as "name[0]", the form in which OpenGL reports active uniforms;
        // UniformLocation strips the ending again.
        program.uniforms.push_back({array ? name + "[0]" : name, type, size, location});
        // An array takes one location per element. If "float a[4]" starts at 0, the next uniform
        // is at 4.
        location += size;
    };
    for (size_t i = 0; i < t.size();) {
        // Struct members are stored under the struct's name before the uniforms that use them are
        // met, since GLSL requires a type to be declared first.
        if (t[i] == "struct" && at(i + 2) == "{") {
            std::vector<Declaration>& members = structs[at(i + 1)];
            i += 3;
            while (i < t.size() && t[i] != "}") {
                Declaration d;
                declaration(i, d);
                members.push_back(d);
            }
            ++i;
        } else if (t[i] == "uniform") {
            ++i;
            Declaration d;
            declaration(i, d);
            auto st = structs.find(d.type);
            if (st != structs.end()) {
                // A uniform of struct type becomes one entry per member, such as "light.colour",
                // because OpenGL lists the members and not the struct.
                for (const Declaration& m : st->second) add(d.name + "." + m.name, TypeOf(m.type), m.size, m.array);
            } else {
                add(d.name, TypeOf(d.type), d.size, d.array);
            }
        } else if (t[i] == "attribute") {
            // The name is two tokens after the keyword, with the type between them. Its place in
            // this list becomes its location, so the order of declaration decides the numbering.
            program.attributes.push_back(at(i + 2));
            i += 3;
        } else {
            ++i;
        }
    }
    // Stored after reading is complete. The whole program is saved, but the lookup above uses just
    // its uniforms and attributes.
    s_read[text] = program;
}

int32_t UniformLocation(uint32_t program, const char* name)
{
    auto p = g_fake.programs.find(program);
    // Returns -1 for an unknown or unlinked program, as for a name that is not found.
    if (p == g_fake.programs.end() || !p->second.linked) return -1;
    std::string wanted = name;
    int element = 0;
    const size_t open = wanted.find('[');
    // Splits off an index at the end of the name, so "a[2]" becomes "a" with element 2. A name
    // without a closing bracket at its end is compared whole.
    if (open != std::string::npos && wanted.back() == ']') {
        element = std::stoi(wanted.substr(open + 1));
        wanted.resize(open);
    }
    for (const Uniform& u : p->second.uniforms) {
        const bool array = u.name.size() > 3 && u.name.compare(u.name.size() - 3, 3, "[0]") == 0;
        const std::string base = array ? u.name.substr(0, u.name.size() - 3) : u.name;
        // The element must lie inside the uniform. With an array of 3 at location 4, "a[2]" gives
        // 6 and "a[3]" falls through to -1.
        if (base == wanted && element < u.size) return u.location + element;
    }
    return -1;
}

void SetStatus(int32_t* out, int32_t value)
{
    if (out) *out = value;
}

void WriteLog(const std::string& log, int32_t bufSize, int32_t* length, char* out)
{
    // Leaves one byte for the terminator and cuts what does not fit: with a buffer of 8, "vertex:
    // syntax error" becomes "vertex:" and its length is given as 7. A buffer size of 0 writes no
    // text at all.
    const int32_t n = std::min<int32_t>(int32_t(log.size()), bufSize - 1);
    if (n >= 0) {
        std::memcpy(out, log.data(), size_t(n));
        out[n] = '\0';
    }
    if (length) *length = n;
}

void Fill()
{
    gl.Enable = [](uint32_t cap) { Log("Enable", cap); };
    gl.Disable = [](uint32_t cap) { Log("Disable", cap); };
    gl.DepthFunc = [](uint32_t f) { Log("DepthFunc", f); };
    gl.DepthMask = [](uint8_t f) { Log("DepthMask", f); };
    gl.DepthRange = [](double n, double f) { Log("DepthRange", n, f); };
    gl.BlendFunc = [](uint32_t s, uint32_t d) { Log("BlendFunc", s, d); };
    gl.BlendFuncSeparate = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        Log("BlendFuncSeparate", a, b, c, d);
    };
    gl.ColorMask = [](uint8_t r, uint8_t g, uint8_t b, uint8_t a) { Log("ColorMask", r, g, b, a); };
    gl.FrontFace = [](uint32_t m) { Log("FrontFace", m); };
    gl.StencilFunc = [](uint32_t f, int32_t r, uint32_t m) { Log("StencilFunc", f, r, m); };
    gl.StencilOp = [](uint32_t a, uint32_t b, uint32_t c) { Log("StencilOp", a, b, c); };
    gl.StencilMask = [](uint32_t m) { Log("StencilMask", m); };
    gl.Viewport = [](int32_t x, int32_t y, int32_t w, int32_t h) { Log("Viewport", x, y, w, h); };
    gl.Scissor = [](int32_t x, int32_t y, int32_t w, int32_t h) { Log("Scissor", x, y, w, h); };
    gl.ClearColor = [](float r, float g, float b, float a) { Log("ClearColor", r, g, b, a); };
    gl.ClearDepth = [](double d) { Log("ClearDepth", d); };
    gl.ClearStencil = [](int32_t s) { Log("ClearStencil", s); };
    gl.Clear = [](uint32_t m) { Log("Clear", m); };
    gl.Flush = []() { Log("Flush"); };

    gl.GenTextures = [](int32_t n, uint32_t* out) {
        // Textures, framebuffers, renderbuffers, shaders, programs and buffers draw their names
        // from the same counter, so a name of one kind cannot be mistaken for another in the log.
        for (int i = 0; i < n; ++i) out[i] = g_fake.nextName++;
        Log("GenTextures", n);
    };
    // Logs the first name and the count, and reads the array only when it has an entry.
    gl.DeleteTextures = [](int32_t n, const uint32_t* names) { Log("DeleteTextures", n, n > 0 ? names[0] : 0); };
    gl.BindTexture = [](uint32_t t, uint32_t name) { Log("BindTexture", t, name); };
    gl.ActiveTexture = [](uint32_t unit) { Log("ActiveTexture", unit); };
    gl.TexImage2D = [](uint32_t, int32_t level, int32_t, int32_t w, int32_t h, int32_t, uint32_t format,
                       uint32_t type, const void* pixels) {
        Log("TexImage2D", level, w, h);
        auto& upload = g_fake.uploads[level];
        // Emptied even when no pixels are given, so that allocating a level without data does not
        // leave an older image for a test to find.
        upload.clear();
        // Bytes are kept for RGBA with one byte per channel, because the copy length w * h * 4
        // holds for that layout.
        if (pixels != nullptr && format == zgl::RGBA && type == zgl::UNSIGNED_BYTE)
            upload.assign(static_cast<const uint8_t*>(pixels), static_cast<const uint8_t*>(pixels) + size_t(w) * size_t(h) * 4);
    };
    gl.TexSubImage2D = [](uint32_t, int32_t level, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t, uint32_t,
                          const void*) { Log("TexSubImage2D", level, x, y, w, h); };
    gl.TexParameterf = [](uint32_t t, uint32_t p, float v) { Log("TexParameterf", t, p, v); };
    gl.TexParameteri = [](uint32_t t, uint32_t p, int32_t v) { Log("TexParameteri", t, p, v); };
    gl.PixelStorei = [](uint32_t p, int32_t v) { Log("PixelStorei", p, v); };

    gl.GenFramebuffersEXT = [](int32_t n, uint32_t* out) {
        for (int i = 0; i < n; ++i) out[i] = g_fake.nextName++;
    };
    gl.DeleteFramebuffersEXT = [](int32_t n, const uint32_t*) { Log("DeleteFramebuffersEXT", n); };
    // The plain and the EXT entry points are logged under their own names, so a test can tell
    // which one was used.
    gl.BindFramebuffer = [](uint32_t t, uint32_t f) { Log("BindFramebuffer", t, f); };
    gl.BindFramebufferEXT = [](uint32_t t, uint32_t f) { Log("BindFramebufferEXT", t, f); };
    gl.FramebufferTexture2DEXT = [](uint32_t, uint32_t a, uint32_t, uint32_t t, int32_t) {
        Log("FramebufferTexture2DEXT", a, t);
    };
    gl.GenRenderbuffersEXT = [](int32_t n, uint32_t* out) {
        for (int i = 0; i < n; ++i) out[i] = g_fake.nextName++;
    };
    gl.DeleteRenderbuffersEXT = [](int32_t n, const uint32_t*) { Log("DeleteRenderbuffersEXT", n); };
    gl.BindRenderbufferEXT = [](uint32_t t, uint32_t r) { Log("BindRenderbufferEXT", t, r); };
    gl.RenderbufferStorageEXT = [](uint32_t, uint32_t f, int32_t w, int32_t h) {
        Log("RenderbufferStorageEXT", f, w, h);
    };
    gl.FramebufferRenderbufferEXT = [](uint32_t, uint32_t a, uint32_t, uint32_t r) {
        Log("FramebufferRenderbufferEXT", a, r);
    };
    // Framebuffers count as complete whatever is attached to them.
    gl.CheckFramebufferStatusEXT = [](uint32_t) -> uint32_t { return zgl::FRAMEBUFFER_COMPLETE; };
    gl.DrawBuffer = [](uint32_t b) { Log("DrawBuffer", b); };
    gl.DrawBuffers = [](int32_t n, const uint32_t*) { Log("DrawBuffers", n); };

    gl.CreateShader = [](uint32_t type) -> uint32_t {
        Log("CreateShader", type);
        // Lets a test take the failure path: 0 is what OpenGL returns when no shader can be
        // created. The call has been logged by then, but no shader object is added.
        if (g_fake.failCreateShader) return 0;
        const uint32_t name = g_fake.nextName++;
        g_fake.shaders[name].type = type;
        return name;
    };
    gl.ShaderSource = [](uint32_t s, int32_t count, const char* const* strings, const int32_t* lengths) {
        std::string text;
        // Without lengths the strings end at their terminator; with them, each string has exactly
        // the given number of characters. The pieces are joined and replace the shader's previous
        // source.
        for (int i = 0; i < count; ++i)
            text += lengths ? std::string(strings[i], size_t(lengths[i])) : std::string(strings[i]);
        g_fake.shaders[s].text = text;
        Log("ShaderSource", s);
    };
    gl.CompileShader = [](uint32_t s) {
        ShaderObject& obj = g_fake.shaders[s];
        // Compilation fails exactly when the text contains "#error", which gives tests a simple
        // way to produce a failing shader.
        obj.compiled = obj.text.find("#error") == std::string::npos;
        Log("CompileShader", s);
    };
    gl.GetShaderiv = [](uint32_t s, uint32_t pname, int32_t* out) {
        // Both error texts have to fit the length of 24 reported here. The longer, "fragment:
        // syntax error", has 22 characters and needs 23 with its terminator.
        const ShaderObject& obj = g_fake.shaders[s];
        if (pname == zgl::COMPILE_STATUS) SetStatus(out, obj.compiled ? 1 : 0);
        else if (pname == zgl::INFO_LOG_LENGTH) SetStatus(out, obj.compiled ? 0 : 24);
    };
    gl.GetShaderInfoLog = [](uint32_t s, int32_t bufSize, int32_t* length, char* out) {
        const ShaderObject& obj = g_fake.shaders[s];
        WriteLog(obj.type == zgl::FRAGMENT_SHADER ? "fragment: syntax error" : "vertex: syntax error", bufSize,
                 length, out);
    };
    gl.DeleteShader = [](uint32_t s) {
        // The object is gone at once, even if it is still attached. Deleting before the link would
        // leave the program with an empty source, whereas deleting afterwards does no harm because
        // the link has already read the text.
        g_fake.shaders.erase(s);
        Log("DeleteShader", s);
    };
    gl.CreateProgram = []() -> uint32_t {
        const uint32_t name = g_fake.nextName++;
        // Indexing is enough to create the program, with no shaders and no link result yet.
        g_fake.programs[name];
        Log("CreateProgram");
        return name;
    };
    gl.AttachShader = [](uint32_t p, uint32_t s) {
        g_fake.programs[p].shaders.push_back(s);
        Log("AttachShader", p, s);
    };
    gl.LinkProgram = [](uint32_t p) {
        Program& prog = g_fake.programs[p];
        bool fails = false;
        // The word "LINK_FAIL" in any attached shader makes the link fail, so a test can have
        // shaders that compile and a program that does not link.
        for (uint32_t s : prog.shaders) fails |= g_fake.shaders[s].text.find("LINK_FAIL") != std::string::npos;
        prog.linked = !fails;
        prog.log = fails ? "link: unresolved" : "";
        // Cleared first, so that linking again does not list things twice and a failed link leaves
        // neither uniforms nor attributes.
        prog.uniforms.clear();
        prog.attributes.clear();
        if (prog.linked) Reflect(prog);
        Log("LinkProgram", p);
    };
    gl.GetProgramiv = [](uint32_t p, uint32_t pname, int32_t* out) {
        const Program& prog = g_fake.programs[p];
        if (pname == zgl::LINK_STATUS) SetStatus(out, prog.linked ? 1 : 0);
        else if (pname == zgl::INFO_LOG_LENGTH) SetStatus(out, int32_t(prog.log.size()) + 1);
        else if (pname == zgl::ACTIVE_UNIFORMS) SetStatus(out, int32_t(prog.uniforms.size()));
    };
    gl.GetProgramInfoLog = [](uint32_t p, int32_t bufSize, int32_t* length, char* out) {
        WriteLog(g_fake.programs[p].log, bufSize, length, out);
    };
    gl.DeleteProgram = [](uint32_t p) {
        g_fake.programs.erase(p);
        Log("DeleteProgram", p);
    };
    gl.UseProgram = [](uint32_t p) {
        g_fake.currentProgram = p;
        Log("UseProgram", p);
    };
    gl.GetAttribLocation = [](uint32_t p, const char* name) -> int32_t { return AttribLocation(p, name); };
    gl.GetUniformLocation = [](uint32_t p, const char* name) -> int32_t { return UniformLocation(p, name); };
    gl.GetActiveUniform = [](uint32_t p, uint32_t i, int32_t bufSize, int32_t* length, int32_t* size,
                             uint32_t* type, char* name) {
        // at throws for an index past the active uniforms, so a loop that runs too far is noticed.
        const Uniform& u = g_fake.programs[p].uniforms.at(i);
        WriteLog(u.name, bufSize, length, name);
        *size = u.size;
        *type = u.type;
    };
    gl.Uniform1f = [](int32_t l, float v) { Log("Uniform1f", l, v); };
    gl.Uniform1i = [](int32_t l, int32_t v) { Log("Uniform1i", l, v); };
    gl.Uniform1fv = [](int32_t l, int32_t n, const float* v) {
        // The log line shows the first element, while g_fake.uniformFloats holds all of them. A
        // test of a whole array has to read the latter.
        KeepUniformFloats(v, n, 1);
        Log("Uniform1fv", l, n, v[0]);
    };
    gl.Uniform2fv = [](int32_t l, int32_t n, const float* v) {
        KeepUniformFloats(v, n, 2);
        Log("Uniform2fv", l, n, v[0], v[1]);
    };
    gl.Uniform3fv = [](int32_t l, int32_t n, const float* v) {
        KeepUniformFloats(v, n, 3);
        Log("Uniform3fv", l, n, v[0], v[1], v[2]);
    };
    gl.Uniform4fv = [](int32_t l, int32_t n, const float* v) {
        KeepUniformFloats(v, n, 4);
        Log("Uniform4fv", l, n, v[0], v[1], v[2], v[3]);
    };
    gl.Uniform1iv = [](int32_t l, int32_t n, const int32_t* v) { Log("Uniform1iv", l, n, v[0]); };
    gl.Uniform2iv = [](int32_t l, int32_t n, const int32_t* v) { Log("Uniform2iv", l, n, v[0], v[1]); };
    gl.Uniform3iv = [](int32_t l, int32_t n, const int32_t* v) { Log("Uniform3iv", l, n, v[0], v[1], v[2]); };
    gl.Uniform4iv = [](int32_t l, int32_t n, const int32_t* v) {
        Log("Uniform4iv", l, n, v[0], v[1], v[2], v[3]);
    };
    gl.UniformMatrix2fv = [](int32_t l, int32_t n, uint8_t t, const float* v) {
        // The size per element is the number of floats in the matrix: 4 here, then 9 and 16 for
        // the larger ones.
        KeepUniformFloats(v, n, 4);
        Log("UniformMatrix2fv", l, n, t, v[0]);
    };
    gl.UniformMatrix3fv = [](int32_t l, int32_t n, uint8_t t, const float* v) {
        KeepUniformFloats(v, n, 9);
        Log("UniformMatrix3fv", l, n, t, v[0]);
    };
    gl.UniformMatrix4fv = [](int32_t l, int32_t n, uint8_t t, const float* v) {
        KeepUniformFloats(v, n, 16);
        Log("UniformMatrix4fv", l, n, t, v[0]);
    };

    gl.GenBuffers = [](int32_t n, uint32_t* out) {
        for (int i = 0; i < n; ++i) out[i] = g_fake.nextName++;
        Log("GenBuffers", n);
    };
    gl.DeleteBuffers = [](int32_t n, const uint32_t* names) { Log("DeleteBuffers", n, names[0]); };
    gl.BindBuffer = [](uint32_t t, uint32_t b) {
        // DrawArrays needs this to tell whether the attribute pointers are addresses or offsets
        // into a buffer.
        g_fake.arrayBuffer = b;
        Log("BindBuffer", t, b);
    };
    gl.BufferData = [](uint32_t t, ptrdiff_t size, const void*, uint32_t usage) {
        Log("BufferData", t, size, usage);
    };
    gl.VertexAttribPointer = [](uint32_t i, int32_t size, uint32_t type, uint8_t norm, int32_t stride,
                                const void* p) {
        // Stays in force until the same location is set again, across draws and ClearLog, as
        // attribute pointers do in OpenGL. Code that skips resending unchanged pointers can be
        // tested because of this.
        g_fake.pointers[i] = {size, type, norm != 0, stride, static_cast<const uint8_t*>(p)};
        Log("VertexAttribPointer", i, size, type, norm, stride);
    };
    gl.EnableVertexAttribArray = [](uint32_t i) {
        g_fake.enabledAttribs.insert(i);
        Log("EnableVertexAttribArray", i);
    };
    gl.DisableVertexAttribArray = [](uint32_t i) {
        g_fake.enabledAttribs.erase(i);
        Log("DisableVertexAttribArray", i);
    };
    gl.DrawArrays = [](uint32_t mode, int32_t first, int32_t count) {
        Draw draw{mode, count, g_fake.currentProgram, {}, {}};
        // Follows the enabled arrays and not all known pointers, so data is copied just for what
        // the draw would read.
        for (uint32_t i : g_fake.enabledAttribs) {
            auto p = g_fake.pointers.find(i);
            if (p == g_fake.pointers.end()) continue;
            // Recorded ahead of the buffer check, so that for buffer draws the offsets can still
            // be examined although no vertex data is copied.
            draw.bindings[i] = p->second;
            // Offsets into a bound buffer hold nothing to copy here.
            if (g_fake.arrayBuffer != 0) continue;
            const AttribPointer& ap = p->second;
            // Bytes of one vertex's value: 3 floats take 12, a colour of 4 unsigned bytes takes 4.
            const int bytes = ap.size * ComponentBytes(ap.type);
            std::vector<uint8_t>& out = draw.data[i];
            // Copies the values now, because the caller may reuse its memory after the draw. They
            // are read stride bytes apart and stored without gaps: with a stride of 24 and 12
            // bytes per value, vertex 2 comes from byte 48 and lands at byte 24.
            for (int v = 0; v < count; ++v)
                out.insert(out.end(), ap.pointer + int64_t(first + v) * ap.stride,
                           ap.pointer + int64_t(first + v) * ap.stride + bytes);
        }
        g_fake.draws.push_back(std::move(draw));
        Log("DrawArrays", mode, first, count);
    };

    gl.ReadPixels = [](int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, void*) {};
    gl.GetError = []() -> uint32_t {
        const uint32_t e = g_fake.pendingError;
        // Each error is handed out once, as in OpenGL, so reading errors in a loop ends after the
        // pending one.
        g_fake.pendingError = 0;
        return e;
    };
    gl.GetString = [](uint32_t) -> const uint8_t* { return reinterpret_cast<const uint8_t*>("fake"); };
    // Writes a single zero whatever is asked for, so a query that expects several values gets just
    // the first one set.
    gl.GetIntegerv = [](uint32_t, int32_t* out) { *out = 0; };
    gl.GetFloatv = [](uint32_t, float* out) { *out = 0.0f; };
}

}  // namespace

float Draw::Float(uint32_t location, int v, int c) const
{
    // at throws if the attribute was not bound for the draw. The same happens on the next line
    // when its data was not copied because a buffer was bound.
    const AttribPointer& ap = bindings.at(location);
    const std::vector<uint8_t>& bytes = data.at(location);
    float f;
    // The copied values lie without gaps, so vertex v begins at v * size * 4: with 3 components, v
    // = 2 and c = 1 read byte 28. This fits attributes made of 4-byte floats, not colours stored
    // as bytes. memcpy is used because the byte array promises no alignment for a float.
    std::memcpy(&f, bytes.data() + size_t(v) * size_t(ap.size) * 4 + size_t(c) * 4, 4);
    return f;
}

void Install()
{
    // Has to come before Fill, which overwrites the table. Installing twice without Remove would
    // save the fake entries and lose the earlier ones.
    g_saved = gl;
    g_fake = State{};
    Fill();
}

// Puts back the function table alone; what was recorded in g_fake stays readable.
void Remove() { gl = g_saved; }

// Forgets what was recorded but not the driver state: programs, attribute pointers, enabled arrays
// and the name counter remain. Tests can thus clear the log between steps and still see how one
// draw affects the next.
void ClearLog()
{
    g_fake.log.clear();
    g_fake.draws.clear();
}

std::vector<std::string> Calls(std::initializer_list<const char*> names)
{
    std::vector<std::string> out;
    for (const std::string& entry : g_fake.log) {
        // Compares the whole name up to the bracket, so asking for "BindFramebuffer" does not also
        // return "BindFramebufferEXT".
        const std::string name = entry.substr(0, entry.find('('));
        for (const char* n : names)
            if (name == n) {
                out.push_back(entry);
                // Keeps an entry from being returned twice when the same name is listed twice.
                break;
            }
    }
    return out;
}

int32_t AttribLocation(uint32_t program, const char* name)
{
    auto p = g_fake.programs.find(program);
    if (p == g_fake.programs.end() || name == nullptr) return -1;
    const auto& attrs = p->second.attributes;
    // The location is the index in declaration order, matching what Reflect stored. An unknown
    // program, a null name or an attribute that is not declared gives -1.
    for (size_t i = 0; i < attrs.size(); ++i)
        if (attrs[i] == name) return int32_t(i);
    return -1;
}

}  // namespace fakegl
