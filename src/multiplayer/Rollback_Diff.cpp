// The snapshot diff printed when a sync test finds two simulations of one
// frame disagreeing, and the check for references that a snapshot would lose.
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Object/Object_Main.h"
#include "multiplayer/Rollback_Runtime.h"
#include "multiplayer/Rollback_Snapshot.h"
#include "multiplayer/Rollback_Vars.h"
#include "sequences/AnimCurve.h"

namespace Rollback {

namespace {

// Explains why two snapshots of one frame differ, and warns of references that a snapshot would
// lose. DumpDiff::Show names the first differing byte, rebuilds the instances of both snapshots
// and gives each pair to its own Differ. That compares the built-in fields, then walks the
// variables down through arrays, structs and curves, printing a line per mismatch. Of two printed
// values the first is from the original run, the second from the rollback run. Check_Dead_Refs is
// separate: it compares nothing and searches the variables of persistent managed instances for
// references to ids outside the managed set.
class Differ {
public:
    Differ(int index, const char* name) : m_index(index), m_name(name) {}

    // The overloads are picked by the type of both values, which also fixes the printf format.
    // Callers cast where a type has no overload of its own: a double, for one, would make the call
    // ambiguous.
    void CheckAndPrintDiff(const char* path, unsigned a, unsigned b)
    {
        if (a != b) dbg_csol->Output("Instance %d (%s) diff in %s: %u %u\n", m_index, m_name, path, a, b);
    }
    void CheckAndPrintDiff(const char* path, int a, int b)
    {
        if (a != b) dbg_csol->Output("Instance %d (%s) diff in %s: %d %d\n", m_index, m_name, path, a, b);
    }
    void CheckAndPrintDiff(const char* path, float a, float b)
    {
        // A NaN is unequal even to itself, so a field that is NaN in both runs is printed as well.
        if (!(a == b))
            dbg_csol->Output("Instance %d (%s) diff in %s: %f %f\n", m_index, m_name, path, static_cast<double>(a),
                             static_cast<double>(b));
    }
    void CheckAndPrintDiff(const char* path, unsigned long long a, unsigned long long b)
    {
        if (a != b) dbg_csol->Output("Instance %d (%s) diff in %s: %llu %llu\n", m_index, m_name, path, a, b);
    }
    void CheckAndPrintDiff(const char* path, long long a, long long b)
    {
        if (a != b) dbg_csol->Output("Instance %d (%s) diff in %s: %lld %lld\n", m_index, m_name, path, a, b);
    }
    void CheckAndPrintDiff(const char* path, const char* a, const char* b)
    {
        // strcmp may not be given null, so with a null on either side the pointers themselves are
        // compared: two nulls are equal, null and an empty string are not.
        const bool same = (a == nullptr || b == nullptr) ? a == b : std::strcmp(a, b) == 0;
        if (!same)
            dbg_csol->Output("Instance %d (%s) diff in %s: %s %s\n", m_index, m_name, path, a != nullptr ? a : "(null)",
                             b != nullptr ? b : "(null)");
    }

    // Pairs variables by their position in the ForEachVar walk, not by id. With ids 1, 2, 3
    // against 1, 3 it compares 1 with 1, reports 2 against 3 as an id mismatch, stops at i = 2 and
    // prints 1 and 0 for the leftover. One extra variable early in the walk can thus cause a run
    // of id mismatches.
    void CheckAndPrintDiffInHashMap(const std::string& path, ZTObjectBase* oa, ZTObjectBase* ob)
    {
        std::vector<std::pair<int, RValue*>> a, b;
        ForEachVar(oa, [&](int id, RValue* v) { a.emplace_back(id, v); });
        ForEachVar(ob, [&](int id, RValue* v) { b.emplace_back(id, v); });
        size_t i = 0;
        for (; i < a.size() && i < b.size(); ++i) {
            CheckAndPrintDiffInVariable(path, a[i].first, a[i].second, b[i].first, b[i].second);
        }
        if (i < a.size() || i < b.size())
            dbg_csol->Output("Diff in number of hashmap elements [%d]: orig iter state: %u rollback iter state: %u\n",
                             m_index, i < a.size() ? 1u : 0u, i < b.size() ? 1u : 0u);
    }

