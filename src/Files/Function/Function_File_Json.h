// JSON: the mapping between script values and json-c's objects, in the value
// model (structs and arrays) and the data-structure model (maps and lists held
// by id), and the four JSON built-ins.
#pragma once

#include <cstdint>

struct json_object;
struct RValue;
class CInstance;
class CDS_List;
class CDS_Map;
class RefDynamicArrayOfRValue;
class ZTObjectBase;

// Deepest nesting a JSON text may have.
constexpr int JSON_MAX_DEPTH = 512;

// --- encoding: each returns a new json-c object (null for JSON null) that the
// caller releases with json_object_put.
json_object* EncodeValue(RValue* value);
json_object* EncodeDSMap(CDS_Map* map);
// The list under id; its items' encoding may destroy it, which ends the list there.
json_object* EncodeDSList(int id);
json_object* EncodeArray(RefDynamicArrayOfRValue* array);
json_object* EncodeObject(ZTObjectBase* object);
// When id names a map: frees *text and stores a new copy (ZTStrDup) of the map's JSON text.
void DSMapToJSON(int id, char** text);

// --- decoding into data structures
// The members of the text's object into a new map (its id), or into map id
// (then -1); -1 for text that does not parse.
int JSONToDSMap(char* text, int id);
int json_parse(json_object* object);
void json_parse_to_map(json_object* object, CDS_Map* map);
// The elements of the array under member into a new list (its id), or onto
// list id (then -1); -1 for text that does not parse or an empty array.
int JSONToDSList(char* text, char* member, int id);
void json_parse_array_to_list(json_object* object, char* member, CDS_List* list);
int json_parse_array(json_object* object, char* member);
void json_value(json_object* json, RValue* value);

// --- decoding into values
void json_parse_ext(RValue& value, json_object* json);
void json_parse_object_ext(RValue& value, json_object* json);
void json_parse_array_ext(RValue& value, json_object* json);
// value becomes undefined; true when the text parsed to a JSON value other than null.
bool JsonParse(RValue& value, const char* text);

// --- built-ins: json_encode, json_decode, json_stringify, json_parse
void F_JsonEncode(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JsonDecode(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JsonEncodeExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_JsonDecodeExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
