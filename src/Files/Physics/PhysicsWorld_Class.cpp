// The physics world of a room: stepping, copy-back, contacts and collision
// events, collision categories, binding fixtures, tear-down and the check hook.
#include "Files/Physics/PhysicsWorld_Class.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Debug/Profiler.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Collision.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Physics/PhysicsContactStack.h"
#include "Files/Physics/PhysicsDebugRender.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsJoint_Class.h"
#include "Files/Physics/PhysicsObject_Class.h"
#include "Files/Physics/Physics_Box2D.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Room.h"

// Each Update moves the paths, drops the bodies of marked instances, steps the Box2D world and
// then the particles in sub-steps, copies body positions back to the instances and only then runs
// collision events. The contact listener merely records pairs on m_pContacts while the library
// steps; DispatchContactEvents pops them afterwards, with m_pCurrentContact naming the pair whose
// events are running. A body finds its instance through its user data and the instance finds the
// body through m_pPhysicsObject, so both links must be made and undone together. CreateBody turns
// the collision list into category and mask bits on the fixtures, and the contact filter reads
// those bits.
char CPhysicsWorld::ms_debugTraceMsg[512];

namespace {

constexpr int kDefaultIterations = 10;
constexpr float kDefaultGravityY = 10.0f;
constexpr uint32_t kSkipEvents = INSTANCE_FLAG_MARKED | INSTANCE_FLAG_DESTROY_DEFERRED;

// Set once debug mode asked for the trace message to follow every check.
bool s_traceMessages = false;

// The failed-check hook: a script error with the check's text and the trace message.
void zantor_b2relassert(const wchar_t* check) { ZTError("%ls %s", check, CPhysicsWorld::ms_debugTraceMsg); }

// What PhysicsCheckFailed calls. It is one pointer for the whole program, not one per world, and
// with null a failed check raises no message.
void (*s_checkHook)(const wchar_t* check) = zantor_b2relassert;

// The instance's physics object goes with the instance (its joints, then its body).
void ReleaseInstancePhysics(ZTObjectBase* object)
{
    auto* inst = static_cast<CInstance*>(object);
    CPhysicsObject* body = inst->m_pPhysicsObject;
    if (body == nullptr) return;
    // The link is cleared before the delete, so code that looks at the instance while the
    // destructor runs finds no physics object instead of one half torn down.
    inst->m_pPhysicsObject = nullptr;
    delete body;
}

// Turns (x, y) by an angle in radians: at pi/2, (1, 0) becomes (0, 1) up to rounding. A zero
// offset comes back as exact zero without any trigonometry.
b2Vec2 Rotated(float angle, float x, float y)
{
    if (x == 0.0f && y == 0.0f) return b2Vec2(0.0f, 0.0f);
    const float c = std::cos(angle), s = std::sin(angle);
    return b2Vec2(c * x - s * y, s * x + c * y);
}

// A fixture definition's shape moved by a binding's offset while the library
// fixture is made, and put back exactly afterwards: moving it back by the
// opposite offset would round far offsets into the reusable definition.
class MovedShape {
public:
    // The vertices are saved before ApplyOffsetToFixture touches them, and the destructor writes
    // them back on every way out of the enclosing block, early returns included.
    MovedShape(b2FixtureDef* def, const b2Vec2& offset) : m_def(def)
    {
        b2Shape* shape = const_cast<b2Shape*>(def->shape);
        switch (shape->GetType()) {
        case b2Shape::e_circle: m_saved.push_back(static_cast<b2CircleShape*>(shape)->m_p); break;
        case b2Shape::e_edge: {
            const auto* edge = static_cast<b2EdgeShape*>(shape);
            // The two outer vertices are the edge's neighbours, which the library uses for smooth
            // collision. They are saved with the ends so that all four come back together.
            m_saved = {edge->m_vertex0, edge->m_vertex1, edge->m_vertex2, edge->m_vertex3};
            break;
        }
        case b2Shape::e_polygon: {
            const auto* polygon = static_cast<b2PolygonShape*>(shape);
            m_saved.assign(polygon->m_vertices, polygon->m_vertices + polygon->m_count);
            break;
        }
        case b2Shape::e_chain: {
            const auto* chain = static_cast<b2ChainShape*>(shape);
            // The vertices fill places 0 to m_count - 1, the previous vertex sits at m_count and
            // the next at m_count + 1. With 4 vertices those last two are places 4 and 5, and the
            // destructor relies on that layout.
            m_saved.assign(chain->m_vertices, chain->m_vertices + chain->m_count);
            m_saved.push_back(chain->m_prevVertex);
            m_saved.push_back(chain->m_nextVertex);
            break;
        }
        default: break;
        }
        CPhysicsFixture::ApplyOffsetToFixture(def, offset);
    }
    ~MovedShape()
    {
        // The definition holds its shape through a pointer to const, so the cast is needed to
        // write the vertices back.
        b2Shape* shape = const_cast<b2Shape*>(m_def->shape);
        const b2Vec2* v = m_saved.data();
        switch (shape->GetType()) {
        case b2Shape::e_circle: static_cast<b2CircleShape*>(shape)->m_p = v[0]; break;
        case b2Shape::e_edge: {
            auto* edge = static_cast<b2EdgeShape*>(shape);
            edge->m_vertex0 = v[0];
            edge->m_vertex1 = v[1];
            edge->m_vertex2 = v[2];
            edge->m_vertex3 = v[3];
            break;
        }
        case b2Shape::e_polygon: {
            auto* polygon = static_cast<b2PolygonShape*>(shape);
            std::copy(v, v + polygon->m_count, polygon->m_vertices);
            break;
        }
        case b2Shape::e_chain: {
            auto* chain = static_cast<b2ChainShape*>(shape);
            std::copy(v, v + chain->m_count, chain->m_vertices);
            chain->m_prevVertex = v[chain->m_count];
            chain->m_nextVertex = v[chain->m_count + 1];
            break;
        }
        // The constructor saves nothing for other shape types, so this switch must pass them over
        // too: v would point at an empty vector.
        default: break;
        }
    }
    // A copy would write the saved vertices back a second time, perhaps after the definition had
    // been given a new shape position.
    MovedShape(const MovedShape&) = delete;
    MovedShape& operator=(const MovedShape&) = delete;

private:
    // Borrowed: the definition and its shape must outlive this object, and the shape must keep its
    // type and vertex count meanwhile.
    b2FixtureDef* m_def;
    std::vector<b2Vec2> m_saved;
};

}  // namespace

