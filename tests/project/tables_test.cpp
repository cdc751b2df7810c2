// The reference tables the runner binds by name, and the game data the build
// writes for them: every name in its place, every record bound after load,
// every event and script of the data running its compiled function.
#include <cstring>
#include <sstream>

#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Layer.h"
#include "calculator_fixture.h"

namespace calculator_test {
namespace {

// Splits on whitespace, so a table can be written as adjacent string literals. The compiler joins
// those with nothing between them, so each continued line must end in a space or two names fuse
// into one.
std::vector<std::string> Words(const std::string& text)
{
    std::istringstream in(text);
    // The empty braces make a default istream_iterator, which is the end-of-stream marker, so the
    // range runs until no word is left. Blank text gives an empty vector.
    return std::vector<std::string>(std::istream_iterator<std::string>(in), {});
}

// Compared element by element with g_Vars, so position matters as much as spelling. The first 164
// names are the project's own, twelve of them script names; the ten on the last line are engine
// built-ins, which the binding test looks up by name.
const std::vector<std::string> kVariables = Words(
    "a1 a123 a2 a3 av B B_b b_d b_dosage back bar_depth base blue c_array c1 c2 c3 cc1 cc2 cc3 cel clear col "
    "col_array col_array1 colour count ct1 ct2 ct3 curr current d d_tol_constant dadjust diss done done_b dosage drug "
    "drugs_max ds ds_grid effect enter ext_height ext_len extend file filled g G G_b g_c green grid_width gridsize "
    "gridsx gridsx_store gridsy gs gsd gsizex h h_zero hour hr24 ii indicator init inst length line_c lines list "
    "loaded lock m margin max_list mem menu_width mgs mgsy mini_base minig_x minig_y minigridsize minis_x minis_y "
    "mull name next null p p_tol_constant padjust page pc peak_height peak_percentage peaked pl preset psych R R_b "
    "red s_tol_constant sadjust same scr_calc scr_colour scr_delete scr_draw_ds scr_drug scr_globals scr_grid "
    "scr_load scr_read scr_read_const scr_save scr_sum select startx starty stats stim sum synergy synergymax t T "
    "T0 T1 T10 T11 T12 T13 T14 T15 T16 T17 T18 T19 T2 T20 T21 T22 T23 T3 T4 T5 T6 T7 T8 T9 test tolerance unit "
    "written xx yy zoom_hr "
    "working_directory room_width room_height alarm id mouse_x mouse_y undefined x y");

const std::vector<std::string> kFunctions = Words(
    "instance_create_layer file_exists file_delete file_text_open_write file_text_write_real file_text_writeln "
    "file_text_close ds_grid_width ds_grid_height draw_text file_text_open_read file_text_readln file_text_read_real "
    "file_text_read_string array_create mean ds_grid_clear @@NewHVLArray@@ ds_grid_get_max ds_grid_value_y "
    "ds_grid_set_region point_in_rectangle mouse_check_button_pressed string draw_text_transformed url_open frac "
    "floor lerp clamp draw_line_width keyboard_check_pressed mouse_check_button_released round "
    "file_text_write_string instance_create_depth ini_open ini_read_string ini_close file_text_eof");

// A script's position here fixes its place in g_HVLFuncs: position k has its initialiser at 2k and
// its body at 2k + 1. For example, scr_drug at position 1 has entries 2 and 3. Reordering this
// list breaks every index computed from it.
const std::vector<std::string> kScripts = Words(
    "scr_sum scr_drug scr_save scr_draw_ds scr_colour scr_read_const scr_load scr_read scr_globals scr_calc scr_grid "
    "scr_delete");

// Object, then its events as (type, sub-number, compiled function).
struct ObjectEvents {
    const char* object;
    // Kept in the order of the compiled table, since the first test appends these names as they
    // stand.
    std::vector<std::tuple<int, int, std::string>> events;
};
// An object's position is also its runtime index, which the binding test checks with Object_Find,
// so new objects must be added in the order the data numbers them.
const std::vector<ObjectEvents> kObjects = {
    {"obj_grid",
     {{0, 0, "hvl_Object_obj_grid_Create_0"},
      {2, 0, "hvl_Object_obj_grid_Alarm_0"},
      {2, 1, "hvl_Object_obj_grid_Alarm_1"},
      {2, 2, "hvl_Object_obj_grid_Alarm_2"},
      {2, 3, "hvl_Object_obj_grid_Alarm_3"},
      {2, 4, "hvl_Object_obj_grid_Alarm_4"},
      {2, 5, "hvl_Object_obj_grid_Alarm_5"},
      {8, 0, "hvl_Object_obj_grid_Draw_0"},
      {8, 73, "hvl_Object_obj_grid_Draw_73"},
      {9, 1, "hvl_Object_obj_grid_KeyPress_1"}}},
    {"obj_end", {{0, 0, "hvl_Object_obj_end_Create_0"}, {8, 64, "hvl_Object_obj_end_Draw_64"}}},
    {"obj_drug",
     {{0, 0, "hvl_Object_obj_drug_Create_0"},
      {2, 0, "hvl_Object_obj_drug_Alarm_0"},
      {3, 0, "hvl_Object_obj_drug_Step_0"},
      {8, 73, "hvl_Object_obj_drug_Draw_73"},
      {12, 0, "hvl_Object_obj_drug_CleanUp_0"}}},
    {"obj_file", {{0, 0, "hvl_Object_obj_file_Create_0"}}},
    {"obj_start", {{0, 0, "hvl_Object_obj_start_Create_0"}, {8, 64, "hvl_Object_obj_start_Draw_64"}}},
};

// Uses plain TEST rather than the fixture, so the tables and the InitLLVM output are examined
// without the fixture's setup. Only names and counts are compared here; ids are checked in the
// next test.
TEST(ProjectTables, HoldTheNamesInTheirOrder)
{
    std::vector<std::string> variables;
    // The table ends with a null pointer, not a count, so this collects the built-ins too.
    for (ZTVAR** v = g_Vars; *v != nullptr; ++v) variables.push_back((*v)->pName);
    EXPECT_EQ(variables, kVariables);
    std::vector<std::string> functions;
    for (ZTVAR** f = g_Funcs; *f != nullptr; ++f) functions.push_back((*f)->pName);
    EXPECT_EQ(functions, kFunctions);

    // Each script's initialiser, then the script; then the object events.
    std::vector<std::string> compiled;
    for (const std::string& script : kScripts) {
        compiled.push_back("hvl_GlobalScript_" + script);
        compiled.push_back("hvl_Script_" + script);
    }
    for (const ObjectEvents& object : kObjects)
        for (const auto& event : object.events) compiled.push_back(std::get<2>(event));
    // Checks the expected list itself: 12 scripts times 2 entries, plus 10 + 2 + 5 + 1 + 2 object
    // events, is 44.
    ASSERT_EQ(compiled.size(), 44u);
    std::vector<std::string> table;
    for (int i = 0; i < project::kCompiledCount; ++i) {
        table.push_back(g_HVLFuncs[i].pName);
        // Entries 0 to 23 are the twelve initialiser and script pairs, which carry a script
        // record. The twenty object events after them must have a null pScript.
        const bool script = i < 24;
        EXPECT_EQ(g_HVLFuncs[i].pScript != nullptr, script) << i;
        if (script) {
            EXPECT_STREQ(g_HVLFuncs[i].pScript->pName, g_HVLFuncs[i].pName);
        }
    }
    EXPECT_EQ(table, compiled);

    SLLVMVars vars{};
    InitLLVM(&vars);
    EXPECT_EQ(vars.pGameData, nullptr);
    // Pins the exact byte size of the game data, so a change to the data that alters its size
    // means updating this number.
    EXPECT_EQ(vars.nGameDataLength, 15484u);
    // Leaves out the ten built-ins, although g_Vars lists them after the project's names.
    EXPECT_EQ(vars.nGlobalVarCount, 164);
    EXPECT_EQ(vars.nInstanceVarCount, 164);
    EXPECT_EQ(vars.nFunctions, 44);
    EXPECT_EQ(vars.pCompiledFunctions, g_HVLFuncs);
    EXPECT_EQ(vars.ppStackTraceHead, &SZTStackTrace::s_pStart);
}

TEST_F(CalculatorTest, TheGameDataBindsEveryRecordAndRunsEachFunctionForItsEntry)
{
    for (int i = 0; i < project::kVariableCount; ++i) EXPECT_GE(g_Vars[i]->id, VARIABLE_ID_INSTANCE_BASE) << g_Vars[i]->pName;
    // From kVariableCount on, the entries are built-ins, whose id must equal the one the engine's
    // own lookup gives for that name.
    for (int i = project::kVariableCount; g_Vars[i] != nullptr; ++i)
        EXPECT_EQ(g_Vars[i]->id, Variable_BuiltIn_Find(g_Vars[i]->pName)) << g_Vars[i]->pName;
    for (ZTVAR** f = g_Funcs; *f != nullptr; ++f) {
        // An assertion, because the id indexes the_functions on the next line.
        ASSERT_TRUE(Code_Function_IsBuiltin((*f)->id)) << (*f)->pName;
        EXPECT_STREQ(the_functions[(*f)->id].f_name, (*f)->pName);
    }

    // Every script of the data runs its own compiled function.
    for (const std::string& script : kScripts) {
        const int id = Script_Find_Id(script.c_str());
        ASSERT_GE(id, FUNCTION_ID_SCRIPT_BASE) << script;
        // The loop variable is a reference into the vector, so its address minus data() is the
        // script's position; a copy would break this. The step of 2 skips the initialisers between
        // script bodies.
        const ZTHVLFuncs* record = Code_CompiledRecord(project::kScript_scr_sum + 2 * static_cast<int>(&script - kScripts.data()));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->pScript->id, id) << script;
    }

