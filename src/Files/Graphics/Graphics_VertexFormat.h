// User vertex formats: the layout of one vertex as an ordered list of typed
// elements, and the registry that names each ended format by an id.
#pragma once

#include <cstdint>

// Element data types; every one is made of 32-bit words.
enum ztVertexType : int {
    eVT_Float1 = 1,
    eVT_Float2 = 2,
    eVT_Float3 = 3,
    eVT_Float4 = 4,
    eVT_Colour = 5,   // bytes red, green, blue, alpha
    eVT_UByte4 = 6,
};

enum ztVertexUsage : int {
    eVU_Position = 1,
    eVU_Colour = 2,
    eVU_Normal = 3,
    eVU_TexCoord = 4,
};

// Registered format ids carry this bit; fixed formats (16, 24, 36) never do.
constexpr int VERTEX_FORMAT_USER_BIT = 0x1000000;

struct VertexElement {
    int m_Offset;     // bytes from the start of the vertex
    int m_Type;       // ztVertexType
    int m_Usage;      // ztVertexUsage, or a custom usage up to 14
    uint32_t m_Bit;   // bit k for the element added k-th, 0 past the 32nd
};

// How OpenGL reads one element (built by the vertex batcher when a format is ended).
struct NativeVertexElement {
    uint32_t m_GLType;
    int32_t m_Components;
    uint8_t m_Normalised;
    int32_t m_UsageIndex;  // ordinal among the format's elements of the same usage
};

struct VertexFormat {
    int m_ID = 0;                            // 0 until registered
    int m_NumElements = 0;
    VertexElement* m_pElements = nullptr;    // in the order added
    NativeVertexElement* m_pNative = nullptr;  // one per element, null until built
    uint32_t m_CombinedBits = 0;
    int m_ByteSize = 0;                      // the vertex stride
    uint32_t m_UsageMask = 0;                // bit (usage mod 32) per usage present

    // Frees what the format still owns.
    ~VertexFormat();

    // Appends an element packed after the existing ones.
    void Add(int type, int usage, uint32_t bit);

    static int GetTypeSize(int type);
    static int GetNumElementsInType(int type);
    static int GetElementSizeInType(int type);

    // Reverses the bytes of every 32-bit word of every element of count
    // vertices laid out from start. A size below 0 means no limit (refused
    // with wrap); with wrap, positions run on modulo the size. Only a
    // big-endian host needs it.
    void EndianSwapBuffer(uint8_t* data, int count, int start, int size, bool wrap) const;
};

// The registered format of an id, or null. Repeated lookups of one id are
// answered by a one-entry cache.
VertexFormat* GetVertexFormat(int id);
bool VertexFormatExists(int id);
// Gives the format the next id and registers it; returns it (null: null).
VertexFormat* AddVertexFormat(VertexFormat* format);
// Unregisters and frees the format with what it owns.
void DeleteVertexFormat(VertexFormat* format);

// The builder of the vertex_format_* built-ins: the format under
// construction (null when none) and the bit of its next element, which
// becomes 0 after the 32nd.
extern VertexFormat* g_NewFormat;
extern uint32_t g_FormatBit;
// The active vertex format of VertexFormat_Set (nothing reads it here).
extern VertexFormat* g_ActiveVertexFormat;
void VertexFormat_Set(VertexFormat* format);

// Flushes the batch and frees every registered format (shut-down).
void FINALIZE_VertexFormats();
// As FINALIZE_VertexFormats, then forgets the active format and the builder state.
void ClearVertexFormats();

// Registers the vertex_format_* built-ins.
void InitVertexFormats();
