/*
 * Checks that nested error captures each collect only the messages raised while they are
 * innermost, and that suppression stays on until the outermost one ends.
 */
#include <gtest/gtest.h>

#include "Files/Code/Code_Error.h"

TEST(ErrorCapture, RecordsFormattedMessagesAndRestoresSuppression)
{
    ASSERT_FALSE(g_fSuppressErrors);
    {
        ZTErrorCapture outer;
        {
            ZTErrorCapture inner;
            ZTError("bad %s %d", "thing", 7);
            ASSERT_EQ(inner.messages().size(), 1u);
            EXPECT_EQ(inner.messages()[0], "bad thing 7");
        }
        // The inner capture restores the value it found, still true here.
        EXPECT_TRUE(g_fSuppressErrors);
        EXPECT_TRUE(outer.messages().empty());
        ZTError("second");
        ASSERT_EQ(outer.messages().size(), 1u);
        outer.clear();
        EXPECT_TRUE(outer.messages().empty());
    }
    EXPECT_FALSE(g_fSuppressErrors);
}
