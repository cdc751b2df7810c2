// Effect definitions from arbitrary bytes. An input whose first byte is even
// is an image holding an "FEDS" chunk, read as the loader hands it over; an
// odd first byte makes the rest one JSON text for a definition. Every
// definition read is then looked up, and the table and every object are
// freed, so each input starts from the same state. Nothing may read or write
// outside the image, and bad JSON must end in the parse error, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Error.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Shader/EffectsManager.h"
#include "support/collector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20) || size < 1) return 0;
    g_fInhibitDefaultOutput = true;
    ZTErrorCapture capture;
    test_support::ResetCollector();
    if ((data[0] & 1) != 0) {
        const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
        EffectInfo info;
        info.SetupFromJson(text.c_str(), "fuzzed");
    } else {
        std::vector<uint8_t> image(data + 1, data + size);
        uint8_t* const savedBase = g_pWADBaseAddress;
        const int32_t savedSize = g_GameFileSize;
        g_pWADBaseAddress = image.data();
        g_GameFileSize = static_cast<int32_t>(image.size());
        for (size_t at = 8; at + 8 <= image.size();) {
            uint32_t length = 0;
            std::memcpy(&length, &image[at + 4], 4);
            if (length > image.size() - at - 8) break;
            if (std::memcmp(&image[at], "FEDS", 4) == 0) {
                EffectDefs_Load(&image[at + 8], length, image.data());
                break;
            }
            at += 8 + size_t{length};
        }
        g_pWADBaseAddress = savedBase;
        g_GameFileSize = savedSize;
    }
    // Definitions made from names alone, of both kinds.
    for (const char* name : {"blur", "effect_wobble", "_filter_glow"}) g_EffectsManager.GetEffectInfo(name);
    FINALIZE_EffectsManager();
    // Parsed definitions leave structs that hold arrays.
    test_support::FreeLeftoverObjectsAndValues();
    return 0;
}
