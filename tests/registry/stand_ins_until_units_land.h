// A test definition of the asset lookup that the registry consults. The
// library holds only a weak stand-in for it; this file and its .cpp go once
// the asset unit is linked.
#pragma once

#include <map>
#include <string>

// name -> asset index
extern std::map<std::string, int> g_pendingAssets;
