// A path: control points that instances follow by relative position. The
// computed points (the control points themselves, or a subdivided smooth
// curve through them) carry the distance travelled up to each; every change
// of the control points, kind, closed flag or precision recomputes them
// before it returns.
#pragma once

#include <cstdint>

class CWadChunk;

// A control point: room pixels, and the speed factor in percent.
struct ZTPathPoint {
    float x;
    float y;
    float speed;
};

// A computed point with l, the distance along the computed polyline from the first one.
struct ZTPathIntPoint {
    float x;
    float y;
    float speed;
    float l;
};

// The point GetPoint gives for an index out of range; never written.
extern const ZTPathPoint g_wayPoint;

class CPath {
public:
    static constexpr int MAX_PRECISION = 8;

    CPath() = default;
    ~CPath() { Clear(); }
    CPath(const CPath&) = delete;
    CPath& operator=(const CPath&) = delete;
    // Clears and deletes the path.
    void Free();

    void AddPoint(float x, float y, float speed);
    // For 0 <= index <= count; any other index is ignored.
    void InsertPoint(int index, float x, float y, float speed);
    // For 0 <= index < count; any other index is ignored.
    void ChangePoint(int index, float x, float y, float speed);
    void DeletePoint(int index);
    // The control points replaced by count points, then recomputed once.
    void SetPoints(const ZTPathPoint* points, int count);
    // Releases both point lists; kind, closed flag and precision stay.
    void Clear();

    const ZTPathPoint& GetPoint(int index) const;
    int GetCount() const { return m_count; }
    int GetKind() const { return m_kind; }
    bool GetClosed() const { return m_closed; }
    int GetPrecision() const { return m_precision; }
    float GetPathLength() const { return m_length; }
    int GetInternalCount() const { return m_intCount; }
    const ZTPathIntPoint* GetInternalPoints() const { return m_pIntPoints; }

    // 0 or 1; anything else stores 0.
    void SetKind(int kind);
    void SetClosed(bool closed);
    // Clamped to 0 .. MAX_PRECISION.
    void SetPrecision(int precision);

    void Assign(const CPath* source);
    // other's control points after this path's; other may be this path.
    void Append(const CPath* other);
    void Reverse();
    void Shift(float dx, float dy);
    // The centre of the control points' bounding box; (0, 0) without points.
    void Center(float& x, float& y) const;
    void Mirror();
    void Flip();
    void Rotate(float degrees);
    void Scale(float sx, float sy);

    // The point at relative position t (clamped to 0 .. 1) along the computed
    // points; (0, 0) with speed 100 when there are none.
    void GetPosition(float t, float& x, float& y, float& speed) const;
    float XPosition(float t) const;
    float YPosition(float t) const;
    float Speed(float t) const;

    // One line strip through the batcher in the draw colour: at its own
    // coordinates when absolute, else moved so that it starts at (x, y).
    void Draw(float x, float y, bool absolute) const;

    // Fills the path from the record at file offset record of the chunk;
    // false, leaving the path empty, when the record does not fit the chunk.
    bool LoadFromChunk(const CWadChunk& chunk, uint32_t record);

    void ComputeInternal();
    void ComputeLinear();
    void ComputeCurved();
    void HandlePiece(int depth, float x1, float y1, float s1, float x2, float y2, float s2, float x3, float y3,
                     float s3);
    void AddInternalPoint(float x, float y, float speed);
    void ComputeLength();

private:
    // Room for count control points (grown to count + 5).
    void ReserveControl(int count);
    // The control points replaced by count points (storage sized to exactly count).
    void SetControl(const ZTPathPoint* points, int count);
    // Moves every control point about the centre through change, then recomputes.
    template <typename F> void AboutCentre(F change);

    int m_pointsCapacity = 0;
    ZTPathPoint* m_pPoints = nullptr;
    int m_intCapacity = 0;
    ZTPathIntPoint* m_pIntPoints = nullptr;
    int m_count = 0;
    int m_kind = 0;  // 0 straight, 1 smooth
    bool m_closed = true;
    int m_precision = 4;
    int m_intCount = 0;
    float m_length = 0.0f;
};
