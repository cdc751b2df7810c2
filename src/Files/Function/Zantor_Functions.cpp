// The maker-prefixed area's platform corner: virtual keys, cloud saves,
// opening addresses, platform and device queries and the pause event; and
// the area's registration and per-step hooks.
#include "Files/Function/Zantor_Functions.h"

#include <cstring>
#include <string>
#include <strings.h>

#include "Files/Base/Common.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Debug/Debugger.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Video.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/LoadSave.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Run/Run_Async.h"
#include "Files/Run/Run_Global.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Time/Timing.h"
#include "Platform/MemoryManager.h"
#include "macos/Mac_Services.h"
#include "macos/Mac_Stubs.h"
#include "object-model/Function_Javascript.h"

// Implements script built-ins for virtual keys, cloud saves, address opening, device queries and
// the pause event, and registers them with the engine by name. A script call reaches a handler
// through the row tables near the end, which InitZantorFunctions hands to RegisterBuiltins.
// Handlers read their arguments with the ZTGet calls and answer through result. Cloud calls answer
// at once with a request id, and CloudFuncAsync later builds the result map carrying that id. The
// pause event passes through two flags: a raise sets the first, and the per-step update moves it
// to the one scripts read.
float g_AccelX = 0.0f, g_AccelY = 0.0f, g_AccelZ = 0.0f;
uint8_t g_fKeypadOpen = 0;
uint8_t g_OSPauseEventRaised = 0;
uint8_t g_OSPauseEvent = 0;

