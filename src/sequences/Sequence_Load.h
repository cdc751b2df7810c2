// The game data's sequence and animation-curve chunks ("SEQN", "ACRV"), the
// sequence records that sprites embed, binding the functions sequences
// name, and the lookups by id and name of both asset kinds.
#pragma once

#include <cstdint>

class CWadChunk;
class CSequence;
class CSequenceBaseTrack;
class CAnimCurve;

// A read position inside one chunk of the loaded game data. Every word must
// lie inside the chunk and every text inside the file; the first read that
// does not marks the reader failed, and every later read gives 0.
class CSequenceReader {
public:
    // Reads from the file offset on, up to the chunk's end.
    CSequenceReader(const CWadChunk& chunk, uint64_t fileOffset);

    bool Failed() const { return m_failed != nullptr; }
    // What was wrong, for the load's message; null while nothing was.
    const char* Failure() const { return m_failed; }
    // Marks the reader failed (the first reason is kept); always false.
    bool Fail(const char* why);

    uint32_t U32();
    int32_t I32() { return static_cast<int32_t>(U32()); }
    float F32();
    // A string offset's text: null for offset 0; failed outside the file.
    const char* Text();
    // A count of entries of at least minBytes each: failed when negative or
    // when that many entries cannot fit in what is left of the chunk.
    int32_t Count(uint32_t minBytes);
    // Rounds the position up to a multiple of 4 counted from the file start.
    void Align();

    const CWadChunk& Chunk() const { return m_chunk; }
    // Tracks nested inside tracks being read now; a bound keeps the reader's
    // recursion off the end of the stack.
    int m_depth = 0;

private:
    bool Has(uint64_t bytes) const { return m_at <= m_end && bytes <= m_end - m_at; }

    const CWadChunk& m_chunk;
    uint64_t m_at;
    uint64_t m_end;
    const char* m_failed = nullptr;
};

// Chunk readers: (chunk data, chunk length, image base). A chunk whose
// counts, offsets or texts do not fit the file, or that names a track kind
// that does not exist, fails the load after a console line.
bool Sequence_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
bool AnimCurve_Load(uint8_t* chunk, uint32_t length, uint8_t* base);
// Binds the event methods and moment functions the sequences name; after
// the code is loaded.
bool Sequence_Prepare();

// Fills an existing sequence from the record at a file offset inside chunk:
// the sprite reader's way in, for the sequence a sprite record embeds (the
// sequence is not entered in the sequence table). False, after a console
// line, for a record that does not fit; the sequence keeps what was read.
bool LoadSequence(CSequence* sequence, const CWadChunk& chunk, uint64_t fileOffset);
bool LoadSequence(CSequence* sequence, CSequenceReader& reader);
// One track record, sub-tracks and keyframes included; null when it does not fit.
CSequenceBaseTrack* SequenceBaseTrack_Load(CSequenceReader& reader);
// An embedded curve body. Registered: in the curve table (a collector
// root); otherwise a plain curve with index -1. Null when it does not fit.
CAnimCurve* SequenceRealCurve_Load(CSequenceReader& reader, bool registered);

// Lookups of the resource built-ins.
bool Sequence_Exists(int id);
const char* Sequence_Name(int id);
int Sequence_Find(const char* name);
bool AnimCurve_Exists(int id);
const char* AnimCurve_Name(int id);
int AnimCurve_Find(const char* name);
