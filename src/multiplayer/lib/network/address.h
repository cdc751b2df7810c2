// Addresses given as text: "host:port" or a host alone, the host a dotted
// IPv4 address or a name for the system resolver (IPv4 only). Addresses come
// out in network order, ports in host order.
#pragma once

#include <cstdint>
#include <string>

bool GetAddress(const char* host, uint32_t& address);
// The port keeps the low 16 bits of the number given.
bool ParseAddress(const char* text, uint32_t& address, uint16_t& port);
bool ParseAddress(const char* text, uint32_t& address);
bool ParseAddress(const wchar_t* text, uint32_t& address, uint16_t& port);
bool ParseAddress(const wchar_t* text, uint32_t& address);
std::string wide_to_string(const std::wstring& text);
