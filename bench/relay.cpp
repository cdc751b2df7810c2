// Peer-to-peer lockstep through the relay stand-in: two backends on
// loopback exchanging inputs every frame, as fast as the machine runs them
// (no frame pacing), beside two sync-test backends running the same frames.
// Every input leaves as it is added, so the peers' clock (a virtual one) does
// not move while they play: no timer paces the frames, and the figure is the
// cost of the library's work per frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "multiplayer/lib/session.h"
#include "multiplayer/rollback_fixtures.h"
#include "support/relay_stand_in.h"

namespace {

constexpr int kInputSize = 2;
constexpr char kToken[] = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// A game of two players whose state is its frame and a sum of the inputs.
class Peer : public rollback_test::BufferListener {
public:
    explicit Peer(uint32_t seed) : seed(seed) {}

    bool save_game_state(unsigned char*& buf, int& len, unsigned char*& extra, int& extra_len) override
    {
        buf = allocate_buffer(sizeof state);
        memcpy(buf, state, sizeof state);
        len = int(sizeof state);
        extra = nullptr;
        extra_len = 0;
        return true;
    }
    bool load_game_state(unsigned char* buf, int len, unsigned char*, int) override
    {
        memcpy(state, buf, sizeof state);
        return true;
    }
    bool on_event(const Event& event) override
    {
        if (event.code == Event::ConnectedToRelay) local = event.u.connected_to_relay.player_index;
        if (event.code == Event::Running) running = true;
        return true;
    }
    bool advance_frame() override
    {
        Simulate();
        return true;
    }
    void Simulate()
    {
        unsigned char values[2 * kInputSize] = {};
        int flags = 0;
        session.synchronize_input(values, int(sizeof values), flags);
        for (unsigned char v : values) state[1] = state[1] * 31 + v;
        ++state[0];
        session.advance_frame();
    }
    void Step()
    {
        session.idle();
        if (local < 0) return;
        unsigned char input[kInputSize] = {uint8_t(state[0] * 7 + seed), uint8_t(state[0] >> 3)};
        if (session.add_local_input(local, input, kInputSize) == RESULT_OK) Simulate();
    }

    Session session;
    uint32_t seed;
    uint32_t state[2] = {0, 0};
    int local = -1;
    bool running = false;
};

void BM_RelayLockstep(benchmark::State& st)
{
    rollback_test::TestClock clock;
    rollback_test::RelayStandIn relay;
    std::vector<std::unique_ptr<Peer>> peers;
    for (uint32_t i = 0; i < 2; ++i) {
        peers.push_back(std::make_unique<Peer>(i + 1));
        peers.back()->session.start_relay(peers.back().get(), "game", kInputSize, 50 + i, "127.0.0.1", relay.Port(), 1,
                                          kToken, false, false);
    }
    auto round = [&] {
        relay.Pump();
        for (auto& p : peers) p->Step();
    };
    for (int i = 0; i < 2000 && !(peers[0]->running && peers[1]->running); ++i) round();
    if (!peers[0]->running || !peers[1]->running) {
        st.SkipWithError("the peers did not start");
        return;
    }
    const uint32_t start = peers[0]->state[0];
    for (auto _ : st) round();
    st.SetItemsProcessed(int64_t(peers[0]->state[0] - start));
    // Lockstep keeps up when every round plays a frame.
    st.counters["frames_per_round"] = double(peers[0]->state[0] - start) / double(st.iterations());
}

void BM_SyncTestPair(benchmark::State& st)
{
    std::vector<std::unique_ptr<Peer>> peers;
    for (uint32_t i = 0; i < 2; ++i) {
        peers.push_back(std::make_unique<Peer>(i + 1));
        peers.back()->session.start_synctest(peers.back().get(), "game", 2, kInputSize, false, false);
        peers.back()->local = 0;
    }
    const uint32_t start = peers[0]->state[0];
    for (auto _ : st) {
        for (auto& p : peers) p->Step();
    }
    // Every frame runs twice in a sync test; the second run starts from the
    // reloaded state, so the counter moves once per frame.
    st.SetItemsProcessed(int64_t(peers[0]->state[0] - start));
}

}  // namespace

BENCHMARK(BM_RelayLockstep);
BENCHMARK(BM_SyncTestPair);
