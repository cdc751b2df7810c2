// The operator, conversion and comparison instructions as tables of
// (instruction, left operand, right operand) -> result or reports. Each case
// runs through the handler on a stack of its own; the cases bytecode can
// state run again as whole programs, so the fast loop's inline cases are held
// to the handlers' results.
//
// Operands and results: r: real, f: float, i: int32, l: int64, b: bool,
// s: string (raw entries); v.r v.b v.i v.l v.s v.ref: a value of that kind;
// v.a, v.p, v.o, v.u, v.n, v.x, v.vec: an array, a pointer, a struct,
// undefined, null, unset and a vector value; u: an undefined entry and t8: a
// type-8 entry (no bytes). A result "!" is a VM error, "-" nothing pushed and
// "ref!" a ReferenceError thrown with the message given.
#include <cmath>
#include <cstring>
#include <sstream>

#include "Files/Code/VM_Stack.h"
#include "object-model/Javascript_Error.h"
#include "object-model/Javascript_Property.h"
#include "vm_fixture.h"

namespace vm_test {
namespace {

// One table row. A unary instruction leaves the left column empty and has its operand in the right
// one. Because messages defaults to an empty string, a row without a fifth column demands that
// nothing is reported.
struct OpCase {
    const char* op;
    const char* left;
    const char* right;
    const char* result;
    const char* messages = "";  // reports in order, separated by '|'
};

// --- 2.107: arithmetic under the standard rules
const OpCase kArithmetic[] = {
    {"add", "i:2147483647", "i:1", "i:-2147483648"},
    {"add", "v.i:7", "i:5", "v.i:12"},
    {"add", "v.b:1", "i:2", "v.r:3"},
    {"add", "i:1", "l:2", "l:3"},
    {"add", "r:1.5", "l:2", "r:3.5"},
    {"add", "r:5", "s:2.9", "r:7"},
    {"add", "i:5", "s:2.9", "i:7"},
    {"add", "l:5", "s:10", "l:15"},
    {"add", "r:1", "s:1e10", "r:-2147483647"},
    {"add", "r:1", "s:x", "r:1", "unable to convert string \"x\" to float"},
    {"add", "i:1", "s:x", "i:1", "unable to convert string \"x\" to int64"},
    {"add", "s:ab", "s:cd", "s:abcd"},
    {"add", "v.s:ab", "s:", "v.s:ab"},
    {"add", "s:2", "r:5", "!", "DoAdd :: Execution Error"},
    {"add", "b:1", "r:1", "!", "DoAdd :: Execution Error"},
    {"add", "f:1", "r:1", "!", "DoAdd :: Execution Error"},
    {"add", "v.a", "r:1", "!", "DoAdd :2: illegal array use"},
    {"add", "r:1", "v.p", "!", "DoAdd :1: illegal pointer use"},
    {"add", "r:1", "v.u", "!", "DoAdd :1: undefined value"},
    {"add", "v.n", "r:1", "!", "DoAdd :2: Malformed variable"},
    {"add", "r:1", "v.ref:1", "!", "DoAdd :1: Malformed variable"},
    {"sub", "r:5", "s:2.9", "r:2.1"},
    {"sub", "r:5", "s: 12xyz", "r:-7"},
    {"sub", "s:3", "i:1", "r:2"},
    {"sub", "v.s:3", "i:1", "v.r:2"},
    {"sub", "i:-2147483648", "i:1", "i:2147483647"},
    {"sub", "l:1", "v.i:3", "v.l:-2"},
    {"sub", "r:5", "s:abc", "!", "unable to convert string \"abc\" to float|DoSub :: Execution Engine - Cannot operate on string type"},
    {"sub", "b:1", "i:1", "!", "DoSub:: Execution Error"},
    {"sub", "v.a", "i:1", "!", "DoSub :2: illegal array use"},
    {"mul", "r:3", "s:ab", "s:ababab"},
    {"mul", "i:0", "s:ab", "s:"},
    {"mul", "r:-2", "s:ab", "s:"},
    {"mul", "v.r:2.9", "s:ab", "v.s:abab"},
    {"mul", "s:ab", "i:3", "!", "DoMul :: Execution Error"},
    {"mul", "l:2", "s:ab", "!", "DoMul :: Execution Error"},
    {"mul", "i:65536", "i:65536", "i:0"},
    {"mul", "l:3", "i:-2", "l:-6"},
    {"mul", "v.r:1.5", "i:2", "v.r:3"},
    {"mul", "r:1", "v.a", "!", "illegal array use"},
    {"mul", "v.a", "r:1", "!", "Variable is malformed"},
    {"mul", "v.p", "r:1", "!", "illegal pointer use"},
    {"mul", "r:1", "v.u", "!", "undefined value"},
    {"mul", "r:1", "v.n", "!", "Variable is malformed"},
    {"div", "i:7", "i:2", "i:3"},
    {"div", "i:-7", "i:2", "i:-3"},
    {"div", "i:7", "r:2", "r:3.5"},
    {"div", "r:7", "i:0", "r:inf"},
    {"div", "i:7", "i:0", "!", "DoDiv :: Divide by zero"},
    {"div", "l:7", "i:0", "!", "DoDiv :: Divide by zero"},
    {"div", "i:-2147483648", "i:-1", "i:-2147483648"},
    {"div", "l:-9223372036854775808", "l:-1", "l:-9223372036854775808"},
    {"div", "r:1", "s:x", "!", "unable to convert string \"x\" to float|DoDiv :: Execution Engine - Cannot operate on string type"},
    {"div", "r:1", "v.s:x", "!", "unable to convert string \"x\" to float|DoDiv :1: Execution Engine - Cannot operate on string type"},
    {"div", "v.s:x", "r:1", "!", "unable to convert string \"x\" to float|DoDiv :: Execution Engine - Cannot operate on string type"},
    {"rem", "r:7.9", "r:2", "r:3"},
    {"rem", "r:7", "r:0.5", "!", "DoRem :: Divide by zero"},
    {"rem", "i:1", "i:0", "!", "DoRem :: Divide by zero"},
    {"rem", "r:9", "l:2", "l:4"},
    {"rem", "r:7", "i:2", "r:3"},
    {"rem", "l:7", "r:2", "r:3"},
    {"rem", "i:7", "r:2.5", "r:3"},
    {"rem", "i:7", "i:2", "i:3"},
    {"rem", "i:-7", "l:2", "l:-3"},
    {"rem", "l:-7", "i:2", "l:-3"},
    {"rem", "s:9", "i:2", "r:4"},
    {"rem", "i:-2147483648", "i:-1", "i:-2147483648"},
    {"rem", "r:1", "v.s:x", "!", "unable to convert string \"x\" to float|DoRem :1: Execution Engine - Cannot operate on string type"},
    {"rem", "v.u", "i:1", "!", "DoRem :2: undefined value"},
    {"mod", "i:-7", "i:3", "i:-1"},
    {"mod", "r:7.5", "i:2", "r:1.5"},
    {"mod", "r:-7", "r:3", "r:-1"},
    {"mod", "l:-7", "i:3", "l:-1"},
    {"mod", "i:-2147483648", "i:-1", "i:0"},
    {"mod", "l:-9223372036854775808", "l:-1", "l:0"},
    {"mod", "r:1", "r:1e-11", "!", "DoMod :: Divide by zero"},
    {"mod", "i:1", "i:0", "!", "DoMod :: Divide by zero"},
    {"mod", "r:1", "s:x", "!", "unable to convert string \"x\" to float|DoMod :: Execution Engine - Cannot operate on string type"},
    {"mod", "v.a", "r:1", "!", "DoMod :2: illegal array use"},
    {"neg", "", "r:2", "r:-2"},
    {"neg", "", "r:0", "r:-0"},
    {"neg", "", "f:2", "f:-2"},
    {"neg", "", "i:-2147483648", "i:-2147483648"},
    {"neg", "", "b:1", "b:-1"},
    {"neg", "", "l:5", "l:-5"},
    {"neg", "", "s:3", "v.r:-3"},
    {"neg", "", "v.b:1", "v.b:-1"},
    {"neg", "", "v.i:4", "v.i:-4"},
    {"neg", "", "v.l:4", "v.l:-4"},
    {"neg", "", "v.s:2.5", "v.r:-2.5"},
    {"neg", "", "u", "u"},
    {"neg", "", "s:x", "!", "unable to convert string \"x\" to float|DoNeg :: Execution Engine - Cannot operate on string type"},
    {"neg", "", "v.a", "!", "DoNeg :1: illegal array use"},
    {"neg", "", "v.p", "!", "DoNeg :1: illegal pointer use"},
    {"neg", "", "v.u", "!", "DoNeg :1: undefined value"},
    {"neg", "", "v.o", "!", "DoNeg :1: Malformed variable"},
};

// --- 2.108: bitwise, logical and shift instructions
const OpCase kBitwise[] = {
    {"and", "r:6.9", "r:3.2", "r:2"},
    {"and", "r:-1.5", "i:255", "r:255"},
    {"and", "r:nan", "l:-1", "r:-9223372036854775808"},
    {"or", "i:12", "i:3", "i:15"},
    {"xor", "i:12", "l:10", "l:6"},
    {"xor", "i:-1", "i:5", "i:-6"},
    {"and", "v.i:6", "i:3", "v.i:2"},
    {"or", "v.b:1", "i:2", "v.r:3"},
    {"or", "s:8", "i:1", "r:9"},
    {"xor", "b:1", "b:1", "b:0"},
    {"and", "b:1", "b:1", "b:1"},
    {"or", "b:1", "b:0", "b:1"},
    {"and", "b:2", "r:3", "r:2"},
    {"or", "b:2", "r:3", "r:3"},
    {"or", "r:4", "b:1", "r:5"},
    {"xor", "b:1", "r:3", "!", "DoXor :: Execution Error"},
    {"and", "i:1", "b:1", "!", "DoAnd :: Execution Error"},
    {"or", "f:1", "i:1", "!", "DoOr :: Execution Error"},
    {"and", "s:x", "i:1", "!", "unable to convert string \"x\" to float|DoAnd :: Execution Engine - Cannot operate on string type"},
    {"or", "v.a", "i:1", "!", "DoOr :2: illegal array use"},
    {"xor", "i:1", "v.u", "!", "DoXor :1: undefined value"},
    {"shl", "i:1", "i:32", "i:1"},
    {"shl", "i:1", "i:31", "i:-2147483648"},
    {"shl", "i:1", "i:33", "i:2"},
    {"shl", "i:1", "i:-1", "i:-2147483648"},
    {"shl", "l:1", "i:-1", "l:-9223372036854775808"},
    {"shl", "i:1", "l:33", "l:8589934592"},
    {"shl", "i:3", "r:1.9", "r:6"},
    {"shl", "r:1", "i:64", "r:1"},
    {"shr", "i:-8", "i:1", "i:-4"},
    {"shr+u", "i:-8", "i:1", "i:2147483644"},
    {"shr", "r:-8", "i:60", "r:-1"},
    {"shr+u", "r:-8", "i:60", "r:15"},
    {"shr+u", "i:-1", "r:1", "r:2147483647"},
    {"shr", "l:1099511627776", "i:1", "l:549755813888"},
    {"shr", "v.i:-16", "i:2", "v.i:-4"},
    {"shl", "b:1", "i:1", "!", "DoShl :: Execution Error"},
    {"shr", "i:1", "b:1", "!", "DoShr :: Execution Error"},
    {"shl", "i:1", "v.a", "!", "DoShl :: illegal array use"},
    {"shl", "v.a", "i:1", "!", "DoShl :2: illegal array use"},
    {"shr", "v.p", "i:1", "!", "DoShr :2: illegal pointer use"},
    {"shr", "i:1", "s:q", "!", "unable to convert string \"q\" to float|DoShr :: Execution Engine - Cannot operate on string type"},
    {"not", "", "r:5.7", "r:-6"},
    {"not", "", "f:2.5", "f:-3"},
    {"not", "", "b:0", "b:1"},
    {"not", "", "b:7", "b:0"},
    {"not", "", "i:0", "i:-1"},
    {"not", "", "l:0", "l:-1"},
    {"not", "", "s:5", "v.r:-6"},
    {"not", "", "v.b:1", "v.b:-2"},
    {"not", "", "v.i:5", "v.i:-6"},
    {"not", "", "v.s:5", "v.r:-6"},
    {"not", "", "u", "u"},
    {"not", "", "v.a", "!", "DoNot :: illegal array use"},
    {"not", "", "v.p", "!", "DoNot :: Malformed variable"},
    {"not", "", "v.u", "!", "DoNot :: Malformed variable"},
    {"not", "", "s:x", "!", "unable to convert string \"x\" to float|DoNot :: Execution Engine - Cannot operate on string type"},
};

// --- 2.109: conversions (the source is the only operand)
const OpCase kConversions[] = {
    {"conv>b", "", "r:0.5", "b:0"},
    {"conv>b", "", "r:0.51", "b:1"},
    {"conv>b", "", "r:nan", "b:0"},
    {"conv>b", "", "i:-1", "b:0"},
    {"conv>b", "", "l:2", "b:1"},
    {"conv>b", "", "b:2", "b:1"},
    {"conv>i", "", "r:3.99", "i:3"},
    {"conv>i", "", "r:-3.99", "i:-3"},
    {"conv>i", "", "r:1e10", "i:-2147483648"},
    {"conv>i", "", "r:nan", "i:-2147483648"},
    {"conv>i", "", "l:4294967297", "i:1"},
    {"conv>i", "", "b:2", "i:1"},
    {"conv>i", "", "f:-2.5", "i:-2"},
    {"conv>l", "", "r:1e19", "l:-9223372036854775808"},
    {"conv>l", "", "i:-5", "l:-5"},
    {"conv>d", "", "l:9007199254740993", "r:9007199254740992"},
    {"conv>d", "", "b:2", "r:1"},
    {"conv>d", "", "f:0.5", "r:0.5"},
    {"conv>f", "", "l:16777217", "f:16777216"},
    {"conv>f", "", "r:0.1", "f:0.1"},
    {"conv>s", "", "r:3.14159265", "s:3.14159"},
    {"conv>s", "", "r:1e20", "s:1e+20"},
    {"conv>s", "", "f:0.5", "s:0.5"},
    {"conv>s", "", "i:-5", "s:-5"},
    {"conv>s", "", "l:123456789012", "s:123456789012"},
    {"conv>s", "", "b:2", "s:true"},
    {"conv>s", "", "b:0", "s:false"},
    {"conv>s", "", "v.s:abc", "s:abc"},
    {"conv>b", "", "s:TRUE", "b:1"},
    {"conv>b", "", "s:False", "b:0"},
    {"conv>b", "", "s: 0.7", "b:1"},
    {"conv>b", "", "s:yes", "b:0", "unable to convert string \"yes\" to bool"},
    {"conv>d", "", "s:2.5e1", "r:25"},
    {"conv>d", "", "s:x", "r:0", "unable to convert string \"x\" to float"},
    {"conv>f", "", "s:0.1", "f:0.1"},
    {"conv>i", "", "s:4294967297", "i:1"},
    {"conv>l", "", "s:123456789012", "l:123456789012"},
    {"conv>l", "", "s:x", "l:0", "unable to convert string \"x\" to int64"},
    {"conv>v", "", "r:2", "v.r:2"},
    {"conv>v", "", "i:5", "v.r:5"},
    {"conv>v", "", "l:5", "v.l:5"},
    {"conv>v", "", "b:2", "v.b:1"},
    {"conv>v", "", "f:0.5", "v.r:0.5"},
    {"conv>v", "", "s:abc", "v.s:abc"},
    {"conv>v", "", "v.i:5", "v.r:5"},
    {"conv>v", "", "v.b:1", "v.r:1"},
    {"conv>v", "", "v.ref:7", "v.r:7"},
    {"conv>i", "", "v.ref:7", "i:7"},
    {"conv>b", "", "v.u", "b:0"},
    {"conv>b", "", "v.n", "b:0"},
    {"conv>i", "", "v.u", "!", "DoConv :1: illegal undefined/null use"},
    {"conv>v", "", "v.n", "!", "DoConv :1: illegal undefined/null use"},
    {"conv>i", "", "v.a", "!", "DoConv :1: illegal array use"},
    {"conv>i", "", "v.x", "!", "DoConv :1: Could not find variable"},
    {"conv>i", "", "v.vec", "!", "DoConv :1: Malformed variable"},
    {"conv>u", "", "r:1", "!", "DoConv :: Execution Error"},
    {"conv>i", "", "t8", "!", "DoConv :: Execution Error"},
};

// --- 2.109: comparisons under the standard rules
const OpCase kComparisons[] = {
    {"eq", "r:1", "r:1.000001", "b:1"},
    {"lt", "r:1", "r:1.000001", "b:0"},
    {"le", "r:1.000001", "r:1", "b:1"},
    {"eq", "i:3", "i:4", "b:0"},
    {"le", "i:4", "i:3", "b:0"},
    {"ge", "i:4", "i:3", "b:1"},
    {"gt", "v.r:2", "i:1", "b:1"},
    {"ne", "l:5", "v.i:5", "b:0"},
    {"gt", "l:9223372036854775807", "l:-1", "b:0"},  // the difference wraps
    {"lt", "r:nan", "r:5", "b:0"},
    {"le", "r:nan", "r:5", "b:0"},
    {"eq", "r:nan", "r:5", "b:0"},
    {"ne", "r:nan", "r:5", "b:0"},
    {"ge", "r:nan", "r:5", "b:0"},
    {"gt", "r:nan", "r:5", "b:0"},
    {"lt", "r:nan", "r:nan", "b:0"},
    {"eq", "r:nan", "r:nan", "b:0"},
    {"ne", "r:nan", "r:nan", "b:1"},
    {"ge", "r:nan", "r:nan", "b:1"},
    {"gt", "r:nan", "r:nan", "b:1"},
    {"eq", "r:inf", "r:inf", "b:1"},
    {"eq", "r:inf", "r:-inf", "b:0"},
    {"eq", "r:5", "s:5.0", "b:1"},
    {"eq", "r:5", "s:abc", "b:0"},
    {"ne", "r:5", "s:abc", "b:1"},
    {"lt", "r:5", "s:abc", "b:0", "unable to convert string \"abc\" to float"},
    {"gt", "s:abc", "r:-1", "b:1", "unable to convert string \"abc\" to float"},
    {"eq", "r:inf", "s:inf", "b:1"},
    {"eq", "i:5", "s:5", "b:1"},
    {"lt", "i:5", "s:x", "b:0", "unable to convert string \"x\" to int64"},
    {"eq", "b:1", "s:true", "b:1"},
    {"lt", "b:1", "s:maybe", "b:0", "unable to convert string \"maybe\" to bool"},
    {"eq", "f:1.5", "s:1.5", "b:1"},
    {"eq", "f:1.5", "r:1.5", "b:0"},
    {"ne", "f:1.5", "r:1.5", "b:1"},
    {"eq", "r:1.5", "b:1", "b:1"},  // the difference truncates to 0
    {"eq", "i:1", "b:1", "b:1"},
    {"gt", "b:2", "i:1", "b:1"},
    {"lt", "s:B", "s:a", "b:1"},
    {"eq", "v.s:ab", "s:ab", "b:1"},
    {"ge", "s:", "s:a", "b:0"},
    {"eq", "v.ref:3", "i:3", "b:1"},
    {"eq", "v.a", "v.a", "b:1"},
    {"ne", "v.a", "v.a2", "b:1"},
    {"eq", "v.a", "r:1", "b:0"},
    {"ne", "v.a", "v.u", "b:1"},
    {"lt", "v.a", "v.u", "b:0"},
    {"lt", "v.a", "r:1", "!", "illegal array use"},
    {"ge", "s:a", "v.a", "!", "illegal array use"},
    {"eq", "v.o", "v.o", "b:1"},
    {"eq", "v.o", "r:1", "b:0"},
    {"ne", "v.o", "r:1", "b:1"},
    {"eq", "v.u", "v.u", "b:1"},
    {"lt", "v.u", "r:1", "b:0"},
    {"ne", "v.u", "r:1", "b:1"},
    {"eq", "s:1", "v.u", "b:0"},
    {"eq", "r:1", "v.n", "!", "DoSet :1: Malformed variable"},
    {"eq", "v.n", "r:1", "!", "DoSet :2: Malformed variable"},
};

// --- ECMAScript variants of the operators, conversions and comparisons
const OpCase kEcma[] = {
    {"add/1", "r:1", "s:2", "v.s:12"},
    {"add/2", "r:1", "s:2", "v.r:3"},
    {"add/1", "i:1", "i:2", "v.r:3"},
    {"sub/1", "s:5", "b:1", "v.r:4"},
    {"mul/1", "v.u", "r:2", "v.r:0"},
    {"div/1", "r:1", "r:0", "v.r:inf"},
    {"mod/1", "r:5", "r:0", "v.r:nanbits"},
    {"mod/1", "r:inf", "r:2", "v.r:nanbits"},
    {"mod/1", "r:5", "r:inf", "v.r:5"},
    {"mod/1", "r:-0", "r:3", "v.r:-0"},
    {"mod/1", "r:-7", "r:3", "v.r:-1"},
    {"and/1", "r:4294967295", "r:1", "v.r:1"},
    {"or/3", "i:1", "i:2", "v.r:3"},
    {"xor/1", "v.u", "r:1", "v.r:1"},
    {"shl/1", "r:1", "r:33", "v.r:2"},
    {"shl/1", "r:1", "r:31", "v.r:-2147483648"},
    {"shr/1+u", "r:-1", "r:0", "v.r:4294967295"},
    {"shr/1", "r:-1", "r:0", "v.r:-1"},
    {"shr/1", "r:-8", "r:33", "v.r:-4"},
    {"neg/1", "", "s:3", "v.r:-3"},
    {"neg/2", "", "s:3", "v.r:3"},
    {"neg/1", "", "s:x", "v.r:nanbits"},
    {"not/1", "", "s:0", "b:0"},
    {"not/1", "", "r:0", "b:1"},
    {"not/2", "", "r:5", "v.r:-6"},
    {"conv/1>b", "", "s:0", "b:1"},
    {"conv/3>b", "", "v.u", "b:0"},
    {"conv/2>v", "", "s:12", "v.r:12"},
    {"conv/6>v", "", "b:1", "v.r:1"},
    {"jlt", "s:a", "s:b", "b:1"},
    {"jgt", "r:2", "r:1", "b:1"},
    {"jle", "r:2", "r:2", "b:1"},
    {"jge", "r:nan", "r:1", "b:0"},
    {"jle", "r:nan", "r:1", "b:0"},
    {"jeq", "r:1", "s:1", "b:1"},
    {"jne", "r:1", "s:1", "b:0"},
    {"seq", "r:1", "s:1", "b:0"},
    {"sne", "r:1", "s:1", "b:1"},
    {"seq", "i:1", "r:1", "b:1"},
    {"in", "s:hp", "v.o", "b:1"},
    {"in", "s:zz", "v.o", "b:0"},
    {"in", "s:a", "r:1", "-", "right-hand side of in operator must be an object"},
    {"add/1", "v.x", "r:1", "ref!", "could not find variable before '+' operator"},
    {"add/2", "r:1", "v.x", "ref!", "could not find variable after '+'"},
    {"sub/1", "r:1", "t8", "ref!", "could not find variable after '-'"},
    {"div/1", "t8", "r:1", "ref!", "could not find lhs variable on div"},
    {"shr/2", "v.x", "v.x", "ref!", "could not find variable before '>>'"},
    {"neg/1", "", "v.x", "ref!", "could not find lhs variable in unary-"},
    {"not/1", "", "v.x", "ref!", "could not find lhs variable in logical not"},
    {"not/2", "", "t8", "ref!", "could not find lhs variable in binary not"},
    {"conv/2>v", "", "v.x", "ref!", "could not find lhs variable on conv"},
    {"jlt", "v.x", "r:1", "ref!", "could not find lhs variable on assignment"},
    {"in", "v.x", "v.o", "ref!", "could not find variable before 'in'"},
    {"in", "s:a", "v.x", "ref!", "could not find variable after 'in'"},
    {"jeq", "r:1", "v.x", "ref!", "could not find variable after comparison"},
    {"seq", "v.x", "r:1", "ref!", "could not find variable before '==='/'!=='"},
    {"add/1", "v.o", "s:!", "-", "Could not convert left-hand-side of add operator to a primitive"},
    {"add/2", "r:1", "v.o", "-", "Could not convert right-hand-side of add operator to a number # 2"},
    {"sub/1", "v.o", "r:1", "-", "Could not convert left-hand-side of subtraction operator to a number"},
    {"mul/1", "r:1", "v.o", "-", "Could not convert right-hand-side of '*' operator to a number"},
    {"and/1", "v.o", "r:1", "-", "DoAdd - could not convert lhs expr to a number"},
    {"conv/2>v", "", "v.o", "-", "DoConv - could not convert expr to a number"},
};

// --- parsing of the tables

struct Token {
    // An untouched Token is an undefined entry; the checks use that as the missing left operand of
    // a unary instruction.
    int type = VMT_Undefined;  // the stack type
    // For raw entries, reals and floats sit in val, strings in pRefString, and int32, int64 and
    // bool in v64; Write narrows them to the width of the entry.
    RValue v{};                // payload (raw entries) or the whole value
    // The text "nanbits" also parses as a NaN number, so this flag is what separates an exact bit
    // comparison from the looser check that any NaN passes.
    bool nanBits = false;      // the stored NaN pattern exactly
    // Only operands with this flag take part in CheckProgram; the others are tried through the
    // handler alone.
    bool fast = false;         // bytecode can push it
    std::string push;          // the pushes that make it
};

// The instruction word as far as the operator text determines it. The operand types are added by
// the caller once the operands are parsed.
struct Op {
    uint32_t word = 0;
    // When set, the bits that hold the left operand's type in a binary instruction are left as
    // ParseOp made them, since a conversion keeps its destination type there.
    bool unary = false;
};

// Both 'r' and 'd' mean a real: operands are written with 'r', conversion destinations as in
// "conv>d". The 'u' of "conv>u" takes the default branch, which is the undefined type that row
// needs.
int TypeOf(char letter)
{
    switch (letter) {
    case 'r': case 'd': return VMT_Real64;
    case 'f': return VMT_Real32;
    case 'i': return VMT_Int32;
    case 'l': return VMT_Int64;
    case 'b': return VMT_Bool;
    case 'v': return VMT_Value;
    case 's': return VMT_String;
    default: return VMT_Undefined;
    }
}

// Takes its text by value because it cuts one suffix after another until the bare name remains.
// For example "shr/1+u" sets 0x8000, then reads variant 1, then finds opcode 20, giving
// 0x14008100.
Op ParseOp(std::string text)
{
    // The numbers are opcodes and go into the top byte of the word.
    static const std::map<std::string, int> kBinary = {{"mul", 8}, {"div", 9}, {"rem", 10}, {"mod", 11},
                                                       {"add", 12}, {"sub", 13}, {"and", 14}, {"or", 15},
                                                       {"xor", 16}, {"shl", 19}, {"shr", 20}};
    // The comparisons share a single opcode, so these numbers are not opcodes: they go into the
    // variant bits and select the relation.
    static const std::map<std::string, int> kCompare = {
        {"lt", 1},  {"le", 2},  {"eq", 3},  {"ne", 4},   {"ge", 5},  {"gt", 6},   {"jlt", 7}, {"jgt", 8},
        {"jle", 9}, {"jge", 10}, {"in", 11}, {"jeq", 12}, {"jne", 13}, {"seq", 14}, {"sne", 15}};
    Op op;
    int destination = 0;
    // The suffixes must be cut from the right end inward. Cutting at '/' first would turn
    // "conv/2>v" into "conv" and lose the destination.
    if (const size_t at = text.find('>'); at != std::string::npos) {
        destination = TypeOf(text[at + 1]);
        text.resize(at);
    }
    // This comes before the '/' step for the same reason: in "shr/1+u" the flag stands after the
    // variant number and would be dropped with it.
    if (const size_t at = text.find("+u"); at != std::string::npos) {
        op.word |= 0x8000u;
        text.resize(at);
    }
    int variant = 0;
    if (const size_t at = text.find('/'); at != std::string::npos) {
        variant = std::atoi(text.c_str() + at + 1);
        text.resize(at);
    }
    int opcode = 0;
    if (auto it = kBinary.find(text); it != kBinary.end()) {
        opcode = it->second;
    } else if (auto it2 = kCompare.find(text); it2 != kCompare.end()) {
        opcode = VMO_Set;
        // The relation takes the place of a variant number, which the comparison rows do not
        // write.
        variant = it2->second;
    } else if (text == "neg" || text == "not" || text == "conv") {
        opcode = text == "neg" ? VMO_Neg : text == "not" ? VMO_Not : VMO_Conv;
        op.unary = true;
    } else {
        // ADD_FAILURE marks the test as failed but does not leave the function, so a mistyped name
        // still returns a word, with opcode 0.
        ADD_FAILURE() << "unknown operator " << text;
    }
    // Layout: opcode from bit 24, destination type from bit 20, variant from bit 8. Bits 16 to 19
    // stay zero here for the right operand's type.
    op.word |= (static_cast<uint32_t>(opcode) << 24) | (static_cast<uint32_t>(destination) << 20) |
               (static_cast<uint32_t>(variant) << 8);
    return op;
}

// Runs a table row in two ways: Check calls the handler on a hand-built stack, CheckProgram runs
// assembled bytecode. Parse turns the text of operands and results into Tokens, and a Token owns a
// reference to its string, array or struct until a handler consumes it or Release gives it up.
class Operators : public VMTest {
protected:
    void SetUp() override
    {
        VMTest::SetUp();
        // Two separate arrays let the tables tell identity from kind: v.a equals v.a but differs
        // from v.a2.
        m_array = ARRAY_RefAlloc();
        m_array2 = ARRAY_RefAlloc();
        m_object = JS_NewPlainObject();
        // The "in" rows depend on this property: "hp" is found in the struct and "zz" is not.
        m_object->Add("hp", 3.0, 0);
        // The "ref!" rows read the thrown error from this global, so an exception left there
        // earlier must not be mistaken for theirs.
        FREE_RValue(&g_exceptionVar);
        SetUndefined(&g_exceptionVar);
    }
    void TearDown() override
    {
        // Drops the error thrown by the last "ref!" row before the base class tears down.
        FREE_RValue(&g_exceptionVar);
        SetUndefined(&g_exceptionVar);
        VMTest::TearDown();
    }

