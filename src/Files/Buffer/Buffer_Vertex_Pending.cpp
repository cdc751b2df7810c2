/*
 * Answers each vertex-buffer lookup with null, whatever the id.
 */
#include "Files/Buffer/Buffer_Vertex_Pending.h"

Buffer_Vertex* GetBufferVertex(int) { return nullptr; }