namespace {

// Zantor_GetPlatform_DoWork returns this, so scripts and engine code asking for the platform get
// the same number.
constexpr int kPlatformCode = 1;
// File names are mapped into a buffer of this size, the URL prefix included.
constexpr int kURLPathCapacity = 1024;
// Ends in a single slash because OpenURLText drops the leading slash of an absolute path before
// joining the two. The same text, compared without regard to case, is what marks a file address
// that must be refused.
constexpr char kFileURLPrefix[] = "file:/";
// Longest device identifier kept in the information map.
constexpr size_t kInfoTextLimit = 2047;

// --- virtual keys

// The slot of a script handle, or -1 after reporting a bad one.
int VirtualKeySlot(RValue* args)
{
    // Handles count from 1 and slots from 0, so handle 1 is slot 0 and handle 0 is refused. The
    // handle is held against both the current key count and the fixed table size, so the slot
    // returned stays inside the table. Callers must test for a negative slot before indexing.
    const int handle = ZTGetInt32(args, 0);
    if (handle < 1 || handle > g_NumSoftwareKeys || handle > IO_VIRTUAL_KEYS || g_pVirtualKeys == nullptr) {
        ZTError("Illegal virtual key handle");
        return -1;
    }
    return handle - 1;
}

// --- opening addresses

// Only these schemes reach the desktop's opener: anything else (a custom
// scheme, "javascript:", a local program's handler) could start programs
// the user never asked for.
bool IsOpenableScheme(const char* text)
{
    static const char* const kSchemes[] = {"http:", "https:", "mailto:"};
    for (const char* scheme : kSchemes)
        if (strncasecmp(text, scheme, std::strlen(scheme)) == 0) return true;
    return false;
}

// A text without a colon, or whose only leading colon follows a drive letter, names a file.
bool NamesAFile(const char* text)
{
    const char* colon = std::strchr(text, ':');
    return colon == nullptr || colon == text + 1;
}

// The path part of a file URL: every byte but the unreserved characters and
// "/" is written as "%XX", so that a name holding "#", "?", "%" or a space
// names that file and not a fragment, a query or another file.
std::string PercentEncodedPath(const char* path)
{
    // Works byte by byte, so a character of several UTF-8 bytes becomes several escapes: "a b"
    // gives "a%20b", and the two bytes C3 A9 give "%C3%A9".
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(std::strlen(path));
    for (const char* p = path; *p != '\0'; ++p) {
        // The cast to unsigned matters for bytes of 0x80 and up: where char is signed they would
        // be negative, and c >> 4 would index before the start of kHex.
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

// Sorts the text into cases whose order matters: empty, file name, file address, refused scheme,
// and finally an address that is opened. A refusal either goes to Mac_AddressNotOpened or raises
// ZTError; URL_FatalReason predicts the ZTError cases and must be kept in step with this function.
void OpenURLText(const char* text)
{
    if (text[0] == '\0') {
        // It would name the save folder itself.
        Mac_AddressNotOpened(text, "it is empty");
        return;
    }
    // The saved file is looked for before the bundled one, so a name present in both places is
    // refused rather than opened from the bundle.
    if (NamesAFile(text)) {
        // A saved file may have come from anywhere (a download, another
        // program): handing it to the desktop would run whatever it is.
        if (LoadSave::SaveFileExists(text)) {
            Mac_AddressNotOpened(text, "it names a saved file, and only the game's own files are opened");
            return;
        }
        // Reached only when no saved file has the name. Failing here too means the text is neither
        // a file nor an address with a scheme, which is the first of the two ZTError cases.
        if (!LoadSave::BundleFileExists(text)) {
            ZTError("Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or "
                    "included file.");
            return;
        }
        char path[kURLPathCapacity];
        path[0] = '\0';
        LoadSave::_GetBundleFileName(path, sizeof path, text);
        // An empty path means the name could not be mapped. Control then falls through to the
        // scheme checks below, where a text without a colon is turned down by IsOpenableScheme.
        if (path[0] != '\0') {
            // One leading slash is dropped because the prefix already ends in one: "/Games/a
            // b.html" becomes "file:/Games/a%20b.html".
            const std::string url = kFileURLPrefix + PercentEncodedPath(path[0] == '/' ? path + 1 : path);
            OpenURL(url.c_str());
            return;
        }
    }
    // Tested before the scheme list so that a file address raises an error; otherwise it would
    // merely be reported as not opened.
    if (strncasecmp(text, kFileURLPrefix, std::strlen(kFileURLPrefix)) == 0) {
        ZTError("file URI protocol not support.");
        return;
    }
    if (!IsOpenableScheme(text)) {
        Mac_AddressNotOpened(text, "only http, https and mailto addresses are opened");
        return;
    }
    OpenURL(text);
}

// --- cloud

// The argument checks shared by the two cloud saves; false after an error.
bool CloudArgumentsOK(int argc, RValue* args)
{
    if (argc != 2) {
        ZTError("Illegal argument count");
        return false;
    }
    if ((args[0].kind & MASK_KIND_RVALUE) != VALUE_STRING && (args[1].kind & MASK_KIND_RVALUE) != VALUE_STRING) {
        ZTError("Illegal argument type");
        return false;
    }
    return true;
}

// The id the next request takes when the host starts one, else -1: a host
// without a cloud service starts none, so no event would ever carry the id.
double CloudSave(const char* text, const char* description)
{
    // Read before the request is started, because the counter holds the id the next request will
    // take and may have moved on once the call returns.
    const int id = g_HTTP_ID;
    return Cloud_String_Save(text, description, CloudFuncAsync) ? double(id) : -1.0;
}

// A zero-terminated copy of length bytes; null for none.
char* CopyBytes(const uint8_t* bytes, int length)
{
    // A length of zero is not a failure: it gives an allocated empty string. Only a missing
    // source, a negative length or a failed allocation gives null. The caller owns the copy and
    // releases it with ZTFree.
    if (bytes == nullptr || length < 0) return nullptr;
    char* copy = static_cast<char*>(MemoryManager::Alloc(size_t(length) + 1, __FILE__, __LINE__, true));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, bytes, size_t(length));
    copy[length] = '\0';
    return copy;
}

}  // namespace

// ---------------------------------------------------------------------------
// Virtual keys

namespace {

// The far edge of a key, held at the end of the int range: a key that
// reaches past it covers everything to that end.
int32_t VirtualKeyEdge(int32_t from, int32_t extent)
{
    // The sum is formed in 64 bits, where two 32-bit values cannot overflow. For example,
    // 2147483600 + 100 is 2147483700, which is held at 2147483647. A negative extent puts the edge
    // before the start, held at the low end in the same way.
    const int64_t edge = int64_t{from} + extent;
    return static_cast<int32_t>(edge > INT32_MAX ? INT32_MAX : edge < INT32_MIN ? INT32_MIN : edge);
}

}  // namespace

ZT_BUILTIN(F_IO_AddVirtualKey)
{
    if (ZTTooFewArgs(argc, 5)) return;
    // Set before the allocation so that a script gets -1 when no slot is free. Since real handles
    // start at 1, the two cannot be confused.
    Result_SetReal(result, -1.0);
    SVirtualKeyDef* key = AllocateVirtualKey();
    if (key == nullptr) return;
    const int x = ZTGetInt32(args, 0), y = ZTGetInt32(args, 1);
    const int width = ZTGetInt32(args, 2), height = ZTGetInt32(args, 3);
    key->m_x = x;
    key->m_y = y;
    key->m_width = width;
    key->m_height = height;
    // The edges are worked out here from the position and size, so code that later changes m_x,
    // m_y, m_width or m_height must recompute them as well.
    key->m_right = VirtualKeyEdge(x, width);
    key->m_bottom = VirtualKeyEdge(y, height);
    key->m_key = ZTGetInt32(args, 4);
    key->m_carried[0] = key->m_carried[1] = 0;
    key->m_button = 0;
    // A plain assignment, not an OR, so flags left by an earlier user of the slot are lost. The
    // new key starts without VIRTUAL_KEY_SHOWN and needs a separate show call.
    key->m_flags = VIRTUAL_KEY_IN_USE;
    // The inverse of VirtualKeySlot: slot 0 is handed to the script as handle 1.
    Result_SetReal(result, double(key->m_slot) + 1.0);
}

ZT_BUILTIN(F_IO_DeleteVirtualKey)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int slot = VirtualKeySlot(args);
    // Clears the in-use and shown flags together. The other fields keep their old values until
    // F_IO_AddVirtualKey fills the slot again.
    if (slot >= 0) g_pVirtualKeys[slot].m_flags = 0;
}