    // The global scripts are the twelve initialisers, in table order.
    ASSERT_EQ(g_numGlobalScripts, 12);
    // Initialisers sit at the even slots of the compiled table: 0, 2, 4 and so on up to 22.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(g_pGlobalScripts[i], 2 * i);

    for (size_t index = 0; index < kObjects.size(); ++index) {
        const ObjectEvents& object = kObjects[index];
        ASSERT_TRUE(Object_Exists(static_cast<int>(index)));
        EXPECT_EQ(Object_Find(object.object), static_cast<int>(index));
        for (const auto& [type, sub, function] : object.events) {
            int owner = -1;
            // Looks the event up by object index, type and sub-number. The assertions below check
            // each pointer in turn before the chain is followed to the compiled function's name.
            CEvent* event = Find_Event(static_cast<int>(index), type, sub, owner);
            ASSERT_NE(event, nullptr) << object.object << " " << type << "," << sub;
            ASSERT_NE(event->m_pCode, nullptr);
            ASSERT_NE(event->m_pCode->m_pFunc, nullptr);
            EXPECT_EQ(event->m_pCode->m_pFunc->pName, function);
        }
    }
    // obj_drug has no event beyond its five (no Destroy: Clean Up takes its curve off).
    int owner = -1;
    EXPECT_EQ(Find_Event(project::obj_drug, 1, 0, owner), nullptr);
}

TEST_F(CalculatorTest, EachGlobalScriptHoldsAMethodThatRunsItsScriptOnTheGlobalObject)
{
    for (const std::string& script : kScripts) {
        const RValue* value = g_pGlobal->FindValue(script.c_str());
        ASSERT_NE(value, nullptr) << script;
        // The value's kind is checked before pObj is read, and the object's kind before the
        // downcast, since static_cast does no check of its own.
        ASSERT_EQ(value->kind, VALUE_OBJECT) << script;
        ASSERT_EQ(value->pObj->m_kind, OBJECT_KIND_SCRIPTREF) << script;
        auto* method = static_cast<CScriptRef*>(value->pObj);
        EXPECT_EQ(method->m_compiled, g_HVLFuncs[project::kScript_scr_sum + 2 * (&script - kScripts.data())].pFunc);
        EXPECT_EQ(method->m_boundSelf.pObj, g_pGlobal);
    }

    // Calling the bound scr_globals sets the globals on the global object.
    const RValue* method = g_pGlobal->FindValue("scr_globals");
    ZTRValue result;
    // Self and other are both null, so the global object can only come from the method's own bound
    // self.
    ZTHVL_CallMethod(nullptr, nullptr, result, 0, *static_cast<const ZTRValue*>(method), nullptr);
    EXPECT_EQ(RealOf(Global(g_VAR_drugs_max)), 30.0);
    EXPECT_EQ(result.kind, VALUE_UNDEFINED);
    // The stack trace head and the context stack must be back at empty after the call, which shows
    // that the call popped whatever it pushed.
    EXPECT_EQ(SZTStackTrace::s_pStart, nullptr);
    EXPECT_EQ(g_ContextStackTop, 0);
}

// Little-endian reads of the loaded image by file offset.
uint32_t Word(const std::vector<uint8_t>& image, size_t at)
{
    // Each byte is widened to uint32_t before shifting, so a high top byte cannot overflow a
    // signed int. Bytes 7C 3C 00 00 read as 0x3C7C, or 15484. A read past the end gives 0.
    return at + 4 <= image.size() ? uint32_t(image[at]) | uint32_t(image[at + 1]) << 8 | uint32_t(image[at + 2]) << 16 |
                                        uint32_t(image[at + 3]) << 24
                                  : 0;
}
int16_t Half(const std::vector<uint8_t>& image, size_t at)
{
    // The result is signed, so FF FF reads as -1; callers wanting an unsigned value must cast it
    // back.
    return at + 2 <= image.size() ? static_cast<int16_t>(image[at] | image[at + 1] << 8) : 0;
}
std::string TextAt(const std::vector<uint8_t>& image, size_t at)
{
    // Reads up to the zero byte or the end of the image, so an offset outside the image yields an
    // empty string.
    std::string text;
    while (at < image.size() && image[at] != 0) text += static_cast<char>(image[at++]);
    return text;
}
// The data offset of the first chunk of that tag, 0 when there is none.
size_t ChunkData(const std::vector<uint8_t>& image, const char* tag)
{
    // Starts past the 8-byte outer header. A chunk is a 4-byte tag, a 4-byte length and then its
    // data, and the length excludes those 8 bytes: a chunk at 8 with length 100 puts the next at
    // 116. Data therefore never starts below 16, which leaves 0 free to mean not found.
    for (size_t at = 8; at + 8 <= image.size(); at += 8 + Word(image, at + 4))
        if (std::memcmp(&image[at], tag, 4) == 0) return at + 8;
    return 0;
}

TEST_F(CalculatorTest, TheGameDataHoldsTheRoomTheWindowAndTheFont)
{
    CRoom* room = Room_Data(0);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room->m_width, 1800);
    EXPECT_EQ(room->m_height, 1000);
    CLayer* layer = CLayerManager::GetLayerFromID(room, 0);
    ASSERT_NE(layer, nullptr);
    EXPECT_STREQ(layer->m_pName, "Instances");
    EXPECT_EQ(g_InitialScreenSizeX, 1800);
    EXPECT_EQ(g_InitialScreenSizeY, 1000);
    EXPECT_FALSE(g_fCopyOnWriteEnabled);

