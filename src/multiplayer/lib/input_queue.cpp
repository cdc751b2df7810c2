/*
 * Stores one player's inputs in a ring, shifts them by the frame delay and predicts those not yet
 * known. AddInput tests an input with BreaksOrder, PrepareQueueForFrame pads up to the delayed
 * frame, and AddDelayedInputToQueue stores each frame and compares it with the outstanding
 * prediction. GetInput serves a stored frame or a prediction; after a mismatch,
 * ResetPredictionAfter must run before GetInput is called again. A generation's number is also the
 * frame at which it begins.
 */
#include "multiplayer/lib/input_queue.h"

#include <algorithm>
#include <cstdlib>

#include "multiplayer/lib/platform.h"

namespace {

int MapFrameDelay(int delay)
{
    if (delay < 0) return 5;
    if (delay == 0) return 1;
    return std::min(delay, MAX_FRAME_DELAY);
}

}  // namespace

InputQueue::InputQueue(int input_size)
{
    _stored.reserve(MAX_FRAME_DELAY + 1);
    Init(-1, input_size);
}

void InputQueue::Init(int id, int input_size)
{
    _id = id;
    _first_frame = true;
    _first_served_frame = GameInput::NullFrame;
    _last_user_added_frame = GameInput::NullFrame;
    _last_user_added_generation = GameInput::NullFrame;
    _last_added_frame = GameInput::NullFrame;
    _last_added_frame_generation = GameInput::NullFrame;
    _first_incorrect_frame = GameInput::NullFrame;
    _last_frame_requested = GameInput::NullFrame;
    _frame_delay = 0;
    for (GameInput& input : _inputs) input.init(nullptr, input_size);
    // The size held here stands for the whole queue: BreaksOrder refuses inputs of another size,
    // and empty padding is made with it.
    _prediction.init(nullptr, input_size);
}

int InputQueue::GetLastConfirmedFrame()
{
    Log("returning last confirmed frame %d.\n", _last_added_frame);
    return _last_added_frame;
}

void InputQueue::SetFrameDelay(int delay)
{
    if (delay == _frame_delay) return;
    _frame_delay = MapFrameDelay(delay);
    Log("frame delay set to %d.\n", _frame_delay);
}

void InputQueue::AdjustFrameDelay(int target)
{
    // From delay 4, a target of 12 is cut to 9 and taken, while a target of 6 is only 2 away and
    // changes nothing.
    target = std::clamp(target, _frame_delay - 5, _frame_delay + 5);
    if (std::abs(target - _frame_delay) < 3) return;
    _frame_delay = MapFrameDelay(target);
    Log("frame delay set to %d.\n", _frame_delay);
}

void InputQueue::ResetPredictionAfter(int frame)
{
    RB_ASSERT(_first_incorrect_frame == GameInput::NullFrame || frame <= _first_incorrect_frame);
    Log("resetting all prediction errors back to frame %d.\n", frame);
    // A frame later than the predicted one leaves the state alone. Otherwise prediction mode ends,
    // and clearing the error lets GetInput pass its assertion and look in the ring again.
    if (_prediction.frame == GameInput::NullFrame || frame <= _prediction.frame) {
        _prediction.frame = GameInput::NullFrame;
        _first_incorrect_frame = GameInput::NullFrame;
        _last_frame_requested = GameInput::NullFrame;
    }
}

// Hands the ring to a new generation from start_frame on. With start_frame 100 and delay 3, frames
// 100 to 102 become empty inputs of that generation; from 103 on, old inputs go until a slot holds
// another frame or already has the generation.
void InputQueue::DiscardFrames(int start_frame, int generation)
{
    Log("Discard frame in queue %d, start_frame: %d, current_generation: %d.\n", _id, start_frame, generation);
    for (int i = 0; i < INPUT_QUEUE_LENGTH; ++i) {
        const int frame = start_frame + i;
        GameInput& slot = Slot(frame);
        if (i < _frame_delay) {
            // The frames the delay skips over belong to the new timeline, empty.
            slot.erase();
            slot.frame = frame;
            slot.generation = generation;
            Log("Reset input before frame_delay offset in queue: %d, %d.\n", _id, frame);
            continue;
        }
        if (slot.frame != frame || slot.generation == generation) break;
        char text[1024];
        slot.desc(text, sizeof text);
        Log("Discarding input in queue: %d, %s.\n", _id, text);
        slot.erase();
        slot.frame = GameInput::NullFrame;
    }
}

bool InputQueue::GetConfirmedInput(int requested_frame, GameInput* input)
{
    RB_ASSERT(_first_incorrect_frame == GameInput::NullFrame || requested_frame < _first_incorrect_frame);
    const GameInput& slot = Slot(requested_frame);
    // Frames 128 apart share a slot, 72 and 200 for instance, so the stored number tells whether
    // the wanted frame is still there. The generation is not compared.
    if (slot.frame != requested_frame) return false;
    *input = slot;
    return true;
}

