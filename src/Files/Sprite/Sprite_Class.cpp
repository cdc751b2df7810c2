#include "Files/Sprite/Sprite_Class.h"

bool CSprite::ms_ignoreCull = false;