ZT_BUILTIN(F_IO_ShowVirtualKey)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int slot = VirtualKeySlot(args);
    if (slot >= 0) g_pVirtualKeys[slot].m_flags |= VIRTUAL_KEY_SHOWN;
}

ZT_BUILTIN(F_IO_HideVirtualKey)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const int slot = VirtualKeySlot(args);
    // The complement is computed as an int, so the cast brings it back to the 16 bits of the
    // flags. VIRTUAL_KEY_IN_USE is left set, so a hidden key keeps its slot and can be shown
    // again.
    if (slot >= 0) g_pVirtualKeys[slot].m_flags &= uint16_t(~VIRTUAL_KEY_SHOWN);
}

// ---------------------------------------------------------------------------
// Cloud

ZT_BUILTIN(F_Zantor_CloudFileSave)
{
    // Scripts can tell three outcomes apart: 0 when the arguments are refused or the file cannot
    // be read, -1 when no request was started, and otherwise the request's id.
    Result_SetReal(result, 0.0);
    if (!CloudArgumentsOK(argc, args)) return;
    const char* name = ZTGetString(args, 0);
    char path[kURLPathCapacity];
    path[0] = '\0';
    // A saved file takes precedence over a bundled one of the same name. If neither exists the
    // path stays empty, which the test below treats as a failure to open.
    if (LoadSave::SaveFileExists(name))
        LoadSave::_GetSaveFileName(path, sizeof path, name);
    else if (LoadSave::BundleFileExists(name))
        LoadSave::_GetBundleFileName(path, sizeof path, name);
    if (path[0] == '\0') {
        dbg_csol->Output("ERROR!!! :: Failed to open file: %s\n", name);
        return;
    }
    int length = 0;
    char* contents = LoadSave::_ReadFile(path, &length);
    if (contents == nullptr) {
        dbg_csol->Output("ERROR!!! :: Failed to open file: %s\n", path);
        return;
    }
    const char* description = ZTGetString(args, 1);
    Result_SetReal(result, CloudSave(contents, description));
    // The file's contents belong to this function and are released whether or not a request was
    // started.
    ZTFree(contents);
}

ZT_BUILTIN(F_Zantor_CloudStringSave)
{
    Result_SetReal(result, 0.0);
    if (!CloudArgumentsOK(argc, args)) return;
    const char* data = ZTGetString(args, 0);
    const char* description = ZTGetString(args, 1);
    Result_SetReal(result, CloudSave(data, description));
}

