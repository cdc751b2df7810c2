// Rollback cost: frames simulated again per second by the Sync when every
// frame is followed by an 8-frame rollback, for game states of 1 KiB and
// 64 KiB, beside a plain loop doing the same state copies and checksums.
// Each iteration is one new frame (one save) and one rollback (one load and
// eight frames run again, each saved): nine copies and sums and one load.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "multiplayer/lib/sync.h"

namespace {

constexpr int kRollbackFrames = 8;

// A game whose frame changes a few bytes of its state. Saved states come from
// a pool of buffers, as an engine would keep them, so that the library's own
// work is what is measured.
class Game : public SessionListener {
public:
    explicit Game(size_t size) : state(size, 0x5A), sync(nullptr)
    {
        sync.Init(Sync::Config{this, MAX_PREDICTION_FRAMES, 0, 1});
    }

    bool save_game_state(unsigned char*& buf, int& len, unsigned char*& extra, int& extra_len) override
    {
        buf = allocate_buffer(unsigned(state.size()));
        memcpy(buf, state.data(), state.size());
        len = int(state.size());
        extra = nullptr;
        extra_len = 0;
        return true;
    }
    bool load_game_state(unsigned char* buf, int len, unsigned char*, int) override
    {
        memcpy(state.data(), buf, size_t(len));
        return true;
    }
    bool compress_game_state(unsigned char*, unsigned, unsigned char*&, unsigned&) override { return false; }
    bool decompress_game_state(unsigned char*, unsigned, unsigned char*&, unsigned&) override { return false; }
    bool log_game_state(const char*, unsigned char*, int) override { return true; }
    bool log_game_state_diff(unsigned char*, int, unsigned char*, int) override { return true; }
    unsigned char* allocate_buffer(unsigned size) override
    {
        if (pool.free.empty()) return new unsigned char[size];
        unsigned char* buf = pool.free.back();
        pool.free.pop_back();
        return buf;
    }
    void free_buffer(unsigned char* buffer) override
    {
        if (buffer) pool.free.push_back(buffer);
    }
    bool advance_frame() override
    {
        Step();
        sync.IncrementFrame();
        return true;
    }
    bool on_event(const Event&) override { return true; }
    bool is_ready_to_start() override { return true; }

    void Step()
    {
        ++state[0];
        state[state.size() / 2] ^= state[0];
    }

    // Every buffer is one state's size. Declared before the Sync, so that the
    // buffers the Sync hands back on destruction are still deleted.
    struct Pool {
        ~Pool()
        {
            for (unsigned char* buf : free) delete[] buf;
        }
        std::vector<unsigned char*> free;
    };

    std::vector<unsigned char> state;
    Pool pool;
    Sync sync;
};

void BM_SyncRollback(benchmark::State& st)
{
    Game game(size_t(st.range(0)));
    game.sync.SaveCurrentFrame();
    for (int f = 0; f < kRollbackFrames; ++f) game.advance_frame();
    for (auto _ : st) {
        game.advance_frame();
        game.sync.AdjustSimulation(game.sync.GetFrameCount() - kRollbackFrames);
    }
    benchmark::DoNotOptimize(game.state.data());
    st.SetItemsProcessed(st.iterations() * kRollbackFrames);
}

void BM_PlainCopiesAndSums(benchmark::State& st)
{
    const size_t size = size_t(st.range(0));
    std::vector<unsigned char> state(size, 0x5A);
    std::vector<std::vector<unsigned char>> saved(22, std::vector<unsigned char>(size));
    uint32_t checksums[22] = {};
    int frame = kRollbackFrames;
    auto save = [&](int f) {
        std::vector<unsigned char>& slot = saved[size_t(f % 22)];
        memcpy(slot.data(), state.data(), size);
        checksums[f % 22] = fletcher32_checksum(slot.data(), size);
    };
    for (auto _ : st) {
        ++state[0];
        state[size / 2] ^= state[0];
        save(++frame);
        const int seek = frame - kRollbackFrames;
        memcpy(state.data(), saved[size_t(seek % 22)].data(), size);
        for (int f = seek; f < frame; ++f) {
            ++state[0];
            state[size / 2] ^= state[0];
            save(f + 1);
        }
        benchmark::DoNotOptimize(checksums);
    }
    st.SetItemsProcessed(st.iterations() * kRollbackFrames);
}

}  // namespace

BENCHMARK(BM_SyncRollback)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_PlainCopiesAndSums)->Arg(1024)->Arg(64 * 1024);
