// The engine's 4x4 matrix, its 3-vector and the six-plane view frustum.
//
// A matrix is row-major and used with row vectors: a point (x, y, z, 1) is
// transformed as the row times the matrix, translation sits in elements 12 to
// 14, and a product a x b applies a first, then b. The same sixteen floats read
// column-major are the column-vector matrix, so they go to OpenGL untransposed.
// Builders are left-handed; rotations take degrees, the field of view radians.
#pragma once

#include <cstdint>

// Degrees to radians as the engine has always converted them.
constexpr float ZT_DEG_TO_RAD = 0.017453292f;

struct ztVector3 {
    float x, y, z;
};

struct ztMatrix {
    float m[16];

    // Element (row r, column c).
    float& operator()(int r, int c) { return m[4 * r + c]; }
    float operator()(int r, int c) const { return m[4 * r + c]; }

    void SetIdentity();
    // This matrix becomes a x b; both are read whole first, so this may be either.
    void Multiply(const ztMatrix& a, const ztMatrix& b);
    // Replaces this matrix by its inverse; false, unchanged, when the
    // determinant is exactly zero.
    bool Invert();

    // The output must not be an input.
    static void Multiply(ztMatrix& out, const ztMatrix& a, const ztMatrix& b);
    static void Transpose(ztMatrix& out, const ztMatrix& in);

    static void LookAtLH(ztMatrix& out, const ztVector3& eye, const ztVector3& target, const ztVector3& up);
    static void SetXRotation(ztMatrix& out, float degrees);
    static void SetYRotation(ztMatrix& out, float degrees);
    static void SetZRotation(ztMatrix& out, float degrees);
    // Normalises axis in place first. About +z it turns the other way from SetZRotation.
    static void CreateRotationAxis(ztMatrix& out, ztVector3& axis, float degrees);
    // Identity for a zero field of view or aspect, or near equal to far.
    static void PerspectiveFovLH(ztMatrix& out, float fovRadians, float aspect, float zn, float zf);
    // Identity for a zero width or height, or near equal to far.
    static void PerspectiveLH(ztMatrix& out, float width, float height, float zn, float zf);
    static void OrthoLH(ztMatrix& out, float width, float height, float zn, float zf);
};

// A point lies inside a plane (a, b, c, d) when a x + b y + c z + d >= 0.
struct ztPlane {
    float a, b, c, d;
};

struct ztFrustum {
    enum { Left, Right, Top, Bottom, Near, Far, PlaneCount };
    ztPlane planes[PlaneCount];

    // Planes of a view x projection matrix, normalised (a zero normal turns non-finite).
    void FromViewProjMat(const ztMatrix& viewProj);
    // True unless the sphere lies wholly outside one plane.
    bool IntersectsSphere(const ztVector3& centre, float radius) const;
};
