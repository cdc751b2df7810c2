/*
 * Answers the game's questions about the machine it runs on (identifier, screens, graphics,
 * language, resolution, system version) and opens web addresses. The facts come from the host
 * layer or from the GL information, are turned into text or numbers here, and are returned in the
 * form each caller needs. Text results built with HeapCopy are malloc blocks; most go to the
 * caller to release with free(), while the language and region strings are cached and stay owned
 * here. Where a fact cannot be had, functions give a substitute such as 72 dpi, 0 or an empty
 * text.
 */
#include "macos/Mac_Services.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Graphics_API/CommonOpenGL/OpenGL_Interface.h"
#include "Files/Support/Support_Data_Structures.h"
#include "host/host_digest.h"
#include "host/host_network.h"
#include "host/host_system.h"
#include "host/host_url.h"
#include "host/host_window.h"
#include "macos/Mac_Panels.h"
#include "macos/Mac_RunnerAppDelegate.h"

namespace {

// A standard-allocator copy, for callers that release with free().
char* HeapCopy(const std::string& text)
{
    // The extra byte carries the terminator. Returns null when memory runs out, so callers have to
    // allow for that.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Declared apart from the definition so that the format attribute can be attached, which lets the
// compiler check arguments against the format string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    // Longer results are cut to 511 bytes by vsnprintf, so this is for short pieces; free text is
    // appended to strings directly.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// A JSON string's contents: quotes, backslashes and control characters escaped.
void AppendEscaped(std::string& out, const char* text)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p == '"' || *p == '\\') {
            out += '\\';
            out += char(*p);
        } else if (*p < 0x20) {
            out += Format("\\u%04x", unsigned(*p));
        } else {
            out += char(*p);
        }
    }
}

// Writes one pair with its comma, such as "cpuN":"4,8", and turns a null value into an empty
// string. Only the value is escaped, so keys must need no escaping.
void AppendMember(std::string& out, const char* key, const char* value)
{
    out += '"';
    out += key;
    out += "\":\"";
    AppendEscaped(out, value != nullptr ? value : "");
    out += "\",";
}

// A value the system would not give is reported, and its member still written.
void ReportUnreadable(const char* name)
{
    // perror adds the text for errno, so this has to be called straight after the failed read.
    const std::string text = std::string("GetOSSpecificJSON:: ") + name;
    std::perror(text.c_str());
}

// Folds empty into null, so that one test covers both.
const char* PresentText(const char* text) { return text != nullptr && text[0] != '\0' ? text : nullptr; }

std::string CutText(const char* text, size_t limit)
{
    std::string s(text != nullptr ? text : "");
    // The limit counts bytes, not characters.
    if (s.size() > limit) s.resize(limit);
    return s;
}

HostWindow* ServicesMainWindow() { return macRunnerDelegate != nullptr ? macRunnerDelegate->window : nullptr; }