    // Reads one operand or result in the notation above. The Token returned owns its references,
    // so every caller either writes it to a stack whose handler consumes it or passes it to
    // Release.
    Token Parse(const std::string& text)
    {
        Token t;
        const size_t colon = text.find(':');
        // Without a colon, find gives npos and substr returns the whole text, so "v.a" or "t8" is
        // all head and no body. Only the first colon splits, and spaces after it stay in the body,
        // which the string rows such as "s: 12xyz" rely on.
        const std::string head = text.substr(0, colon);
        const std::string body = colon == std::string::npos ? "" : text.substr(colon + 1);
        // The body is read both ways because neither form covers every row: strtod understands
        // 1e10, inf, nan and -0, while strtoll keeps 9007199254740993 exact, which a double would
        // round to 9007199254740992.
        const double number = std::strtod(body.c_str(), nullptr);
        const long long integer = std::strtoll(body.c_str(), nullptr, 10);
        t.nanBits = body == "nanbits";
        // These two entries occupy no bytes and have no push, so they return with an empty payload
        // and fast unset.
        if (head == "u" || head == "t8") {
            t.type = head == "u" ? VMT_Undefined : 8;
            return t;
        }
        // A one-letter head is a raw stack entry rather than a boxed value.
        if (head.size() == 1) {
            t.type = TypeOf(head[0]);
            t.fast = true;
            switch (t.type) {
            case VMT_Real64: case VMT_Real32: t.v.val = number; break;
            // The new string starts with the Token's own reference, which later passes to the
            // stack or goes in Release.
            case VMT_String: t.v.pRefString = RefString::Create(body.c_str()); break;
            // Integers and bools are kept at 64 bits here, so "b:2" keeps its 2 and tests how a
            // bool other than 0 or 1 is treated.
            default: t.v.v64 = integer; break;
            }
            // Indexed by stack type, so the order must follow the VMT_ numbering. The empty slot
            // belongs to the boxed value type, which is handled further down.
            static const char* const kPush[] = {"push.d", "push.f", "push.i", "push.l", "push.b", "", "push.s"};
            t.push = std::string(kPush[t.type]) + " " + (t.type == VMT_String ? "\"" + body + "\"" : body);
            return t;
        }
        t.type = VMT_Value;
        // Skips the "v." prefix, leaving the kind of the boxed value.
        const std::string kind = head.substr(2);
        // Boxed bools are made from the real number as well, which is why results such as "v.b:-1"
        // can be written at all.
        if (kind == "r") t.v = Real(number);
        else if (kind == "b") t.v = Real(number, VALUE_BOOL);
        else if (kind == "i") t.v = Int32(static_cast<int32_t>(integer));
        else if (kind == "l") t.v = MakeValue(VALUE_INT64, integer);
        else if (kind == "ref") t.v = MakeValue(VALUE_REF, integer);
        else if (kind == "s") t.v = String(body.c_str());
        else if (kind == "u") t.v = MakeValue(VALUE_UNDEFINED);
        else if (kind == "n") t.v = MakeValue(VALUE_NULL);
        else if (kind == "x") t.v = MakeValue(VALUE_UNSET);
        else if (kind == "vec") t.v = MakeValue(VALUE_VEC3);
        else if (kind == "p") t.v = MakeValue(VALUE_PTR, 0x1000);
        else if (kind == "o") t.v = ObjectValue(m_object);
        else if (kind == "a" || kind == "a2") {
            RefDynamicArrayOfRValue* array = kind == "a" ? m_array : m_array2;
            // The fixture keeps its own reference to the array; this one belongs to the Token, so
            // that a handler consuming the operand does not release the array for later rows.
            Array_IncRef(array);
            t.v = MakeValue(VALUE_ARRAY);
            t.v.pRefArray = array;
        } else {
            ADD_FAILURE() << "unknown operand " << text;
        }
        // Values bytecode can make with a push and a conversion.
        if (kind == "r" || kind == "l" || kind == "s" || (kind == "b" && (number == 0 || number == 1))) {
            // A boxed int32 is left out because conv.i.v makes a real of it, as the conversion
            // table shows. Boxed bools qualify only as 0 and 1, since the conversion turns 2 into
            // 1.
            t.fast = true;
            // The assembler's letter for a real is 'd', while the tables write 'r'; the other
            // kinds use the same letter in both.
            const char letter = kind == "r" ? 'd' : kind[0];
            t.push = std::string("push.") + letter + " " + (kind == "s" ? "\"" + body + "\"" : body) + "\n conv." +
                     letter + ".v";
        }
        return t;
    }

