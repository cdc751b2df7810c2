// Writer-made sequence and curve chunks read as the loader reads them: the
// image becomes the loaded game data, and the readers get its chunks.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Files/Runner/Runner_Form.h"
#include "gamedata/GameDataWriter.h"
#include "sequence_fixture.h"
#include "sequences/Sequence_Load.h"

namespace sequence_test {

inline gamedata::TrackKey KeyOf(int channel, int index)
{
    gamedata::TrackKey k;
    k.channel = channel;
    k.index = index;
    return k;
}

inline gamedata::SequenceKeyframe<gamedata::TrackKey> Frame(float key, std::vector<gamedata::TrackKey> channels,
                                                            float length = 1.0f, bool stretch = false)
{
    gamedata::SequenceKeyframe<gamedata::TrackKey> k;
    k.key = key;
    k.length = length;
    k.stretch = stretch;
    k.channels = std::move(channels);
    return k;
}

inline gamedata::SequenceTrack TrackOf(const char* type, std::vector<gamedata::SequenceKeyframe<gamedata::TrackKey>> keys)
{
    gamedata::SequenceTrack t;
    t.type = type;
    t.keyframes = std::move(keys);
    return t;
}

class ChunkTest : public SequenceTest {
protected:
    void TearDown() override
    {
        g_pWADBaseAddress = m_savedBase;
        g_pWADEndAddress = m_savedEnd;
        g_GameFileSize = m_savedSize;
        SequenceTest::TearDown();
    }

    // Builds the file and makes it the loaded image.
    void Build(gamedata::GameDataWriter& writer)
    {
        m_image = writer.Build();
        g_pWADBaseAddress = m_image.data();
        g_GameFileSize = static_cast<int32_t>(m_image.size());
        g_pWADEndAddress = m_image.data() + m_image.size();
    }

    // File offset of a chunk's data; 0 when the file has none.
    uint32_t ChunkAt(const char* tag, uint32_t* length = nullptr) const
    {
        for (size_t at = 8; at + 8 <= m_image.size();) {
            uint32_t size = 0;
            std::memcpy(&size, &m_image[at + 4], 4);
            if (std::memcmp(&m_image[at], tag, 4) == 0) {
                if (length != nullptr) *length = size;
                return static_cast<uint32_t>(at + 8);
            }
            at += 8 + size;
        }
        return 0;
    }

    uint32_t Word(uint32_t at) const
    {
        uint32_t v = 0;
        std::memcpy(&v, &m_image[at], 4);
        return v;
    }
    void Put(uint32_t at, uint32_t v) { std::memcpy(&m_image[at], &v, 4); }

    // Runs one chunk's reader over the image.
    bool Read(const char* tag, bool (*reader)(uint8_t*, uint32_t, uint8_t*))
    {
        uint32_t length = 0;
        const uint32_t at = ChunkAt(tag, &length);
        if (at == 0) return true;
        return reader(m_image.data() + at, length, m_image.data());
    }

    // The curve chunk first, then the sequences, as the file orders them.
    bool Load(gamedata::GameDataWriter& writer)
    {
        Build(writer);
        return Read("ACRV", AnimCurve_Load) && Read("SEQN", Sequence_Load);
    }

    CSequence* Sequence(int id) const { return g_SequenceManager.GetSequenceFromID(id); }

    std::vector<uint8_t> m_image;
    uint8_t* m_savedBase = g_pWADBaseAddress;
    uint8_t* m_savedEnd = g_pWADEndAddress;
    int32_t m_savedSize = g_GameFileSize;
};

// The key of a track's keyframe i on a channel, or null.
template <typename K> K* KeyAt(CSequenceBaseTrack* track, int keyframe, int channel)
{
    auto* store = static_cast<CKeyFrameStore<K*>*>(track->getKeyframeStore());
    if (store == nullptr || keyframe >= store->m_numKeyframes) return nullptr;
    auto* map = store->m_keyframes[keyframe]->m_pChannels;
    const int at = map->FindPositionCheckKey(channel);
    return at >= 0 ? map->m_elements[at].v : nullptr;
}

// Top-level tracks in file order (the list walks newest first).
inline std::vector<CSequenceBaseTrack*> FileOrder(CSequence* sequence)
{
    std::vector<CSequenceBaseTrack*> tracks;
    for (CSequenceBaseTrack* t = sequence->m_pFirstTrack; t != nullptr; t = t->m_pNext) tracks.push_back(t);
    return tracks;
}

}  // namespace sequence_test
