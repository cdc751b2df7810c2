// The secure map forms: to and from save-area files and buffers.
#include "Files/Function/Function_DS_MapSecure.h"

#include <cstring>
#include <vector>

#include "Files/Base/Text_Encoding.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_DS_Internal.h"
#include "Files/Function/Function_File_Json.h"
#include "Files/IO/LoadSave.h"
#include "macos/Mac_Services.h"

// Converts a map to a text tied to the device and back: a prefix derived from the device id,
// followed by the map's JSON in base64. Both save functions write what DS_MapSecureForm builds,
// one to a file and one to a buffer. Both load functions rely on DS_MapFromSecureForm, which
// compares the prefix with one derived afresh and parses the rest, so a text made under another
// device id gives -1.
std::string DS_MapSecurePrefix()
{
    char* udid = nullptr;
    ZTUDID(&udid);
    const std::string device = udid != nullptr ? udid : "";
    ZTFree(udid);
    // Two chained digests give the 80 digits; both directions derive them alike.
    const std::string first = sha1(device.c_str());
    return first + sha1((first + device).c_str());
}

std::string DS_MapSecureForm(int id)
{
    char* json = nullptr;
    DSMapToJSON(id, &json);
    // A map that yields no JSON is saved as an empty object, so the form always has a body to
    // parse.
    const char* text = json != nullptr ? json : "{ }";
    // The text's bytes and its zero byte.
    const auto length = static_cast<unsigned>(std::strlen(text) + 1);
    // Each started group of 3 bytes becomes 4 characters, plus one for the end: "{ }" with its
    // zero byte is 4 bytes, so 2 groups, 8 characters and a buffer of 9.
    std::vector<char> encoded(4 * ((size_t(length) + 2) / 3) + 1);
    base64_encode(text, length, encoded.data(), encoded.size());
    ZTFree(json);
    return DS_MapSecurePrefix() + encoded.data();
}

int DS_MapFromSecureForm(const uint8_t* bytes, size_t length)
{
    if (bytes == nullptr || length < DS_SECURE_PREFIX_LENGTH) return -1;
    const std::string prefix = DS_MapSecurePrefix();
    if (std::memcmp(bytes, prefix.data(), DS_SECURE_PREFIX_LENGTH) != 0) return -1;
    // Decoding stops at the first byte outside the alphabet, a zero byte included.
    const std::string text(reinterpret_cast<const char*>(bytes) + DS_SECURE_PREFIX_LENGTH,
                           length - DS_SECURE_PREFIX_LENGTH);
    // Each 4 characters give at most 3 bytes, and the extra 4 cover a partial group and the final
    // zero: 8 characters get a buffer of 10.
    std::vector<char> decoded(text.size() / 4 * 3 + 4, '\0');
    base64_decode(text.c_str(), decoded.size(), decoded.data(), true);
    decoded.back() = '\0';
    return JSONToDSMap(decoded.data(), -1);
}

void F_DsMapSecureSave(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int id = ZTGetInt32(args, 0);
    const char* name = ZTGetString(args, 1);
    const std::string form = DS_MapSecureForm(id);
    // A write that fails says so: the caller's data is not saved.
    const bool written = LoadSave::WriteFile(name, form.data(), static_cast<int>(form.size()), nullptr);
    Result_SetReal(result, written ? 0.0 : -1.0);
}

void F_DsMapSecureLoad(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    // Covers every failure below, such as a missing file. A negative length is later passed as 0,
    // which is shorter than the prefix and also gives -1.
    Result_SetReal(result, -1.0);
    int length = 0;
    char* bytes = LoadSave::ReadSaveFile(ZTGetString(args, 0), &length);
    if (bytes == nullptr) return;
    Result_SetReal(result, DS_MapFromSecureForm(reinterpret_cast<const uint8_t*>(bytes), size_t(length > 0 ? length : 0)));
    ZTFree(bytes);
}

void F_DsMapSecureSaveBuffer(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 2)) return;
    const int id = ZTGetInt32(args, 0);
    const int buffer = ZTGetInt32(args, 1);
    RValue text;
    SetUndefined(&text);
    ZTSetString(&text, DS_MapSecureForm(id).c_str());
    const int written = ZTHVL_BUFFER_Write(buffer, eBuffer_Text, &text);
    FREE_RValue(&text);
    // The script gets the buffer write's own return value, not the 0 or -1 of the file form.
    Result_SetReal(result, written);
}

void F_DsMapSecureLoadBuffer(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (ZTTooFewArgs(argc, 1)) return;
    Result_SetReal(result, -1.0);
    IBuffer* buffer = GetIBuffer(ZTGetInt32(args, 0));
    if (buffer == nullptr) return;
    // Only bytes inside the buffer are read: the prefix at the position, then
    // everything after it up to the end.
    const int64_t start = buffer->Tell() > 0 ? buffer->Tell() : 0;
    if (start + int64_t(DS_SECURE_PREFIX_LENGTH) > buffer->GetSize()) return;
    const uint8_t* at = buffer->GetData() + start;
    const std::string prefix = DS_MapSecurePrefix();
    if (std::memcmp(at, prefix.data(), DS_SECURE_PREFIX_LENGTH) != 0) {
        // On a mismatch only the prefix is consumed: a start of 10 moves the position to 10 plus
        // the prefix length.
        buffer->m_Position = static_cast<int>(start + int64_t(DS_SECURE_PREFIX_LENGTH));
        return;
    }
    // The whole rest of the buffer counts as read, even if parsing then fails.
    buffer->m_Position = buffer->GetSize();
    Result_SetReal(result, DS_MapFromSecureForm(at, size_t(buffer->GetSize() - start)));
}
