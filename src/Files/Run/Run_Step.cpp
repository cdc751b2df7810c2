// One step: begin, queued load, input, the update stages, the draw, the end,
// and the pending room change performed after the frame.
#include "Files/Debug/Debugger.h"
#include "Files/Debug/Debug_Breakpoints.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Run/Run_Step.h"

#include <algorithm>
#include <cmath>

#include "Files/Base/Common.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Debug/GraphicsPerf.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_TextureLoadManager.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Events.h"
#include "Files/IO/IO_Main.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Async.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Handlers.h"
#include "Files/Run/Run_Loop.h"
#include "Files/Run/Run_Main.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_SaveGame.h"
#include "Files/Run/Run_Trail.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Networking/Networking.h"
#include "Files/Function/Zantor_Functions.h"
#include "sequences/Sequence_Class.h"
#include "sequences/Sequence_Eval.h"
#include "sequences/Sequence_Events.h"
#include "sequences/Sequence_TrackKey.h"
#include "sequences/Sequence_Walk.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Time/Timing.h"
#include "sequences/Sequence_Manager.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "Files/Room/Room_Draw.h"
#include "macos/Mac_Runner.h"
#include "Files/Shader/EffectsManager.h"


// Runs the game one step at a time and carries out the room change a step leaves behind. DoAStep
// either hands the stages to an installed step function or calls them in the built-in order; the
// caller then has to call DoAStep_CheckRoomChange, as SingleStep does. New_Room is the shared
// signal: once an event sets it, the remaining update stages, the draw and the collection are
// skipped. Within the update, each instance is first animated, then gets its events, and is moved
// before collisions are handled. The active list may change between stages, so it is brought up to
// date after each of them.
StepFunction stepFunctionPtr = nullptr;
// The class has no fields, so one shared object serves the built-in order and an installed
// function alike.
DefaultSteps defaultSteps;
int64_t g_HVL_DeltaTime = 0;
// Several resizes before the next update collapse into one resize event.
bool g_bResizeEventPending = false;
// The rollback values are only stored and handed back here; no stage of the step reads them.
int64_t g_CurrentRollbackFrame = -1;
int64_t g_ConfirmedRollbackFrame = -1;
bool g_InRollbackMultiplayer = false;

namespace {

// The running room's active list as the animation and motion passes walk it.
CInstanceTrail s_activeTrail;

// Instance_Animate, inline in the pass over every instance (below).
[[gnu::always_inline]] inline void AnimateInline(CInstance* instance);

// The work between stages: the queued list changes; true when a room change
// ends the step here.
inline bool StageDone()
{
    // The lists are updated before the test, so a step that is cut short still leaves no queued
    // list change behind. Dropping a call of this function would therefore also delay new
    // instances, not just the early exit.
    UpdateActiveLists();
    return New_Room != ROOM_NONE;
}

}  // namespace

// ---------------------------------------------------------------------------
// Step function and rollback counters

DefaultSteps* GetDefaultSteps() { return &defaultSteps; }
// Null brings back the built-in order.
void SetStepFunction(StepFunction function) { stepFunctionPtr = function; }
void SetCurrentRollbackFrame(int64_t frame) { g_CurrentRollbackFrame = frame; }
int64_t GetCurrentRollbackFrame() { return g_CurrentRollbackFrame; }
void SetConfirmedRollbackFrame(int64_t frame) { g_ConfirmedRollbackFrame = frame; }
int64_t GetConfirmedRollbackFrame() { return g_ConfirmedRollbackFrame; }
void SetInRollbackMultiplayer(bool on) { g_InRollbackMultiplayer = on; }
bool GetInRollbackMultiplayer() { return g_InRollbackMultiplayer; }

void DefaultSteps::Begin() { DoAStep_Begin(); }
// The result is dropped: the step goes on in the same way whether or not a load was applied.
void DefaultSteps::CheckLoadGame() { Check_LoadGameState(); }
void DefaultSteps::HandleIO() { DoAStep_IO(); }
void DefaultSteps::Update() { DoAStep_Update(); }
void DefaultSteps::Draw() { DoAStep_Draw(); }
void DefaultSteps::End() { DoAstep_End(); }
bool DefaultSteps::CheckRoomChange() { return DoAStep_CheckRoomChange(); }

// ---------------------------------------------------------------------------
// The step

void DoAStep()
{
    // An installed function replaces the whole step. Any stage it does not call through the object
    // does not run.
    if (stepFunctionPtr != nullptr) {
        stepFunctionPtr(&defaultSteps);
        return;
    }
    defaultSteps.Begin();
    defaultSteps.CheckLoadGame();
    defaultSteps.HandleIO();
    defaultSteps.Update();
    defaultSteps.Draw();
    defaultSteps.End();
}

