// Platform services the runner asks of the shell: the device identifier, the
// screens, graphics and system information, opening addresses, the user's
// language and region, the display's resolution, the network's state and the
// system's version.
#pragma once

#include <optional>
#include <string>
#include <vector>

// --- device identifier

// The 40 lower-case hexadecimal digits of the text's SHA-1 digest (its bytes
// as they are).
std::string sha1(const char* text);

namespace UDID {
// The interface's hardware address as "AA:BB:CC:DD:EE:FF", or none, with the
// reason on standard output. "en0" (and null) name the machine's first
// interface that is not the loopback.
std::optional<std::string> macAddressForInterface(const char* name);
// The digest of the first interface's address (with the salt right after it),
// or UDID_NOT_SUPPORTED when the address cannot be read.
std::string UDID();
std::string UDIDWithSalt(const char* salt);
}  // namespace UDID

// What the identifier reads when there is no address; the script side treats it as none.
constexpr const char* UDID_NOT_SUPPORTED = "NOT YET SUPPORTED";
// UDID() in a standard-allocator block.
char* GetUDID();
// UDID() as a new memory-manager block (ZTStrDup) at *out.
void ZTUDID(char** out);

// --- screens

struct MonitorDescription {
    bool isScreen = true;
    int bitsPerSample = 0;
    double dpiX = 0, dpiY = 0;
    double width = 0, height = 0;
};
// The count of screens, then ",(bits, dpi x, dpi y, width, height)" for each
// one that is a screen, fractions cut off.
std::string FormatMonitorInfo(const std::vector<MonitorDescription>& screens);
// The host's screens so formatted, in a standard-allocator block.
char* GetMonitorInfo();

// --- graphics and system information

// Holding the data-structure lock: a new map of the graphics library's
// vendor, renderer and version texts ("gl_vendor_string", "gl_renderer_string",
// "gl_version_string"), each cut to 2047 characters; the map's id.
int Os_Get_Info();
// JSON members, each "key":"value", (no braces): bundle, processor, memory,
// machine, screens and graphics library; in a standard-allocator block.
char* GetOSSpecificJSON();

// Opens the address with the desktop's default handler; always 0. An address
// that cannot be opened is named to the user, who can copy it.
double OpenURL(const char* address);
// Tells the user that address was not opened and why (a clause: "it is ..."),
// with the address in full to copy; the console gets the same line.
void Mac_AddressNotOpened(const std::string& address, const std::string& why);
// Names to the user the addresses whose opener has ended without opening
// them; called once a tick.
void Mac_ReportFailedOpeners();

// --- the user's language and region, read once per run

// The language of a locale name: its first two letters ("en" of "en_GB.UTF-8"
// or "en-GB"); "en" for the C locale and for no name.
std::string LanguageOfLocale(const std::string& locale);
// The country of a locale name ("GB" of "en_GB.UTF-8"); empty when it names none.
std::string RegionOfLocale(const std::string& locale);
extern char* g_pCurrentLanguageName;
extern char* g_pCurrentRegionName;
const char* GetLanguageString();
const char* GetRegionString();

// --- display, network, system version

// The main window's screen's dots per inch; 0 without a main window.
float GetDPIX();
float GetDPIY();
bool GetIsNetworkConnected(bool unused);
// major x 2^24 + (minor x 2^12, 12 bits) + (patch, 12 bits).
double PackSystemVersion(int major, int minor, int patch);
double GetVersionM();