    static int Size(int type) { return ParamSizeOnStack(type); }

    // Stores the entry at p and returns the address just above it, so calls can be nested to lay
    // entries out from low to high addresses. The token's reference goes into the entry without
    // being counted again: afterwards the entry owns it.
    static unsigned char* Write(unsigned char* p, const Token& t)
    {
        switch (t.type) {
        case VMT_Real64: vmstack::Store<double>(p, t.v.val); break;
        // The payload is a double, so the narrowing here decides the value: "f:0.1" becomes the
        // float nearest to 0.1.
        case VMT_Real32: vmstack::Store<float>(p, static_cast<float>(t.v.val)); break;
        case VMT_Int32: case VMT_Bool: vmstack::Store<int32_t>(p, static_cast<int32_t>(t.v.v64)); break;
        case VMT_Int64: vmstack::Store<int64_t>(p, t.v.v64); break;
        case VMT_String: vmstack::Store<RefString*>(p, t.v.pRefString); break;
        case VMT_Value: vmstack::StoreValue(p, t.v); break;
        // Undefined and type-8 entries have nothing to store.
        default: break;
        }
        return p + Size(t.type);
    }

    // Compares to the strictness the row asks for: an exact bit pattern for "nanbits", any NaN for
    // "nan", and otherwise closeness within a few units in the last place.
    static void ExpectReal(double actual, const Token& expected)
    {
        if (expected.nanBits) {
            uint64_t bits;
            std::memcpy(&bits, &actual, 8);
            EXPECT_EQ(bits, 0x7FFFFFFFFFFFFFFFull);
        } else if (std::isnan(expected.v.val)) {
            // A NaN is unequal even to itself, so the ordinary comparison would fail on a correct
            // result.
            EXPECT_TRUE(std::isnan(actual)) << actual;
        } else {
            EXPECT_DOUBLE_EQ(actual, expected.v.val);
            // -0 and 0 compare equal, so the sign is checked separately; negating r:0 must give
            // r:-0.
            if (expected.v.val == 0) {
                EXPECT_EQ(std::signbit(actual), std::signbit(expected.v.val));
            }
        }
    }

