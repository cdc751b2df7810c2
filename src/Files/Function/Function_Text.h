// Character stepping shared by the string built-ins. A character's length
// comes from its lead byte; no step passes the terminator.
#pragma once

#include "Files/Base/Text_Encoding.h"

// The character after the one at p; p must not be at the terminator.
inline const char* NextChar(const char* p)
{
    utf8_extract_char(&p);
    return p;
}

// Moves past up to n characters; stops at the terminator.
inline const char* SkipChars(const char* p, int n)
{
    for (int i = 0; i < n && *p != '\0'; ++i) utf8_extract_char(&p);
    return p;
}
