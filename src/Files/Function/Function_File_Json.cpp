#include "Files/Function/Function_File_Json.h"

#include <json-c/json.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RefString.h"
#include "Files/Instance/ObjectBase.h"
#include "Files/Function/Function_DS_Internal.h"
#include "Files/Function/Function_Support.h"
#include "Files/Support/Support_DS_Map.h"
#include "Files/Support/Support_Data_Structures.h"
#include "object-model/Javascript_Object.h"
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

// Containers nested this far into the value being encoded; past the depth a
// text may have, deeper containers become null and the encoding is refused.
thread_local int t_encodeDepth = 0;
thread_local bool t_encodeTooDeep = false;

class EncodeDepth {
public:
    EncodeDepth() { ++t_encodeDepth; }
    ~EncodeDepth() { --t_encodeDepth; }
    EncodeDepth(const EncodeDepth&) = delete;
    EncodeDepth& operator=(const EncodeDepth&) = delete;
    bool TooDeep() const
    {
        if (t_encodeDepth > JSON_MAX_DEPTH) t_encodeTooDeep = true;
        return t_encodeDepth > JSON_MAX_DEPTH;
    }
};

// Starts the encoding of one whole value; Refused() reports a value nested too deep.
class EncodeRun {
public:
    EncodeRun() { t_encodeTooDeep = false; }
    bool Refused() const
    {
        if (!t_encodeTooDeep) return false;
        t_encodeTooDeep = false;
        ZTError("JSON encode : the value nests deeper than %d levels", JSON_MAX_DEPTH);
        return true;
    }
};

json_object* EncodeElements(RefDynamicArrayOfRValue* array)
{
    JsonPtr out(json_object_new_array());
    if (array && array->m_Array) {
        for (int i = 0; i < array->m_length; ++i) json_object_array_add(out.get(), EncodeValue(&array->m_Array[i]));
    }
    return out.release();
}

// True when a double holds n exactly.
bool ExactAsDouble(int64_t n)
{
    const double d = double(n);
    return d >= -9223372036854775808.0 && d < 9223372036854775808.0 && int64_t(d) == n;
}