    // Compares the entry at p with the expected token and gives up its references.
    void ExpectEntry(unsigned char* p, const Token& expected)
    {
        switch (expected.type) {
        case VMT_Real64: ExpectReal(vmstack::Load<double>(p), expected); break;
        case VMT_Real32: EXPECT_FLOAT_EQ(vmstack::Load<float>(p), static_cast<float>(expected.v.val)); break;
        case VMT_Int32: case VMT_Bool: EXPECT_EQ(vmstack::Load<int32_t>(p), static_cast<int32_t>(expected.v.v64)); break;
        case VMT_Int64: EXPECT_EQ(vmstack::Load<int64_t>(p), expected.v.v64); break;
        case VMT_String: {
            RefString* s = vmstack::Load<RefString*>(p);
            // A null record or null text counts as the empty string, so a handler may represent an
            // empty result such as "i:0" times "s:ab" in either form.
            EXPECT_STREQ(s != nullptr && s->get() != nullptr ? s->get() : "", expected.v.pRefString->get());
            // The result must be owned by the stack alone; a higher count would be a reference
            // that nobody gives up.
            EXPECT_EQ(s != nullptr ? s->m_refCount : 0, 1);
            RefString::remove(s);
            break;
        }
        case VMT_Value: {
            // LoadValue's result stands for the entry's own reference, and the FREE_RValue after
            // the comparison gives it up.
            RValue v = vmstack::LoadValue(p);
            ExpectValue(v, expected.v, expected);
            FREE_RValue(&v);
            break;
        }
        default: break;
        }
    }

