// The track-view report: its console lines, and records outside the file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Runner/Runner_Form.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "support/console_copy.h"

namespace {

// An image of a header word pair and one chunk: count, record offsets, then
// the records {frame rate, track count}; offsets count from the image start.
std::vector<uint8_t> Image(const std::vector<std::pair<int32_t, int32_t>>& records)
{
    std::vector<uint32_t> words = {0, 0, uint32_t(records.size())};
    const uint32_t first = uint32_t(words.size() + records.size()) * 4;
    for (size_t i = 0; i < records.size(); ++i) words.push_back(first + uint32_t(i) * 8);
    for (const auto& r : records) {
        words.push_back(uint32_t(r.first));
        words.push_back(uint32_t(r.second));
    }
    std::vector<uint8_t> image(words.size() * 4);
    std::memcpy(image.data(), words.data(), image.size());
    return image;
}

TEST(TrackView, ReportsEachEntryAndKeepsNothing)
{
    std::vector<uint8_t> image = Image({{30, 4}, {60, -1}});
    g_pWADBaseAddress = image.data();
    g_GameFileSize = int32_t(image.size());
    uint8_t* chunk = image.data() + 8;
    const auto length = uint32_t(image.size() - 8);
    {
        ConsoleCopy console;
        EXPECT_TRUE(TrackView_Load(chunk, length, image.data()));
        EXPECT_EQ(console.Text(),
                  "TrackView count : 2\n"
                  "TrackView frameRate : 30\nTrackView trackCount : 4\n"
                  "TrackView frameRate : 60\nTrackView trackCount : -1\n");
    }
    // A record offset past the chunk, and a count the chunk cannot hold.
    std::memcpy(image.data() + 16, "\xF0\xFF\x00\x00", 4);
    EXPECT_FALSE(TrackView_Load(chunk, length, image.data()));
    std::memcpy(image.data() + 8, "\xFF\xFF\xFF\x7F", 4);
    {
        ConsoleCopy console;
        EXPECT_FALSE(TrackView_Load(chunk, length, image.data()));
        EXPECT_EQ(console.Text(), "");
    }
    g_pWADBaseAddress = nullptr;
    g_GameFileSize = 0;
}

}  // namespace