// JSON integers become reals where a double holds them exactly; any other
// 64-bit integer keeps its kind, so no digit is lost.
void SetJsonInteger(RValue* value, int64_t n)
{
    if (ExactAsDouble(n)) {
        value->kind = VALUE_REAL;
        value->val = double(n);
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

// A stored value naming a structure: the id as a real, with the structure's mark.
void SetMarkedId(RValue* value, int id, uint32_t mark)
{
    value->kind = VALUE_REAL | mark;
    value->flags = 0;
    value->val = double(id);
}

// The id a marked value names, or -1 when its real is no id.
int MarkedId(const RValue* value)
{
    const double d = value->val;
    return d >= 0.0 && d < 2147483648.0 ? int(d) : -1;
}

}  // namespace

// ---- encoding

json_object* EncodeValue(RValue* value)
{
    DS_AutoMutex lock;
    EncodeScope scope;
    EncodeDepth depth;
    const uint32_t kind = value->kind & MASK_KIND_RVALUE;
    const bool container = (value->kind & (KIND_MARK_DS_MAP | KIND_MARK_DS_LIST)) != 0 || kind == VALUE_ARRAY ||
                           kind == VALUE_OBJECT;
    if (container && depth.TooDeep()) return nullptr;
    if (value->kind & KIND_MARK_DS_MAP) {
        const int id = MarkedId(value);
        CDS_Map* map = id >= 0 && id < themaps.m_capacity ? themaps.m_slots[id] : nullptr;
        if (!map || STRING_HasBeenVisited(map)) return nullptr;
        VisitedScope visit(map);
        return EncodeDSMap(map);
    }
    if (value->kind & KIND_MARK_DS_LIST) {
        const int id = MarkedId(value);
        CDS_List* list = id >= 0 && id < thelists.m_capacity ? thelists.m_slots[id] : nullptr;
        if (!list || STRING_HasBeenVisited(list)) return nullptr;
        VisitedScope visit(list);
        return EncodeDSList(id);
    }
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
        VisitedScope visit(array);
        return EncodeElements(array);
    }
    case VALUE_PTR:
        if (!value->ptr) return nullptr;
        std::snprintf(text, sizeof text, "%p", value->ptr);
        return json_object_new_string(text);
    case VALUE_OBJECT: {
        ZTObjectBase* object = value->pObj;
        if (!object || STRING_HasBeenVisited(object)) return nullptr;
        VisitedScope visit(object);
        return EncodeObject(object);
    }
    case VALUE_INT32:
    case VALUE_REF: return json_object_new_int(value->v32);
    case VALUE_INT64: {
        const int64_t n = value->v64;
        if (n >= -2147483647 && n <= 2147483646) return json_object_new_int(int32_t(n));
        if (ExactAsDouble(n)) return json_object_new_double(double(n));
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
    switch (json_object_get_type(json)) {
    case json_type_object: json_parse_object_ext(value, json); break;
    case json_type_array: json_parse_array_ext(value, json); break;
    default: json_value(json, &value); break;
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
        object->Add(key, converted, STRUCT_MEMBER_FLAGS);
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

// ---- the data-structure model

namespace {

// Gives a filled list its id: the id is taken and the list stored under one
// hold of the lock, so no other thread sees the id taken and its slot empty.
// -1, with the list deleted, when no id can be had.
int StoreNewList(CDS_List* list)
{
    DS_AutoMutex lock;
    const int id = FindFreeDsListIndex();
    if (id < 0) {
        delete list;
        return -1;
    }
    thelists.m_slots[id] = list;
    return id;
}

// Converts one member or element of the data-structure model. A new list is
// filled before it takes its id, since the ids of the lists nested in it are
// handed out while it is filled.
void DSValue(json_object* json, RValue* value, bool nullIsUndefined)
{
    switch (json_object_get_type(json)) {
    case json_type_null:
        if (nullIsUndefined)
            SetUndefined(value);
        else
            SetNullPointer(value);
        break;
    case json_type_object: SetMarkedId(value, json_parse(json), KIND_MARK_DS_MAP); break;
    case json_type_array: {
        auto* list = new CDS_List();
        json_parse_array_to_list(json, nullptr, list);
        const int id = StoreNewList(list);
        if (id < 0) {
            SetUndefined(value);
            break;
        }
        SetMarkedId(value, id, KIND_MARK_DS_LIST);
        break;
    }
    default: json_value(json, value); break;
    }
}

// The array under member, or the object itself without a member; null when that is no array.
json_object* ArrayUnder(json_object* object, const char* member)
{
    json_object* array = object;
    if (member && !json_object_object_get_ex(object, member, &array)) return nullptr;
    return json_object_is_type(array, json_type_array) ? array : nullptr;
}

// The JSON text of json in a new block (ZTStrDup).
char* JsonText(json_object* json)
{
    return ZTStrDup(json_object_to_json_string(json));
}

}  // namespace

json_object* EncodeDSMap(CDS_Map* map)
{
    EncodeScope scope;
    JsonPtr out(json_object_new_object());
    // A key's text and a value may come from script code, which may change the map.
    map->ForEachGuarded([&out](RValue* key, RValue* value) {
        const char* name = (key->kind & MASK_KIND_RVALUE) == VALUE_STRING && key->pRefString
                               ? key->pRefString->get()
                               : nullptr;
        char* rendered = nullptr;
        if (!name) {
            int capacity = 16;
            rendered = static_cast<char*>(ZTAlloc(size_t(capacity)));
            rendered[0] = '\0';
            char* cursor = rendered;
            RValue plain = *key;
            plain.kind &= MASK_KIND_RVALUE;
            STRING_RValue(&cursor, &rendered, &capacity, &plain);
            name = rendered;
        }
        json_object_object_add(out.get(), name, EncodeValue(value));
        ZTFree(rendered);
    });
    return out.release();
}

json_object* EncodeDSList(int id)
{
    EncodeScope scope;
    JsonPtr out(json_object_new_array());
    CDS_List* const list = id >= 0 && id < thelists.m_capacity ? thelists.m_slots[id] : nullptr;
    if (list == nullptr) return out.release();
    const uint64_t serial = list->m_Serial;
    // The list is looked up again after every item: encoding one may run
    // script code that shortens or destroys it, and a new list may take its
    // id and its memory at once, so only the serial tells it is the same list.
    for (int i = 0;; ++i) {
        CDS_List* now = id < thelists.m_capacity ? thelists.m_slots[id] : nullptr;
        if (now != list || now->m_Serial != serial || i >= now->m_Count) break;
        json_object_array_add(out.get(), EncodeValue(&now->m_pItems[i]));
    }
    return out.release();
}

void DSMapToJSON(int id, char** text)
{
    DS_AutoMutex lock;
    CDS_Map* map = GetDsMap(id);
    if (!map) return;
    EncodeRun run;
    JsonPtr json(EncodeDSMap(map));
    if (run.Refused()) return;
    ZTFree(*text);
    *text = JsonText(json.get());
}

void json_value(json_object* json, RValue* value)
{
    value->flags = 0;
    switch (json_object_get_type(json)) {
    case json_type_null: SetNullPointer(value); break;
    case json_type_boolean:
        value->kind = VALUE_REAL;
        value->val = json_object_get_boolean(json) ? 1.0 : 0.0;
        break;
    case json_type_double:
        value->kind = VALUE_REAL;
        value->val = json_object_get_double(json);
        break;
    case json_type_int: SetJsonInteger(value, json_object_get_int64(json)); break;
    case json_type_string: {
        const char* text = json_object_get_string(json);
        if (IsInt64Text(text)) {
            value->kind = VALUE_INT64;
            value->v64 = int64_t(std::strtoull(text + 5, nullptr, 16));
        } else {
            value->kind = VALUE_UNDEFINED;
            ZTCreateString(value, text);
        }
        break;
    }
    default: SetUndefined(value); break;
    }
}

void json_parse_to_map(json_object* object, CDS_Map* map)
{
    if (!json_object_is_type(object, json_type_object)) return;
    json_object_object_foreach(object, name, member)
    {
        RValue key;
        SetUndefined(&key);
        ZTCreateString(&key, name);
        RValue value;
        SetUndefined(&value);
        DSValue(member, &value, false);
        map->Add(&key, &value);
        FREE_RValue(&key);
        FREE_RValue(&value);
    }
}

int json_parse(json_object* object)
{
    DS_AutoMutex lock;
    const int id = FindFreeDsMapIndex();
    if (id < 0) return -1;
    auto* map = new CDS_Map();
    themaps.m_slots[id] = map;
    json_parse_to_map(object, map);
    return id;
}

int JSONToDSMap(char* text, int id)
{
    DS_AutoMutex lock;
    JsonPtr json(ParseText(text));
    if (!json || !json_object_is_type(json.get(), json_type_object)) return -1;
    if (id < 0) return json_parse(json.get());
    if (CDS_Map* map = GetDsMap(id)) json_parse_to_map(json.get(), map);
    return -1;
}

void json_parse_array_to_list(json_object* object, char* member, CDS_List* list)
{
    json_object* array = ArrayUnder(object, member);
    if (!array) return;
    const size_t count = json_object_array_length(array);
    for (size_t i = 0; i < count; ++i) {
        RValue value;
        SetUndefined(&value);
        DSValue(json_object_array_get_idx(array, i), &value, true);
        list->Add(&value);
        FREE_RValue(&value);
    }
}

int json_parse_array(json_object* object, char* member)
{
    auto* list = new CDS_List();
    json_parse_array_to_list(object, member, list);
    return StoreNewList(list);
}

int JSONToDSList(char* text, char* member, int id)
{
    JsonPtr json(ParseText(text));
    if (!json) return -1;
    json_object* array = ArrayUnder(json.get(), member);
    if (!array || json_object_array_length(array) == 0) return -1;
    if (id < 0) return json_parse_array(json.get(), member);
    if (CDS_List* list = DS_Find(thelists, listnumb, id)) json_parse_array_to_list(json.get(), member, list);
    return -1;
}

// ---- json_encode and json_decode

void F_JsonEncode(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    ZTCreateString(&result, static_cast<const char*>(nullptr));
    const int id = ZTGetInt32(args, 0);
    DS_AutoMutex lock;
    CDS_Map* map = GetDsMap(id);
    if (!map) return;
    EncodeRun run;
    JsonPtr json(EncodeDSMap(map));
    if (run.Refused()) return;
    ZTCreateString(&result, json_object_to_json_string(json.get()));
}

namespace {

// { "default" : value } for a member value made by json-c's constructors.
json_object* DefaultMember(json_object* value)
{
    json_object* object = json_object_new_object();
    json_object_object_add(object, "default", value);
    return object;
}

// The text as a JSON value only when it is one whole value (white space may follow).
json_object* ParseWhole(const char* text)
{
    json_tokener* tokener = json_tokener_new_ex(JSON_MAX_DEPTH);
    if (!tokener) return nullptr;
    json_object* json = json_tokener_parse_ex(tokener, text, -1);
    bool whole = json_tokener_get_error(tokener) == json_tokener_success;
    if (whole) {
        // The end json-c reports may count the terminator.
        const size_t end = std::min(json_tokener_get_parse_end(tokener), std::strlen(text));
        for (const char* rest = text + end; *rest; ++rest)
            if (!std::isspace(static_cast<unsigned char>(*rest))) whole = false;
    }
    json_tokener_free(tokener);
    if (!whole) {
        json_object_put(json);
        json = nullptr;
    }
    return json;
}

// The JSON object json_decode reads its map from. Texts that are no JSON
// object become the member "default": an array when the text is one, else the
// text itself as a string. Values are built with json-c's constructors, never
// by placing the text inside JSON text, so no character of it can change the
// structure.
json_object* DecodeTarget(const char* text)
{
    const size_t length = std::strlen(text);
    size_t first = 0;
    while (first < length && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    size_t last = length;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    if (first < last) {
        const char open = text[first];
        const char close = text[last - 1];
        if (open == '[' && close == ']') {
            if (json_object* array = ParseWhole(text)) return DefaultMember(array);
        } else if (open == '{' && close == '}') {
            json_object* object = ParseText(text);
            if (json_object_is_type(object, json_type_object)) return object;
            json_object_put(object);
        }
    }
    return DefaultMember(json_object_new_string(text));
}

}  // namespace

void F_JsonDecode(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    FREE_RValue(&result);
    result.kind = VALUE_REAL;
    result.flags = 0;
    result.val = -1.0;

    JsonPtr json;
    if ((args[0].kind & MASK_KIND_RVALUE) == VALUE_STRING) {
        if (!args[0].pRefString) return;
        const char* text = args[0].pRefString->get();
        if (!text) text = "";
        // A UTF-8 byte-order mark is not part of the text.
        if (std::strlen(text) > 2 && std::strncmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3;
        json.reset(DecodeTarget(text));
    } else {
        char number[64];
        std::snprintf(number, sizeof number, "%.2f", ZTGetReal(args, 0));
        json.reset(DefaultMember(json_object_new_string(number)));
    }
    result.val = double(json_parse(json.get()));
}

// ---- json_stringify and json_parse

void F_JsonEncodeExt(RValue& result, CInstance* /*self*/, CInstance* /*other*/, int argc, RValue* args)
{
    if (argc < 1) {
        ZTError("json_stringify expects a parameter");
        return;
    }
    EncodeRun run;
    JsonPtr json(EncodeValue(&args[0]));
    if (run.Refused()) return;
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
