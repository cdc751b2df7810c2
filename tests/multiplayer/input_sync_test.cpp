// Input queues (frame delay, padding, prediction, order checks), the Sync
// (prediction barrier, rollback, generations, saved states), the time-sync
// window and the state checksum.
#include <gtest/gtest.h>

#include <vector>

#include "multiplayer/lib/input_queue.h"
#include "multiplayer/lib/sync.h"
#include "multiplayer/lib/timesync.h"
#include "rollback_fixtures.h"

namespace {

using namespace rollback_test;

// Covers the two ways to change the delay: SetFrameDelay takes a request at once after mapping it,
// AdjustFrameDelay moves towards it by a limited step.
TEST(InputQueue, FrameDelayIsMappedAndAdjustedInSteps)
{
    struct Case {
        int start;
        bool adjust;
        int requested;
        int expected;
    };
    // When set, 0 becomes 1, a negative request becomes 5 and anything above 20 becomes 20. When
    // adjusted, a difference of 2 is ignored (2 asked for 4 stays 2), a difference of 3 is taken
    // (4 to 1), and larger ones move by 5: 2 to 7, 10 to 5. Asking for 40 from 18 ends at the cap
    // of 20.
    const Case kCases[] = {
        {0, false, 0, 0},  // unchanged: 0 is the current delay
        {2, false, 0, 1},   {2, false, -3, 5}, {2, false, 25, 20}, {2, false, 7, 7},
        {2, true, 4, 2},    {2, true, 10, 7},  {10, true, 0, 5},   {4, true, 1, 1},  {18, true, 40, 20},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.start << (c.adjust ? " adjusted to " : " set to ") << c.requested);
        InputQueue queue;
        queue.Init(0, 1);
        // A start of 0 keeps the delay that Init leaves, because SetFrameDelay(0) would be a
        // request of its own.
        if (c.start) queue.SetFrameDelay(c.start);
        if (c.adjust) {
            queue.AdjustFrameDelay(c.requested);
        } else {
            queue.SetFrameDelay(c.requested);
        }
        EXPECT_EQ(queue.GetFrameDelay(), c.expected);
    }
}

TEST(InputQueue, DelayPadsTheFramesBeforeTheFirstInput)
{
    InputQueue queue;
    queue.Init(0, 2);
    queue.SetFrameDelay(3);
    GameInput input = MakeInput(0, 0, {0x11, 0x22});
    // With a delay of 3, the input of frame 0 is stored as frame 3. AddInput returns everything it
    // stored, the zero inputs for frames 0 to 2 first, so a caller can pass the padding on as
    // well.
    const std::vector<GameInput> stored = queue.AddInput(input);
    ASSERT_EQ(stored.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(stored[size_t(i)].frame, i);
        EXPECT_EQ(stored[size_t(i)].generation, 0);
        EXPECT_EQ(stored[size_t(i)].bits[0], i == 3 ? 0x11 : 0);
    }
    // The next input follows without padding and repeats nothing.
    GameInput next = MakeInput(0, 1, {0x33, 0});
    ASSERT_EQ(queue.AddInput(next).size(), 1u);
    GameInput out;
    // The input given for frame 1 is found at 1 + 3 = 4. A true result means the input is known
    // and not predicted.
    EXPECT_TRUE(queue.GetInput(0, 4, &out));
    EXPECT_EQ(out.bits[0], 0x33);
}

// The queue holds frames 0 to 2 with values 1 to 3, so it takes nothing but a one-byte input for
// frame 3 with a valid generation. Each case breaks one of these conditions.
TEST(InputQueue, InputsOutOfOrderAreDropped)
{
    struct Case {
        const char* what;
        GameInput input;
    };
    const Case kCases[] = {
        {"a frame past the next", MakeInput(0, 7, {1})},
        {"another size", MakeInput(0, 3, {1, 2})},
        {"no generation", MakeInput(-1, 3, {1})},
        {"a negative frame", MakeInput(0, -4, {1})},
        {"a frame the delay has passed", MakeInput(0, 2, {1})},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        InputQueue queue;
        queue.Init(0, 1);
        for (int f = 0; f < 3; ++f) {
            GameInput in = MakeInput(0, f, {uint8_t(f + 1)});
            ASSERT_EQ(queue.AddInput(in).size(), 1u);
        }
        GameInput dropped = c.input;
        // An empty result is how the queue reports a dropped input. The checks after it make sure
        // that the stored frames and the last confirmed frame were left alone.
        EXPECT_TRUE(queue.AddInput(dropped).empty());
        EXPECT_EQ(queue.GetLastConfirmedFrame(), 2);
        GameInput out;
        EXPECT_TRUE(queue.GetInput(0, 2, &out));
        EXPECT_EQ(out.bits[0], 3);
    }
}

