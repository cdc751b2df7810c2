// Saving the game into a buffer or a save-area file, and loading it back:
// loads are queued and applied at the start of the next step, before input
// is latched and any event runs.
#pragma once

#include <cstdint>

class IBuffer;

// The one version of the saved game this runner writes and reads.
constexpr int32_t SAVE_GAME_VERSION = 852;

// The version read by the last load.
int Get_SaveGameVersion();
// Writes the state at the buffer's position; false (nothing written) without
// such a buffer, when a room has a physics world or the buffer cannot take it.
bool Command_SaveGame(int buffer);
// The state written whole to the named save-area file; an existing file is
// replaced only by a complete save.
bool Command_SaveGame(const char* name);
// Queues the buffer (the caller keeps owning it).
bool Command_LoadGame(int buffer);
// Reads the file (save area, else bundle) into a new buffer and queues it,
// unless a file load is queued already.
bool Command_LoadGame(const char* name);
// The run globals of a saved game, from the version to automatic drawing;
// false, reading nothing more, for another version or a damaged block.
bool GlobalState_DeSerialise(IBuffer* buffer);
// Applies a queued load: true when it was applied. A damaged or cut saved
// game is refused whole and the running game stays as it was.
bool Check_LoadGameState();
