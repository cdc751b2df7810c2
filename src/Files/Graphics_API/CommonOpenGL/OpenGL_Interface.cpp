/*
 * Fills the `gl` table with the driver's entry points, stacks the wrapping layers over them and
 * reads the context's limits and texts into `g_GLInfo`. One macro list of entry points drives both
 * the compile-time type checks and the loading, so a function added there gets both. OpenGL_Init
 * must run with a context current before anything else here is called, since every other function
 * calls through the table. After it, a viewport change goes first to a small record and then down
 * through the layers to the driver, which lets OpenGL_GetViewport answer mostly without asking the
 * context.
 */
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"

#include <cstring>
#include <type_traits>

// Must come before the GL headers: it makes them declare the extension functions as prototypes,
// and the type checks below take the address type of each one.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "Files/Base/Common.h"
#include "Files/Graphics_API/CommonOpenGL/FrameReuseM.h"
#include "Files/Graphics_API/CommonOpenGL/HeldClearsM.h"
#include "host/host_gl.h"

// Starts with every pointer null. An optional entry point the context lacks is null after loading
// too, so callers must test it before use.
OpenGLInterface gl = {};
// Until OpenGL_Init has filled it, the text pointers are null; afterwards a text the driver does
// not give is an empty string instead.
OpenGLInfo g_GLInfo = {};

