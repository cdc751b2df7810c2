// Script face of the time-source tree.
#pragma once

#include "Files/Function/Function_Support.h"

void InitTimeFunctions();
