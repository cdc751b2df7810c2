/*
 * Builds view, projection and rotation matrices, combines and inverts them, and tests spheres
 * against the volume a camera sees. LookAtLH gives the view and one of the three projection
 * builders the projection; a product with the view first can go to FromViewProjMat, whose planes
 * IntersectsSphere then reads. FromViewProjMat must therefore run before the first sphere test.
 * All three projections map depth to 0 at the near plane and 1 at the far plane, and the plane
 * extraction relies on that range. No state is kept between calls outside the objects passed in.
 */
#include "Files/Graphics/Graphics_Matrix.h"

#include <cmath>
#include <cstring>

namespace {

void Zero(ztMatrix& out) { std::memset(out.m, 0, sizeof(out.m)); }

ztVector3 Sub(const ztVector3& a, const ztVector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(const ztVector3& a, const ztVector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Order matters: swapping the arguments negates the result. With x, y and z as the axes, x cross y
// gives z.
ztVector3 Cross(const ztVector3& a, const ztVector3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Unguarded: a zero vector turns non-finite, as every caller expects.
ztVector3 Normalise(const ztVector3& v)
{
    const float inv = 1.0f / std::sqrt(Dot(v, v));
    return {v.x * inv, v.y * inv, v.z * inv};
}

}  // namespace

void ztMatrix::SetIdentity()
{
    Zero(*this);
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

void ztMatrix::Multiply(const ztMatrix& a, const ztMatrix& b)
{
    // Row by row: each output row is a weighted sum of b's rows.
    float out[16];
    for (int r = 0; r < 4; ++r) {
        const float a0 = a.m[4 * r], a1 = a.m[4 * r + 1], a2 = a.m[4 * r + 2], a3 = a.m[4 * r + 3];
        for (int c = 0; c < 4; ++c)
            out[4 * r + c] = a0 * b.m[c] + a1 * b.m[4 + c] + a2 * b.m[8 + c] + a3 * b.m[12 + c];
    }
    // m is written only here, after the last read of a and b. Storing sums straight into m would
    // feed finished rows back into later ones when b is this matrix.
    std::memcpy(m, out, sizeof(m));
}

// Writes each element as soon as it is summed, without a buffer. If out were a, element (0, 0)
// would already be replaced when the sum for (0, 1) reads it.
void ztMatrix::Multiply(ztMatrix& out, const ztMatrix& a, const ztMatrix& b)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a(r, k) * b(k, c);
            out(r, c) = sum;
        }
}

void ztMatrix::Transpose(ztMatrix& out, const ztMatrix& in)
{
    // In place this would lose half the matrix: (0, 1) takes the value of (1, 0), which later
    // reads back its own value.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out(r, c) = in(c, r);
}

bool ztMatrix::Invert()
{
    // e points at this matrix's own elements, so the cofactors go to a separate array and m stays
    // intact until the determinant is known.
    const float* e = m;
    float inv[16];
    // The adjugate: cofactors of the transposed matrix.
    inv[0] = e[5] * e[10] * e[15] - e[5] * e[11] * e[14] - e[9] * e[6] * e[15] + e[9] * e[7] * e[14] +
             e[13] * e[6] * e[11] - e[13] * e[7] * e[10];
    inv[4] = -e[4] * e[10] * e[15] + e[4] * e[11] * e[14] + e[8] * e[6] * e[15] - e[8] * e[7] * e[14] -
             e[12] * e[6] * e[11] + e[12] * e[7] * e[10];
    inv[8] = e[4] * e[9] * e[15] - e[4] * e[11] * e[13] - e[8] * e[5] * e[15] + e[8] * e[7] * e[13] +
             e[12] * e[5] * e[11] - e[12] * e[7] * e[9];
    inv[12] = -e[4] * e[9] * e[14] + e[4] * e[10] * e[13] + e[8] * e[5] * e[14] - e[8] * e[6] * e[13] -
              e[12] * e[5] * e[10] + e[12] * e[6] * e[9];
    inv[1] = -e[1] * e[10] * e[15] + e[1] * e[11] * e[14] + e[9] * e[2] * e[15] - e[9] * e[3] * e[14] -
             e[13] * e[2] * e[11] + e[13] * e[3] * e[10];
    inv[5] = e[0] * e[10] * e[15] - e[0] * e[11] * e[14] - e[8] * e[2] * e[15] + e[8] * e[3] * e[14] +
             e[12] * e[2] * e[11] - e[12] * e[3] * e[10];
    inv[9] = -e[0] * e[9] * e[15] + e[0] * e[11] * e[13] + e[8] * e[1] * e[15] - e[8] * e[3] * e[13] -
             e[12] * e[1] * e[11] + e[12] * e[3] * e[9];
    inv[13] = e[0] * e[9] * e[14] - e[0] * e[10] * e[13] - e[8] * e[1] * e[14] + e[8] * e[2] * e[13] +
              e[12] * e[1] * e[10] - e[12] * e[2] * e[9];
    inv[2] = e[1] * e[6] * e[15] - e[1] * e[7] * e[14] - e[5] * e[2] * e[15] + e[5] * e[3] * e[14] +
             e[13] * e[2] * e[7] - e[13] * e[3] * e[6];
    inv[6] = -e[0] * e[6] * e[15] + e[0] * e[7] * e[14] + e[4] * e[2] * e[15] - e[4] * e[3] * e[14] -
             e[12] * e[2] * e[7] + e[12] * e[3] * e[6];
    inv[10] = e[0] * e[5] * e[15] - e[0] * e[7] * e[13] - e[4] * e[1] * e[15] + e[4] * e[3] * e[13] +
              e[12] * e[1] * e[7] - e[12] * e[3] * e[5];
    inv[14] = -e[0] * e[5] * e[14] + e[0] * e[6] * e[13] + e[4] * e[1] * e[14] - e[4] * e[2] * e[13] -
              e[12] * e[1] * e[6] + e[12] * e[2] * e[5];
    inv[3] = -e[1] * e[6] * e[11] + e[1] * e[7] * e[10] + e[5] * e[2] * e[11] - e[5] * e[3] * e[10] -
             e[9] * e[2] * e[7] + e[9] * e[3] * e[6];
    inv[7] = e[0] * e[6] * e[11] - e[0] * e[7] * e[10] - e[4] * e[2] * e[11] + e[4] * e[3] * e[10] +
             e[8] * e[2] * e[7] - e[8] * e[3] * e[6];
    inv[11] = -e[0] * e[5] * e[11] + e[0] * e[7] * e[9] + e[4] * e[1] * e[11] - e[4] * e[3] * e[9] -
              e[8] * e[1] * e[7] + e[8] * e[3] * e[5];
    inv[15] = e[0] * e[5] * e[10] - e[0] * e[6] * e[9] - e[4] * e[1] * e[10] + e[4] * e[2] * e[9] +
              e[8] * e[1] * e[6] - e[8] * e[2] * e[5];

    // The first row times the first column of the adjugate gives the determinant. For a diagonal
    // of 2, 4, 5, 1, inv[0] is 20 and the determinant 40, so m[0] becomes 20 / 40 = 0.5.
    const float det = e[0] * inv[0] + e[1] * inv[4] + e[2] * inv[8] + e[3] * inv[12];
    // Only an exact zero is refused. A nearly singular matrix is still inverted, with very large
    // elements.
    if (det == 0.0f) return false;
    const float r = 1.0f / det;
    for (int i = 0; i < 16; ++i) m[i] = inv[i] * r;
    return true;
}

void ztMatrix::LookAtLH(ztMatrix& out, const ztVector3& eye, const ztVector3& target, const ztVector3& up)
{
    // z points from the eye to the target, x is up cross z, and y is rebuilt from both, so up need
    // not be perpendicular to the view. An eye equal to the target, or up parallel to the view
    // direction, gives a zero vector and non-finite axes.
    const ztVector3 z = Normalise(Sub(target, eye));
    const ztVector3 u = Normalise(up);
    const ztVector3 x = Normalise(Cross(u, z));
    const ztVector3 y = Normalise(Cross(z, x));
    float* e = out.m;
    e[0] = x.x, e[1] = y.x, e[2] = z.x, e[3] = 0.0f;
    e[4] = x.y, e[5] = y.y, e[6] = z.y, e[7] = 0.0f;
    e[8] = x.z, e[9] = y.z, e[10] = z.z, e[11] = 0.0f;
    // Moves the eye to the origin after the rotation. With the eye at (0, 0, -10) looking at the
    // origin, e[14] is 10, so the origin lands 10 units ahead.
    e[12] = -Dot(x, eye), e[13] = -Dot(y, eye), e[14] = -Dot(z, eye), e[15] = 1.0f;
}

void ztMatrix::SetXRotation(ztMatrix& out, float degrees)
{
    const float a = degrees * ZT_DEG_TO_RAD, s = std::sin(a), c = std::cos(a);
    Zero(out);
    out.m[0] = 1.0f;
    // The second row is where +y goes: at 90 degrees it lands on -z.
    out.m[5] = c, out.m[6] = -s;
    out.m[9] = s, out.m[10] = c;
    out.m[15] = 1.0f;
}

void ztMatrix::SetYRotation(ztMatrix& out, float degrees)
{
    const float a = degrees * ZT_DEG_TO_RAD, s = std::sin(a), c = std::cos(a);
    Zero(out);
    // At 90 degrees +x lands on +z.
    out.m[0] = c, out.m[2] = s;
    out.m[5] = 1.0f;
    out.m[8] = -s, out.m[10] = c;
    out.m[15] = 1.0f;
}

void ztMatrix::SetZRotation(ztMatrix& out, float degrees)
{
    const float a = degrees * ZT_DEG_TO_RAD, s = std::sin(a), c = std::cos(a);
    Zero(out);
    // At 90 degrees +x lands on -y.
    out.m[0] = c, out.m[1] = -s;
    out.m[4] = s, out.m[5] = c;
    out.m[10] = 1.0f;
    out.m[15] = 1.0f;
}

void ztMatrix::CreateRotationAxis(ztMatrix& out, ztVector3& axis, float degrees)
{
    axis = Normalise(axis);
    const float a = degrees * ZT_DEG_TO_RAD, s = std::sin(a), c = std::cos(a), t = 1.0f - c;
    const float x = axis.x, y = axis.y, z = axis.z;
    float* e = out.m;
    // The signs of the s terms are opposite to those in the three single-axis builders, so the
    // same angle about +x, +y or +z turns the other way.
    e[0] = t * x * x + c, e[1] = t * x * y + s * z, e[2] = t * x * z - s * y, e[3] = 0.0f;
    e[4] = t * x * y - s * z, e[5] = t * y * y + c, e[6] = t * y * z + s * x, e[7] = 0.0f;
    e[8] = t * x * z + s * y, e[9] = t * y * z - s * x, e[10] = t * z * z + c, e[11] = 0.0f;
    e[12] = e[13] = e[14] = 0.0f, e[15] = 1.0f;
}

void ztMatrix::PerspectiveFovLH(ztMatrix& out, float fovRadians, float aspect, float zn, float zf)
{
    if (fovRadians == 0.0f || aspect == 0.0f || zn == zf) {
        out.SetIdentity();
        return;
    }
    // Cotangent of half the vertical angle; the horizontal scale is this divided by the aspect.
    const float h = 1.0f / std::tan(fovRadians * 0.5f);
    Zero(out);
    out.m[0] = h / aspect;
    out.m[5] = h;
    out.m[10] = zf / (zf - zn);
    // Copies view depth into w, so the later divide by w shrinks distant points. With zn 1 and zf
    // 5, m[10] is 1.25 and m[14] is -1.25: depth 1 gives 0, and depth 5 gives 5 / 5 = 1.
    out.m[11] = 1.0f;
    out.m[14] = -zn * zf / (zf - zn);
}

void ztMatrix::PerspectiveLH(ztMatrix& out, float width, float height, float zn, float zf)
{
    if (width == 0.0f || height == 0.0f || zn == zf) {
        out.SetIdentity();
        return;
    }
    Zero(out);
    // Width and height are measured at the near plane: x = width / 2 at depth zn gives zn, which
    // divided by w = zn is 1.
    out.m[0] = 2.0f * zn / width;
    out.m[5] = 2.0f * zn / height;
    out.m[10] = zf / (zf - zn);
    out.m[11] = 1.0f;
    out.m[14] = -zn * zf / (zf - zn);
}

void ztMatrix::OrthoLH(ztMatrix& out, float width, float height, float zn, float zf)
{
    // Each of these cases would divide by zero below, so the result is identity instead.
    if (width == 0.0f || height == 0.0f || zn == zf) {
        out.SetIdentity();
        return;
    }
    Zero(out);
    out.m[0] = 2.0f / width;
    out.m[5] = 2.0f / height;
    out.m[10] = 1.0f / (zf - zn);
    // With zn 10 and zf 110, m[10] is 0.01 and m[14] is -0.1, so depth 10 gives 0 and depth 110
    // gives 1. w stays 1, so size does not change with distance.
    out.m[14] = zn / (zn - zf);
    out.m[15] = 1.0f;
}

void ztFrustum::FromViewProjMat(const ztMatrix& vp)
{
    const float* e = vp.m;
    // A row vector times column k is clip coordinate k, so sums of columns are plane equations in
    // the space the matrix starts from.
    auto column = [e](int k) { return ztPlane{e[k], e[4 + k], e[8 + k], e[12 + k]}; };
    const ztPlane c0 = column(0), c1 = column(1), c2 = column(2), c3 = column(3);
    // Inside means -w <= x, or x + w >= 0, hence column 3 plus column 0. The other sides follow
    // the same way, with normals pointing inward.
    planes[Left] = {c3.a + c0.a, c3.b + c0.b, c3.c + c0.c, c3.d + c0.d};
    planes[Right] = {c3.a - c0.a, c3.b - c0.b, c3.c - c0.c, c3.d - c0.d};
    planes[Top] = {c3.a - c1.a, c3.b - c1.b, c3.c - c1.c, c3.d - c1.d};
    planes[Bottom] = {c3.a + c1.a, c3.b + c1.b, c3.c + c1.c, c3.d + c1.d};
    // Depth runs 0 at the near plane to 1 at the far plane in clip space.
    planes[Near] = c2;
    planes[Far] = {c3.a - c2.a, c3.b - c2.b, c3.c - c2.c, c3.d - c2.d};
    for (ztPlane& p : planes) {
        const float lengthSq = p.a * p.a + p.b * p.b + p.c * p.c;
        const float length = lengthSq > 0.0f ? std::sqrt(lengthSq) : 0.0f;
        const float inv = 1.0f / length;
        // d is scaled with the normal, so the plane equation yields a true distance that can be
        // compared with a radius.
        p.a *= inv, p.b *= inv, p.c *= inv, p.d *= inv;
    }
}

// A sphere of radius 5 centred 3 units outside a plane is kept, since -3 is not below -5; at 6
// units it is rejected. The test is conservative: a sphere near a corner can be outside the
// frustum yet pass every plane.
bool ztFrustum::IntersectsSphere(const ztVector3& centre, float radius) const
{
    for (const ztPlane& p : planes)
        if (p.a * centre.x + p.b * centre.y + p.c * centre.z + p.d < -radius) return false;
    return true;
}