ZT_BUILTIN(F_Zantor_CloudSynchronise)
{
    // Taken before the call for the same reason as in CloudSave: afterwards the counter may
    // already stand at a later id.
    const int id = g_HTTP_ID;
    Result_SetReal(result, Cloud_Synchronise(CloudFuncAsync) ? double(id) : -1.0);
}

int CloudFuncAsync(HTTP_REQ_CONTEXT* context, void*, int* mapOut)
{
    // The data is the user's own and need not be terminated: only its extent is logged.
    const int size = context->m_length;
    const int offset = context->m_dataOffset;
    dbg_csol->Output("CloudFuncAsync. nDownloadBufferSize: %d. nDownloadOffset: %d.\n", size, offset);
    // The description ends at the offset and the result text fills the rest,
    // both within the block the context holds.
    const int extent = context->m_pData == nullptr ? 0 : (size < context->m_capacity ? size : context->m_capacity);
    // Both lengths are clamped so that the copies stay inside the block. With a size of 12, a
    // capacity of 20 and an offset of 5, the extent is 12, the description takes 5 bytes and the
    // text the other 7. An offset of 30 would be cut to 12, leaving no text; a negative one gives
    // an empty description and makes everything text.
    const int split = offset < 0 ? 0 : (offset > extent ? extent : offset);
    char* description = CopyBytes(context->m_pData, split);
    char* text = extent > split ? CopyBytes(context->m_pData + split, extent - split) : nullptr;

    const int status = context->m_httpStatus;
    // The status decides which entry gets the text: a negative one fills "errorString", zero fills
    // "resultString", and a positive one fills neither. The description is passed for zero and
    // above. All five keys are passed in each case, and the leading 5 must match the number of
    // key, number and text groups.
    const int map = CreateDsMap(5, "id", double(context->m_id), nullptr,                   //
                                "errorString", 0.0, status < 0 ? text : nullptr,          //
                                "resultString", 0.0, status == 0 ? text : nullptr,        //
                                "status", double(status), nullptr,                        //
                                "description", 0.0, status >= 0 ? description : nullptr);
    // Both copies belong to this function, including one the status kept out of the map, so they
    // are released here on every path.
    ZTFree(description);
    ZTFree(text);
    if (mapOut != nullptr) *mapOut = map;
    return ASYNC_EVENT_CLOUD;
}

// ---------------------------------------------------------------------------
// Opening addresses

const char* URL_FatalReason(const char* text)
{
    // Follows the order of OpenURLText but reports only what would raise ZTError there. An empty
    // text or a refused scheme such as "javascript:" gives null, because those are turned down
    // without an error. The null test comes first since the later checks read the text.
    if (text == nullptr) return "it is not a text";
    if (text[0] != '\0' && NamesAFile(text) && !LoadSave::SaveFileExists(text) && !LoadSave::BundleFileExists(text))
        return "it names no scheme (such as https:) and no file of the game";
    if (strncasecmp(text, kFileURLPrefix, std::strlen(kFileURLPrefix)) == 0) return "file addresses are not opened";
    return nullptr;
}

ZT_BUILTIN(F_Zantor_OpenURL)
{
    Result_SetReal(result, 0.0);
    if (argc != 1) {
        ZTError("Illegal argument count");
        return;
    }
    if ((args[0].kind & MASK_KIND_RVALUE) != VALUE_STRING) {
        ZTError("Illegal argument type");
        return;
    }
    OpenURLText(ZTGetString(args, 0));
}

// The target and options are not used: only the address counts.
ZT_BUILTIN(F_Zantor_OpenURL_ext) { F_Zantor_OpenURL(result, self, other, argc > 0 ? 1 : argc, args); }
// The count is cut to 1 because F_Zantor_OpenURL accepts exactly one argument. A call with none
// still passes 0 through and gets the argument count error.
ZT_BUILTIN(F_Zantor_OpenURL_full) { F_Zantor_OpenURL(result, self, other, argc > 0 ? 1 : argc, args); }

