// The maker-prefixed area's rest: GUI size and scale, pointer positions in
// GUI coordinates, DPI, Base64 and digests, the network query, power saving
// and orientation, analytics, input recording, the release-mode and
// application-surface switches and the stub handlers.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Base/Text_Encoding.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Zantor_Functions.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Record.h"
#include "Files/IO/LoadSave.h"
#include "Files/Networking/ztSocket.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"
#include "host/host_digest.h"
#include "macos/Mac_Services.h"
#include "macos/Mac_Stubs.h"

namespace {

// A GUI offset that is not set.
constexpr double kOffsetNotSet = 2147483648.0;
// Save-area files are fed to a digest in pieces of this size.
constexpr size_t kDigestChunk = 2048;
// The single connection state that F_Zantor_IsNetworkConnected reports as true; its starting state
// of 0 and all other values read as not connected.
constexpr int kNetworkConnected = 2;

// --- GUI

void ResetGUIScale()
{
    // The offsets get the unset marker instead of 0, so that a script asking for an offset of
    // exactly 0 can be told apart from one that gave none.
    g_GUI_Xoffset = g_GUI_Yoffset = kOffsetNotSet;
    g_GUI_X_Scale = g_GUI_Y_Scale = 1.0f;
}

// Changes made while the GUI draws take effect at once.
void ApplyGUIChange()
{
    // Outside the GUI zone nothing is recalculated here; the new values simply wait in the
    // globals.
    if (g_InGUI_Zone) Calc_GUI_Scale();
}

// floor of row r of the screen-to-GUI transform applied to the device's
// position; the result stays undefined for a device outside the latch.
void MouseToGUI(RValue& result, RValue* args, bool yRow)
{
    // The device number comes from the script and indexes the latch arrays below, so the range
    // test has to come first. IO_MOUSE_DEVICES itself is already one past the last valid index.
    const int device = ZTGetInt32(args, 0);
    if (device < 0 || device >= IO_MOUSE_DEVICES) return;
    float gx = 0.0f, gy = 0.0f;
    // Both axes are converted although one is returned, because the transform works on a point.
    // The floor goes towards minus infinity: a GUI position of -0.5 gives -1, not 0.
    ConvertRawToGUI(float(g_MousePosX[device]), float(g_MousePosY[device]), gx, gy);
    Result_SetReal(result, std::floor(yRow ? gy : gx));
}

// --- digests

void SetHexResult(RValue& result, const uint8_t* bytes, int length)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size_t(length) * 2);
    for (int i = 0; i < length; ++i) {
        // High half first, so the byte 0x3F becomes "3f" and each byte gives exactly two
        // lower-case digits, leading zeros included.
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 0xF];
    }
    Result_SetString(result, hex.c_str());
}

void DigestResult(RValue& result, HostDigest& digest)
{
    // The buffer is sized for the longest digest, so one routine serves both MD5 and SHA1; Finish
    // returns how many of its bytes are filled, and only those become digits.
    uint8_t bytes[HOST_DIGEST_MAX_LENGTH];
    const int length = digest.Finish(bytes);
    SetHexResult(result, bytes, length);
}

void DigestUtf8(RValue& result, RValue* args, HostDigestKind kind)
{
    const char* text = ZTGetString(args, 0);
    HostDigest digest(kind);
    // The terminating zero is not hashed. An empty text still yields a digest, that of zero bytes,
    // unlike a missing file in DigestFile.
    digest.Update(text, std::strlen(text));
    DigestResult(result, digest);
}

