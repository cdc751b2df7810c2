/*
 * Checks the matrix and frustum maths on plain numbers, with no graphics calls. Points are row
 * vectors, so translation sits in elements 12 to 14 and the left factor of a product acts first.
 * Several tests push a point through Transform and compare it with a hand-worked answer; results
 * that must be exact are compared byte by byte.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Files/Graphics/Graphics_Matrix.h"

namespace {

ztMatrix Identity()
{
    ztMatrix m;
    m.SetIdentity();
    return m;
}

// Values go in storage order, four to a row. The list must hold sixteen, as the count is not
// checked.
ztMatrix FromRows(std::initializer_list<float> values)
{
    ztMatrix m;
    int i = 0;
    for (float v : values) m.m[i++] = v;
    return m;
}

// A row vector (x, y, z, 1) times m.
ztVector3 Transform(const ztMatrix& m, ztVector3 p)
{
    // The fourth column is left out, so no w is returned or divided by; the perspective test works
    // out z / w itself.
    return {p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12],
            p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
            p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]};
}

void ExpectNear(const ztVector3& a, const ztVector3& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}

bool IsIdentity(const ztMatrix& m) { return std::memcmp(m.m, Identity().m, sizeof(m.m)) == 0; }

TEST(Matrix, ProductsApplyTheLeftOperandFirst)
{
    ztMatrix scale = Identity(), move = Identity();
    scale.m[0] = 2.0f;
    move.m[12] = 5.0f;
    ztMatrix sm;
    ztMatrix::Multiply(sm, scale, move);
    // Scaling first gives 1 * 2 + 5 = 7; the other order would give (1 + 5) * 2 = 12.
    ExpectNear(Transform(sm, {1, 0, 0}), {7, 0, 0});

    // The member form may write over one of its operands.
    ztMatrix a = scale;
    a.Multiply(a, move);
    EXPECT_EQ(std::memcmp(a.m, sm.m, sizeof(a.m)), 0);

    ztMatrix t;
    ztMatrix::Transpose(t, sm);
    EXPECT_EQ(t.m[3], 5.0f);
    EXPECT_EQ(t.m[12], 0.0f);
}

TEST(Matrix, InvertGivesTheInverseOrLeavesASingularMatrix)
{
    ztMatrix m = FromRows({2, 0, 0, 0, 0, 3, 0, 0, 1, 0, 4, 0, 5, 6, 7, 1});
    ztMatrix inverse = m;
    ASSERT_TRUE(inverse.Invert());
    ztMatrix product;
    ztMatrix::Multiply(product, m, inverse);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(product.m[i], Identity().m[i], 1e-6f) << i;

    // The second row is all zeros, so the determinant is 0 and no inverse exists.
    ztMatrix singular = FromRows({1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8, 9, 1, 2, 3});
    const ztMatrix before = singular;
    EXPECT_FALSE(singular.Invert());
    EXPECT_EQ(std::memcmp(singular.m, before.m, sizeof(before.m)), 0);

    ztMatrix identity = Identity();
    EXPECT_TRUE(identity.Invert());
    EXPECT_TRUE(IsIdentity(identity));
}

TEST(Matrix, DegenerateProjectionsAreTheIdentity)
{
    struct Case {
        const char* name;
        void (*build)(ztMatrix&, float, float, float, float);
        float a, b, zn, zf;
    } const kCases[] = {
        {"fov 0", ztMatrix::PerspectiveFovLH, 0, 1, 1, 10},
        {"aspect 0", ztMatrix::PerspectiveFovLH, 1, 0, 1, 10},
        {"fov near = far", ztMatrix::PerspectiveFovLH, 1, 1, 5, 5},
        {"perspective width 0", ztMatrix::PerspectiveLH, 0, 1, 1, 10},
        {"perspective height 0", ztMatrix::PerspectiveLH, 1, 0, 1, 10},
        {"perspective near = far", ztMatrix::PerspectiveLH, 1, 1, 2, 2},
        {"ortho width 0", ztMatrix::OrthoLH, 0, 1, 1, 10},
        {"ortho height 0", ztMatrix::OrthoLH, 1, 0, 1, 10},
        {"ortho near = far", ztMatrix::OrthoLH, 1, 1, 3, 3},
    };
    for (const Case& c : kCases) {
        ztMatrix m;
        // Junk in the matrix beforehand shows that the builder writes all sixteen elements itself.
        std::memset(m.m, 0x7F, sizeof(m.m));
        c.build(m, c.a, c.b, c.zn, c.zf);
        EXPECT_TRUE(IsIdentity(m)) << c.name;
    }
}

TEST(Matrix, ProjectionsMapNearToDepthZeroAndFarToOne)
{
    ztMatrix ortho;
    ztMatrix::OrthoLH(ortho, 200, 100, 1, 11);
    ExpectNear(Transform(ortho, {100, 50, 1}), {1, 1, 0});
    ExpectNear(Transform(ortho, {0, 0, 11}), {0, 0, 1});

    ztMatrix fov;
    ztMatrix::PerspectiveFovLH(fov, 3.14159265f / 2, 2.0f, 1, 100);
    // Half of the 90 degree angle has cotangent 1, which is m[5]; dividing by the aspect of 2
    // gives m[0] = 0.5. With m[11] = 1 and m[15] = 0, w equals the view depth, hence the divisions
    // by 1 and 100 below.
    EXPECT_NEAR(fov.m[0], 0.5f, 1e-5f);
    EXPECT_NEAR(fov.m[5], 1.0f, 1e-5f);
    EXPECT_EQ(fov.m[11], 1.0f);
    EXPECT_EQ(fov.m[15], 0.0f);
    // z' / w at the near and far planes.
    EXPECT_NEAR((1 * fov.m[10] + fov.m[14]) / 1, 0.0f, 1e-5f);
    EXPECT_NEAR((100 * fov.m[10] + fov.m[14]) / 100, 1.0f, 1e-5f);

    ztMatrix persp;
    ztMatrix::PerspectiveLH(persp, 4, 2, 2, 10);
    // Twice the near distance over the size: 2 * 2 / 4 = 1 across, 2 * 2 / 2 = 2 up.
    EXPECT_EQ(persp.m[0], 1.0f);
    EXPECT_EQ(persp.m[5], 2.0f);
}

TEST(Matrix, RotationsTurnByDegreesEachTheirWay)
{
    ztMatrix z;
    ztMatrix::SetZRotation(z, 90);
    ExpectNear(Transform(z, {1, 0, 0}), {0, -1, 0});

    // A named variable, since the call writes to it. The same 90 degrees turns +x to +y here but
    // to -y in SetZRotation.
    ztVector3 axis{0, 0, 5};
    ztMatrix about;
    ztMatrix::CreateRotationAxis(about, axis, 90);
    ExpectNear(Transform(about, {1, 0, 0}), {0, 1, 0});
    // The caller's axis comes back normalised.
    EXPECT_EQ(axis.x, 0.0f);
    EXPECT_EQ(axis.y, 0.0f);
    EXPECT_EQ(axis.z, 1.0f);

    ztMatrix x, y;
    ztMatrix::SetXRotation(x, 90);
    ztMatrix::SetYRotation(y, 90);
    ExpectNear(Transform(x, {0, 1, 0}), {0, 0, -1});
    ExpectNear(Transform(y, {0, 0, 1}), {-1, 0, 0});
}

TEST(Matrix, LookAtPutsTheEyeAtTheOriginLookingDownZ)
{
    ztMatrix view;
    ztMatrix::LookAtLH(view, {10, 20, -5}, {10, 20, 0}, {0, 1, 0});
    ExpectNear(Transform(view, {10, 20, -5}), {0, 0, 0});
    // No turn is needed, so the view only subtracts the eye: (11 - 10, 22 - 20, 0 + 5).
    ExpectNear(Transform(view, {11, 22, 0}), {1, 2, 5});
}

TEST(Frustum, PlanesOfTheIdentityAndTheSphereTest)
{
    ztFrustum f;
    f.FromViewProjMat(Identity());
    // Planes face inwards: a point is inside when a*x + b*y + c*z + d is not negative. Depth runs
    // from 0 to 1, so the near plane has d = 0.
    const ztPlane kExpected[6] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, -1, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 0}, {0, 0, -1, 1}};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(f.planes[i].a, kExpected[i].a);
        EXPECT_FLOAT_EQ(f.planes[i].b, kExpected[i].b);
        EXPECT_FLOAT_EQ(f.planes[i].c, kExpected[i].c);
        EXPECT_FLOAT_EQ(f.planes[i].d, kExpected[i].d);
    }
    EXPECT_TRUE(f.IntersectsSphere({0, 0, 0.5f}, 0.1f));
    // Exactly radius outside the right plane still touches it.
    EXPECT_TRUE(f.IntersectsSphere({1.5f, 0, 0.5f}, 0.5f));
    EXPECT_FALSE(f.IntersectsSphere({1.5f, 0, 0.5f}, 0.25f));
    EXPECT_FALSE(f.IntersectsSphere({0, 0, -1}, 0.5f));
}

}  // namespace