// (member, entry point, needed by every drawing)
#define ZGL_ENTRY_POINTS(X)                                   \
    X(Enable, glEnable, true)                                 \
    X(Disable, glDisable, true)                               \
    X(DepthFunc, glDepthFunc, true)                           \
    X(DepthMask, glDepthMask, true)                           \
    X(DepthRange, glDepthRange, true)                         \
    X(BlendFunc, glBlendFunc, true)                           \
    X(BlendFuncSeparate, glBlendFuncSeparate, true)           \
    X(ColorMask, glColorMask, true)                           \
    X(FrontFace, glFrontFace, true)                           \
    X(StencilFunc, glStencilFunc, true)                       \
    X(StencilOp, glStencilOp, true)                           \
    X(StencilMask, glStencilMask, true)                       \
    X(Viewport, glViewport, true)                             \
    X(Scissor, glScissor, true)                               \
    X(ClearColor, glClearColor, true)                         \
    X(ClearDepth, glClearDepth, true)                         \
    X(ClearStencil, glClearStencil, true)                     \
    X(Clear, glClear, true)                                   \
    X(Flush, glFlush, true)                                   \
    X(Finish, glFinish, true)                                 \
    X(GenTextures, glGenTextures, true)                       \
    X(DeleteTextures, glDeleteTextures, true)                 \
    X(BindTexture, glBindTexture, true)                       \
    X(ActiveTexture, glActiveTexture, true)                   \
    X(TexImage2D, glTexImage2D, true)                         \
    X(TexSubImage2D, glTexSubImage2D, true)                   \
    X(TexParameterf, glTexParameterf, true)                   \
    X(TexParameteri, glTexParameteri, true)                   \
    X(PixelStorei, glPixelStorei, true)                       \
    X(GenFramebuffersEXT, glGenFramebuffersEXT, false)        \
    X(DeleteFramebuffersEXT, glDeleteFramebuffersEXT, false)  \
    X(BindFramebuffer, glBindFramebuffer, false)              \
    X(BindFramebufferEXT, glBindFramebufferEXT, false)        \
    X(FramebufferTexture2DEXT, glFramebufferTexture2DEXT, false) \
    X(GenRenderbuffersEXT, glGenRenderbuffersEXT, false)      \
    X(DeleteRenderbuffersEXT, glDeleteRenderbuffersEXT, false) \
    X(BindRenderbufferEXT, glBindRenderbufferEXT, false)      \
    X(RenderbufferStorageEXT, glRenderbufferStorageEXT, false) \
    X(FramebufferRenderbufferEXT, glFramebufferRenderbufferEXT, false) \
    X(CheckFramebufferStatusEXT, glCheckFramebufferStatusEXT, false) \
    X(DrawBuffer, glDrawBuffer, true)                         \
    X(DrawBuffers, glDrawBuffers, true)                       \
    X(CreateShader, glCreateShader, true)                     \
    X(ShaderSource, glShaderSource, true)                     \
    X(CompileShader, glCompileShader, true)                   \
    X(GetShaderiv, glGetShaderiv, true)                       \
    X(GetShaderInfoLog, glGetShaderInfoLog, true)             \
    X(DeleteShader, glDeleteShader, true)                     \
    X(CreateProgram, glCreateProgram, true)                   \
    X(AttachShader, glAttachShader, true)                     \
    X(LinkProgram, glLinkProgram, true)                       \
    X(GetProgramiv, glGetProgramiv, true)                     \
    X(GetProgramInfoLog, glGetProgramInfoLog, true)           \
    X(DeleteProgram, glDeleteProgram, true)                   \
    X(UseProgram, glUseProgram, true)                         \
    X(GetAttribLocation, glGetAttribLocation, true)           \
    X(GetUniformLocation, glGetUniformLocation, true)         \
    X(GetActiveUniform, glGetActiveUniform, true)             \
    X(Uniform1f, glUniform1f, true)                           \
    X(Uniform1i, glUniform1i, true)                           \
    X(Uniform1fv, glUniform1fv, true)                         \
    X(Uniform2fv, glUniform2fv, true)                         \
    X(Uniform3fv, glUniform3fv, true)                         \
    X(Uniform4fv, glUniform4fv, true)                         \
    X(Uniform1iv, glUniform1iv, true)                         \
    X(Uniform2iv, glUniform2iv, true)                         \
    X(Uniform3iv, glUniform3iv, true)                         \
    X(Uniform4iv, glUniform4iv, true)                         \
    X(UniformMatrix2fv, glUniformMatrix2fv, true)             \
    X(UniformMatrix3fv, glUniformMatrix3fv, true)             \
    X(UniformMatrix4fv, glUniformMatrix4fv, true)             \
    X(GenBuffers, glGenBuffers, true)                         \
    X(DeleteBuffers, glDeleteBuffers, true)                   \
    X(BindBuffer, glBindBuffer, true)                         \
    X(BufferData, glBufferData, true)                         \
    X(VertexAttribPointer, glVertexAttribPointer, true)       \
    X(EnableVertexAttribArray, glEnableVertexAttribArray, true) \
    X(DisableVertexAttribArray, glDisableVertexAttribArray, true) \
    X(DrawArrays, glDrawArrays, true)                         \
    X(ReadPixels, glReadPixels, true)                         \
    X(GetError, glGetError, true)                             \
    X(GetString, glGetString, true)                           \
    X(GetIntegerv, glGetIntegerv, true)                       \
    X(GetFloatv, glGetFloatv, true)                           \
    X(MatrixMode, glMatrixMode, false)                        \
    X(PushMatrix, glPushMatrix, false)                        \
    X(PopMatrix, glPopMatrix, false)                          \
    X(LoadIdentity, glLoadIdentity, false)                    \
    X(Ortho, glOrtho, false)                                  \
    X(Begin, glBegin, false)                                  \
    X(End, glEnd, false)                                      \
    X(TexCoord2f, glTexCoord2f, false)                        \
    X(Vertex2f, glVertex2f, false)                            \
    X(Color4ub, glColor4ub, false)                            \
    X(PushAttrib, glPushAttrib, false)                        \
    X(PopAttrib, glPopAttrib, false)

