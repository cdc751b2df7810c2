#include "Files/Function/Function_File_Json.h"

#include <json-c/json.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Instance/ScriptRef.h"
#include "object-model/Javascript_Object.h"

namespace {

struct JsonRelease {
    void operator()(json_object* json) const { json_object_put(json); }
};
using JsonPtr = std::unique_ptr<json_object, JsonRelease>;

// Parses a whole text; null for a parse error and for the JSON value null.
json_object* ParseText(const char* text)
{
    json_tokener* tokener = json_tokener_new_ex(JSON_MAX_DEPTH);
    if (!tokener) return nullptr;
    json_object* json = json_tokener_parse_ex(tokener, text, -1);
    if (json_tokener_get_error(tokener) != json_tokener_success) {
        json_object_put(json);
        json = nullptr;
    }
    json_tokener_free(tokener);
    return json;
}

// Encoding keeps the rendering depth raised, so that texts rendered on the way
// (map keys, getters that make strings) never clear the visited set under it.
class EncodeScope {
public:
    EncodeScope()
    {
        if (g_stringCountStackPointer == 0) g_stringVisitedCurrent = 0;
        ++g_stringCountStackPointer;
    }
    ~EncodeScope() { --g_stringCountStackPointer; }
    EncodeScope(const EncodeScope&) = delete;
    EncodeScope& operator=(const EncodeScope&) = delete;
};

// Holds an array or struct in the visited set while its members are encoded.
class VisitScope {
public:
    explicit VisitScope(void* object) : m_object(object), m_position(STRING_AddVisited(object)) {}
    ~VisitScope() { STRING_RemoveVisited(m_position, m_object); }
    VisitScope(const VisitScope&) = delete;
    VisitScope& operator=(const VisitScope&) = delete;

private:
    void* m_object;
    int m_position;
};

json_object* EncodeElements(RefDynamicArrayOfRValue* array)
{
    JsonPtr out(json_object_new_array());
    if (array && array->m_Array) {
        for (int i = 0; i < array->m_length; ++i) json_object_array_add(out.get(), EncodeValue(&array->m_Array[i]));
    }
    return out.release();
}

// JSON integers become reals where a double holds them exactly; any other
// 64-bit integer keeps its kind, so no digit is lost.
void SetJsonInteger(RValue* value, int64_t n)
{
    const double d = double(n);
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && int64_t(d) == n) {
        value->kind = VALUE_REAL;
        value->val = d;
    } else {
        value->kind = VALUE_INT64;
        value->v64 = n;
    }
}

void SetNullPointer(RValue* value)
{
    value->kind = VALUE_PTR;
    value->flags = 0;
    value->ptr = nullptr;
}

// Strings of the form "@i64@<hex>$i64$" carry 64-bit integers.
bool IsInt64Text(const char* text)
{
    const size_t length = std::strlen(text);
    return length > 10 && std::strncmp(text, "@i64@", 5) == 0 && std::strcmp(text + length - 5, "$i64$") == 0;
}

}  // namespace

// ---- encoding

json_object* EncodeValue(RValue* value)
{
    EncodeScope scope;
    char text[32];
    switch (value->kind & MASK_KIND_RVALUE) {
    case VALUE_REAL: return json_object_new_double(value->val);
    case VALUE_STRING: {
        const char* s = value->pRefString ? value->pRefString->get() : nullptr;
        return json_object_new_string(s ? s : "");
    }
    case VALUE_ARRAY: {
        RefDynamicArrayOfRValue* array = value->pRefArray;
        if (!array || STRING_HasBeenVisited(array)) return nullptr;
        VisitScope visit(array);
        return EncodeElements(array);
    }
    case VALUE_PTR:
        if (!value->ptr) return nullptr;
        std::snprintf(text, sizeof text, "%p", value->ptr);
        return json_object_new_string(text);
    case VALUE_OBJECT: {
        ZTObjectBase* object = value->pObj;
        if (!object || STRING_HasBeenVisited(object)) return nullptr;
        VisitScope visit(object);
        return EncodeObject(object);
    }
    case VALUE_INT32:
    case VALUE_REF: return json_object_new_int(value->v32);
    case VALUE_INT64: {
        const int64_t n = value->v64;
        if (n >= -2147483647 && n <= 2147483646) return json_object_new_int(int32_t(n));
        const double d = double(n);
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && int64_t(d) == n)
            return json_object_new_double(d);
        std::snprintf(text, sizeof text, "@i64@%llx$i64$", static_cast<unsigned long long>(n));
        return json_object_new_string(text);
    }
    case VALUE_BOOL: return json_object_new_boolean(value->val != 0.0);
    default: return nullptr;
    }
}