void PhysicsCheckFailed(const wchar_t* check)
{
    if (s_checkHook != nullptr) s_checkHook(check);
}

// Null when no room is running, so callers have to test the result.
CPhysicsWorld* RunningPhysicsWorld() { return Run_Room != nullptr ? Run_Room->m_pPhysicsWorld : nullptr; }

// ---------------------------------------------------------------------------
// The library's callbacks

class CRunnerContactListener : public b2ContactListener {
public:
    explicit CRunnerContactListener(CPhysicsWorld* world) : m_pWorld(world) {}

    void BeginContact(b2Contact* contact) override
    {
        // A sensor is never solved: its contact counts once, when it begins.
        if (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor())
            m_pWorld->RegisterContactResult(contact);
    }
    void EndContact(b2Contact*) override {}
    void PreSolve(b2Contact*, const b2Manifold*) override {}
    // The library calls this in each step in which it solves the contact, so a lasting touch is
    // recorded again step after step and its collision events recur. A pair that has fallen asleep
    // is not solved and records nothing until it wakes.
    void PostSolve(b2Contact* contact, const b2ContactImpulse*) override { m_pWorld->RegisterContactResult(contact); }

private:
    CPhysicsWorld* m_pWorld;
};

// The 32-bit categories and masks in the fixtures' user data decide, with the
// library's group rule: a shared non-zero group always collides when positive
// and never when negative.
class CRunnerContactFilter : public b2ContactFilter {
public:
    bool ShouldCollide(b2Fixture* a, b2Fixture* b) override
    {
        const int16 groupA = a->GetFilterData().groupIndex;
        if (groupA == b->GetFilterData().groupIndex && groupA != 0) return groupA > 0;
        // Both sides must accept. Categories 1 and 2 with masks 2 and 1 collide; with masks 2 and
        // 0 they do not, since one refusal is enough. A fixture whose bits are all 0 therefore
        // meets others only through the group rule.
        return (FixtureMaskBits(a) & FixtureCategoryBits(b)) != 0 && (FixtureCategoryBits(a) & FixtureMaskBits(b)) != 0;
    }
};

// ---------------------------------------------------------------------------
// Making and tearing down

CPhysicsWorld::CPhysicsWorld(float scale, int updateSpeed)
    : m_scale(scale),
      m_updateSpeed(updateSpeed),
      m_iterations(kDefaultIterations),
      m_paused(false),
      m_pContacts(new ContactsStack()),
      m_pCurrentContact(nullptr),
      m_pWorld(new b2World(b2Vec2(0.0f, kDefaultGravityY))),
      m_pDebugRender(nullptr),
      m_pListener(nullptr),
      m_pFilter(nullptr),
      m_pParticleSystem(new CPhysicsParticleSystem(m_pWorld))
{
    // Init needs the library world and the particle system in place. Members are built in the
    // order the class declares them, so m_pWorld has to be declared ahead of m_pParticleSystem,
    // which is made from it.
    Init();
}

// Takes over the settings only: scale, update speed, iterations and gravity. Bodies, joints,
// particles and collision categories start empty, and the new world starts unpaused whatever the
// other one's state.
CPhysicsWorld::CPhysicsWorld(CPhysicsWorld* other) : CPhysicsWorld(other->m_scale, other->m_updateSpeed)
{
    m_iterations = other->m_iterations;
    m_pWorld->SetGravity(other->m_pWorld->GetGravity());
}

void CPhysicsWorld::Init()
{
    m_pListener = new CRunnerContactListener(this);
    m_pFilter = new CRunnerContactFilter();
    m_pDebugRender = new CPhysicsDebugRender(this);
    m_pWorld->SetContactListener(m_pListener);
    m_pWorld->SetContactFilter(m_pFilter);
    m_pWorld->SetDebugDraw(m_pDebugRender);
    // Forces last a whole game step, over all its sub-steps.
    m_pWorld->SetAutoClearForces(false);
    // Object -1 marks a slot as free, which is what AssignCollisionCategory searches for. Zero
    // bits and a zero mask accept nothing until pairs are entered.
    for (Category& c : m_categories) c = Category{-1, 0, 0};
    m_particleGroups.clear();
    m_pParticleSystem->SetListener(this);
    // An instance's body leaves with the instance from now on.
    g_ZTScriptRefHooks.releaseInstancePhysics = ReleaseInstancePhysics;
}

