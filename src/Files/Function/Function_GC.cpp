/*
 * Lets scripts steer and inspect the garbage collector through shared collector globals. The
 * setters only store a request, a switch or a time budget, so no collection runs inside these
 * calls. The statistics call combines figures kept by the collector with a fresh count over the
 * object slot table and returns them as a new struct. InitGCFunctions must run before scripts can
 * reach the routines by name.
 */
#include "Files/Function/Function_GC.h"

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Function/Function_Support.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ScriptRef.h"
#include "object-model/Javascript_Object.h"

namespace {

// Writes the fields directly and does not release what the value held before, so the destination
// must own nothing.
void SetReal(RValue& value, double d)
{
    value.val = d;
    value.flags = 0;
    value.kind = VALUE_REAL;
}

// Live objects per generation, counted over the slot table.
void CountObjectsPerGeneration(double (&counts)[GC_NUM_GENERATIONS])
{
    // Stops once every live object has been seen: with 3 objects, the last in slot 9, ten slots
    // are visited whatever the capacity.
    int left = g_slotObjects.m_count;
    for (int slot = 0; slot < g_slotObjects.m_capacity && left > 0; ++slot) {
        const ZTObjectBase* object = g_slotObjects.m_slots[slot];
        if (object == nullptr) continue;
        --left;
        // An object with a generation outside the table still used up one of the remaining count
        // above, but is added to no bucket.
        if (object->m_gcGen >= 0 && object->m_gcGen < GC_NUM_GENERATIONS) counts[object->m_gcGen] += 1.0;
    }
}

}  // namespace

void F_GCCollect(RValue&, CInstance*, CInstance*, int, RValue*)
{
    g_fForceSingleGC = true;
    g_GenToCollect = 3;
}

void F_GCEnable(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    g_fDoGC = ZTGetBool(args, 0);
}

void F_GCIsEnabled(RValue& result, CInstance*, CInstance*, int, RValue*) { SetReal(result, g_fDoGC ? 1.0 : 0.0); }

void F_GCGetStats(RValue& result, CInstance* self, CInstance* other, int, RValue*)
{
    double counts[GC_NUM_GENERATIONS] = {};
    // Counted before the result struct is created, so that struct is not part of its own figures.
    CountObjectsPerGeneration(counts);

    double touched = 0;
    double collected = 0;
    double traversal = 0;
    // These three figures stay 0 until a collection has run; the range test also guards the array
    // index below.
    if (g_fDidGC && g_LastGenCollected >= 0 && g_LastGenCollected < GC_NUM_GENERATIONS) {
        const CGCGeneration& generation = g_GCGens[g_LastGenCollected];
        touched = generation.m_touched;
        collected = generation.m_freed;
        traversal = static_cast<double>(generation.m_time);
    }

    ZTObjectBase* stats = Result_NewGenericObject(result, self, other);
    stats->Add("objects_touched", touched, STRUCT_MEMBER_FLAGS);
    stats->Add("objects_collected", collected, STRUCT_MEMBER_FLAGS);
    stats->Add("traversal_time", traversal, STRUCT_MEMBER_FLAGS);
    // A relaxed load gives an untorn value but no ordering with the other globals, so it may
    // belong to a different moment than they do.
    stats->Add("collection_time", static_cast<double>(g_GCThreadExecutionTime.load(std::memory_order_relaxed)),
               STRUCT_MEMBER_FLAGS);
    stats->Add("gc_frame", static_cast<double>(g_GCframe), STRUCT_MEMBER_FLAGS);
    stats->Add("generation_collected", static_cast<double>(g_LastGenCollected), STRUCT_MEMBER_FLAGS);
    stats->Add("num_generations", static_cast<double>(GC_NUM_GENERATIONS), STRUCT_MEMBER_FLAGS);

    RValue perGeneration;
    perGeneration.pRefArray = ARRAY_RefAlloc();
    perGeneration.flags = 0;
    perGeneration.kind = VALUE_ARRAY;
    // The slots must exist before the loop writes them by index.
    Array_Grow(perGeneration.pRefArray, GC_NUM_GENERATIONS);
    for (int gen = 0; gen < GC_NUM_GENERATIONS; ++gen) SetReal(perGeneration.pRefArray->m_Array[gen], counts[gen]);
    stats->Add("num_objects_in_generation", perGeneration, STRUCT_MEMBER_FLAGS);
    // Releases the local hold, which must come after Add has received the array.
    FREE_RValue(&perGeneration);
}

void F_GCTargetFrameTime(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int64_t budget = ZTGetInt64(args, 0);
    // A negative budget becomes 0, so -5 is read back as 0.
    g_GC_opt_targetframeexectime = budget < 0 ? 0 : budget;
}

void F_GCGetTargetFrameTime(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    FREE_RValue(&result);
    // Returned as a 64-bit integer, since a double would lose exactness above 2^53.
    result.v64 = g_GC_opt_targetframeexectime;
    result.flags = 0;
    result.kind = VALUE_INT64;
}

void InitGCFunctions()
{
    static const struct {
        const char* name;
        TRoutine routine;
        int argc;
    } kRows[] = {
        {"gc_collect", F_GCCollect, 0},
        {"gc_enable", F_GCEnable, 1},
        {"gc_is_enabled", F_GCIsEnabled, 0},
        {"gc_get_stats", F_GCGetStats, 0},
        {"gc_target_frame_time", F_GCTargetFrameTime, 1},
        {"gc_get_target_frame_time", F_GCGetTargetFrameTime, 1},
    };
    for (const auto& row : kRows) Function_Add(row.name, row.routine, row.argc, true);
}
