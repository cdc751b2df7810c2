/*
 * Turns script calls into operations on time sources, delayed calls and the conversions between
 * seconds and beats per minute. A handler checks its argument count, reads the arguments by
 * position, passes them to the time-source functions and writes their answer to the result; the
 * sources themselves are kept elsewhere and named by number. Creating and reconfiguring read their
 * settings through one shared reader, so both have the same defaults. InitTimeFunctions registers
 * the whole table and has to run before scripts can find these names.
 */
#include "Files/Function/Function_Time.h"

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Time/Time_Source.h"

namespace {

// The configuration shared by create and reconfigure. Only a count of 4-7
// is read, so no argument past those given is ever touched.
struct SourceConfig {
    double period;
    int units;
    // Points into the handler's args and owns nothing, so the struct must not outlive the call.
    const RValue* callback;
    // Null when the script gave no arguments for the callback.
    const RValue* arguments;
    int64_t repetitions;
    int expiryType;
};

// Reads positions 1 to 6 and leaves args[0], the number whose meaning differs between create and
// reconfigure, to the caller. On false the config is not filled in and must not be used.
bool ReadSourceConfig(int argc, RValue* args, const char* name, SourceConfig& config)
{
    if (argc < 4 || argc > 7) {
        ZTError("%s: 4-7 arguments are required", name);
        return false;
    }
    config.period = ZTGetReal(args, 1);
    config.units = ZTGetInt32(args, 2);
    config.callback = &args[3];
    // The last three settings are optional from the right: with argc 5 the arguments are args[4],
    // while repetitions and expiry type both fall back to 1.
    config.arguments = argc >= 5 ? &args[4] : nullptr;
    config.repetitions = argc >= 6 ? ZTGetInt64(args, 5) : 1;
    config.expiryType = argc >= 7 ? ZTGetInt32(args, 6) : 1;
    return true;
}

// The operations give -1 for "no such value": that leaves the result undefined.
void SetRealUnlessFailed(RValue& result, double value)
{
    // The comparison is exact: 2.5 is written, while -1.0 leaves the result as the handler
    // received it.
    if (value != -1.0) Result_SetReal(result, value);
}

}  // namespace

ZT_BUILTIN(F_TimeSourceCreate)
{
    // A wrong argument count leaves this -1, so the script still gets a number that is no source.
    Result_SetReal(result, -1.0);
    SourceConfig config;
    if (!ReadSourceConfig(argc, args, "time_source_create", config)) return;
    const int id = TimeSource_Create(ZTGetInt32(args, 0), config.period, config.units, *config.callback,
                                     config.arguments, config.repetitions, config.expiryType);
    Result_SetReal(result, id);
}

ZT_BUILTIN(F_TimeSourceDestroy)
{
    // The row for this built-in has no fixed count, so the handler tests it itself before reading
    // args[0].
    if (argc < 1) {
        ZTError("time_source_destroy: 1-2 arguments are required");
        return;
    }
    const int id = ZTGetInt32(args, 0);
    // The second argument is optional and counts as false when absent; the argc test comes first
    // so that args[1] is read only when given.
    if (argc >= 2 && ZTGetBool(args, 1)) TimeSource_DestroyTree(id);
    else TimeSource_Destroy(id);
}

// Start, stop, pause, resume and reset have the same shape: check for one argument, pass its
// number on, and leave the result unwritten.
ZT_BUILTIN(F_TimeSourceStart)
{
    if (ZTTooFewArgs(argc, 1)) return;
    TimeSource_Start(ZTGetInt32(args, 0));
}

ZT_BUILTIN(F_TimeSourceStop)
{
    if (ZTTooFewArgs(argc, 1)) return;
    TimeSource_Stop(ZTGetInt32(args, 0));
}

ZT_BUILTIN(F_TimeSourcePause)
{
    if (ZTTooFewArgs(argc, 1)) return;
    TimeSource_Pause(ZTGetInt32(args, 0));
}

ZT_BUILTIN(F_TimeSourceResume)
{
    if (ZTTooFewArgs(argc, 1)) return;
    TimeSource_Resume(ZTGetInt32(args, 0));
}

ZT_BUILTIN(F_TimeSourceReset)
{
    if (ZTTooFewArgs(argc, 1)) return;
    TimeSource_Reset(ZTGetInt32(args, 0));
}

ZT_BUILTIN(F_TimeSourceReconfigure)
{
    SourceConfig config;
    // A wrong count returns before the source is touched, so its old settings stay in force.
    if (!ReadSourceConfig(argc, args, "time_source_reconfigure", config)) return;
    TimeSource_Reconfigure(ZTGetInt32(args, 0), config.period, config.units, *config.callback, config.arguments,
                           config.repetitions, config.expiryType);
}

ZT_BUILTIN(F_TimeSourceGetPeriod)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SetRealUnlessFailed(result, TimeSource_GetPeriod(ZTGetInt32(args, 0)));
}

