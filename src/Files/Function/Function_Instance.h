// The instance built-ins: creation and destruction so far.
#pragma once

struct RValue;
struct ZTRValue;
class CInstance;

// Destroys one instance: with its destroy event (perform) or with its clean-up
// event only; an instance already marked for removal or deactivated is left.
void DoDestroy(CInstance* instance, bool performEvent, bool force);
// DoDestroy of every instance the target selects.
void DoInstanceDestroy(CInstance* self, CInstance* other, int target, bool performEvent, bool force);

// --- handlers, registered by InitGameFunctions
void F_InstanceCreateDepth(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstanceCreateLayer(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_InstanceDestroy(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// --- compiled-code fast path: as instance_destroy
void ZTHVL_instance_destroy(CInstance* self, CInstance* other, int argc, ZTRValue** args);
