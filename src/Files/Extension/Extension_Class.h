// Extension packages as the game data lists them: packages of files, files
// of functions, and named options. Every text is a private copy, replaced by
// its setter and freed by the destructor.
#pragma once

#include <cstdint>

class CExtensionPackage;

class CExtensionFunction {
public:
    static constexpr int kMaxArgTypes = 16;
    static constexpr int kString = 1;
    static constexpr int kReal = 2;

    CExtensionFunction();
    virtual ~CExtensionFunction();
    CExtensionFunction(const CExtensionFunction&) = delete;
    CExtensionFunction& operator=(const CExtensionFunction&) = delete;

    void SetName(const char* name);
    void SetExternalName(const char* name);
    void SetScript(const char* script);
    // Argument i outside 0..15 reads as a real and ignores writes.
    int GetArgType(int i) const;
    void SetArgType(int i, int type);
    void Assign(const CExtensionFunction& other);

    char* m_pName;
    char* m_pExternalName;
    int32_t m_kind;
    int32_t m_id;
    int32_t m_argCount;
    int32_t m_argTypes[kMaxArgTypes];
    int32_t m_returnType;
    char* m_pScript;
    CExtensionPackage* m_pPackage;
};

class CExtensionFile {
public:
    CExtensionFile();
    virtual ~CExtensionFile();
    CExtensionFile(const CExtensionFile&) = delete;
    CExtensionFile& operator=(const CExtensionFile&) = delete;

    void SetFileName(const char* name);
    void SetInitFunction(const char* name);
    void SetFinalFunction(const char* name);
    // Deletes the functions from n on and makes fresh ones for new places; negative n counts as 0.
    void SetFunctionsCount(int n);
    void SetCFunctions(int n) { SetFunctionsCount(n); }
    CExtensionFunction* FunctionFindName(const char* name) const;
    CExtensionFunction* FunctionFindId(int id) const;
    // Null outside 0..count-1.
    CExtensionFunction* GetFunction(int i) const;
    CExtensionFunction* GetFunctionsData(int i) const { return GetFunction(i); }
    void SetFunction(int i, const CExtensionFunction& function);
    void SetFunctionsData(int i, const CExtensionFunction& function) { SetFunction(i, function); }

    char* m_pFileName;
    int32_t m_kind;
    char* m_pInitFunction;
    char* m_pFinalFunction;
    int32_t m_functionsCapacity;
    int32_t m_functionsCount;
    CExtensionFunction** m_ppFunctions;
};

class CExtensionOption {
public:
    static constexpr int kBoolean = 0;
    static constexpr int kReal = 1;
    static constexpr int kString = 2;

    CExtensionOption();
    virtual ~CExtensionOption();
    CExtensionOption(const CExtensionOption&) = delete;
    CExtensionOption& operator=(const CExtensionOption&) = delete;

    void SetName(const char* name);
    void SetValue(const char* value);

    char* m_pName;
    char* m_pValue;
    int32_t m_kind;
};

class CExtensionPackage {
public:
    CExtensionPackage();
    virtual ~CExtensionPackage();
    CExtensionPackage(const CExtensionPackage&) = delete;
    CExtensionPackage& operator=(const CExtensionPackage&) = delete;

    void SetName(const char* name);
    void SetFolder(const char* folder);
    void SetClassName(const char* name);
    void SetIncludesCount(int n);
    void SetOptionsCount(int n);
    CExtensionFile* GetInclude(int i) const;
    CExtensionOption* GetOption(int i) const;
    // Files in order, each file's functions in order.
    CExtensionFunction* FunctionFindName(const char* name) const;
    CExtensionFunction* FunctionFindId(int id) const;
    CExtensionOption* OptionFindName(const char* name) const;

    char* m_pName;
    char* m_pFolder;
    char* m_pClassName;
    int32_t m_includesCapacity;
    int32_t m_includesCount;
    CExtensionFile** m_ppIncludes;
    int32_t m_optionsCapacity;
    int32_t m_optionsCount;
    CExtensionOption** m_ppOptions;
};