// The 16-bit units hashed as two bytes each, low byte first.
void DigestUnicode(RValue& result, RValue* args, HostDigestKind kind)
{
    const char* text = ZTGetString(args, 0);
    const int count = CountNum16BitChars(text);
    // The extra unit means the buffer has storage even when the text is empty; only the first
    // count units are hashed.
    std::vector<uint16_t> units(size_t(count) + 1);
    ConvertZTWCharToUint16(text, count, units.data());
    std::vector<uint8_t> bytes(size_t(count) * 2);
    for (int i = 0; i < count; ++i) {
        // Splitting by mask and shift fixes the byte order whatever the host's own order is: the
        // unit 0x20AC is hashed as AC, then 20.
        bytes[size_t(i) * 2] = uint8_t(units[size_t(i)] & 0xFF);
        bytes[size_t(i) * 2 + 1] = uint8_t(units[size_t(i)] >> 8);
    }
    HostDigest digest(kind);
    digest.Update(bytes.data(), bytes.size());
    DigestResult(result, digest);
}

// A file found nowhere, or one that cannot be read, gives the empty string:
// never the digest of bytes that were not read.
void DigestFile(RValue& result, RValue* args, HostDigestKind kind)
{
    const char* name = ZTGetString(args, 0);
    // Set before anything can fail, so each early return below leaves the empty string as the
    // answer.
    Result_SetString(result, "");
    HostDigest digest(kind);
    // The save area wins over the bundle. A save file that exists but cannot be opened ends the
    // call; it does not fall back to a bundle file of the same name.
    if (LoadSave::SaveFileExists(name)) {
        const std::string path = LoadSave::SavePath(name);
        FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
        if (file == nullptr) return;
        uint8_t chunk[kDigestChunk];
        size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) digest.Update(chunk, n);
        // fread returns 0 both at the end of the file and on an error, so ferror has to tell them
        // apart, and it must be asked before fclose ends the stream.
        const bool failed = std::ferror(file) != 0;
        std::fclose(file);
        if (failed) return;
    } else if (LoadSave::BundleFileExists(name)) {
        int length = 0;
        // The returned buffer belongs to this function and goes back through ZTFree once it is
        // hashed. A negative length counts as 0, since converted to size_t it would become a huge
        // size.
        char* contents = LoadSave::ReadBundleFile(name, &length);
        if (contents == nullptr) return;
        digest.Update(contents, size_t(length > 0 ? length : 0));
        ZTFree(contents);
    } else {
        return;
    }
    DigestResult(result, digest);
}

}  // namespace

// ---------------------------------------------------------------------------
// Display and GUI

ZT_BUILTIN(F_Zantor_GetDPIX) { Result_SetReal(result, GetDPIX()); }
ZT_BUILTIN(F_Zantor_GetDPIY) { Result_SetReal(result, GetDPIY()); }

// A fixed size and a maximised GUI replace each other: this handler clears the maximise flag,
// scale and offsets, while F_Zantor_SetGUIMaximise sets both sizes back to -1.
ZT_BUILTIN(F_Zantor_SetGUISize)
{
    if (ZTTooFewArgs(argc, 2)) return;
    // A GUI without area maps no pointer anywhere: a size of 0 or less
    // follows the application size, as -1 does.
    const int width = ZTGetInt32(args, 0);
    const int height = ZTGetInt32(args, 1);
    // Each axis is decided alone: a call with 640 and 0 stores 640 and -1, so the width is fixed
    // while the height follows the application.
    g_GUI_Width = width > 0 ? width : -1;
    g_GUI_Height = height > 0 ? height : -1;
    g_GUI_Maximise = false;
    ResetGUIScale();
    // Runs after size, flag, scale and offsets are all stored, so a recalculation during GUI
    // drawing does not meet a half-changed set.
    ApplyGUIChange();
    Result_SetReal(result, 0.0);
}

