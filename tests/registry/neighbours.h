// Test doubles of the script, extension, asset and built-in variable units
// that the registry and the variable-name tables consult.
#pragma once

#include <map>
#include <string>
#include <vector>

struct Neighbours {
    std::map<std::string, int> scripts;          // name -> script index
    std::map<std::string, int> extensions;       // name -> extension function id
    std::map<int, int> extensionArguments;       // extension function id -> argument count
    std::map<std::string, int> assets;           // name -> asset index
    std::vector<std::string> builtinVariables;   // index -> name

    void reset() { *this = Neighbours{}; }
};

extern Neighbours g_neighbours;
extern bool g_subFunctionsOption;
