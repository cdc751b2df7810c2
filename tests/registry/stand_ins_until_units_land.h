// Test definitions of the extension and asset lookups that the registry
// consults. The library holds only weak stand-ins for these; this file and
// its .cpp go once the extension and asset units are linked.
#pragma once

#include <map>
#include <string>

struct PendingUnits {
    std::map<std::string, int> extensions;  // name -> extension function id
    std::map<int, int> extensionArguments;  // extension function id -> argument count
    std::map<std::string, int> assets;      // name -> asset index

    void reset() { *this = PendingUnits{}; }
};

extern PendingUnits g_pendingUnits;
