// Precise collision tests between two overlapping 64 x 64 masks, unrotated
// and with one sprite turned by 30 degrees, beside a plain loop over the same
// bits. The second mask is clear, so every test visits the whole overlap.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int kSize = 64;
constexpr float kTurn = 30.0f;
// Where the second sprite stands: its origin is its centre.
constexpr float kOtherX = 48.0f, kOtherY = 48.0f;

// A 64 x 64 sprite with a mask of its own: solid, or clear throughout.
std::unique_ptr<CSprite> MaskedSprite(bool solid, int origin)
{
    auto s = std::make_unique<CSprite>();
    s->m_width = s->m_height = kSize;
    s->m_xOrigin = s->m_yOrigin = origin;
    s->m_numFrames = s->m_numBitmaps = 1;
    s->i_bitmaps = static_cast<CBitmap32**>(MemoryManager::Alloc(sizeof(CBitmap32*), __FILE__, __LINE__, true));
    s->i_bitmaps[0] = new CBitmap32(kSize, kSize, 0);
    std::memset(s->i_bitmaps[0]->m_pPixels, solid ? 0xFF : 0, size_t(kSize) * kSize * 4);
    s->InitLocalTPE();
    s->ComputeMask(true, BBOX_MODE_MANUAL, {0, 0, kSize - 1, kSize - 1}, MASK_KIND_PRECISE, 0);
    return s;
}

struct Pair {
    std::unique_ptr<CSprite> a = MaskedSprite(true, 0);
    std::unique_ptr<CSprite> b = MaskedSprite(false, kSize / 2);
    tagZTRECT boxA{0, 0, kSize, kSize};
    tagZTRECT boxB;
    float angle;

    explicit Pair(float turn) : angle(turn)
    {
        // The turned square's bounds about its centre.
        const float r = float(kSize) / 2 * (std::fabs(std::cos(turn * 3.14159265f / 180)) +
                                            std::fabs(std::sin(turn * 3.14159265f / 180)));
        boxB = {kOtherX - r, kOtherY - r, kOtherX + r, kOtherY + r};
    }
};

void BM_PreciseCollision(benchmark::State& state, float turn)
{
    MemoryManager::Init();
    Pair p(turn);
    for (auto _ : state) {
        const bool hit = p.a->PreciseCollision(0, &p.boxA, 0, 0, 1, 1, 0, p.b.get(), 0, &p.boxB, kOtherX, kOtherY, 1, 1,
                                               p.angle);
        benchmark::DoNotOptimize(hit);
    }
    state.SetItemsProcessed(state.iterations());
}

// The same test written plainly: pixel centres of the overlap, each mapped
// into both frames and looked up in both masks.
bool PlainOverlap(const Pair& p)
{
    const uint8_t* ma = p.a->GetMaskData(0);
    const uint8_t* mb = p.b->GetMaskData(0);
    const int rowBytes = (kSize + 7) / 8;
    const float l = std::fmax(p.boxA.left, p.boxB.left), r = std::fmin(p.boxA.right, p.boxB.right);
    const float t = std::fmax(p.boxA.top, p.boxB.top), b = std::fmin(p.boxA.bottom, p.boxB.bottom);
    const float c = std::cos(p.angle * 3.14159265f / 180), s = std::sin(p.angle * 3.14159265f / 180);
    const float ob = float(kSize / 2);
    for (float y = std::floor(t) + 0.5f; y < std::ceil(b); y += 1) {
        for (float x = std::floor(l) + 0.5f; x < std::ceil(r); x += 1) {
            const int ax = int(x), ay = int(y);
            if (ax < 0 || ay < 0 || ax >= kSize || ay >= kSize) continue;
            if ((ma[ay * rowBytes + ax / 8] & (0x80 >> (ax & 7))) == 0) continue;
            const float dx = x - kOtherX, dy = y - kOtherY;
            const float bx = ob + c * dx - s * dy, by = ob + c * dy + s * dx;
            if (bx < 0 || by < 0 || bx >= kSize || by >= kSize) continue;
            const int ix = int(bx), iy = int(by);
            if ((mb[iy * rowBytes + ix / 8] & (0x80 >> (ix & 7))) != 0) return true;
        }
    }
    return false;
}

void BM_PlainLoop(benchmark::State& state, float turn)
{
    MemoryManager::Init();
    Pair p(turn);
    for (auto _ : state) benchmark::DoNotOptimize(PlainOverlap(p));
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(BM_PreciseCollision, unrotated, 0.0f);
BENCHMARK_CAPTURE(BM_PlainLoop, unrotated, 0.0f);
BENCHMARK_CAPTURE(BM_PreciseCollision, rotated30, kTurn);
BENCHMARK_CAPTURE(BM_PlainLoop, rotated30, kTurn);

}  // namespace
