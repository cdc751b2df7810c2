// The particle built-ins: types, systems, particles, emitters and the legacy
// effects (61 rows in layer mode, 58 otherwise).
#pragma once

void InitParticlesFunctions();