TEST(InputQueue, FirstInputOfALateJoinerIsCheckedAgainstThePrediction)
{
    // The queue of a player joining at frame 300 knows no generation yet: the
    // first input pads from the generation's start, and only frame 300 itself
    // was predicted.
    struct Case {
        int requested_up_to;
        unsigned char value;
        int first_incorrect;
    };
    // With no input to go by, the queue predicts zeros. An input of 0 confirms that and leaves -1,
    // while 5 contradicts it. The first wrong frame is then 300 even when frames up to 303 were
    // predicted, since a rollback has to begin at the earliest error.
    const Case kCases[] = {{300, 5, 300}, {303, 5, 300}, {300, 0, -1}, {303, 0, -1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "predicted up to " << c.requested_up_to << ", input " << int(c.value));
        InputQueue queue;
        queue.Init(1, 1);
        queue.SetLastAddedFrame(299);
        GameInput out;
        // The false result marks a prediction. Asking for the frame is also what makes the queue
        // remember that something was predicted for it.
        for (int f = 300; f <= c.requested_up_to; ++f) ASSERT_FALSE(queue.GetInput(0, f, &out));
        GameInput input = MakeInput(0, 300, {c.value});
        // Frames 0 to 299 are padding and frame 300 is the real input, 301 in all.
        EXPECT_EQ(queue.AddInput(input).size(), 301u);
        EXPECT_EQ(queue.GetFirstIncorrectFrame(), c.first_incorrect);
    }
}

// Two players, one byte each: queue 0 is local, queue 1 remote.
class TwoPlayerGame : public StateListener {
public:
    TwoPlayerGame() : sync(nullptr)
    {
        // Sync keeps this object as its listener, so a TwoPlayerGame must stay where it was built:
        // a copy's sync would still call back into the first object.
        sync.Init(Sync::Config{this, MAX_PREDICTION_FRAMES, 2, 1});
    }
    // Called by Sync while it simulates frames again after a rollback. The tests call Step
    // directly for ordinary frames, so advances counts the repeated ones alone.
    bool advance_frame() override
    {
        ++advances;
        Step();
        return true;
    }

    // Simulates one frame from whatever inputs Sync has, known or predicted. The sum depends on
    // the values and on their order, so a wrong input in any frame shows up in the final state.
    // The state's own frame number goes up before IncrementFrame, to keep it level with the frame
    // Sync moves to.
    void Step()
    {
        unsigned char values[2];
        sync.SynchronizeInputs(values, sizeof values);
        state.sum = state.sum * 31 + values[0] * 7 + values[1];
        ++state.frame;
        sync.IncrementFrame();
    }
    // The input carries frame 0 each time, because Sync places it at its current frame itself. The
    // result matters: past the prediction barrier the input is refused, and the caller must not
    // step.
    int Local(unsigned char value)
    {
        GameInput input = MakeInput(0, 0, {value});
        return sync.AddLocalInput(0, input, active);
    }
    // Unlike Local, this passes the generation and frame on as given, so a test can send inputs
    // late, early or from another timeline.
    void Remote(int generation, int frame, unsigned char value)
    {
        GameInput input = MakeInput(generation, frame, {value});
        sync.AddRemoteInput(1, input);
    }
    // Frames with both inputs known, up to (not including) frame `until`.
    void RunConfirmed(int until)
    {
        while (sync.GetFrameCount() < until) {
            // Both inputs belong to the current frame, so the number is taken before Step moves
            // on.
            const int f = sync.GetFrameCount();
            ASSERT_EQ(Local(1), RESULT_OK);
            Remote(0, f, 2);
            Step();
        }
    }

    Sync sync;
    std::vector<bool> active{true, true};
    int advances = 0;
};

TEST(Sync, PredictionBarrierHoldsLocalInput)
{
    struct Case {
        int remote_confirmed;
        int result;
    };
    // The game stands at frame 20. With the remote player confirmed up to 12 it is eight frames
    // ahead and the input is held back; with 13 it is seven ahead and the input is taken.
    const Case kCases[] = {{12, RESULT_PREDICTION_THRESHOLD}, {13, RESULT_OK}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.remote_confirmed);
        TwoPlayerGame game;
        game.sync.SetLastAddedFrame(0, 19);
        game.sync.SetLastAddedGenerationForFrame(0, 0, 19);
        game.sync.SetLastAddedFrame(1, c.remote_confirmed);
        game.sync.SetStartFrame(20);
        EXPECT_EQ(game.Local(1), c.result);
        // A held input is counted once per attempt, which lets the game see that it is waiting.
        EXPECT_EQ(game.sync.GetRejectedInputs(), c.result == RESULT_OK ? 0 : 1);
    }
}

