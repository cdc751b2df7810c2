// The script view of animation curves, their channels and their points.
#include "Files/Instance/ScriptRef.h"
#include "sequences/AnimCurve.h"
#include "sequences/Sequence_PropertySupport.h"
#include "sequences/Sequence_Prototypes.h"

using namespace seqprop;

// Connects script properties to the fields of points, channels and curves through one table of
// getters and setters per type, attached when an object is constructed. Setters that affect a
// channel's samples empty its cache and then signal the change, so the next query regenerates it.
// Lists are replaced as a whole by a shared routine that checks the entire script array before it
// alters anything. Who destroys the replaced objects depends on whether the garbage collector is
// on.
ZTObjectBase* g_pCurvePointPrototype = nullptr;
ZTObjectBase* g_pAnimCurveChannelPrototype = nullptr;
ZTObjectBase* g_pAnimCurvePrototype = nullptr;

namespace {

constexpr const char* kEntryRange = "Trying to access entry %d in an array with %d elements";

// --- points

PropListEntry g_CurvePointProps[] = {
    {"posx", GetField<CCurvePoint, &CCurvePoint::m_posX>, SetField<CCurvePoint, &CCurvePoint::m_posX>},
    {"value", GetField<CCurvePoint, &CCurvePoint::m_value>, SetField<CCurvePoint, &CCurvePoint::m_value>},
};

// Replaces an owned list of objects of one kind with a script array's: the
// set of "points" and "channels". The errors are the property's; false when
// nothing changed.
struct ListSetErrors {
    const char* element;
    const char* invalidArray;
    // A format with one %d, filled with the position of the first rejected element; the other two
    // texts are printed as they are.
    const char* entry;
};

template <typename T>
bool ReplaceList(ZTObjectBase* owner, T**& list, int32_t& length, ZTRValue** args, int kind, const ListSetErrors& errors)
{
    int at;
    // A given index means the script is assigning a single element, which these lists do not
    // accept.
    if (IndexGiven(Arg(args, 1), at)) {
        ZTError("%s", errors.element);
        return false;
    }
    int count = 0;
    const RefDynamicArrayOfRValue* array = ArrayArg(Arg(args, 0), count);
    if (array == nullptr) return false;
    if (count > 0 && array->m_Array == nullptr) {
        ZTError("%s", errors.invalidArray);
        return false;
    }
    // Every element is checked before anything is allocated or stored, so one wrong entry leaves
    // the old list whole.
    for (int i = 0; i < count; ++i) {
        if (ObjectOfKind(array->m_Array[i], kind) == nullptr) {
            ZTError(errors.entry, i);
            return false;
        }
    }
    // An empty array is valid and clears the list to null with length 0, without an allocation.
    T** fresh = count > 0 ? static_cast<T**>(MemoryManager::Alloc(static_cast<size_t>(count) * sizeof(T*), __FILE__,
                                                                   __LINE__, true))
                          : nullptr;
    if (count > 0 && fresh == nullptr) return false;
    for (int i = 0; i < count; ++i) {
        fresh[i] = static_cast<T*>(array->m_Array[i].pObj);
        // The owner gains a reference to each new element, which the collector has to be told
        // about.
        DeterminePotentialRoot(owner, fresh[i]);
    }
    // Without the collector the old objects are destroyed here, except those also in the new list.
    // Replacing A, B with B, C destroys A and keeps B, which the list still points to.
    if (!g_fGarbageCollection)
        DestroyEachOnce(list, length,
                        [fresh, count](const T* old) { return std::find(fresh, fresh + count, old) != fresh + count; });
    MemoryManager::Free(list);
    list = fresh;
    length = count;
    return true;
}

// --- channels

using Channel = CAnimCurveChannel;

ZTRValue& Channel_SetName(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* channel = SelfAs<Channel>(self);
    if (channel == nullptr || !NoIndexOrError(Arg(args, 1))) return result;
    ReplaceText(channel->m_pName, Arg(args, 0));
    // The count is not used; the call is made to refresh the cache. It comes before the signal
    // because points are judged against the channel's own change stamp, so a pending point edit
    // must reach the cache before the channel is stamped anew.
    int cached = 0;
    channel->GetCachedPoints(cached);
    channel->SignalChange();
    return result;
}

// The curve type and iteration count are stored as given; the cache is
// rebuilt from them at the next use.
template <int32_t Channel::*Field>
ZTRValue& Channel_SetInt(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* channel = SelfAs<Channel>(self);
    if (channel == nullptr || !NoIndexOrError(Arg(args, 1))) return result;
    channel->*Field = INT32_RValue(Arg(args, 0));
    // The dirtiness check looks at points only and would not notice a new type or iteration count,
    // so the cache is emptied to force the rebuild.
    channel->ScrubCachedPoints();
    channel->SignalChange();
    return result;
}

ZTRValue& Channel_GetPoints(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* channel = SelfAs<Channel>(self);
    if (channel != nullptr)
        ListGet(Out(result), Arg(args, 0), channel->m_numPoints, [channel](int i) { return channel->m_points[i]; },
                kEntryRange);
    return result;
}

ZTRValue& Channel_SetPoints(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* channel = SelfAs<Channel>(self);
    if (channel == nullptr) return result;
    static const ListSetErrors kErrors = {"Can't currently set an individual element of the points property",
                                          "Invalid array passed to points property",
                                          "Entry %d in array passed to points property is not a point"};
    if (!ReplaceList(channel, channel->m_points, channel->m_numPoints, args, OBJECT_KIND_CURVEPOINT, kErrors))
        return result;
    // The new points may have last changed before the cache was built and so would not read as
    // dirty. Removing points would go unnoticed too, hence the explicit scrub.
    channel->ScrubCachedPoints();
    channel->SignalChange();
    return result;
}

PropListEntry g_AnimCurveChannelProps[] = {
    {"name", GetField<Channel, &Channel::m_pName>, Channel_SetName},
    {"type", GetField<Channel, &Channel::m_curveType>, Channel_SetInt<&Channel::m_curveType>},
    {"iterations", GetField<Channel, &Channel::m_iterations>, Channel_SetInt<&Channel::m_iterations>},
    {"points", Channel_GetPoints, Channel_SetPoints},
};

// --- curves

ZTRValue& Curve_SetName(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* curve = SelfAs<CAnimCurve>(self);
    if (curve == nullptr || !NoIndexOrError(Arg(args, 1))) return result;
    ReplaceText(curve->m_pName, Arg(args, 0));
    curve->IsDirty(curve->m_changeIndex);
    curve->SignalChange();
    return result;
}

ZTRValue& Curve_GetChannels(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* curve = SelfAs<CAnimCurve>(self);
    if (curve != nullptr)
        ListGet(Out(result), Arg(args, 0), curve->m_numChannels, [curve](int i) { return curve->m_channels[i]; },
                kEntryRange);
    return result;
}

ZTRValue& Curve_SetChannels(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue** args)
{
    auto* curve = SelfAs<CAnimCurve>(self);
    if (curve == nullptr) return result;
    static const ListSetErrors kErrors = {
        "Can't currently set an individual element of the channels property",
        "Invalid array passed to channels property",
        "Entry %d in array passed to channels property is not an animation curve channel"};
    // On failure the curve is left unsignalled, since nothing changed. On success there is no
    // cache to empty here: samples belong to the channels, which bring their own along.
    if (!ReplaceList(curve, curve->m_channels, curve->m_numChannels, args, OBJECT_KIND_ANIMCURVECHANNEL, kErrors))
        return result;
    curve->IsDirty(curve->m_changeIndex);
    curve->SignalChange();
    return result;
}

PropListEntry g_AnimCurveProps[] = {
    {"name", GetField<CAnimCurve, &CAnimCurve::m_pName>, Curve_SetName},
    {"channels", Curve_GetChannels, Curve_SetChannels},
};

}  // namespace

// Runs from the CCurvePoint constructor, so each point carries the properties from the start. The
// table offers posx and value; the Bezier handles are not in it.
void JS_CurvePointObjectConstructor(ZTObjectBase* point)
{
    AttachPrototype(point, &g_pCurvePointPrototype, "CurvePoint", "CurvePointPrototype", g_CurvePointProps);
}

void JS_AnimCurveChannelObjectConstructor(ZTObjectBase* channel)
{
    AttachPrototype(channel, &g_pAnimCurveChannelPrototype, "AnimationCurveChannel", "AnimationCurveChannelPrototype",
           g_AnimCurveChannelProps);
}

void JS_AnimCurveObjectConstructor(ZTObjectBase* curve)
{
    AttachPrototype(curve, &g_pAnimCurvePrototype, "AnimationCurve", "AnimationCurvePrototype", g_AnimCurveProps);
}
