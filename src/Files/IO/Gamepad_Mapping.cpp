/*
 * Parses text lines that describe how a pad's raw axes, buttons and hats stand for named controls,
 * and reads a control's value through them. CreateFromString splits a line into GUID, name and
 * key:value fields, and each value is parsed by the entry of its control. Lines loaded in bulk go
 * onto one linked list with the newest in front, so FindFromGUID prefers what was loaded last.
 * GetMappedPadValue chooses the entry for a control, EntryInput turns the raw value into 0..1, and
 * the result is scaled to the control's range.
 */
#include "Files/IO/Gamepad_Mapping.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "Files/Base/Common.h"
#include "Files/Code/RefString.h"
#include "Files/IO/LoadSave.h"

// Used both ways: ControlOfKey searches it by name, while ToString indexes it by id. Each row must
// therefore stand at the position of its id.
const SGPName2Id g_GPName2Id[GP_USERID_MAX] = {
    {"a", GP_A},
    {"b", GP_B},
    {"x", GP_X},
    {"y", GP_Y},
    {"leftshoulder", GP_LEFTSHOULDER},
    {"rightshoulder", GP_RIGHTSHOULDER},
    {"lefttrigger", GP_LEFTTRIGGER},
    {"righttrigger", GP_RIGHTTRIGGER},
    {"guide", GP_GUIDE},
    {"start", GP_START},
    {"leftstick", GP_LEFTSTICK},
    {"rightstick", GP_RIGHTSTICK},
    {"dpup", GP_DPUP},
    {"dpdown", GP_DPDOWN},
    {"dpleft", GP_DPLEFT},
    {"dpright", GP_DPRIGHT},
    {"leftx", GP_LEFTX},
    {"+leftx", GP_LEFTX_POS},
    {"-leftx", GP_LEFTX_NEG},
    {"lefty", GP_LEFTY},
    {"+lefty", GP_LEFTY_POS},
    {"-lefty", GP_LEFTY_NEG},
    {"rightx", GP_RIGHTX},
    {"+rightx", GP_RIGHTX_POS},
    {"-rightx", GP_RIGHTX_NEG},
    {"righty", GP_RIGHTY},
    {"+righty", GP_RIGHTY_POS},
    {"-righty", GP_RIGHTY_NEG},
    {"back", GP_BACK},
};

SGamepadMapping* SGamepadMapping::s_pGPDatabaseEntries = nullptr;

namespace {

// A whole non-negative decimal number at text; its end in *end. Negative or
// missing numbers and numbers past int32 give -1, which no pad has.
int32_t ReadIndex(const char* text, const char** end)
{
    const char* p = text;
    int64_t n = 0;
    while (*p >= '0' && *p <= '9') {
        n = n * 10 + (*p - '0');
        // Held just past the int32 limit, so that a long run of digits cannot overflow while the
        // loop still steps over all of them.
        if (n > INT32_MAX) n = INT32_MAX + int64_t{1};
        ++p;
    }
    *end = p;
    return p == text || n > INT32_MAX ? -1 : static_cast<int32_t>(n);
}

// An unknown name counts as Windows. PlatformName uses the same default for the way back.
int32_t PlatformFromName(const char* name)
{
    if (strcasecmp(name, "windows") == 0) return GP_PLATFORM_WINDOWS;
    if (strcasecmp(name, "mac os x") == 0) return GP_PLATFORM_MACOSX;
    if (strcasecmp(name, "linux") == 0) return GP_PLATFORM_LINUX;
    if (strcasecmp(name, "android") == 0) return GP_PLATFORM_ANDROID;
    return GP_PLATFORM_WINDOWS;
}

const char* PlatformName(int32_t platform)
{
    switch (platform) {
    case GP_PLATFORM_MACOSX:
        return "Mac OS X";
    case GP_PLATFORM_ANDROID:
        return "android";
    case GP_PLATFORM_LINUX:
        return "linux";
    default:
        return "Windows";
    }
}

// Signs are part of the key: "+leftx" is a control of its own, not "leftx" with a modifier.
int ControlOfKey(const char* key)
{
    for (const SGPName2Id& row : g_GPName2Id)
        if (strcasecmp(row.m_name, key) == 0) return row.m_id;
    return -1;
}

bool IsStickId(int id) { return id == GP_LEFTX || id == GP_LEFTY || id == GP_RIGHTX || id == GP_RIGHTY; }

// One entry's input in [0, 1] for an output of the given range; false when
// the entry does not apply to these values.
bool EntryInput(const SGamepadEntry& e, bool negativeRange, const float* axes, size_t axisCount,
                const float* buttons, size_t buttonCount, const unsigned* hats, size_t hatCount, float* f)
{
    // Indices are checked against what the pad has: a source it lacks is no source.
    if (e.m_index < 0) return false;
    // Cast only after the negative test; -1 would become a huge index.
    const auto index = static_cast<size_t>(e.m_index);
    switch (e.m_type) {
    // Without a sign flag the whole axis is used: -1, 0 and 1 give 0, 0.5 and 1, and a stick
    // output later turns 0.5 back into 0.
    case GP_ENTRY_AXIS: {
        if (index >= axisCount) return false;
        const float v = axes[index];
        // An axis on the other side makes the entry not apply, which lets the caller try its next
        // one. Zero belongs to both halves.
        if ((e.m_flags & GP_ENTRY_FLAG_POSITIVE) != 0) {
            *f = v;
            return v >= 0.0f;
        }
        // At -0.25 a button output gets 0.25. A negative-half output gets 0.75, which the caller
        // scales to 0.75 - 1 = -0.25.
        if ((e.m_flags & GP_ENTRY_FLAG_NEGATIVE) != 0) {
            // A negative-half output reads the half as it lies; any other
            // output reads how far the axis is pushed into it.
            *f = negativeRange ? v + 1.0f : -v;
            return v <= 0.0f;
        }
        *f = (v + 1.0f) * 0.5f;
        return true;
    }
    case GP_ENTRY_BUTTON:
        if (index >= buttonCount) return false;
        *f = buttons[index];
        return true;
    // One shared bit is enough: mask 4 matches a hat value of 6.
    case GP_ENTRY_HAT:
        if (index >= hatCount) return false;
        *f = (hats[index] & static_cast<unsigned>(e.m_hatMask)) != 0 ? 1.0f : 0.0f;
        return true;
    case GP_ENTRY_UNMAPPED:
        return false;
    default:
        dbg_csol->Output("Unhandled pEntry->type (%d) in getMappedPadValueForMappingInput()\n", e.m_type);
        return false;
    }
}

}  // namespace

