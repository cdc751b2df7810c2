// The OpenGL 2.1 entry points the renderer calls, as one table of function
// pointers filled from the current context. Everything else in the renderer
// calls OpenGL through `gl` and the `zgl` constants, never through the
// platform's headers, so a test can swap the table for a recording one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zgl {

// Values of the OpenGL enumerants the renderer uses; the interface unit checks
// each against the platform's own header when it is compiled.
enum : uint32_t {
    NO_ERROR = 0,
    FALSE_ = 0,
    TRUE_ = 1,

    // primitives
    POINTS = 0x0000,
    LINES = 0x0001,
    LINE_STRIP = 0x0003,
    TRIANGLES = 0x0004,
    TRIANGLE_STRIP = 0x0005,
    TRIANGLE_FAN = 0x0006,
    QUADS = 0x0007,

    // comparisons
    NEVER = 0x0200,
    LESS = 0x0201,
    EQUAL = 0x0202,
    LEQUAL = 0x0203,
    GREATER = 0x0204,
    NOTEQUAL = 0x0205,
    GEQUAL = 0x0206,
    ALWAYS = 0x0207,

    // blending
    FUNC_ADD = 0x8006,
    BLEND_EQUATION_RGB = 0x8009,
    BLEND_EQUATION_ALPHA = 0x883D,
    BLEND_DST_RGB = 0x80C8,
    BLEND_SRC_RGB = 0x80C9,
    BLEND_DST_ALPHA = 0x80CA,
    BLEND_SRC_ALPHA = 0x80CB,

    // blend factors
    ZERO = 0,
    ONE = 1,
    SRC_COLOR = 0x0300,
    ONE_MINUS_SRC_COLOR = 0x0301,
    SRC_ALPHA = 0x0302,
    ONE_MINUS_SRC_ALPHA = 0x0303,
    DST_ALPHA = 0x0304,
    ONE_MINUS_DST_ALPHA = 0x0305,
    DST_COLOR = 0x0306,
    ONE_MINUS_DST_COLOR = 0x0307,
    SRC_ALPHA_SATURATE = 0x0308,

    // capabilities
    CULL_FACE = 0x0B44,
    DEPTH_RANGE = 0x0B70,
    DEPTH_FUNC = 0x0B74,
    ALPHA_TEST = 0x0BC0,
    COLOR_LOGIC_OP = 0x0BF2,
    POLYGON_OFFSET_FILL = 0x8037,
    DEPTH_TEST = 0x0B71,
    STENCIL_TEST = 0x0B90,
    DITHER = 0x0BD0,
    BLEND = 0x0BE2,
    SCISSOR_TEST = 0x0C11,
    TEXTURE_2D = 0x0DE1,

    // winding
    CW = 0x0900,
    CCW = 0x0901,

    // stencil operations
    KEEP = 0x1E00,
    REPLACE = 0x1E01,
    INCR = 0x1E02,
    DECR = 0x1E03,
    INVERT = 0x150A,
    INCR_WRAP = 0x8507,
    DECR_WRAP = 0x8508,

    // clear bits
    DEPTH_BUFFER_BIT = 0x00000100,
    STENCIL_BUFFER_BIT = 0x00000400,
    COLOR_BUFFER_BIT = 0x00004000,

    // data types
    BYTE = 0x1400,
    UNSIGNED_BYTE = 0x1401,
    SHORT = 0x1402,
    UNSIGNED_SHORT = 0x1403,
    INT = 0x1404,
    UNSIGNED_INT = 0x1405,
    FLOAT = 0x1406,
    UNSIGNED_SHORT_4_4_4_4 = 0x8033,

    // pixel formats
    DEPTH_COMPONENT = 0x1902,
    STENCIL_INDEX = 0x1901,
    DEPTH_STENCIL = 0x84F9,
    RGB = 0x1907,
    RGBA = 0x1908,
    RGBA8 = 0x8058,
    ALPHA = 0x1906,
    LUMINANCE = 0x1909,
    LUMINANCE_ALPHA = 0x190A,
    PACK_ALIGNMENT = 0x0D05,
    UNPACK_ALIGNMENT = 0x0CF5,

    // strings
    VENDOR = 0x1F00,
    RENDERER = 0x1F01,
    VERSION = 0x1F02,
    EXTENSIONS = 0x1F03,
    SHADING_LANGUAGE_VERSION = 0x8B8C,

