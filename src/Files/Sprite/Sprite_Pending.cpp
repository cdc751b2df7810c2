// Stand-ins for the skeleton sprite unit, which does not exist yet: no file
// makes a skeleton sprite, so ".json" files are read as images. Each gives
// way to its unit's definition.
#include "Files/Sprite/Sprite_Class.h"

__attribute__((weak)) CSkeletonSprite::CSkeletonSprite(char*) {}

__attribute__((weak)) bool CSkeletonSprite::HasData() const { return false; }