void DoAStep_Begin()
{
    // One clock reading serves as the end of the last interval and the start of the next, so no
    // time is lost between steps: starts at 1000, 17000 and 33500 give 16000 and 16500.
    const int64_t now = Timing_Time();
    g_HVL_DeltaTime = now - g_HVL_LastTime;
    g_HVL_LastTime = now;
    { PerfMarker marker(0xffff0000, "Garbage Collector"); }
    // Without a graphics device there is nothing to send the states to.
    if (g_GraphicsInitialised) g_States.Force();
}

void DoAStep_IO()
{
    PerfMarker marker(0xff00ff00, "IO&Zantor");
    IO_Start_Step();
    UpdateZantorFunctions();
}

void DoAStep_Update()
{
    PerfMarker marker(0xff0000ff, "Update");
    // Room changes asked for by events wait in New_Room until after the step, so the pointer taken
    // here serves all stages. It may be null, which the code below allows for.
    CRoom* room = Run_Room;

    if (g_bResizeEventPending) {
        // Cleared before the event runs, so a resize that arrives during the handlers is kept for
        // the next step.
        g_bResizeEventPending = false;
        Run_RemoveMarked();
        Perform_Event_All(EVENT_DRAW, EVENT_DRAW_RESIZE);
        UpdateActiveLists();
        // A second removal takes away what the resize handlers themselves marked.
        Run_RemoveMarked();
    }
    if (StageDone()) return;

    // Collected during the animation pass, which visits every active instance anyway, so that the
    // later stages need no walk of their own to find out.
    bool anyTimeline = false;
    bool anyPath = false;
    {
        CInstanceTrail::CWalk trail(s_activeTrail);
        for (CInstance* i = room != nullptr ? room->m_Active.m_pFirst : nullptr; i != nullptr;) {
            trail.Visit(i);
            // Read before the animation, whose end event may run code that changes the list.
            CInstance* next = i->m_pNext;
            CPathAndTimeline* state = i->m_pPathAndTimeline;
            // Saved before anything moves the instance along its path in this step.
            if (state != nullptr) state->m_pathPositionPrevious = state->m_pathPosition;
            // Where the step began: the solid rule of the collision stage puts
            // an instance back there.
            i->m_xprevious = i->m_x;
            i->m_yprevious = i->m_y;
            AnimateInline(i);
            // Tested after the animation, so a timeline started by the animation end event still
            // counts in this step.
            if ((i->m_instFlags & INSTANCE_FLAG_TIMELINE_RUNNING) != 0) anyTimeline = true;
            if (state != nullptr && state->m_pathIndex >= 0) anyPath = true;
            i = next;
        }
    }
    if (StageDone()) return;

    if (room != nullptr) room->UpdateLayers();
    if (StageDone()) return;

    // In each of the three step events the sequences come before the instances.
    g_SequenceManager.PerformInstanceEvents(room, EVENT_STEP, EVENT_STEP_BEGIN);
    HandleStep(EVENT_STEP_BEGIN);
    if (StageDone()) return;

    ProcessNetworking();
    if (StageDone()) return;

    if (anyTimeline) HandleTimeLine();
    if (StageDone()) return;

    HandleTimeSources();
    if (StageDone()) return;

    HandleAlarm();
    if (StageDone()) return;

    HandleKeyboard();
    if (StageDone()) return;
    HandleJoystick();
    if (StageDone()) return;
    HandleMouse();
    if (StageDone()) return;

    g_EffectsManager.StepEffectsForRoom(room);
    g_SequenceManager.UpdateInstancesForRoom(room);
    g_SequenceManager.PerformInstanceEvents(room, EVENT_STEP, EVENT_STEP_NORMAL);
    HandleStep(EVENT_STEP_NORMAL);
    if (StageDone()) return;

    ProcessSpriteMessageEvents();
    // Cleared once handed out, so that the same message is not delivered again in the next step.
    ResetSpriteMessageEvents();
    // True means a physics world moved the instances. The collision stage further down is then
    // skipped.
    const bool physics = HandleInstanceMovement(anyPath);
    if (StageDone()) return;

    HandleOther();
    if (StageDone()) return;

    HandleAsyncEvents();
    if (StageDone()) return;

    if (!physics) HandleCollision();
    if (StageDone()) return;

    g_SequenceManager.PerformInstanceEvents(room, EVENT_STEP, EVENT_STEP_END);
    HandleStep(EVENT_STEP_END);
    if (StageDone()) return;

    // Reached only when no stage asked for a room change, so particles stand still in a step that
    // was cut short.
    ParticleSystem_UpdateAll();
    UpdateActiveLists();
}

