// Sequence objects under the running collector: what a sequence holds stays
// alive while the sequence does, and goes with it, cycles included.
#include <vector>

#include "collector/collector_fixture.h"
#include "sequence_fixture.h"

namespace sequence_test {
namespace {

class SequenceCollectorTest : public CollectorTest {
protected:
    void SetUp() override
    {
        CollectorTest::SetUp();
        m_tracksAtStart = g_SequenceManager.m_tracks.m_numUsed;
        // The engine's root of prototypes and registered curves, as the loader makes it.
        g_NewObjGCgen = GC_NUM_GENERATIONS - 1;
        g_pGCObjectContainer = new GCObjectContainer();
        g_NewObjGCgen = 0;
        g_GCGens[GC_NUM_GENERATIONS - 1].AddRoot(g_pGCObjectContainer);
    }

    void TearDown() override
    {
        g_AnimCurveManager.Clean();
        ForgetSequenceTable();
        CollectorTest::TearDown();
        ForgetPrototypes();
        EXPECT_EQ(g_SequenceManager.m_tracks.m_numUsed, m_tracksAtStart);
    }

    static bool InSlotTable(const ZTObjectBase* object)
    {
        for (int i = 0; i < g_slotObjects.m_capacity; ++i)
            if (g_slotObjects.m_slots[i] == object) return true;
        return false;
    }

    int m_tracksAtStart = 0;
};

TEST_F(SequenceCollectorTest, ASequenceKeepsItsPartsAliveAndTakesThemWithIt)
{
    auto* sequence = new CSequence();
    Store(m_root, "seq", ObjectValue(sequence));

    // A parent and its sub-track reference each other.
    auto* parent = new CSequenceGroupTrack();
    auto* child = new CSequenceRealTrack();
    parent->AddTrack(child);
    sequence->AddTrack(parent);
    // The child owns a registered curve, and its key embeds another.
    CAnimCurve* owned = g_AnimCurveManager.GetNewCurve();
    child->AddCurve(owned);
    auto* embedded = new CAnimCurve();
    auto* channel = new CAnimCurveChannel();
    embedded->m_numChannels = 1;
    embedded->m_channels = static_cast<CAnimCurveChannel**>(MemoryManager::Alloc(sizeof(void*), __FILE__, __LINE__, true));
    embedded->m_channels[0] = channel;
    channel->m_numPoints = 1;
    channel->m_points = static_cast<CCurvePoint**>(MemoryManager::Alloc(sizeof(void*), __FILE__, __LINE__, true));
    channel->m_points[0] = new CCurvePoint();
    auto* realKey = KeyOnChannel<CRealTrackKey>(0);
    realKey->SetCurve(embedded);
    child->m_pKeyframeStore->AddKeyframe(0, 10, false, false, ChannelsOf<CRealTrackKey>({realKey}));
    // A track linked to the child reaches the child's store through the link.
    auto* linked = new CSequenceRealTrack();
    linked->AddTag(new TagLink(child->m_id));
    sequence->AddTrack(linked);
    // A broadcast message.
    auto* message = KeyOnChannel<CMessageEventKey>(0);
    sequence->m_pMessageEventKeyframes->AddKeyframe(3, 0, false, false, ChannelsOf<CMessageEventKey>({message}));

    const std::vector<ZTObjectBase*> parts = {
        sequence, parent, child, owned, embedded, channel, channel->m_points[0], realKey,
        child->m_pKeyframeStore, child->m_pKeyframeStore->m_keyframes[0], linked, linked->m_pKeyframeStore, message,
        sequence->m_pMessageEventKeyframes, sequence->m_pMessageEventKeyframes->m_keyframes[0],
        sequence->m_pMomentKeyframes};
    const int trackIds[] = {parent->m_id, child->m_id, linked->m_id};

    DoGenerationalGC(GC_NUM_GENERATIONS - 1);
    for (size_t i = 0; i < parts.size(); ++i) EXPECT_TRUE(InSlotTable(parts[i])) << "part " << i;
    EXPECT_TRUE(g_AnimCurveManager.IsLiveCurve(owned));

    RValue nothing = MakeValue(VALUE_UNDEFINED);
    m_root->Add("seq", nothing, 0);
    // The first collection frees the tracks, whose release takes the owned
    // curve out of the table; the next one frees the curve.
    DoGenerationalGC(GC_NUM_GENERATIONS - 1);
    EXPECT_FALSE(g_AnimCurveManager.IsLiveCurve(owned));
    for (int id : trackIds) EXPECT_EQ(g_SequenceManager.GetTrackFromID(id), nullptr);
    DoGenerationalGC(GC_NUM_GENERATIONS - 1);
    for (size_t i = 0; i < parts.size(); ++i) EXPECT_FALSE(InSlotTable(parts[i])) << "part " << i;
    EXPECT_EQ(g_AnimCurveManager.m_numCurves, 0);
}

TEST_F(SequenceCollectorTest, ARegisteredCurveLivesWhileItIsInTheTable)
{
    CAnimCurve* curve = g_AnimCurveManager.GetNewCurve();
    DoGenerationalGC(GC_NUM_GENERATIONS - 1);
    EXPECT_TRUE(InSlotTable(curve));
    g_AnimCurveManager.FreeCurve(curve);
    DoGenerationalGC(GC_NUM_GENERATIONS - 1);
    EXPECT_FALSE(InSlotTable(curve));
}

// The shut-down finalises the tables first and collects afterwards: what the
// tables held must then be unreachable, or every game end keeps its assets.
TEST_F(SequenceCollectorTest, TheTablesFinaliserLeavesTheirEntriesToTheCollection)
{
    CSequence* sequence = g_SequenceManager.GetNewSequence();
    auto* track = new CSequenceRealTrack();
    sequence->AddTrack(track);
    CAnimCurve* curve = g_AnimCurveManager.GetNewCurve();
    const std::vector<ZTObjectBase*> parts = {sequence, track, curve};
    DoGenerationalGC(GC_NUM_GENERATIONS - 1);
    for (size_t i = 0; i < parts.size(); ++i) EXPECT_TRUE(InSlotTable(parts[i])) << "part " << i;

    FINALIZE_Sequence_Main();
    EXPECT_EQ(g_SequenceManager.GetSequenceFromID(0), nullptr);
    EXPECT_EQ(g_AnimCurveManager.m_numCurves, 0);
    DoFullGC();
    for (size_t i = 0; i < parts.size(); ++i) EXPECT_FALSE(InSlotTable(parts[i])) << "part " << i;
}

}  // namespace
}  // namespace sequence_test
