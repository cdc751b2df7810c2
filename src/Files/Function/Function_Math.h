// The maths unit of the built-in library: numbers, arrays and strings, the
// compiled-code fast paths of those areas and the helpers other areas share.
#pragma once

#include <cstdint>

#include "Files/Function/Function_Support.h"

struct ZTRValue;

// --- state
// While set (by a rollback session) the random seed may not change.
extern bool g_randomSeedGuard;

// --- registration of the whole unit (maths, arrays, strings, type tests)
void InitMathFunctions();

// --- type tests, methods and weak references (registered with the maths rows)
ZT_BUILTIN(F_IsBool);
ZT_BUILTIN(F_IsReal);
ZT_BUILTIN(F_IsNumeric);
ZT_BUILTIN(F_IsString);
ZT_BUILTIN(F_IsArray);
ZT_BUILTIN(F_IsUndefined);
ZT_BUILTIN(F_IsInt32);
ZT_BUILTIN(F_IsInt64);
ZT_BUILTIN(F_IsPtr);
ZT_BUILTIN(F_IsVec3);
ZT_BUILTIN(F_IsVec4);
ZT_BUILTIN(F_IsMatrix);
ZT_BUILTIN(F_IsStruct);
ZT_BUILTIN(F_ZTAsm);
ZT_BUILTIN(F_Method);
ZT_BUILTIN(F_MethodGetIndex);
ZT_BUILTIN(F_MethodGetObject);
ZT_BUILTIN(F_IsMethod);
ZT_BUILTIN(F_IsNaN);
ZT_BUILTIN(F_IsInf);
ZT_BUILTIN(F_Typeof);
ZT_BUILTIN(F_Instanceof);
ZT_BUILTIN(F_WeakRefCreate);
ZT_BUILTIN(F_WeakRefAlive);
ZT_BUILTIN(F_WeakRefAnyAlive);

// The prototype shared by the method values made for scripts, made on first
// use and kept for the run (cleared when every object is freed).
extern ZTObjectBase* g_pZTHVLMethodPrototype;
ZTObjectBase* GetMethodPrototype();
// The function index of a method: a script id (100000 up) or a built-in
// index; -1 when nothing matches or the value is not callable.
int MethodGetIndex(const RValue* value);
// Whether method() can make a method of the function a number names.
bool MethodIndexResolves(int64_t index);
// Assembler text: a copy of a text, its length and a chain of blocks whose
// first word links the next. Nothing in the runner makes one (ztAsm only
// reads its argument).
class ZTASM {
public:
    explicit ZTASM(const char* text);
    ~ZTASM();
    ZTASM(const ZTASM&) = delete;
    ZTASM& operator=(const ZTASM&) = delete;

    // Walks the text line by line; the number of lines.
    int assemble();

private:
    char* m_pText;
    int m_length;
    void* m_pBlocks;
};

// The compiled-code entry of `method`: hands back its target unchanged.
ZTRValue& ZTHVL_method(CInstance* self, ZTRValue& target, ZTRValue& function);

// --- maths handlers
ZT_BUILTIN(F_Random);
ZT_BUILTIN(F_RandomRange);
ZT_BUILTIN(F_IRandom);
ZT_BUILTIN(F_IRandomRange);
ZT_BUILTIN(F_RandomSetSeed);
ZT_BUILTIN(F_RandomGetSeed);
ZT_BUILTIN(F_Randomize);
ZT_BUILTIN(F_Abs);
ZT_BUILTIN(F_Round);
ZT_BUILTIN(F_Floor);
ZT_BUILTIN(F_Ceil);
ZT_BUILTIN(F_Sign);
ZT_BUILTIN(F_Frac);
ZT_BUILTIN(F_Sqrt);
ZT_BUILTIN(F_Sqr);
ZT_BUILTIN(F_Exp);
ZT_BUILTIN(F_Ln);
ZT_BUILTIN(F_Log2);
ZT_BUILTIN(F_Log10);
ZT_BUILTIN(F_Logn);
ZT_BUILTIN(F_Power);
ZT_BUILTIN(F_Sin);
ZT_BUILTIN(F_Cos);
ZT_BUILTIN(F_Tan);
ZT_BUILTIN(F_DSin);
ZT_BUILTIN(F_DCos);
ZT_BUILTIN(F_DTan);
ZT_BUILTIN(F_ArcSin);
ZT_BUILTIN(F_DArcSin);
ZT_BUILTIN(F_ArcCos);
ZT_BUILTIN(F_DArcCos);
ZT_BUILTIN(F_ArcTan);
ZT_BUILTIN(F_DArcTan);
ZT_BUILTIN(F_ArcTan2);
ZT_BUILTIN(F_DArcTan2);
ZT_BUILTIN(F_DegToRad);
ZT_BUILTIN(F_RadToDeg);
ZT_BUILTIN(F_Min);
ZT_BUILTIN(F_Max);
ZT_BUILTIN(F_Mean);
ZT_BUILTIN(F_Median);
ZT_BUILTIN(F_Choose);
ZT_BUILTIN(F_Clamp);
ZT_BUILTIN(F_Lerp);
ZT_BUILTIN(F_PointDistance);
ZT_BUILTIN(F_PointDistance_3D);
ZT_BUILTIN(F_DotProduct);
ZT_BUILTIN(F_DotProduct_3D);
ZT_BUILTIN(F_DotProduct_Normalised);
ZT_BUILTIN(F_DotProduct_3D_Normalised);
ZT_BUILTIN(F_PointDirection);
ZT_BUILTIN(F_LengthDirX);
ZT_BUILTIN(F_LengthDirY);
ZT_BUILTIN(F_MathAngleDifference);
ZT_BUILTIN(F_MathSetEpsilon);
ZT_BUILTIN(F_MathGetEpsilon);

