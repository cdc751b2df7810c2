// Stand-in for the vector sprite unit, which does not exist yet: ".zts"
// files add nothing. It gives way to the unit's definition.
#include "Files/Sprite/Sprite_Class.h"

__attribute__((weak)) bool CSprite::LoadFromZTSFile(const char*, int, int) { return false; }
