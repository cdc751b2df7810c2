// The calculator loaded as the program loads it: the built game data read by
// the runner's readers with the project's tables handed over and bound, the
// global scripts run, and a save folder of its own for every test.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Files/Code/Code_Call.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_LLVM.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RefString.h"
#include "Files/Code/ZTRValue.h"
#include "Files/Function/Function_DS_Grid.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_File.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_With.h"
#include "Files/Instance/ScriptRef.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Main.h"
#include "Platform/MemoryManager.h"
#include "object-model/Javascript_Object.h"
#include "project/Project_Code.h"
#include "project/Project_Tables.h"
#include "support/collector.h"
#include "support/file_roots.h"
#include "support/temp_folder.h"

extern int New_Room;

namespace calculator_test {

struct ProgramEnded : std::runtime_error {
    int status;
    explicit ProgramEnded(int s) : std::runtime_error("program ended"), status(s) {}
};
inline void ThrowOnEnd(int status) { throw ProgramEnded(status); }

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::string TextOf(const RValue& value)
{
    if ((value.kind & MASK_KIND_RVALUE) != VALUE_STRING || value.pRefString == nullptr) return "<not a string>";
    return value.pRefString->get() != nullptr ? value.pRefString->get() : "";
}

// A profile file as written by the start, with two edits a user may make:
// the placeholder profiles after the twelve presets removed, and profile 1's
// colour set to 12, outside the colour table.
inline std::string EditedProfiles(const std::string& written)
{
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < written.size(); at = end + 2) {
        end = written.find("\r\n", at);
        if (end == std::string::npos) end = written.size();
        lines.push_back(written.substr(at, end - at));
    }
    lines.resize(7 + 12 * 7);
    lines[7 * 1 + 1] = "12 ";
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// A real value, or NaN standing for "no real here".
inline double RealOf(const RValue& value) { return value.kind == VALUE_REAL ? value.val : std::nan(""); }

class CalculatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_support::ResetCollector();
        m_savedEnd = g_pZTEndProgram;
        g_pZTEndProgram = ThrowOnEnd;
        g_fNoErrorWindow = true;
        g_fSuppressErrors = false;
        Code_Error_Occured = false;
        INITIALIZE_Variable_BuiltIn();
        FINALIZE_Code_Function();

        m_image = ReadBytes(PELLARY_GAME_DATA);
        ASSERT_FALSE(m_image.empty()) << PELLARY_GAME_DATA;
        // As the runner's load does: the project hands its tables over first.
        g_pLLVMVars = static_cast<SLLVMVars*>(MemoryManager::Alloc(sizeof(SLLVMVars), __FILE__, __LINE__, true));
        InitLLVM(g_pLLVMVars);
        g_fZTC = true;
        g_nZTCode = g_pLLVMVars->nFunctions;
        g_ppZTStackTrace = g_pLLVMVars->ppStackTraceHead;