    // limits
    MAX_TEXTURE_SIZE = 0x0D33,
    VIEWPORT = 0x0BA2,
    COLOR_CLEAR_VALUE = 0x0C22,
    COLOR_WRITEMASK = 0x0C23,
    DEPTH_WRITEMASK = 0x0B72,
    STENCIL_WRITEMASK = 0x0B98,
    DEPTH_CLEAR_VALUE = 0x0B73,
    STENCIL_CLEAR_VALUE = 0x0B91,
    MAX_VERTEX_ATTRIBS = 0x8869,
    MAX_COMBINED_TEXTURE_IMAGE_UNITS = 0x8B4D,
    MAX_TEXTURE_IMAGE_UNITS = 0x8872,
    MAX_TEXTURE_MAX_ANISOTROPY_EXT = 0x84FF,

    // textures and samplers
    NEAREST = 0x2600,
    LINEAR = 0x2601,
    NEAREST_MIPMAP_NEAREST = 0x2700,
    LINEAR_MIPMAP_NEAREST = 0x2701,
    NEAREST_MIPMAP_LINEAR = 0x2702,
    LINEAR_MIPMAP_LINEAR = 0x2703,
    TEXTURE_MAG_FILTER = 0x2800,
    TEXTURE_MIN_FILTER = 0x2801,
    TEXTURE_WRAP_S = 0x2802,
    TEXTURE_WRAP_T = 0x2803,
    REPEAT = 0x2901,
    CLAMP_TO_EDGE = 0x812F,
    TEXTURE_MIN_LOD = 0x813A,
    TEXTURE_MAX_LOD = 0x813B,
    TEXTURE_BASE_LEVEL = 0x813C,
    TEXTURE_MAX_LEVEL = 0x813D,
    TEXTURE_LOD_BIAS = 0x8501,
    TEXTURE_MAX_ANISOTROPY_EXT = 0x84FE,
    TEXTURE0 = 0x84C0,

    // buffers
    ARRAY_BUFFER = 0x8892,
    STREAM_DRAW = 0x88E0,
    STATIC_DRAW = 0x88E4,
    DYNAMIC_DRAW = 0x88E8,

    // shaders
    FRAGMENT_SHADER = 0x8B30,
    VERTEX_SHADER = 0x8B31,
    COMPILE_STATUS = 0x8B81,
    LINK_STATUS = 0x8B82,
    INFO_LOG_LENGTH = 0x8B84,
    ACTIVE_UNIFORMS = 0x8B86,
    ACTIVE_UNIFORM_MAX_LENGTH = 0x8B87,
    FLOAT_VEC2 = 0x8B50,
    FLOAT_VEC3 = 0x8B51,
    FLOAT_VEC4 = 0x8B52,
    INT_VEC2 = 0x8B53,
    INT_VEC3 = 0x8B54,
    INT_VEC4 = 0x8B55,
    BOOL = 0x8B56,
    BOOL_VEC2 = 0x8B57,
    BOOL_VEC3 = 0x8B58,
    BOOL_VEC4 = 0x8B59,
    FLOAT_MAT2 = 0x8B5A,
    FLOAT_MAT3 = 0x8B5B,
    FLOAT_MAT4 = 0x8B5C,
    SAMPLER_2D = 0x8B5E,
    SAMPLER_CUBE = 0x8B60,

    // frame and render buffers
    FRAMEBUFFER = 0x8D40,
    RENDERBUFFER = 0x8D41,
    COLOR_ATTACHMENT0 = 0x8CE0,
    DEPTH_ATTACHMENT = 0x8D00,
    STENCIL_ATTACHMENT = 0x8D20,
    FRAMEBUFFER_COMPLETE = 0x8CD5,
    DEPTH24_STENCIL8 = 0x88F0,
    DEPTH_COMPONENT24 = 0x81A6,
    STENCIL_INDEX8 = 0x8D48,
    DEPTH_COMPONENT16 = 0x81A5,
    DEPTH_STENCIL_ATTACHMENT = 0x821A,
    MAX_COLOR_ATTACHMENTS = 0x8CDF,
    DRAW_BUFFER = 0x0C01,
    BACK = 0x0405,
    FRAMEBUFFER_BINDING = 0x8CA6,
    READ_FRAMEBUFFER = 0x8CA8,
    DRAW_FRAMEBUFFER = 0x8CA9,
    READ_FRAMEBUFFER_BINDING = 0x8CAA,
    TEXTURE_BINDING_2D = 0x8069,
    CURRENT_PROGRAM = 0x8B8D,

    // fixed-function pipeline
    MODELVIEW = 0x1700,
    PROJECTION = 0x1701,
    ALL_ATTRIB_BITS = 0xFFFFFFFF,
};

}  // namespace zgl