// The list owns the mapping from here on, and the flag stops pads from deleting it. A mapping must
// be added only once, or its link would be overwritten.
void SGamepadMapping::AddToDatabase(SGamepadMapping* mapping)
{
    mapping->m_database = true;
    mapping->m_pNext = s_pGPDatabaseEntries;
    s_pGPDatabaseEntries = mapping;
}

void GamepadGUIDToText(const unsigned char* guid16, char* out)
{
    // Each call writes two digits and a terminator that the next call overwrites, so out needs 33
    // bytes.
    for (int i = 0; i < 16; ++i) std::snprintf(out + i * 2, 3, "%02x", guid16[i]);
    out[32] = '\0';
}

// Reads an optional sign, a source letter and a number: "-a2" is the negative half of axis 2, and
// "h0.4" is hat 0 with mask 4.
void SGamepadEntry::FromString(const char* value)
{
    const char* p = value;
    int32_t flags = 0;
    if (*p == '+') {
        flags = GP_ENTRY_FLAG_POSITIVE;
        ++p;
    } else if (*p == '-') {
        flags = GP_ENTRY_FLAG_NEGATIVE;
        ++p;
    }
    const char* end = p;
    switch (*p) {
    case 'a':
        m_type = GP_ENTRY_AXIS;
        m_index = ReadIndex(p + 1, &end);
        if (*end == '~') flags |= GP_ENTRY_FLAG_INVERT;
        break;
    case 'b':
        m_type = GP_ENTRY_BUTTON;
        m_index = ReadIndex(p + 1, &end);
        break;
    case 'h':
        m_type = GP_ENTRY_HAT;
        m_index = ReadIndex(p + 1, &end);
        m_hatMask = *end == '.' ? ReadIndex(end + 1, &end) : -1;
        // A hat without a readable mask is disabled through its index, which EntryInput and
        // ToString both test.
        if (m_hatMask < 0) m_index = -1;
        break;
    default:
        dbg_csol->Output("Unable to parse gamepad mapping value - %s\n", value);
        // Leaves the entry as it was, flags included.
        return;
    }
    m_flags = flags;
}

// Null texts become empty ones, so later comparisons and ToString need no null test.
SGamepadMapping::SGamepadMapping(const char* guid, const char* name)
    : m_pGUID(ZTStrDup(guid != nullptr ? guid : "")), m_pName(ZTStrDup(name != nullptr ? name : ""))
{
}

SGamepadMapping::~SGamepadMapping()
{
    ZTFree(m_pGUID);
    ZTFree(m_pName);
}

