/*
 * Keeps the extension data in memory as a tree: a package owns files and options, and a file owns
 * functions. The text setters all go through ReplaceText and the count setters through
 * ResizeOwned, so those two helpers carry the ownership rules for the tree. A caller first sets a
 * count, which creates empty objects, and then fills them through the getters. Lookups scan in
 * list order and return pointers that the tree still owns; they end when a count shrinks past them
 * or the parent is destroyed.
 */
#include "Files/Extension/Extension_Class.h"

#include <cstdio>
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/RefString.h"

namespace {

void ReplaceText(char*& field, const char* text)
{
    // The copy is made before the old text is freed, so text may point at the field's own string
    // or into it. Null text leaves the field null.
    char* copy = text != nullptr ? ZTStrDup(text) : nullptr;
    ZTFree(field);
    field = copy;
}

// Two null names do not match, so an entry whose name was never set is not found by a null lookup.
bool SameName(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

// Resizes an owned array of T*: places from n on are deleted, new places get
// fresh objects; a negative n counts as 0.
template <typename T> void ResizeOwned(T**& items, int32_t& capacity, int32_t& count, int n)
{
    if (n < 0) n = 0;
    // Deleting comes before the realloc, because a shrink would cut off the pointers past n and
    // leak their objects.
    for (int i = n; i < count; ++i) {
        delete items[i];
        items[i] = nullptr;
    }
    // Capacity follows the count exactly, with no spare room. The array holds pointers, so the
    // kept objects stay at their address even when the array itself moves.
    if (n != capacity) {
        if (n == 0) {
            // Zero is handled apart: the array is freed and left null, and a later growth starts
            // again from a realloc of null.
            ZTFree(items);
            items = nullptr;
        } else {
            items = static_cast<T**>(ZTRealloc(items, sizeof(T*) * static_cast<size_t>(n)));
        }
        capacity = n;
    }
    // Going from 2 to 5 places creates objects 2, 3 and 4 here; until then those places hold no
    // usable pointer. A shrink skips the loop, as count is already at or above n.
    for (int i = count; i < n; ++i) items[i] = new T();
    count = n;
}

}  // namespace

// ---------------------------------------------------------------------------
// CExtensionFunction

CExtensionFunction::CExtensionFunction()
    : m_pName(nullptr),
      m_pExternalName(nullptr),
      m_kind(0),
      m_id(0),
      m_argCount(-1),
      m_returnType(kReal),
      m_pScript(nullptr),
      m_pPackage(nullptr)
{
    // The initialiser list leaves the argument types out, so without this loop they would hold
    // indeterminate values.
    for (int32_t& type : m_argTypes) type = kReal;
}

// m_pPackage is not freed, since it only refers to a package and does not own it.
CExtensionFunction::~CExtensionFunction()
{
    ZTFree(m_pName);
    ZTFree(m_pExternalName);
    ZTFree(m_pScript);
}

void CExtensionFunction::SetName(const char* name) { ReplaceText(m_pName, name); }
void CExtensionFunction::SetExternalName(const char* name) { ReplaceText(m_pExternalName, name); }
void CExtensionFunction::SetScript(const char* script) { ReplaceText(m_pScript, script); }

int CExtensionFunction::GetArgType(int i) const { return i >= 0 && i < kMaxArgTypes ? m_argTypes[i] : kReal; }

void CExtensionFunction::SetArgType(int i, int type)
{
    if (i >= 0 && i < kMaxArgTypes) m_argTypes[i] = type;
}

// Copies everything but m_pPackage, so the target keeps the package link it had.
void CExtensionFunction::Assign(const CExtensionFunction& other)
{
    if (&other == this) return;
    SetName(other.m_pName);
    SetExternalName(other.m_pExternalName);
    SetScript(other.m_pScript);
    m_kind = other.m_kind;
    m_id = other.m_id;
    m_argCount = other.m_argCount;
    for (int i = 0; i < kMaxArgTypes; ++i) m_argTypes[i] = other.m_argTypes[i];
    m_returnType = other.m_returnType;
}

// ---------------------------------------------------------------------------
// CExtensionFile

CExtensionFile::CExtensionFile()
    : m_pFileName(nullptr),
      m_kind(0),
      m_pInitFunction(nullptr),
      m_pFinalFunction(nullptr),
      m_functionsCapacity(0),
      m_functionsCount(0),
      m_ppFunctions(nullptr)
{
}

CExtensionFile::~CExtensionFile()
{
    // A count of 0 deletes each function and then frees the array itself.
    SetFunctionsCount(0);
    ZTFree(m_pFileName);
    ZTFree(m_pInitFunction);
    ZTFree(m_pFinalFunction);
}

void CExtensionFile::SetFileName(const char* name) { ReplaceText(m_pFileName, name); }
void CExtensionFile::SetInitFunction(const char* name) { ReplaceText(m_pInitFunction, name); }
void CExtensionFile::SetFinalFunction(const char* name) { ReplaceText(m_pFinalFunction, name); }

void CExtensionFile::SetFunctionsCount(int n)
{
    ResizeOwned(m_ppFunctions, m_functionsCapacity, m_functionsCount, n);
}

CExtensionFunction* CExtensionFile::FunctionFindName(const char* name) const
{
    for (int i = 0; i < m_functionsCount; ++i)
        if (SameName(m_ppFunctions[i]->m_pName, name)) return m_ppFunctions[i];
    return nullptr;
}

// With duplicate ids the first function in the file is returned.
CExtensionFunction* CExtensionFile::FunctionFindId(int id) const
{
    for (int i = 0; i < m_functionsCount; ++i)
        if (m_ppFunctions[i]->m_id == id) return m_ppFunctions[i];
    return nullptr;
}

CExtensionFunction* CExtensionFile::GetFunction(int i) const
{
    return i >= 0 && i < m_functionsCount ? m_ppFunctions[i] : nullptr;
}

// The object at place i is kept and only its contents change, so pointers to it stay valid. An
// index out of range is ignored; no place is made for it.
void CExtensionFile::SetFunction(int i, const CExtensionFunction& function)
{
    if (CExtensionFunction* place = GetFunction(i)) place->Assign(function);
}

// ---------------------------------------------------------------------------
// CExtensionOption

CExtensionOption::CExtensionOption() : m_pName(nullptr), m_pValue(nullptr), m_kind(kString) {}

CExtensionOption::~CExtensionOption()
{
    ZTFree(m_pName);
    ZTFree(m_pValue);
}

void CExtensionOption::SetName(const char* name) { ReplaceText(m_pName, name); }
void CExtensionOption::SetValue(const char* value) { ReplaceText(m_pValue, value); }

// ---------------------------------------------------------------------------
// CExtensionPackage

CExtensionPackage::CExtensionPackage()
    : m_pName(nullptr),
      m_pFolder(nullptr),
      m_pClassName(nullptr),
      m_includesCapacity(0),
      m_includesCount(0),
      m_ppIncludes(nullptr),
      m_optionsCapacity(0),
      m_optionsCount(0),
      m_ppOptions(nullptr)
{
    // The longest text just fits: 4 letters, up to 11 characters for an int and the ending zero
    // make 16.
    char folder[16];
    std::snprintf(folder, sizeof folder, "temp%d", static_cast<int>(ZTRandom(999)));
    // The setter frees the previous text, so m_pFolder must already be null from the initialiser
    // list.
    SetFolder(folder);
}

CExtensionPackage::~CExtensionPackage()
{
    SetIncludesCount(0);
    SetOptionsCount(0);
    ZTFree(m_pName);
    ZTFree(m_pFolder);
    ZTFree(m_pClassName);
}

void CExtensionPackage::SetName(const char* name) { ReplaceText(m_pName, name); }
void CExtensionPackage::SetFolder(const char* folder) { ReplaceText(m_pFolder, folder); }
void CExtensionPackage::SetClassName(const char* name) { ReplaceText(m_pClassName, name); }

void CExtensionPackage::SetIncludesCount(int n)
{
    ResizeOwned(m_ppIncludes, m_includesCapacity, m_includesCount, n);
}

void CExtensionPackage::SetOptionsCount(int n) { ResizeOwned(m_ppOptions, m_optionsCapacity, m_optionsCount, n); }

CExtensionFile* CExtensionPackage::GetInclude(int i) const
{
    return i >= 0 && i < m_includesCount ? m_ppIncludes[i] : nullptr;
}

CExtensionOption* CExtensionPackage::GetOption(int i) const
{
    return i >= 0 && i < m_optionsCount ? m_ppOptions[i] : nullptr;
}

// When two files hold a function of the same name, the one in the earlier file is returned.
CExtensionFunction* CExtensionPackage::FunctionFindName(const char* name) const
{
    for (int i = 0; i < m_includesCount; ++i)
        if (CExtensionFunction* f = m_ppIncludes[i]->FunctionFindName(name)) return f;
    return nullptr;
}

CExtensionFunction* CExtensionPackage::FunctionFindId(int id) const
{
    for (int i = 0; i < m_includesCount; ++i)
        if (CExtensionFunction* f = m_ppIncludes[i]->FunctionFindId(id)) return f;
    return nullptr;
}

// The comparison is case-sensitive, and options without a name are passed over.
CExtensionOption* CExtensionPackage::OptionFindName(const char* name) const
{
    for (int i = 0; i < m_optionsCount; ++i)
        if (SameName(m_ppOptions[i]->m_pName, name)) return m_ppOptions[i];
    return nullptr;
}