    // Kind first, then payload. The ASSERT leaves only this helper, which keeps the payload from
    // being read as the wrong member; the callers go on and still release their references.
    static void ExpectValue(const RValue& actual, const RValue& expected, const Token& token)
    {
        ASSERT_EQ(actual.kind, expected.kind);
        switch (expected.kind) {
        case VALUE_REAL: case VALUE_BOOL: ExpectReal(actual.val, token); break;
        case VALUE_INT32: EXPECT_EQ(actual.v32, expected.v32); break;
        case VALUE_INT64: EXPECT_EQ(actual.v64, expected.v64); break;
        case VALUE_STRING: EXPECT_EQ(TextOf(actual), TextOf(expected)); break;
        // For the remaining kinds, such as undefined, a matching kind is enough.
        default: break;
        }
    }

    // "a|b" gives two reports in order. An empty text gives an empty list, not a list with one
    // empty report, so it matches a run that reported nothing.
    static std::vector<std::string> Split(const char* messages)
    {
        std::vector<std::string> out;
        std::string text = messages;
        if (text.empty()) return out;
        std::stringstream in(text);
        for (std::string part; std::getline(in, part, '|');) out.push_back(part);
        return out;
    }

    // Resetting the type makes a second call on the same token do nothing.
    static void Release(Token& t)
    {
        if (t.type == VMT_String) RefString::remove(t.v.pRefString);
        else if (t.type == VMT_Value) FREE_RValue(&t.v);
        t.type = VMT_Undefined;
    }