// A line needs two commas to give a mapping; the caller owns the result until it goes to
// AddToDatabase.
SGamepadMapping* SGamepadMapping::CreateFromString(const char* line)
{
    if (line == nullptr) return nullptr;
    std::string copy(line);
    const size_t firstComma = copy.find(',');
    if (firstComma == std::string::npos) return nullptr;
    const size_t secondComma = copy.find(',', firstComma + 1);
    if (secondComma == std::string::npos) return nullptr;
    // Zero bytes in place of the commas turn the GUID and the name into C strings inside the one
    // copy. Its size does not change, so the offsets stay valid.
    copy[firstComma] = '\0';
    copy[secondComma] = '\0';
    auto* mapping = new SGamepadMapping(copy.c_str(), copy.c_str() + firstComma + 1);
    size_t at = secondComma + 1;
    while (at < copy.size()) {
        size_t fieldEnd = copy.find(',', at);
        if (fieldEnd == std::string::npos) fieldEnd = copy.size();
        const std::string field = copy.substr(at, fieldEnd - at);
        at = fieldEnd + 1;
        const size_t colon = field.find(':');
        // A field without a colon ends the parsing, but the controls read so far are kept.
        if (colon == std::string::npos) break;
        const std::string key = field.substr(0, colon);
        const std::string value = field.substr(colon + 1);
        if (strcasecmp(key.c_str(), "platform") == 0) {
            mapping->m_platform = PlatformFromName(value.c_str());
            continue;
        }
        // FromString would report an empty value as unreadable; here it just leaves the control
        // unmapped.
        if (value.empty()) continue;
        const int id = ControlOfKey(key.c_str());
        if (id >= 0) mapping->m_entries[id].FromString(value.c_str());
    }
    return mapping;
}

// A line ends at a line feed, a carriage return or a zero byte, so text made of zero-terminated
// strings in a row also works.
int SGamepadMapping::CreateFromFileAsString(const unsigned char* text, int length)
{
    if (text == nullptr || length <= 0) return 0;
    const char* p = reinterpret_cast<const char*>(text);
    const char* const end = p + length;
    int added = 0;
    std::string line;
    while (p < end) {
        while (p < end && (*p == '\n' || *p == '\r')) ++p;
        const char* start = p;
        while (p < end && *p != '\n' && *p != '\r' && *p != '\0') ++p;
        if (p == start) {
            // Line breaks are skipped above, but a zero byte is not. Without this step an empty
            // string would hold the loop in place for good.
            if (p < end && *p == '\0') ++p;
            continue;
        }
        line.assign(start, p);
        if (p < end && *p == '\0') ++p;
        if (line[0] == '#') continue;
        SGamepadMapping* mapping = CreateFromString(line.c_str());
        if (mapping == nullptr) {
            dbg_csol->Output("Unable to parse mapping string - %s\n", line.c_str());
            // A bad line costs only itself; the rest is still loaded.
            continue;
        }
        AddToDatabase(mapping);
        ++added;
    }
    return added;
}

// A file in the save area hides a bundled one of the same name. A file that cannot be read adds 0.
int SGamepadMapping::CreateFromFile(const char* fileName)
{
    if (fileName == nullptr) return 0;
    int length = 0;
    char* data = nullptr;
    if (LoadSave::SaveFileExists(fileName))
        data = LoadSave::ReadSaveFile(fileName, &length);
    else if (LoadSave::BundleFileExists(fileName))
        data = LoadSave::ReadBundleFile(fileName, &length);
    if (data == nullptr) return 0;
    const int added = CreateFromFileAsString(reinterpret_cast<const unsigned char*>(data), length);
    // The mappings hold their own copies of all text, so the file's block can go.
    ZTFree(data);
    return added;
}

// Entries for other platforms are passed over even when the GUID matches. The result still belongs
// to the list.
SGamepadMapping* SGamepadMapping::FindFromGUID(const unsigned char* guid16)
{
    char text[33];
    GamepadGUIDToText(guid16, text);
    for (SGamepadMapping* m = s_pGPDatabaseEntries; m != nullptr; m = m->m_pNext)
        if (m->m_platform == GP_RUNNER_PLATFORM && strcasecmp(m->m_pGUID, text) == 0) return m;
    return nullptr;
}

// The order sets the priority: the file overrides the built-in table, and the environment variable
// overrides both, because newer entries are found first.
void SGamepadMapping::LoadDatabase()
{
    CreateFromFileAsString(reinterpret_cast<const unsigned char*>(pGameControllDB),
                           static_cast<int>(std::strlen(pGameControllDB)));
    CreateFromFile("gamecontrollerdb.txt");
    // The whole variable is taken as a single mapping and is not split into lines.
    if (const char* config = std::getenv("SDL_GAMECONTROLLERCONFIG")) {
        if (SGamepadMapping* mapping = CreateFromString(config))
            AddToDatabase(mapping);
        else
            dbg_csol->Output("Unable to parse mapping string - %s\n", config);
    }
}

