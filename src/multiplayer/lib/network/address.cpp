#include "multiplayer/lib/network/address.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
// GCC 12 warns inside its own regex headers (a false report of an
// uninitialised std::function).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "multiplayer/lib/platform.h"

namespace {

// Longer than any host name and port; the pattern matcher recurses once per
// character, so longer texts are refused before matching.
constexpr size_t kMaxAddressText = 512;

bool Resolve(const std::string& host, uint32_t& address)
{
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int code = getaddrinfo(host.c_str(), nullptr, &hints, &result);
    if (code != 0 || !result) {
        Log("Failed getting address info for: %s. Error code: %d\n", host.c_str(), code);
        if (result) freeaddrinfo(result);
        return false;
    }
    address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(result);
    return true;
}

}  // namespace

bool GetAddress(const char* host, uint32_t& address)
{
    return host && Resolve(host, address);
}

bool ParseAddress(const char* text, uint32_t& address, uint16_t& port)
{
    static const std::regex pattern(R"(^(\d{1,3}(?:\.\d{1,3}){3}|[^:]+):(\d+)$)", std::regex::ECMAScript);
    if (!text || strlen(text) > kMaxAddressText) return false;
    std::cmatch match;
    if (!std::regex_match(text, match, pattern)) return false;
    if (!Resolve(match[1].str(), address)) return false;
    // Any number of digits: only the low 16 bits are kept.
    uint32_t number = 0;
    for (char digit : match[2].str()) number = (number * 10 + uint32_t(digit - '0')) & 0xFFFF;
    port = uint16_t(number);
    Log("ParseAddress r - addr: %d, port: %d\n", int(address), int(port));
    return true;
}

bool ParseAddress(const char* text, uint32_t& address)
{
    static const std::regex pattern(R"(^(\d{1,3}(?:\.\d{1,3}){3}|.+)$)", std::regex::ECMAScript);
    std::cmatch match;
    if (!text || strlen(text) > kMaxAddressText || !std::regex_match(text, match, pattern)) {
        Log("Error parsing address: %s\n", text ? text : "(null)");
        return false;
    }
    if (!Resolve(match[1].str(), address)) return false;
    Log("ParseAddress r - addr: %d, port: %d\n", int(address), -1);
    return true;
}

bool ParseAddress(const wchar_t* text, uint32_t& address, uint16_t& port)
{
    return text && ParseAddress(wide_to_string(text).c_str(), address, port);
}

bool ParseAddress(const wchar_t* text, uint32_t& address)
{
    return text && ParseAddress(wide_to_string(text).c_str(), address);
}

std::string wide_to_string(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        uint32_t c = uint32_t(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}