    // Runs one case through the instruction's handler.
    void Check(const OpCase& c)
    {
        // Names the row in every failure below, as the rows of a table share the same source
        // lines.
        SCOPED_TRACE(std::string(c.op) + " " + c.left + " " + c.right);
        const Op op = ParseOp(c.op);
        Token right = Parse(c.right);
        // A unary instruction gets a default Token, which Write stores as nothing.
        Token left = op.unary ? Token{} : Parse(c.left);
        // The right operand, the one on top of the stack, gives bits 16 to 19. The left operand's
        // type goes into bits 20 to 23, but only for binary instructions.
        uint32_t word = op.word | (static_cast<uint32_t>(right.type) << 16);
        if (!op.unary) word |= static_cast<uint32_t>(left.type) << 20;
        alignas(16) unsigned char stack[128] = {};
        // The stack grows downward, so its empty position is the end of the buffer. A handler that
        // pops everything must return exactly this address.
        unsigned char* top = stack + sizeof stack;
        // Room is made for both entries below the end: the right operand lies at sp, the lowest
        // address, and the left one directly above it.
        unsigned char* sp = top - Size(right.type) - (op.unary ? 0 : Size(left.type));
        // From here on the handler owns the operands' references, so neither token is released in
        // this function.
        Write(Write(sp, right), left);

        const std::string result = c.result;
        VMExec exec{};
        std::vector<std::string> messages;
        unsigned char* after;
        {
            ZTErrorCapture capture;
            // Calls the handler through the dispatch table, as selected by the opcode in the word.
            // It returns the stack pointer after popping the operands and pushing the result.
            after = g_instructions[VM_Opcode(word)](word, sp, nullptr, &exec);
            // Copied inside the block, because the capture ends with it.
            messages = capture.messages();
        }
        if (result == "!") {
            // After an error only the abandoned flag and the reports count; the stack left behind
            // is not examined.
            EXPECT_TRUE(exec.abandoned);
            EXPECT_EQ(messages, Split(c.messages));
            return;
        }
        // On an unexpected error the last report is printed, which usually says more than the
        // flag.
        EXPECT_FALSE(exec.abandoned) << (messages.empty() ? "" : messages.back());
        if (result == "-" || result == "ref!") {
            EXPECT_EQ(after, top) << "both operands are popped, nothing is pushed";
            if (result == "-") {
                EXPECT_EQ(messages, Split(c.messages));
            } else {
                // The ASSERT guards the next line, which reads pObj and may do so only when the
                // global holds an object.
                ASSERT_EQ(g_exceptionVar.kind, static_cast<uint32_t>(VALUE_OBJECT));
                const RValue* message = g_exceptionVar.pObj->FindValue("message");
                EXPECT_EQ(message != nullptr ? TextOf(*message) : "", c.messages);
            }
            return;
        }
        EXPECT_EQ(messages, Split(c.messages));
        Token expected = Parse(result);
        // Together with the entry check this catches a wrong number of bytes popped or pushed,
        // even when the value itself is right.
        EXPECT_EQ(top - after, Size(expected.type)) << "the result ends where the left operand ended";
        // ExpectEntry gives up the references in the result, so only those of the expected token
        // remain to be released.
        ExpectEntry(after, expected);
        Release(expected);
    }