    void CheckAndPrintDiffInVariable(const std::string& path, int idA, RValue* a, int idB, RValue* b)
    {
        // Values are compared only under equal ids; otherwise two unrelated variables would be set
        // against each other.
        if (idA == idB)
            CheckAndPrintDiffInRVar(path + "." + VarName(idA), a, b);
        else
            dbg_csol->Output("Instance %d (%s) diff in variable ids %s: %d %d\n", m_index, m_name, path.c_str(), idA,
                             idB);
    }

    void CheckAndPrintDiffInVariables(ZTObjectBase* a, ZTObjectBase* b)
    {
        if (a->m_pVarMap != nullptr && b->m_pVarMap != nullptr) {
            CheckAndPrintDiffInHashMap("varMap", a, b);
        } else if (a->m_pVarMap != nullptr || b->m_pVarMap != nullptr) {
            dbg_csol->Output("Diff in varMaps [%d]: orig varMap exists: %u rollback varMap exists: %u\n", m_index,
                             a->m_pVarMap != nullptr ? 1u : 0u, b->m_pVarMap != nullptr ? 1u : 0u);
        }
    }

    // Compares two values and descends into what they hold. Cell addresses go into m_seen before
    // the descent, which is what ends the walk when an array or struct leads back to itself.
    void CheckAndPrintDiffInRVar(const std::string& path, RValue* a, RValue* b)
    {
        // A kind mismatch does not end the comparison. The switch below goes by the kind of a, so
        // a second line for the same path can follow; strings, arrays and objects check the kind
        // of b before following its pointer.
        if (a->kind != b->kind)
            dbg_csol->Output("Instance %d (%s) diff in kind of rvalues of %s: %d %d\n", m_index, m_name, path.c_str(),
                             static_cast<int>(a->kind), static_cast<int>(b->kind));
        // Sharing is compared as well as content. If two variables of the original run hold one
        // array while the rollback run holds two equal copies, the second visit finds the
        // original's element cell seen and the rollback's not, and prints 1 and 0.
        const bool seenA = m_seen.count(a) != 0;
        const bool seenB = m_seen.count(b) != 0;
        if (seenA || seenB) {
            if (seenA && seenB) return;
            m_seen.insert(seenA ? b : a);
            dbg_csol->Output("Instance %d (%s) diff in graph structure: orig instance seen: %u rollback instance "
                             "seens: %u\n",
                             m_index, m_name, seenA ? 1u : 0u, seenB ? 1u : 0u);
            return;
        }
        m_seen.insert(a);
        m_seen.insert(b);
        const char* p = path.c_str();
        switch (a->kind & MASK_KIND_RVALUE) {
        // Reals are compared after narrowing to float, so two doubles that round to the same float
        // print nothing.
        case VALUE_REAL: CheckAndPrintDiff(p, static_cast<float>(a->val), static_cast<float>(b->val)); break;
        case VALUE_STRING:
            // If b is not a string it is passed as null, and the line shows the original text
            // against (null).
            CheckAndPrintDiff(p, a->pRefString != nullptr ? a->pRefString->get() : nullptr,
                  (b->kind & MASK_KIND_RVALUE) == VALUE_STRING && b->pRefString != nullptr ? b->pRefString->get()
                                                                                           : nullptr);
            break;
        case VALUE_BOOL:
        case VALUE_INT32: CheckAndPrintDiff(p, a->v32, b->v32); break;
        case VALUE_ARRAY:
            if ((b->kind & MASK_KIND_RVALUE) == VALUE_ARRAY) CheckAndPrintDiffInArray(path, a->pRefArray, b->pRefArray);
            break;
        case VALUE_PTR:
        case VALUE_INT64:
        case VALUE_REF:
            CheckAndPrintDiff(p, static_cast<unsigned long long>(a->v64), static_cast<unsigned long long>(b->v64));
            break;
        case VALUE_UNDEFINED:
        case VALUE_NULL: break;
        case VALUE_OBJECT:
            if ((b->kind & MASK_KIND_RVALUE) == VALUE_OBJECT) CheckAndPrintDiffInObj(path, a->pObj, b->pObj);
            break;
        default: ZTErrorNoThrow("Type unknown\n"); break;
        }
    }