// Arguments are taken by position: x scale, y scale, x offset, y offset. With one argument only
// the x scale changes and y stays 1. The call (2, -1, 10) gives scales 2 and 1, x offset 10 and an
// unset y offset.
ZT_BUILTIN(F_Zantor_SetGUIMaximise)
{
    g_GUI_Maximise = true;
    // Must come before the arguments are read: the lambdas below write only accepted values, so a
    // rejected one leaves these defaults and not the setting of an earlier call.
    ResetGUIScale();
    g_GUI_Width = g_GUI_Height = -1;
    // Only a positive finite scale is taken: the window-to-GUI transform
    // divides by it. Anything else (-1 among them) keeps the scale of 1, and
    // an offset that is not finite stays unset.
    const auto scale = [args](int i, float& into) {
        // NaN already fails the comparison with 0; isfinite is there to turn away positive
        // infinity.
        const float s = ZTGetFloat(args, i);
        if (s > 0.0f && std::isfinite(s)) into = s;
    };
    const auto offset = [args](int i, double& into) {
        const double o = ZTGetReal(args, i);
        if (std::isfinite(o)) into = o;
    };
    if (argc == 2) {
        scale(0, g_GUI_X_Scale);
        scale(1, g_GUI_Y_Scale);
    } else if (argc >= 1) {
        scale(0, g_GUI_X_Scale);
        if (argc >= 3) {
            scale(1, g_GUI_Y_Scale);
            offset(2, g_GUI_Xoffset);
        }
        if (argc >= 4) offset(3, g_GUI_Yoffset);
    }
    ApplyGUIChange();
}

// A negative stored size means "follow the application", so the current application width is
// looked up at each call and later changes to it show up here.
ZT_BUILTIN(F_Zantor_GetGUIWidth) { Result_SetReal(result, g_GUI_Width < 0 ? g_ApplicationWidth : g_GUI_Width); }
ZT_BUILTIN(F_Zantor_GetGUIHeight) { Result_SetReal(result, g_GUI_Height < 0 ? g_ApplicationHeight : g_GUI_Height); }

ZT_BUILTIN(F_MouseXToGUI)
{
    if (ZTTooFewArgs(argc, 1)) return;
    MouseToGUI(result, args, false);
}

ZT_BUILTIN(F_MouseYToGUI)
{
    if (ZTTooFewArgs(argc, 1)) return;
    MouseToGUI(result, args, true);
}

// ---------------------------------------------------------------------------
// Base64 and digests

ZT_BUILTIN(F_Zantor_Base64Encode)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const char* text = ZTGetString(args, 0);
    const size_t length = std::strlen(text);
    // Base64 turns each started group of 3 bytes into 4 characters. For 4 bytes that is 8
    // characters plus the terminator, and 4 * 4 / 3 + 4 gives exactly 9, so the slack of 4 cannot
    // be reduced.
    const size_t capacity = length * 4 / 3 + 4;
    std::vector<char> out(capacity, '\0');
    base64_encode(text, unsigned(length), out.data(), capacity);
    Result_SetString(result, out.data());
}

ZT_BUILTIN(F_Zantor_Base64Decode)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const char* text = ZTGetString(args, 0);
    // Four characters hold at most 3 bytes: 8 characters give up to 6 bytes in a buffer of 10. The
    // zero fill of the spare bytes is what terminates the text.
    const size_t capacity = std::strlen(text) * 3 / 4 + 4;
    std::vector<char> out(capacity, '\0');
    base64_decode(text, capacity, out.data(), true);
    // The decoded bytes are a text up to their first zero byte.
    Result_SetString(result, out.data());
}

// Gives a different digest from F_Zantor_MD5Utf8 for the same text: "A" is hashed here as the
// bytes 41 00, there as 41 alone.
ZT_BUILTIN(F_Zantor_MD5Unicode)
{
    if (ZTTooFewArgs(argc, 1)) return;
    DigestUnicode(result, args, HostDigestKind::MD5);
}

ZT_BUILTIN(F_Zantor_MD5Utf8)
{
    if (ZTTooFewArgs(argc, 1)) return;
    DigestUtf8(result, args, HostDigestKind::MD5);
}

ZT_BUILTIN(F_Zantor_MD5File)
{
    if (ZTTooFewArgs(argc, 1)) return;
    DigestFile(result, args, HostDigestKind::MD5);
}