    // Font 0, rasterised at build time onto a page of its own.
    const size_t fonts = ChunkData(m_image, "FONT");
    ASSERT_NE(fonts, 0u);
    ASSERT_EQ(Word(m_image, fonts), 1u);
    // The chunk holds a count followed by offsets, each measured from the start of the image, so
    // they go straight back into Word and TextAt.
    const size_t record = Word(m_image, fonts + 4);
    EXPECT_EQ(TextAt(m_image, Word(m_image, record)), "fnt_main");
    EXPECT_EQ(TextAt(m_image, Word(m_image, record + 4)), "DejaVu Sans");
    EXPECT_EQ(Word(m_image, record + 20) & 0xFFFF, 32u);
    EXPECT_EQ(Word(m_image, record + 24), 127u);
    const size_t page = Word(m_image, record + 28);
    const size_t pages = ChunkData(m_image, "TPAG");
    ASSERT_GT(page, pages);
    const int sheetWidth = Half(m_image, page + 4);
    const int sheetHeight = Half(m_image, page + 6);
    const uint32_t glyphs = Word(m_image, record + 48);
    ASSERT_EQ(glyphs, 96u);  // 32 to 126 and the box drawn for missing characters
    // Below any character code, so the first glyph passes; after that codes must strictly rise,
    // which also rules out duplicates.
    int previous = -1;
    for (uint32_t g = 0; g < glyphs; ++g) {
        // The glyph offsets are 4 bytes each and follow the count at record + 48, so glyph 2 is
        // found through record + 60.
        const size_t glyph = Word(m_image, record + 52 + 4 * g);
        const int code = static_cast<uint16_t>(Half(m_image, glyph));
        const int x = Half(m_image, glyph + 2), y = Half(m_image, glyph + 4);
        const int w = Half(m_image, glyph + 6), h = Half(m_image, glyph + 8);
        EXPECT_GT(code, previous);
        previous = code;
        // The drawn quad takes one texel on each side of the image.
        EXPECT_TRUE(x >= 1 && y >= 1 && x + w + 1 <= sheetWidth && y + h + 1 <= sheetHeight) << code;
        EXPECT_GT(Half(m_image, glyph + 10), 0) << code;  // every character advances
    }
    // Codes ascend, so the last one seen is the highest: the box for missing characters.
    EXPECT_EQ(previous, 0x25AF);
}

}  // namespace
}  // namespace calculator_test