CPhysicsWorld::~CPhysicsWorld()
{
    // Groups go first, while the particle system that holds them still exists.
    DestroyParticleGroups();
    // Destroying a touching body makes the library report the end of its contacts, so the listener
    // is unhooked before it is freed and before the bodies go.
    m_pWorld->SetContactListener(nullptr);
    delete m_pListener;
    m_pListener = nullptr;
    DestroyBodies();
    DestroyJoints();
    // The particle system keeps a pointer to the library world and so must go before it. The debug
    // renderer and the filter are registered with that world and are freed after it.
    delete m_pParticleSystem;
    m_pParticleSystem = nullptr;
    delete m_particleGroupDef.shape;
    m_particleGroupDef.shape = nullptr;
    delete m_pWorld;
    m_pWorld = nullptr;
    delete m_pDebugRender;
    delete m_pFilter;
    delete m_pContacts;
}

void CPhysicsWorld::DestroyObjectOf(CInstance* inst)
{
    CPhysicsObject* object = inst->m_pPhysicsObject;
    inst->m_pPhysicsObject = nullptr;
    delete object;
}

void CPhysicsWorld::DestroyBodies()
{
    // Every body here belongs to an instance that is still alive: an instance's
    // body goes with it.
    for (b2Body* body = m_pWorld->GetBodyList(); body != nullptr;) {
        b2Body* next = body->GetNext();
        CInstance* inst = BodyInstance(body);
        // The object is deleted only when it owns this very body. A body whose instance does not
        // point back at it is left for the library world's own destructor.
        if (inst != nullptr && inst->m_pPhysicsObject != nullptr && inst->m_pPhysicsObject->m_pBody == body) {
            DestroyObjectOf(inst);
            // Deleting the object runs its whole tear-down, so the successor saved earlier is not
            // relied on and the walk starts again from the head. It still ends, because
            // DestroyObjectOf cleared the instance's link and the same instance cannot match
            // twice.
            next = m_pWorld->GetBodyList();
        }
        body = next;
    }
}

void CPhysicsWorld::DestroyJoints()
{
    for (b2Joint* joint = m_pWorld->GetJointList(); joint != nullptr;) {
        CPhysicsJoint* record = CPhysicsJointFactory::FindJoint(joint);
        // A joint with a record goes through the factory so that the record goes with it. One
        // without a record, or one the factory turns down, is removed from the library directly.
        if (record == nullptr || !CPhysicsJointFactory::DestroyJoint(this, static_cast<unsigned>(record->m_id)))
            m_pWorld->DestroyJoint(joint);
        // The walk always takes the head, so each pass has to remove that joint or the loop would
        // not end.
        joint = m_pWorld->GetJointList();
    }
}

void CPhysicsWorld::DestroyBody(CPhysicsObject* object) { delete object; }

bool CPhysicsWorld::DeleteJoint(int id) { return CPhysicsJointFactory::DestroyJoint(this, static_cast<unsigned>(id)); }

// Null means the scale is usable. Otherwise the text is the tail of a sentence that the caller
// begins with the number, as in "scale 0 is not greater than 0".
const char* PhysicsScaleFault(float scale)
{
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // together with zero and negative scales.
    if (!(scale > 0.0f)) return "is not greater than 0";
    // Lengths within kPhysicsLargest either side of the conversion then stay
    // within its square, far inside the float range; a scale outside these
    // bounds turns ordinary positions into infinities or zeros.
    constexpr float kLeast = 1.0f / kPhysicsLargest, kMost = kPhysicsLargest;
    // Infinity passes the first test and is caught here. The message spells the bounds out as
    // text, so it must be changed along with kPhysicsLargest.
    if (!(scale >= kLeast && scale <= kMost)) return "is outside 1e-09 to 1e+09";
    return nullptr;
}

// The caller owns the world returned, and must expect null for a scale that PhysicsScaleFault
// refuses.
CPhysicsWorld* PhysicsWorld_Create(float scale, int updateSpeed)
{
    if (const char* fault = PhysicsScaleFault(scale)) {
        dbg_csol->Output("Unable to create a physics world: the pixel-to-metre scale %g %s\n",
                         static_cast<double>(scale), fault);
        return nullptr;
    }
    return new CPhysicsWorld(scale, updateSpeed);
}

// ---------------------------------------------------------------------------
// Gravity and the check hook

void CPhysicsWorld::SetGravity(float gx, float gy)
{
    if (!PhysicsCheck(PhysicsIsSane(gx) && PhysicsIsSane(gy), L"gravity finite")) return;
    m_pWorld->SetGravity(b2Vec2(gx, gy));
    // The library does not apply gravity to sleeping bodies, so a new pull would leave them
    // hanging where they rest; hence dynamic bodies are woken. Zero gravity sets nothing in
    // motion, so sleepers may stay asleep. Static and kinematic bodies do not respond to gravity.
    if (gx == 0.0f && gy == 0.0f) return;
    for (b2Body* body = m_pWorld->GetBodyList(); body != nullptr; body = body->GetNext())
        if (body->GetType() == b2_dynamicBody) body->SetAwake(true);
}

void CPhysicsWorld::GetGravity(float& gx, float& gy) const
{
    gx = m_pWorld->GetGravity().x;
    gy = m_pWorld->GetGravity().y;
}

// Existing bodies keep their metres, so a change shows up as a move in pixels: a body at 10 m
// stands at 100 pixels with a scale of 0.1, and at 50 pixels after the next copy-back with 0.2.
bool CPhysicsWorld::SetPixelToMetreScale(float scale)
{
    if (PhysicsScaleFault(scale) != nullptr) return false;
    m_scale = scale;
    return true;
}

