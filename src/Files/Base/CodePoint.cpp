/*
 * Maps case through the property table, where a negative mapping leaves the code point as it is.
 */
#include "Files/Base/CodePoint.h"

int utf8_toupper(int cp)
{
    const int32_t mapped = utf8proc_get_property(cp)->uppercase_mapping;
    return mapped >= 0 ? mapped : cp;
}

int utf8_tolower(int cp)
{
    const int32_t mapped = utf8proc_get_property(cp)->lowercase_mapping;
    return mapped >= 0 ? mapped : cp;
}
