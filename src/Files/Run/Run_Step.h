// One step: its stages in their fixed order (update, then draw), the step
// function a rollback session may install, and the pending room change.
#pragma once

#include <cstdint>

class CInstance;

// The stages of a step as one object, so that an installed step function can
// call them in its own order.
class DefaultSteps {
public:
    void Begin();
    void CheckLoadGame();
    void HandleIO();
    void Update();
    void Draw();
    void End();
    bool CheckRoomChange();
};

using StepFunction = void (*)(DefaultSteps* steps);

extern StepFunction stepFunctionPtr;
extern DefaultSteps defaultSteps;
extern int64_t g_HVL_DeltaTime;
extern bool g_bResizeEventPending;
extern int64_t g_CurrentRollbackFrame;
extern int64_t g_ConfirmedRollbackFrame;
extern bool g_InRollbackMultiplayer;

DefaultSteps* GetDefaultSteps();
void SetStepFunction(StepFunction function);
void SetCurrentRollbackFrame(int64_t frame);
int64_t GetCurrentRollbackFrame();
void SetConfirmedRollbackFrame(int64_t frame);
int64_t GetConfirmedRollbackFrame();
void SetInRollbackMultiplayer(bool on);
bool GetInRollbackMultiplayer();

void DoAStep();
void DoAStep_Begin();
void DoAStep_IO();
void DoAStep_Update();
void DoAStep_Draw();
void DoAstep_End();
// Carries out New_Room; true when the game ended.
bool DoAStep_CheckRoomChange();

void Run_Start();
void Run_Pause();
void Run_Step();
void SingleStep();
void Run_ResizeEvent(int width, int height);

void Instance_Animate(CInstance* instance);
// Moves an instance's position in its sprite's frames sequence: wraps it by
// the sequence's mode, takes the frame there, raises the sprite messages
// passed (unless a script made the move) and the animation end.
void SetNewSequencePosition(CInstance* instance, bool changedByScript, float position);
// The sequence position of an image index; the index itself without a
// sprite-frames track with keyframes.
float ConvertImageIndexToSequencePos(CInstance* instance, float index);
// Moves the instances (or steps the room's physics world); true with a world.
bool HandleInstanceMovement(bool anyPath);
