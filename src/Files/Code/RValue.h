// The one value type of the script world.
#pragma once

#include <cstdint>

class ZTObjectBase;
class RefDynamicArrayOfRValue;
class IBuffer;
template <typename T> struct _RefThing;
using RefString = _RefThing<const char*>;

enum RValueKind : uint32_t {
    VALUE_REAL = 0,
    VALUE_STRING = 1,
    VALUE_ARRAY = 2,
    VALUE_PTR = 3,
    VALUE_VEC3 = 4,
    VALUE_UNDEFINED = 5,
    VALUE_OBJECT = 6,
    VALUE_INT32 = 7,
    VALUE_VEC4 = 8,
    VALUE_VEC44 = 9,
    VALUE_INT64 = 10,
    VALUE_ACCESSOR = 11,
    VALUE_NULL = 12,
    VALUE_BOOL = 13,
    VALUE_ITERATOR = 14,
    VALUE_REF = 15,
    VALUE_UNSET = 0x00FFFFFF,
};

// The kind lives in the low 24 bits of the kind word; the top bits carry marks.
constexpr uint32_t MASK_KIND_RVALUE = 0x00FFFFFF;
constexpr uint32_t KIND_MARK_DS_MAP = 0x80000000u;   // a real that is a ds_map id
constexpr uint32_t KIND_MARK_DS_LIST = 0x40000000u;  // a real that is a ds_list id

// Kind sets: kind k is in a set when bit k of the mask is set.
constexpr uint32_t KIND_MASK_REFERENCE = 0x46;       // string, array, object
constexpr uint32_t KIND_MASK_PRIMITIVE = 0xB4A3;
constexpr uint32_t KIND_MASK_NUMERIC = 0xA481;
constexpr uint32_t KIND_MASK_STRINGABLE = 0xA4C5;
constexpr uint32_t KIND_MASK_GC_RESULT = 0x844;

// Flags bit 3 on a pointer value: the value owns the pointed object.
constexpr uint32_t RVALUE_FLAG_OWNED = 8;

// What an owning pointer value points at: its release destroys the target
// through this virtual destructor.
class RValueOwnedTarget {
public:
    virtual ~RValueOwnedTarget() = default;
};

struct RValue {
    union {
        double val;
        int32_t v32;
        int64_t v64;
        void* ptr;
        RefString* pRefString;
        RefDynamicArrayOfRValue* pRefArray;
        ZTObjectBase* pObj;
    };
    uint32_t flags;
    uint32_t kind;

    double asReal() const;
    bool asBool() const;

    // Writes this value in the saved-game form.
    void Serialise(IBuffer* buffer) const;
    // Reads a value written by Serialise; false (and an undefined value) on short or corrupt data.
    bool DeSerialise(IBuffer* buffer);
};
static_assert(sizeof(RValue) == 16, "RValue is an interface: 8-byte payload, flags, kind");

// Set membership on the whole kind word: unset and marked words fall outside every set.
inline bool KindInSet(uint32_t kindWord, uint32_t mask)
{
    return kindWord < 32 && ((mask >> kindWord) & 1u) != 0;
}

const char* KindName(const RValue* value);

void FREE_RValue__Pre(RValue* value);
void COPY_RValue_do__Post(RValue* dst, const RValue* src);
void DEEP_COPY_RValue(RValue* dst, const RValue* src);

inline void FREE_RValue(RValue* value)
{
    if (KindInSet(value->kind, KIND_MASK_REFERENCE)) FREE_RValue__Pre(value);
}

inline void COPY_RValue(RValue* dst, const RValue* src)
{
    dst->kind = src->kind;
    dst->flags = src->flags;
    if (KindInSet(src->kind, KIND_MASK_REFERENCE))
        COPY_RValue_do__Post(dst, src);
    else
        dst->v64 = src->v64;
}

double REAL_RValue_Ex(const RValue* value);
inline double REAL_RValue(const RValue* value)
{
    if (value->kind == VALUE_REAL) return value->val;
    return REAL_RValue_Ex(value);
}
// Truncation toward zero; NaN and values outside the target give its most negative number.
inline int32_t RealToInt32(double d)
{
    if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(d);
}
inline int64_t RealToInt64(double d)
{
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return INT64_MIN;
    return static_cast<int64_t>(d);
}

int32_t INT32_RValue(const RValue* value);
int64_t INT64_RValue(const RValue* value);
bool BOOL_RValue(const RValue* value);
void* PTR_RValue(const RValue* value);
uint32_t HASH_RValue(const RValue* value);

inline double RValue::asReal() const { return REAL_RValue(this); }
inline bool RValue::asBool() const { return BOOL_RValue(this); }

// A value made the real d; what it held is not released.
inline void MakeReal(RValue* value, double d)
{
    value->val = d;
    value->flags = 0;
    value->kind = VALUE_REAL;
}

// A reference to the instance of that id (negative ids: no instance); the
// tag in the upper 32 bits marks it as an instance reference.
inline void MakeInstanceRef(RValue* value, int32_t id)
{
    value->v64 = static_cast<uint64_t>(static_cast<uint32_t>(id)) | 0x7FF8000000000000ull;
    value->flags = 0;
    value->kind = VALUE_REF;
}

// A value cleared by the runner.
inline void SetUndefined(RValue* value)
{
    value->v64 = 0;
    value->flags = 0;
    value->kind = VALUE_UNDEFINED;
}