// One member per entry point, named after it without the "gl" prefix. The
// types are OpenGL's own: enumerants and bit fields are 32-bit unsigned,
// sizes and locations 32-bit signed, booleans one byte.
struct OpenGLInterface {
    // state
    void (*Enable)(uint32_t cap);
    void (*Disable)(uint32_t cap);
    void (*DepthFunc)(uint32_t func);
    void (*DepthMask)(uint8_t flag);
    void (*DepthRange)(double nearValue, double farValue);
    void (*BlendFunc)(uint32_t src, uint32_t dst);
    void (*BlendFuncSeparate)(uint32_t srcRGB, uint32_t dstRGB, uint32_t srcAlpha, uint32_t dstAlpha);
    void (*ColorMask)(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);
    void (*FrontFace)(uint32_t mode);
    void (*StencilFunc)(uint32_t func, int32_t ref, uint32_t mask);
    void (*StencilOp)(uint32_t fail, uint32_t zfail, uint32_t zpass);
    void (*StencilMask)(uint32_t mask);
    void (*Viewport)(int32_t x, int32_t y, int32_t width, int32_t height);
    void (*Scissor)(int32_t x, int32_t y, int32_t width, int32_t height);
    void (*ClearColor)(float red, float green, float blue, float alpha);
    void (*ClearDepth)(double depth);
    void (*ClearStencil)(int32_t s);
    void (*Clear)(uint32_t mask);
    void (*Flush)();
    void (*Finish)();

    // textures
    void (*GenTextures)(int32_t n, uint32_t* textures);
    void (*DeleteTextures)(int32_t n, const uint32_t* textures);
    void (*BindTexture)(uint32_t target, uint32_t texture);
    void (*ActiveTexture)(uint32_t texture);
    void (*TexImage2D)(uint32_t target, int32_t level, int32_t internalFormat, int32_t width, int32_t height,
                       int32_t border, uint32_t format, uint32_t type, const void* pixels);
    void (*TexSubImage2D)(uint32_t target, int32_t level, int32_t xoffset, int32_t yoffset, int32_t width,
                          int32_t height, uint32_t format, uint32_t type, const void* pixels);
    void (*TexParameterf)(uint32_t target, uint32_t pname, float param);
    void (*TexParameteri)(uint32_t target, uint32_t pname, int32_t param);
    void (*PixelStorei)(uint32_t pname, int32_t param);

    // frame and render buffers (the extension forms; the core bind for callers that want it)
    void (*GenFramebuffersEXT)(int32_t n, uint32_t* framebuffers);
    void (*DeleteFramebuffersEXT)(int32_t n, const uint32_t* framebuffers);
    void (*BindFramebuffer)(uint32_t target, uint32_t framebuffer);
    void (*BindFramebufferEXT)(uint32_t target, uint32_t framebuffer);
    void (*FramebufferTexture2DEXT)(uint32_t target, uint32_t attachment, uint32_t textarget, uint32_t texture,
                                    int32_t level);
    void (*GenRenderbuffersEXT)(int32_t n, uint32_t* renderbuffers);
    void (*DeleteRenderbuffersEXT)(int32_t n, const uint32_t* renderbuffers);
    void (*BindRenderbufferEXT)(uint32_t target, uint32_t renderbuffer);
    void (*RenderbufferStorageEXT)(uint32_t target, uint32_t internalformat, int32_t width, int32_t height);
    void (*FramebufferRenderbufferEXT)(uint32_t target, uint32_t attachment, uint32_t renderbuffertarget,
                                       uint32_t renderbuffer);
    uint32_t (*CheckFramebufferStatusEXT)(uint32_t target);
    void (*DrawBuffer)(uint32_t buf);
    void (*DrawBuffers)(int32_t n, const uint32_t* bufs);