ZT_BUILTIN(F_Zantor_GetDomain) { Result_SetString(result, "localhost"); }

ZT_BUILTIN(F_Zantor_LeaveRating)
{
    if (ZTTooFewArgs(argc, 4)) return;
    // The host's rating call takes a writable first text.
    std::string first = ZTGetString(args, 0);
    // These strings own their text until the handler returns, so the pointers given to LeaveRating
    // last through the call and no longer.
    const std::string second = ZTGetString(args, 1), third = ZTGetString(args, 2), fourth = ZTGetString(args, 3);
    LeaveRating(first.data(), second.c_str(), third.c_str(), fourth.c_str());
}

// ---------------------------------------------------------------------------
// Platform and device queries

double Zantor_GetPlatform_DoWork() { return kPlatformCode; }

ZT_BUILTIN(F_Zantor_GetTimer) { Result_SetReal(result, double(Timing_Time())); }
ZT_BUILTIN(F_Zantor_GetPlatform) { Result_SetReal(result, Zantor_GetPlatform_DoWork()); }
ZT_BUILTIN(F_Zantor_GetDevice) { Result_SetReal(result, GetDeviceM()); }
ZT_BUILTIN(F_Zantor_GetCPUDetails) { Result_SetReal(result, GetCPUDetailsM()); }

ZT_BUILTIN(F_Zantor_GetConfig)
{
    // A missing configuration name reads as "Default", so scripts get a text in either case.
    Result_SetString(result, g_pGameConfigName != nullptr ? g_pGameConfigName : "Default");
}

ZT_BUILTIN(F_Zantor_OsGetInfo)
{
    const int map = Os_Get_Info();
    // The extra entries are added only if the index names a live map. The index is returned either
    // way, so a script sees whatever Os_Get_Info gave.
    if (GetDsMap(map) != nullptr) {
        char* udid = nullptr;
        // The identifier comes back through the pointer and is released below. It is left out of
        // the map when it is null or equals the marker for hosts without one, so scripts should
        // check that "udid" exists before using it.
        ZTUDID(&udid);
        if (udid != nullptr && std::strcmp(udid, UDID_NOT_SUPPORTED) != 0)
            AddToDsMap(map, "udid", std::string(udid, strnlen(udid, kInfoTextLimit)).c_str());
        ZTFree(udid);
        AddToDsMap(map, "is64bit", 1.0);
    }
    Result_SetReal(result, map);
}

ZT_BUILTIN(F_Zantor_GetLanguage) { Result_SetString(result, GetLanguageString()); }
ZT_BUILTIN(F_Zantor_GetRegion) { Result_SetString(result, GetRegionString()); }
// Answers 0 without looking at the permission named, as does the check below, so a script sees
// neither a grant nor a started request.
ZT_BUILTIN(F_Zantor_RequestPermission) { Result_SetReal(result, 0.0); }
ZT_BUILTIN(F_Zantor_CheckPermission) { Result_SetReal(result, 0.0); }
ZT_BUILTIN(F_CodeIsCompiled) { Result_SetReal(result, 1.0); }

// The latch holds IO_MOUSE_DEVICES pointers (0 to 9); a higher device has no
// position and reads 0 like any other device outside the latch.
int GetRawMouseX(int device) { return device >= 0 && device < IO_MOUSE_DEVICES ? g_MousePosX[device] : 0; }
int GetRawMouseY(int device) { return device >= 0 && device < IO_MOUSE_DEVICES ? g_MousePosY[device] : 0; }

ZT_BUILTIN(F_Zantor_MouseXRaw)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, GetRawMouseX(ZTGetInt32(args, 0)));
}

ZT_BUILTIN(F_Zantor_MouseYRaw)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, GetRawMouseY(ZTGetInt32(args, 0)));
}

ZT_BUILTIN(F_Zantor_GetTiltX) { Result_SetReal(result, g_AccelX); }
ZT_BUILTIN(F_Zantor_GetTiltY) { Result_SetReal(result, g_AccelY); }
ZT_BUILTIN(F_Zantor_GetTiltZ) { Result_SetReal(result, g_AccelZ); }
ZT_BUILTIN(F_Zantor_IsKeypadOpen) { Result_SetReal(result, g_fKeypadOpen != 0 ? 1.0 : 0.0); }

