/*
 * Turns address text into an IPv4 address through the system resolver. Both narrow ParseAddress
 * forms check the text's shape before Resolve looks the host up, and the wide forms convert to
 * UTF-8 and call them. A lookup may block the calling thread while the resolver works. On failure
 * the caller's address and port keep their old values.
 */
#include "multiplayer/lib/network/address.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string_view>

#include "multiplayer/lib/platform.h"

namespace {

// Longer than any host name and port: longer texts are refused unread.
constexpr size_t kMaxAddressText = 512;

// The two forms are read as the patterns "^(\d{1,3}(?:\.\d{1,3}){3}|[^:]+):(\d+)$"
// and "^(\d{1,3}(?:\.\d{1,3}){3}|.+)$" read them. A dotted address is one case
// of the other alternative, so the host is any run of characters without a
// colon (before the port) or without a line break (alone).
bool SplitHostAndPort(std::string_view text, std::string_view& host, std::string_view& digits)
{
    // The split is at the first colon, so a second one lands among the digits and fails: "a:b:80"
    // leaves "b:80". Both views point into text and live no longer than it.
    const size_t colon = text.find(':');
    if (colon == 0 || colon == std::string_view::npos || colon + 1 == text.size()) return false;
    host = text.substr(0, colon);
    digits = text.substr(colon + 1);
    for (const char c : digits)
        if (c < '0' || c > '9') return false;
    return true;
}

bool IsHostAlone(std::string_view text) { return !text.empty() && text.find_first_of("\r\n") == std::string_view::npos; }

bool Resolve(const std::string& host, uint32_t& address)
{
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // Asking for IPv4 only is what makes the cast to sockaddr_in below valid. The first result is
    // the one used.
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
    std::string_view host;
    std::string_view digits;
    if (!text || strlen(text) > kMaxAddressText || !SplitHostAndPort(text, host, digits)) return false;
    if (!Resolve(std::string(host), address)) return false;
    // Any number of digits: only the low 16 bits are kept.
    uint32_t number = 0;
    // Masking at each step keeps number from overflowing and gives the same low bits as masking
    // once at the end: 70000 goes through 7, 70, 700 and 7000 to 4464.
    for (char digit : digits) number = (number * 10 + uint32_t(digit - '0')) & 0xFFFF;
    port = uint16_t(number);
    Log("ParseAddress r - addr: %d, port: %d\n", int(address), int(port));
    return true;
}

bool ParseAddress(const char* text, uint32_t& address)
{
    if (!text || strlen(text) > kMaxAddressText || !IsHostAlone(text)) {
        Log("Error parsing address: %s\n", text ? text : "(null)");
        return false;
    }
    if (!Resolve(text, address)) return false;
    Log("ParseAddress r - addr: %d, port: %d\n", int(address), -1);
    return true;
}

bool ParseAddress(const wchar_t* text, uint32_t& address, uint16_t& port)
{
    // The null test must come first, because building a std::wstring from a null pointer is
    // undefined.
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
        // Each wchar_t is taken as a whole code point, so the halves of a surrogate pair become
        // two replacement characters. The unsigned copy makes a negative value fail the range test
        // too.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // U+20AC, for example, becomes E2 82 AC: 4 bits, then 6, then 6.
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