    // Null is tested first and then the length, so that the loop can index both arrays with one
    // bound. Arrays of unequal length get a single line and no element comparison.
    void CheckAndPrintDiffInArray(const std::string& path, RefDynamicArrayOfRValue* a, RefDynamicArrayOfRValue* b)
    {
        if ((a == nullptr) != (b == nullptr)) {
            dbg_csol->Output("Instance %d (%s) diff in %s arrays: %d %d\n", m_index, m_name, path.c_str(),
                             a != nullptr ? 1 : 0, b != nullptr ? 1 : 0);
            return;
        }
        if (a == nullptr) return;
        if (a->m_length != b->m_length) {
            dbg_csol->Output("Instance %d (%s) diff in %s array lengths: %d %d\n", m_index, m_name, path.c_str(),
                             a->m_length, b->m_length);
            return;
        }
        for (int i = 0; i < a->m_length; ++i)
            CheckAndPrintDiffInRVar(path + "[" + std::to_string(i) + "]", &a->m_Array[i], &b->m_Array[i]);
    }

    // Past the null and kind tests both objects have the same m_kind, which the static_casts in
    // the switch depend on. The switch handles what a kind holds outside its variable map; the map
    // follows after it.
    void CheckAndPrintDiffInObj(const std::string& path, ZTObjectBase* a, ZTObjectBase* b)
    {
        if ((a == nullptr) != (b == nullptr)) {
            dbg_csol->Output("Instance %d (%s) diff in %s ojbs: %d %d\n", m_index, m_name, path.c_str(),
                             a != nullptr ? 1 : 0, b != nullptr ? 1 : 0);
            return;
        }
        if (a == nullptr) return;
        if (a->m_kind != b->m_kind) {
            dbg_csol->Output("Instance %d (%s) diff in %s kind: %u %u\n", m_index, m_name, path.c_str(),
                             static_cast<unsigned>(a->m_kind), static_cast<unsigned>(b->m_kind));
            return;
        }
        switch (a->m_kind) {
        case OBJECT_KIND_SCRIPTREF: {
            RValue& sa = static_cast<CScriptRef*>(a)->m_boundSelf;
            RValue& sb = static_cast<CScriptRef*>(b)->m_boundSelf;
            const bool oa = (sa.kind & MASK_KIND_RVALUE) == VALUE_OBJECT;
            const bool ob = (sb.kind & MASK_KIND_RVALUE) == VALUE_OBJECT;
            // This step goes from object to object and records no cell in m_seen. A function bound
            // to itself would recurse here without end, so the bound selves are followed only if
            // both sides are bound to some other object.
            if (oa && ob && sa.pObj != a && sb.pObj != b) CheckAndPrintDiffInObj(path, sa.pObj, sb.pObj);
            break;
        }
        case OBJECT_KIND_ANIMCURVE: Curve(path, static_cast<CAnimCurve*>(a), static_cast<CAnimCurve*>(b)); break;
        case OBJECT_KIND_ANIMCURVECHANNEL:
            Channel(path, static_cast<CAnimCurveChannel*>(a), static_cast<CAnimCurveChannel*>(b));
            break;
        case OBJECT_KIND_CURVEPOINT: Point(path, static_cast<CCurvePoint*>(a), static_cast<CCurvePoint*>(b)); break;
        default: break;
        }
        // The variables of a referenced instance are not walked from here: Show pairs the
        // instances of the snapshots one by one, and following links would repeat that work under
        // longer paths.
        if (a->m_kind == OBJECT_KIND_INSTANCE) return;
        if (a->m_pVarMap != nullptr && b->m_pVarMap != nullptr)
            CheckAndPrintDiffInHashMap(path + ".varMap", a, b);
        else if (a->m_pVarMap != nullptr || b->m_pVarMap != nullptr)
            dbg_csol->Output("Instance %d (%s) diff in %s obj varmaps: 0x%x 0x%x\n", m_index, m_name, path.c_str(),
                             a->m_pVarMap != nullptr ? 1u : 0u, b->m_pVarMap != nullptr ? 1u : 0u);
    }

