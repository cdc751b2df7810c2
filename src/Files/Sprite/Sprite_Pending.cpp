// Stand-ins for the sprite kinds whose units do not exist yet: no file makes
// a skeleton or a vector sprite, so ".json" files are read as images and
// ".zts" files add nothing. Each gives way to its unit's definition.
#include "Files/Sprite/Sprite_Class.h"

__attribute__((weak)) CSkeletonSprite::CSkeletonSprite(char*) {}

__attribute__((weak)) bool CSkeletonSprite::HasData() const { return false; }

__attribute__((weak)) bool CSprite::LoadFromZTSFile(const char*, int, int) { return false; }
