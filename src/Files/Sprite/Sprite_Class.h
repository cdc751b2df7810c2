// Sprites.
#pragma once

class CSprite {
public:
    // Set while drawing is not culled against the view (orthographic 2D
    // views, the mouse cursor).
    static bool ms_ignoreCull;
};
