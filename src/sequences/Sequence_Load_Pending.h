// Reading the sequence record a sprite record embeds, until the sequence
// chunk reader exists: only the record's head (name, playback, length,
// origin, volume) is read.
#pragma once

#include <cstdint>

class CSequence;
class CWadChunk;

// Fills an existing sequence from the record at a file offset inside chunk.
// False, after a console line, for a record that does not fit the chunk.
bool LoadSequence(CSequence* sequence, const CWadChunk& chunk, uint64_t fileOffset);
