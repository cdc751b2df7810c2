// Object-model conversions: callability and the number of a value.
#include "object-model/Javascript_Core.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <charconv>
#include <cstring>
#include <limits>

#include "Files/Code/RefString.h"
#include "Files/Instance/ObjectBase.h"

JSCoreHooks g_JSCoreHooks;

bool JS_IsCallable_Object(ZTObjectBase* object)
{
    return object != nullptr && object->m_kind == OBJECT_KIND_SCRIPTREF;
}

namespace {

// Decodes one UTF-8 code point at text; *length gets its byte count (0 at the end).
uint32_t DecodeUtf8(const unsigned char* text, int* length)
{
    const unsigned char c = text[0];
    if (c == 0) {
        *length = 0;
        return 0;
    }
    if (c < 0x80) {
        *length = 1;
        return c;
    }
    int count = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    uint32_t code = count == 2 ? (c & 0x1Fu) : count == 3 ? (c & 0x0Fu) : count == 4 ? (c & 0x07u) : c;
    for (int i = 1; i < count; ++i) {
        if ((text[i] & 0xC0) != 0x80) {
            // A broken sequence is taken byte by byte.
            *length = 1;
            return c;
        }
        code = (code << 6) | (text[i] & 0x3Fu);
    }
    *length = count;
    return code;
}

bool IsWhiteSpace(uint32_t code)
{
    return (code >= 9 && code <= 13) || code == 32 || code == 0xA0 || code == 0x2028 || code == 0x2029 ||
           code == 0xFEFF || code == 0x1680 || (code >= 0x2000 && code <= 0x200A) || code == 0x202F ||
           code == 0x205F || code == 0x3000;
}

const char* SkipWhiteSpace(const char* text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (;;) {
        int length = 0;
        const uint32_t code = DecodeUtf8(p, &length);
        if (length == 0 || !IsWhiteSpace(code)) break;
        p += length;
    }
    return reinterpret_cast<const char*>(p);
}

inline int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline void SetNaN(RValue& out)
{
    if (out.kind == VALUE_INT64) {
        out.v64 = std::numeric_limits<int64_t>::max();
    } else {
        out.v64 = 0x7FFFFFFFFFFFFFFFll;
        out.kind = VALUE_REAL;
    }
}

void StringToNumber(RValue& out, const char* text, bool preferInt64)
{
    out.kind = VALUE_REAL;
    out.val = 0.0;
    if (text == nullptr) return;
    const char* p = SkipWhiteSpace(text);
    if (*p == '\0') return;

    bool parsed = false;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        if (HexDigit(*p) < 0) {
            SetNaN(out);
            return;
        }
        // Digits beyond 64 bits wrap; the text is still consumed.
        uint64_t value = 0;
        for (int digit; (digit = HexDigit(*p)) >= 0; ++p) value = value * 16 + static_cast<uint64_t>(digit);
        if (value > static_cast<uint64_t>(INT32_MAX) || preferInt64) {
            out.kind = VALUE_INT64;
            out.v64 = static_cast<int64_t>(value);
        } else {
            out.val = static_cast<double>(value);
        }
        parsed = true;
    } else if (std::strncmp(p, "+Infinity", 9) == 0) {
        out.val = std::numeric_limits<double>::infinity();
        p += 9;
        parsed = true;
    } else if (std::strncmp(p, "-Infinity", 9) == 0) {
        out.val = -std::numeric_limits<double>::infinity();
        p += 9;
        parsed = true;
    } else if (std::strncmp(p, "Infinity", 8) == 0) {
        out.val = std::numeric_limits<double>::infinity();
        p += 8;
        parsed = true;
    } else if (*p == '+' || *p == '-' || *p == '.' || (*p >= '0' && *p <= '9')) {
        char* end = nullptr;
        const double value = std::strtod(p, &end);
        if (end != p) {
            out.val = value;
            p = end;
            parsed = true;
        }
    }

    if (parsed) p = SkipWhiteSpace(p);
    if (!parsed || *p != '\0') SetNaN(out);
}

}  // namespace

int F_JS_ToNumber(RValue& out, const RValue& value, bool preferInt64)
{
    switch (value.kind & MASK_KIND_RVALUE) {
    case VALUE_REAL:
    case VALUE_BOOL:
        out.val = value.val;
        out.kind = VALUE_REAL;
        return JS_STATUS_OK;
    case VALUE_INT32:
    case VALUE_REF:
        out.val = static_cast<double>(value.v32);
        out.kind = VALUE_REAL;
        return JS_STATUS_OK;
    case VALUE_INT64:
        out.val = static_cast<double>(value.v64);
        out.kind = VALUE_REAL;
        return JS_STATUS_OK;
    case VALUE_NULL:
    case VALUE_UNDEFINED:
        out.v64 = 0;
        out.kind = VALUE_REAL;
        return JS_STATUS_OK;
    case VALUE_STRING: {
        const char* text = value.pRefString != nullptr ? value.pRefString->get() : nullptr;
        StringToNumber(out, text, preferInt64);
        return JS_STATUS_OK;
    }
    case VALUE_OBJECT: {
        ZTObjectBase* object = value.pObj;
        if (object != nullptr && object->m_kind == OBJECT_KIND_INSTANCE && g_JSCoreHooks.instanceId != nullptr) {
            out.val = static_cast<double>(g_JSCoreHooks.instanceId(object));
            out.kind = VALUE_REAL;
            return JS_STATUS_OK;
        }
        if (object == nullptr || g_JSCoreHooks.objectDefaultValue == nullptr) return JS_STATUS_NO_VALUE;
        RValue primitive;
        SetUndefined(&primitive);
        const int status = g_JSCoreHooks.objectDefaultValue(object, primitive, VALUE_REAL);
        if (status != JS_STATUS_OK) {
            FREE_RValue(&primitive);
            return status;
        }
        // A default value that is itself an object would recurse without end.
        const int result = (primitive.kind & MASK_KIND_RVALUE) == VALUE_OBJECT
                               ? JS_STATUS_NO_VALUE
                               : F_JS_ToNumber(out, primitive, preferInt64);
        FREE_RValue(&primitive);
        return result;
    }
    default:
        return JS_STATUS_OK;
    }
}