// Every member has exactly the type of the platform's prototype.
#define ZGL_CHECK_TYPE(member, name, needed)                                                  \
    static_assert(std::is_same_v<decltype(OpenGLInterface::member), decltype(&::name)>, \
                  "OpenGLInterface::" #member " differs from " #name);
// Loading casts an untyped address to the member's type, so a wrong signature would go unnoticed
// until a call passed its arguments wrongly; this stops the build instead. The names appear only
// inside decltype, which does not evaluate them, so the checks alone need no GL library at link
// time.
ZGL_ENTRY_POINTS(ZGL_CHECK_TYPE)
#undef ZGL_CHECK_TYPE

// Every constant has the platform's value.
#define ZGL_CHECK_ENUM(name) static_assert(zgl::name == GL_##name, "zgl::" #name);
ZGL_CHECK_ENUM(NO_ERROR)
ZGL_CHECK_ENUM(POINTS)
ZGL_CHECK_ENUM(LINES)
ZGL_CHECK_ENUM(LINE_STRIP)
ZGL_CHECK_ENUM(TRIANGLES)
ZGL_CHECK_ENUM(TRIANGLE_STRIP)
ZGL_CHECK_ENUM(TRIANGLE_FAN)
ZGL_CHECK_ENUM(QUADS)
ZGL_CHECK_ENUM(NEVER)
ZGL_CHECK_ENUM(LESS)
ZGL_CHECK_ENUM(EQUAL)
ZGL_CHECK_ENUM(LEQUAL)
ZGL_CHECK_ENUM(GREATER)
ZGL_CHECK_ENUM(NOTEQUAL)
ZGL_CHECK_ENUM(GEQUAL)
ZGL_CHECK_ENUM(ALWAYS)
ZGL_CHECK_ENUM(ZERO)
ZGL_CHECK_ENUM(ONE)
ZGL_CHECK_ENUM(SRC_COLOR)
ZGL_CHECK_ENUM(ONE_MINUS_SRC_COLOR)
ZGL_CHECK_ENUM(SRC_ALPHA)
ZGL_CHECK_ENUM(ONE_MINUS_SRC_ALPHA)
ZGL_CHECK_ENUM(DST_ALPHA)
ZGL_CHECK_ENUM(ONE_MINUS_DST_ALPHA)
ZGL_CHECK_ENUM(DST_COLOR)
ZGL_CHECK_ENUM(ONE_MINUS_DST_COLOR)
ZGL_CHECK_ENUM(SRC_ALPHA_SATURATE)
ZGL_CHECK_ENUM(CULL_FACE)
ZGL_CHECK_ENUM(DEPTH_TEST)
ZGL_CHECK_ENUM(STENCIL_TEST)
ZGL_CHECK_ENUM(DITHER)
ZGL_CHECK_ENUM(BLEND)
ZGL_CHECK_ENUM(SCISSOR_TEST)
ZGL_CHECK_ENUM(TEXTURE_2D)
ZGL_CHECK_ENUM(CW)
ZGL_CHECK_ENUM(CCW)
ZGL_CHECK_ENUM(KEEP)
ZGL_CHECK_ENUM(REPLACE)
ZGL_CHECK_ENUM(INCR)
ZGL_CHECK_ENUM(DECR)
ZGL_CHECK_ENUM(INVERT)
ZGL_CHECK_ENUM(INCR_WRAP)
ZGL_CHECK_ENUM(DECR_WRAP)
ZGL_CHECK_ENUM(DEPTH_BUFFER_BIT)
ZGL_CHECK_ENUM(STENCIL_BUFFER_BIT)
ZGL_CHECK_ENUM(COLOR_BUFFER_BIT)
ZGL_CHECK_ENUM(BYTE)
ZGL_CHECK_ENUM(UNSIGNED_BYTE)
ZGL_CHECK_ENUM(SHORT)
ZGL_CHECK_ENUM(UNSIGNED_SHORT)
ZGL_CHECK_ENUM(INT)
ZGL_CHECK_ENUM(UNSIGNED_INT)
ZGL_CHECK_ENUM(FLOAT)
ZGL_CHECK_ENUM(UNSIGNED_SHORT_4_4_4_4)
ZGL_CHECK_ENUM(DEPTH_COMPONENT)
ZGL_CHECK_ENUM(STENCIL_INDEX)
ZGL_CHECK_ENUM(DEPTH_STENCIL)
ZGL_CHECK_ENUM(RGB)
ZGL_CHECK_ENUM(RGBA)
ZGL_CHECK_ENUM(RGBA8)
ZGL_CHECK_ENUM(ALPHA)
ZGL_CHECK_ENUM(LUMINANCE)
ZGL_CHECK_ENUM(LUMINANCE_ALPHA)
ZGL_CHECK_ENUM(PACK_ALIGNMENT)
ZGL_CHECK_ENUM(UNPACK_ALIGNMENT)
ZGL_CHECK_ENUM(VENDOR)
ZGL_CHECK_ENUM(RENDERER)
ZGL_CHECK_ENUM(VERSION)
ZGL_CHECK_ENUM(EXTENSIONS)
ZGL_CHECK_ENUM(SHADING_LANGUAGE_VERSION)
ZGL_CHECK_ENUM(MAX_TEXTURE_SIZE)
ZGL_CHECK_ENUM(VIEWPORT)
ZGL_CHECK_ENUM(COLOR_CLEAR_VALUE)
ZGL_CHECK_ENUM(COLOR_WRITEMASK)
ZGL_CHECK_ENUM(DEPTH_WRITEMASK)
ZGL_CHECK_ENUM(STENCIL_WRITEMASK)
ZGL_CHECK_ENUM(DEPTH_CLEAR_VALUE)
ZGL_CHECK_ENUM(STENCIL_CLEAR_VALUE)
ZGL_CHECK_ENUM(MAX_VERTEX_ATTRIBS)
ZGL_CHECK_ENUM(MAX_COMBINED_TEXTURE_IMAGE_UNITS)
ZGL_CHECK_ENUM(MAX_TEXTURE_IMAGE_UNITS)
ZGL_CHECK_ENUM(MAX_TEXTURE_MAX_ANISOTROPY_EXT)
ZGL_CHECK_ENUM(NEAREST)
ZGL_CHECK_ENUM(LINEAR)
ZGL_CHECK_ENUM(NEAREST_MIPMAP_NEAREST)
ZGL_CHECK_ENUM(LINEAR_MIPMAP_NEAREST)
ZGL_CHECK_ENUM(NEAREST_MIPMAP_LINEAR)
ZGL_CHECK_ENUM(LINEAR_MIPMAP_LINEAR)
ZGL_CHECK_ENUM(TEXTURE_MAG_FILTER)
ZGL_CHECK_ENUM(TEXTURE_MIN_FILTER)
ZGL_CHECK_ENUM(TEXTURE_WRAP_S)
ZGL_CHECK_ENUM(TEXTURE_WRAP_T)
ZGL_CHECK_ENUM(REPEAT)
ZGL_CHECK_ENUM(CLAMP_TO_EDGE)
ZGL_CHECK_ENUM(TEXTURE_MIN_LOD)
ZGL_CHECK_ENUM(TEXTURE_MAX_LOD)
ZGL_CHECK_ENUM(TEXTURE_BASE_LEVEL)
ZGL_CHECK_ENUM(TEXTURE_MAX_LEVEL)
ZGL_CHECK_ENUM(TEXTURE_LOD_BIAS)
ZGL_CHECK_ENUM(TEXTURE_MAX_ANISOTROPY_EXT)
ZGL_CHECK_ENUM(TEXTURE0)
ZGL_CHECK_ENUM(ARRAY_BUFFER)
ZGL_CHECK_ENUM(STREAM_DRAW)
ZGL_CHECK_ENUM(STATIC_DRAW)
ZGL_CHECK_ENUM(DYNAMIC_DRAW)
ZGL_CHECK_ENUM(FRAGMENT_SHADER)
ZGL_CHECK_ENUM(VERTEX_SHADER)
ZGL_CHECK_ENUM(COMPILE_STATUS)
ZGL_CHECK_ENUM(LINK_STATUS)
ZGL_CHECK_ENUM(INFO_LOG_LENGTH)
ZGL_CHECK_ENUM(ACTIVE_UNIFORMS)
ZGL_CHECK_ENUM(ACTIVE_UNIFORM_MAX_LENGTH)
ZGL_CHECK_ENUM(FLOAT_VEC2)
ZGL_CHECK_ENUM(FLOAT_VEC3)
ZGL_CHECK_ENUM(FLOAT_VEC4)
ZGL_CHECK_ENUM(INT_VEC2)
ZGL_CHECK_ENUM(INT_VEC3)
ZGL_CHECK_ENUM(INT_VEC4)
ZGL_CHECK_ENUM(BOOL)
ZGL_CHECK_ENUM(BOOL_VEC2)
ZGL_CHECK_ENUM(BOOL_VEC3)
ZGL_CHECK_ENUM(BOOL_VEC4)
ZGL_CHECK_ENUM(FLOAT_MAT2)
ZGL_CHECK_ENUM(FLOAT_MAT3)
ZGL_CHECK_ENUM(FLOAT_MAT4)
ZGL_CHECK_ENUM(SAMPLER_2D)
ZGL_CHECK_ENUM(SAMPLER_CUBE)
ZGL_CHECK_ENUM(FRAMEBUFFER)
ZGL_CHECK_ENUM(RENDERBUFFER)
ZGL_CHECK_ENUM(COLOR_ATTACHMENT0)
ZGL_CHECK_ENUM(DEPTH_ATTACHMENT)
ZGL_CHECK_ENUM(STENCIL_ATTACHMENT)
ZGL_CHECK_ENUM(FRAMEBUFFER_COMPLETE)
ZGL_CHECK_ENUM(DEPTH24_STENCIL8)
ZGL_CHECK_ENUM(DEPTH_COMPONENT24)
ZGL_CHECK_ENUM(STENCIL_INDEX8)
ZGL_CHECK_ENUM(BACK)
ZGL_CHECK_ENUM(FRAMEBUFFER_BINDING)
ZGL_CHECK_ENUM(READ_FRAMEBUFFER)
ZGL_CHECK_ENUM(DRAW_FRAMEBUFFER)
ZGL_CHECK_ENUM(READ_FRAMEBUFFER_BINDING)
ZGL_CHECK_ENUM(DEPTH_STENCIL_ATTACHMENT)
ZGL_CHECK_ENUM(TEXTURE_BINDING_2D)
ZGL_CHECK_ENUM(CURRENT_PROGRAM)
ZGL_CHECK_ENUM(MODELVIEW)
ZGL_CHECK_ENUM(PROJECTION)
ZGL_CHECK_ENUM(ALL_ATTRIB_BITS)
#undef ZGL_CHECK_ENUM
static_assert(zgl::TRUE_ == GL_TRUE && zgl::FALSE_ == GL_FALSE, "zgl booleans");

namespace {

// Asks through the table, so `gl` must be filled first. The text is not copied: the result is the
// driver's own pointer.
const char* DriverString(uint32_t name)
{
    const uint8_t* text = gl.GetString(name);
    // Turning null into an empty text lets ListsExtension search the result without a check of its
    // own.
    return text ? reinterpret_cast<const char*>(text) : "";
}

// A whole space-separated token of the extension list.
bool ListsExtension(const char* list, const char* name)
{
    // The name must not be empty, because this length is also the step by which the search moves
    // on.
    const size_t length = std::strlen(name);
    // A hit inside a longer name does not end the search. Looking for "GL_EXT_foo" in
    // "GL_EXT_foobar GL_EXT_foo", the hit at 0 is followed by 'b' and rejected; the search resumes
    // at 10 and finds the hit at 14, which has a space before it and the terminator after it.
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += length) {
        // The test for the start of the list comes first, so p[-1] is never read before the text
        // begins.
        const bool startsToken = p == list || p[-1] == ' ';
        // Reading p[length] stays within the text: strstr matched that many characters, so the
        // next one is at worst the terminator.
        const bool endsToken = p[length] == '\0' || p[length] == ' ';
        if (startsToken && endsToken) return true;
    }
    return false;
}

// A query the driver does not know raises an error; it must not be left for
// the next error check to report. A driver may keep several flags set.
void DrainErrors()
{
    // With no error pending this makes a single call. The limit of 8 ends the loop even if the
    // driver never answers NO_ERROR, as can happen when no usable context is current.
    for (int i = 0; i < 8 && gl.GetError() != zgl::NO_ERROR; ++i) {
    }
}

// Reads one integer limit and clears the error flags afterwards. That also discards errors raised
// before the call, so it belongs in set-up and not between drawing calls whose errors matter.
int32_t QueryInteger(uint32_t name)
{
    // A query that fails writes nothing, so this initial 0 is what the caller gets for an unknown
    // limit.
    int32_t value = 0;
    gl.GetIntegerv(name, &value);
    DrainErrors();
    return value;
}

// The viewport as last set through the table, valid while every change
// passes through it.
void (*s_driverViewport)(int32_t, int32_t, int32_t, int32_t) = nullptr;
// What the table held before TrackedPopAttrib took its place; null when the context has no
// attribute stack, in which case the wrapper is not installed either.
void (*s_driverPopAttrib)() = nullptr;
// In the order x, y, width, height, the same as the context's answer to a VIEWPORT query, so
// either can be copied over the other whole.
int32_t s_viewport[4] = {};
// While this is false the four values mean nothing and must not be handed out.
bool s_viewportKnown = false;

// Stands in the table as gl.Viewport: passes the call on unchanged, then notes its values.
void TrackedViewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    s_driverViewport(x, y, width, height);
    // Written even for a refused call. After (0, 0, 640, 480) a call with width -1 overwrites the
    // record while the context keeps 640 by 480; the flag set next marks the record unknown, so
    // the next OpenGL_GetViewport asks the context.
    s_viewport[0] = x, s_viewport[1] = y, s_viewport[2] = width, s_viewport[3] = height;
    // A negative size is refused by the context and leaves its viewport.
    s_viewportKnown = width >= 0 && height >= 0;
}

