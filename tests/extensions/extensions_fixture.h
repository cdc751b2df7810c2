// Shared parts of the extension tests: the test library in the bundle this
// program runs from, its own exports (reached past the runner), and the
// weights and descriptions its functions return.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Runner/Runner_Form.h"

namespace extensions_test {

constexpr const char* kLibrary = "libZTTestExtension.so";

// An export of the test library. The test program holds the library open for
// its whole run, so what it counts survives the runner closing it.
template <typename F> F Export(const char* name)
{
    static void* const handle = [] {
        const std::string path = Runner_FindNativeLibrary(kLibrary);
        return path.empty() ? nullptr : dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    }();
    return handle != nullptr ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
}

// A copy of the test library under another name in the bundle, so that a
// test may close and reopen it without touching the records of the others.
class LibraryCopy {
public:
    explicit LibraryCopy(const std::string& name) : m_path(Runner_BundleFolder() + "/" + name)
    {
        std::error_code error;
        std::filesystem::copy_file(Runner_FindNativeLibrary(kLibrary), m_path,
                                   std::filesystem::copy_options::overwrite_existing, error);
        EXPECT_FALSE(error) << error.message();
    }
    ~LibraryCopy()
    {
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }
    LibraryCopy(const LibraryCopy&) = delete;
    LibraryCopy& operator=(const LibraryCopy&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// One argument as the test library sees it.
struct Arg {
    bool text;
    double real;
    std::string chars;
};

// What the library's ext_r_* and ext_sum* return: 0.5 plus each argument's
// weight (a double itself, a text its length above 1000) times its place.
inline double Weigh(const std::vector<Arg>& args)
{
    double sum = 0.5;
    for (size_t i = 0; i < args.size(); ++i)
        sum += static_cast<double>(i + 1) * (args[i].text ? 1000.0 + static_cast<double>(args[i].chars.size())
                                                          : args[i].real);
    return sum;
}

// What its ext_t_* and ext_list* return.
inline std::string Describe(const std::vector<Arg>& args)
{
    std::string out;
    for (const Arg& a : args) {
        if (!out.empty()) out += "|";
        if (a.text) {
            out += "t" + a.chars;
        } else {
            char text[64];
            std::snprintf(text, sizeof text, "d%g", a.real);
            out += text;
        }
    }
    return out.empty() ? "none" : out;
}

inline std::string TextOf(const RValue& v)
{
    return (v.kind & MASK_KIND_RVALUE) == VALUE_STRING && v.pRefString != nullptr && v.pRefString->get() != nullptr
               ? v.pRefString->get()
               : "";
}

// Script values of the arguments; release with Release.
inline std::vector<RValue> Values(const std::vector<Arg>& args)
{
    std::vector<RValue> values(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        values[i].v64 = 0;
        values[i].flags = 0;
        values[i].kind = VALUE_REAL;
        if (args[i].text) ZTCreateString(&values[i], args[i].chars.c_str());
        else values[i].val = args[i].real;
    }
    return values;
}

inline void Release(std::vector<RValue>& values)
{
    for (RValue& v : values) FREE_RValue(&v);
}

inline RValue RealZero()
{
    RValue v;
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_REAL;
    return v;
}

}  // namespace extensions_test