    // Name, channel count and built-in mark are printed under the same path, so only the values
    // tell which one differs. Channels are paired by index, hence the return when the counts are
    // unequal.
    void Curve(const std::string& path, CAnimCurve* a, CAnimCurve* b)
    {
        CheckAndPrintDiff(path.c_str(), static_cast<const char*>(a->m_pName), static_cast<const char*>(b->m_pName));
        CheckAndPrintDiff(path.c_str(), a->m_numChannels, b->m_numChannels);
        CheckAndPrintDiff(path.c_str(), a->m_builtIn, b->m_builtIn);
        if (a->m_numChannels != b->m_numChannels) return;
        for (int i = 0; i < a->m_numChannels; ++i)
            Channel(path + ".channels[" + std::to_string(i) + "]", a->m_channels[i], b->m_channels[i]);
    }

    // Reached from Curve and also directly, when a variable holds a channel object. An inserted
    // point gives one line for the count and not a diff for each point after it.
    void Channel(const std::string& path, CAnimCurveChannel* a, CAnimCurveChannel* b)
    {
        const char* p = path.c_str();
        CheckAndPrintDiff(p, static_cast<const char*>(a->m_pName), static_cast<const char*>(b->m_pName));
        CheckAndPrintDiff(p, a->m_curveType, b->m_curveType);
        CheckAndPrintDiff(p, a->m_iterations, b->m_iterations);
        CheckAndPrintDiff(p, a->m_numPoints, b->m_numPoints);
        if (a->m_numPoints != b->m_numPoints) return;
        for (int i = 0; i < a->m_numPoints; ++i)
            Point(path + ".points[" + std::to_string(i) + "]", a->m_points[i], b->m_points[i]);
    }

    // The six fields share one path; when several differ, their lines come in the order of these
    // calls.
    void Point(const std::string& path, CCurvePoint* a, CCurvePoint* b)
    {
        const char* p = path.c_str();
        CheckAndPrintDiff(p, a->m_posX, b->m_posX);
        CheckAndPrintDiff(p, a->m_value, b->m_value);
        CheckAndPrintDiff(p, a->m_bezierInX, b->m_bezierInX);
        CheckAndPrintDiff(p, a->m_bezierInY, b->m_bezierInY);
        CheckAndPrintDiff(p, a->m_bezierOutX, b->m_bezierOutX);
        CheckAndPrintDiff(p, a->m_bezierOutY, b->m_bezierOutY);
    }