    // shaders
    uint32_t (*CreateShader)(uint32_t type);
    void (*ShaderSource)(uint32_t shader, int32_t count, const char* const* string, const int32_t* length);
    void (*CompileShader)(uint32_t shader);
    void (*GetShaderiv)(uint32_t shader, uint32_t pname, int32_t* params);
    void (*GetShaderInfoLog)(uint32_t shader, int32_t bufSize, int32_t* length, char* infoLog);
    void (*DeleteShader)(uint32_t shader);
    uint32_t (*CreateProgram)();
    void (*AttachShader)(uint32_t program, uint32_t shader);
    void (*LinkProgram)(uint32_t program);
    void (*GetProgramiv)(uint32_t program, uint32_t pname, int32_t* params);
    void (*GetProgramInfoLog)(uint32_t program, int32_t bufSize, int32_t* length, char* infoLog);
    void (*DeleteProgram)(uint32_t program);
    void (*UseProgram)(uint32_t program);
    int32_t (*GetAttribLocation)(uint32_t program, const char* name);
    int32_t (*GetUniformLocation)(uint32_t program, const char* name);
    void (*GetActiveUniform)(uint32_t program, uint32_t index, int32_t bufSize, int32_t* length, int32_t* size,
                             uint32_t* type, char* name);
    void (*Uniform1f)(int32_t location, float v0);
    void (*Uniform1i)(int32_t location, int32_t v0);
    void (*Uniform1fv)(int32_t location, int32_t count, const float* value);
    void (*Uniform2fv)(int32_t location, int32_t count, const float* value);
    void (*Uniform3fv)(int32_t location, int32_t count, const float* value);
    void (*Uniform4fv)(int32_t location, int32_t count, const float* value);
    void (*Uniform1iv)(int32_t location, int32_t count, const int32_t* value);
    void (*Uniform2iv)(int32_t location, int32_t count, const int32_t* value);
    void (*Uniform3iv)(int32_t location, int32_t count, const int32_t* value);
    void (*Uniform4iv)(int32_t location, int32_t count, const int32_t* value);
    void (*UniformMatrix2fv)(int32_t location, int32_t count, uint8_t transpose, const float* value);
    void (*UniformMatrix3fv)(int32_t location, int32_t count, uint8_t transpose, const float* value);
    void (*UniformMatrix4fv)(int32_t location, int32_t count, uint8_t transpose, const float* value);

    // vertex arrays
    void (*GenBuffers)(int32_t n, uint32_t* buffers);
    void (*DeleteBuffers)(int32_t n, const uint32_t* buffers);
    void (*BindBuffer)(uint32_t target, uint32_t buffer);
    void (*BufferData)(uint32_t target, ptrdiff_t size, const void* data, uint32_t usage);
    void (*VertexAttribPointer)(uint32_t index, int32_t size, uint32_t type, uint8_t normalized, int32_t stride,
                                const void* pointer);
    void (*EnableVertexAttribArray)(uint32_t index);
    void (*DisableVertexAttribArray)(uint32_t index);
    void (*DrawArrays)(uint32_t mode, int32_t first, int32_t count);

    // readback and queries
    void (*ReadPixels)(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t format, uint32_t type,
                       void* pixels);
    uint32_t (*GetError)();
    const uint8_t* (*GetString)(uint32_t name);
    void (*GetIntegerv)(uint32_t pname, int32_t* data);
    void (*GetFloatv)(uint32_t pname, float* data);

    // fixed-function pipeline (the legacy profile only; null elsewhere)
    void (*MatrixMode)(uint32_t mode);
    void (*PushMatrix)();
    void (*PopMatrix)();
    void (*LoadIdentity)();
    void (*Ortho)(double left, double right, double bottom, double top, double zNear, double zFar);
    void (*Begin)(uint32_t mode);
    void (*End)();
    void (*TexCoord2f)(float s, float t);
    void (*Vertex2f)(float x, float y);
    void (*Color4ub)(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);
    void (*PushAttrib)(uint32_t mask);
    void (*PopAttrib)();
};

// The table every renderer unit calls through. All members are null until
// OpenGL_Init succeeds (or a test installs its own).
extern OpenGLInterface gl;

// What the context reports, read once by OpenGL_Init. The texts point into the
// driver's own strings (empty when it gives none); limits are 0 when unknown.
struct OpenGLInfo {
    const char* version;
    const char* vendor;
    const char* renderer;
    const char* shadingLanguageVersion;
    const char* extensions;
    int32_t maxTextureSize;
    int32_t maxTextureUnits;       // texture image units the fragment stage can sample
    int32_t maxVertexAttribs;
    float maxAnisotropy;           // 0 without anisotropic filtering
    bool framebufferObjects;       // every frame- and render-buffer entry point is there
};
extern OpenGLInfo g_GLInfo;

// Fills `gl` from the context current on this thread (made current by the
// shell) and reads `g_GLInfo`. False, with the missing names on the debug
// console, when an entry point that every drawing needs is absent; the
// frame- and render-buffer entry points are optional and only reported.
bool OpenGL_Init();

// The current viewport (x, y, width, height). Every viewport change made
// through `gl` is recorded, so the context is asked only when the record
// cannot hold: a new context, a popped attribute stack, or entry points
// replaced behind the table's back.
void OpenGL_GetViewport(int32_t viewport[4]);

// Reads the error flag and, when one is set, writes "OpenGL Error Check:"
// with the label and the code on the debug console. Errors are never fatal.
void GLErrorCheck(const char* label);
