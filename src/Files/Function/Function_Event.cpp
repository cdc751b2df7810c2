// Events raised from script code, functions of native libraries bound and
// called by name, and diagnostic output to the console: thin fronts over the
// event dispatch, the native-library table and the release console.
#include <cstring>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/RefString.h"
#include "Files/Debug/Debugger.h"
#include "Files/Debug/GraphicsPerf.h"
#include "Files/Extension/Support_DLL.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Run/Run_Async.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"

namespace {

// Console lines are written whole up to this length, else in pieces one byte shorter.
constexpr size_t kWholeLine = 1024;
// An int, not a size_t, because the precision in "%.*s" is read as an int.
constexpr int kPiece = 1023;
// external_define's fixed arguments before the argument kinds.
constexpr int kDefineFixedArguments = 5;
// An argument or result kind that passes text; every other kind passes a double.
constexpr int kExternalText = 1;

// Drops the bits outside the kind mask, so the result can be compared directly with the VALUE_
// constants.
uint32_t EventKindOf(const RValue& value) { return value.kind & MASK_KIND_RVALUE; }

// Long text goes out in pieces with the newline after the last one, so it still reads as one line.
// 3000 bytes become 1023, 1023 and 954; 1025 bytes become 1023 and 2. The loop stops at 1023 or
// fewer bytes, so the tail is never empty.
void WriteDebugText(const char* text)
{
    size_t remaining = std::strlen(text);
    if (remaining <= kWholeLine) {
        rel_csol->Output("%s\n", text);
    } else {
        const char* at = text;
        while (remaining > size_t(kPiece)) {
            rel_csol->Output("%.*s", kPiece, at);
            at += kPiece;
            remaining -= size_t(kPiece);
        }
        rel_csol->Output("%s\n", at);
    }
    if (g_isVarnel && !g_DebugBuild) Debug_AddTag(eTagName_User, "%s", text);
}

// Writes one value: a string as its characters, anything else as its text.
void WriteDebugValue(const RValue* value)
{
    if (EventKindOf(*value) == VALUE_STRING) {
        // A string value without a string object, or one whose text is null, prints as an empty
        // line.
        const char* text = value->pRefString != nullptr ? value->pRefString->get() : nullptr;
        WriteDebugText(text != nullptr ? text : "");
        return;
    }
    ZTRenderBuffer rendered(256);
    rendered.Render(value);
    WriteDebugText(rendered.Text());
}

// Expands the format's placeholders with the texts and writes the result.
void WriteExpanded(const char* format, const std::vector<const char*>& texts)
{
    char* expanded = nullptr;
    StringExpandPlaceholders(&expanded, format, texts.data(), static_cast<int>(texts.size()));
    // Frees the expanded block when the function is left, after the text has been written. It
    // copies the pointer, so it has to be built after the expansion has filled it in.
    struct Release {
        char* block;
        ~Release() { MemoryManager::Free(block); }
    } release{expanded};
    WriteDebugText(expanded != nullptr ? expanded : "");
}

}  // namespace

// ---------------------------------------------------------------------------
// Events

void ZTHVL_event_inherited(CInstance* self, CInstance* other)
{
    // Checked before the object's data is fetched, because m_ParentIndex is read through that
    // pointer without a further test.
    if (!Object_Exists(Current_Object)) {
        ZTError("Attempt to dispatch event on non-instance object");
        return;
    }
    const CObjectHV* object = Object_Data(Current_Object);
    // The parent is that of Current_Object, the object whose event is running, and not one looked
    // up from self. Type and number also come from the running event, so the call depends on these
    // globals being set.
    Perform_Event_Object(self, other, object->m_ParentIndex, Current_Event_Type, Current_Event_Number);
}

void ZTHVL_event_perform(CInstance* self, CInstance* other, int type, int number)
{
    Perform_Event(self, other, type, number);
}

// The argument order turns round here: scripts give type and then map, while the dispatcher takes
// map first.
void ZTHVL_event_perform_async(CInstance*, CInstance*, int type, int map) { CreateAsynEventWithDSMap(map, type); }

// n is an offset from EVENT_OTHER_USER0, so 0 raises that event itself and 3 the one three numbers
// above it.
void ZTHVL_event_user(CInstance* self, CInstance* other, int n)
{
    // A number whose sub-number leaves the int range names no event: nothing runs.
    const int64_t sub = int64_t{EVENT_OTHER_USER0} + n;
    if (sub > INT32_MAX) return;
    Perform_Event(self, other, EVENT_OTHER, static_cast<int>(sub));
}

// Raises an event of the named object with self and other unchanged, whatever object self belongs
// to.
void ZTHVL_event_object(CInstance* self, CInstance* other, int object, int type, int number)
{
    Perform_Event_Object(self, other, object, type, number);
}

ZT_BUILTIN(F_EventInherited) { ZTHVL_event_inherited(self, other); }

ZT_BUILTIN(F_EventPerform)
{
    // Comes before the reads below, which index args without looking at argc.
    if (ZTTooFewArgs(argc, 2)) return;
    const int type = ZTGetInt32(args, 0);
    const int number = ZTGetInt32(args, 1);
    ZTHVL_event_perform(self, other, type, number);
}

ZT_BUILTIN(F_EventPerformAsync)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int type = ZTGetInt32(args, 0);
    const int map = ZTGetInt32(args, 1);
    ZTHVL_event_perform_async(self, other, type, map);
}

ZT_BUILTIN(F_EventUser)
{
    if (ZTTooFewArgs(argc, 1)) return;
    ZTHVL_event_user(self, other, ZTGetInt32(args, 0));
}