    // The labels are what is printed and do not always match the field: i_sequenceDir shows
    // m_sequenceSpeedScale, i_currentdepth shows m_sortedDepth and i_lastImageNumber shows
    // m_skeletonFrameCount. Search for the label when tracing a line of output back to its field.
    void Instance(CInstance* a, CInstance* b)
    {
        CheckAndPrintDiff("m_Instflags", a->m_instFlags, b->m_instFlags);
        CheckAndPrintDiff("i_objectindex", a->m_ObjectIndex, b->m_ObjectIndex);
        CheckAndPrintDiff("i_spriteindex", a->m_SpriteIndex, b->m_SpriteIndex);
        CheckAndPrintDiff("i_sequencePos", a->m_sequencePosition, b->m_sequencePosition);
        CheckAndPrintDiff("i_lastSequencePos", a->m_sequencePositionPrevious, b->m_sequencePositionPrevious);
        CheckAndPrintDiff("i_sequenceDir", a->m_sequenceSpeedScale, b->m_sequenceSpeedScale);
        CheckAndPrintDiff("i_imageindex", a->m_imageIndex, b->m_imageIndex);
        CheckAndPrintDiff("i_imagespeed", a->m_imageSpeed, b->m_imageSpeed);
        CheckAndPrintDiff("i_imagescalex", a->m_imageScaleX, b->m_imageScaleX);
        CheckAndPrintDiff("i_imagescaley", a->m_imageScaleY, b->m_imageScaleY);
        CheckAndPrintDiff("i_imageangle", a->m_imageAngle, b->m_imageAngle);
        CheckAndPrintDiff("i_imagealpha", a->m_imageAlpha, b->m_imageAlpha);
        CheckAndPrintDiff("i_imageblend", a->m_imageBlend, b->m_imageBlend);
        CheckAndPrintDiff("i_maskindex", a->m_MaskIndex, b->m_MaskIndex);
        CheckAndPrintDiff("i_depth", a->m_depth, b->m_depth);
        CheckAndPrintDiff("i_currentdepth", a->m_sortedDepth, b->m_sortedDepth);
        CheckAndPrintDiff("i_x", a->m_x, b->m_x);
        CheckAndPrintDiff("i_y", a->m_y, b->m_y);
        CheckAndPrintDiff("i_xstart", a->m_xstart, b->m_xstart);
        CheckAndPrintDiff("i_ystart", a->m_ystart, b->m_ystart);
        CheckAndPrintDiff("i_xprevious", a->m_xprevious, b->m_xprevious);
        CheckAndPrintDiff("i_yprevious", a->m_yprevious, b->m_yprevious);
        CheckAndPrintDiff("i_direction", a->m_direction, b->m_direction);
        CheckAndPrintDiff("i_speed", a->m_speed, b->m_speed);
        CheckAndPrintDiff("i_friction", a->m_friction, b->m_friction);
        CheckAndPrintDiff("i_gravitydir", a->m_gravityDirection, b->m_gravityDirection);
        CheckAndPrintDiff("i_gravity", a->m_gravity, b->m_gravity);
        CheckAndPrintDiff("i_hspeed", a->m_hspeed, b->m_hspeed);
        CheckAndPrintDiff("i_vspeed", a->m_vspeed, b->m_vspeed);
        CheckAndPrintDiff("i_bbox.left", a->m_bboxLeft, b->m_bboxLeft);
        CheckAndPrintDiff("i_bbox.right", a->m_bboxRight, b->m_bboxRight);
        CheckAndPrintDiff("i_bbox.top", a->m_bboxTop, b->m_bboxTop);
        CheckAndPrintDiff("i_bbox.bottom", a->m_bboxBottom, b->m_bboxBottom);
        // The persistent bit is part of m_instFlags too, so a change in it prints a line for the
        // flags and this one.
        CheckAndPrintDiff("persistent", (a->m_instFlags & INSTANCE_FLAG_PERSISTENT) != 0 ? 1 : 0,
              (b->m_instFlags & INSTANCE_FLAG_PERSISTENT) != 0 ? 1 : 0);
        // The twelve alarms share one label without an index, so their lines differ only in the
        // values.
        for (int i = 0; i < 12; ++i) CheckAndPrintDiff("timer[]", a->m_alarm[i], b->m_alarm[i]);
        const CPathAndTimeline* pa = a->m_pPathAndTimeline;
        const CPathAndTimeline* pb = b->m_pPathAndTimeline;
        if (pa != nullptr && pb != nullptr) {
            CheckAndPrintDiff("pPath->i_pathindex", pa->m_pathIndex, pb->m_pathIndex);
            CheckAndPrintDiff("pPath->i_pathposition", pa->m_pathPosition, pb->m_pathPosition);
            CheckAndPrintDiff("pPath->i_pathpositionprevious", pa->m_pathPositionPrevious, pb->m_pathPositionPrevious);
            CheckAndPrintDiff("pPath->i_pathspeed", pa->m_pathSpeed, pb->m_pathSpeed);
            CheckAndPrintDiff("pPath->i_pathscale", pa->m_pathScale, pb->m_pathScale);
            CheckAndPrintDiff("pPath->i_pathorientation", pa->m_pathOrientation, pb->m_pathOrientation);
            CheckAndPrintDiff("pPath->i_pathend", pa->m_pathEndAction, pb->m_pathEndAction);
            CheckAndPrintDiff("pPath->i_pathxstart", pa->m_pathStartX, pb->m_pathStartX);
            CheckAndPrintDiff("pPath->i_pathystart", pa->m_pathStartY, pb->m_pathStartY);
            CheckAndPrintDiff("pPath->i_timelineindex", pa->m_timelineIndex, pb->m_timelineIndex);
            CheckAndPrintDiff("pPath->i_timelineprevposition", pa->m_timelinePositionPrevious, pb->m_timelinePositionPrevious);
            CheckAndPrintDiff("pPath->i_timelineposition", pa->m_timelinePosition, pb->m_timelinePosition);
            CheckAndPrintDiff("pPath->i_timelinespeed", pa->m_timelineSpeed, pb->m_timelineSpeed);
        } else if (pa != nullptr || pb != nullptr) {
            dbg_csol->Output("Diff in paths %d: orig path exists: %d rollback path exists: %d\n", m_index,
                             pa != nullptr ? 1 : 0, pb != nullptr ? 1 : 0);
        }
        CheckAndPrintDiff("m_nMouseOver", static_cast<int>(a->m_mouseOver), static_cast<int>(b->m_mouseOver));
        CheckAndPrintDiff("i_lastImageNumber", a->m_skeletonFrameCount, b->m_skeletonFrameCount);
        CheckAndPrintDiffInVariables(a, b);
    }

private:
    // Position of the pair in the two instance lists, not an instance id.
    int m_index;
    const char* m_name;
    // Cells of both runs visited so far, by address. Show makes a Differ per instance pair, so a
    // cell reached again from another pair is compared again there.
    std::unordered_set<RValue*> m_seen;
};

// Returns the index of the first unequal byte, or the shorter length if there is none within it:
// for lengths 20 and 24 with the first 20 bytes equal the result is 20.
int FirstDifference(const unsigned char* a, int aLen, const unsigned char* b, int bLen)
{
    const int shorter = aLen < bLen ? aLen : bLen;
    for (int i = 0; i < shorter; ++i)
        if (a[i] != b[i]) return i;
    return shorter;
}

}  // namespace

// Goes from coarse to fine, so that snapshots whose instances cannot be rebuilt still yield a byte
// position, frame and length. Each early return prints the closing line too.
void DumpDiff::Show(unsigned char* base, int baseLen, unsigned char* rollback, int rollbackLen)
{
    dbg_csol->Output("============= Diff =============\n");
    if (base == nullptr || rollback == nullptr || baseLen < 0 || rollbackLen < 0) {
        dbg_csol->Output("=========== End Diff ===========\n");
        return;
    }
    dbg_csol->Output("Diff at byte position %d\n", FirstDifference(base, baseLen, rollback, rollbackLen));
    // The instances begin at byte 12, after a head whose first 8 bytes are the frame number;
    // anything shorter has only its byte position reported.
    if (baseLen < 12 || rollbackLen < 12) {
        dbg_csol->Output("=========== End Diff ===========\n");
        return;
    }
    Buffer_Standard a(baseLen, eBuffer_Format_Fixed, 1);
    Buffer_Standard b(rollbackLen, eBuffer_Format_Fixed, 1);
    a.Write(base, baseLen, 1);
    b.Write(rollback, rollbackLen, 1);
    unsigned long long frameA = 0, frameB = 0;
    std::memcpy(&frameA, base, 8);
    std::memcpy(&frameB, rollback, 8);
    if (frameA != frameB) dbg_csol->Output("Diff in current frame: base: %llu rollback: %llu\n", frameA, frameB);
    if (baseLen != rollbackLen) dbg_csol->Output("Diff in state len: base: %d rollback: %d\n", baseLen, rollbackLen);
    a.Seek(eBuffer_Start, 12);
    b.Seek(eBuffer_Start, 12);
    std::vector<CInstance*> ia, ib;
    // Both sides are read before the results are combined, so a failure of each one is reported.
    const bool okA = DeserializeInstances(&a, ia);
    if (!okA) dbg_csol->Output("Couldn't deserialize orig instances\n");
    const bool okB = DeserializeInstances(&b, ib);
    if (!okB) dbg_csol->Output("Couldn't deserialize rollback instances\n");
    if (okA && okB) {
        // Instances are paired by position. With unequal counts one missing instance would shift
        // the rest, so only the counts are printed.
        if (ia.size() != ib.size()) {
            dbg_csol->Output("Diff in number of instances: %d != %d\n", static_cast<int>(ia.size()),
                             static_cast<int>(ib.size()));
        } else {
            for (size_t j = 0; j < ia.size(); ++j) {
                // The object index comes from the snapshot, so it is checked before the name is
                // looked up.
                const char* name = Object_Exists(ia[j]->m_ObjectIndex) ? Object_Name(ia[j]->m_ObjectIndex) : "";
                Differ(static_cast<int>(j), name != nullptr ? name : "").Instance(ia[j], ib[j]);
            }
        }
    }
    // Reached after a full comparison, a count mismatch and a failed read alike, so the rebuilt
    // instances are given up on each of these paths.
    DestroyDetached(ia);
    DestroyDetached(ib);
    dbg_csol->Output("=========== End Diff ===========\n");
}

// ---------------------------------------------------------------------------
// Dead references

class DeadRefsCheckContext {
public:
    // These ids are what counts as present: a reference to an instance outside the managed list is
    // reported even if that instance exists.
    explicit DeadRefsCheckContext(const std::vector<CInstance*>& managed)
    {
        for (CInstance* i : managed) m_ids.insert(i->m_ID);
    }

