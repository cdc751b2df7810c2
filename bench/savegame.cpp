// Saving then loading a room of 10,000 instances holding ten variables each
// through a buffer (the whole saved game: run globals, cameras, the room, its
// instances and their variables, applied as the step's load stage applies
// it), beside a plain loop that writes the same instance fields and
// variables into a std::vector<uint8_t> and reads them back into records.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_SaveGame.h"

namespace {

constexpr int kInstances = 10000;
constexpr int kVariables = 10;

// Builds a fresh current room holding the 10,000 instances. The benchmark body can be entered more
// than once in a process, so the variable names are registered only on the first call, while the
// room list and the instances are rebuilt on each.
void MakeRoom()
{
    static bool named = false;
    if (!named) {
        for (int v = 0; v < kVariables; ++v) Code_Variable_FindAlloc_Slot_From_Name(nullptr, ("v" + std::to_string(v)).c_str());
        named = true;
    }
    g_fGarbageCollection = false;
    // The current room is unset before the list shrinks, so Run_Room does not point at a room that
    // has left the list.
    Run_Room_Set(nullptr);
    Run_Room_Resize(0);
    Run_Room_Resize(1);
    FINALIZE_Instance_Class();
    auto* room = new CRoom();
    Run_Room_List[0] = room;
    Run_Room_Set(room);
    Current_Room = 0;
    for (int i = 0; i < kInstances; ++i) {
        // A grid 100 wide with consecutive ids: i = 1234 lands at x 34, y 12 with id 101235.
        CInstance* instance = CInstance::Alloc(float(i % 100), float(i / 100), 100001 + i, g_DummyObjectIndex, false);
        room->InsertInstanceByDepth(instance);
        CInstance::ms_ID2Instance.Insert(instance->m_ID, instance);
        // The values differ by instance and variable: i = 3, v = 2 stores 3.5.
        for (int v = 0; v < kVariables; ++v) MakeReal(instance->InternalGetZTVar(v), i * 0.5 + v);
    }
}

void BM_SaveThenLoadRoom(benchmark::State& state)
{
    MakeRoom();
    const int id = CreateBuffer(1 << 20, eBuffer_Format_Grow, 1);
    IBuffer* buffer = GetIBuffer(id);
    for (auto _ : state) {
        // Each pass saves over the previous one from the start, so the buffer does not gather one
        // save per iteration. The load is applied by Check_LoadGameState, and a step that fails
        // keeps the later ones from running.
        buffer->Seek(eBuffer_Start, 0);
        if (!Command_SaveGame(id) || !Command_LoadGame(id) || !Check_LoadGameState()) state.SkipWithError("load failed");
    }
    state.counters["bytes"] = buffer->GetUsedSize();
    FreeIBuffer(id);
    Run_Room_Set(nullptr);
    Run_Room_Resize(0);
    FINALIZE_Instance_Class();
}
BENCHMARK(BM_SaveThenLoadRoom)->Unit(benchmark::kMillisecond);

// The fields of one saved instance record, as plain data.
struct SPlainInstance {
    int32_t words[16];
    float floats[30];
    int32_t slots[kVariables];
    double values[kVariables];
};

// Appends the raw bytes of value, so T must be trivially copyable. Copying with memcpy matters
// because fields are packed without padding: the first double lands at offset 196, which is not a
// multiple of 8.
template <typename T> void Put(std::vector<uint8_t>& out, const T& value)
{
    const size_t at = out.size();
    out.resize(at + sizeof value);
    std::memcpy(out.data() + at, &value, sizeof value);
}

// Reads at the offset and moves it on. Calls must repeat the types and order of the Put calls, and
// the caller keeps the offset within the data.
template <typename T> T Take(const std::vector<uint8_t>& in, size_t& at)
{
    T value;
    std::memcpy(&value, in.data() + at, sizeof value);
    at += sizeof value;
    return value;
}

void BM_PlainVectorRoundTrip(benchmark::State& state)
{
    std::vector<SPlainInstance> records(kInstances);
    for (int i = 0; i < kInstances; ++i) {
        for (int k = 0; k < 16; ++k) records[size_t(i)].words[k] = i + k;
        for (int k = 0; k < 30; ++k) records[size_t(i)].floats[k] = float(i) * 0.25f + float(k);
        for (int v = 0; v < kVariables; ++v) {
            records[size_t(i)].slots[v] = v;
            records[size_t(i)].values[v] = i * 0.5 + v;
        }
    }
    std::vector<SPlainInstance> back(kInstances);
    std::vector<uint8_t> bytes;
    for (auto _ : state) {
        // Clearing keeps the capacity, so only early iterations pay for growing the vector.
        bytes.clear();
        Put(bytes, int32_t(kInstances));
        for (const SPlainInstance& r : records) {
            for (int32_t w : r.words) Put(bytes, w);
            for (float f : r.floats) Put(bytes, f);
            Put(bytes, int32_t(kVariables));
            for (int v = 0; v < kVariables; ++v) {
                Put(bytes, r.slots[v]);
                Put(bytes, r.values[v]);
            }
        }
        size_t at = 0;
        const int32_t count = Take<int32_t>(bytes, at);
        for (int32_t i = 0; i < count; ++i) {
            SPlainInstance& r = back[size_t(i)];
            for (int32_t& w : r.words) w = Take<int32_t>(bytes, at);
            for (float& f : r.floats) f = Take<float>(bytes, at);
            // Both counts come from the bytes just written, so they match the sizes of back and of
            // the slot and value arrays.
            const int32_t vars = Take<int32_t>(bytes, at);
            for (int32_t v = 0; v < vars; ++v) {
                r.slots[v] = Take<int32_t>(bytes, at);
                r.values[v] = Take<double>(bytes, at);
            }
        }
        benchmark::DoNotOptimize(back.data());
    }
    // 4 bytes of count plus 10,000 records of 64 + 120 + 4 + 10 * 12 = 308 bytes gives 3,080,004.
    state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_PlainVectorRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