void DoAStep_Draw()
{
    // The room is about to be replaced, so neither its picture nor its scrolling matters any more.
    if (New_Room != ROOM_NONE) return;
    {
        // The inner block ends this marker before the scrolling starts its own.
        PerfMarker marker(0xff00ffff, "Draw");
        if (g_pTexLoadMan != nullptr) g_pTexLoadMan->Process();
        Run_RemoveMarked();
        // Turning automatic drawing off skips only the drawing; backgrounds still scroll and the
        // cursor still advances.
        if (Draw_Automatic) {
            Draw_Room();
            UpdateActiveLists();
        }
    }
    PerfMarker marker(0xff008080, "Scroll");
    if (Run_Room != nullptr) Run_Room->ScrollBackground();
    UpdateActiveLists();
    // The cursor's frame counts steps; a saved frame may stand at the top of the range.
    Cursor_Subimage = Cursor_Subimage < INT32_MAX ? Cursor_Subimage + 1 : 0;
}

void DoAstep_End()
{
    if (New_Room != ROOM_NONE) return;
    PerfMarker marker(0xffff0000, "Garbage Collector");
    DoGenerationalGC(-1);
}

// False means the main loop goes on, also after a restart, a load or a switch of rooms. True is
// returned only where Run_Running has been set to false.
bool DoAStep_CheckRoomChange()
{
    switch (New_Room) {
    case ROOM_NONE:
        return false;
    case ROOM_ENDGAME:
    case ROOM_ABORTGAME:
        Run_Running = false;
        return true;
    case ROOM_RESTARTGAME:
        // The old run is ended before the gamepads and the debugger are told, and the new one
        // starts last.
        Run_EndGame();
        GamePadRestart();
        Debug_RestartedTarget();
        StartGame();
        return false;
    case ROOM_LOADGAME:
        LoadGame();
        return false;
    default:
        // Requests are checked when made; a target that is still no room
        // here stops the game as a failed request does.
        if (!Room_Exists(New_Room)) {
            dbg_csol->Output("Unexisting room number: %d\n", New_Room);
            // Replaces the bad number, so that a later call takes the abort case and does not look
            // the room up again.
            New_Room = ROOM_ABORTGAME;
            Run_Running = false;
            return true;
        }
        SwitchRoom(New_Room);
        return false;
    }
}

// ---------------------------------------------------------------------------
// Running, pausing, single steps

void Run_Start()
{
    // On a game already running this only lifts the pause and sets up the loop and the clock
    // again.
    if (!Run_Running) {
        Run_Running = true;
        StartGame();
    }
    Run_Paused = false;
    MainLoop_Init();
    rel_csol->Output("Current Memory Stats\n");
    MemoryManager::DumpMemory(nullptr, nullptr, false);
    // Taken after the start of the game, so the first step's delta does not include the time spent
    // loading.
    g_HVL_LastTime = Timing_Time();
    if (!g_DebugBuild) Profiler_Init(g_pProfileDumpFile, g_ProfileDumpInterval);
    if (g_bWaitForDebuggerConnect) {
        // Overrides the unpausing above: the game stays paused, and Run_Step can still advance it.
        Run_Paused = true;
        rel_csol->Output("...Waiting for debugger to connect...\n");
    }
}

void Run_Pause() { Run_Paused = true; }

void SingleStep()
{
    ProcessMessages();
    DoAStep();
    // Finishes the drawn frame and opens the next one at once. With a room number waiting the step
    // was not drawn, so there is nothing to show.
    if (New_Room < 0 && Draw_Automatic) {
        GR_D3D_Finish_Frame(true);
        GR_D3D_Start_Frame();
    }
    // Messages are handled again only if the game goes on.
    if (!DoAStep_CheckRoomChange()) ProcessMessages();
}

void Run_Step()
{
    if (Run_Running && Run_Paused) SingleStep();
}

// The size is ignored; only the fact is noted, and the event runs at the start of the next update.
void Run_ResizeEvent(int, int) { g_bResizeEventPending = true; }

// ---------------------------------------------------------------------------
// Per-instance work of the update

