// The start-up passes around the loader: what they switch on and how they end.
#include "Platform/MemoryManager.h"
#include "Files/Code/RefString.h"
#include "loader_fixture.h"

namespace {

TEST_F(LoaderTest, EveryStartUpPassMarksThePoolsForUse)
{
    bucketsShouldInit = false;
    g_bGetResolution = true;
    ZTFree(g_pGameName);
    g_pGameName = nullptr;
    // Without a game the first pass ends the program, after marking the pools.
    EXPECT_THROW(BeginToEnd(), ProgramEnded);
    EXPECT_TRUE(bucketsShouldInit);
}

}  // namespace
