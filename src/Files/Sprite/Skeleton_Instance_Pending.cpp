// Stand-ins until the skeleton runtime exists: no instance has skeleton state
// before then, and a skeleton without a runtime has no pose, so no box and
// no hit.
#include "Files/Sprite/Skeleton_Instance.h"

#define PENDING_WEAK __attribute__((weak))
PENDING_WEAK bool CSkeletonInstance::ComputeBoundingBox(tagZTRECT&, float, float, float, float, float, float)
{
    return false;
}
PENDING_WEAK bool CSkeletonInstance::PointCollision(float, float, float, float, float, float, float, float)
{
    return false;
}
PENDING_WEAK bool CSkeletonInstance::RectangleCollision(float, float, float, float, float, float, float, float, float,
                                                        float)
{
    return false;
}
PENDING_WEAK bool CSkeletonInstance::EllipseCollision(float, float, float, float, float, float, const tagZTRECT&)
{
    return false;
}
PENDING_WEAK bool CSkeletonInstance::LineCollision(float, float, float, float, float, float, float, float, float,
                                                   float)
{
    return false;
}
PENDING_WEAK bool CSkeletonInstance::SkeletonCollision(float, float, float, float, float, float, CSkeletonInstance*,
                                                       float, float, float, float, float, float)
{
    return false;
}
PENDING_WEAK bool CSkeletonInstance::SpriteCollision(CSprite*, const tagZTRECT&, int, float, float, float, float,
                                                     float, float, float, float, float, float, float)
{
    return false;
}
#undef PENDING_WEAK
