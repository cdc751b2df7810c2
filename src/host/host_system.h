// Facts about the machine and the user's settings: network interfaces and
// their hardware addresses, the system's version, the processor, the memory
// and the locale the user chose.
#pragma once

#include <cstdint>
#include <string>

// The first interface, in name order, that is not the loopback and carries a
// 6-byte hardware address; empty when there is none.
std::string Host_PrimaryInterface();
// The interface's index, 0 when there is no such interface.
unsigned Host_InterfaceIndex(const char* name);

enum class HostAddressRead { kRead, kUnreadable, kNotHardware };
// The interface's hardware address.
HostAddressRead Host_HardwareAddress(const char* name, uint8_t address[6]);

// The running system's version as major.minor.patch; parts it does not give are 0.
void Host_SystemVersion(int* major, int* minor, int* patch);
// The processor's marketing name; false when the system does not say.
bool Host_CPUBrand(std::string* brand);
// Cores and hardware threads; false when the system does not say.
bool Host_PhysicalCPUs(int* count);
bool Host_LogicalCPUs(int* count);
bool Host_MemorySize(uint64_t* bytes);
// The machine's architecture name ("x86_64").
bool Host_Machine(std::string* name);

// The user's locale settings as the environment gives them (as "en_GB.UTF-8"),
// empty when unset: the language of messages (a list's first entry), and the
// locale of formats.
std::string Host_LanguageSetting();
std::string Host_RegionSetting();

// Freed blocks of up to a few megabytes stay with the process for reuse
// instead of going back to the system at once: the video driver allocates
// and frees buffers of that size with every large draw, and handing them
// back costs page faults in every frame. The top of the heap is kept up to
// 64 MiB free for the same reason: a software driver's binning memory for a
// frame of 50,000 sprites, freed at the frame's end, is more than 16 MiB.
void Host_KeepFreedMemory();
