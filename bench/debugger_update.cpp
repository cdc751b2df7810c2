// The debugger's update reply with every flag for a paused room of 1,000
// instances with 20 variables each, beside one copy of as many bytes into
// the reply buffer.
#include <benchmark/benchmark.h>

#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Debug/Debug_Dumps.h"
#include "Files/Instance/Instance.h"
#include "Files/Run/Run_Global.h"
#include "Files/Variable/Variable_Main.h"

namespace debugger_update_bench {

namespace {

constexpr int kInstances = 1000;
constexpr int kVariables = 20;
constexpr uint32_t kAllFlags = 0x7F;

SRoomInstanceLists s_room;

// The paused room, made once: its instances carry their variables; the
// global object holds as many.
void MakeRoom()
{
    static bool made = false;
    if (made) return;
    made = true;
    g_pGlobal = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    for (int v = 0; v < kVariables; ++v) MakeReal(g_pGlobal->InternalGetZTVar(VARIABLE_ID_INSTANCE_BASE + v), v);
    for (int i = 0; i < kInstances; ++i) {
        CInstance* instance = CInstance::Alloc(float(i), 0.0f, 100000 + i, -1, true);
        instance->SetID(100000 + i, true);
        for (int v = 0; v < kVariables; ++v) MakeReal(instance->InternalGetZTVar(VARIABLE_ID_INSTANCE_BASE + v), v);
        s_room.m_Active.Add(instance);
    }
    g_pRunRoomInstances = &s_room;
    Run_Paused = true;
}

void Update(Buffer_Standard* reply)
{
    uint32_t flags = kAllFlags;
    Buffer_Standard request(reinterpret_cast<unsigned char*>(&flags), 4, eBuffer_Format_Fixed, 1, false);
    reply->Seek(eBuffer_Start, 0);
    Debug_GetUpdate(&request, reply);
}

void BM_Debugger_UpdateReply(benchmark::State& state)
{
    MakeRoom();
    Buffer_Standard reply(1 << 16, eBuffer_Format_Grow, 1);
    for (auto _ : state) {
        Update(&reply);
        benchmark::DoNotOptimize(reply.GetData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * reply.Tell());
}
BENCHMARK(BM_Debugger_UpdateReply);

void BM_Debugger_SameBytesInOneWrite(benchmark::State& state)
{
    MakeRoom();
    Buffer_Standard reply(1 << 16, eBuffer_Format_Grow, 1);
    Update(&reply);
    const std::vector<uint8_t> bytes(reply.GetData(), reply.GetData() + reply.Tell());
    for (auto _ : state) {
        reply.Seek(eBuffer_Start, 0);
        reply.Write(bytes.data(), int(bytes.size()), 1);
        benchmark::DoNotOptimize(reply.GetData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Debugger_SameBytesInOneWrite);

}  // namespace

}  // namespace debugger_update_bench
