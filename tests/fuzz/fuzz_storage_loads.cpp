// Data-structure text forms (maps included) and buffer loads from arbitrary bytes. The first
// byte picks what reads them; the rest is the input. A text form that reads
// must write, read and write again to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Base/Common.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Support/Support_DS_Map.h"
#include "Files/Support/Support_Data_Structures.h"
#include "support/collector.h"

namespace {

std::string Hex(const uint8_t* data, size_t size)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 15];
    }
    return text;
}

// Reads text into a fresh structure of type T; when it reads, checks that
// write, read and write give the same text.
template <typename T, typename... Args> void RoundTrip(const std::string& text, bool legacy, Args... args)
{
    T first(args...);
    if (first.ReadFromString(text.c_str(), legacy)) {
        char* written = first.WriteToString();
        T second(args...);
        if (!second.ReadFromString(written, false)) std::abort();
        char* again = second.WriteToString();
        if (std::strcmp(written, again) != 0) std::abort();
        ZTFree(again);
        ZTFree(written);
    }
}

// A map reads its colon form without merging equal keys, and its hex form
// through its add: what it writes settles after one round and then reads back
// whole. Array keys hash by address, so the entries' order may change between
// rounds, never their number or their text's length.
void MapRoundTrip(const std::string& text)
{
    CDS_Map first;
    if (!first.ReadFromString(text.c_str(), false)) return;
    char* written = first.WriteToString();
    CDS_Map second;
    if (!second.ReadFromString(written, false)) std::abort();
    char* settled = second.WriteToString();
    CDS_Map third;
    if (!third.ReadFromString(settled, false)) std::abort();
    char* again = third.WriteToString();
    if (second.Size() != third.Size() || std::strlen(settled) != std::strlen(again)) std::abort();
    ZTFree(again);
    ZTFree(settled);
    ZTFree(written);
}

void TextForms(uint8_t choice, const uint8_t* data, size_t size)
{
    // Half the inputs are taken as stream bytes, half as text as it stands.
    const std::string text = (choice & 8) != 0 ? std::string(reinterpret_cast<const char*>(data), size) : Hex(data, size);
    const bool legacy = (choice & 16) != 0;
    switch (choice % 6) {
    case 0: RoundTrip<CDS_Stack>(text, legacy); break;
    case 1: RoundTrip<CDS_Queue>(text, legacy); break;
    case 2: RoundTrip<CDS_List>(text, legacy); break;
    case 3: RoundTrip<CDS_Priority>(text, legacy); break;
    case 4: RoundTrip<CDS_Grid>(text, legacy, 2, 2); break;
    default: MapRoundTrip(text); break;
    }
}

// The bytes as a buffer file, as Base64, as a zlib stream and through peeks, pokes and fills.
void BufferLoads(uint8_t choice, const uint8_t* data, size_t size)
{
    const eBuffer_Format formats[] = {eBuffer_Format_Fixed, eBuffer_Format_Grow, eBuffer_Format_Wrap};
    const eBuffer_Format format = formats[(choice >> 1) % 3];
    const int alignment = 1 << ((choice >> 3) & 7);
    const int n = static_cast<int>(size);
    int offsets[4] = {};
    for (size_t i = 0; i < 4 && i * 2 + 1 < size; ++i) offsets[i] = static_cast<int16_t>(data[i * 2] | data[i * 2 + 1] << 8);

    Buffer_Standard target(static_cast<int>(choice) * 3, format, alignment);
    target.LoadFromFileInMemory(data, n, offsets[0], offsets[1], offsets[2]);

    const std::string text(reinterpret_cast<const char*>(data), size);
    target.Base64decode(text.c_str(), offsets[3], -1);
    BufferFileHeader header;
    IBuffer::GetBufferFileHeaderFromBase64(text.c_str(), &header);

    Buffer_Standard packed(n, eBuffer_Format_Fixed, 1);
    if (n > 0) std::memcpy(packed.GetData(), data, size);
    packed.m_UsedSize = n;
    int length = 0;
    ZTFree(packed.Decompress(length));

    RValue out;
    SetUndefined(&out);
    for (int type = 0; type <= 14; ++type) {
        target.Peek(offsets[type & 3], static_cast<eBuffer_Type>(type), &out);
        FREE_RValue(&out);
        SetUndefined(&out);
        target.Read(static_cast<eBuffer_Type>(type), &out);
        FREE_RValue(&out);
        SetUndefined(&out);
    }
    RValue value;
    value.v64 = 0;
    value.flags = 0;
    value.kind = VALUE_REAL;
    value.val = choice;
    target.Poke(offsets[1], static_cast<eBuffer_Type>(choice % 14), &value);
    target.Fill(offsets[2], offsets[3], static_cast<eBuffer_Type>((choice >> 4) % 14), &value, offsets[0] % 64, true);
    Buffer_Standard copy(0, eBuffer_Format_Grow, 1);
    target.Copy(offsets[3], offsets[0], &copy, offsets[1] & 0xFFF);
    target.CRC32(&out, offsets[0], offsets[1]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_fInhibitDefaultOutput = true;  // the unsupported-kind lines would fill the log
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 16)) return 0;
    ZTErrorCapture capture;  // nothing here may end the process through the error form
    if ((data[0] & 1) == 0)
        TextForms(static_cast<uint8_t>(data[0] >> 1), data + 1, size - 1);
    else
        BufferLoads(data[0], data + 1, size - 1);
    test_support::DetachArrayElements();
    test_support::FreeLeftoverObjects();
    return 0;
}
