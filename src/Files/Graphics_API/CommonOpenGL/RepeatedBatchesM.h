// A run of drawing that repeats from frame to frame, drawn again from the
// batches it made last time instead of being built anew.
//
// The caller lays the run's requests out beforehand as bytes: every request
// in order with all it takes from the drawing state (its corners, the colour
// and alpha it sets). The first time, the run is drawn as usual and the
// batches it sends are kept with their vertices. While the layout and the
// renderer's state at the run's start stay the same, the same requests would
// build the same vertices into the same batches, so those are sent again in
// their order through the batcher's own flush, which makes every OpenGL call
// it made: only the building of the vertices is left out, and their copy. The run stands
// between two flushes, so no batch crosses its ends. Each batch's vertices
// are vouched for to the frame reuse layer, which then compares a token in
// place of the bytes.
//
// Kept batches are those on the solid white texture in the fixed vertex
// formats; a run that sends any other, grows the vertex buffer or outgrows
// kMaxKeptBytes is drawn as usual every time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class Texture;

namespace Graphics {

// Off: every run is built (the plain twin of benchmarks, and tests). On by
// default.
extern bool g_RepeatBatches;

class RepeatedBatches {
public:
    // Flushes the open batch. True when the batches kept are those this
    // layout makes with the renderer as it is now: the caller then calls
    // Replay() in place of drawing. False: the caller draws the run, then
    // calls End().
    bool Begin(const void* layout, size_t bytes);
    // Sends the kept batches and leaves the colour and alpha as the run does.
    void Replay();
    // The run drawn: flushes it and keeps its batches for the next Begin.
    void End();

    // Runs replayed, since the program started.
    static int64_t Replayed();
    // The bytes this run keeps (layout and vertices).
    size_t BytesKept() const;

    // What the batcher's flush calls for each batch it sends, with the batch
    // and its vertices: where to draw them from, as the base of the arrays
    // and the first vertex. A batch a run keeps is drawn from its copy, and
    // sent again from there.
    static uint8_t* NoteBatch(int prim, Texture* texture, int format, int count, uint8_t* vertices, int& first);

    static constexpr size_t kMaxKeptBytes = size_t(32) << 20;
    static constexpr size_t kMostBatches = (size_t(1) << 24) - 1;
    static constexpr size_t kBlockBytes = size_t(4) << 20;

    // The renderer's state that the run's vertices and batches depend on,
    // taken at its start (after the flush), compared bit for bit.
    struct Start {
        float matrix[16];
        int32_t viewport[4];
        float depth, fixX, fixY;
        uint32_t colour;
        int32_t alpha;
        int32_t sizeSrcVerts;
        int32_t activeUserShader;
        int32_t usingGL2;
        uint32_t cullMode;
        uint8_t joins, shaderDirty, zEnable, fog;
        uint64_t anyDirty;
        Texture* white;
    };

private:
    struct Batch {
        int32_t prim, format, count;
        size_t block;    // where its vertices are kept
        int32_t first;   // its first vertex there
    };
    // Blocks of kept vertices: each batch lies whole in one, at a whole
    // number of its vertices from the start, so that the batches of one
    // block share the base of their arrays.
    struct Block {
        std::unique_ptr<uint8_t[]> data;
        size_t size;
    };
    void Forget();
    size_t KeptVertexBytes() const;

    Start m_start{};
    std::vector<uint8_t> m_layout;
    std::vector<Batch> m_batches;
    std::vector<Block> m_blocks;
    size_t m_blocksUsed = 0;   // by the batches kept
    size_t m_blockUsed = 0;    // bytes of the last of those
    uint64_t m_generation = 0;
    uint32_t m_colourAfter = 0;
    int32_t m_alphaAfter = 0;
    bool m_valid = false;
    bool m_recording = false;
    bool m_failed = false;
};

}  // namespace Graphics