// Pads must give up their database mappings before this, since letting go of one reads its flag.
void SGamepadMapping::ClearDatabase()
{
    while (SGamepadMapping* m = s_pGPDatabaseEntries) {
        // The link has to be read before the mapping that holds it is deleted.
        s_pGPDatabaseEntries = m->m_pNext;
        delete m;
    }
}

char* SGamepadMapping::ToString() const
{
    // The result has the form "guid,name,platform:Linux-style name,a:b0,leftx:a1," and can be
    // given to CreateFromString again.
    std::string text = std::string(m_pGUID) + "," + m_pName + ",platform:" + PlatformName(m_platform) + ",";
    for (int id = 0; id < GP_USERID_MAX; ++id) {
        const SGamepadEntry& e = m_entries[id];
        // An entry without a source of its own maps nothing.
        if (e.m_index < 0) continue;
        if (e.m_type != GP_ENTRY_AXIS && e.m_type != GP_ENTRY_BUTTON && e.m_type != GP_ENTRY_HAT) continue;
        text += g_GPName2Id[id].m_name;
        text += ':';
        // The half modifiers are written: a mapping read back must read its controls the same way.
        if ((e.m_flags & GP_ENTRY_FLAG_POSITIVE) != 0) text += '+';
        if ((e.m_flags & GP_ENTRY_FLAG_NEGATIVE) != 0) text += '-';
        if (e.m_type == GP_ENTRY_AXIS) {
            text += 'a' + std::to_string(e.m_index);
            if ((e.m_flags & GP_ENTRY_FLAG_INVERT) != 0) text += '~';
        } else if (e.m_type == GP_ENTRY_BUTTON) {
            text += 'b' + std::to_string(e.m_index);
        } else {
            text += 'h' + std::to_string(e.m_index) + '.' + std::to_string(e.m_hatMask);
        }
        text += ',';
    }
    return ZTStrDup(text.c_str());
}

float SGamepadMapping::GetMappedPadValue(eGPUserId id, const float* axes, size_t axisCount, const float* buttons,
                                         size_t buttonCount, const unsigned* hats, size_t hatCount) const
{
    int tried[3] = {id, -1, -1};
    if (IsStickId(id)) {
        // A stick tries its positive half, its negative half and then the whole axis. This relies
        // on the ids of the halves being one and two above the stick's own. With "+leftx:+a0" and
        // "-leftx:-a0", -0.25 fails the first and is read by the second.
        tried[0] = id + 1;
        tried[1] = id + 2;
        tried[2] = id;
    }
    for (int t : tried) {
        if (t < 0 || t >= GP_USERID_MAX) continue;
        // Buttons, triggers and positive halves use 0..1; the cases below change that for sticks
        // and negative halves.
        float min = 0.0f, max = 1.0f;
        if (IsStickId(t)) {
            min = -1.0f;
        } else if (t == GP_LEFTX_NEG || t == GP_LEFTY_NEG || t == GP_RIGHTX_NEG || t == GP_RIGHTY_NEG) {
            min = -1.0f;
            max = 0.0f;
        }
        float f = 0.0f;
        // Only the negative halves have an upper end of 0, so this comparison also tells
        // EntryInput which kind of output it serves.
        if (EntryInput(m_entries[t], max == 0.0f, axes, axisCount, buttons, buttonCount, hats, hatCount, &f))
            return (max - min) * f + min;
    }
    // With no entry that applies, the control reads as at rest.
    return 0.0f;
}

// Marks the raw axes that some control reads. The array must hold count flags; entries that point
// past it are ignored.
void SGamepadMapping::GetMappedAxes(bool* used, size_t count) const
{
    for (size_t i = 0; i < count; ++i) used[i] = false;
    for (const SGamepadEntry& e : m_entries)
        if (e.m_type == GP_ENTRY_AXIS && e.m_index >= 0 && static_cast<size_t>(e.m_index) < count) used[e.m_index] = true;
}

// The same for raw buttons. Hat entries are marked in neither array.
void SGamepadMapping::GetMappedButtons(bool* used, size_t count) const
{
    for (size_t i = 0; i < count; ++i) used[i] = false;
    for (const SGamepadEntry& e : m_entries)
        if (e.m_type == GP_ENTRY_BUTTON && e.m_index >= 0 && static_cast<size_t>(e.m_index) < count)
            used[e.m_index] = true;
}