// The main window's screen's resolution; 72 dots per inch where the screen
// does not report one, as on a screen of standard density.
bool MainWindowDPI(double* x, double* y)
{
    HostWindow* window = ServicesMainWindow();
    if (window == nullptr) return false;
    const int display = Host_Window_Display(window);
    // A window on no known display is treated as being on the first one.
    if (!Host_Display_DPI(display < 0 ? 0 : display, x, y)) *x = *y = 72.0;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Device identifier

std::string sha1(const char* text)
{
    // Null is hashed like an empty text.
    if (text == nullptr) text = "";
    uint8_t digest[HOST_SHA1_LENGTH] = {};
    Host_SHA1(text, std::strlen(text), digest);
    std::string hex;
    // Two lowercase digits per byte: a SHA-1 digest of 20 bytes gives 40 characters.
    for (uint8_t byte : digest) hex += Format("%02x", unsigned(byte));
    return hex;
}

std::optional<std::string> UDID::macAddressForInterface(const char* name)
{
    // Null and "en0" both stand for the host's primary interface, whatever its real name; other
    // names are used as given.
    const std::string chosen = name == nullptr || std::strcmp(name, "en0") == 0 ? Host_PrimaryInterface() : name;
    if (Host_InterfaceIndex(chosen.c_str()) == 0) {
        std::printf("Error: if_nametoindex error\n");
        return std::nullopt;
    }
    uint8_t a[6] = {};
    switch (Host_HardwareAddress(chosen.c_str(), a)) {
    case HostAddressRead::kUnreadable: std::printf("Error: sysctl, take 1\n"); return std::nullopt;
    case HostAddressRead::kNotHardware: std::printf("Error: sysctl, take 2"); return std::nullopt;
    case HostAddressRead::kRead: break;
    }
    return Format("%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
}

std::string UDID::UDID() { return UDIDWithSalt(""); }

std::string UDID::UDIDWithSalt(const char* salt)
{
    const std::optional<std::string> address = macAddressForInterface("en0");
    // Without an address the fixed constant is returned unhashed, so callers can compare against
    // it.
    if (!address) return UDID_NOT_SUPPORTED;
    // The salt is put directly behind the address before hashing, so a different salt gives a
    // different identifier on the same machine.
    return sha1((*address + (salt != nullptr ? salt : "")).c_str());
}

char* GetUDID() { return HeapCopy(UDID::UDID()); }

void ZTUDID(char** out)
{
    if (out != nullptr) *out = ZTStrDup(UDID::UDID().c_str());
}

// ---------------------------------------------------------------------------
// Screens

std::string FormatMonitorInfo(const std::vector<MonitorDescription>& screens)
{
    // The leading number counts all entries, while entries that are not screens get no group of
    // their own. One 8-bit screen gives "1,(8, 72, 72, 1440, 900)"; fractions are dropped.
    std::string text = Format("%u", unsigned(screens.size()));
    for (const MonitorDescription& s : screens)
        if (s.isScreen)
            text += Format(",(%d, %d, %d, %d, %d)", s.bitsPerSample, int(s.dpiX), int(s.dpiY), int(s.width),
                           int(s.height));
    return text;
}

char* GetMonitorInfo()
{
    std::vector<MonitorDescription> screens;
    for (int i = 0; i < Host_Display_Count(); ++i) {
        MonitorDescription s;
        s.bitsPerSample = Host_Display_BitsPerSample(i);
        if (!Host_Display_DPI(i, &s.dpiX, &s.dpiY)) s.dpiX = s.dpiY = 72.0;
        const HostRect frame = Host_Display_Frame(i);
        s.width = frame.width;
        s.height = frame.height;
        screens.push_back(s);
    }
    return HeapCopy(FormatMonitorInfo(screens));
}

// ---------------------------------------------------------------------------
// Graphics and system information

int Os_Get_Info()
{
    // Held until the function returns, so that the map is created under the data structure lock.
    DS_AutoMutex lock;
    const std::string vendor = CutText(g_GLInfo.vendor, 2047), renderer = CutText(g_GLInfo.renderer, 2047),
                      version = CutText(g_GLInfo.version, 2047);
    return CreateDsMap(3, "gl_vendor_string", 0.0, vendor.c_str(), "gl_renderer_string", 0.0, renderer.c_str(),
                       "gl_version_string", 0.0, version.c_str());
}

// Builds a run of members without enclosing braces and with a comma after the last, so the result
// is not a complete JSON object by itself. The caller releases it with free().
char* GetOSSpecificJSON()
{
    std::string json;
    AppendMember(json, "bID", g_pBundleID);
    AppendMember(json, "bVer", g_pBundleVersion);

    std::string cpu;
    if (!Host_CPUBrand(&cpu)) ReportUnreadable("machdep.cpu.brand_string");
    AppendMember(json, "cpu", CutText(cpu.c_str(), 256).c_str());

    int physical = 0, logical = 0;
    if (!Host_PhysicalCPUs(&physical)) ReportUnreadable("hw.physicalcpu");
    if (!Host_LogicalCPUs(&logical)) ReportUnreadable("hw.logicalcpu");
    AppendMember(json, "cpuN", Format("%d,%d", physical, logical).c_str());

    uint64_t memory = 0;
    if (!Host_MemorySize(&memory)) ReportUnreadable("hw.memsize");
    // Always 16 hex digits: 8 GiB is written as 0x0000000200000000, and a failed read as all
    // zeros.
    AppendMember(json, "phyM", Format("0x%016llx", static_cast<unsigned long long>(memory)).c_str());

    std::string machine;
    if (!Host_Machine(&machine)) ReportUnreadable("hw.machine");
    AppendMember(json, "w64", machine.c_str());

    if (char* monitors = GetMonitorInfo()) {
        AppendMember(json, "mon", monitors);
        // AppendMember has copied the text, so the block can go. If it could not be allocated, the
        // member is left out.
        std::free(monitors);
    }
    // Unlike the members above, the graphics ones are left out altogether when the text is missing
    // or empty.
    if (const char* v = PresentText(g_GLInfo.vendor)) AppendMember(json, "glV", v);
    if (const char* r = PresentText(g_GLInfo.renderer)) AppendMember(json, "glR", r);
    if (const char* v = PresentText(g_GLInfo.version)) AppendMember(json, "glVer", v);
    return HeapCopy(json);
}

void Mac_AddressNotOpened(const std::string& address, const std::string& why)
{
    rel_csol->Output("OpenURL: \"%s\" not opened: %s\n", address.c_str(), why.c_str());
    Mac_ShowNotice("The address could not be opened: " + why + ". You can copy it and open it yourself:", address);
}

double OpenURL(const char* address)
{
    // The result is 0 whatever happens.
    int error = 0;
    if (!Host_OpenURL(address, &error)) {
        // The codes with a meaning special to opening addresses get their own wording; any other
        // falls through to the system's text.
        const char* why = error == ENOENT   ? "no desktop opener (xdg-open) was found"
                          : error == EINVAL ? "it is not an address with a scheme"
                          : error == EILSEQ ? "it holds a control character (a line break, a tab, ...)"
                          : error == EAGAIN ? "too many earlier addresses are still being opened"
                                            : std::strerror(error);
        Mac_AddressNotOpened(address != nullptr ? address : "", why);
    }
    return 0.0;
}

void Mac_ReportFailedOpeners()
{
    // Each failure brings its own address and reason, so the user gets the same notice as for an
    // address turned down at once in OpenURL.
    for (const HostOpenerFailure& failure : Host_URLOpenersFailed())
        Mac_AddressNotOpened(failure.address, failure.reason);
}

// ---------------------------------------------------------------------------
// Language and region

char* g_pCurrentLanguageName = nullptr;
// Null until first asked for, then kept for the rest of the run.
char* g_pCurrentRegionName = nullptr;

std::string LanguageOfLocale(const std::string& locale)
{
    // The C locale speaks English; a name shorter than two letters says no more.
    const size_t letters =
        std::min(locale.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"), locale.size());
    // "POSIX" has to be named, as its first two letters would otherwise pass for a language.
    // "en_US.UTF-8" has two leading letters and gives "en"; an empty name gives "en" as well.
    if (locale == "C" || locale == "POSIX" || locale.compare(0, 2, "C.") == 0 || letters < 2) return "en";
    return locale.substr(0, 2);
}

std::string RegionOfLocale(const std::string& locale)
{
    // language[_territory][.codeset][@modifier]
    const std::string name = locale.substr(0, locale.find_first_of(".@"));
    // Codeset and modifier are cut off first, so a dash in "UTF-8" is not taken for the separator.
    // "de_DE.UTF-8@euro" becomes "de_DE" and then "DE"; "C.UTF-8" has no region and gives an empty
    // string.
    const size_t separator = name.find_first_of("_-");
    return separator == std::string::npos ? std::string() : name.substr(separator + 1);
}

const char* GetLanguageString()
{
    // Worked out once, so a later change of the system setting is not seen. Callers must not free
    // the pointer.
    if (g_pCurrentLanguageName == nullptr) g_pCurrentLanguageName = HeapCopy(LanguageOfLocale(Host_LanguageSetting()));
    return g_pCurrentLanguageName;
}

const char* GetRegionString()
{
    if (g_pCurrentRegionName == nullptr) g_pCurrentRegionName = HeapCopy(RegionOfLocale(Host_RegionSetting()));
    return g_pCurrentRegionName;
}

// ---------------------------------------------------------------------------
// Display, network, system version

float GetDPIX()
{
    double x = 0, y = 0;
    // 0 means that there is no main window; a window whose screen reports nothing gives 72.
    return MainWindowDPI(&x, &y) ? float(x) : 0.0f;
}

float GetDPIY()
{
    double x = 0, y = 0;
    return MainWindowDPI(&x, &y) ? float(y) : 0.0f;
}

// The argument has no influence on the answer.
bool GetIsNetworkConnected(bool) { return Host_Network_Reachable(); }

// Packs the version so that later versions compare greater: patch in the low 12 bits, minor in the
// next 12, major above. 14.2.1 gives 14 * 16777216 + 8192 + 1 = 234889217. The order holds while
// minor and patch stay below 4096, as higher bits are masked off.
double PackSystemVersion(int major, int minor, int patch)
{
    const uint32_t low = ((uint32_t(minor) << 12) & 0xFFF000u) + (uint32_t(patch) & 0xFFFu);
    // Added as doubles, so a major number of 256 or more does not overflow 32 bits.
    return double(major) * 16777216.0 + double(low);
}

double GetVersionM()
{
    int major = 0, minor = 0, patch = 0;
    Host_SystemVersion(&major, &minor, &patch);
    return PackSystemVersion(major, minor, patch);
}
