#include <gtest/gtest.h>

#include "project/Project_Tables.h"

TEST(ProjectTables, Placeholder) { EXPECT_EQ(g_HVLFuncs[0].pName, std::string("hvl_GlobalScript_scr_sum")); }