void ConvertRawToGUI(float x, float y, float& gx, float& gy)
{
    // Treats the point as (x, y, 0, 1) in a matrix whose translation sits in elements 12 and 13,
    // so the third column is not needed. With m[0] = 0.5, m[4] = 0 and m[12] = -10, an x of 100
    // gives a gx of 40.
    const ztMatrix& m = g_ScreenToGUITransform;
    gx = m.m[0] * x + m.m[4] * y + m.m[12];
    gy = m.m[1] * x + m.m[5] * y + m.m[13];
}

// ---------------------------------------------------------------------------
// The pause event

ZT_BUILTIN(F_Zantor_OSPauseEvent) { Result_SetReal(result, g_OSPauseEvent != 0 ? 1.0 : 0.0); }
// A constant: focus is not tracked here, and a raised pause event does not change the answer.
ZT_BUILTIN(F_Zantor_OSHasFocus) { Result_SetReal(result, 1.0); }

// Only sets the flag; scripts see nothing until UpdateOSEvents runs. Several raises before that
// update count as one.
extern "C" void RaiseOSPauseEvent() { g_OSPauseEventRaised = 1; }

extern "C" void RaiseOSPauseEvent_Metro(bool raise)
{
    if (raise) {
        g_OSPauseEventRaised = 1;
        return;
    }
    // Lowering clears both flags at once, so a pause raised but not yet reported is dropped and
    // scripts stop seeing a current one without waiting for the next update.
    g_OSPauseEvent = 0;
    g_OSPauseEventRaised = 0;
    // The run is resumed only when no debugger is connected or being waited for, since a debugger
    // may be what is holding it paused.
    if (!g_bWaitForDebuggerConnect && !DebuggerIsConnected()) Run_Paused = false;
}

void UpdateOSEvents()
{
    // A raise is tested before the expiry, so an event lasts from one update to the next. If
    // update 10 finds the raise it sets the event, and update 11 clears it, unless another raise
    // arrived in between, in which case it stays set for a further step.
    if (g_OSPauseEventRaised != 0) {
        dbg_csol->Output("Pause event has been registered for this frame\n");
        g_OSPauseEvent = 1;
        g_OSPauseEventRaised = 0;
    } else if (g_OSPauseEvent != 0) {
        dbg_csol->Output("Pause event has been unregistered\n");
        g_OSPauseEvent = 0;
    }
}

// ---------------------------------------------------------------------------
// Registration and life cycle

