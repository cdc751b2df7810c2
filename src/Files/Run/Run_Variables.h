// The getters and setters of built-in variables that built-ins forward to.
#pragma once

struct RValue;
class CInstance;

bool GV_ViewCamera(CInstance* self, int index, RValue* out);
bool SV_ViewCamera(CInstance* self, int index, RValue* value);
bool GV_ViewVisible(CInstance* self, int index, RValue* out);
bool SV_ViewVisible(CInstance* self, int index, RValue* value);
bool GV_ViewXport(CInstance* self, int index, RValue* out);
bool SV_ViewXport(CInstance* self, int index, RValue* value);
bool GV_ViewYport(CInstance* self, int index, RValue* out);
bool SV_ViewYport(CInstance* self, int index, RValue* value);
bool GV_ViewWport(CInstance* self, int index, RValue* out);
bool SV_ViewWport(CInstance* self, int index, RValue* value);
bool GV_ViewHport(CInstance* self, int index, RValue* out);
bool SV_ViewHport(CInstance* self, int index, RValue* value);
bool GV_ViewSurfaceId(CInstance* self, int index, RValue* out);
bool SV_ViewSurfaceId(CInstance* self, int index, RValue* value);
// instance_id[index]: the id of the running room's index-th active instance, else -4.
bool GV_InstanceId(CInstance* self, int index, RValue* out);
