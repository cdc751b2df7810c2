// JSON of a 1 MB document of nested structs and arrays, to values and back,
// beside json-c parsing and printing the same text alone; UTF-8 decoding of
// 10 MB beside glibc's iconv.
#include <benchmark/benchmark.h>

#include <iconv.h>
#include <json-c/json.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "Files/Base/Text_Encoding.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_File_Json.h"
#include "Files/Instance/ObjectBase.h"
#include "support/collector.h"

// Times six loops over two texts, each built once on first use and kept for the rest of the run:
// Document() feeds the four JSON loops, Utf8Text() the two decoding loops. The parsing loops build
// a fresh tree each round and drop it before the next, while the printing loops build one tree up
// front and turn it to text each round. Throughput is counted on the input when parsing or
// decoding and on the produced text when printing. The two loops over script values switch
// g_subFunctionsOption on before they parse and leave it on.
extern bool g_subFunctionsOption;

namespace {

// json-c allocates through the C library: keep freed trees from being handed
// back to the system each round, which would time page faults instead of JSON.
const bool g_mallocTuned = mallopt(M_TRIM_THRESHOLD, 256 << 20) && mallopt(M_TOP_PAD, 64 << 20);

const std::string& Document()
{
    static const std::string text = [] {
        std::string t = "{ \"profiles\": [";
        // The size is tested before each record, so the text ends with a whole record, a little
        // past 1,048,576 bytes.
        for (int i = 0; t.size() < (1u << 20); ++i) {
            if (i) t += ",";
            // Record 9 gets an onset of 9 % 7 = 2 followed by .25, so 2.25. The doubled backslash
            // leaves an escape in the text for the parsers to decode.
            t += "{ \"name\": \"substance " + std::to_string(i) + "\", \"onset\": " + std::to_string(i % 7) +
                 ".25, \"peak\": [ 1.5, 2.75, 4.0, " + std::to_string(i) +
                 " ], \"kind\": { \"psychedelic\": 0.5, \"stimulant\": 0.25, \"dissociative\": 0.0, "
                 "\"label\": \"k\\u00e9\" }, \"doses\": [ { \"hour\": 8, \"mg\": 12.5 }, { \"hour\": 20, \"mg\": "
                 "7.5 } ] }";
        }
        return t + "] }";
    }();
    return text;
}


void JsonCParse(benchmark::State& state)
{
    // Builds the text before the clock starts; otherwise the first round would pay for it.
    Document();
    for (auto _ : state) {
        json_tokener* tokener = json_tokener_new_ex(JSON_MAX_DEPTH);
        json_object* json = json_tokener_parse_ex(tokener, Document().c_str(), -1);
        benchmark::DoNotOptimize(json);
        json_object_put(json);
        json_tokener_free(tokener);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Document().size()));
}
BENCHMARK(JsonCParse)->Unit(benchmark::kMillisecond);

void JsonDecodeToValues(benchmark::State& state)
{
    g_subFunctionsOption = true;
    for (auto _ : state) {
        RValue value;
        benchmark::DoNotOptimize(JsonParse(value, Document().c_str()));
        // The clock stops while the values are released, so the time is the parse alone.
        state.PauseTiming();
        FREE_RValue(&value);
        test_support::FreeLeftoverObjectsAndValues();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Document().size()));
}
BENCHMARK(JsonDecodeToValues)->Unit(benchmark::kMillisecond);

void JsonCPrint(benchmark::State& state)
{
    json_object* json = json_tokener_parse(Document().c_str());
    size_t length = 0;
    for (auto _ : state) {
        // Printing again after a change, as an encode of fresh objects would.
        json_object_object_add(json, "n", json_object_new_int(int(state.iterations())));
        // The printed text belongs to json-c's object; the std::string copy of it counts in the
        // time.
        length = std::string(json_object_to_json_string(json)).size();
    }
    json_object_put(json);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(length));
}
BENCHMARK(JsonCPrint)->Unit(benchmark::kMillisecond);

void JsonEncodeValues(benchmark::State& state)
{
    g_subFunctionsOption = true;
    RValue value;
    JsonParse(value, Document().c_str());
    size_t length = 0;
    for (auto _ : state) {
        RValue text;
        SetUndefined(&text);
        F_JsonEncodeExt(text, nullptr, nullptr, 1, &value);
        // Stays 0 when no string came back; the last round's length stands for every round in the
        // byte count.
        length = text.pRefString ? size_t(text.pRefString->size()) : 0;
        FREE_RValue(&text);
    }
    FREE_RValue(&value);
    test_support::FreeLeftoverObjectsAndValues();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(length));
}
BENCHMARK(JsonEncodeValues)->Unit(benchmark::kMillisecond);

// 10 MB of mixed one- to four-byte characters.
const std::string& Utf8Text()
{
    static const std::string text = [] {
        // Whole pieces are appended, so no character is cut at the end, and no byte is zero, which
        // Utf8Decode takes as the end.
        const std::string piece = "Dose \xC3\xA9t\xC3\xA9 \xE2\x82\xAC 12,5 mg \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC ";
        std::string t;
        while (t.size() < 10u * 1024 * 1024) t += piece;
        return t;
    }();
    return text;
}

void Utf8Decode(benchmark::State& state)
{
    Utf8Text();
    for (auto _ : state) {
        const char* p = Utf8Text().c_str();
        uint64_t sum = 0;
        while (*p) sum += utf8_extract_char(&p);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Utf8Text().size()));
}
BENCHMARK(Utf8Decode)->Unit(benchmark::kMillisecond);

void IconvUtf8ToUtf32(benchmark::State& state)
{
    iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
    // One-byte characters grow the most, to four bytes each, so four times the input holds any
    // result.
    std::vector<char> out(Utf8Text().size() * 4);
    for (auto _ : state) {
        // iconv moves both pointers and counts down both sizes, so all four start afresh each
        // round.
        char* in = const_cast<char*>(Utf8Text().data());
        size_t inLeft = Utf8Text().size();
        char* o = out.data();
        size_t outLeft = out.size();
        iconv(cd, &in, &inLeft, &o, &outLeft);
        benchmark::DoNotOptimize(o);
    }
    iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Utf8Text().size()));
}
BENCHMARK(IconvUtf8ToUtf32)->Unit(benchmark::kMillisecond);

}  // namespace
