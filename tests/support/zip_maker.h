// Zip archives made by tests with libzip: (entry name, bytes) pairs in, the
// archive's bytes out.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// The archive is made in folder under a name of this process's own.
inline std::string ZipOf(const std::string& folder, const ZipEntries& entries)
{
    const std::string path = folder + "/made." + std::to_string(getpid()) + ".zip";
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(zip, nullptr);
    if (zip == nullptr) return "";
    for (const auto& [name, data] : entries) {
        zip_source_t* source = zip_source_buffer(zip, data.data(), data.size(), 0);
        zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    }
    EXPECT_EQ(zip_close(zip), 0);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::remove(path.c_str());
    return bytes;
}

}  // namespace test_support