// --- maths fast paths of compiled code
double ZTHVL_random(double n);
double ZTHVL_random_range(double a, double b);
double ZTHVL_irandom(int64_t n);
double ZTHVL_irandom_range(int64_t a, int64_t b);
// A wide draw modulo |n| with the sign of n.
int64_t iScript_Random(int64_t n);
double ZTHVL_abs(double x);
double ZTHVL_sign(double x);
double ZTHVL_sins(double x);
double ZTHVL_cos(double x);
double ZTHVL_degtorad(double x);
ZTRValue& ZTHVL_min(ZTRValue& result, int count, ZTRValue** values);
ZTRValue& ZTHVL_max(ZTRValue& result, int count, ZTRValue** values);
ZTRValue& ZTHVL_choose(ZTRValue& result, int count, ZTRValue** values);
float ZTHVL_point_direction(float x1, float y1, float x2, float y2);
float ZTHVL_lengthdir_x(float length, float direction);
float ZTHVL_lengthdir_y(float length, float direction);

// --- array handlers
ZT_BUILTIN(F_ArrayLength1D);
ZT_BUILTIN(F_ArrayLength2D);
ZT_BUILTIN(F_ArrayHeight2D);
ZT_BUILTIN(F_ArrayGet);
ZT_BUILTIN(F_ArraySet);
ZT_BUILTIN(F_ArraySetPre);
ZT_BUILTIN(F_ArraySetPost);
ZT_BUILTIN(F_ArrayGet2D);
ZT_BUILTIN(F_ArraySet2D);
ZT_BUILTIN(F_ArraySet2DPre);
ZT_BUILTIN(F_ArraySet2DPost);
ZT_BUILTIN(F_ArraySetOwner);
ZT_BUILTIN(F_ArrayEquals);
ZT_BUILTIN(F_ArrayCreate);
ZT_BUILTIN(F_ArrayCreateExt);
ZT_BUILTIN(F_ArrayCopy);
ZT_BUILTIN(F_ArrayResize);
ZT_BUILTIN(F_ArrayPush);
ZT_BUILTIN(F_ArrayPop);
ZT_BUILTIN(F_ArrayInsert);
ZT_BUILTIN(F_ArrayDelete);
ZT_BUILTIN(F_ArraySort);
ZT_BUILTIN(F_ArrayFirst);
ZT_BUILTIN(F_ArrayLast);
ZT_BUILTIN(F_ArrayConcat);
ZT_BUILTIN(F_ArrayUnion);
ZT_BUILTIN(F_ArrayIntersection);
ZT_BUILTIN(F_ArrayFindIndex);
ZT_BUILTIN(F_ArrayAny);
ZT_BUILTIN(F_ArrayAll);
ZT_BUILTIN(F_ArrayForEach);
ZT_BUILTIN(F_ArrayReduce);
ZT_BUILTIN(F_ArrayFilter);
ZT_BUILTIN(F_ArrayFilterExt);
ZT_BUILTIN(F_ArrayMap);
ZT_BUILTIN(F_ArrayMapExt);
ZT_BUILTIN(F_ArrayCopyWhile);
ZT_BUILTIN(F_ArrayUnique);
ZT_BUILTIN(F_ArrayUniqueExt);
ZT_BUILTIN(F_ArrayReverse);
ZT_BUILTIN(F_ArrayReverseExt);

