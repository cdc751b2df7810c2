/*
 * Checks that kind-set membership rejects the unset kind and any word carrying a mark bit.
 */
#include <gtest/gtest.h>

#include "Files/Code/RValue.h"

TEST(ValueLayout, KindSetsIgnoreUnsetAndMarkedWords)
{
    EXPECT_TRUE(KindInSet(VALUE_STRING, KIND_MASK_REFERENCE));
    EXPECT_FALSE(KindInSet(VALUE_UNSET, KIND_MASK_REFERENCE));
    EXPECT_FALSE(KindInSet(KIND_MARK_DS_MAP | VALUE_REAL, KIND_MASK_NUMERIC));
}
