// Script built-ins that steer and inspect the garbage collector.
#pragma once

struct RValue;
class CInstance;

void F_GCCollect(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GCEnable(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GCIsEnabled(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GCGetStats(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GCTargetFrameTime(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GCGetTargetFrameTime(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Registers the six collector built-ins (the new-timing mode's rows of the misc area).
void InitGCFunctions();
