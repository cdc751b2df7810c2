// Text encodings: the runner's UTF-8 routines, base64, URL encoding and the
// scrambled-text reader. Script strings are UTF-8 throughout.
//
// UTF-8 is read without validation: the lead byte alone decides the length
// (below 0x80 one byte, 0xF0-0xF7 four, other leads with bit 5 set three,
// everything else two), and continuation bytes are taken as they come, except
// that a sequence never reads past the terminating zero byte.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes the character at *cursor and moves the cursor past it.
unsigned utf8_extract_char(const char** cursor);
unsigned utf8_get_char(const char* text);
// As utf8_get_char, but any lead byte with bits 5 and 4 set starts four bytes.
unsigned utf8_get_charW(const char* text);
// Writes cp (1 to 4 bytes, no check for surrogates or values past U+10FFFF) and advances.
void utf8_add_char(char** cursor, unsigned cp);
int utf8_char_size(unsigned cp);
int utf8_char_sizeW(int cp);

int utf8_strlen(const char* text);
// The 16-bit form of a text: one unit per code point up to 0xFFFF; a code
// point above that gives two units, its low 16 bits first, then its bits
// from 16 upward (not a surrogate pair). The number of units:
int CountNum16BitChars(const char* text);
// Writes at most count units of the 16-bit form, then a 0 unit (out holds count + 1).
void ConvertZTWCharToUint16(const char* text, int count, uint16_t* out);
// The length of the longest start of text of at most limit bytes that ends
// between two characters.
size_t utf8_cut_length(const char* text, size_t limit);
char* utf8_strcpy(char* destination, const char* source);
// Code point of a minus code point of b at the first difference or where either
// text ends; 0 when both end together.
int utf8_strcmp(const char* a, const char* b);
// As utf8_strcmp, ASCII letters matching either case.
int utf8_stricmp(const char* a, const char* b);
// Over at most n code points: 0 when n matched or both ended within them.
int utf8_strncmp(const char* a, const char* b, int n);
// The first character position of text where sought matches; null when none.
const char* utf8_strstr(const char* text, const char* sought);
// The last position holding c1 or c2, searching back from the terminator.
const char* utf8_strrchr(const char* text, unsigned c1, unsigned c2);
bool utf8_is_space(const char* text);

// Standard alphabet with "=" padding. Too small an output raises a script error
// and writes nothing.
void base64_encode(const char* data, unsigned length, char* out, unsigned long outSize);
// Stops at the end, at "=" or at any character outside the alphabet; never
// writes more than outSize bytes. With terminate, the last byte is kept for a
// zero terminator.
void base64_decode(const char* text, unsigned long outSize, char* out, bool terminate);
int base64_decoded_length(const char* text);

// Percent-encoding of every byte but ASCII letters, digits and "-._~" into a
// new text (ZTStrDup; the caller frees it); null for an empty text.
char* urlEncode(const char* text);
// Each double quote becomes a blank, in place.
char* RemoveQuotes(char* text);
// Steps by step bytes while the byte under the position is white space, at most n times.
const char* findfirstnonspace(const char* text, int step, int n);
// Descrambles text into the next of four rotating 4096-byte buffers (at most
// 4095 bytes); the buffer stays valid until the rotation comes back to it.
// Main thread only.
const char* DecodeString(const char* text);
// The one-byte key of scrambled texts, for scrambling and descrambling alike.
constexpr unsigned char DECODE_STRING_KEY = 0x5D;