    // Runs one case as a program: the operand pushes, the instruction, a
    // return of its result. False when bytecode cannot state the case.
    void CheckProgram(const OpCase& c)
    {
        const std::string result = c.result;
        // Rows that end in an error or push nothing have no result for a ret to return, so the
        // handler run is their only check.
        if (result == "!" || result == "-" || result == "ref!") return;
        const Op op = ParseOp(c.op);
        Token right = Parse(c.right);
        Token left = op.unary ? Token{} : Parse(c.left);
        Token expected = Parse(result);
        // Every operand needs a push sequence, and the result needs a type that ret can name; an
        // undefined result such as that of negating u does not have one.
        const bool stated = right.fast && (op.unary || left.fast) && expected.type != VMT_Undefined;
        if (stated) {
            SCOPED_TRACE(std::string("program: ") + c.op + " " + c.left + " " + c.right);
            uint32_t word = op.word | (static_cast<uint32_t>(right.type) << 16);
            if (!op.unary) word |= static_cast<uint32_t>(left.type) << 20;
            // Indexed by stack type like the push table in Parse, here with an entry for boxed
            // values too.
            static const char* const kRet[] = {"d", "f", "i", "l", "b", "v", "s"};
            char wordText[16];
            // The instruction is written as a raw word, so every variant and flag can be expressed
            // without a mnemonic. Adding two int32 entries, for instance, is 0x0c220000: opcode
            // 12, with type 2 for each operand.
            std::snprintf(wordText, sizeof wordText, "0x%08x", word);
            // The left operand is pushed first, so the right one ends on top, the same order as on
            // the stack built by Check.
            const std::string program = (op.unary ? "" : left.push + "\n") + right.push + "\n .word " + wordText +
                                        "\n ret." + kRet[expected.type] + "\n";
            RValue returned = Undefined();
            std::vector<std::string> messages = RunCaptured(Code(program), &returned);
            EXPECT_EQ(messages, Split(c.messages)) << program;
            // The return boxes raw results: numbers as reals, bools as bools.
            RValue boxed = Undefined();
            unsigned char entry[16] = {};
            // A boxed result is returned as it is. A raw one is put into a scratch entry and boxed
            // by boxType, giving the form in which the run should hand it back.
            if (expected.type == VMT_Value) {
                boxed = expected.v;
            } else {
                Write(entry, expected);
                boxType(boxed, static_cast<eVM_Type>(expected.type), entry);
            }
            // ExpectReal takes its number from the token, so the token must carry the boxed
            // payload: an expected i:12 holds the integer 12 in its bits, which read as a double
            // would be a number close to zero. The copy keeps the nanBits flag.
            Token asBoxed = expected;
            asBoxed.v = boxed;
            ExpectValue(returned, boxed, asBoxed);
            FREE_RValue(&returned);
        }
        Release(expected);
        // Unlike in Check, no handler consumed these tokens. The program made its own operands
        // from the push text, so their references are still held here.
        Release(right);
        Release(left);
    }

