// Stand-in for the vertex-buffer unit until it is built: the record the
// buffer built-ins read of a vertex buffer (its data, vertex count, frozen
// flag and committed format) and the table look-up, which finds none yet.
// The vertex-buffer unit replaces this file, keeping the names.
#pragma once

#include <cstdint>

struct Buffer_Vertex {
    uint8_t* m_pData = nullptr;
    uint32_t m_Capacity = 0;
    uint32_t m_WritePos = 0;
    int m_NumVerts = 0;
    bool m_Frozen = false;
    int m_CommittedFormat = -1;
};

// The vertex buffer of an id, or null.
Buffer_Vertex* GetBufferVertex(int id);
