// Reads arbitrary bytes as "hiscore.dat": the table is either taken or kept,
// every name stays within 256 bytes and nothing reads past the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Files/Run/Run_Score.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool cleared = (HighScore_Clear(), true);
    (void)cleared;
    if (size > (1u << 20)) return 0;
    HighScore_Deserialise(data, static_cast<int>(size));
    for (const ZTHiScore& entry : g_hiScores)
        if (entry.m_pName != nullptr && std::strlen(entry.m_pName) > size_t(kHiScoreMaxName)) std::abort();
    return 0;
}