    // The instance is both root and holder here. The root stays the same through the descent, so
    // that IsChecked recognises a link back to it.
    void CheckInstance(CInstance* instance) { CheckHashMap(instance, instance); }

    void CheckHashMap(ZTObjectBase* root, ZTObjectBase* holder)
    {
        ForEachVar(holder, [&](int id, RValue* v) { CheckVariable(root, id, v); });
    }

    void CheckVariable(ZTObjectBase* root, int id, RValue* v)
    {
        if ((v->kind & MASK_KIND_RVALUE) != VALUE_UNSET) CheckRValue(root, id, v);
    }

    void CheckRValue(ZTObjectBase* root, int id, RValue* v)
    {
        switch (v->kind & MASK_KIND_RVALUE) {
        case VALUE_REF:
            // Only the low 32 bits of the reference are taken as the id for the lookup.
            if (!m_ids.empty() && m_ids.count(static_cast<int32_t>(v->v64 & 0xFFFFFFFFu)) != 0) return;
            dbg_csol->Output("Warning! Object referenced in variable '%s' does not exist in the current room. Likely "
                             "caused by creating the object in a different room. This reference will be replaced "
                             "with 'undefined' in Rollback state.\n",
                             VarName(id));
            return;
        case VALUE_OBJECT: CheckZTObject(root, v); return;
        case VALUE_ARRAY: CheckZTArray(root, id, v->pRefArray); return;
        default: return;
        }
    }