namespace {

// Instance_Animate for an instance whose sprite exists; out of line, so that
// the pass over every instance keeps the spriteless case inline.
[[gnu::noinline]] void AnimateBySprite(CInstance* instance, int sprite)
{
    // Under the old timing the image speed is simply frames per step.
    if (!g_isVarnel) {
        instance->m_imageIndex += instance->m_imageSpeed;
    } else {
        CSequence* sequence = Sprite_Data(sprite)->m_pSequence;
        if (sequence != nullptr) {
            CSequenceSpriteFramesTrack* frames = SpriteFramesTrackOf(sequence);
            // The image index no longer matches the frame at the sequence position, so something
            // outside the animation changed it. The sequence is moved there first, as a script
            // move without messages, and then advances from that place.
            if (frames != nullptr && frames->getKeyframeCount() > 0 &&
                std::fabs(instance->m_imageIndex - frames->getValue(instance->m_sequencePosition)) > g_HVLMathEpsilon)
                SetNewSequencePosition(instance, true, ConvertImageIndexToSequencePos(instance, instance->m_imageIndex));
            SetNewSequencePosition(instance, false,
                                   instance->m_sequencePosition + instance->m_imageSpeed * instance->m_sequenceSpeedScale *
                                                                      Sequence_FramesPerGameFrame(sequence));
            // The sequence path has already wrapped the position and raised the end event, so the
            // code below must not do it again.
            return;
        }
        // The sprite's speed counts either frames per game frame or frames per second. In the
        // second case 15 at 60 steps a second and image speed 1 adds 0.25 per step.
        const double speed = Sprite_GetSpeed(sprite);
        if (Sprite_SpeedInGameFrames(sprite)) {
            instance->m_imageIndex += static_cast<float>(instance->m_imageSpeed * speed);
        } else {
            const double fps = g_GameTimer.GetFPS();
            // With a rate of zero the image stands still and the division is avoided.
            if (fps != 0.0) instance->m_imageIndex += static_cast<float>(speed / fps * instance->m_imageSpeed);
        }
    }
    // Without frames there is no animation to end.
    const float frames = instance->GetImageNumber();
    if (frames <= 0.0f) return;
    // With 4 frames, 4.25 becomes 0.25 and, running backwards, -0.25 becomes 3.75. An index still
    // inside the range returns without an event.
    if (instance->m_imageIndex >= frames) {
        instance->m_imageIndex -= frames;
    } else if (instance->m_imageIndex < 0.0f) {
        instance->m_imageIndex += frames;
    } else {
        return;
    }
    // Raised after the wrap, so the handler sees the index already back in range.
    Perform_Event(instance, instance, EVENT_OTHER, EVENT_OTHER_ANIMATION_END);
}

[[gnu::always_inline]] inline void AnimateInline(CInstance* instance)
{
    const int sprite = instance->m_SpriteIndex;
    // Sprite_Exists, read here without a call: this runs for every instance in every step.
    if (sprite >= 0 && sprite < g_NumberOfSprites && g_SpriteItems.items[sprite] != nullptr) {
        AnimateBySprite(instance, sprite);
        return;
    }
    // Without a sprite there are no frames, so no animation to end.
    instance->m_imageIndex += instance->m_imageSpeed;
}

}  // namespace

void Instance_Animate(CInstance* instance) { AnimateInline(instance); }

void SetNewSequencePosition(CInstance* instance, bool changedByScript, float position)
{
    const CSprite* sprite = Sprite_Data(instance->m_SpriteIndex);
    CSequence* sequence = sprite != nullptr ? sprite->m_pSequence : nullptr;
    // A sprite without a sequence keeps its position and image index untouched.
    if (sequence == nullptr) return;
    const float previous = instance->m_sequencePosition;
    instance->m_sequencePositionPrevious = previous;
    const float rate = instance->m_imageSpeed * instance->m_sequenceSpeedScale;
    // A rate of zero counts as forward.
    float direction = rate < 0.0f ? -1.0f : 1.0f;
    const float before = direction;
    bool finished = false;
    bool passedEnd = false;
    // Changes its arguments: the position comes back wrapped, and the direction may come back
    // reversed.
    HandleSequenceWrapping(sequence, position, direction, finished, passedEnd);
    // A ping-pong bounce turns the animation round: the multiplier keeps the direction.
    if (direction != before) instance->m_sequenceSpeedScale = -instance->m_sequenceSpeedScale;
    instance->m_sequencePosition = position;
    if (CSequenceSpriteFramesTrack* frames = SpriteFramesTrackOf(sequence))
        instance->m_imageIndex = frames->getValue(position);
    if (!changedByScript && sequence->m_playbackSpeed != 0.0f && sequence->m_pMessageEventKeyframes != nullptr &&
        sequence->m_pMessageEventKeyframes->m_numKeyframes > 0) {
        // Stays -1 when the room has no layer element for this instance.
        int element = -1;
        if (CRoom* room = Run_Room) {
            const int at = room->m_InstanceElementLookup.FindPositionCheckKey(instance->m_ID);
            if (at >= 0 && room->m_InstanceElementLookup.m_elements[at].v != nullptr)
                element = room->m_InstanceElementLookup.m_elements[at].v->m_id;
        }
        // The rate's sign, as it stands after a bounce, is the direction.
        HandleSpriteMessageEvents(sequence, element, g_GameTimer.GetFPS(),
                                  instance->m_imageSpeed * instance->m_sequenceSpeedScale, 1.0f, previous, position);
    }
    // Comes last, so the handler sees the new position, image and direction together.
    if (passedEnd) Perform_Event(instance, instance, EVENT_OTHER, EVENT_OTHER_ANIMATION_END);
}