bool InputQueue::GetInput(int generation, int requested_frame, GameInput* input)
{
    Log("requesting input frame (%d, %d).\n", generation, requested_frame);
    if (requested_frame < _first_served_frame) return false;
    RB_ASSERT(_first_incorrect_frame == GameInput::NullFrame);
    // AddDelayedInputToQueue ends prediction mode only when the input for this frame arrives and
    // no mismatch is recorded.
    _last_frame_requested = requested_frame;

    // Once a prediction is out, the ring is not consulted: later requests get the same predicted
    // input until the mode ends.
    if (_prediction.frame == GameInput::NullFrame) {
        const GameInput& slot = Slot(requested_frame);
        if (slot.generation == generation && slot.frame == requested_frame) {
            *input = slot;
            Log("returning confirmed frame number (%d, %d).\n", generation, requested_frame);
            return true;
        }
        if (generation == _last_added_frame_generation && _last_added_frame != GameInput::NullFrame) {
            const int index = (_last_added_frame % INPUT_QUEUE_LENGTH + INPUT_QUEUE_LENGTH) % INPUT_QUEUE_LENGTH;
            Log("basing new prediction frame from previously added frame (index: %d, frame: (%d, %d)).\n", index,
                _inputs[index].generation, _inputs[index].frame);
            _prediction = _inputs[index];
        } else {
            Log("basing new prediction frame from nothing, since we have no frames yet for generation: %d.\n",
                generation);
            _prediction.erase();
            _prediction.generation = generation;
        }
        _prediction.frame = requested_frame;
    }

    RB_ASSERT(_prediction.frame >= 0);
    *input = _prediction;
    // _prediction.frame stays at the oldest frame awaiting its real input, so the copy needs its
    // own number: with a prediction begun at 10, a request for 12 returns an input marked 12.
    input->frame = requested_frame;
    Log("returning prediction frame number %d (%d, %d).\n", requested_frame, _prediction.generation,
        _prediction.frame);
    return false;
}

// The checks that keep the ring's order: an input that fails one would break
// an invariant of the queue, so it is refused before anything is stored.
bool InputQueue::BreaksOrder(const GameInput& input) const
{
    if (input.size != _prediction.size) {
        Log("Dropping input frame %d of size %d (queue size %d).\n", input.frame, input.size, _prediction.size);
        return true;
    }
    if (input.generation < 0 || input.frame < 0) {
        Log("Dropping input frame (%d, %d): no such frame.\n", input.generation, input.frame);
        return true;
    }
    if (input.frame > _last_user_added_frame + 1) {
        Log("Dropping input frame %d (last added frame is %d).\n", input.frame, _last_user_added_frame);
        return true;
    }
    const bool same_generation = input.generation == _last_added_frame_generation;
    const int expected = same_generation ? _last_added_frame + 1 : input.generation;
    const int target = input.frame + _frame_delay;
    if (target < expected) return false;  // dropped as too late, with its own log line

    // The frame stored first must follow the one before it in the ring.
    const GameInput& before = Slot(expected - 1);
    const bool follows = expected == 0 || before.frame == expected - 1;
    // Foresees two assertions. Without padding, PrepareQueueForFrame needs the frame before target
    // in its slot. With padding, AddDelayedInputToQueue needs a predecessor only if that slot has
    // the same generation, since the padding then builds the sequence itself.
    if (!follows && (expected == target || before.generation == input.generation)) {
        Log("Dropping input frame (%d, %d): frame %d is not in the queue.\n", input.generation, input.frame,
            expected - 1);
        return true;
    }
    // Testing the first frame to be stored is enough, since each stored frame that meets the
    // prediction moves it on by one or ends it.
    if (_prediction.frame != GameInput::NullFrame && _prediction.generation == input.generation &&
        expected > _prediction.frame) {
        Log("Dropping input frame (%d, %d): beyond the predicted frame %d.\n", input.generation, input.frame,
            _prediction.frame);
        return true;
    }
    return false;
}

// The returned list is overwritten by the next call, and a stored input has its frame changed to
// the delayed one. With delay 2, a first input for frame 0 of generation 0 gives paddings 0 and 1,
// then the input at 2.
const std::vector<GameInput>& InputQueue::AddInput(GameInput& input)
{
    Log("adding input frame number (%d, %d) to queue.\n", input.generation, input.frame);
    _stored.clear();
    if (BreaksOrder(input)) return _stored;

    // Recorded even if the input then proves too late, so that the next frame still passes the gap
    // test in BreaksOrder.
    _last_user_added_frame = input.frame;
    _last_user_added_generation = input.generation;
    const int target = PrepareQueueForFrame(input.generation, input.frame);
    if (target != GameInput::NullFrame) {
        AddDelayedInputToQueue(input, target);
        input.frame = target;
        _stored.push_back(input);
    }
    return _stored;
}