ZT_BUILTIN(F_EventObject)
{
    if (ZTTooFewArgs(argc, 3)) return;
    const int object = ZTGetInt32(args, 0);
    const int type = ZTGetInt32(args, 1);
    const int number = ZTGetInt32(args, 2);
    ZTHVL_event_object(self, other, object, type, number);
}

// ---------------------------------------------------------------------------
// Native functions

ZT_BUILTIN(F_ExternalDefine)
{
    // Set first so that every early return leaves -1, an id F_ExternalCall answers without calling
    // anything.
    Result_SetReal(result, -1.0);
    const char* library = nullptr;
    const char* function = nullptr;
    int convention = DLL_CALL_PLAIN;
    int resultKind = 0;
    int64_t count = 0;
    if (argc >= kDefineFixedArguments) {
        library = ZTGetString(args, 0);
        function = ZTGetString(args, 1);
        convention = ZTGetInt32(args, 2);
        resultKind = ZTGetInt32(args, 3);
        count = ZTGetInt32(args, 4);
    }
    // Also catches calls with fewer than five arguments: count is then still 0 and argc cannot
    // equal 5, so the null names are never used. A count of 2 needs argc 7. A negative count fails
    // too, since it is read only when argc is at least 5. The sum is 64-bit and cannot overflow.
    if (argc != count + kDefineFixedArguments) {
        ZTError("Wrong number of arguments to external_define()");
        return;
    }
    // Bounds the loop below, which writes one entry of textArguments per declared argument.
    if (count > DLL_MAX_ARGUMENTS) {
        ZTError("DLL functions can have at most 16 arguments");
        return;
    }
    int32_t textArguments[DLL_MAX_ARGUMENTS] = {};
    for (int i = 0; i < count; ++i) {
        const int kind = ZTGetInt32(args, kDefineFixedArguments + i);
        // Above the mixed limit any kind other than 0 is refused, not just text. Up to the limit,
        // an unknown kind such as 2 is accepted and passed as a double.
        if (count > DLL_MAX_MIXED_ARGUMENTS && kind != 0) {
            ZTError("DLL functions with more than 4 arguments cannot have string arguments");
            return;
        }
        textArguments[i] = kind == kExternalText ? 1 : 0;
    }
    // Scripts choose between the two plain conventions only: the runner's
    // own calling form would hand a plain function values it cannot read.
    if (convention != DLL_CALL_STD) convention = DLL_CALL_PLAIN;
    const int id = DLL_Define(library, function, convention, static_cast<int>(count), textArguments,
                              resultKind == kExternalText);
    // Stored before the error is raised, so the script's result already holds the failing id.
    Result_SetReal(result, id);
    if (id == -1) ZTError("Error defining an external function.");
}

ZT_BUILTIN(F_ExternalCall)
{
    // A missing or negative id gives -1 without an error, so the result of a failed define can be
    // passed straight in.
    const int id = argc >= 1 ? ZTGetInt32(args, 0) : -1;
    if (id < 0) {
        Result_SetReal(result, -1.0);
        return;
    }
    // Skips the id, so the native function sees only its own arguments. A non-negative id implies
    // argc is at least 1, which keeps the count from going below zero.
    DLL_Call(self, other, id, argc - 1, args + 1, result);
}

ZT_BUILTIN(F_ExternalFree)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Takes the library's name, not an id returned by external_define.
    DLL_Free(ZTGetString(args, 0));
}

// ---------------------------------------------------------------------------
// Debug output

void ZTHVL_show_debug_message(RValue* value) { WriteDebugValue(value); }

ZT_BUILTIN(F_ShowDebugMessage)
{
    if (argc < 1) {
        WriteDebugText("");
        return;
    }
    // Placeholders are expanded only for a string followed by further arguments. A lone string is
    // written as it stands, and after a first value of another kind the extra arguments are
    // ignored: 5 and "a" print just 5.
    if (argc >= 2 && EventKindOf(args[0]) == VALUE_STRING) {
        std::vector<const char*> texts(static_cast<size_t>(argc - 1));
        for (int i = 1; i < argc; ++i) texts[static_cast<size_t>(i - 1)] = ZTGetString(args, i);
        WriteExpanded(ZTGetString(args, 0), texts);
        return;
    }
    WriteDebugValue(&args[0]);
}

ZT_BUILTIN(F_ShowDebugMessageExt)
{
    if (ZTTooFewArgs(argc, 2)) return;
    if (EventKindOf(args[0]) != VALUE_STRING) {
        ZTError("string_build_ext :: argument 0 is not a string");
        return;
    }
    if (EventKindOf(args[1]) != VALUE_ARRAY) {
        ZTError("string_build_ext :: argument 1 is not an array");
        return;
    }
    const RefDynamicArrayOfRValue* array = args[1].pRefArray;
    // A missing array or one without storage counts as empty, so the format is expanded with no
    // texts.
    const int count = array != nullptr && array->m_Array != nullptr ? array->m_length : 0;
    std::vector<const char*> texts(static_cast<size_t>(count));
    // Each element is passed as a one-entry argument list, hence index 0, which gives it the same
    // text conversion as a direct argument.
    for (int i = 0; i < count; ++i) texts[static_cast<size_t>(i)] = ZTGetString(&array->m_Array[i], 0);
    WriteExpanded(ZTGetString(args, 0), texts);
}

ZT_BUILTIN(F_ShowDebugOverlay)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Touches the timing bar's bit alone, so other display flags keep their state.
    if (ZTGetBool(args, 0)) GraphicsPerf::ms_DisplayFlags |= ePerf_TimingBar;
    else GraphicsPerf::ms_DisplayFlags &= ~uint32_t{ePerf_TimingBar};
}
