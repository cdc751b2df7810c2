// The panels' text: measuring a line of Latin, Latin-1 and Greek through the
// panels' glyph lookup, beside summing a fixed advance table over its bytes;
// a character no installed font has, among 400 font files that cover its
// page beside 20; and a message of 10 MB of combining marks, which never
// advance the pen, shown and painted beside one of 10 MB of letters.
#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "macos/Mac_Panels.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "macos/ZTPanel.h"
#include "macos/ZTPanelGlyphs.h"
#include "panels/font_folders.h"
#include "shell/view_window.h"
#include "support/temp_folder.h"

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

// range(0) font files, each a link to DejaVu Sans Bold; each turn looks up a
// character none of them has, once their pages are known. More characters
// than the glyph cache holds, so that each turn's is not held.
void BM_MissingCharacterAmongFontFiles(benchmark::State& state)
{
    if (!std::filesystem::exists(panel_fonts::kDejaVuBold)) return state.SkipWithError("DejaVu Sans Bold is missing");
    const std::vector<uint32_t> missing = panel_fonts::MissingCharacters(4 * ZTPanelGlyphs_CacheCapacity());
    TempFolder home;
    std::filesystem::create_directories(home / "fonts");
    for (int64_t i = 0; i < state.range(0); ++i)
        std::filesystem::create_symlink(panel_fonts::kDejaVuBold, home / ("fonts/copy" + std::to_string(i) + ".ttf"));
    panel_fonts::FontFolders folders(home.path());
    ZTPanelGlyphs_Find(0x0378);
    size_t next = 0;
    for (auto _ : state) {
        ZTPanelGlyphs_BeginFrame();
        benchmark::DoNotOptimize(ZTPanelGlyphs_Find(missing[next++ % missing.size()]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MissingCharacterAmongFontFiles)->ArgName("files")->Arg(20)->Arg(400);

// A message of 10 MB shown in a 320 x 240 window and answered by OK: laid
// out and painted once a turn.
void BM_MessageOfTenMegabytes(benchmark::State& state, const char* character)
{
    static std::unique_ptr<ZTGLView> view;
    static Mac_RunnerAppDelegate delegate;
    if (view == nullptr) {
        view = std::make_unique<ZTGLView>();
        if (!shell_test::OpenViewWindow(*view, 320, 240)) return state.SkipWithError("no OpenGL window");
        delegate.window = view->getContext();
        delegate.glView = delegate.view = view.get();
    }
    macRunnerDelegate = &delegate;
    std::string text;
    while (text.size() < (10u << 20)) text += character;
    for (auto _ : state) {
        ZTPanel_SetScript({{ZTPanelStep::kPress, "OK", ""}});
        showMessage("Dose", text.c_str(), -1);
        Mac_ServePanels();
    }
    macRunnerDelegate = nullptr;
    state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}
BENCHMARK_CAPTURE(BM_MessageOfTenMegabytes, letters, "x")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MessageOfTenMegabytes, combining_marks, "\u0301")->Unit(benchmark::kMillisecond);

}  // namespace