int JS_NumberToText(double number, char* buffer, int size)
{
    char text[64];
    int length = 0;
    auto put = [&](char c) {
        if (length < static_cast<int>(sizeof(text)) - 1) text[length++] = c;
    };
    if (std::isnan(number)) {
        for (const char* p = "NaN"; *p; ++p) put(*p);
    } else if (std::isinf(number)) {
        for (const char* p = number < 0 ? "-Infinity" : "Infinity"; *p; ++p) put(*p);
    } else if (number == 0.0) {
        put('0');
    } else {
        // Shortest round-trip digits in scientific form: d[.ddd]e[+-]x
        char sci[64];
        const auto res = std::to_chars(sci, sci + sizeof(sci), number, std::chars_format::scientific);
        const char* p = sci;
        const char* end = res.ptr;
        if (*p == '-') {
            put('-');
            ++p;
        }
        char digits[32];
        int ndigits = 0;
        while (p < end && *p != 'e') {
            if (*p != '.' && ndigits < static_cast<int>(sizeof(digits))) digits[ndigits++] = *p;
            ++p;
        }
        int exponent = 0;
        if (p < end) std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
        // Position of the decimal point relative to the first digit.
        const int decpt = exponent + 1;
        if (decpt <= -4 || decpt > ndigits + 15) {
            put(digits[0]);
            if (ndigits > 1) {
                put('.');
                for (int i = 1; i < ndigits; ++i) put(digits[i]);
            }
            put('e');
            int e = decpt - 1;
            put(e < 0 ? '-' : '+');
            if (e < 0) e = -e;
            char exp[8];
            int n = 0;
            do {
                exp[n++] = static_cast<char>('0' + e % 10);
                e /= 10;
            } while (e != 0);
            if (n < 2) exp[n++] = '0';
            while (n > 0) put(exp[--n]);
        } else if (decpt <= 0) {
            put('0');
            put('.');
            for (int i = decpt; i < 0; ++i) put('0');
            for (int i = 0; i < ndigits; ++i) put(digits[i]);
        } else {
            for (int i = 0; i < ndigits || i < decpt; ++i) {
                if (i == decpt) put('.');
                put(i < ndigits ? digits[i] : '0');
            }
        }
    }
    text[length] = '\0';
    if (size <= 0) return length;
    const int copied = length < size - 1 ? length : size - 1;
    std::memcpy(buffer, text, static_cast<size_t>(copied));
    buffer[copied] = '\0';
    return copied;
}

int F_JS_ToString(RValue& out, const RValue& value)
{
    FREE_RValue(&out);
    out.v64 = 0;
    out.flags = 0;
    out.kind = VALUE_UNSET;
    switch (value.kind & MASK_KIND_RVALUE) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF: {
        RValue number;
        F_JS_ToNumber(number, value, false);
        char text[256];
        JS_NumberToText(number.val, text, sizeof(text));
        ZTCreateString(&out, text);
        return JS_STATUS_OK;
    }
    case VALUE_STRING:
        COPY_RValue(&out, &value);
        return JS_STATUS_OK;
    case VALUE_UNDEFINED:
        ZTCreateString(&out, "undefined");
        return JS_STATUS_OK;
    case VALUE_NULL:
        ZTCreateString(&out, "null");
        return JS_STATUS_OK;
    case VALUE_BOOL:
        ZTCreateString(&out, value.val == 0.0 ? "false" : "true");
        return JS_STATUS_OK;
    case VALUE_OBJECT: {
        if (value.pObj == nullptr || g_JSCoreHooks.objectDefaultValue == nullptr) return JS_STATUS_NO_VALUE;
        RValue primitive;
        SetUndefined(&primitive);
        const int status = g_JSCoreHooks.objectDefaultValue(value.pObj, primitive, VALUE_STRING);
        if (status != JS_STATUS_OK || (primitive.kind & MASK_KIND_RVALUE) == VALUE_OBJECT) {
            FREE_RValue(&primitive);
            return status != JS_STATUS_OK ? status : JS_STATUS_NO_VALUE;
        }
        const int result = F_JS_ToString(out, primitive);
        FREE_RValue(&primitive);
        return result;
    }
    default:
        ZTCreateString(&out, "[[unknown]]");
        return JS_STATUS_OK;
    }
}
