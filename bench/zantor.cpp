// sha1_file of a 16 MB save-folder file through the registered built-in
// (mapping the name, reading it in pieces, formatting the digest) beside one
// SHA-1 of the same bytes already in memory.
#include <benchmark/benchmark.h>

#include <openssl/sha.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RefString.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Function/Zantor_Functions.h"
#include "Platform/MemoryManager.h"
#include "support/file_roots.h"
#include "support/temp_folder.h"

namespace zantor_bench {

namespace {

constexpr size_t kFileSize = 16u << 20;

// The save folder holding "big.bin", and the same bytes in memory.
struct Fixture {
    Fixture()
    {
        MemoryManager::Init();
        InitZantorFunctions();
        bytes.resize(kFileSize);
        uint32_t x = 2463534242u;
        for (uint8_t& b : bytes) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = uint8_t(x);
        }
        save.Write("big.bin", std::string(bytes.begin(), bytes.end()));
        roots = new FileRoots(game.path(), save.path());
        Code_Function_Find("sha1_file", &id);
    }
    TempFolder game, save;
    FileRoots* roots = nullptr;
    std::vector<uint8_t> bytes;
    int id = -1;
};

// Kept to the end of the program; its folders go at exit.
Fixture* s_fixture = nullptr;

Fixture& TheFixture()
{
    if (s_fixture == nullptr) {
        s_fixture = new Fixture();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(s_fixture->save.path(), ignored);
            std::filesystem::remove_all(s_fixture->game.path(), ignored);
        });
    }
    return *s_fixture;
}

void BM_Sha1File_ThroughBuiltin(benchmark::State& state)
{
    Fixture& f = TheFixture();
    RValue name;
    name.kind = VALUE_UNDEFINED;
    ZTCreateString(&name, "big.bin");
    for (auto _ : state) {
        RValue result;
        result.kind = VALUE_UNDEFINED;
        the_functions[f.id].f_routine(result, nullptr, nullptr, 1, &name);
        benchmark::DoNotOptimize(result.pRefString);
        FREE_RValue(&result);
    }
    FREE_RValue(&name);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
BENCHMARK(BM_Sha1File_ThroughBuiltin)->Unit(benchmark::kMillisecond);

void BM_Sha1_InMemory(benchmark::State& state)
{
    Fixture& f = TheFixture();
    unsigned char digest[SHA_DIGEST_LENGTH];
    for (auto _ : state) {
        SHA1(f.bytes.data(), f.bytes.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
BENCHMARK(BM_Sha1_InMemory)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace zantor_bench