// --- array fast paths and helpers
void ZTHVL_array_get(RValue& result, RValue* array, int index, bool prepare);
void ZTHVL_array_set(RValue* array, int index, RValue* value);
void ZTHVL_array_set_2D(RValue* array, int i, int j, RValue* value);
// Deep comparison: the difference of the lengths, else the first non-zero
// element comparison, else 0.
int ArrayEquals(RefDynamicArrayOfRValue* a, RefDynamicArrayOfRValue* b);
int cmp_ascending(const void* a, const void* b);
int cmp_descending(const void* a, const void* b);
int cmp_userfunc(const void* a, const void* b);
// The window over a sequence of length items: the first index visited, how
// many are visited and the direction (1 or -1).
void computeIterationValues(int length, const RValue* offset, const RValue* count, int& start, int& visits,
                            int& step);

// --- conversion, formatting and joining handlers
ZT_BUILTIN(F_Real);
ZT_BUILTIN(F_Bool);
ZT_BUILTIN(F_Int64);
ZT_BUILTIN(F_Ptr);
ZT_BUILTIN(F_String);
ZT_BUILTIN(F_StringExt);
ZT_BUILTIN(F_StringFormat);
ZT_BUILTIN(F_Chr);
ZT_BUILTIN(F_AnsiChar);
ZT_BUILTIN(F_Ord);
ZT_BUILTIN(F_StringSplit);
ZT_BUILTIN(F_StringSplitExt);
ZT_BUILTIN(F_StringJoin);
ZT_BUILTIN(F_StringJoinExt);
ZT_BUILTIN(F_StringConcat);
ZT_BUILTIN(F_StringConcatExt);
ZT_BUILTIN(F_StringForEach);

// The text of one value as `string` gives it, in a new block (memory manager) the caller frees.
char* ZTHVL_string(const RValue& value);
// Replaces "{0}", "{1}", ... of format by texts[i] (a null text writes nothing);
// *out receives a new block (memory manager) the caller frees.
void StringExpandPlaceholders(char** out, const char* format, const char* const* texts, int count);
// The characters below 128 of text in a new block; null for a null or empty text.
char* UTF8ToASCII(const char* text);

// --- search and editing handlers
ZT_BUILTIN(F_StringLength);
ZT_BUILTIN(F_StringByteLength);
ZT_BUILTIN(F_StringPos);
ZT_BUILTIN(F_StringPosExt);
ZT_BUILTIN(F_StringLastPos);
ZT_BUILTIN(F_StringLastPosExt);
ZT_BUILTIN(F_StringCount);
ZT_BUILTIN(F_StringCopy);
ZT_BUILTIN(F_StringCharAt);
ZT_BUILTIN(F_StringOrdAt);
ZT_BUILTIN(F_StringByteAt);
ZT_BUILTIN(F_StringSetByteAt);
ZT_BUILTIN(F_StringDelete);
ZT_BUILTIN(F_StringInsert);
ZT_BUILTIN(F_StringReplace);
ZT_BUILTIN(F_StringReplaceAll);
ZT_BUILTIN(F_StringLower);
ZT_BUILTIN(F_StringUpper);
ZT_BUILTIN(F_StringRepeat);
ZT_BUILTIN(F_StringLetters);
ZT_BUILTIN(F_StringDigits);
ZT_BUILTIN(F_StringLettersDigits);
ZT_BUILTIN(F_StringHashToNewline);
ZT_BUILTIN(F_StringTrim);
ZT_BUILTIN(F_StringTrimStart);
ZT_BUILTIN(F_StringTrimEnd);
ZT_BUILTIN(F_StringStartsWith);
ZT_BUILTIN(F_StringEndsWith);

// --- search and editing helpers (blocks come from the memory manager)
double ZTHVL_StringByteAt(const char* text, int index);
// 0-based character index of the first occurrence; -1 when none or either text is null or empty.
int StringPos(const char* sought, const char* text);
// Deletes count characters from the 1-based index, in place.
void Delete(char*& text, int index, int count);
// Frees *out, then makes it count characters of text from the 0-based character start.
void String_Copy(char*& out, const char* text, int start, int count);
// Replaces *out by its old text followed by text.
void String_Add(char*& out, const char* text);
void StringReplace(char*& out, const char* text, const char* sought, const char* replacement, bool all);
void String_Trim_Start(const char*& text);
void String_Trim_End(char*& out, const char*& text);
