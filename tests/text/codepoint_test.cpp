/*
 * Checks Unicode property records and case mapping at chosen code points, comparing each lookup
 * with literal values. The expectations follow Unicode 8.0, so tables from a newer version would
 * fail the rows that must stay unassigned. Mappings stored as arrays pass through Sequence before
 * they are compared.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Files/Base/CodePoint.h"

namespace {

// Copies up to the -1 that ends a mapping. A null pointer also gives an empty vector, so a test
// for "no mapping" has to compare the pointer itself.
std::vector<int32_t> Sequence(const int32_t* s)
{
    std::vector<int32_t> out;
    for (; s && *s != -1; ++s) out.push_back(*s);
    return out;
}

}  // namespace

TEST(CodePoints, CategoriesAtSamplePoints)
{
    struct Case {
        int cp;
        int category;
    };
    const Case cases[] = {
        {0x41, CP_CATEGORY_LU}, {0x61, CP_CATEGORY_LL}, {0x30, CP_CATEGORY_ND}, {0x20, CP_CATEGORY_ZS},
        {0x3000, CP_CATEGORY_ZS}, {0x2028, CP_CATEGORY_ZL}, {0x2029, CP_CATEGORY_ZP}, {0x85, CP_CATEGORY_CC},
        {0xAD, CP_CATEGORY_CF}, {0x903, CP_CATEGORY_MC}, {0x301, CP_CATEGORY_MN}, {0x1F643, CP_CATEGORY_SO},
        {0x20AC, CP_CATEGORY_SC}, {0x01C5, CP_CATEGORY_LT}, {0x4E00, CP_CATEGORY_LO}, {0xAC00, CP_CATEGORY_LO},
        {0xD800, CP_CATEGORY_CS}, {0xE000, CP_CATEGORY_CO}, {0x10FFFD, CP_CATEGORY_CO},
        // Newer than 8.0: unassigned here.
        {0x1F6D1, CP_CATEGORY_CN}, {0x1F923, CP_CATEGORY_CN}, {0x9FD6, CP_CATEGORY_CN}, {0x1C90, CP_CATEGORY_CN},
        {0x0378, CP_CATEGORY_CN}, {0xFFFF, CP_CATEGORY_CN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8proc_get_property(c.cp)->category, c.category) << std::hex << c.cp;
    }
}

TEST(CodePoints, OutOfRangeValuesGiveTheUnassignedRecord)
{
    for (int cp : {-1, -5, 0x110000, 0x7FFFFFFF}) {
        const SCodePointProperty* p = utf8proc_get_property(cp);
        // Compares addresses: values outside 0 to 0x10FFFF share one record with the unassigned
        // 0x378, so the lookup gives them a readable record instead of null.
        EXPECT_EQ(p, utf8proc_get_property(0x378));
        EXPECT_EQ(p->category, 0);
        EXPECT_EQ(p->uppercase_mapping, -1);
        EXPECT_EQ(p->decomp_mapping, nullptr);
    }
}

TEST(CodePoints, CaseMappings)
{
    struct Case {
        int cp, upper, lower;
    };
    // 0xDF has no single capital and stays as it is. 0x1C5 is a titlecase letter, so it changes in
    // both directions, to 0x1C4 and 0x1C6.
    const Case cases[] = {
        {0x61, 0x41, 0x61}, {0x41, 0x41, 0x61}, {0xDF, 0xDF, 0xDF}, {0xE9, 0xC9, 0xE9}, {0x3C3, 0x3A3, 0x3C3},
        {0x1C5, 0x1C4, 0x1C6}, {0x13A0, 0x13A0, 0xAB70}, {0x31, 0x31, 0x31},
        // The Georgian capitals these would map to came after 8.0.
        {0x10D0, 0x10D0, 0x10D0},
        {-5, -5, -5}, {0x110000, 0x110000, 0x110000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cp);
        EXPECT_EQ(utf8_toupper(c.cp), c.upper);
        EXPECT_EQ(utf8_tolower(c.cp), c.lower);
    }
    // Titlecase can differ from uppercase: 0x1C6 has the capital 0x1C4 but the titlecase form
    // 0x1C5.
    EXPECT_EQ(utf8proc_get_property(0x1C6)->titlecase_mapping, 0x1C5);
    EXPECT_EQ(utf8proc_get_property(0x61)->titlecase_mapping, 0x41);
}

TEST(CodePoints, DecompositionAndFoldingSequences)
{
    const SCodePointProperty* aGrave = utf8proc_get_property(0xC0);
    EXPECT_EQ(Sequence(aGrave->decomp_mapping), (std::vector<int32_t>{0x41, 0x300}));
    // Type 0 marks a canonical decomposition; tagged ones are nonzero.
    EXPECT_EQ(aGrave->decomp_type, 0);
    EXPECT_GE(aGrave->comb1st_index, -1);
    EXPECT_GE(utf8proc_get_property(0x41)->comb1st_index, 0);
    EXPECT_GE(utf8proc_get_property(0x300)->comb2nd_index, 0);
    EXPECT_EQ(utf8proc_get_property(0x300)->combining_class, 230);

    // Folding may lengthen text, here one character to "ss", hence a sequence.
    EXPECT_EQ(Sequence(utf8proc_get_property(0xDF)->casefold_mapping), (std::vector<int32_t>{0x73, 0x73}));
    EXPECT_EQ(Sequence(utf8proc_get_property(0x41)->casefold_mapping), (std::vector<int32_t>{0x61}));
    EXPECT_EQ(utf8proc_get_property(0x61)->casefold_mapping, nullptr);

    // A compatibility decomposition keeps its tag.
    const SCodePointProperty* fi = utf8proc_get_property(0xFB01);
    EXPECT_EQ(Sequence(fi->decomp_mapping), (std::vector<int32_t>{0x66, 0x69}));
    EXPECT_EQ(fi->decomp_type, 16);
    EXPECT_EQ(utf8proc_get_property(0xB2)->decomp_type, 8);
}
