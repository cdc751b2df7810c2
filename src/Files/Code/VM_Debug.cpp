// Bytecode debug information: covering pairs, line tables of source texts
// (built once per text and cached by its address) and line texts.
#include "Files/Code/VM_Debug.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "Files/Code/RefString.h"
#include "Files/Code/VMBuffer.h"
#include "Platform/CHashMap.h"

namespace {

// Bytes of the UTF-8 character that starts with lead (1 for stray bytes).
inline int CharLength(unsigned char lead)
{
    // Continuation bytes (0x80 to 0xBF) fall in this range too, so a stray one is stepped over
    // singly. Lead bytes 0xC3, 0xE2 and 0xF0 give 2, 3 and 4.
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// Advances over one character without passing end.
inline const char* NextChar(const char* p, const char* end)
{
    const int n = CharLength(static_cast<unsigned char>(*p));
    // A character cut short by the end of the text still counts as one and lands on end, which
    // stops loops that test p < end. The caller must pass p below end, since *p is read first.
    return end - p < n ? end : p + n;
}

// An entry covers the positions from its start up to the start of the entry after it, so its end
// is not stored.
struct SLineEntry {
    int32_t start;    // character index where the entry begins
    int32_t line;
    char* fileName;   // shared by the entries after one directive; null for none
};

}  // namespace

// The line table of one source text.
struct SScriptCacheInfo {
    explicit SScriptCacheInfo(const char* text);

    int32_t m_lineCount;
    uint64_t m_length;
    // Holds m_lineCount entries in ascending order of start, then one closing entry.
    SLineEntry* m_entries;
};

SScriptCacheInfo::SScriptCacheInfo(const char* text) : m_lineCount(1), m_length(0), m_entries(nullptr)
{
    if (text == nullptr) text = "";
    m_length = std::strlen(text);
    const char* end = text + m_length;
    int32_t feeds = 0;
    // This pass must step exactly as the filling pass below does: its count fixes the size of the
    // array, which is not checked again.
    for (const char* p = text; p < end; p = NextChar(p, end))
        if (*p == '\n') ++feeds;
    m_lineCount = feeds + 1;
    m_entries = static_cast<SLineEntry*>(ZTAlloc(sizeof(SLineEntry) * static_cast<size_t>(m_lineCount + 1)));
    m_entries[0] = {0, 1, nullptr};

    int32_t used = 1;
    int32_t k = 0;
    int32_t lineCounter = 1;
    char* file = nullptr;
    for (const char* p = text; p < end; p = NextChar(p, end), ++k) {
        if (*p != '\n') continue;
        const char* line = p + 1;
        if (end - line >= 7 && std::strncmp(line + 1, "#line ", 6) == 0) {
            const char* name = line + 7;
            const char* nameEnd = name;
            while (nameEnd < end && !std::isspace(static_cast<unsigned char>(*nameEnd))) ++nameEnd;
            const char* number = nameEnd;
            while (number < end && *number != '\n' && std::isspace(static_cast<unsigned char>(*number))) ++number;
            int sign = 1;
            if (number < end && (*number == '-' || *number == '+')) sign = *number++ == '-' ? -1 : 1;
            int64_t value = 0;
            // Stopping once value reaches INT32_MAX keeps a long run of digits from overflowing
            // the 64-bit value.
            while (number < end && *number >= '0' && *number <= '9' && value < INT32_MAX)
                value = value * 10 + (*number++ - '0');
            lineCounter = static_cast<int32_t>(sign * value) - 1;
            // One copy per directive, shared by the entries that follow until the next directive,
            // so no single entry may free it.
            file = static_cast<char*>(ZTAlloc(static_cast<size_t>(nameEnd - name) + 1));
            std::memcpy(file, name, static_cast<size_t>(nameEnd - name));
            file[nameEnd - name] = '\0';
        }
        m_entries[used++] = {k, lineCounter + 1, file};
        ++lineCounter;
    }
    // The closing entry gives the last line an end, so the search can read entry mid + 1 without a
    // bounds test.
    m_entries[used] = {k, lineCounter, nullptr};
}

namespace {

// Tables are built once per text and live for the program (texts are never unloaded).
CHashMap<uint64_t, SScriptCacheInfo*, 7>* g_scriptSourceLookup = nullptr;

// The key is the address and not the contents: equal texts at two addresses get two tables, and a
// text must stay unchanged once its table exists.
SScriptCacheInfo* LineTable(const char* text)
{
    if (g_scriptSourceLookup == nullptr) g_scriptSourceLookup = new CHashMap<uint64_t, SScriptCacheInfo*, 7>();
    const auto key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(text));
    const int at = g_scriptSourceLookup->FindPositionCheckKey(key);
    if (at >= 0) return g_scriptSourceLookup->m_elements[at].v;
    auto* table = new SScriptCacheInfo(text);
    g_scriptSourceLookup->Insert(key, table);
    return table;
}

char s_lineText[256];

}  // namespace

