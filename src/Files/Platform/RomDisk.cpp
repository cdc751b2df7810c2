#include "Files/Platform/RomDisk.h"

#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"

const uint8_t* RomDisk::ms_pRomDiskBase = nullptr;
int32_t RomDisk::ms_nRomDiskSize = 0;

namespace {

int32_t Word(const uint8_t* at)
{
    return int32_t(uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24);
}

int32_t Count() { return RomDisk::ms_pRomDiskBase != nullptr ? Word(RomDisk::ms_pRomDiskBase) : 0; }

}  // namespace

void RomDisk::Init(const uint8_t* store)
{
    ms_pRomDiskBase = store;
    ms_nRomDiskSize = 0;
    const int32_t count = Count();
    // Covering only the sum of the sizes would leave the last entries'
    // bytes (behind the table and the padding) outside the store, and a
    // texture made from them would free them.
    int64_t end = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int64_t stop = int64_t{Word(store + 8 + 8 * i)} + Word(store + 4 + 8 * i);
        if (stop > end) end = stop;
    }
    ms_nRomDiskSize = int32_t(end);
}

const uint8_t* RomDisk::Load(int n)
{
    if (n < 0 || n >= Count()) return nullptr;
    return ms_pRomDiskBase + Word(ms_pRomDiskBase + 8 + 8 * n);
}

int RomDisk::Size(int n)
{
    if (n < 0 || n >= Count()) return 0;
    return Word(ms_pRomDiskBase + 4 + 8 * n);
}

Texture* RomDisk::LoadTexture(int n)
{
    return Graphics::CreateTextureFromFile(Load(n), uint32_t(Size(n)), nullptr, eTextureFormat_A8R8G8B8, false);
}

bool RomDisk::MemoryInRomDisk(const void* p)
{
    const auto* at = static_cast<const uint8_t*>(p);
    return ms_pRomDiskBase != nullptr && at >= ms_pRomDiskBase && at < ms_pRomDiskBase + ms_nRomDiskSize;
}