// Zero is accepted: Update then takes no steps but still clears forces, copies positions back and
// dispatches whatever contacts are waiting.
bool CPhysicsWorld::SetUpdateSpeed(int32_t stepsPerSecond)
{
    if (!PhysicsCheck(stepsPerSecond >= 0 && stepsPerSecond <= kMostUpdateSpeed,
                      L"update speed from 0 to 10000 steps a second"))
        return false;
    m_updateSpeed = stepsPerSecond;
    return true;
}

bool CPhysicsWorld::SetUpdateIterations(int32_t iterations)
{
    if (!PhysicsCheck(iterations >= 0 && iterations <= kMostIterations, L"update iterations from 0 to 1000"))
        return false;
    m_iterations = iterations;
    return true;
}

void CPhysicsWorld::SetDebugMode()
{
    s_checkHook = zantor_b2relassert;
    ms_debugTraceMsg[0] = '\0';
    s_traceMessages = true;
}

void CPhysicsWorld::SetTraceMsg(const char* text)
{
    // Until SetDebugMode has run, messages are dropped and the failed-check text carries an empty
    // trace. The flag and the buffer are shared by all physics worlds.
    if (!s_traceMessages || text == nullptr) return;
    std::strncpy(ms_debugTraceMsg, text, sizeof ms_debugTraceMsg - 1);
    // strncpy leaves out the terminator when the text fills the space, so it is set by hand;
    // longer messages are cut to 511 characters.
    ms_debugTraceMsg[sizeof ms_debugTraceMsg - 1] = '\0';
}

// ---------------------------------------------------------------------------
// The update

void CPhysicsWorld::Update(int roomSpeed, bool updatePaths)
{
    // Also guards the division and the remainder by roomSpeed below.
    if (roomSpeed <= 0) return;
    if (g_bProfile) g_Profiler.Push(6, 6);
    // Paths advance even while the physics is paused. They run ahead of PreProcess, so an instance
    // marked by an end-of-path event loses its body before the step, and the recorded previous
    // position already includes the path's move.
    if (updatePaths) UpdatePaths();
    if (!m_paused) {
        PreProcess();
        // Counted in whole steps: a float count stops going down past 2^24.
        // Speeds and iterations set around the setters (a room's own speed)
        // are bounded here too.
        const int speed = std::min(m_updateSpeed, kMostUpdateSpeed);
        const int iterations = std::clamp(m_iterations, 0, kMostIterations);
        if (speed > 0) {
            const float step = 1.0f / static_cast<float>(speed);
            auto subStep = [&](float dt) {
                // The one iteration count serves both the velocity and the position solver. The
                // particles follow the bodies within each sub-step because their solver works
                // against the bodies' new places.
                m_pWorld->Step(dt, iterations, iterations);
                m_pParticleSystem->Step(dt);
            };
            // Whole steps, then the part of one that is left.
            const int rest = speed % roomSpeed;
            for (int k = speed / roomSpeed; k > 0; --k) subStep(step);
            if (rest > 0) subStep(step * (static_cast<float>(rest) / static_cast<float>(roomSpeed)));
        }
        // Automatic clearing is off, so without this call the forces of each update would pile up
        // on those of the next.
        m_pWorld->ClearForces();
        TransferPhysicalPositions();
        // Events wait until here because the library world is locked during its callbacks and
        // scripts may add or remove bodies. Coming after the copy-back, they also see the
        // instances where the step left them.
        DispatchContactEvents();
    }
    if (g_bProfile) g_Profiler.Pop();
}

void CPhysicsWorld::UpdatePaths()
{
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    for (CInstance* inst = room->m_Active.m_pFirst; inst != nullptr;) {
        CInstance* next = inst->m_pNext;
        if (inst->m_pPathAndTimeline != nullptr && inst->m_pPathAndTimeline->m_pathIndex >= 0) {
            if (inst->Adapt_Path()) Perform_Event(inst, inst, EVENT_OTHER, EVENT_OTHER_END_OF_PATH);
            // Read after the event, whose script may have made or removed the physics object.
            CPhysicsObject* object = inst->m_pPhysicsObject;
            // A dynamic body belongs to the solver and is not moved by a path; the next copy-back
            // puts its instance back where the body is. For the other types the path's position is
            // passed on, turned from pixels to metres.
            if (object != nullptr && object->m_pBody->GetType() != b2_dynamicBody)
                object->SetPosition(inst->m_x * m_scale, inst->m_y * m_scale);
        }
        inst = next;
    }
}

void CPhysicsWorld::PreProcess()
{
    for (b2Body* body = m_pWorld->GetBodyList(); body != nullptr;) {
        b2Body* next = body->GetNext();
        CInstance* inst = BodyInstance(body);
        if (inst != nullptr && inst->m_pPhysicsObject != nullptr) {
            // A marked instance loses its body before the step, so it cannot push others or record
            // new contacts. The walk then restarts from the head; bodies already visited just
            // record the same position again.
            if ((inst->m_instFlags & INSTANCE_FLAG_MARKED) != 0) {
                DestroyObjectOf(inst);
                next = m_pWorld->GetBodyList();
            } else {
                // The position before this update's sub-steps, in metres.
                inst->m_pPhysicsObject->m_previousX = body->GetPosition().x;
                inst->m_pPhysicsObject->m_previousY = body->GetPosition().y;
            }
        }
        body = next;
    }
}

