// Gamepad mappings: which raw button, axis or hat of one controller model is
// each control of a standard pad, in the published one-line mapping format
// ("GUID,name,key:value,..."), and the database of them, newest first.
#pragma once

#include <cstddef>
#include <cstdint>

enum eGPUserId {
    GP_A,
    GP_B,
    GP_X,
    GP_Y,
    GP_LEFTSHOULDER,
    GP_RIGHTSHOULDER,
    GP_LEFTTRIGGER,
    GP_RIGHTTRIGGER,
    GP_GUIDE,
    GP_START,
    GP_LEFTSTICK,
    GP_RIGHTSTICK,
    GP_DPUP,
    GP_DPDOWN,
    GP_DPLEFT,
    GP_DPRIGHT,
    GP_LEFTX,
    GP_LEFTX_POS,
    GP_LEFTX_NEG,
    GP_LEFTY,
    GP_LEFTY_POS,
    GP_LEFTY_NEG,
    GP_RIGHTX,
    GP_RIGHTX_POS,
    GP_RIGHTX_NEG,
    GP_RIGHTY,
    GP_RIGHTY_POS,
    GP_RIGHTY_NEG,
    GP_BACK,
    GP_USERID_MAX
};

struct SGPName2Id {
    const char* m_name;
    eGPUserId m_id;
};
// The control keys of the mapping format in id order; compared ignoring case.
extern const SGPName2Id g_GPName2Id[GP_USERID_MAX];

enum : int32_t { GP_ENTRY_UNMAPPED = 0, GP_ENTRY_AXIS = 1, GP_ENTRY_BUTTON = 2, GP_ENTRY_HAT = 3 };
enum : int32_t {
    GP_ENTRY_FLAG_POSITIVE = 1,  // "+": the positive half of the axis
    GP_ENTRY_FLAG_NEGATIVE = 2,  // "-": the negative half
    GP_ENTRY_FLAG_INVERT = 4,    // "~" after the axis number
};

// Mapping platforms as the "platform" field names them.
enum : int32_t {
    GP_PLATFORM_WINDOWS = 0,
    GP_PLATFORM_MACOSX = 1,
    GP_PLATFORM_ANDROID = 4,
    GP_PLATFORM_LINUX = 6,
};
// The runner's own platform: a pad finds only mappings of this platform.
constexpr int32_t GP_RUNNER_PLATFORM = GP_PLATFORM_MACOSX;

struct SGamepadEntry {
    int32_t m_type = GP_ENTRY_UNMAPPED;
    int32_t m_index = -1;
    int32_t m_hatMask = -1;
    int32_t m_flags = 0;

    // Parses one value ("b3", "-a1", "a2~", "h0.4"); an unknown source letter
    // is reported and leaves kind and index as they were.
    void FromString(const char* value);
};

struct SGamepadMapping {
    SGamepadMapping* m_pNext = nullptr;
    char* m_pGUID = nullptr;
    char* m_pName = nullptr;
    int32_t m_platform = GP_RUNNER_PLATFORM;
    // Database entries are shared: a pad never deletes one.
    bool m_database = false;
    SGamepadEntry m_entries[GP_USERID_MAX];

    SGamepadMapping(const char* guid, const char* name);
    ~SGamepadMapping();
    SGamepadMapping(const SGamepadMapping&) = delete;
    SGamepadMapping& operator=(const SGamepadMapping&) = delete;

    // A new mapping of one line, not in the database; null when the line has
    // no GUID and name.
    static SGamepadMapping* CreateFromString(const char* line);
    // Every line but "#" comments parsed into the database; the number added.
    static int CreateFromFileAsString(const unsigned char* text, int length);
    // The file from the save area, else from the bundle; the number added.
    static int CreateFromFile(const char* fileName);
    // Marks the mapping as a database entry and puts it at the head.
    static void AddToDatabase(SGamepadMapping* mapping);
    // The newest database mapping of the runner's platform for the 16 GUID bytes.
    static SGamepadMapping* FindFromGUID(const unsigned char* guid16);
    // The database loading of start-up: the built-in rows, "gamecontrollerdb.txt"
    // and the "SDL_GAMECONTROLLERCONFIG" environment variable, in that order.
    static void LoadDatabase();
    // Empties the database (test and shut-down use; no pad may hold an entry).
    static void ClearDatabase();

    // The text form, always ending with a comma; a new block (ZTFree).
    char* ToString() const;
    // The value of a standard control from raw values: [-1, 1] for a whole
    // stick, [-1, 0] and [0, 1] for its halves and [0, 1] for the rest.
    float GetMappedPadValue(eGPUserId id, const float* axes, size_t axisCount, const float* buttons,
                            size_t buttonCount, const unsigned* hats, size_t hatCount) const;
    void GetMappedAxes(bool* used, size_t count) const;
    void GetMappedButtons(bool* used, size_t count) const;

    static SGamepadMapping* s_pGPDatabaseEntries;
};

// The built-in database text: a comment line, then one mapping per line.
extern const char* const pGameControllDB;

// The 32 lowercase hexadecimal digits of 16 GUID bytes, into out (33 bytes).
void GamepadGUIDToText(const unsigned char* guid16, char* out);
