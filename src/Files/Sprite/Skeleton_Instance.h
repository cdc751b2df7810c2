// The per-instance state of a skeleton sprite as the instance collision and
// box code use it: the box of the posed skeleton and the skeleton
// counterparts of the precise tests. Frames are image indices; positions,
// scales and angles are the instances'. A test answers true when the posed
// skeleton's bounds meet the shape.
#pragma once

class CSprite;
struct tagZTRECT;

class CSkeletonInstance {
public:
    // True when the posed skeleton gave a box (in room coordinates).
    bool ComputeBoundingBox(tagZTRECT& box, float frame, float x, float y, float xscale, float yscale, float angle);
    bool PointCollision(float frame, float x, float y, float xscale, float yscale, float angle, float px, float py);
    bool RectangleCollision(float frame, float x, float y, float xscale, float yscale, float angle, float x1,
                            float y1, float x2, float y2);
    // The ellipse inscribed in the rectangle.
    bool EllipseCollision(float frame, float x, float y, float xscale, float yscale, float angle,
                          const tagZTRECT& ellipse);
    bool LineCollision(float frame, float x, float y, float xscale, float yscale, float angle, float x1, float y1,
                       float x2, float y2);
    bool SkeletonCollision(float frame, float x, float y, float xscale, float yscale, float angle,
                           CSkeletonInstance* other, float otherFrame, float otherX, float otherY,
                           float otherXscale, float otherYscale, float otherAngle);
    // Against a frame of a sprite's mask placed at its instance's box.
    bool SpriteCollision(CSprite* sprite, const tagZTRECT& spriteBox, int spriteFrame, float frame, float x, float y,
                         float xscale, float yscale, float angle, float spriteX, float spriteY, float spriteXscale,
                         float spriteYscale, float spriteAngle);
};