void CPhysicsWorld::ApplyVisualOffset(float angle, const b2Vec2& offset, b2Vec2& out)
{
    out = Rotated(angle, offset.x, offset.y);
}

void CPhysicsWorld::TransferPhysicalPositions()
{
    const float toPixels = 1.0f / m_scale;
    // Every body with an instance is copied, static and sleeping ones included, so a position
    // written straight into such an instance lasts only until the next update that is not paused.
    for (b2Body* body = m_pWorld->GetBodyList(); body != nullptr; body = body->GetNext()) {
        CInstance* inst = BodyInstance(body);
        if (inst == nullptr || inst->m_pPhysicsObject == nullptr) continue;
        const CPhysicsObject* object = inst->m_pPhysicsObject;
        const float a = body->GetAngle();
        const b2Vec2 offset = Rotated(a, object->m_visualOffsetX, object->m_visualOffsetY);
        const b2Vec2& p = body->GetPosition();
        // The visual offset is kept in pixels and is added after the conversion. With a scale of
        // 0.1, a body at 2 m and an offset of 5 give 25 pixels, the reverse of CreateNewBody,
        // where (25 - 5) * 0.1 = 2.
        inst->m_x = p.x * toPixels + offset.x;
        inst->m_y = p.y * toPixels + offset.y;
        // Body angles are radians and image angles are degrees turning the other way, so pi/2
        // becomes -90.
        inst->SetImageAngle(a * -180.0f / kPhysicsPi);
        // The position fields were written directly, so the bounding box and the collision
        // structures have to be told that they are out of date.
        inst->m_instFlags |= INSTANCE_FLAG_BBOX_DIRTY;
        CollisionMarkDirty(inst);
    }
}

// ---------------------------------------------------------------------------
// Contacts

void CPhysicsWorld::RegisterContactResult(b2Contact* contact) { m_pContacts->Push(contact); }

// Waiting records hold bare fixture pointers, so this has to run when a fixture goes. Clearing
// both pointers of a record, not just the one that matches, makes the dispatcher and the contact
// queries treat the whole pair as gone.
void CPhysicsWorld::InvalidateFixture(b2Fixture* fixture)
{
    auto invalidate = [fixture](ContactRecord& r) {
        if (r.fixtureA == fixture || r.fixtureB == fixture) r.fixtureA = r.fixtureB = nullptr;
    };
    for (int i = 0; i < m_pContacts->m_count; ++i) invalidate(m_pContacts->m_pRecords[i]);
    // The first instance's event may remove a fixture of the pair whose events
    // are running: the second's contact queries must not reach it.
    if (m_pCurrentContact != nullptr) invalidate(*m_pCurrentContact);
}

void CPhysicsWorld::DispatchContactEvents()
{
    while (ContactRecord* record = m_pContacts->Pop()) {
        if (record->fixtureA == nullptr || record->fixtureB == nullptr) continue;
        const b2Body* bodyA = record->fixtureA->GetBody();
        const b2Body* bodyB = record->fixtureB->GetBody();
        if (bodyA == nullptr || bodyB == nullptr) continue;
        CInstance* a = BodyInstance(bodyA);
        CInstance* b = BodyInstance(bodyB);
        if (a == nullptr || b == nullptr) continue;
        // Set for the duration of the two events, so that contact queries made by their scripts
        // find this pair, and cleared afterwards so that queries made elsewhere find none.
        m_pCurrentContact = record;
        // Tested once for the pair: if the first event destroys either instance, the second event
        // still runs.
        if ((a->m_instFlags & kSkipEvents) == 0 && (b->m_instFlags & kSkipEvents) == 0) {
            // Instances that an event destroys stay allocated until the step ends.
            Perform_Event(a, b, EVENT_COLLISION, b->m_ObjectIndex);
            Perform_Event(b, a, EVENT_COLLISION, a->m_ObjectIndex);
        }
        m_pCurrentContact = nullptr;
    }
}

// True only while a collision event runs, its fixtures still exist and inst is one of the two
// instances. The contact queries rest on this and otherwise answer 0 or false.
bool CPhysicsWorld::GetValidCollisionData(CInstance* inst)
{
    const ContactRecord* r = m_pCurrentContact;
    if (r == nullptr || r->fixtureA == nullptr || r->fixtureB == nullptr) return false;
    return BodyInstance(r->fixtureA->GetBody()) == inst || BodyInstance(r->fixtureB->GetBody()) == inst;
}

int CPhysicsWorld::GetCurrentContactPointCount(CInstance* inst)
{
    return GetValidCollisionData(inst) ? m_pCurrentContact->PointCount() : 0;
}

namespace {
// The manifold holding point i and the point's index inside it; false past the last point.
bool FindContactPoint(const ContactRecord* r, int i, int& manifold, int& point)
{
    if (i < 0) return false;
    int before = 0;
    for (int m = 0; m < r->manifoldCount; ++m) {
        const int n = r->manifolds[m].pointCount;
        // Points are numbered straight through the manifolds. With 2 points and then 1, index 2
        // fails 2 < 0 + 2, then passes 2 < 2 + 1 and gives manifold 1, point 0; index 3 finds
        // nothing.
        if (i < before + n) {
            manifold = m;
            point = i - before;
            return true;
        }
        before += n;
    }
    return false;
}
}  // namespace

