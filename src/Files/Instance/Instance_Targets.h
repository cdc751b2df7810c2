// The special targets of variable access, with and instance lookups. From 0 to
// 99999 a target is an object index, from 100000 up an instance id.
#pragma once

constexpr int TARGET_SELF = -1;
constexpr int TARGET_OTHER = -2;
constexpr int TARGET_ALL = -3;
constexpr int TARGET_NOONE = -4;
constexpr int TARGET_GLOBAL = -5;
constexpr int TARGET_BUILTIN = -6;
constexpr int TARGET_LOCAL = -7;
constexpr int TARGET_STACKTOP = -9;
constexpr int TARGET_FIRST_INSTANCE_ID = 100000;