ZT_BUILTIN(F_Zantor_SHA1Unicode)
{
    if (ZTTooFewArgs(argc, 1)) return;
    DigestUnicode(result, args, HostDigestKind::SHA1);
}

ZT_BUILTIN(F_Zantor_SHA1Utf8)
{
    if (ZTTooFewArgs(argc, 1)) return;
    DigestUtf8(result, args, HostDigestKind::SHA1);
}

ZT_BUILTIN(F_Zantor_SHA1File)
{
    if (ZTTooFewArgs(argc, 1)) return;
    DigestFile(result, args, HostDigestKind::SHA1);
}

// ---------------------------------------------------------------------------
// Network, power, orientation and analytics

ZT_BUILTIN(F_Zantor_IsNetworkConnected)
{
    // Stored first so that an unsupported mode, which raises an error and returns, still leaves
    // false.
    Result_SetBool(result, false);
    int state = 0;
    // A call without arguments behaves like mode 1, the synchronous request.
    if (argc < 1) {
        state = ztSocket::RequestNetworkConnectionSync();
    } else {
        const int attempt = ZTGetInt32(args, 0);
        // Mode 0 just reads the state. Modes 2 and 3 make the same request and differ only in the
        // flag they pass.
        switch (attempt) {
        case 0: state = ztSocket::GetNetworkConnectionState(); break;
        case 1: state = ztSocket::RequestNetworkConnectionSync(); break;
        case 2: state = ztSocket::RequestNetworkConnection(true); break;
        case 3: state = ztSocket::RequestNetworkConnection(false); break;
        default:
            ZTError("os_is_network_connected called with unsupported attempt_connection parameter (%d)\n", attempt);
            return;
        }
    }
    Result_SetBool(result, state == kNetworkConnected);
}

ZT_BUILTIN(F_Zantor_PowersaveEnable)
{
    if (ZTTooFewArgs(argc, 1)) return;
    ZTPowersaveEnable(ZTGetBool(args, 0));
}

ZT_BUILTIN(F_Zantor_LockOrientation)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, 0.0);
    // A value above 0 allows just the current orientation: code 2 passes false, false, true,
    // false. Otherwise the game's own set is restored, where the two middle entries change places,
    // index 2 going second and index 1 third.
    if (ZTGetInt32(args, 0) > 0) {
        const int code = GetOrientation();
        RestrictOrientation(code == 0, code == 1, code == 2, code == 3);
    } else {
        // The game's own orientations: landscape, landscape flipped, portrait, portrait flipped.
        RestrictOrientation(g_Orientations[0], g_Orientations[2], g_Orientations[1], g_Orientations[3]);
    }
}

ZT_BUILTIN(F_Zantor_SetLockOrientation)
{
    if (ZTTooFewArgs(argc, 2)) return;
    Result_SetReal(result, 0.0);
    // The script controls the first two flags only; the last two are passed as false whatever it
    // asks for.
    RestrictOrientation(ZTGetBool(args, 0), ZTGetBool(args, 1), false, false);
}

ZT_BUILTIN(F_Zantor_AnalyticsEvent)
{
    if (ZTTooFewArgs(argc, 1)) return;
    ZTAnalyticsEvent(ZTGetString(args, 0));
}