// Follows a rollback from start to end: three frames run on predicted input, a late input
// contradicts the first of them, and CheckSimulation loads that frame and replays up to the
// present.
TEST(Sync, MispredictionRollsBackAndResimulates)
{
    TwoPlayerGame game;
    game.RunConfirmed(15);
    for (int f = 15; f < 18; ++f) {  // the remote player is silent: predicted
        ASSERT_EQ(game.Local(1), RESULT_OK);
        game.Step();
    }
    game.sync.CheckSimulation();
    EXPECT_TRUE(game.loads.empty()) << "the prediction has not been contradicted yet";

    const GameState predicted = game.state;
    // The remote player had sent 2 so far, so a 9 for frame 15 proves the prediction wrong from
    // there on. Frames 15, 16 and 17 are replayed, and the count is back at 18.
    game.Remote(0, 15, 9);
    game.sync.CheckSimulation();
    EXPECT_EQ(game.loads, std::vector<int>{15});
    EXPECT_EQ(game.advances, 3);
    EXPECT_EQ(game.sync.GetFrameCount(), 18);
    EXPECT_EQ(game.sync.GetRollbackFrames(), 3);
    EXPECT_NE(game.state.sum, predicted.sum);

    // The same game with the right input from the start ends in the same state.
    TwoPlayerGame straight;
    straight.RunConfirmed(15);
    for (int f = 15; f < 18; ++f) {
        ASSERT_EQ(straight.Local(1), RESULT_OK);
        straight.Remote(0, f, 9);
        straight.Step();
    }
    // In the first game, frames 16 and 17 never arrived. The sums can match only if the replay
    // predicts them from the corrected frame 15, that is, as 9.
    EXPECT_EQ(game.state.sum, straight.state.sum);
}

TEST(Sync, ErrorBeforeTheSavedFramesIsDroppedNotLoaded)
{
    TwoPlayerGame game;
    game.RunConfirmed(5);
    // The peer runs ahead in a timeline this side never entered ...
    for (int f = 5; f <= 40; ++f) game.Remote(1, f, 3);
    // The peer's frame 40 keeps the prediction barrier open, so the game can run on to 35 although
    // nothing it can use has come in since frame 4.
    for (int f = 5; f < 35; ++f) {
        ASSERT_EQ(game.Local(1), RESULT_OK);
        game.Step();
    }
    // ... then re-sends frame 5 of the old one, long after its state was saved.
    game.Remote(0, 5, 9);
    // Frame 5 was mispredicted, but the game is 30 frames past it and later frames have taken its
    // slot among the saved states. Loading the slot would bring back some other frame, so nothing
    // may be loaded.
    game.sync.CheckSimulation();
    EXPECT_TRUE(game.loads.empty());
    EXPECT_EQ(game.sync.GetFrameCount(), 35);
    EXPECT_EQ(game.Local(1), RESULT_PREDICTION_THRESHOLD) << "the peer now lags: the game waits for it";
}

// Once the inputs of the current frame are known for both players, the timeline can be cut there.
// The new generation gets the number of the frame after it, 100 + 1 = 101, and inputs that still
// carry an old number no longer count.
TEST(Sync, SyncOnFrameStartsANewGeneration)
{
    TwoPlayerGame game;
    game.RunConfirmed(100);
    ASSERT_EQ(game.Local(1), RESULT_OK);
    game.Remote(0, 100, 2);
    EXPECT_TRUE(game.sync.SyncOnFrame(true, game.active));
    EXPECT_EQ(game.sync.GetCurrentGeneration(), 101);
    EXPECT_EQ(game.sync.GetLastConfirmedFrame(), 100);

    game.Remote(100, 101, 5);
    EXPECT_EQ(game.sync.GetMinFrameWithAllInputs(game.active), 100) << "an input of the old generation is dropped";
    game.Remote(101, 101, 5);
    // Built here and not through Local, because the test reads back the generation that
    // AddLocalInput writes into it.
    GameInput local = MakeInput(0, 0, {1});
    ++game.state.frame;  // frame 100 was simulated before the synchronisation
    game.sync.IncrementFrame();
    ASSERT_EQ(game.sync.AddLocalInput(0, local, game.active), RESULT_OK);
    EXPECT_EQ(local.generation, 101);
    // The smallest frame that every active player has reached moves to 101 only now: the remote
    // input was there already, the local one was missing.
    EXPECT_EQ(game.sync.GetMinFrameWithAllInputs(game.active), 101);
}

