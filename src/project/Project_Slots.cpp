// The five save slots "1.txt" to "5.txt": a count line, then one line per
// entry (drug, hour, dosage, tolerance). scr_save writes the entries of the
// entry list, scr_load replaces every entry by the slot's.
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Function/Function_DS_Grid.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_File.h"
#include "project/Project_Code.h"
#include "Files/Function/Function_Instance.h"

namespace project {

// The entry whose id a list cell holds, when it is still alive.
CInstance* LiveEntry(const ZTRValue& cell)
{
    int id = -1;
    switch (cell.kind & MASK_KIND_RVALUE) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF:
        id = INT32_RValue(&cell);
        break;
    default:
        return nullptr;
    }
    if (id < 0) return nullptr;
    CInstance* entry = CInstance::ms_ID2Instance.Find(id);
    if (entry == nullptr || !entry->IsFoundById() || entry->m_ObjectIndex != obj_drug) return nullptr;
    return entry;
}

}  // namespace project

namespace {

using namespace project;

constexpr const char* kSlotNames[] = {"1.txt", "2.txt", "3.txt", "4.txt", "5.txt"};
// Written first and renamed over the slot, so a failed write never costs the old file.
constexpr const char* kSlotTemporaries[] = {"1.txt.tmp", "2.txt.tmp", "3.txt.tmp", "4.txt.tmp", "5.txt.tmp"};

// Rows of the entry list, which the save walks.
constexpr int kListRows = 21;
// A count that a hand-edited slot may make as large as it likes: past this
// many entries the screen is no longer usable, so the rest are not made.
constexpr int kMaxLoadedEntries = 1000;

void Save(CInstance* self, CInstance* other, int slot)
{
    const char* name = kSlotNames[slot];
    const char* temporary = kSlotTemporaries[slot];

    // Rows without a live entry (freed, or never taken) are passed over, and
    // the count says how many lines follow.
    std::vector<CInstance*> entries;
    const int list = Var(self, g_VAR_list);
    for (int row = 0; row < kListRows; ++row) {
        ZTRValue cell;
        ZTHVL_ds_grid_get(cell, list, 4, row);
        if (CInstance* entry = LiveEntry(cell)) entries.push_back(entry);
    }

    const ZTRValue handle = Builtin(self, other, g_FUNC_file_text_open_write,
                                    {BuiltIn(self, g_VAR_working_directory) + Text(temporary)});
    TextFileGuard guard(self, other, handle);
    Builtin(self, other, g_FUNC_file_text_write_real, {handle, ZTRValue(static_cast<int>(entries.size()))});
    Builtin(self, other, g_FUNC_file_text_writeln, {handle});
    for (CInstance* entry : entries) {
        for (const ZTVAR* field : {&g_VAR_drug, &g_VAR_hour, &g_VAR_dosage, &g_VAR_tolerance})
            Builtin(self, other, g_FUNC_file_text_write_real, {handle, Var(entry, *field)});
        Builtin(self, other, g_FUNC_file_text_writeln, {handle});
    }
    guard.Closed();
    const bool written = ZTHVL_file_text_close(handle);
    if (written && ZTHVL_file_rename(temporary, name)) return;
    // Unwritten (a full or read-only save folder) or not renamed alike.
    rel_csol->Output("%s: the saved entries could not replace the slot; it keeps its earlier entries\n", name);
    Builtin(self, other, g_FUNC_file_delete, {Text(temporary)});
}

void Load(CInstance* self, CInstance* other, int slot)
{
    const char* name = kSlotNames[slot];
    const ZTRValue handle =
        Builtin(self, other, g_FUNC_file_text_open_read, {BuiltIn(self, g_VAR_working_directory) + Text(name)});
    TextFileGuard guard(self, other, handle);
    ZTRValue count = Builtin(self, other, g_FUNC_file_text_read_real, {handle});
    {
        ZTRValue target(obj_drug);
        ZTRValue* args[] = {&target};
        ZTHVL_instance_destroy(self, other, 1, args);
    }
    // Entries past the 21 rows of the list are made all the same; they keep no row.
    if (count > kMaxLoadedEntries) {
        rel_csol->Output("%s: the slot counts %g entries; only the first %d are loaded\n", name, REAL_RValue(&count),
                         kMaxLoadedEntries);
        count = kMaxLoadedEntries;
    }
    if (count > 0) {
        // Every entry is made as it was written, even one the screen cannot
        // show (a hand-edited hour outside the day, a substance that names no
        // profile): it shows nothing, and the next save keeps it.
        for (ZTRValue i(0); i < count; i += 1) {
            for (const ZTVAR* field : {&g_VAR_drug, &g_VAR_hour, &g_VAR_dosage, &g_VAR_tolerance})
                Store(self, *field, Builtin(self, other, g_FUNC_file_text_read_real, {handle}));
            ZTRValue drug = Var(self, g_VAR_drug);
            ZTRValue dosage = Var(self, g_VAR_dosage);
            ZTRValue hour = Var(self, g_VAR_hour);
            ZTRValue tolerance = Var(self, g_VAR_tolerance);
            ZTRValue written(1);
            ZTRValue* args[] = {&drug, &dosage, &hour, &tolerance, &written};
            ZTRValue ignored;
            hvl_Script_scr_drug(self, other, ignored, 5, args);
            SetGlobal(g_VAR_select, 1);
        }
    } else {
        SetGlobal(g_VAR_select, 1);
    }
    Builtin(self, other, g_FUNC_file_text_close, {handle});
    guard.Closed();
}

// Both scripts compare their argument with each slot number in turn, so any
// other value, or none, does nothing.
template <typename Action>
ZTRValue& OnSlot(CInstance* self, const char* name, ZTRValue& result, int argc, ZTRValue** args, Action action)
{
    Frame frame(self, name);
    MakeUndefined(result);
    frame.Line(1);
    const ZTRValue slot = Argument(argc, args, 0);
    for (int n = 1; n <= 5; ++n) {
        frame.Line(n + 1);
        if (slot == n) action(n - 1);
    }
    return result;
}

}  // namespace

ZTRValue& hvl_Script_scr_save(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    return OnSlot(self, "hvl_Script_scr_save", result, argc, args, [&](int slot) { Save(self, other, slot); });
}

ZTRValue& hvl_Script_scr_load(CInstance* self, CInstance* other, ZTRValue& result, int argc, ZTRValue** args)
{
    return OnSlot(self, "hvl_Script_scr_load", result, argc, args, [&](int slot) {
        if (Builtin(self, other, g_FUNC_file_exists, {Text(kSlotNames[slot])})) Load(self, other, slot);
    });
}

ZTRValue& hvl_Script_scr_delete(CInstance* self, CInstance*, ZTRValue& result, int, ZTRValue**)
{
    Frame frame(self, "hvl_Script_scr_delete");
    MakeUndefined(result);
    return result;
}
