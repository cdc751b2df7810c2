// Character properties of every Unicode code point, after the Unicode
// Character Database 8.0, in a generated two-stage table.
#pragma once

#include <cstdint>

// General categories; 0 is an unassigned code point.
enum ECodePointCategory : int16_t {
    CP_CATEGORY_CN = 0,
    CP_CATEGORY_LU, CP_CATEGORY_LL, CP_CATEGORY_LT, CP_CATEGORY_LM, CP_CATEGORY_LO,
    CP_CATEGORY_MN, CP_CATEGORY_MC, CP_CATEGORY_ME,
    CP_CATEGORY_ND, CP_CATEGORY_NL, CP_CATEGORY_NO,
    CP_CATEGORY_PC, CP_CATEGORY_PD, CP_CATEGORY_PS, CP_CATEGORY_PE, CP_CATEGORY_PI, CP_CATEGORY_PF,
    CP_CATEGORY_PO,
    CP_CATEGORY_SM, CP_CATEGORY_SC, CP_CATEGORY_SK, CP_CATEGORY_SO,
    CP_CATEGORY_ZS, CP_CATEGORY_ZL, CP_CATEGORY_ZP,
    CP_CATEGORY_CC, CP_CATEGORY_CF, CP_CATEGORY_CS, CP_CATEGORY_CO,
};

// One record per distinct combination of properties. Sequences are code
// points ended by -1; mappings and indices are -1 when absent.
struct SCodePointProperty {
    int16_t category;
    int16_t combining_class;
    int16_t bidi_class;              // 0 none, then L, LRE, LRO, R, AL, ... PDI in the standard's order
    int16_t decomp_type;             // 0 none or canonical, then font, noBreak, ... compat
    const int32_t* decomp_mapping;   // one level: U+00C0 gives U+0041 U+0300
    const int32_t* casefold_mapping; // full folding: U+00DF gives U+0073 U+0073
    int32_t uppercase_mapping;
    int32_t lowercase_mapping;
    int32_t titlecase_mapping;
    int32_t comb1st_index;           // position among the first characters of composing pairs
    int32_t comb2nd_index;           // position among their second characters
    uint32_t flags;                  // bit 0 bidi mirrored, bit 1 excluded from composition
};

// Record 0 holds the properties of unassigned code points.
extern const SCodePointProperty g_CodePointProperties[];
// Stage 1: per block of 256 code points, where its 256 record numbers start in stage 2.
extern const uint16_t g_CodePointStage1[0x110000 >> 8];
extern const uint16_t g_CodePointStage2[];

// The record of cp; any value outside 0 to 0x10FFFF gives record 0.
inline const SCodePointProperty* utf8proc_get_property(int cp)
{
    if (static_cast<uint32_t>(cp) >= 0x110000u) return &g_CodePointProperties[0];
    return &g_CodePointProperties[g_CodePointStage2[g_CodePointStage1[cp >> 8] + (cp & 0xFF)]];
}

// The simple case mappings; cp itself when there is none.
int utf8_toupper(int cp);
int utf8_tolower(int cp);