        uint8_t* image = m_image.data();
        const auto size = static_cast<uint32_t>(m_image.size());
        ASSERT_TRUE(GetResolution(image, size));
        ASSERT_TRUE(LoadGameData(image, size));
        m_loaded = true;
        Variable_Global_Init();
        ASSERT_TRUE(Script_Prepare());
        ASSERT_TRUE(Object_Prepare());
        m_roots = std::make_unique<FileRoots>(m_folder / "bundle", m_folder / "save");
        // The game's room stands in for the running room without being
        // started: its layer 0 takes the entries that scripts create.
        m_room = Room_Data(0);
        ASSERT_NE(m_room, nullptr);
        Run_Room = m_room;
        g_pRunRoomInstances = m_room;
        New_Room = -1;
    }

    void TearDown() override
    {
        project::ForgetDefaultTexts();
        m_roots.reset();
        FINALIZE_Function_File();
        FreeAllDataStructures();
        ClearHandledContainer();
        // The instances go with the instance class below, not with the room.
        // The rooms go while the entries their layers hold still exist, and
        // while the image that names those layers does.
        if (m_room != nullptr) {
            m_room->m_Active.m_pFirst = m_room->m_Active.m_pLast = nullptr;
            m_room->m_Active.m_Count = 0;
        }
        if (m_loaded) Room_Free();
        Run_Room = nullptr;
        g_pRunRoomInstances = nullptr;
        FINALIZE_Instance_Class();
        g_InstanceChangeArray.Clear();
        g_InstanceActivateDeactive.Clear();
        g_InstanceChangeDepth.Clear();
        if (m_loaded) {
            FINALIZE_Object_Main();
            Script_Free();
            Code_FreeEntries();
            FINALIZE_Runner_Form();
        }
        PopContextStack(g_ContextStackTop);
        // Nothing collects here: holders go before the arrays they hold, and
        // an array goes only once nothing holds it (curves sum into arrays of arrays).
        for (int i = 0; i < g_slotObjects.m_capacity; ++i) {
            ZTObjectBase* object = g_slotObjects.m_slots[i];
            if (object != nullptr && object->m_kind != OBJECT_KIND_ARRAY) ZTObjectBase::Free(object, true);
        }
        for (bool freed = true; freed;) {
            freed = false;
            for (int i = 0; i < g_slotObjects.m_capacity; ++i) {
                auto* array = static_cast<RefDynamicArrayOfRValue*>(g_slotObjects.m_slots[i]);
                if (array == nullptr || array->m_refCount > 0) continue;
                ZTObjectBase::Free(array, true);
                freed = true;
            }
        }
        test_support::FreeLeftoverObjects();
        // The global object and the shared prototypes went with the objects.
        g_pGlobal = nullptr;
        FreeAllObjects();
        g_pInstancePrototype = nullptr;
        g_pHVLPrototype = nullptr;
        FINALIZE_Code_Function();
        g_fZTC = false;
        g_nZTCode = 0;
        g_ppZTStackTrace = nullptr;
        g_CurrentArrayOwner = nullptr;
        g_pZTEndProgram = m_savedEnd;
    }

    // An instance of one of the project's objects, in the id table, with no event run.
    CInstance* Make(int object)
    {
        // Ids come from the room, which also numbers what scripts create.
        const int id = Room_Get_maxid() + 1;
        Room_Set_maxid(id);
        CInstance* instance = CInstance::Alloc(0.0f, 0.0f, id, object, true);
        instance->SetID(id, true);
        m_room->m_Active.Add(instance);
        return instance;
    }

    static ZTRValue Call(PFUNC_ZTScript script, CInstance* self, std::vector<ZTRValue> arguments = {})
    {
        std::vector<ZTRValue*> pointers;
        for (ZTRValue& argument : arguments) pointers.push_back(&argument);
        ZTRValue result;
        script(self, self, result, static_cast<int>(pointers.size()), pointers.data());
        return result;
    }

    static ZTRValue Builtin(const ZTVAR& func, std::initializer_list<ZTRValue> args = {})
    {
        return project::Builtin(nullptr, nullptr, func, args);
    }
    // The handle the next open takes: 1 while no text file is left open.
    static double NextTextHandle()
    {
        const ZTRValue handle = Builtin(g_FUNC_file_text_open_write, {project::Text("handle-probe.txt")});
        Builtin(g_FUNC_file_text_close, {handle});
        return RealOf(handle);
    }
    static ZTRValue& Var(CInstance* self, const ZTVAR& var) { return project::Var(self, var); }
    static ZTRValue& Global(const ZTVAR& var) { return project::Global(var); }
    static void SetGlobal(const ZTVAR& var, double value) { project::SetGlobal(var, value); }

    // The project's start values, as its start-up object sets them.
    void StartValues()
    {
        CInstance* starter = Make(project::obj_file);
        Call(hvl_Script_scr_globals, starter);
    }

    // A first start: obj_file's Create event, run as the room runs it.
    CInstance* FirstStart()
    {
        CInstance* starter = Make(project::obj_file);
        Perform_Event(starter, starter, EVENT_CREATE, 0);
        return starter;
    }

    // The effect grid (96 x 48 cells of seven zeros) and the empty entry
    // list, as the grid screen makes them.
    void MakeGrids()
    {
        SetGlobal(g_VAR_gridsx, 96);
        SetGlobal(g_VAR_gridsy, 48);
        m_grid = ZTHVL_ds_grid_create(96, 48);
        for (int x = 0; x < 96; ++x)
            for (int y = 0; y < 48; ++y)
                ZTHVL_ds_grid_set(m_grid, x, y,
                                  project::Builtin(nullptr, nullptr, g_FUNC_array_create, {ZTRValue(7), ZTRValue(0)}));
        SetGlobal(g_VAR_ds_grid, m_grid);
        m_list = ZTHVL_ds_grid_create(6, 21);
        for (int x = 0; x < 6; ++x)
            for (int y = 0; y < 21; ++y) ZTHVL_ds_grid_set(m_list, x, y, ZTRValue(-1));
        SetGlobal(g_VAR_list, m_list);
    }

    // The seven fields of an effect-grid cell.
    std::vector<double> Cell(int x, int y) const
    {
        ZTRValue cell;
        ZTHVL_ds_grid_get(cell, m_grid, x, y);
        std::vector<double> fields;
        for (int i = 0; i < 7; ++i) fields.push_back(RealOf(*cell[i]));
        return fields;
    }
    double ListCell(int x, int y) const
    {
        ZTRValue cell;
        ZTHVL_ds_grid_get(cell, m_list, x, y);
        return cell.kind == VALUE_REF ? static_cast<double>(static_cast<int32_t>(cell.v64)) : RealOf(cell);
    }

    std::string SavePath(const std::string& name) const { return m_folder / ("save/" + name); }
    void WriteSave(const std::string& name, const std::string& bytes) const { m_folder.Write("save/" + name, bytes); }
    std::string ReadSave(const std::string& name) const { return m_folder.Read("save/" + name); }

    TempFolder m_folder;
    std::unique_ptr<FileRoots> m_roots;
    std::vector<uint8_t> m_image;
    bool m_loaded = false;
    CRoom* m_room = nullptr;
    int m_grid = -1;
    int m_list = -1;
    void (*m_savedEnd)(int) = nullptr;
};

}  // namespace calculator_test
