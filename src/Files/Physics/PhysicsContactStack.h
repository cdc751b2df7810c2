// The contacts a world collects while it steps, raised as collision events
// after the step. Records are fixed-size and reused: the array only grows.
#pragma once

#include <cstdint>

#include "Files/Physics/Physics_Box2D.h"

class b2Contact;

struct ContactWorldPoints {
    float normalX, normalY;
    float point0X, point0Y;
    float point1X, point1Y;
};

struct ContactRecord {
    static constexpr int kManifolds = 8;
    int32_t manifoldCount;
    b2Fixture* fixtureA;  // null once the fixture was removed
    b2Fixture* fixtureB;
    b2Manifold manifolds[kManifolds];
    ContactWorldPoints worldPoints[kManifolds];

    int PointCount() const;
};

struct ContactsStack {
    ContactsStack();
    ~ContactsStack();
    ContactsStack(const ContactsStack&) = delete;
    ContactsStack& operator=(const ContactsStack&) = delete;

    // Registers the contact's manifold under its fixture pair.
    void Push(b2Contact* contact);
    // The last record, or null when empty; valid until the next Push.
    ContactRecord* Pop();

    ContactRecord* m_pRecords;
    int32_t m_count;
    int32_t m_capacity;

private:
    // The record of a fixture pair, found without a walk of the stack: open
    // addressing over record index + 1 (0 empty), at least twice the capacity.
    int FindRecord(const b2Fixture* a, const b2Fixture* b) const;
    void IndexRecord(int record);
    void RebuildIndex();

    int32_t* m_pIndex;
    uint32_t m_indexMask;
    bool m_indexEmpty;  // cleared lazily once the stack was emptied
};
