// 10,000 and 50,000 sprites of 32 x 32 pixels per frame, all from one
// texture page, at random places in an 800 x 600 frame: each frame is begun,
// cleared, drawn through the page-entry road sprites take, finished and read
// back (so the driver's work is counted). The "fps" counter is frames a
// second over 300 frames. Run with SDL_VIDEODRIVER=offscreen.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <png.h>

#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureDraw.h"
#include "Platform/MemoryManager.h"
#include "host/host_gl.h"

namespace {

constexpr int kWidth = 800, kHeight = 600;
constexpr int kPage = 256, kCell = 32, kCells = kPage / kCell;

// A 256 x 256 page of 64 cells of 32 x 32, each its own colour with a border.
std::vector<uint8_t> PagePNG()
{
    std::vector<uint8_t> rgba(size_t(kPage) * kPage * 4);
    for (int y = 0; y < kPage; ++y)
        for (int x = 0; x < kPage; ++x) {
            const int cell = (y / kCell) * kCells + x / kCell;
            const bool border = x % kCell == 0 || y % kCell == 0;
            uint8_t* p = &rgba[(size_t(y) * kPage + size_t(x)) * 4];
            p[0] = border ? 255 : uint8_t(cell * 4);
            p[1] = border ? 255 : uint8_t(255 - cell * 4);
            p[2] = uint8_t(cell * 37);
            p[3] = 255;
        }
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, kPage, kPage, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kPage; ++y) png_write_row(png, &rgba[size_t(y) * kPage * 4]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The device on a hidden 800 x 600 window, and the page with its 64 entries.
class Scene {
public:
    static Scene& Get()
    {
        static Scene scene;
        return scene;
    }
    bool ok = false;
    HostGLWindow* window = nullptr;
    std::vector<ZTTPageEntry> entries;

private:
    Scene()
    {
        window = Host_GL_OpenWindow("bench", kWidth, kHeight, false);
        if (window == nullptr) return;
        g_DeviceWidth = kWidth;
        g_DeviceHeight = kHeight;
        INITIALIZE_Graphics_Draw();
        if (!GR_D3D_Init(nullptr, kWidth, kHeight, 0)) return;
        const std::vector<uint8_t> png = PagePNG();
        auto* bytes = static_cast<uint8_t*>(MemoryManager::Alloc(png.size(), __FILE__, __LINE__, false));
        std::memcpy(bytes, png.data(), png.size());
        const int page = GR_Texture_Create_From_File(bytes, uint32_t(png.size()));
        for (int i = 0; i < kCells * kCells; ++i) {
            const int16_t x = int16_t(i % kCells * kCell), y = int16_t(i / kCells * kCell);
            entries.push_back({x, y, kCell, kCell, 0, 0, kCell, kCell, kCell, kCell, int16_t(page)});
        }
        ok = true;
    }
};

struct Sprite {
    float x, y;
    int entry;
};

std::vector<Sprite> Scatter(int count)
{
    std::vector<Sprite> sprites;
    uint32_t seed = 20240601;
    auto next = [&seed](int range) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % uint32_t(range));
    };
    for (int i = 0; i < count; ++i)
        sprites.push_back({float(next(kWidth - kCell)), float(next(kHeight - kCell)), next(kCells * kCells)});
    return sprites;
}

void Frame(Scene& scene, const std::vector<Sprite>& sprites)
{
    GR_D3D_Start_Frame();
    GR_Draw_Clear(0xFF000000);
    for (const Sprite& s : sprites)
        GR_Texture_Draw(&scene.entries[size_t(s.entry)], 0, 0, s.x, s.y, 1, 1, 0, 0xFFFFFF, 1);
    GR_D3D_Finish_Frame(true);
    Host_GL_Present(scene.window);
    // Reading a pixel waits for the frame to be drawn.
    benchmark::DoNotOptimize(GR_D3D_GetPixel(0, 0));
}

void BM_Sprites(benchmark::State& state)
{
    Scene& scene = Scene::Get();
    if (!scene.ok) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    const std::vector<Sprite> sprites = Scatter(int(state.range(0)));
    Frame(scene, sprites);
    for (auto _ : state) Frame(scene, sprites);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Sprites)->Arg(10000)->Arg(50000)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