    // Elements have no name of their own and keep the id of the variable that holds the array, so
    // a dead reference in the fourth element of items is reported under items. Marking the array
    // before the loop ends the walk for an array that contains itself.
    void CheckZTArray(ZTObjectBase* root, int id, RefDynamicArrayOfRValue* array)
    {
        if (array == nullptr || IsChecked(root, array)) return;
        m_visited.insert(array);
        for (int i = 0; i < array->m_length; ++i) CheckRValue(root, id, &array->m_Array[i]);
    }

    // Unlike array elements, the members of a struct are reported under their own names. Instances
    // are not entered.
    void CheckZTObject(ZTObjectBase* root, RValue* v)
    {
        ZTObjectBase* object = v->pObj;
        if (object == nullptr || object->m_kind == OBJECT_KIND_INSTANCE || IsChecked(root, object)) return;
        m_visited.insert(object);
        CheckHashMap(root, object);
    }

    bool IsChecked(ZTObjectBase* root, ZTObjectBase* object) const
    {
        return object == root || m_visited.count(object) != 0;
    }

private:
    // Arrays and structs already walked, kept for the whole check: one shared by two persistent
    // instances is searched, and its warnings printed, once.
    std::unordered_set<ZTObjectBase*> m_visited;
    std::unordered_set<int32_t> m_ids;
};

// Each managed instance adds its id, but only persistent ones are searched. The ids have to be
// complete before the first search, hence the list up front.
void Check_Dead_Refs()
{
    const std::vector<CInstance*> managed = CollectManagedInstances();
    DeadRefsCheckContext context(managed);
    for (CInstance* instance : managed)
        if ((instance->m_instFlags & INSTANCE_FLAG_PERSISTENT) != 0) context.CheckInstance(instance);
}

}  // namespace Rollback
