// Values of compiled script code: the RValue record with constructors,
// counted assignment, conversions, element access and the script language's
// arithmetic and comparison operators.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

class CInstance;
struct ZTRValue;

// Compiled script function: writes its return value into result and returns it.
using PFUNC_ZTScript = ZTRValue& (*)(CInstance* self, CInstance* other, ZTRValue& result, int argc,
                                     ZTRValue** args);

// Tolerance of numeric equality in script comparisons (0.00001 at start).
extern double g_HVLMathEpsilon;

// The one comparison of two values (the data-structure unit): -1, 0 or 1,
// numbers equal within epsilon; -2 when the pair cannot be compared
// (undefined against a number and the like). ordering (set for <, > and >=,
// clear for equality) raises the conversion and array-use errors.
int ZTCompareVal(const RValue& a, const RValue& b, double epsilon, bool ordering);

// Raises "invalid type for %s lhs=%s (type=%d), rhs=%s (type=%d)".
void ZTOpError(const char* op, const RValue& left, const RValue& right);

// left becomes the text of right repeated INT32(left) times (empty for 0 or less).
void ZTDuplicateMultiply(ZTRValue& left, const ZTRValue& right);

struct ZTRValue : RValue {
    ZTRValue()
    {
        v64 = 0;
        flags = 0;
        kind = VALUE_UNSET;
    }
    ZTRValue(int n)
    {
        val = static_cast<double>(n);
        flags = 0;
        kind = VALUE_REAL;
    }
    ZTRValue(double d)
    {
        val = d;
        flags = 0;
        kind = VALUE_REAL;
    }
    ZTRValue(bool b)
    {
        val = b ? 1.0 : 0.0;
        flags = 0;
        kind = VALUE_BOOL;
    }
    // A constant string over text; the text is never copied, whatever copy says.
    ZTRValue(const char* text, bool copy);
    // A method value over a compiled function bound to self.
    ZTRValue(PFUNC_ZTScript function, CInstance* self);
    ZTRValue(const ZTRValue& other)
    {
        v64 = 0;
        COPY_RValue(this, &other);
    }
    ~ZTRValue() { FREE_RValue(this); }

    ZTRValue& operator=(const ZTRValue& other);
    ZTRValue& operator=(const ZTRValue* other);
    ZTRValue& operator=(int n)
    {
        FREE_RValue(this);
        val = static_cast<double>(n);
        flags = 0;
        kind = VALUE_REAL;
        return *this;
    }
    ZTRValue& operator=(double d)
    {
        FREE_RValue(this);
        val = d;
        flags = 0;
        kind = VALUE_REAL;
        return *this;
    }

    operator int() const { return INT32_RValue(this); }
    operator long long() const { return INT64_RValue(this); }
    operator bool() const { return kind == VALUE_REAL ? val > 0.5 : BOOL_RValue(this); }

    bool is_number() const { return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL; }

    // Read access: the element's address, or null after an out-of-range report;
    // a value that is no array reports and gives itself.
    ZTRValue* operator[](int i) const;
    // Write access: makes the value an array when needed (copy on write, growth)
    // and pushes that array on the collector's context stack; the caller pops
    // one entry after its store.
    ZTRValue* operator()(int i);

    void __localFree() { FREE_RValue(this); }
    void __localCopy(const ZTRValue& other) { COPY_RValue(this, &other); }

    ZTRValue& operator+=(const ZTRValue& right)
    {
        if (kind == VALUE_REAL && right.kind == VALUE_REAL) {
            val += right.val;
            return *this;
        }
        return AddSlow(right);
    }
    ZTRValue& operator+=(int n)
    {
        if (kind == VALUE_REAL) {
            val += n;
            return *this;
        }
        return AddIntSlow(n);
    }
    ZTRValue& operator+=(double d)
    {
        if (kind == VALUE_REAL) {
            val += d;
            return *this;
        }
        return AddRealSlow(d);
    }
    ZTRValue& operator-=(const ZTRValue& right)
    {
        if (kind == VALUE_REAL && right.kind == VALUE_REAL) {
            val -= right.val;
            return *this;
        }
        return SubSlow(right);
    }
    ZTRValue& operator*=(const ZTRValue& right)
    {
        if (kind == VALUE_REAL && right.kind == VALUE_REAL) {
            val *= right.val;
            return *this;
        }
        return MulSlow(right);
    }
    ZTRValue& operator/=(const ZTRValue& right)
    {
        if (kind == VALUE_REAL && right.kind == VALUE_REAL) {
            val /= right.val;
            return *this;
        }
        return DivSlow(right);
    }
    ZTRValue& operator++()
    {
        if (kind == VALUE_REAL) {
            val += 1.0;
            return *this;
        }
        return IncSlow();
    }

private:
    ZTRValue& AddSlow(const ZTRValue& right);
    ZTRValue& AddIntSlow(int n);
    ZTRValue& AddRealSlow(double d);
    ZTRValue& SubSlow(const ZTRValue& right);
    ZTRValue& MulSlow(const ZTRValue& right);
    ZTRValue& DivSlow(const ZTRValue& right);
    ZTRValue& IncSlow();
};
static_assert(sizeof(ZTRValue) == sizeof(RValue), "a ZTRValue is an RValue record");