bool CPhysicsWorld::GetCurrentContactPosition(CInstance* inst, int i, float& x, float& y)
{
    int m = 0, j = 0;
    if (!GetValidCollisionData(inst) || !FindContactPoint(m_pCurrentContact, i, m, j)) return false;
    const ContactWorldPoints& w = m_pCurrentContact->worldPoints[m];
    // World points are in metres, and dividing by the scale gives pixels. x and y are left
    // untouched when the query fails.
    x = (j == 0 ? w.point0X : w.point1X) / m_scale;
    y = (j == 0 ? w.point0Y : w.point1Y) / m_scale;
    return true;
}

bool CPhysicsWorld::GetCurrentContactNormal(CInstance* inst, int i, float& x, float& y)
{
    int m = 0, j = 0;
    if (!GetValidCollisionData(inst) || !FindContactPoint(m_pCurrentContact, i, m, j)) return false;
    // A direction, so it is not scaled. All points of one manifold share the same normal.
    x = m_pCurrentContact->worldPoints[m].normalX;
    y = m_pCurrentContact->worldPoints[m].normalY;
    return true;
}

// ---------------------------------------------------------------------------
// Overlap

bool CPhysicsWorld::TestOverlap(CInstance* a, CInstance* b, float x, float y, float angle)
{
    if (a->m_pPhysicsObject == nullptr || b->m_pPhysicsObject == nullptr) return false;
    const b2Body* bodyA = a->m_pPhysicsObject->m_pBody;
    const b2Body* bodyB = b->m_pPhysicsObject->m_pBody;
    if (bodyA->GetFixtureList() == nullptr || bodyB->GetFixtureList() == nullptr) return false;
    if (!PhysicsCheck(PhysicsIsSane(x) && PhysicsIsSane(y) && PhysicsIsSane(angle), L"overlap position finite"))
        return false;
    b2Transform placed;
    // Only a is tried at the given place, in metres and radians, without moving its body; b is
    // tested where its body stands.
    placed.Set(b2Vec2(x, y), angle);
    for (const b2Fixture* fa = bodyA->GetFixtureList(); fa != nullptr; fa = fa->GetNext())
        for (const b2Fixture* fb = bodyB->GetFixtureList(); fb != nullptr; fb = fb->GetNext())
            if (b2TestOverlap(fa->GetShape(), 0, fb->GetShape(), 0, placed, bodyB->GetTransform())) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Collision categories

int CPhysicsWorld::GetCollisionCategory(int object)
{
    // Object must be a real index, since -1 would match a free slot.
    for (int k = 0; k < kCategoryCount; ++k)
        if (m_categories[k].object == object) return k;
    return -1;
}

int CPhysicsWorld::AssignCollisionCategory(int object)
{
    const int existing = GetCollisionCategory(object);
    if (existing >= 0) return existing;
    for (int k = 0; k < kCategoryCount; ++k) {
        if (m_categories[k].object != -1) continue;
        // Each slot owns one bit: slot 3 gets 8. The mask stays 0 until BuildCollisionBits enters
        // the partners.
        m_categories[k] = Category{object, uint64_t(1) << k, 0};
        return k;
    }
    ZTError("Unable to assign a collision category for object %s.\nConsider using parenting to reduce collision "
            "overheads where possible.",
            Object_Name(object));
    return -1;
}

namespace {
// How many pairs of the collision list name the object (a pair with itself once).
int PairCountOf(int object)
{
    if (g_col_pairs == nullptr) return 0;
    int n = 0;
    for (int i = 0; i < g_col_pairs->m_curSize; ++i) {
        const auto& e = g_col_pairs->m_elements[i];
        // A zero hash marks an unused slot of the table.
        if (e.hash == 0) continue;
        // The key packs the pair's two object indices, one in each 32-bit half: 0x0000000300000007
        // is the pair 3 and 7.
        const int hi = static_cast<int>(static_cast<uint32_t>(e.k >> 32));
        const int lo = static_cast<int>(static_cast<uint32_t>(e.k));
        if (hi == object || lo == object) ++n;
    }
    return n;
}
}  // namespace

// Climbs the parents for as long as they appear in as many pairs as the object, so that a child
// which adds no pairs shares its ancestor's category and saves a slot. With counts of 3 for the
// object, 3 for its parent and 2 for the grandparent, the parent is the base.
int CPhysicsWorld::FindBaseObjectForCollisions(int object, int pairCount)
{
    int base = object;
    for (const CObjectHV* o = Object_Data(object); o != nullptr && o->m_pParent != nullptr;) {
        const CObjectHV* parent = o->m_pParent;
        if (PairCountOf(parent->m_ObjectIndex) != pairCount) break;
        base = parent->m_ObjectIndex;
        o = parent;
    }
    return base;
}

// Answers the object's category, or -1 when it has no collision pairs or no slot is left. It also
// widens the partners' masks, which fixtures already made do not see until
// UpdateInstantiatedShapesCollisionBits runs.
int CPhysicsWorld::BuildCollisionBits(int object)
{
    if (g_col_pairs == nullptr) return -1;
    // The list starts on the stack and moves to the heap, doubling, once 256 partners are
    // exceeded; only the heap copy may be deleted.
    int partners[256];
    int* list = partners;
    int capacity = 256, n = 0;
    for (int i = 0; i < g_col_pairs->m_curSize; ++i) {
        const auto& e = g_col_pairs->m_elements[i];
        if (e.hash == 0) continue;
        const int hi = static_cast<int>(static_cast<uint32_t>(e.k >> 32));
        const int lo = static_cast<int>(static_cast<uint32_t>(e.k));
        if (hi != object && lo != object) continue;
        if (n == capacity) {
            int* grown = new int[static_cast<size_t>(capacity) * 2];
            std::memcpy(grown, list, sizeof(int) * static_cast<size_t>(n));
            if (list != partners) delete[] list;
            list = grown;
            capacity *= 2;
        }
        // Keeps the other half of the pair; for a pair of the object with itself that is the
        // object.
        list[n++] = hi == object ? lo : hi;
    }
    int category = -1;
    if (n > 0) category = AssignCollisionCategory(FindBaseObjectForCollisions(object, n));
    if (category >= 0) {
        Category& own = m_categories[category];
        for (int p = 0; p < n; ++p)
            for (Category& other : m_categories) {
                // Both masks are set because the filter wants both sides to accept: slots 0 and 2
                // give own a mask bit of 4 and the partner one of 1. A partner without a slot yet
                // is passed over here, and enters both masks when its own bits are built.
                if (other.object != list[p]) continue;
                own.mask |= other.category;
                other.mask |= own.category;
            }
    }
    if (list != partners) delete[] list;
    return category;
}

uint32_t CPhysicsWorld::CategoryBits(int category) const
{
    // No category gives 0 bits, which the filter's mask test always refuses.
    return category >= 0 && category < kCategoryCount ? static_cast<uint32_t>(m_categories[category].category) : 0;
}

uint32_t CPhysicsWorld::MaskBits(int category) const
{
    return category >= 0 && category < kCategoryCount ? static_cast<uint32_t>(m_categories[category].mask) : 0;
}

void CPhysicsWorld::UpdateInstantiatedShapesCollisionBits()
{
    for (b2Body* body = m_pWorld->GetBodyList(); body != nullptr; body = body->GetNext()) {
        const CInstance* inst = BodyInstance(body);
        if (inst == nullptr || inst->m_pPhysicsObject == nullptr) continue;
        const int category = inst->m_pPhysicsObject->m_collisionCategory;
        if (category == -1) continue;
        const uint32_t bits = CategoryBits(category), mask = MaskBits(category);
        for (b2Fixture* f = body->GetFixtureList(); f != nullptr; f = f->GetNext()) {
            // Fixtures that are already right are skipped, which spares the library from filtering
            // their contacts again.
            if (FixtureCategoryBits(f) == bits && FixtureMaskBits(f) == mask) continue;
            SetFixtureBits(f, bits, mask);
            // Pairs the old mask refused are looked at again.
            f->Refilter();
        }
    }
}

// ---------------------------------------------------------------------------
// Binding a fixture

int CPhysicsWorld::CreateBody(CPhysicsFixture* fixture, CInstance* inst, float offsetX, float offsetY,
                              bool visualOffset)
{
    if (!fixture->Finalise(inst)) return -1;
    if (!fixture->HasShape()) {
        ZTError("No fixture shape data present for %s\n", Object_Name(inst->m_ObjectIndex));
        return -1;
    }
    b2FixtureDef* def = fixture->m_pFixtureDef;
    // The library asserts on what would reach a body unchecked.
    if (!PhysicsCheck(std::isfinite(def->density) && def->density >= 0.0f && def->density <= kPhysicsLargest,
                      L"b2IsValid(density) && density >= 0.0f") ||
        !PhysicsCheck(PhysicsIsSane(def->friction) && def->friction >= 0.0f, L"friction finite and not negative") ||
        !PhysicsCheck(PhysicsIsSane(def->restitution), L"restitution finite") ||
        !PhysicsCheck(PhysicsIsSane(fixture->m_linearDamping) && fixture->m_linearDamping >= 0.0f &&
                          PhysicsIsSane(fixture->m_angularDamping) && fixture->m_angularDamping >= 0.0f,
                      L"b2IsValid(bd->linearDamping) && bd->linearDamping >= 0.0f") ||
        !PhysicsCheck(PhysicsIsSane(offsetX * m_scale) && PhysicsIsSane(offsetY * m_scale), L"offset finite"))
        return -1;

    const int category = BuildCollisionBits(inst->m_ObjectIndex);
    // The reverse of the copy-back: an image angle of 90 degrees becomes about -1.5708 radians.
    const float angle = inst->m_imageAngle * -3.1415927f / 180.0f;
    if (!PhysicsCheck(PhysicsIsSane(angle), L"b2IsValid(bd->angle)")) return -1;

    if (inst->m_pPhysicsObject == nullptr)
        return CreateNewBody(fixture, inst, offsetX, offsetY, visualOffset, category, angle);

    CPhysicsObject* object = inst->m_pPhysicsObject;
    b2Body* body = object->m_pBody;
    // The first fixture decides the body's type, by density and the kinematic flag. Once a body
    // has fixtures it keeps its type, so a dense fixture does not turn a static body dynamic.
    const b2BodyType type = body->GetFixtureList() != nullptr
                                ? body->GetType()
                                : (def->density > 0.0f ? b2_dynamicBody
                                                       : (fixture->m_kinematic ? b2_kinematicBody : b2_staticBody));
    // An existing body already has its place, so the offset always moves the shape here;
    // visualOffset matters only when the body is made.
    const b2Vec2 shift = Rotated(angle, offsetX * m_scale, offsetY * m_scale);
    b2Fixture* made = nullptr;
    {
        // The library clones the shape in CreateFixture, so the fixture keeps the moved vertices
        // while the definition gets its own back at the end of this block.
        const MovedShape moved(def, shift);
        PhysicsMassChange change;
        change.added = def->shape;
        change.addedDensity = def->density;
        // Both checks need the shape at its offset, and they come before SetType and CreateFixture
        // so that a refusal leaves the body as it was.
        if (!PhysicsCheck(PhysicsShapeKeepsItsForm(def->shape), L"shape keeps its form at its offset") ||
            !PhysicsCheck(PhysicsMassResetIsSound(body, type, body->IsFixedRotation(), change), L"m_I > 0.0f"))
            return -1;
        if (type != body->GetType()) body->SetType(type);
        made = body->CreateFixture(def);
    }
    // The library looks for new pairs during a step, so bits set here are in place before the
    // filter first sees the fixture.
    SetFixtureBits(made, CategoryBits(category), MaskBits(category));
    return object->GetFixtureIndex(made);
}

int CPhysicsWorld::CreateNewBody(CPhysicsFixture* fixture, CInstance* inst, float offsetX, float offsetY,
                                 bool visualOffset, int category, float angle)
{
    b2FixtureDef* def = fixture->m_pFixtureDef;
    b2BodyDef bd;
    bd.type = def->density > 0.0f ? b2_dynamicBody : (fixture->m_kinematic ? b2_kinematicBody : b2_staticBody);
    bd.angle = angle;
    bd.linearDamping = fixture->m_linearDamping;
    bd.angularDamping = fixture->m_angularDamping;
    bd.allowSleep = true;
    bd.awake = fixture->m_awake;
    bd.fixedRotation = false;
    bd.bullet = false;
    bd.enabled = true;
    bd.gravityScale = 1.0f;
    bd.userData.pointer = reinterpret_cast<uintptr_t>(inst);
    b2Vec2 shift(0.0f, 0.0f);
    float visualX = 0.0f, visualY = 0.0f;
    if (visualOffset) {
        // The body is set back by the turned offset and the shape stays at the body's origin. For
        // an instance at 100 with an offset of 10, no rotation and a scale of 0.1, the body lies
        // at 9 m, and the copy-back gives 90 + 10 = 100 again.
        const b2Vec2 o = Rotated(angle, offsetX, offsetY);
        bd.position.Set((inst->m_x - o.x) * m_scale, (inst->m_y - o.y) * m_scale);
        visualX = offsetX;
        visualY = offsetY;
    } else {
        bd.position.Set(inst->m_x * m_scale, inst->m_y * m_scale);
        shift = Rotated(angle, offsetX * m_scale, offsetY * m_scale);
    }
    if (!PhysicsCheck(PhysicsIsSane(bd.position), L"bd->position.IsValid()")) return -1;
    b2Body* body = nullptr;
    b2Fixture* made = nullptr;
    {
        const MovedShape moved(def, shift);
        PhysicsMassChange change;
        change.added = def->shape;
        change.addedDensity = def->density;
        // There is no body yet, so null stands in for it. Checking before CreateBody means a
        // refusal leaves no body behind without an owner.
        if (!PhysicsCheck(PhysicsShapeKeepsItsForm(def->shape), L"shape keeps its form at its offset") ||
            !PhysicsCheck(PhysicsMassResetIsSound(nullptr, bd.type, false, change), L"m_I > 0.0f"))
            return -1;
        body = m_pWorld->CreateBody(&bd);
        made = body->CreateFixture(def);
    }
    SetFixtureBits(made, CategoryBits(category), MaskBits(category));
    auto* object = new CPhysicsObject(this, body, visualX, visualY, category);
    // Completes the two-way link begun by the body's user data. It must be set before the refresh
    // below, which skips instances without a physics object.
    inst->m_pPhysicsObject = object;
    const int index = object->GetFixtureIndex(made);
    // BuildCollisionBits may have widened the masks of partners whose fixtures already exist, and
    // this carries the change over to them.
    UpdateInstantiatedShapesCollisionBits();
    return index;
}

// ---------------------------------------------------------------------------
// The world view

uint32_t CPhysicsWorld::DebugDrawMask(unsigned flags)
{
    // Each script bit maps to one library bit: 5 asks for shapes and centres of mass. Other bits
    // are ignored here; 64 is handled by DebugRender itself.
    uint32_t mask = 0;
    if ((flags & 1) != 0) mask |= b2Draw::e_shapeBit;
    if ((flags & 2) != 0) mask |= b2Draw::e_jointBit;
    if ((flags & 4) != 0) mask |= b2Draw::e_centerOfMassBit;
    if ((flags & 8) != 0) mask |= b2Draw::e_aabbBit;
    return mask;
}

void CPhysicsWorld::DebugRender(unsigned flags)
{
    const uint32 mask = DebugDrawMask(flags);
    m_pDebugRender->SetFlags(mask);
    if (mask != 0) m_pWorld->DebugDraw();
    if ((flags & 64) != 0) {
        // Touching pairs, from the centre of one fixture's box to the other's.
        const b2Color colour(0.3f, 0.9f, 0.9f);
        for (b2Contact* c = m_pWorld->GetContactList(); c != nullptr; c = c->GetNext()) {
            // The library's contact list also holds pairs whose boxes overlap while the shapes are
            // still apart.
            if (!c->IsTouching()) continue;
            const b2Fixture* a = c->GetFixtureA();
            const b2Fixture* b = c->GetFixtureB();
            if (a->GetBody()->IsEnabled() && b->GetBody()->IsEnabled())
                m_pDebugRender->DrawSegment(a->GetAABB(c->GetChildIndexA()).GetCenter(),
                                            b->GetAABB(c->GetChildIndexB()).GetCenter(), colour);
        }
    }
    m_pDebugRender->SetFlags(0);
}