// Stands in the table as gl.PopAttrib.
void TrackedPopAttrib()
{
    s_driverPopAttrib();
    // A pop may bring back an older viewport, depending on the mask given to the matching push.
    // That mask is not tracked, so each pop is taken as a change.
    s_viewportKnown = false;
}

}  // namespace

// Answers from the record when it can be relied on, otherwise asks the context and, where
// possible, renews the record from the answer.
void OpenGL_GetViewport(int32_t viewport[4])
{
    // The record holds only while both wrappers are still in the table; once a test has put its
    // own function there, changes could pass unseen. A null PopAttrib is accepted because nothing
    // can be popped through it.
    if (s_viewportKnown && gl.Viewport == &TrackedViewport &&
        (gl.PopAttrib == nullptr || gl.PopAttrib == &TrackedPopAttrib)) {
        std::memcpy(viewport, s_viewport, sizeof s_viewport);
        return;
    }
    gl.GetIntegerv(zgl::VIEWPORT, viewport);
    // The answer is kept only if later changes will still pass through TrackedViewport. If only
    // PopAttrib was replaced, the record is filled here but the test above goes on refusing it, so
    // every call asks the context.
    if (gl.Viewport == &TrackedViewport) {
        std::memcpy(s_viewport, viewport, sizeof s_viewport);
        s_viewportKnown = true;
    }
}

