// Commands behind the instance creation built-ins and the room and game
// requests. Room requests only set the pending room change.
#pragma once

#include <cstdint>
#include <optional>

class CInstance;
class ZTObjectBase;
struct zip;

CInstance* Command_Create(int object, float x, float y);
CInstance* Command_Create_Depth(int object, float x, float y, float depth, ZTObjectBase* sequence,
                                ZTObjectBase* variables);
CInstance* Command_Create_Layer(int object, float x, float y, int layerId, ZTObjectBase* sequence,
                                ZTObjectBase* variables);
CInstance* Command_Create_Layer(int object, float x, float y, const char* layerName, ZTObjectBase* sequence,
                                ZTObjectBase* variables);
// Copies a struct's variables into an instance; methods bound to the struct
// become methods bound to the instance.
void ShallowCopyVars(CInstance* instance, ZTObjectBase* variables);

// Changes an instance into another object, with the old object's destroy and
// clean-up events and the new one's pre-create and create events when asked.
void Command_Change(CInstance* instance, int object, bool performEvents);
void Command_SetSprite(CInstance* instance, int sprite);
// Writes the window's region as a PNG file.
void Command_ScreenShot(const char* name);

// Set while the game-end scripts run.
extern bool g_InEndGame;

void Command_GotoRoom(int room);
void Command_PreviousRoom();
void Command_NextRoom();
void Command_CurrentRoom();
void Command_EndGame();
void Command_RestartGame();

// An archive entry's directory record, as the extraction reads it.
struct ZipDirent {
    const char* name = nullptr;  // as stored, owned by the archive
    uint64_t size = 0;
    uint64_t compressedSize = 0;
    uint32_t crc = 0;
    uint16_t compressionMethod = 0;
    uint8_t system = 0;  // the system that made the entry
    uint32_t externalAttributes = 0;
};

// What one archive may write: a small archive of highly compressed entries
// must not fill the disk. Past either figure the remaining entries are refused.
struct ZipLimits {
    uint64_t entries;  // entries read (folders and empty files take none)
    uint64_t bytes;    // their stated sizes together
};
inline constexpr ZipLimits kZipLimits{65536, uint64_t{4} << 30};

// Extracts every entry of a zip archive to "folder/name". The folder is an
// actual path, one the caller mapped (a relative one is a name, mapped into
// the save area here), and the entries are written there without being mapped
// again. Records the first slots paths in names (slotSize bytes apart); the
// number of entries, folders included, or 0 when the archive does not open.
int Command_Unzip(const char* archive, const char* folder, int slots, int slotSize, char* names,
                  const ZipLimits& limits = kZipLimits);
// The record of an entry inside the archive's directory, else none.
std::optional<ZipDirent> zipGetDirent(zip* archive, uint64_t index);
// 0 with the entry's external attributes, or -1.
int zipEntryGetExternalAttr(zip* archive, uint64_t index, uint32_t* attributes);
