/*
 * Turns names given by scripts into paths in the save area or the bundle, and reads such files
 * whole, trying the save area first.
 */
#include "Files/Support/Support_Files.h"

#include "Files/IO/LoadSave.h"

bool Support_ConfinedPath(const char* name, char* out, size_t capacity, bool forSave)
{
    if (out == nullptr || capacity == 0) return false;
    // Written before the name check, so a null or empty name also leaves an empty string behind.
    out[0] = '\0';
    if (name == nullptr || name[0] == '\0') return false;
    const int room = capacity > LOADSAVE_PATH_CAPACITY ? LOADSAVE_PATH_CAPACITY : static_cast<int>(capacity);
    if (forSave)
        LoadSave::_GetSaveFileName(out, room, name);
    else
        LoadSave::_GetBundleFileName(out, room, name);
    return out[0] != '\0';
}

uint8_t* Support_ReadScriptFile(const char* name, int64_t* length)
{
    int read = 0;
    char* block = nullptr;
    if (LoadSave::SaveFileExists(name))
        block = LoadSave::ReadSaveFile(name, &read);
    else if (LoadSave::BundleFileExists(name))
        block = LoadSave::ReadBundleFile(name, &read);
    // On failure *length keeps whatever the caller had in it, so test the returned pointer, not
    // the length.
    if (block != nullptr && length != nullptr) *length = read;
    return reinterpret_cast<uint8_t*>(block);
}