namespace {

// Rows pair a script name with its handler and an argument count. Both spellings of a function
// share one handler, so a change to the count has to be made in both rows; the 5 here matches what
// F_IO_AddVirtualKey itself demands.
const FunctionRow kVirtualKeyRows[] = {
    {"Zantor_AddVirtualKey", F_IO_AddVirtualKey, 5},
    {"Zantor_DeleteVirtualKey", F_IO_DeleteVirtualKey, 1},
    {"Zantor_ShowVirtualKey", F_IO_ShowVirtualKey, 1},
    {"Zantor_HideVirtualKey", F_IO_HideVirtualKey, 1},
    {"virtual_key_add", F_IO_AddVirtualKey, 5},
    {"virtual_key_delete", F_IO_DeleteVirtualKey, 1},
    {"virtual_key_show", F_IO_ShowVirtualKey, 1},
    {"virtual_key_hide", F_IO_HideVirtualKey, 1},
};

const FunctionRow kCloudRows[] = {
    {"cloud_file_save", F_Zantor_CloudFileSave, 2},
    {"cloud_string_save", F_Zantor_CloudStringSave, 2},
    {"cloud_synchronise", F_Zantor_CloudSynchronise, 0},
};

// The longer forms are listed with 2 and 3 arguments although their handlers pass on only the
// address.
const FunctionRow kURLRows[] = {
    {"Zantor_OpenURL", F_Zantor_OpenURL, 1},
    {"Zantor_OpenURL_ext", F_Zantor_OpenURL_ext, 2},
    {"Zantor_OpenURL_full", F_Zantor_OpenURL_full, 3},
    {"url_open", F_Zantor_OpenURL, 1},
    {"url_open_ext", F_Zantor_OpenURL_ext, 2},
    {"url_open_full", F_Zantor_OpenURL_full, 3},
    {"url_get_domain", F_Zantor_GetDomain, 1},
};

const FunctionRow kRatingRows[] = {
    {"shop_leave_rating", F_Zantor_LeaveRating, 4},
};

const FunctionRow kPlatformRows[] = {
    {"Zantor_GetTimer", F_Zantor_GetTimer, 0},
    {"Zantor_GetPlatform", F_Zantor_GetPlatform, 0},
    {"Zantor_GetDevice", F_Zantor_GetDevice, 0},
    {"Zantor_GetCPUDetails", F_Zantor_GetCPUDetails, 0},
    {"Zantor_GetConfig", F_Zantor_GetConfig, 0},
    {"get_timer", F_Zantor_GetTimer, 0},
    {"os_get_config", F_Zantor_GetConfig, 0},
    {"os_get_info", F_Zantor_OsGetInfo, 0},
    {"os_get_language", F_Zantor_GetLanguage, 0},
    {"os_get_region", F_Zantor_GetRegion, 0},
    {"os_request_permission", F_Zantor_RequestPermission, 1},
    {"os_check_permission", F_Zantor_CheckPermission, 1},
    {"code_is_compiled", F_CodeIsCompiled, 0},
};

// The two spellings of maximise lead to the same handler. The handlers in this table are declared
// in the header and not defined alongside the table.
const FunctionRow kGUIRows[] = {
    {"display_get_dpi_x", F_Zantor_GetDPIX, 0},
    {"display_get_dpi_y", F_Zantor_GetDPIY, 0},
    {"display_set_gui_size", F_Zantor_SetGUISize, 2},
    {"display_get_gui_width", F_Zantor_GetGUIWidth, 0},
    {"display_get_gui_height", F_Zantor_GetGUIHeight, 0},
    {"display_set_gui_maximise", F_Zantor_SetGUIMaximise, 2},
    {"display_set_gui_maximize", F_Zantor_SetGUIMaximise, 2},
    {"device_mouse_x_to_gui", F_MouseXToGUI, 1},
    {"device_mouse_y_to_gui", F_MouseYToGUI, 1},
};

const FunctionRow kDeviceRows[] = {
    {"Zantor_MouseCheckButton", F_Zantor_MouseCheckButton, 2},
    {"Zantor_MouseCheckButtonPressed", F_Zantor_MouseCheckButtonPressed, 2},
    {"Zantor_MouseCheckButtonReleased", F_Zantor_MouseCheckButtonReleased, 2},
    {"Zantor_MouseX", F_Zantor_MouseX, 1},
    {"Zantor_MouseY", F_Zantor_MouseY, 1},
    {"Zantor_MouseXRaw", F_Zantor_MouseXRaw, 1},
    {"Zantor_MouseYRaw", F_Zantor_MouseYRaw, 1},
    {"Zantor_GetTiltX", F_Zantor_GetTiltX, 0},
    {"Zantor_GetTiltY", F_Zantor_GetTiltY, 0},
    {"Zantor_GetTiltZ", F_Zantor_GetTiltZ, 0},
    {"Zantor_IsKeypadOpen", F_Zantor_IsKeypadOpen, 0},
    {"device_mouse_check_button", F_Zantor_MouseCheckButton, 2},
    {"device_mouse_check_button_pressed", F_Zantor_MouseCheckButtonPressed, 2},
    {"device_mouse_check_button_released", F_Zantor_MouseCheckButtonReleased, 2},
    {"device_mouse_x", F_Zantor_MouseX, 1},
    {"device_mouse_y", F_Zantor_MouseY, 1},
    {"device_mouse_raw_x", F_Zantor_MouseXRaw, 1},
    {"device_mouse_raw_y", F_Zantor_MouseYRaw, 1},
    {"device_get_tilt_x", F_Zantor_GetTiltX, 0},
    {"device_get_tilt_y", F_Zantor_GetTiltY, 0},
    {"device_get_tilt_z", F_Zantor_GetTiltZ, 0},
    {"device_is_keypad_open", F_Zantor_IsKeypadOpen, 0},
};

const FunctionRow kPauseRows[] = {
    {"os_is_paused", F_Zantor_OSPauseEvent, 0},
    {"window_has_focus", F_Zantor_OSHasFocus, 0},
};

const FunctionRow kDigestRows[] = {
    {"base64_encode", F_Zantor_Base64Encode, 1},
    {"base64_decode", F_Zantor_Base64Decode, 1},
    {"md5_string_unicode", F_Zantor_MD5Unicode, 1},
    {"md5_string_utf8", F_Zantor_MD5Utf8, 1},
    {"md5_file", F_Zantor_MD5File, 1},
    {"sha1_string_unicode", F_Zantor_SHA1Unicode, 1},
    {"sha1_string_utf8", F_Zantor_SHA1Utf8, 1},
    {"sha1_file", F_Zantor_SHA1File, 1},
};

const FunctionRow kSystemRows[] = {
    {"os_is_network_connected", F_Zantor_IsNetworkConnected, 0},
    {"os_powersave_enable", F_Zantor_PowersaveEnable, 1},
    {"os_lock_orientation", F_Zantor_LockOrientation, 1},
    {"os_set_orientation_lock", F_Zantor_SetLockOrientation, 2},
    {"analytics_event", F_Zantor_AnalyticsEvent, 1},
    {"analytics_event_ext", F_Zantor_AnalyticsEventExt, -1},
};

const FunctionRow kSurfaceRows[] = {
    {"hvl_release_mode", F_HVLReleaseMode, 1},
    {"application_surface_draw_enable", F_HVLApplicationSurfaceDrawEnable, 1},
    {"application_get_position", F_ApplicationGetPos, 0},
    {"application_surface_enable", F_AppSurfaceEnable, 1},
    {"application_surface_is_enabled", F_AppSurfaceIsEnabled, 0},
};

const FunctionRow kExtensionStubRows[] = {
    {"extension_stubfunc_real", F_StubFuncReal, 0},
    {"extension_stubfunc_string", F_StubFuncString, 0},
};

const FunctionRow kInputRecordingRows[] = {
    {"vrk_record_input_playback", F_vrk_record_input_playback, 1},
    {"vrk_save_input_playback", F_vrk_save_input_playback, 1},
    {"vrk_input_playback", F_vrk_input_playback, 1},
};

}  // namespace

