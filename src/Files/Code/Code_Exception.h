// Script exceptions: the native exception that carries a script value, the
// handler of an exception no script caught, and the static objects of scripts.
#pragma once

#include "Files/Code/ZTRValue.h"
#include "Platform/CHashMap.h"

class CInstance;
class ZTObjectBase;

class ZTHVLException {
public:
    // The error form: a struct of class "ZTHVLException" with "message",
    // "longMessage", "script", "line" and "stacktrace". Takes the call-stack
    // texts (memory-manager blocks): each is freed and its pointer cleared.
    ZTHVLException(CInstance* self, CInstance* other, const char* message, const char* longMessage,
                   const char* scriptName, int line, char** callStack, int count);
    // Carries a copy of value (references taken).
    explicit ZTHVLException(const ZTRValue& value) : m_value(value) {}

    ZTRValue& GetExceptionObject() { return m_value; }
    const ZTRValue& GetExceptionObject() const { return m_value; }

private:
    ZTRValue m_value;
};

// An exception no script caught: runs the script's unhandled-exception
// handler, or shows the error, and ends the program. Never returns.
[[noreturn]] void ZTCatchHVLException(const ZTHVLException& exception);
// Prints the script call stack, then rethrows the native exception in flight.
[[noreturn]] void ZTCatchUnhandledCPUException();

// The program's exit status set by ZTCatchHVLException.
extern int g_ZTExitStatus;
// Ends the program with a status; null = std::exit. A replacement must not
// return (tests throw from it); if it does, std::exit follows.
extern void (*g_pZTEndProgram)(int status);

// --- static objects
// Script index (id - 100000) -> static object; made on first use.
extern CHashMap<int, CInstance*, 3>* g_pHashStaticObjs;

// The static object of a script id, or null (ids below 100000, no such script).
CInstance* ZTHVL_GetStaticObject(int id);
// An object's static link (its prototype field).
CInstance* ZTHVL_GetStaticObject(CInstance* object);
void ZTHVL_SetStaticObject(CInstance* object, CInstance* staticObject);
// Names the object's class once; later calls leave the first name.
void ZTHVL_SetObjectConstructorName(CInstance* object, const char* name);
// Frees the static-object map at shut-down (the objects belong to the collector).
void FINALIZE_Code_Exception();