ZT_BUILTIN(F_TimeSourceGetRepsCompleted)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The count is widened to double so that the same -1 test serves it.
    SetRealUnlessFailed(result, static_cast<double>(TimeSource_GetRepsCompleted(ZTGetInt32(args, 0))));
}

ZT_BUILTIN(F_TimeSourceGetRepsRemaining)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SetRealUnlessFailed(result, static_cast<double>(TimeSource_GetRepsRemaining(ZTGetInt32(args, 0))));
}

ZT_BUILTIN(F_TimeSourceGetUnits)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, TimeSource_GetUnits(ZTGetInt32(args, 0)));
}

ZT_BUILTIN(F_TimeSourceGetTimeRemaining)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SetRealUnlessFailed(result, TimeSource_GetTimeRemaining(ZTGetInt32(args, 0)));
}

ZT_BUILTIN(F_TimeSourceGetState)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, TimeSource_GetState(ZTGetInt32(args, 0)));
}

ZT_BUILTIN(F_TimeSourceGetParent)
{
    if (ZTTooFewArgs(argc, 1)) return;
    SetRealUnlessFailed(result, TimeSource_GetParent(ZTGetInt32(args, 0)));
}

ZT_BUILTIN(F_TimeSourceGetChildren)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const CTimeSourceList* children = TimeSource_GetChildren(ZTGetInt32(args, 0));
    // No list leaves the result unwritten, while a list of zero children gives an empty array;
    // scripts can tell the two apart.
    if (children == nullptr) return;
    RefDynamicArrayOfRValue* array = Result_NewArray(result);
    for (int i = 0; i < children->m_count; ++i) {
        RValue id;
        // Children are handed out as their ids, as reals, which the other built-ins accept as
        // their first argument.
        MakeReal(&id, children->m_pItems[i]->GetId());
        AddRValueToArray(array, &id);
    }
}

ZT_BUILTIN(F_TimeSourceExists)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetBool(result, TimeSource_Exists(ZTGetInt32(args, 0)));
}

ZT_BUILTIN(F_TimeSecondsToBPM)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, Time_SecondsToBPM(ZTGetReal(args, 0)));
}

ZT_BUILTIN(F_TimeBPMToSeconds)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, Time_BPMToSeconds(ZTGetReal(args, 0)));
}

ZT_BUILTIN(F_CallLater)
{
    // Stays the answer when too few arguments are given.
    Result_SetReal(result, -1.0);
    if (argc < 3) {
        ZTError("call_later: 3-4 arguments are required");
        return;
    }
    // Without a fourth argument the call does not loop.
    const bool loop = argc >= 4 && ZTGetBool(args, 3);
    Result_SetReal(result, CallLater(ZTGetReal(args, 0), ZTGetInt32(args, 1), args[2], loop));
}

ZT_BUILTIN(F_CallCancel)
{
    if (ZTTooFewArgs(argc, 1)) return;
    CallCancel(ZTGetInt32(args, 0));
}

namespace {

// The last column is the argument count. The rows with -1 take a varying number, and their
// handlers check argc themselves.
const FunctionRow kTimeRows[] = {
    {"time_source_create", F_TimeSourceCreate, -1},
    {"time_source_destroy", F_TimeSourceDestroy, -1},
    {"time_source_start", F_TimeSourceStart, 1},
    {"time_source_stop", F_TimeSourceStop, 1},
    {"time_source_pause", F_TimeSourcePause, 1},
    {"time_source_resume", F_TimeSourceResume, 1},
    {"time_source_reset", F_TimeSourceReset, 1},
    {"time_source_reconfigure", F_TimeSourceReconfigure, -1},
    {"time_source_get_period", F_TimeSourceGetPeriod, 1},
    {"time_source_get_reps_completed", F_TimeSourceGetRepsCompleted, 1},
    {"time_source_get_reps_remaining", F_TimeSourceGetRepsRemaining, 1},
    {"time_source_get_units", F_TimeSourceGetUnits, 1},
    {"time_source_get_time_remaining", F_TimeSourceGetTimeRemaining, 1},
    {"time_source_get_state", F_TimeSourceGetState, 1},
    {"time_source_get_parent", F_TimeSourceGetParent, 1},
    {"time_source_get_children", F_TimeSourceGetChildren, 1},
    {"time_source_exists", F_TimeSourceExists, 1},
    {"time_seconds_to_bpm", F_TimeSecondsToBPM, 1},
    {"time_bpm_to_seconds", F_TimeBPMToSeconds, 1},
    {"call_later", F_CallLater, -1},
    {"call_cancel", F_CallCancel, 1},
};
// Catches a row added or lost by accident, which would shift the index of the built-ins registered
// after it. Change the number together with the table.
static_assert(sizeof(kTimeRows) / sizeof(kTimeRows[0]) == 21);

}  // namespace

void InitTimeFunctions() { RegisterBuiltins(kTimeRows); }