    void CheckAll(const OpCase* cases, size_t count)
    {
        // The handlers go through the whole table before any program runs. A row that fails only
        // in the second pass therefore points to the program path rather than to the handler.
        for (size_t i = 0; i < count; ++i) Check(cases[i]);
        for (size_t i = 0; i < count; ++i) CheckProgram(cases[i]);
    }

    // Operands shared by the rows of one test; each Token that uses an array adds a reference of
    // its own.
    RefDynamicArrayOfRValue* m_array = nullptr;
    RefDynamicArrayOfRValue* m_array2 = nullptr;
    ZTObjectBase* m_object = nullptr;
};

// Shows integer edges and coercions: 2147483647 + 1 wraps to -2147483648, and 2.9 times "ab"
// repeats it twice. rem is a whole quotient of truncated operands, so 7.9 rem 2 is 3 and a divisor
// of 0.5 counts as zero; mod keeps the fraction and the sign of the left side. In the DoAdd
// reports, :1: marks the right operand and :2: the left.
TEST_F(Operators, ArithmeticTable) { CheckAll(kArithmetic, std::size(kArithmetic)); }
// Shift counts wrap at the operand's width: an int32 shifted by 33 moves one bit, and a real,
// shifted as 64 bits, is unchanged by 64. The +u flag shifts in zeros, so -8 as a real shifted
// right by 60 gives 15 instead of -1.
TEST_F(Operators, BitwiseLogicalAndShiftTable) { CheckAll(kBitwise, std::size(kBitwise)); }
// A real must exceed 0.5 to be true, so 0.5 is false and 0.51 true. Narrowing an int64 keeps the
// low half, making 4294967297 into 1, while a real out of range, or NaN, gives the lowest int32. A
// float has 24 significant bits, so 16777217 becomes 16777216.
TEST_F(Operators, ConversionTable) { CheckAll(kConversions, std::size(kConversions)); }
// Several rows follow from comparing by difference. 9223372036854775807 minus -1 wraps to a
// negative number, so gt is false; 1.5 minus the bool 1 truncates to 0, so they are equal. NaN
// against 5 is false for every relation, ne included, while NaN against NaN is true for ne, ge and
// gt.
TEST_F(Operators, ComparisonTable) { CheckAll(kComparisons, std::size(kComparisons)); }
// The variant number changes the outcome: 1 and "2" join to "12" under add/1 but sum to 3 under
// add/2. Shift counts wrap at 32 even for reals, so 1 shifted left by 33 is 2. jeq converts its
// operands, seq does not, so 1 against "1" is true for the first and false for the second.
TEST_F(Operators, EcmaScriptTable) { CheckAll(kEcma, std::size(kEcma)); }

TEST_F(Operators, ToleranceFollowsTheProgramWideEpsilon)
{
    // With this epsilon the difference of 0.000001, which the comparison table accepts as equal,
    // is far too large.
    g_HVLMathEpsilon = 1e-11;
    Check({"eq", "r:1", "r:1.000001", "b:0"});
    Check({"eq", "i:3", "i:4", "b:0"});
    // Now 1 and 1.4 are within the tolerance, so they are equal and, for the same reason, neither
    // is less than the other.
    g_HVLMathEpsilon = 0.5;
    Check({"eq", "r:1", "r:1.4", "b:1"});
    Check({"lt", "r:1", "r:1.4", "b:0"});
    // The fast loop must read the same setting, not a tolerance of its own.
    CheckProgram({"eq", "r:1", "r:1.4", "b:1"});
}

TEST_F(Operators, ConsumedOperandsGiveUpTheirStrings)
{
    // Each case's string operands are shared with the test, which holds the
    // second reference: after the instruction only the test's remains.
    const OpCase kCases[] = {
        {"add", "s:a", "s:b", "s:ab"},
        {"sub", "s:4", "v.s:1", "v.r:3"},
        {"mul", "i:2", "s:a", "s:aa"},
        {"eq", "s:a", "v.s:a", "b:1"},
        {"conv>d", "", "s:2", "r:2"},
        {"conv>v", "", "s:2", "v.s:2"},
        {"neg", "", "s:2", "v.r:-2"},
        {"add/1", "s:a", "r:1", "v.s:a1"},
        {"div", "s:q", "r:1", "!", "unable to convert string \"q\" to float|DoDiv :: Execution Engine - Cannot operate on string type"},
    };
    for (const OpCase& c : kCases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.left + " " + c.right);
        const Op op = ParseOp(c.op);
        Token right = Parse(c.right);
        Token left = op.unary ? Token{} : Parse(c.left);
        // Finds the string record of an operand, whether it is a raw entry or boxed in a value;
        // other operands, and the empty left token of a unary case, give null.
        auto record = [](Token& t) -> RefString* {
            if (t.type == VMT_String) return t.v.pRefString;
            return t.type == VMT_Value && t.v.kind == VALUE_STRING ? t.v.pRefString : nullptr;
        };
        std::vector<RefString*> shared;
        for (Token* t : {&right, &left})
            if (RefString* s = record(*t)) {
                // Raises the count to two: one reference goes to the stack with the operand, the
                // other keeps the record alive so that its count can be read after the
                // instruction.
                s->inc();
                shared.push_back(s);
            }
        uint32_t word = op.word | (static_cast<uint32_t>(right.type) << 16);
        if (!op.unary) word |= static_cast<uint32_t>(left.type) << 20;
        alignas(16) unsigned char stack[64] = {};
        unsigned char* sp = stack + sizeof stack - Size(right.type) - (op.unary ? 0 : Size(left.type));
        Write(Write(sp, right), left);
        VMExec exec{};
        unsigned char* after;
        {
            ZTErrorCapture capture;
            // The reports are captured but not compared here, as the tables already check them;
            // the failing div case is included because an abandoned instruction must give up its
            // operands too.
            after = g_instructions[VM_Opcode(word)](word, sp, nullptr, &exec);
        }
        // For this conversion the string changes its container without being copied, so the count
        // is still two, one of them held by the result entry.
        const bool moved = std::string(c.op) == "conv>v";  // the reference moves into the result
        for (RefString* s : shared) EXPECT_EQ(s->m_refCount, moved ? 2 : 1);
        if (std::string(c.result) != "!") {
            Token expected = Parse(c.result);
            // Checks the result and gives up its reference. After conv>v that brings the count
            // from two back to the one held by the test.
            ExpectEntry(after, expected);
            Release(expected);
        }
        // The test's reference goes last, since the counts above could not be read from a record
        // already freed.
        for (RefString* s : shared) RefString::remove(s);
    }
}

}  // namespace
}  // namespace vm_test
