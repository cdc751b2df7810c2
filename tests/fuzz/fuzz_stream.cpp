// Reads a byte stream from arbitrary bytes: every typed, length-prefixed,
// compressed and scrambled read in an order the bytes themselves choose, and
// the hexadecimal text form of the same bytes. No read may pass the end, and
// what a sub-stream read gives must stay inside what it was given.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

void Release(CStream* s)
{
    if (s) {
        Check(s->GetPosition() >= 0 && s->GetPosition() <= s->GetSize());
        delete s;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    // Small enough that a run stays quick, large enough to inflate real data.
    g_StreamDecompressLimit = 8 << 20;
    ZTErrorCapture capture;

    std::vector<uint8_t> bytes(data, data + size);
    CStream s;
    s.m_Borrowed = true;
    s.LoadFromMemory(bytes.empty() ? nullptr : bytes.data(), int64_t(bytes.size()));

    for (int step = 0; step < 64 && s.GetPosition() < s.GetSize(); ++step) {
        uint8_t op = 0;
        s.Read(&op, 1);
        const int64_t before = s.GetPosition();
        switch (op % 9) {
        case 0: s.ReadInteger(); break;
        case 1: s.ReadInteger64(); break;
        case 2: s.ReadReal(); break;
        case 3: s.ReadBoolean(); break;
        case 4: {
            char* text = s.ReadString();
            if (text) Check(int64_t(std::strlen(text)) <= s.GetPosition() - before);
            MemoryManager::Free(text);
            break;
        }
        case 5: {
            CStream* sub = s.ReadStream();
            Check(sub && sub->GetSize() <= s.GetPosition() - before);
            Release(sub);
            break;
        }
        case 6: Release(s.ReadCompressedStream()); break;
        case 7: {
            CStream* plain = s.ReadEncryptedStream();
            if (plain) Check(plain->GetSize() <= s.GetSize());
            Release(plain);
            break;
        }
        case 8: s.SkipCompressedStream(); break;
        }
        Check(s.GetPosition() >= 0 && s.GetPosition() <= s.GetSize());
    }

    // The same bytes as a text form, read and written back.
    std::vector<char> text(bytes.begin(), bytes.end());
    text.push_back('\0');
    CStream hex;
    hex.ConvertFromString(text.data());
    Check(hex.GetSize() <= int64_t(size / 2));
    hex.SetPosition(hex.GetSize());
    char* out = nullptr;
    hex.ConvertToString(&out);
    for (size_t i = 0; out && out[i]; ++i) Check(out[i] == std::toupper(static_cast<unsigned char>(text[i])));
    MemoryManager::Free(out);
    return 0;
}
