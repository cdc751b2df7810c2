/*
 * Answers questions about the machine from Linux sources: /sys/class/net for interfaces,
 * /proc/cpuinfo for processors, uname and sysconf for the system, and environment variables for
 * language and region. Each call reads its source anew and nothing is cached. The functions
 * returning bool write their output only on success, while Host_SystemVersion always writes all
 * three numbers, with 0 for those it cannot read. Host_KeepFreedMemory stands apart: it changes
 * how malloc behaves for the whole process.
 */
#include "host/host_system.h"

#include <malloc.h>
#include <net/if.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>
#include <vector>

namespace {

const char* const kNetFolder = "/sys/class/net";

// "aa:bb:cc:dd:ee:ff" as six bytes.
bool ParseAddress(const std::string& text, uint8_t address[6])
{
    unsigned parts[6] = {};
    int consumed = 0;
    // %2x also takes a single digit, so the count of characters is checked too: six pairs and five
    // colons make 17, while 1:2:3:4:5:6 consumes only 11.
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%n", &parts[0], &parts[1], &parts[2], &parts[3],
                    &parts[4], &parts[5], &consumed) != 6 ||
        consumed != 17)
        return false;
    for (int i = 0; i < 6; ++i) address[i] = uint8_t(parts[i]);
    return true;
}

bool ReadLine(const std::string& path, std::string* line)
{
    std::ifstream in(path);
    return in && std::getline(in, *line);
}

// The value after "key<blanks>:" of the first line of /proc/cpuinfo that has the key.
bool CPUInfoValues(const char* key, std::vector<std::string>* values)
{
    std::ifstream in("/proc/cpuinfo");
    if (!in) return false;
    const size_t keyLength = std::strlen(key);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, keyLength, key) != 0) continue;
        const size_t colon = line.find(':', keyLength);
        // Only blanks may stand between key and colon, so the key "model" does not match a "model
        // name" line.
        if (colon == std::string::npos || line.find_first_not_of(" \t", keyLength) != colon) continue;
        const size_t start = line.find_first_not_of(' ', colon + 1);
        // Each matching line adds a value, in file order, so a key repeated for every processor
        // gives one entry per processor.
        values->push_back(start == std::string::npos ? std::string() : line.substr(start));
    }
    return !values->empty();
}

// A variable set to an empty string counts as unset, and the search goes on to the next name.
std::string FirstSet(std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return value;
    }
    return {};
}

}  // namespace

std::string Host_PrimaryInterface()
{
    std::error_code error;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(kNetFolder, error))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting makes the choice the same from call to call while
    // the interfaces stay the same.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        // Index 0 means the system knows no interface of that name, for instance because it went
        // away after the listing.
        const unsigned index = Host_InterfaceIndex(name.c_str());
        std::string flags;
        if (index == 0 || (ReadLine(std::string(kNetFolder) + "/" + name + "/flags", &flags) &&
                           (std::strtoul(flags.c_str(), nullptr, 16) & IFF_LOOPBACK) != 0))
            continue;
        uint8_t address[6];
        if (Host_HardwareAddress(name.c_str(), address) != HostAddressRead::kRead) continue;
        if (std::any_of(address, address + 6, [](uint8_t b) { return b != 0; })) return name;
    }
    return {};
}

unsigned Host_InterfaceIndex(const char* name) { return name != nullptr ? if_nametoindex(name) : 0; }

HostAddressRead Host_HardwareAddress(const char* name, uint8_t address[6])
{
    // An interface name is one path component.
    if (name == nullptr || name[0] == '\0' || name[0] == '.' || std::strchr(name, '/') != nullptr)
        return HostAddressRead::kUnreadable;
    std::string text;
    if (!ReadLine(std::string(kNetFolder) + "/" + name + "/address", &text)) return HostAddressRead::kUnreadable;
    return ParseAddress(text, address) ? HostAddressRead::kRead : HostAddressRead::kNotHardware;
}

void Host_SystemVersion(int* major, int* minor, int* patch)
{
    int parts[3] = {};
    utsname info{};
    if (uname(&info) == 0) {
        // The release begins with the version, as "6.1.0-18-amd64".
        const char* p = info.release;
        // The digit test keeps strtol from accepting a sign or blanks. "6.1.0-18-amd64" gives 6, 1
        // and 0, stopping at the dash; "6.1-rc1" stops after 1 and leaves the patch number 0.
        for (int i = 0; i < 3 && *p >= '0' && *p <= '9'; ++i) {
            char* end = nullptr;
            const long value = std::strtol(p, &end, 10);
            parts[i] = value > 0x7FFFFFFF ? 0x7FFFFFFF : int(value);
            if (*end != '.') break;
            p = end + 1;
        }
    }
    *major = parts[0];
    *minor = parts[1];
    *patch = parts[2];
}

bool Host_CPUBrand(std::string* brand)
{
    std::vector<std::string> names;
    if (!CPUInfoValues("model name", &names)) return false;
    *brand = names.front();
    return true;
}

bool Host_PhysicalCPUs(int* count)
{
    // A core is a distinct (package, core) pair.
    std::vector<std::string> packages, cores;
    if (!CPUInfoValues("physical id", &packages) || !CPUInfoValues("core id", &cores) ||
        packages.size() != cores.size())
        return false;
    // The two lists are matched by position, and threads of one core repeat its pair. Two packages
    // of 4 cores with 2 threads each give 16 entries but 8 distinct pairs; core ids alone could
    // repeat between packages.
    std::set<std::pair<std::string, std::string>> distinct;
    for (size_t i = 0; i < cores.size(); ++i) distinct.emplace(packages[i], cores[i]);
    *count = int(distinct.size());
    return true;
}

bool Host_LogicalCPUs(int* count)
{
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    if (n <= 0) return false;
    *count = int(n);
    return true;
}

bool Host_MemorySize(uint64_t* bytes)
{
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return false;
    *bytes = uint64_t(pages) * uint64_t(pageSize);
    return true;
}

bool Host_Machine(std::string* name)
{
    utsname info{};
    if (uname(&info) != 0) return false;
    *name = info.machine;
    return true;
}

std::string Host_LanguageSetting()
{
    std::string value = FirstSet({"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"});
    // LANGUAGE may hold a list in order of preference: "de:en" gives "de". Without a colon find
    // returns npos and the whole value stays.
    return value.substr(0, value.find(':'));
}

std::string Host_RegionSetting() { return FirstSet({"LC_ALL", "LANG"}); }

void Host_KeepFreedMemory()
{
    // Blocks below 2 MiB normally come from the heap instead of their own mapping, which free
    // would hand back at once. Up to 64 MiB of free memory at the top of the heap then stays with
    // the process for reuse. Setting these also turns off glibc's own adjustment of the
    // thresholds.
    mallopt(M_MMAP_THRESHOLD, 2 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}
