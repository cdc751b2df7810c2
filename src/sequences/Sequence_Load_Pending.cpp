// Stand-in for the sequence record reader: the head of the record only. The
// sequence chunk reader replaces it with the whole record.
#include "sequences/Sequence_Load_Pending.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"
#include "sequences/Sequence_Class.h"

namespace {

// Name, playback type, speed, speed type, length, origin x and y, volume.
constexpr uint32_t kHeadWords = 8;

}  // namespace

__attribute__((weak)) bool LoadSequence(CSequence* sequence, const CWadChunk& chunk, uint64_t fileOffset)
{
    if (sequence == nullptr) return false;
    uint32_t word[kHeadWords] = {};
    const char* name = nullptr;
    bool fits = fileOffset >= chunk.Start();
    for (uint32_t i = 0; fits && i < kHeadWords; ++i) fits = chunk.U32(fileOffset - chunk.Start() + 4 * i, word[i]);
    if (fits) fits = chunk.Text(word[0], name);
    if (!fits) {
        rel_csol->Output("Error on load\nThe sequence at %llu is corrupt: it lies outside its chunk\n",
                         static_cast<unsigned long long>(fileOffset));
        return false;
    }
    auto real = [](uint32_t w) {
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    };
    if (name != nullptr) {
        const size_t n = std::strlen(name) + 1;
        sequence->m_pName = static_cast<char*>(MemoryManager::Alloc(n, __FILE__, __LINE__, false));
        std::memcpy(sequence->m_pName, name, n);
    }
    sequence->m_playbackType = static_cast<int32_t>(word[1]);
    sequence->m_playbackSpeed = real(word[2]);
    sequence->m_playbackSpeedType = static_cast<int32_t>(word[3]);
    sequence->m_length = real(word[4]);
    sequence->m_xorigin = static_cast<float>(static_cast<int32_t>(word[5]));
    sequence->m_yorigin = static_cast<float>(static_cast<int32_t>(word[6]));
    sequence->m_volume = real(word[7]);
    return true;
}