// The order matters: load everything, put the layers in place, put the viewport record on top, and
// only then query, so the queries already run through the finished table.
bool OpenGL_Init()
{
    bool complete = true;
// A missing entry point does not end the loading, so one run reports all the absent names;
// `complete` turns false only for a needed one.
#define ZGL_LOAD(member, name, needed)                                                      \
    gl.member = reinterpret_cast<decltype(gl.member)>(Host_GL_GetProcAddress(#name));      \
    if (gl.member == nullptr) {                                                             \
        dbg_csol->Output("OpenGL: missing entry point %s%s\n", #name, needed ? "" : " (optional)"); \
        if (needed) complete = false;                                                       \
    }
    // Refills every member from the driver, which also removes wrappers left by an earlier call.
    // Without that, a second OpenGL_Init would save TrackedViewport as its own target and the
    // wrapper would call itself without end.
    ZGL_ENTRY_POINTS(ZGL_LOAD)
#undef ZGL_LOAD
    if (!complete) return false;
    // Straight over the driver: the layers above hold back or leave out calls,
    // and the held clears must see only what the driver gets.
    HeldClears::Install();
    // Beneath the viewport record: its calls too may be held for a repeated frame.
    FrameReuse::Install();
    // Viewport changes pass through the record; the new context's own
    // viewport is asked for when first needed.
    s_driverViewport = gl.Viewport;
    // The old pointer has to be saved before this line, since TrackedViewport forwards to it. It
    // is whatever the two layers left in the table, so they still get each viewport call.
    gl.Viewport = &TrackedViewport;
    s_driverPopAttrib = gl.PopAttrib;
    // A null member stays null, so callers can still tell that the context has no attribute stack.
    if (gl.PopAttrib != nullptr) gl.PopAttrib = &TrackedPopAttrib;
    // Values recorded for an earlier context say nothing about this one.
    s_viewportKnown = false;

    // Clears what an earlier context reported, so that a value not set below, such as
    // maxAnisotropy without the extension, reads 0.
    g_GLInfo = {};
    g_GLInfo.version = DriverString(zgl::VERSION);
    g_GLInfo.vendor = DriverString(zgl::VENDOR);
    g_GLInfo.renderer = DriverString(zgl::RENDERER);
    g_GLInfo.shadingLanguageVersion = DriverString(zgl::SHADING_LANGUAGE_VERSION);
    g_GLInfo.extensions = DriverString(zgl::EXTENSIONS);
    // The error draining in this query also removes any error the text queries above raised, for
    // instance from a context that refuses the single EXTENSIONS string.
    g_GLInfo.maxTextureSize = QueryInteger(zgl::MAX_TEXTURE_SIZE);
    g_GLInfo.maxTextureUnits = QueryInteger(zgl::MAX_TEXTURE_IMAGE_UNITS);
    g_GLInfo.maxVertexAttribs = QueryInteger(zgl::MAX_VERTEX_ATTRIBS);
    // The limit is asked for only when the extension is listed, because its enumerant is an error
    // to a context that does not know it.
    if (ListsExtension(g_GLInfo.extensions, "GL_EXT_texture_filter_anisotropic")) {
        gl.GetFloatv(zgl::MAX_TEXTURE_MAX_ANISOTROPY_EXT, &g_GLInfo.maxAnisotropy);
        DrainErrors();
    }
    // True only if all ten extension entry points were found. The core BindFramebuffer is not
    // counted, so its absence alone leaves this true.
    g_GLInfo.framebufferObjects = gl.GenFramebuffersEXT && gl.DeleteFramebuffersEXT && gl.BindFramebufferEXT &&
                                  gl.FramebufferTexture2DEXT && gl.GenRenderbuffersEXT &&
                                  gl.DeleteRenderbuffersEXT && gl.BindRenderbufferEXT &&
                                  gl.RenderbufferStorageEXT && gl.FramebufferRenderbufferEXT &&
                                  gl.CheckFramebufferStatusEXT;
    return true;
}

void GLErrorCheck(const char* label)
{
    // Reading a flag clears it, so an error is reported once, under the label of the first check
    // that meets it. One call reads one flag; if the driver holds several, the others wait for
    // later checks.
    const uint32_t error = gl.GetError();
    // The code is padded to four hex digits, as the GL headers write it: 1282, an invalid
    // operation, appears as 0x0502.
    if (error != zgl::NO_ERROR) dbg_csol->Output("OpenGL Error Check: %s: 0x%04X\n", label, error);
}
