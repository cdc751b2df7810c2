// The maker-prefixed platform built-in variables: all read-only reals.
#include "Files/Code/RValue.h"
#include "Files/Function/Zantor_Functions.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "macos/Mac_Services.h"
#include "macos/Mac_Stubs.h"

namespace {

// What os_browser reports here, as a fixed answer.
constexpr int kNotABrowser = -1;

}  // namespace

// These getters ignore the instance and the index: the answer is the same for every caller, and
// the parameters are there to fit the row type. Each value is asked for again on every read, so a
// changed browser size shows at once.
bool GET_Zantor_GetPlatform(CInstance*, int, RValue* out) { return BuiltIn_Real(out, Zantor_GetPlatform_DoWork()); }
bool GET_Zantor_GetDevice(CInstance*, int, RValue* out) { return BuiltIn_Real(out, GetDeviceM()); }
bool GET_Zantor_GetOSVersion(CInstance*, int, RValue* out) { return BuiltIn_Real(out, GetVersionM()); }
bool GET_Zantor_GetOSBrowser(CInstance*, int, RValue* out) { return BuiltIn_Real(out, kNotABrowser); }
bool GET_Zantor_GetBrowserWidth(CInstance*, int, RValue* out) { return BuiltIn_Real(out, GetBrowserWidthM()); }
bool GET_Zantor_GetBrowserHeight(CInstance*, int, RValue* out) { return BuiltIn_Real(out, GetBrowserHeightM()); }

void InitZantorBuiltInVariables()
{
    // The null in each row stands where a setter would go. The array is static, so its address
    // stays valid after this function returns.
    static const SBuiltInVariableRow kRows[] = {
        {"os_type", GET_Zantor_GetPlatform, nullptr},
        {"os_device", GET_Zantor_GetDevice, nullptr},
        {"os_version", GET_Zantor_GetOSVersion, nullptr},
        {"os_browser", GET_Zantor_GetOSBrowser, nullptr},
        {"browser_width", GET_Zantor_GetBrowserWidth, nullptr},
        {"browser_height", GET_Zantor_GetBrowserHeight, nullptr},
    };
    Variable_BuiltIn_AddRows(kRows, sizeof(kRows) / sizeof(kRows[0]));
}