json_object* EncodeArray(RefDynamicArrayOfRValue* array)
{
    EncodeScope scope;
    return EncodeElements(array);
}

json_object* EncodeObject(ZTObjectBase* object)
{
    EncodeScope scope;
    JsonPtr out(json_object_new_object());
    for (ZTObjectBase* link = object; link; link = link->m_pPrototype) {
        CVarMap* map = link->m_pVarMap;
        if (!map) continue;
        for (int i = 0; i < map->m_curSize; ++i) {
            const auto& entry = map->m_elements[i];
            RValue* cell = entry.v;
            if (entry.hash <= 0 || !cell || cell->kind == VALUE_UNSET) continue;
            if (cell->kind == VALUE_OBJECT && cell->pObj && cell->pObj->m_kind == OBJECT_KIND_SCRIPTREF) continue;
            const char* name = Code_Variable_Find_Name(-1, entry.k);
            // A variable that a nearer object already gave keeps that value.
            if (!name || json_object_object_get_ex(out.get(), name, nullptr)) continue;
            RValue read;
            SetUndefined(&read);
            GET_RValue(&read, cell, object, ARRAY_INDEX_NO_INDEX, false, false);
            json_object* member = EncodeValue(&read);
            FREE_RValue(&read);
            json_object_object_add(out.get(), name, member);
        }
    }
    return out.release();
}

// ---- decoding into values

void json_parse_ext(RValue& value, json_object* json)
{
    value.flags = 0;
    switch (json_object_get_type(json)) {
    case json_type_null: SetNullPointer(&value); break;
    case json_type_boolean:
        value.kind = VALUE_REAL;
        value.val = json_object_get_boolean(json) ? 1.0 : 0.0;
        break;
    case json_type_double:
        value.kind = VALUE_REAL;
        value.val = json_object_get_double(json);
        break;
    case json_type_int: SetJsonInteger(&value, json_object_get_int64(json)); break;
    case json_type_object: json_parse_object_ext(value, json); break;
    case json_type_array: json_parse_array_ext(value, json); break;
    case json_type_string: {
        const char* text = json_object_get_string(json);
        if (IsInt64Text(text)) {
            value.kind = VALUE_INT64;
            value.v64 = int64_t(std::strtoull(text + 5, nullptr, 16));
        } else {
            value.kind = VALUE_UNDEFINED;
            ZTCreateString(&value, text);
        }
        break;
    }
    }
}

void json_parse_object_ext(RValue& value, json_object* json)
{
    ZTObjectBase* object = ZTObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    value.kind = VALUE_OBJECT;
    value.flags = 0;
    value.pObj = object;
    JS_GenericObjectSetup(object);
    object->m_class = "___struct___";
    json_object_object_foreach(json, key, member)
    {
        RValue converted;
        SetUndefined(&converted);
        json_parse_ext(converted, member);
        object->Add(key, converted, 0);
        FREE_RValue(&converted);
    }
}

void json_parse_array_ext(RValue& value, json_object* json)
{
    value.kind = VALUE_ARRAY;
    value.flags = 0;
    value.pRefArray = ARRAY_RefAlloc();
    // From the last element down, so the array takes its full length at once.
    for (size_t i = json_object_array_length(json); i-- > 0;) {
        RValue element;
        SetUndefined(&element);
        json_parse_ext(element, json_object_array_get_idx(json, i));
        SET_RValue(&value, &element, nullptr, int(i));
        FREE_RValue(&element);
    }
}

bool JsonParse(RValue& value, const char* text)
{
    SetUndefined(&value);
    if (!text) return true;
    JsonPtr json(ParseText(text));
    if (!json) return false;
    json_parse_ext(value, json.get());
    return true;
}

// ---- built-ins

void F_JsonEncodeExt(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* args)
{
    if (argc < 1) {
        ZTError("json_stringify expects a parameter");
        return;
    }
    JsonPtr json(EncodeValue(&args[0]));
    ZTCreateString(&result, json_object_to_json_string(json.get()));
}

void F_JsonDecodeExt(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* args)
{
    if (argc < 1 || (args[0].kind & MASK_KIND_RVALUE) != VALUE_STRING) {
        ZTError("json_parse : expects a string argument");
        return;
    }
    const char* text = args[0].pRefString ? args[0].pRefString->get() : nullptr;
    if (!text) {
        FREE_RValue(&result);
        SetUndefined(&result);
        return;
    }
    JsonPtr json(ParseText(text));
    if (!json) {
        ZTError("JSON parse error");
        return;
    }
    FREE_RValue(&result);
    json_parse_ext(result, json.get());
}
