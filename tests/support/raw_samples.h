// Files of raw samples, as the disk audio driver writes and reads them.
#pragma once

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

// The whole values the file holds when it is opened, in one read. A file the
// driver is still writing grows as it is read: read to its end a byte at a
// time, on a loaded machine the driver wrote faster than the test read it
// and the read never ended.
template <typename T>
std::vector<T> ReadRaw(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    std::vector<T> values(size > 0 ? static_cast<size_t>(size) / sizeof(T) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
    values.resize(static_cast<size_t>(in.gcount()) / sizeof(T));
    return values;
}

template <typename T>
void WriteRaw(const std::string& path, const std::vector<T>& values)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
}