TEST(Sync, SyncOnFrameWaitsForEveryPlayer)
{
    TwoPlayerGame game;
    game.RunConfirmed(10);
    ASSERT_EQ(game.Local(1), RESULT_OK);
    // The input of player 1 for frame 10 is missing, so the synchronisation is refused and the
    // generation stays as it was.
    EXPECT_FALSE(game.sync.SyncOnFrame(true, game.active));
    EXPECT_EQ(game.sync.GetCurrentGeneration(), 0);
    // The failed attempt asks the next check to run the frame again.
    game.Remote(0, 10, 2);
    game.sync.CheckSimulation();
    EXPECT_EQ(game.loads, std::vector<int>{10});
}

TEST(Sync, ReceivedStateReplacesTheSlot)
{
    TwoPlayerGame game;
    game.RunConfirmed(10);
    const unsigned char data[] = {'a', 'b', 'c'};
    // A state received from a peer may be for a frame this game has not reached. It is stored with
    // its own generation and frame, and its checksum is worked out from the data: the same bytes
    // and sum head the table in the next test.
    EXPECT_TRUE(game.sync.SetSavedState(7, 30, data, 3));
    uint32_t checksum = 0;
    EXPECT_TRUE(game.sync.TryGetChecksum(30, checksum));
    EXPECT_EQ(checksum, 0xC52562C4u);
    EXPECT_EQ(game.sync.GetSavedState(30).generation, 7);
    EXPECT_FALSE(game.sync.TryGetChecksum(8, checksum)) << "frame 30 took frame 8's slot";
    // A negative frame has no slot and must be refused.
    EXPECT_FALSE(game.sync.SetSavedState(7, -1, data, 3));
}

TEST(Sync, Fletcher32)
{
    struct Case {
        std::vector<unsigned char> bytes;
        uint32_t sum;
    };
    // Long inputs: the sums are folded after every 360 words, and negative
    // words pull them below zero.
    std::vector<unsigned char> varied(100000);
    // The conversion to uint8_t wraps at 256, so the bytes run through low and high values and the
    // signed words come out both positive and negative.
    for (size_t i = 0; i < varied.size(); ++i) varied[i] = uint8_t(i * 7 + 3);
    std::vector<unsigned char> negative(2001, 0x80);
    negative.back() = 0x55;
    // Both sums start at 0xFFFF, which is what empty data returns. A lone last byte is added
    // unsigned: 0xFFFF + 0x80 = 0x1007F, folded to 0x0080. The pair FF FF is the signed word -1
    // and gives 0xFFFE. "abc" adds 0x6261 and 0x0063, so the low sum folds to 0x62C4.
    const Case kCases[] = {
        {{0x61, 0x62, 0x63}, 0xC52562C4u},
        {{0x80}, 0x00800080u},
        {{0xFF, 0xFF}, 0xFFFEFFFEu},
        {{}, 0xFFFFFFFFu},
        {std::vector<unsigned char>(4000, 0x7F), 0x78781414u},
        {varied, 0x1C36955Fu},
        {negative, 0xAEA6F262u},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(fletcher32_checksum(c.bytes.data(), c.bytes.size()), c.sum) << c.bytes.size() << " bytes";
    }
}

TEST(TimeSync, RecommendsWaitingWhenFarAhead)
{
    struct Case {
        int ahead;
        int wait;
    };
    // Below 3 frames ahead no wait is advised, from 3 on it equals the lead, and 9 is the most
    // that is asked for at once: 25 gives 9.
    const Case kCases[] = {{0, 0}, {2, 0}, {3, 3}, {7, 7}, {25, 9}};
    for (const Case& c : kCases) {
        TimeSync sync;
        // The whole window is filled with the same lead, so its average is that lead. The input
        // value changes from frame to frame, which is what makes the call with true answer 0.
        for (int f = 0; f < FRAME_WINDOW_SIZE; ++f) sync.add_local_frames_ahead(MakeInput(0, f, {uint8_t(f)}), c.ahead);
        EXPECT_EQ(sync.recommend_frame_wait_duration(false), c.wait) << c.ahead;
        EXPECT_EQ(sync.recommend_frame_wait_duration(true), 0) << "inputs were changing";
    }
}

}  // namespace
