// The contact stack of a world.
#include "Files/Physics/PhysicsContactStack.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Platform/MemoryManager.h"

namespace {
// Merges contacts by fixture pair, so that a pair touching through several contacts ends up as one
// record. Push hashes the pair, looks it up in an index of record numbers, and either adds a
// manifold to the record found or appends a new one, growing the array when it is full. Pop takes
// records off the end and leaves the index alone. Push clears the leftovers only when it finds the
// stack empty, so a drain has to run to null before pushing starts again.
constexpr int kGrowth = 10;

// The two addresses are put in order first, so (a, b) and (b, a) give the same hash, just as
// SamePair accepts either order.
uint32_t PairHash(const b2Fixture* a, const b2Fixture* b)
{
    auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    if (x > y) std::swap(x, y);
    uint64_t h = (static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull) ^ (static_cast<uint64_t>(y) + 0x632BE59BD9B4E019ull);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return static_cast<uint32_t>(h >> 32);
}

bool SamePair(const ContactRecord& r, const b2Fixture* a, const b2Fixture* b)
{
    return (r.fixtureA == a && r.fixtureB == b) || (r.fixtureA == b && r.fixtureB == a);
}
}  // namespace

int ContactRecord::PointCount() const
{
    int n = 0;
    for (int m = 0; m < manifoldCount; ++m) n += manifolds[m].pointCount;
    return n;
}

ContactsStack::ContactsStack()
    : m_pRecords(static_cast<ContactRecord*>(
          MemoryManager::Alloc(sizeof(ContactRecord) * kGrowth, __FILE__, __LINE__, true))),
      m_count(0),
      m_capacity(kGrowth),
      m_pIndex(nullptr),
      m_indexMask(0),
      m_indexEmpty(true)
{
    RebuildIndex();
}

ContactsStack::~ContactsStack()
{
    MemoryManager::Free(m_pRecords);
    MemoryManager::Free(m_pIndex);
}

void ContactsStack::RebuildIndex()
{
    // Capacity 10 keeps 32 slots, capacity 20 needs 40 and so gets 64. At least half the slots
    // stay empty, which is what ends the probe loops.
    uint32_t size = 32;
    while (size < static_cast<uint32_t>(m_capacity) * 2) size *= 2;
    // The constructor leaves the mask at 0, which no size matches, so the first call allocates. A
    // new table must read as zeros, because 0 marks an empty slot.
    if (size - 1 != m_indexMask) {
        MemoryManager::Free(m_pIndex);
        m_pIndex = static_cast<int32_t*>(MemoryManager::Alloc(sizeof(int32_t) * size, __FILE__, __LINE__, true));
        m_indexMask = size - 1;
    } else {
        std::memset(m_pIndex, 0, sizeof(int32_t) * size);
    }
    for (int i = 0; i < m_count; ++i) IndexRecord(i);
    m_indexEmpty = m_count == 0;
}

int ContactsStack::FindRecord(const b2Fixture* a, const b2Fixture* b) const
{
    for (uint32_t slot = PairHash(a, b) & m_indexMask;; slot = (slot + 1) & m_indexMask) {
        const int entry = m_pIndex[slot];
        if (entry == 0) return -1;
        if (SamePair(m_pRecords[entry - 1], a, b)) return entry - 1;
    }
}

void ContactsStack::IndexRecord(int record)
{
    const ContactRecord& r = m_pRecords[record];
    uint32_t slot = PairHash(r.fixtureA, r.fixtureB) & m_indexMask;
    while (m_pIndex[slot] != 0) slot = (slot + 1) & m_indexMask;
    m_pIndex[slot] = record + 1;
    m_indexEmpty = false;
}

void ContactsStack::Push(b2Contact* contact)
{
    b2Fixture* a = contact->GetFixtureA();
    b2Fixture* b = contact->GetFixtureB();
    b2WorldManifold world;
    contact->GetWorldManifold(&world);
    const b2Manifold* manifold = contact->GetManifold();
    ContactWorldPoints points{world.normal.x, world.normal.y, world.points[0].x, world.points[0].y,
                              world.points[1].x, world.points[1].y};

    // Without this, a pair from the last round would be found at its old number and merged into a
    // record beyond m_count.
    if (m_count == 0 && !m_indexEmpty) RebuildIndex();
    if (const int found = FindRecord(a, b); found >= 0) {
        ContactRecord& r = m_pRecords[found];
        // A ninth manifold for one pair is dropped with a warning; the eight stored stay as they
        // are.
        if (r.manifoldCount >= ContactRecord::kManifolds) {
            dbg_csol->Output("WARNING: Too many manifolds in collision\n");
            return;
        }
        r.manifolds[r.manifoldCount] = *manifold;
        r.worldPoints[r.manifoldCount] = points;
        ++r.manifoldCount;
        return;
    }
    if (m_count >= m_capacity) {
        const int capacity = m_capacity + kGrowth;
        auto* records = static_cast<ContactRecord*>(
            MemoryManager::Alloc(sizeof(ContactRecord) * static_cast<size_t>(capacity), __FILE__, __LINE__, true));
        std::memcpy(static_cast<void*>(records), m_pRecords, sizeof(ContactRecord) * static_cast<size_t>(m_count));
        MemoryManager::Free(m_pRecords);
        m_pRecords = records;
        m_capacity = capacity;
        // Record numbers survive the copy, but the index must keep twice the new capacity before
        // another entry goes in.
        RebuildIndex();
    }
    ContactRecord& r = m_pRecords[m_count];
    r.manifoldCount = 1;
    r.fixtureA = a;
    r.fixtureB = b;
    r.manifolds[0] = *manifold;
    r.worldPoints[0] = points;
    // IndexRecord reads the fixtures back from the record, so they have to be stored first.
    IndexRecord(m_count++);
}

ContactRecord* ContactsStack::Pop() { return m_count > 0 ? &m_pRecords[--m_count] : nullptr; }
