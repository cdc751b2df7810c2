// Program entry.
#include <cstdio>

#include "Files/Code/RValue.h"

int main(int argc, char** argv)
{
    std::fprintf(stderr, "Pellary2: the game loop and application shell are not built yet; nothing to run.\n");
    return 1;
}
