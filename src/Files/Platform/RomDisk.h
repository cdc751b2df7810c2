// The built-in image store: images compiled into the program (the particle
// shapes, the performance overlay's font sheet, the mouse cursor and the
// start-up picture). The store is one block of constant data: an entry
// count, then a size and an offset from the store's start per entry, all
// 32-bit little-endian, then the entries' bytes.
#pragma once

#include <cstdint>

class Texture;

// The store as built with the program.
extern const uint8_t g_RomDisk[];

class RomDisk {
public:
    static void Init(const uint8_t* store);
    // Entry n's bytes and their size; null and 0 for a number that is no entry.
    static const uint8_t* Load(int n);
    static int Size(int n);
    // A texture over entry n's bytes (null data for a number that is no entry).
    static Texture* LoadTexture(int n);
    // Bytes inside the store are never freed.
    static bool MemoryInRomDisk(const void* p);

    static const uint8_t* ms_pRomDiskBase;
    // Bytes from the base to the end of the furthest entry.
    static int32_t ms_nRomDiskSize;
};
