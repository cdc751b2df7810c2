// The visiting orders of with-statements, shared by the compiled-code
// iterator's tests and the interpreter's: one scene of objects and
// instances, and per target the instances a with gathers, in gathering
// order. Each way of running a with derives its visits from the gathering
// order by its own rule, so both are held to one gathering.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Targets.h"
#include "Files/Object/Object_Main.h"

namespace test_support {

// A running room: the caller (self) and its other; three instances of one
// object and two of another; a parent and a child object whose instances
// changed object, woke up or went to sleep this step; an object with none
// left alive; and a marked instance.
struct WithScene {
    int callerObject = -1, target = -1, pair = -1, empty = -1, parent = -1, child = -1, unrelated = -1;
    CInstance* self = nullptr;
    CInstance* other = nullptr;
    CInstance* first = nullptr;
    CInstance* second = nullptr;
    CInstance* third = nullptr;
    CInstance* pairA = nullptr;
    CInstance* pairB = nullptr;
    CInstance* marked = nullptr;
    CInstance* p1 = nullptr;
    CInstance* c1 = nullptr;
    CInstance* p2 = nullptr;
    CInstance* changed = nullptr;
    CInstance* woken = nullptr;

    // addObject(parent) makes an object, spawn(object) an instance of it in the room.
    void Build(const std::function<int(int)>& addObject, const std::function<CInstance*(int)>& spawn)
    {
        callerObject = addObject(-1);
        target = addObject(-1);
        pair = addObject(-1);
        empty = addObject(-1);
        parent = addObject(-1);
        child = addObject(parent);
        unrelated = addObject(-1);
        self = spawn(callerObject);
        other = spawn(callerObject);
        first = spawn(target);
        second = spawn(target);
        third = spawn(target);
        pairA = spawn(pair);
        pairB = spawn(pair);
        marked = spawn(empty);
        marked->m_instFlags |= INSTANCE_FLAG_MARKED;

        p1 = spawn(parent);
        c1 = spawn(child);
        p2 = spawn(parent);
        for (uint32_t skip : {INSTANCE_FLAG_MARKED, INSTANCE_FLAG_DEACTIVATED, INSTANCE_FLAG_DESTROY_DEFERRED})
            spawn(child)->m_instFlags |= skip;
        // Changed this step into the child object: found through the change table.
        changed = spawn(unrelated);
        changed->m_pObject = Object_Data(child);
        g_InstanceChangeArray.AddUnique(changed);
        // Reactivated this step: off the object's lists, still on the room's deactivated list.
        woken = spawn(child);
        Object_Data(child)->RemoveInstance(woken);
        woken->m_instFlags |= INSTANCE_FLAG_ON_DEACTIVE_LIST | INSTANCE_FLAG_DEACTIVATED;
        woken->Activate();
        // Listed twice (object list and activation table): gathered once, last.
        p1->m_instFlags |= INSTANCE_FLAG_ON_DEACTIVE_LIST;
        p1->Activate();
        // Deactivated this step: queued, but no longer visitable.
        spawn(parent)->Deactivate();
    }

    // Every visitable instance of the room, in the room's order.
    std::vector<CInstance*> Room() const
    {
        std::vector<CInstance*> out;
        for (CInstance* i = g_pRunRoomInstances->m_Active.m_pFirst; i != nullptr; i = i->m_pNext)
            if (i->IsVisitable()) out.push_back(i);
        return out;
    }
};

struct WithOrderCase {
    std::string name;
    double target;
    std::vector<CInstance*> gathered;  // in gathering order
    int compiledCount;                 // what the compiled iterator's start answers
    bool stackTopTarget = false;       // the interpreter reads -9 as "the value below decides"
    const char* bytecodeError = "";    // the interpreter's report instead of visits
};

inline std::vector<WithOrderCase> WithOrderCases(const WithScene& s)
{
    return {
        {"self", TARGET_SELF, {s.self}, 1},
        {"built-in scope", TARGET_BUILTIN, {s.self}, 1},
        {"other", TARGET_OTHER, {s.other}, 1},
        {"all", TARGET_ALL, s.Room(), static_cast<int>(s.Room().size())},
        {"noone", TARGET_NOONE, {}, -1},
        {"global", TARGET_GLOBAL, {}, -1, false, "Cannot use global in with statement"},
        {"local", TARGET_LOCAL, {}, -1, false, "Cannot use local in with statement"},
        {"stack top", TARGET_STACKTOP, {}, 0, true},
        {"unknown keyword", -8, {}, 0},
        {"object of three", double(s.target), {s.first, s.second, s.third}, 3},
        {"object of two", double(s.pair), {s.pairA, s.pairB}, 2},
        {"object without live instances", double(s.empty), {}, 0},
        {"index naming no object", 5000, {}, 0},
        {"instance id", double(s.second->m_ID), {s.second}, 1},
        {"id of a marked instance", double(s.marked->m_ID), {}, 0},
        {"id naming nothing", 199999, {}, 0},
        // Own list (descendants included), then changes, then activations;
        // an instance gathered again moves to the end.
        {"parent with changes and activations", double(s.parent), {s.c1, s.p2, s.changed, s.woken, s.p1}, 5},
        {"child", double(s.child), {s.c1, s.changed, s.woken}, 3},
        // Until the lists are relinked the changed instance still sits in its old object's list.
        {"old object of a changed instance", double(s.unrelated), {s.changed}, 1},
    };
}

// The compiled iterator visits from the last gathered to the first.
inline std::vector<CInstance*> CompiledVisits(std::vector<CInstance*> gathered)
{
    return {gathered.rbegin(), gathered.rend()};
}

// Bytecode visits two instances in gathering order, any other count from the
// last gathered to the first.
inline std::vector<CInstance*> BytecodeVisits(std::vector<CInstance*> gathered)
{
    if (gathered.size() == 2) return gathered;
    return {gathered.rbegin(), gathered.rend()};
}

}  // namespace test_support
