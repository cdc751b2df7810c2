// Registration of the misc area's built-ins.
#pragma once

void InitMiscFunctions();