float ConvertImageIndexToSequencePos(CInstance* instance, float index)
{
    const CSprite* sprite = Sprite_Data(instance->m_SpriteIndex);
    CSequenceSpriteFramesTrack* frames = SpriteFramesTrackOf(sprite != nullptr ? sprite->m_pSequence : nullptr);
    auto* store = frames != nullptr ? StoreOf<CSpriteFramesTrackKey>(frames) : nullptr;
    const int count = store != nullptr ? store->m_numKeyframes : 0;
    const int images = static_cast<int>(instance->GetImageNumber());
    // Also keeps the division below from a zero image count and the conversion from an infinite or
    // undefined index.
    if (count <= 0 || images <= 0 || !std::isfinite(index)) return index;
    const CKeyframeBase* last = store->m_keyframes[count - 1];
    const auto length = static_cast<double>(static_cast<int64_t>(last->m_key + last->m_length));
    // The index is split into whole loops and a place within one. With 4 images and 4 keys of
    // length 2, index 5.5 gives 1.375: one loop of 8, then place 1.5, which is key 1 at 2 plus
    // half its length, so 11.
    const double t = static_cast<double>(index) / images;
    // Rounding down keeps the place positive for negative indices: -1 of 4 images is loop -1 and
    // place 3.
    const double loops = std::floor(t);
    const double e = count * (t - loops);
    double whole = std::floor(e);
    double fraction = e - whole;
    // A fraction that misses 1 only by rounding is taken as the start of the next key.
    if (fraction + g_HVLMathEpsilon >= 1.0) {
        whole += 1.0;
        fraction = 0.0;
    }
    // The step up above can reach the key count, so the number is held within the store.
    const int k = static_cast<int>(std::clamp(whole, 0.0, static_cast<double>(count - 1)));
    const CKeyframeBase* key = store->m_keyframes[k];
    return static_cast<float>(loops * length + key->m_key + fraction * key->m_length);
}

bool HandleInstanceMovement(bool anyPath)
{
    CRoom* room = Run_Room;
    if (room == nullptr) return false;
    if (room->m_pPhysicsWorld != nullptr) {
        // The physics world needs a step rate: the game timer's under the new timing, otherwise
        // the room's own speed.
        const int fps = g_isVarnel ? static_cast<int>(g_GameTimer.GetFPS()) : room->m_speed;
        room->m_pPhysicsWorld->Update(fps, anyPath);
        return true;
    }
    // Marks the start of the walk. Comparing creation stamps with it below keeps instances made
    // during the walk from getting an end-of-path event.
    const int64_t mark = CInstance::ms_CurrentCreateCounter++;
    // With nothing in motion anywhere the walk would change nothing.
    if (CInstance::ms_movingCount == 0) {
        CheckPassedBy([](const CInstance* i) { return i->HasMotion(); });
        return false;
    }
    CInstanceTrail::CWalk trail(s_activeTrail);
    for (CInstance* i = room->m_Active.m_pFirst; i != nullptr;) {
        trail.Visit(i);
        CInstance* next = i->m_pNext;
        // The calls are made only where they would change something: without
        // friction and gravity the speed stays, without a path record there is
        // no path, and a position that stays needs no move (unless a skeleton
        // follows it).
        if (i->m_friction != 0.0f || i->m_gravity != 0.0f) i->Adapt_Speed();
        // The path is advanced before the stamp is compared, so a newly made instance still moves
        // along its path and only the event is withheld.
        if (i->m_pPathAndTimeline != nullptr && i->Adapt_Path() && i->m_createStamp <= mark)
            Perform_Event(i, i, EVENT_OTHER, EVENT_OTHER_END_OF_PATH);
        // Read after the path and its event, so the speed is added to wherever they left the
        // instance.
        const float x = i->m_x + i->m_hspeed;
        const float y = i->m_y + i->m_vspeed;
        if (x != i->m_x || y != i->m_y || i->m_pSkeleton != nullptr) i->SetPosition(x, y);
        i = next;
    }
    return false;
}
