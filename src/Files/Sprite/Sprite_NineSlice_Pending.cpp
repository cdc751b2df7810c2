// Stand-in for nine-slice drawing until its unit exists: nothing is drawn
// (no sprite has settings before then).
#include "Files/Sprite/Sprite_NineSlice.h"

__attribute__((weak)) void CNineSliceData::Draw(float, float, float, float, float, uint32_t, float, int, CSprite*, bool)
{
}
