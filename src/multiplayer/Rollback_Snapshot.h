// The game-state snapshot of a rollback game: the managed instances with
// every value reachable from their variables, written by a writer context and
// read back in place (or into new or detached instances) by a reader context.
// Objects reachable along several paths are written once and referred to by
// number afterwards; object numbers live for one snapshot.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Files/Code/RValue.h"

class CAnimCurve;
class CAnimCurveChannel;
class CCurvePoint;
class CInstance;
class IBuffer;
class RefDynamicArrayOfRValue;
class ZTObjectBase;

namespace Rollback {

// Managed: flag 0x200000 set, neither pending a rollback destroy nor marked.
bool IsManagedInstance(const CInstance* instance);
// The running room's managed instances in the all-instances order.
std::vector<CInstance*> CollectManagedInstances();
// Every instance of the running room: the active list, then the deactivated one.
std::vector<CInstance*> CollectRoomInstances();

class InstanceSerializingContext {
public:
    explicit InstanceSerializingContext(const std::vector<CInstance*>& list);

    bool SerializeInstance(IBuffer* buf, CInstance* instance);
    bool SerializeVariables(IBuffer* buf, ZTObjectBase* root, ZTObjectBase* object);
    // The set variables of the object ascending by id; count receives how many.
    bool SerializeHashMap(IBuffer* buf, ZTObjectBase* root, ZTObjectBase* object, int& count);
    // False for an unset value, which is not written.
    bool SerializeVariable(IBuffer* buf, ZTObjectBase* root, int id, RValue* value);
    static bool HashMapComparator(const std::pair<int, RValue*>& a, const std::pair<int, RValue*>& b);
    bool SerializeRValue(IBuffer* buf, ZTObjectBase* root, RValue* value);
    bool SerializeZTArray(IBuffer* buf, ZTObjectBase* root, RefDynamicArrayOfRValue* array);
    bool SerializeZTObject(IBuffer* buf, ZTObjectBase* root, RValue* value);
    void Serialize(IBuffer* buf, CAnimCurve* curve);
    void Serialize(IBuffer* buf, CAnimCurveChannel* channel);
    void Serialize(IBuffer* buf, CCurvePoint* point);
    // True when nothing more follows (tags 1 and 2).
    bool SerializeRef(IBuffer* buf, ZTObjectBase* root, ZTObjectBase* target);

private:
    int32_t m_nextObject = 0;
    std::unordered_map<ZTObjectBase*, int32_t> m_objects;
    std::unordered_map<int32_t, int32_t> m_positions;
    bool m_mapping = false;
    std::vector<std::pair<int, RValue*>> m_scratch;
};

class InstanceDeserializingContext {
public:
    explicit InstanceDeserializingContext(const std::vector<int>& ids);

    bool DeserializeInstance(IBuffer* buf, CInstance* instance, bool resurrect);
    bool DeserializeVariables(IBuffer* buf, ZTObjectBase* root, ZTObjectBase* container);
    bool DeserializeVariable(IBuffer* buf, ZTObjectBase* root, ZTObjectBase* container);
    // The value of a variable whose id was read already.
    bool DeserializeVariable(IBuffer* buf, ZTObjectBase* root, ZTObjectBase* container, int32_t id);
    bool DeserializeRValue(IBuffer* buf, ZTObjectBase* root, ZTObjectBase* container, RValue* out);
    bool DeserializeZTArray(IBuffer* buf, ZTObjectBase* root, ZTObjectBase* container, RValue* out);
    bool DeserializeZTObject(IBuffer* buf, ZTObjectBase* root, ZTObjectBase* container, RValue* out);
    bool Deserialize(IBuffer* buf, CAnimCurve* curve);
    bool Deserialize(IBuffer* buf, CAnimCurveChannel* channel);
    bool Deserialize(IBuffer* buf, CCurvePoint* point);
    // True when the reference was resolved and no body follows.
    bool DeserializeRef(IBuffer* buf, ZTObjectBase* root, ZTObjectBase* container, RValue* out, int objectKind);
    ZTObjectBase* CreateObjectBase(RValue* out, int objectKind, ZTObjectBase* container);
    CInstance* findInstance(int id);
    void PerformPostfix();

    // A check of the bytes failed: the load as a whole fails.
    bool Failed() const { return m_failed; }
    // Detached instances take their object index without joining any list.
    void SetDetached(bool detached) { m_detached = detached; }

private:
    struct Pending {
        RValue* value;
        int32_t id;
        int32_t objectIndex;
    };
    bool Take(IBuffer* buf, void* out, int size);
    template <typename T> bool Get(IBuffer* buf, T& out) { return Take(buf, &out, sizeof(T)); }
    char* TakeText(IBuffer* buf);
    bool Fail();
    // Caps a count of items of at least minBytes each by the bytes left.
    bool CountFits(IBuffer* buf, int32_t count, int minBytes);

    std::vector<int> m_ids;
    std::unordered_map<int32_t, ZTObjectBase*> m_objects;
    std::vector<Pending> m_pending;
    int m_depth = 0;
    bool m_failed = false;
    bool m_detached = false;
};

bool SaveManagedInstances(IBuffer* buf, unsigned char*& ids, int& idsBytes, int& count);
// Reads the instance part at the buffer's position as LoadManagedInstances
// would, changing nothing; true (with the buffer after the part) when that
// load would succeed in the game as it stands.
bool CheckManagedInstances(IBuffer* buf, unsigned char* ids, int idsBytes);
// Fails without changing the game when the instance part would not read whole.
bool LoadManagedInstances(IBuffer* buf, unsigned char* ids, int idsBytes);
CInstance* ResurrectManagedInstance(IBuffer* buf, InstanceDeserializingContext& context);
void RestoreInstanceLayer(CInstance* instance);
// Detached instances for inspection; the caller destroys them (DestroyDetached).
bool DeserializeInstances(IBuffer* buf, std::vector<CInstance*>& out);
void DestroyDetached(std::vector<CInstance*>& instances);

}  // namespace Rollback
