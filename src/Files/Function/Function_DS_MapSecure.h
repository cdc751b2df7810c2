// The secure form of a map: a prefix derived from the device identifier, then
// the Base64 of the map's JSON text and a zero byte. The prefix binds the data
// to the device (a form saved on one device loads only where the identifier is
// the same); the form is not encryption, and anyone can decode its content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t DS_SECURE_PREFIX_LENGTH = 80;

// 80 lower-case hexadecimal digits derived afresh from the device identifier.
std::string DS_MapSecurePrefix();
// The secure form of map id; an id that names no map gives the form of "{ }".
std::string DS_MapSecureForm(int id);
// A new map (its id) from a secure form of this device; -1 for another
// device's prefix, a form cut short or text that is no JSON object.
int DS_MapFromSecureForm(const uint8_t* bytes, size_t length);
