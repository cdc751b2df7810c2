// Measuring a panel's line of text, as layout and drawing do every frame: a
// line of Latin, Latin-1 and Greek text through the panels' glyph lookup,
// beside summing a fixed advance table over its bytes.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "macos/ZTPanel.h"

namespace {

const std::string kLine = "Saved the café's menu to slot three: λόγος, naïve, Grüße, déjà vu, 42 % done.";

void BM_PanelTextWidth(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(ZTPanel::textWidth(kLine));
    state.SetItemsProcessed(state.iterations() * int64_t(kLine.size()));
}
BENCHMARK(BM_PanelTextWidth);

void BM_ByteAdvanceTable(benchmark::State& state)
{
    std::array<int16_t, 256> advance{};
    for (size_t i = 0; i < advance.size(); ++i) advance[i] = int16_t(i & 0xC0) == 0x80 ? 0 : 9;
    for (auto _ : state) {
        double width = 0;
        for (const char* p = kLine.c_str(); *p != '\0'; ++p) width += advance[static_cast<unsigned char>(*p)];
        benchmark::DoNotOptimize(width);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kLine.size()));
}
BENCHMARK(BM_ByteAdvanceTable);

}  // namespace