void InitZantorFunctions()
{
    // The host's own set-up runs before any table is registered, and the JavaScript functions come
    // after the last one.
    InitZantorFunctionsM();
    // The tables carry no terminating row and are passed without a count, so their length comes
    // from the array type. That is why the header declares the external tables with explicit
    // bounds, which must change whenever a row is added or removed there.
    RegisterBuiltins(kVirtualKeyRows);
    RegisterBuiltins(g_ZantorPushAchievementRows);
    RegisterBuiltins(kCloudRows);
    RegisterBuiltins(kURLRows);
    RegisterBuiltins(g_ZantorClickableRows);
    RegisterBuiltins(kRatingRows);
    RegisterBuiltins(kPlatformRows);
    RegisterBuiltins(kGUIRows);
    RegisterBuiltins(kDeviceRows);
    RegisterBuiltins(kPauseRows);
    RegisterBuiltins(kDigestRows);
    RegisterBuiltins(kSystemRows);
    RegisterBuiltins(g_ZantorTileRows);
    RegisterBuiltins(kSurfaceRows);
    RegisterBuiltins(kExtensionStubRows);
    RegisterBuiltins(g_ZantorConsoleRows);
    RegisterBuiltins(kInputRecordingRows);
    RegisterBuiltins(g_ZantorMoreConsoleRows);
    RegisterBuiltins(g_VideoFunctionRows);
    RegisterBuiltins(g_ZantorHandheldRows);
    InitJavaScriptFunctions();
}

void UpdateZantorFunctions()
{
    // The host's update goes first, so a pause raised during it is reported to scripts in this
    // same step and not one later.
    UpdateZantorFunctionsM();
    UpdateOSEvents();
}

void QuitZantorFunctions() { QuitZantorFunctionsM(); }

void InitZantorFunctionConstants() { InitZantorConstantsM(); }