// --- binary operators: a copy of the left operand takes the compound operator
inline ZTRValue operator+(const ZTRValue& a, const ZTRValue& b)
{
    ZTRValue r(a);
    r += b;
    return r;
}
inline ZTRValue operator-(const ZTRValue& a, const ZTRValue& b)
{
    ZTRValue r(a);
    r -= b;
    return r;
}
inline ZTRValue operator*(const ZTRValue& a, const ZTRValue& b)
{
    ZTRValue r(a);
    r *= b;
    return r;
}
inline ZTRValue operator/(const ZTRValue& a, const ZTRValue& b)
{
    ZTRValue r(a);
    r /= b;
    return r;
}
inline ZTRValue operator+(const ZTRValue& a, int n)
{
    ZTRValue r(a);
    r += n;
    return r;
}
inline ZTRValue operator-(const ZTRValue& a, int n) { return a - ZTRValue(n); }
inline ZTRValue operator*(const ZTRValue& a, int n) { return a * ZTRValue(n); }
inline ZTRValue operator*(const ZTRValue& a, double d) { return a * ZTRValue(d); }
inline ZTRValue operator/(const ZTRValue& a, double d) { return a / ZTRValue(d); }
inline ZTRValue operator+(int n, const ZTRValue& b)
{
    ZTRValue r(n);
    r += b;
    return r;
}
inline ZTRValue operator-(int n, const ZTRValue& b)
{
    ZTRValue r(n);
    r -= b;
    return r;
}
inline ZTRValue operator*(int n, const ZTRValue& b)
{
    ZTRValue r(n);
    r *= b;
    return r;
}

// --- comparisons (-2 from the comparison means "not comparable": every test but != fails)
inline int ZTCompareOrdered(const ZTRValue& a, const ZTRValue& b)
{
    if (a.kind == VALUE_REAL && b.kind == VALUE_REAL) {
        const double d = a.val - b.val;
        if (d < -g_HVLMathEpsilon) return -1;
        if (d > g_HVLMathEpsilon) return 1;
        if (d == d) return 0;
    }
    return ZTCompareVal(a, b, g_HVLMathEpsilon, true);
}
inline int ZTCompareEqual(const ZTRValue& a, const ZTRValue& b)
{
    if (a.kind == VALUE_REAL && b.kind == VALUE_REAL) {
        const double d = a.val - b.val;
        if (d < -g_HVLMathEpsilon) return -1;
        if (d > g_HVLMathEpsilon) return 1;
        if (d == d) return 0;
    }
    return ZTCompareVal(a, b, g_HVLMathEpsilon, false);
}

inline bool operator<(const ZTRValue& a, const ZTRValue& b)
{
    const int r = ZTCompareOrdered(a, b);
    return r < 0 && r != -2;
}
inline bool operator>(const ZTRValue& a, const ZTRValue& b) { return ZTCompareOrdered(a, b) > 0; }
inline bool operator>=(const ZTRValue& a, const ZTRValue& b) { return ZTCompareOrdered(a, b) >= 0; }
inline bool operator==(const ZTRValue& a, const ZTRValue& b) { return ZTCompareEqual(a, b) == 0; }

inline bool operator==(const ZTRValue& a, int n) { return a == ZTRValue(n); }
inline bool operator!=(const ZTRValue& a, int n) { return !(a == ZTRValue(n)); }
inline bool operator<(const ZTRValue& a, int n) { return a < ZTRValue(n); }
inline bool operator>(const ZTRValue& a, int n) { return a > ZTRValue(n); }
inline bool operator>=(const ZTRValue& a, int n) { return a >= ZTRValue(n); }
inline bool operator<(const ZTRValue& a, double d) { return a < ZTRValue(d); }
