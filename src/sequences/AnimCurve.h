// Animation curves: named sets of channels, each mapping a position in [0, 1]
// to a value through control points joined by lines, a centripetal
// Catmull-Rom spline or cubic Bezier segments. A channel samples its spline
// once into a cache of straight-line entries; a query is a bisection and one
// interpolation in that cache.
#pragma once

#include <cstdint>

#include "sequences/Sequence_Base.h"

struct RValue;
class CSequenceParameterTrack;

enum eAnimCurveType : int32_t {
    eAnimCurveType_Linear = 0,
    eAnimCurveType_CatmullRom = 1,
    eAnimCurveType_Bezier = 2,
};

struct CurveCachedPoint {
    float x;
    float y;
};

// A channel's cache holds up to two samples per iteration and point; far
// more than any curve needs, and it bounds what a file or a script can make
// it allocate.
constexpr uint64_t kMaxCurveSamples = uint64_t{1} << 20;

class CCurvePoint : public CSequenceBaseClass {
public:
    CCurvePoint();
    ~CCurvePoint() override = default;

    float m_posX;
    float m_value;
    // Handles are offsets from the point: "in" is used when the point ends a
    // segment, "out" when it starts one.
    float m_bezierInX;
    float m_bezierInY;
    float m_bezierOutX;
    float m_bezierOutY;
};

class CAnimCurveChannel : public CSequenceBaseClass {
public:
    CAnimCurveChannel();
    ~CAnimCurveChannel() override;

    bool Mark4GC(unsigned* bits, int numSlots) override;
    void UpdateDirtiness() override;

    float Evaluate(float x);
    // The cache, refreshed as Evaluate refreshes it, and its entry count.
    CurveCachedPoint** GetCachedPoints(int& count);
    // Whether the cache must be rebuilt; stamps the channel, never rebuilds.
    bool NeedsRegen();
    // Every caller passes (false, true, true). `closed` leaves the closing point out.
    void UpdateCachedPoints(bool closed, bool clampX, bool normalise);
    void ComputeCatmullRom(bool closed, bool clampX, bool normalise);
    void ComputeBezier();
    // The iterations a spline is sampled with: m_iterations, cut so that two
    // samples per iteration and point stay within kMaxCurveSamples (a file's
    // channel never is cut: its reader refuses more); at least one.
    int SampledIterations() const;
    CurveCachedPoint* AllocNewCachedPoint();
    // Empties the cache, so the next use regenerates it.
    void ScrubCachedPoints() { m_numCachedPoints = 0; }

    char* m_pName;
    int32_t m_curveType;
    int32_t m_iterations;
    int32_t m_numPoints;
    CCurvePoint** m_points;
    // Entries past m_numCachedPoints stay allocated and are reused by the
    // next regeneration; the channel frees them all when it dies.
    int32_t m_numCachedPoints;
    int32_t m_maxCachedPoints;
    CurveCachedPoint** m_cachedPoints;

private:
    void RefreshCache();
    void Regenerate();
    bool AnyPointDirtySince(int since);
};

class CAnimCurve : public CSequenceBaseClass {
public:
    CAnimCurve();
    ~CAnimCurve() override;

    bool Mark4GC(unsigned* bits, int numSlots) override;
    void Free(bool final) override;
    void PreFree() override;
    void UpdateDirtiness() override;

    // Appends one of a parameter track's points per cached entry of a curve
    // channel: x spread over [start, start + span], values scaled.
    void Evaluate(CSequenceParameterTrack* track, int curveChannel, int trackChannel, float start, float span,
                  float valueScale);

    // Slot in the curve table (the script id); -1 while unregistered.
    int32_t m_index;
    char* m_pName;
    int32_t m_numChannels;
    CAnimCurveChannel** m_channels;
    // 1 for curves of the game data file, which scripts cannot destroy.
    int32_t m_builtIn;

private:
    void LeaveCurveTable();
};

class CAnimCurveManager {
public:
    // Registers a new curve in the first free slot (the table doubles when
    // full); null when no slot is found.
    CAnimCurve* GetNewCurve();
    void FreeCurve(CAnimCurve* curve);
    CAnimCurve* GetCurveFromID(int id) const;
    CAnimCurve* GetCurveFromName(const char* name) const;
    bool IsLiveCurve(const CAnimCurve* curve) const;
    // Releases every curve and the table.
    void Clean();
    ~CAnimCurveManager() { Clean(); }

    // Empties the slot that holds the curve; false when no slot does.
    bool RemoveCurve(CAnimCurve* curve);
    // Releases a curve that just left the table: the collector frees it once
    // nothing references it, or it goes now when the collector is off.
    static void ReleaseCurve(CAnimCurve* curve);

    int32_t m_numCurves;
    int32_t m_maxCurves;
    CAnimCurve** m_curves;
};

// A plain global, zero at program start.
extern CAnimCurveManager g_AnimCurveManager;
// The number of curves read from the game data file.
extern int32_t g_CurrAnimCurveID;

// Catmull-Rom generation's scratch buffer: shared by every channel, only grows.
extern CurveCachedPoint* g_ScratchPoints;
extern int32_t g_MaxScratchPoints;
extern int32_t g_NumScratchPoints;
void _AllocScratchPoints(int n);

double CatmullRomTime(double t, float x0, float y0, float x1, float y1, float alpha);

// An animation-curve object, or a registered curve by numeric id; strings are not names here.
CAnimCurve* GetCurveFromRValue(RValue& value);