ZT_BUILTIN(F_Zantor_AnalyticsEventExt)
{
    if (argc < 1) return;
    const std::string name = ZTGetString(args, 0);
    std::vector<std::string> keys;
    std::vector<double> values;
    // One slot per complete pair: 6 arguments make 2 pairs, read at indexes 1 and 3, and the
    // argument at index 5 is left over.
    keys.reserve(size_t(argc - 1) / 2);
    values.reserve(size_t(argc - 1) / 2);
    bool malformed = false;
    // A lone last argument is no pair and is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const RValue& key = args[i];
        const RValue& value = args[i + 1];
        // The mask drops the bits that are not part of the kind. The test is strict: a value of
        // another kind is not converted, it makes the pair malformed.
        if ((key.kind & MASK_KIND_RVALUE) == VALUE_STRING && (value.kind & MASK_KIND_RVALUE) == VALUE_REAL) {
            keys.emplace_back(ZTGetString(args, i));
            values.push_back(value.val);
        } else {
            malformed = true;
        }
    }
    // A single bad pair discards the whole event, including the good pairs already collected.
    if (malformed) {
        ZTError("malformed analytics parameter must be string, number pair");
        return;
    }
    if (keys.empty()) {
        ZTAnalyticsEvent(name.c_str());
        return;
    }
    // Built only once keys is complete, because each pair points into a string held there and
    // growth of the vector could move those strings. keys has to outlive the call below.
    std::vector<SKeyValueNumber> pairs(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) pairs[i] = {keys[i].c_str(), values[i]};
    ZTAnalyticsEventExt(name.c_str(), int(pairs.size()), pairs.data());
}

// ---------------------------------------------------------------------------
// Input recording and playback

ZT_BUILTIN(F_vrk_record_input_playback)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Without an input sink the request is ignored and no error is raised; the two handlers below
    // do the same.
    if (g_pInputSink != nullptr) g_pInputSink->StartRecording(ZTGetInt32(args, 0));
}

ZT_BUILTIN(F_vrk_save_input_playback)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (g_pInputSink != nullptr) g_pInputSink->SaveRecording(ZTGetString(args, 0));
}

ZT_BUILTIN(F_vrk_input_playback)
{
    if (ZTTooFewArgs(argc, 1)) return;
    if (g_pInputSink == nullptr) return;
    // The recording has to be loaded before playback is started on the same sink.
    g_pInputSink->LoadPlaybackBuffer(ZTGetString(args, 0));
    g_pInputSink->StartPlayback();
}

// ---------------------------------------------------------------------------
// Release mode and the application surface

ZT_BUILTIN(F_HVLReleaseMode)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // The sense is inverted, as the argument asks for release mode and the callee takes debug
    // mode: 0 passes 1, while 1, or exactly 0.5, passes 0.
    SetDebugMode(ZTGetReal(args, 0) < 0.5 ? 1 : 0);
}

ZT_BUILTIN(F_HVLApplicationSurfaceDrawEnable)
{
    if (ZTTooFewArgs(argc, 1)) return;
    g_Application_Surface_Autodraw = ZTGetReal(args, 0) > 0.5;
}

ZT_BUILTIN(F_AppSurfaceEnable)
{
    if (ZTTooFewArgs(argc, 1)) return;
    const bool enable = ZTGetReal(args, 0) > 0.5;
    // The size is remembered only while the surface is still enabled, hence before the flag
    // changes. A second call to disable it leaves the remembered size alone.
    if (g_AppSurfaceEnabled) {
        g_OldApplicationWidth = g_ApplicationWidth;
        g_OldApplicationHeight = g_ApplicationHeight;
    }
    g_AppSurfaceEnabled = enable;
}

ZT_BUILTIN(F_AppSurfaceIsEnabled) { Result_SetReal(result, g_AppSurfaceEnabled ? 1.0 : 0.0); }

ZT_BUILTIN(F_ApplicationGetPos)
{
    int left = 0, top = 0, right = 0, bottom = 0;
    Get_FullScreenOffset(left, top, right, bottom);
    // Clears the result before the array is built in it. The script receives the edges in the
    // order left, top, right, bottom.
    Result_SetUndefined(result);
    CreateArray(&result, 4, double(left), double(top), double(right), double(bottom));
}

// ---------------------------------------------------------------------------
// Stubs

ZT_BUILTIN(F_StubFuncReal) { Result_SetReal(result, 0.0); }
ZT_BUILTIN(F_StubFuncString) { Result_SetString(result, ""); }
// Answers -1 where F_StubFuncReal answers 0, so a script can tell the two apart.
ZT_BUILTIN(F_Platform_Function_Not_Supported) { Result_SetReal(result, -1.0); }
