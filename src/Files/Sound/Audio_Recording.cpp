#include "Files/Sound/Audio_Recording.h"

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Run/Run_Async.h"

cOwningArrayDelete<SRecordingInfo*> g_Recorders;

namespace {

// The asynchronous event kind of captured audio ("Audio Recording").
constexpr int kAudioRecordingEvent = 73;

}  // namespace

void Audio_DeliverRecordings()
{
    for (uint64_t i = 0; i < g_Recorders.Length; ++i) {
        SRecordingInfo* recorder = g_Recorders[i];
        if (recorder == nullptr || !recorder->recording) continue;
        int waiting = -1;
        alcGetIntegerv(recorder->captureDevice, ALC_CAPTURE_SAMPLES, 1, &waiting);
        if (recorder->sampleRate <= 0 || waiting > (1 << 28) ||
            !(static_cast<float>(waiting) / static_cast<float>(recorder->sampleRate) > 0.1f))
            continue;
        const int bytes = 2 * waiting;
        const int buffer = CreateBuffer(bytes, eBuffer_Format_Fast, 0);
        IBuffer* target = GetIBuffer(buffer);
        if (target == nullptr) continue;
        alcCaptureSamples(recorder->captureDevice, target->m_pData, waiting);
        target->m_UsedSize = bytes < target->m_Size ? bytes : target->m_Size;
        const int map = CreateDsMap(3, "buffer_id", double(buffer), nullptr, "channel_index", double(i), nullptr,
                                    "data_len", double(bytes), nullptr);
        CreateAsynEventWithDSMapAndBuffer(map, buffer, kAudioRecordingEvent);
    }
}
