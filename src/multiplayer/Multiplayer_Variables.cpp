// The rollback session's built-in variables, all read-only. Until the
// session engine lands they read the step's rollback counters; no event is
// raised yet, so the event id is 0 and its struct undefined.
#include <string>

#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Run/Run_Step.h"
#include "Files/Variable/Variable_BuiltIn.h"

namespace Rollback {

// The multiplayer service endpoint in use: the production one.
const char* api_env = "api.rollback.pellary2.invalid";

namespace {

bool Int64(RValue* out, int64_t value)
{
    FREE_RValue(out);
    out->v64 = value;
    out->flags = 0;
    out->kind = VALUE_INT64;
    return true;
}

bool GV_CurrentFrame(CInstance*, int, RValue* out) { return Int64(out, GetCurrentRollbackFrame()); }
bool GV_ConfirmedFrame(CInstance*, int, RValue* out) { return Int64(out, GetConfirmedRollbackFrame()); }
bool GV_EventId(CInstance*, int, RValue* out) { return Int64(out, 0); }
bool GV_EventParam(CInstance*, int, RValue* out)
{
    FREE_RValue(out);
    SetUndefined(out);
    return true;
}
bool GV_GameRunning(CInstance*, int, RValue* out)
{
    FREE_RValue(out);
    out->val = GetInRollbackMultiplayer() ? 1.0 : 0.0;
    out->flags = 0;
    out->kind = VALUE_BOOL;
    return true;
}
bool GV_ApiServer(CInstance*, int, RValue* out)
{
    ZTCreateString(out, (std::string("https://") + api_env).c_str());
    return true;
}

}  // namespace

void InitMultiplayerVariables()
{
    static const SBuiltInVariableRow kRows[] = {
        {"rollback_current_frame", GV_CurrentFrame, nullptr},
        {"rollback_confirmed_frame", GV_ConfirmedFrame, nullptr},
        {"rollback_event_id", GV_EventId, nullptr},
        {"rollback_event_param", GV_EventParam, nullptr},
        {"rollback_game_running", GV_GameRunning, nullptr},
        {"rollback_api_server", GV_ApiServer, nullptr},
    };
    Variable_BuiltIn_AddRows(kRows, sizeof(kRows) / sizeof(kRows[0]));
}

}  // namespace Rollback
