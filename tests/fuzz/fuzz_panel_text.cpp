// Reads arbitrary bytes as a panel's text: each step of the decoder moves one
// to four bytes and never past the terminating zero, a character it returns
// is a scalar value its bytes spell in their shortest form, and measuring the
// text sums the glyphs of those characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "macos/ZTPanel.h"
#include "macos/ZTPanelGlyphs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) return 0;
    // A heap copy of exactly the bytes and their zero, so that a read past it is caught.
    char* text = static_cast<char*>(std::malloc(size + 1));
    std::memcpy(text, data, size);
    text[size] = '\0';
    const char* const end = text + std::strlen(text);
    double width = 0;
    for (const char* p = text; *p != '\0';) {
        const char* before = p;
        const uint32_t c = ZTPanelGlyphs_NextCodePoint(p);
        const ptrdiff_t step = p - before;
        if (step < 1 || step > 4 || p > end) std::abort();
        if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) std::abort();
        const int expected = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (c != ZT_PANEL_REPLACEMENT && step != expected) std::abort();
        width += ZTPanelGlyphs_Find(c).shift;
    }
    if (ZTPanel::textWidth(std::string(text)) != width) std::abort();
    std::free(text);
    return 0;
}
