// Value to text: the one rule by which any value becomes text.
#pragma once

#include "Files/Code/RValue.h"

// Appends the text of value at *cursor, growing the caller's buffer
// (*start, *capacity) as needed; *cursor ends at the new terminator.
// The buffer may start out null with capacity 0.
void STRING_RValue(char** cursor, char** start, int* capacity, const RValue* value);

// A private buffer that STRING_RValue renders into. It frees itself on every
// way out, a rendering that raises a script exception included.
class ZTRenderBuffer {
public:
    explicit ZTRenderBuffer(int capacity);
    ~ZTRenderBuffer();
    ZTRenderBuffer(const ZTRenderBuffer&) = delete;
    ZTRenderBuffer& operator=(const ZTRenderBuffer&) = delete;

    void Render(const RValue* value) { STRING_RValue(&m_cursor, &m_start, &m_capacity, value); }
    // Renders for an error message: an unset value, also inside an array,
    // reads as its kind's name instead of raising an error of its own.
    void RenderForMessage(const RValue* value);
    const char* Text() const { return m_start != nullptr ? m_start : ""; }
    int Length() const { return m_start != nullptr ? static_cast<int>(m_cursor - m_start) : 0; }
    int Capacity() const { return m_capacity; }

private:
    char* m_start;
    char* m_cursor;
    int m_capacity;
};

// The set of arrays and structs being rendered on the current path, in
// ascending address order; it stops cycles.
int STRING_AddVisited(void* object);
void STRING_RemoveVisited(int position, void* object);
bool STRING_HasBeenVisited(void* object);

extern int g_stringCountStackPointer;   // renderings in progress
extern int g_incQuotesSTRING_RValue;    // above zero inside an array or struct
extern void** g_stringVisitedList;
extern int g_stringVisitedCurrent;
extern int g_stringVisitedSize;

// An array or struct in the visited set while it is rendered; it leaves the
// set on every way out, also when a toString it runs raises an error.
class VisitedScope {
public:
    explicit VisitedScope(void* object) : m_object(object), m_position(STRING_AddVisited(object)) {}
    ~VisitedScope() { STRING_RemoveVisited(m_position, m_object); }
    VisitedScope(const VisitedScope&) = delete;
    VisitedScope& operator=(const VisitedScope&) = delete;

private:
    void* m_object;
    int m_position;
};