VMDebugInfo* VM::DebugInfo(VMBuffer* debugBuffer, int offset)
{
    if (debugBuffer == nullptr || debugBuffer->m_size < 8 || debugBuffer->m_pCode == nullptr) return nullptr;
    auto* pairs = reinterpret_cast<VMDebugInfo*>(debugBuffer->m_pCode);
    // A pair takes eight bytes; a shorter remainder at the end of the buffer is ignored.
    const int count = debugBuffer->m_size / 8;
    if (offset < 0 || static_cast<uint32_t>(offset) < pairs[0].offset) return nullptr;
    // The scan relies on pairs sorted by ascending offset. With offsets 0, 12 and 40, offset 20
    // stops at the pair for 12, and any offset from 40 on gets the last pair.
    int i = 0;
    while (i + 1 < count && pairs[i + 1].offset <= static_cast<uint32_t>(offset)) ++i;
    return &pairs[i];
}

int VM::DebugLineNumber(VMDebugInfo* pair, const char* sourceText, char** fileName)
{
    if (pair == nullptr) return -1;
    SScriptCacheInfo* table = LineTable(sourceText);
    if (table->m_lineCount < 1) return -1;
    const int64_t position = pair->sourceIndex;
    int lo = 0;
    int hi = table->m_lineCount - 1;
    // Binary search for the entry whose range holds the position. A position at or past the
    // closing entry's start runs off the upper end and gives -1.
    while (hi >= lo) {
        const int mid = lo + (hi - lo) / 2;
        const SLineEntry& entry = table->m_entries[mid];
        if (entry.start <= position && position < table->m_entries[mid + 1].start) {
            // Without a directive in force *fileName is left as it was, so the caller should set
            // it to null beforehand.
            if (fileName != nullptr && entry.fileName != nullptr) *fileName = ZTStrDup(entry.fileName);
            return entry.line;
        }
        if (position >= entry.start)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

const char* VM::DebugLine(VMDebugInfo* pair, const char* sourceText)
{
    if (pair == nullptr) return "<unknown source line>";
    if (sourceText == nullptr) sourceText = "";
    const char* end = sourceText + std::strlen(sourceText);
    int64_t chars = 0;
    for (const char* p = sourceText; p < end; p = NextChar(p, end)) ++chars;
    // A position past the end is pulled back to the last character. For an empty text that makes
    // target -1, and the loop below does not run.
    const int64_t target = pair->sourceIndex <= chars ? pair->sourceIndex : chars - 1;
    const char* lineStart = sourceText;
    const char* p = sourceText;
    for (int64_t i = 0; i < target && p < end; ++i) {
        const bool feed = *p == '\n';
        p = NextChar(p, end);
        if (feed) lineStart = p;
    }
    size_t used = 0;
    for (const char* q = lineStart; q < end && *q != '\n';) {
        const char* next = NextChar(q, end);
        const size_t n = static_cast<size_t>(next - q);
        // Stops before a character that would not fit whole: after 254 bytes, a two-byte character
        // is left out rather than split.
        if (used + n > sizeof s_lineText - 1) break;
        std::memcpy(s_lineText + used, q, n);
        used += n;
        q = next;
    }
    s_lineText[used] = '\0';
    return s_lineText;
}

int ParamSize(int type)
{
    // These are operand sizes in the bytecode, not stack sizes: DoDup counts 8 bytes for a string
    // and 16 for a value. Type 0x13 has code 3 and gives 8; codes 7 to 15 give 0.
    static const int kSizes[7] = {8, 4, 4, 8, 4, 4, 4};
    const int code = type & 0xF;
    return code < 7 ? kSizes[code] : 0;
}