// A lowered delay drops inputs: if frame 10 went to 15 under delay 5, delay 2 puts frames 11 to 13
// below the expected 16, and 14 is the next stored. A raised delay pads: if frame 10 went to 12
// under delay 2, delay 5 puts frame 11 at 16, with 13 to 15 repeating the input at 12.
int InputQueue::PrepareQueueForFrame(int generation, int frame)
{
    const bool is_new_generation = generation != _last_added_frame_generation;
    const int expected = is_new_generation ? generation : _last_added_frame + 1;
    const int target = frame + _frame_delay;
    if (target < expected) {
        Log("Dropping input frame %d (expected next frame to be %d).\n", frame, expected);
        return GameInput::NullFrame;
    }
    for (int padding_frame = expected; padding_frame < target; ++padding_frame) {
        GameInput padding;
        if (is_new_generation) {
            padding.init(nullptr, _prediction.size);
            padding.generation = generation;
        } else {
            padding = Slot(padding_frame - 1);
        }
        Log("Adding padding frame (%d, %d), is_new_generation: %d.\n", padding.generation, padding_frame,
            is_new_generation);
        AddDelayedInputToQueue(padding, padding_frame);
        padding.frame = padding_frame;
        _stored.push_back(padding);
    }
    RB_ASSERT(target == 0 || target == Slot(target - 1).frame + 1);
    return target;
}

void InputQueue::AddDelayedInputToQueue(GameInput& input, int frame_number)
{
    Log("adding delayed input frame number (%d, %d) to queue.\n", input.generation, frame_number);
    RB_ASSERT(input.size == _prediction.size);
    RB_ASSERT(input.generation != _last_added_frame_generation || frame_number == _last_added_frame + 1);
    RB_ASSERT(frame_number == 0 || Slot(frame_number - 1).generation != input.generation ||
              Slot(frame_number - 1).frame == frame_number - 1);

    GameInput& slot = Slot(frame_number);
    slot = input;
    slot.frame = frame_number;
    _first_frame = false;
    _last_added_frame = frame_number;
    _last_added_frame_generation = input.generation;

    if (_prediction.generation == input.generation && _prediction.frame != GameInput::NullFrame) {
        RB_ASSERT(frame_number <= _prediction.frame);
    }
    // Only the predicted frame confirms or refutes the prediction: frames
    // before it (the padding a first input lays from the generation's start,
    // as after a late join) were never handed out as predictions.
    if (_prediction.generation == input.generation && _prediction.frame == frame_number) {
        if (_first_incorrect_frame == GameInput::NullFrame && !_prediction.equal(input, true)) {
            Log("frame %d does not match prediction.  marking error.\n", frame_number);
            _first_incorrect_frame = frame_number;
        }
        // With 10 to 12 predicted and requested, matching inputs move the prediction to 11, then
        // 12, and the input for 12 ends it. After a mismatch at 11 it keeps moving forward until
        // ResetPredictionAfter clears it.
        if (_prediction.frame == _last_frame_requested && _first_incorrect_frame == GameInput::NullFrame) {
            Log("prediction is correct!  dumping out of prediction mode.\n");
            _prediction.frame = GameInput::NullFrame;
        } else {
            _prediction.frame++;
        }
    }
}

// Starts a fresh queue as if frames up to the given one had been added: with 99, GetInput refuses
// frames below 100. The slot is marked so that the order checks find a predecessor.
void InputQueue::SetLastAddedFrame(int frame)
{
    RB_ASSERT(_first_frame);
    _last_user_added_frame = frame;
    _last_added_frame = frame;
    if (frame >= 0) Slot(frame).frame = frame;
    _first_served_frame = frame + 1;
}

// Takes effect only for the last added frame, so SetLastAddedFrame comes first. With the
// generation set, the next input of that generation is expected at frame + 1 instead of at the
// generation's first frame.
void InputQueue::SetLastAddedGenerationForFrame(int generation, int frame)
{
    if (frame != _last_added_frame) return;
    _last_user_added_generation = generation;
    _last_added_frame_generation = generation;
    if (frame >= 0) Slot(frame).generation = generation;
}

void InputQueue::WriteQueueToLog()
{
    Log("------------------\n");
    Log("InputQueue content id: %d.\n", _id);
    for (int i = 0; i < INPUT_QUEUE_LENGTH; ++i) {
        char text[1024];
        const GameInput& slot = _inputs[i];
        slot.desc(text, sizeof text);
        // The NullFrame tests keep empty slots from matching an unset error or request marker.
        Log("%3d: %s%s%s%s%s\n", i, text, slot.frame == _last_added_frame ? " +" : "",
            slot.frame == _last_user_added_frame ? " u" : "",
            slot.frame != GameInput::NullFrame && slot.frame == _first_incorrect_frame ? " x" : "",
            slot.frame != GameInput::NullFrame && slot.frame == _last_frame_requested ? " ->" : "");
    }
    char text[1024];
    _prediction.desc(text, sizeof text);
    Log("prediction: %s\n", text);
    Log("------------------\n");
}
