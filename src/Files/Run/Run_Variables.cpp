// Global built-in variables: script arguments, constants, the room and its
// backgrounds and views, score, lives and health, game identity and folders,
// input, the clock, the running event and the last error; and their
// registration after the per-instance ones.
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <type_traits>

#include "Files/Base/Common.h"
#include "Files/Base/Text_Encoding.h"
#include "Files/Code/Code_Arguments.h"
#include "Files/Code/Code_Entry.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Background/Background_Main.h"
#include "Files/Debug/GraphicsPerf.h"
#include "Files/Font/Font_Class.h"
#include "Files/Function/Function_Date.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Main.h"
#include "Files/Instance/Instance_Commands.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Global.h"
#include "Files/Run/Run_Loop.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sound/AudioBus.h"
#include "Files/Sound/AudioMixer.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Support/Mac/Support_FileM.h"
#include "Files/Support/Support_Various.h"
#include "Files/Time/Timing.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Run/Run_Variables.h"
#include "macos/Mac_Paths.h"

namespace {

// Gives scripts their global built-in variables, each as a getter and, where writing is allowed, a
// setter that share one signature. The table near the end ties the names to these functions, and
// InitGlobalVariables registers it. Getters put a value into the result they are given; setters
// convert the script's value and store it in the engine's globals, the running room or the input
// state. The functions here return true even after reporting an error. Many depend on Run_Room,
// which may be null, so they test it on every access instead of keeping a pointer.
constexpr int kOtherNoMoreLives = 6;
constexpr int kOtherNoMoreHealth = 9;
// What instance_id reads when there is no instance at the index.
constexpr int kNoone = -4;

// Getters return this call's result as their own, which keeps most of them to one line.
inline bool Real(RValue* out, double value) { return BuiltIn_Real(out, value); }

inline bool Text(RValue* out, const char* text)
{
    // Null text becomes an empty string, so the callers can pass names and captions that were
    // never set.
    ZTCreateString(out, text != nullptr ? text : "");
    return true;
}

inline double Number(const RValue* value) { return REAL_RValue(value); }

inline int32_t RoundedInt(double value) { return BuiltIn_RoundedInt(value); }

// Rounds first, with halves going to the even number under the default mode: 0.5 becomes 0 and is
// false, 0.6 becomes 1 and is true. Negative values and NaN are false.
inline bool AboveZero(const RValue* value) { return std::nearbyint(Number(value)) > 0.0; }

// A string value's text; null for other kinds.
inline const char* StringOf(const RValue* value)
{
    // The mask strips the other bits from the kind before it is compared. A missing string object
    // counts as no string, while a string object without text reads as empty, and callers treat
    // the two differently.
    if ((value->kind & MASK_KIND_RVALUE) != VALUE_STRING || value->pRefString == nullptr) return nullptr;
    const char* text = value->pRefString->get();
    return text != nullptr ? text : "";
}

// An index outside 0-7 selects background or view 0.
inline int Slot(int index) { return index >= 0 && index < 8 ? index : 0; }

// Copies of a script's text for a caption: null for a value that is no string.
void ReplaceCaption(char*& caption, const RValue* value)
{
    // The caption owns its text, so the old copy is freed before the pointer is replaced.
    ZTFree(caption);
    const char* text = StringOf(value);
    caption = text != nullptr ? ZTStrDup(text) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Script arguments. Writes stay inside the running call's own arguments: a
// slot past the count belongs to whoever lies beyond it.

bool GV_ArgumentRelative(CInstance*, int, RValue* out) { return Real(out, Argument_Relative); }

bool GV_Argument(CInstance*, int index, RValue* out)
{
    // Only arguments that were really passed can be read. After the error the result is left as it
    // was.
    if (index < 0 || index >= g_ArgumentCount || Argument == nullptr) {
        ZTError("illegal access of argument, argument is not provided to script");
        return true;
    }
    FREE_RValue(out);
    COPY_RValue(out, &Argument[index]);
    return true;
}

bool SV_Argument(CInstance*, int index, RValue* value)
{
    // An index outside 0 to 15 writes to argument 0, unlike the getter, which reports it.
    const int k = index >= 0 && index < 16 ? index : 0;
    if (k >= g_ArgumentCount || Argument == nullptr) {
        ZTError("illegal access of argument, argument is not provided to script");
        return true;
    }
    // The slot may hold a string or another counted value, which has to be released before it is
    // overwritten.
    FREE_RValue(&Argument[k]);
    COPY_RValue(&Argument[k], value);
    return true;
}

namespace {
// One function per argument number, since a table row has room for a plain function pointer only;
// the index parameter is ignored. An argument that was not passed reads as undefined, without the
// error that the indexed form raises.
template <int K> bool GV_ArgumentK(CInstance*, int, RValue* out)
{
    FREE_RValue(out);
    if (g_ArgumentCount > K && Argument != nullptr) COPY_RValue(out, &Argument[K]);
    else SetUndefined(out);
    return true;
}
template <int K> bool SV_ArgumentK(CInstance*, int, RValue* value)
{
    // A write to an argument that was not passed is ignored without an error, because the slot
    // lies outside this call's arguments.
    if (g_ArgumentCount <= K || Argument == nullptr) return true;
    FREE_RValue(&Argument[K]);
    COPY_RValue(&Argument[K], value);
    return true;
}
}  // namespace

bool GV_ArgumentCount(CInstance*, int, RValue* out) { return Real(out, g_ArgumentCount); }

// ---------------------------------------------------------------------------
// Constants

bool GV_DebugMode(CInstance*, int, RValue* out) { return Real(out, g_DebugBuild ? 0 : 1); }

bool GV_PointerInvalid(CInstance*, int, RValue* out)
{
    FREE_RValue(out);
    // All bits set, so it differs from the null pointer, which is a value of its own.
    out->ptr = reinterpret_cast<void*>(intptr_t{-1});
    out->flags = 0;
    out->kind = VALUE_PTR;
    return true;
}

bool GV_PointerNull(CInstance*, int, RValue* out)
{
    FREE_RValue(out);
    out->ptr = nullptr;
    out->flags = 0;
    out->kind = VALUE_PTR;
    return true;
}

// Also serves GV_AudioBusMain as its result when there is no bus.
bool GV_Undefined(CInstance*, int, RValue* out)
{
    FREE_RValue(out);
    SetUndefined(out);
    return true;
}

bool GV_NaN(CInstance*, int, RValue* out)
{
    // Sets the result up as a real number first; the next line then replaces only its bits with
    // those of a quiet NaN.
    Real(out, 0.0);
    out->v64 = 0x7FF8000000000000ull;
    return true;
}

bool GV_Infinity(CInstance*, int, RValue* out) { return Real(out, HUGE_VAL); }

// ---------------------------------------------------------------------------
// Room and game state

bool GV_Room(CInstance*, int, RValue* out) { return Real(out, Current_Room); }
bool SV_Room(CInstance*, int, RValue* value)
{
    // Goes through the room command instead of writing Current_Room, so reading the variable
    // straight afterwards does not have to give the new number.
    Command_GotoRoom(RoundedInt(Number(value)));
    return true;
}
bool GV_RoomFirst(CInstance*, int, RValue* out) { return Real(out, Room_First()); }
bool GV_RoomLast(CInstance*, int, RValue* out) { return Real(out, Room_Last()); }

bool GV_TransitionKind(CInstance*, int, RValue* out) { return Real(out, Transition_Kind); }
bool SV_TransitionKind(CInstance*, int, RValue* value)
{
    Transition_Kind = RoundedInt(Number(value));
    dbg_csol->Output(
        "BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn SV_TransitionKind() .\n");
    Transition_Kind = 0;
    return true;
}
bool GV_TransitionSteps(CInstance*, int, RValue* out) { return Real(out, 0); }
bool SV_TransitionSteps(CInstance*, int, RValue*) { return true; }

bool GV_Score(CInstance*, int, RValue* out) { return Real(out, Score); }
bool SV_Score(CInstance*, int, RValue* value)
{
    Score = RoundedInt(Number(value));
    return true;
}
bool GV_Lives(CInstance*, int, RValue* out) { return Real(out, Lives); }
bool SV_Lives(CInstance*, int, RValue* value)
{
    // Kept to recognise the crossing: 3 to 0 raises the event, 0 to -1 does not, so it fires once
    // until lives are above zero again.
    const int32_t old = Lives;
    Lives = RoundedInt(Number(value));
    // The new number is stored before the event, so handlers read it and may set lives again
    // themselves.
    if (old > 0 && Lives <= 0) Perform_Event_All(EVENT_OTHER, kOtherNoMoreLives);
    return true;
}
bool GV_Health(CInstance*, int, RValue* out) { return Real(out, Health); }
bool SV_Health(CInstance*, int, RValue* value)
{
    const double old = Health;
    // Health keeps its fraction, unlike lives: 0.4 is still above zero and raises nothing.
    Health = Number(value);
    if (old > 0.0 && Health <= 0.0) Perform_Event_All(EVENT_OTHER, kOtherNoMoreHealth);
    return true;
}

// ---------------------------------------------------------------------------
// Game identity and folders

void CreateDirectoryWithTrailingSlash(RValue* value, const char* path)
{
    // Builds only the text; no directory is made, whatever the name says. A null path counts as
    // empty.
    std::string folder = path != nullptr ? path : "";
    // Either kind of slash at the end is accepted and kept, so "saves" becomes "saves/" while
    // "saves/" stays. An empty path becomes "/".
    if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) folder += '/';
    ZTCreateString(value, folder.c_str());
}

bool GV_GameId(CInstance*, int, RValue* out) { return Real(out, Game_Id); }
bool GV_GameDisplayName(CInstance*, int, RValue* out)
{
    // The fallback is for a null name only; an empty name is returned as it is.
    return Text(out, g_pGameDisplayName != nullptr ? g_pGameDisplayName : "Made with Halvane");
}
bool GV_GameProjectName(CInstance*, int, RValue* out) { return Text(out, g_pGameProjectName); }
bool GV_GameSaveId(CInstance*, int, RValue* out)
{
    CreateDirectoryWithTrailingSlash(out, GetSavePrePend());
    return true;
}
bool GV_WorkingDirectory(CInstance*, int, RValue* out)
{
    CreateDirectoryWithTrailingSlash(out, g_pWorkingDirectory);
    return true;
}
bool GV_TempDirectory(CInstance*, int, RValue* out)
{
    // The caller owns this text. It may be freed below because the result string has been built by
    // then.
    char* folder = File_TempDir();
    CreateDirectoryWithTrailingSlash(out, folder);
    ZTFree(folder);
    return true;
}
bool GV_ProgramDirectory(CInstance*, int, RValue* out)
{
    // This too is a text of its own, freed after the result has been made from it.
    char* folder = ExtractFilePath(GetExeName(), true);
    CreateDirectoryWithTrailingSlash(out, folder);
    ZTFree(folder);
    return true;
}

// ---------------------------------------------------------------------------
// Instances of the running room

bool GV_InstanceCount(CInstance*, int, RValue* out)
{
    // -1 tells a missing room from a room without active instances, which reads 0.
    return Real(out, Run_Room != nullptr ? Run_Room->m_Active.m_Count : -1);
}
bool GV_InstanceId(CInstance*, int index, RValue* out)
{
    // Checked first, so the walk below starts only for an index within the list's count.
    if (Run_Room == nullptr || index < 0 || index >= Run_Room->m_Active.m_Count) return Real(out, kNoone);
    const CInstance* instance = Run_Room->m_Active.m_pFirst;
    // The list has no direct access, so each read follows the links from the start. A script that
    // reads all of 100 instances follows 4950 links. The null test guards the walk should the
    // count and the links disagree.
    for (int n = 0; n < index && instance != nullptr; ++n) instance = instance->m_pNext;
    return Real(out, instance != nullptr ? instance->m_ID : kNoone);
}

// ---------------------------------------------------------------------------
// Room properties and colour: without a room getters read -1, setters do nothing

bool GV_RoomWidth(CInstance*, int, RValue* out) { return Real(out, Run_Room != nullptr ? Run_Room->m_width : -1); }
bool SV_RoomWidth(CInstance*, int, RValue* value)
{
    if (Run_Room != nullptr) Run_Room->m_width = RoundedInt(Number(value));
    return true;
}
bool GV_RoomHeight(CInstance*, int, RValue* out) { return Real(out, Run_Room != nullptr ? Run_Room->m_height : -1); }
bool SV_RoomHeight(CInstance*, int, RValue* value)
{
    if (Run_Room != nullptr) Run_Room->m_height = RoundedInt(Number(value));
    return true;
}
bool GV_RoomCaption(CInstance*, int, RValue* out) { return Text(out, Run_Room != nullptr ? Run_Room->m_pCaption : ""); }
bool SV_RoomCaption(CInstance*, int, RValue* value)
{
    // The room owns its caption. A value that is no string leaves it null, which reads back as an
    // empty text.
    if (Run_Room != nullptr) ReplaceCaption(Run_Room->m_pCaption, value);
    return true;
}

// Under the new timing the game timer's rate; otherwise the room's speed,
// which reads -1 and is left alone while no room runs.
bool GV_RoomSpeed(CInstance*, int, RValue* out)
{
    if (g_isVarnel) return Real(out, g_GameTimer.GetFPS());
    return Real(out, Run_Room != nullptr ? Run_Room->m_speed : -1);
}
bool SV_RoomSpeed(CInstance*, int, RValue* value)
{
    const double speed = Number(value);
    // Written as a negated test so that NaN is refused as well; a plain "less than 1" would let it
    // through.
    if (!(std::nearbyint(speed) >= 1.0)) {
        ZTError("Trying to set the room speed to a value <= 0.");
        return true;
    }
    // The game timer is given the speed with its fraction, while a room keeps whole numbers: 59.94
    // is stored there as 59.
    if (g_isVarnel) g_GameTimer.SetFrameRate(speed);
    else if (Run_Room != nullptr) Run_Room->m_speed = RealToInt32(std::trunc(speed));
    return true;
}
bool GV_RoomPersistent(CInstance*, int, RValue* out)
{
    // Three results: 1 and 0 for the flag, -1 without a room.
    return Real(out, Run_Room != nullptr ? (Run_Room->m_Persistent ? 1 : 0) : -1);
}
bool SV_RoomPersistent(CInstance*, int, RValue* value)
{
    if (Run_Room != nullptr) Run_Room->m_Persistent = AboveZero(value);
    return true;
}
bool GV_BackgroundColor(CInstance*, int, RValue* out)
{
    // The colour is converted before the choice, so that the -1 cannot be turned into the colour's
    // own type.
    return Real(out, Run_Room != nullptr ? static_cast<double>(Run_Room->m_colour) : -1.0);
}
bool SV_BackgroundColor(CInstance*, int, RValue* value)
{
    if (Run_Room != nullptr) Run_Room->m_colour = BuiltIn_RoundedColour(Number(value));
    return true;
}
bool GV_BackgroundShowColor(CInstance*, int, RValue* out)
{
    return Real(out, Run_Room != nullptr ? (Run_Room->m_showColour ? 1 : 0) : -1);
}
bool SV_BackgroundShowColor(CInstance*, int, RValue* value)
{
    if (Run_Room != nullptr) Run_Room->m_showColour = AboveZero(value);
    return true;
}

// ---------------------------------------------------------------------------
// Legacy backgrounds and views, by field

namespace {

// Null without a running room, which the field helpers below turn into -1 for a read and nothing
// for a write. Since a bad index falls back to slot 0, writing background 9 changes background 0.
CBackHV* Background(int index) { return Run_Room != nullptr ? &Run_Room->m_Backgrounds[Slot(index)] : nullptr; }
CViewHV* View(int index) { return Run_Room != nullptr ? &Run_Room->m_Views[Slot(index)] : nullptr; }

// Takes the field as a member pointer, so one function reads flags, whole numbers and floats of
// both backgrounds and views. Flags come out as 1 or 0.
template <typename S, typename F> bool GetSlotField(S* slot, F S::*field, RValue* out)
{
    return Real(out, slot != nullptr ? static_cast<double>(slot->*field) : -1.0);
}

// Flags test above 0, ints take the rounded value, floats the value itself.
template <typename S, typename F> void SetSlotField(S* slot, F S::*field, const RValue* value)
{
    if (slot == nullptr) return;
    // The flag test has to come first, because bool also counts as an integral type. In the branch
    // below, -1 would turn a flag on, while here it turns it off.
    if constexpr (std::is_same_v<F, bool>) slot->*field = AboveZero(value);
    else if constexpr (std::is_integral_v<F>) slot->*field = static_cast<F>(RoundedInt(Number(value)));
    else slot->*field = static_cast<F>(Number(value));
}

}  // namespace

// Makes the getter and setter of one field. The first argument becomes part of both function
// names, which the table at the end refers to, so renaming it here means changing the rows as
// well.
#define ZT_BACKGROUND_FIELD(Name, field)                                                                         \
    bool GV_Background##Name(CInstance*, int index, RValue* out) { return GetSlotField(Background(index), &CBackHV::field, out); } \
    bool SV_Background##Name(CInstance*, int index, RValue* value)                                               \
    {                                                                                                            \
        SetSlotField(Background(index), &CBackHV::field, value);                                                 \
        return true;                                                                                             \
    }
// The field types in CBackHV decide how a written value is converted, so changing a type there
// changes what scripts can store.
ZT_BACKGROUND_FIELD(Visible, visible)
ZT_BACKGROUND_FIELD(Foreground, foreground)
ZT_BACKGROUND_FIELD(Index, index)
ZT_BACKGROUND_FIELD(X, x)
ZT_BACKGROUND_FIELD(Y, y)
ZT_BACKGROUND_FIELD(HTiled, tileH)
ZT_BACKGROUND_FIELD(VTiled, tileV)
ZT_BACKGROUND_FIELD(XScale, xscale)
ZT_BACKGROUND_FIELD(YScale, yscale)
ZT_BACKGROUND_FIELD(HSpeed, hspeed)
ZT_BACKGROUND_FIELD(VSpeed, vspeed)
ZT_BACKGROUND_FIELD(Blend, blend)
ZT_BACKGROUND_FIELD(Alpha, alpha)
#undef ZT_BACKGROUND_FIELD

namespace {
// The size of the background asset a slot names; 0 without room or asset.
bool BackgroundSize(int index, RValue* out, bool width)
{
    // Follows the room's slot to the asset it names. The size belongs to the asset and not to the
    // slot, which is why width and height have no setters and do not include the slot's scale.
    const CBackHV* slot = Background(index);
    int w = 0, h = 0;
    // The order matters: the slot is tested before its index is read, and the asset before its
    // size is asked for.
    if (slot == nullptr || !Background_Exists(slot->index) || !Background_GetSize(slot->index, &w, &h))
        return Real(out, 0);
    return Real(out, width ? w : h);
}
}  // namespace

bool GV_BackgroundWidth(CInstance*, int index, RValue* out) { return BackgroundSize(index, out, true); }
bool GV_BackgroundHeight(CInstance*, int index, RValue* out) { return BackgroundSize(index, out, false); }

bool GV_ViewEnable(CInstance*, int, RValue* out)
{
    return Real(out, Run_Room != nullptr ? (Run_Room->m_enableViews ? 1 : 0) : -1);
}
bool SV_ViewEnable(CInstance*, int, RValue* value)
{
    // A switch for the room's views as a whole; each view's own visible flag is left unchanged.
    if (Run_Room != nullptr) Run_Room->m_enableViews = AboveZero(value);
    return true;
}
// Current_View exists without a room too, so the test is what makes it read -1 then.
bool GV_ViewCurrent(CInstance*, int, RValue* out) { return Real(out, Run_Room != nullptr ? Current_View : -1); }

// Fields whose change moves what the views show mark the room's extents out of date.
#define ZT_VIEW_FIELD(Name, field, dirtiesExtents)                                                             \
    bool GV_View##Name(CInstance*, int index, RValue* out) { return GetSlotField(View(index), &CViewHV::field, out); } \
    bool SV_View##Name(CInstance*, int index, RValue* value)                                                   \
    {                                                                                                          \
        SetSlotField(View(index), &CViewHV::field, value);                                                     \
        if (dirtiesExtents) DirtyRoomExtents();                                                                \
        return true;                                                                                           \
    }
// The last column says whether a write marks the extents. This happens after the store, and also
// when the value is unchanged or no room is running. A new field that affects where or how large a
// view is needs true here.
ZT_VIEW_FIELD(Visible, visible, false)
ZT_VIEW_FIELD(Xview, viewX, true)
ZT_VIEW_FIELD(Yview, viewY, true)
ZT_VIEW_FIELD(Wview, viewW, true)
ZT_VIEW_FIELD(Hview, viewH, true)
ZT_VIEW_FIELD(Xport, portX, true)
ZT_VIEW_FIELD(Yport, portY, true)
ZT_VIEW_FIELD(Wport, portW, true)
ZT_VIEW_FIELD(Hport, portH, true)
ZT_VIEW_FIELD(Angle, angle, true)
ZT_VIEW_FIELD(HBorder, borderH, false)
ZT_VIEW_FIELD(VBorder, borderV, false)
ZT_VIEW_FIELD(HSpeed, speedH, false)
ZT_VIEW_FIELD(VSpeed, speedV, false)
ZT_VIEW_FIELD(Object, object, false)
ZT_VIEW_FIELD(SurfaceId, surfaceId, false)
#undef ZT_VIEW_FIELD

// Without a room a view's camera reads 0 and writes are ignored.
bool GV_ViewCamera(CInstance*, int index, RValue* out)
{
    // Written out by hand because the shared getter would return -1 without a room.
    const CViewHV* view = View(index);
    return Real(out, view != nullptr ? view->cameraId : 0);
}
bool SV_ViewCamera(CInstance*, int index, RValue* value)
{
    // The extents are not marked here, as with the view's object and surface.
    SetSlotField(View(index), &CViewHV::cameraId, value);
    return true;
}

// ---------------------------------------------------------------------------
// Mouse and keyboard (device 0)

bool GV_MouseX(CInstance*, int, RValue* out) { return Real(out, GR_Window_Views_Mouse_Get_X(0)); }
bool GV_MouseY(CInstance*, int, RValue* out) { return Real(out, GR_Window_Views_Mouse_Get_Y(0)); }
bool GV_MouseButton(CInstance*, int, RValue* out) { return Real(out, IO_Button_Current_Get(0)); }
bool SV_MouseButton(CInstance*, int, RValue* value)
{
    // Writes the same state that the getter reads, so a script can set a button or clear it with
    // 0.
    IO_Button_Current_Set(RoundedInt(Number(value)), 0);
    return true;
}
bool GV_MouseLastButton(CInstance*, int, RValue* out) { return Real(out, IO_Button_Last_Get(0)); }
bool SV_MouseLastButton(CInstance*, int, RValue* value)
{
    IO_Button_Last_Set(RoundedInt(Number(value)), 0);
    return true;
}
bool GV_KeyboardKey(CInstance*, int, RValue* out) { return Real(out, IO_Key_Current_Get()); }
bool SV_KeyboardKey(CInstance*, int, RValue* value)
{
    IO_Key_Current_Set(RoundedInt(Number(value)));
    return true;
}
bool GV_KeyboardLastKey(CInstance*, int, RValue* out) { return Real(out, IO_Key_Last_Get()); }
bool SV_KeyboardLastKey(CInstance*, int, RValue* value)
{
    IO_Key_Last_Set(RoundedInt(Number(value)));
    return true;
}
bool GV_KeyboardLastChar(CInstance*, int, RValue* out)
{
    // One character takes at most four bytes in UTF-8, so eight leave room for the ending zero.
    char text[8] = {};
    char* cursor = text;
    // Moves the cursor past the bytes it wrote, which is where the ending zero then goes.
    utf8_add_char(&cursor, IO_Char_Last_Get());
    *cursor = '\0';
    return Text(out, text);
}
bool SV_KeyboardLastChar(CInstance*, int, RValue* value)
{
    const char* text = StringOf(value);
    // A number or an empty string leaves the last character alone. The cast keeps bytes above 127
    // from becoming negative.
    if (text != nullptr && text[0] != '\0') IO_Char_Last_Set(static_cast<unsigned char>(text[0]));
    return true;
}
bool GV_KeyboardString(CInstance*, int, RValue* out) { return Text(out, IO_String_Get()); }
bool SV_KeyboardString(CInstance*, int, RValue* value)
{
    const char* text = StringOf(value);
    // Unlike the last character, a value that is no string clears the typed text.
    IO_String_Set(text != nullptr ? text : "");
    return true;
}

// ---------------------------------------------------------------------------
// Cursor and captions

bool GV_CursorSprite(CInstance*, int, RValue* out) { return Real(out, Cursor_Sprite); }
bool SV_CursorSprite(CInstance*, int, RValue* value)
{
    Cursor_Sprite = RoundedInt(Number(value));
    return true;
}
bool GV_ShowScore(CInstance*, int, RValue* out) { return Real(out, Score_ShowCaption); }
bool SV_ShowScore(CInstance*, int, RValue* value)
{
    Score_ShowCaption = AboveZero(value);
    // Records that a script has made a choice, even when the choice was to hide the score. Lives
    // and health have no such mark.
    Score_ShowCaptionSet = true;
    return true;
}
bool GV_ShowLives(CInstance*, int, RValue* out) { return Real(out, Lives_ShowCaption); }
bool SV_ShowLives(CInstance*, int, RValue* value)
{
    Lives_ShowCaption = AboveZero(value);
    return true;
}
bool GV_ShowHealth(CInstance*, int, RValue* out) { return Real(out, Health_ShowCaption); }
bool SV_ShowHealth(CInstance*, int, RValue* value)
{
    Health_ShowCaption = AboveZero(value);
    return true;
}
bool GV_CaptionScore(CInstance*, int, RValue* out) { return Text(out, Score_Caption); }
bool SV_CaptionScore(CInstance*, int, RValue* value)
{
    // A value that is no string removes the caption: after writing the number 5 the variable reads
    // as an empty text. The same holds for the lives and health captions.
    ReplaceCaption(Score_Caption, value);
    return true;
}
bool GV_CaptionLives(CInstance*, int, RValue* out) { return Text(out, Lives_Caption); }
bool SV_CaptionLives(CInstance*, int, RValue* value)
{
    ReplaceCaption(Lives_Caption, value);
    return true;
}
bool GV_CaptionHealth(CInstance*, int, RValue* out) { return Text(out, Health_Caption); }
bool SV_CaptionHealth(CInstance*, int, RValue* value)
{
    ReplaceCaption(Health_Caption, value);
    return true;
}

// ---------------------------------------------------------------------------
// Speed and clock

bool GV_Fps(CInstance*, int, RValue* out) { return Real(out, Fps); }
bool GV_FpsReal(CInstance*, int, RValue* out) { return Real(out, g_curRoomFPS); }
// The division is done in whole numbers before the conversion, so the rest is dropped: 1999 reads
// as 1.
bool GV_CurrentTime(CInstance*, int, RValue* out) { return Real(out, static_cast<double>(Timing_Time() / 1000)); }

// Every read takes the time anew. A script that reads the hour and then the minute can get them
// from either side of a change, such as 10 from 10:59 and 0 from 11:00.
#define ZT_CLOCK_FIELD(Name, expression)                       \
    bool GV_Current##Name(CInstance*, int, RValue* out)        \
    {                                                          \
        const tm now = CurrentTimeToTM();                      \
        return Real(out, expression);                          \
    }
// The C library counts years from 1900 and months from 0, so 124 and 0 read as 2024 and 1. The
// weekday stays as it is, with 0 for Sunday.
ZT_CLOCK_FIELD(Year, now.tm_year + 1900)
ZT_CLOCK_FIELD(Month, now.tm_mon + 1)
ZT_CLOCK_FIELD(Day, now.tm_mday)
ZT_CLOCK_FIELD(Weekday, now.tm_wday)
ZT_CLOCK_FIELD(Hour, now.tm_hour)
ZT_CLOCK_FIELD(Minute, now.tm_min)
ZT_CLOCK_FIELD(Second, now.tm_sec)
#undef ZT_CLOCK_FIELD

// ---------------------------------------------------------------------------
// Current event, errors, surfaces, fonts and audio

bool GV_EventType(CInstance*, int, RValue* out) { return Real(out, Current_Event_Type); }
bool GV_EventNumber(CInstance*, int, RValue* out) { return Real(out, Current_Event_Number); }
bool GV_EventObject(CInstance*, int, RValue* out) { return Real(out, Current_Object); }
bool GV_EventAction(CInstance*, int, RValue* out) { return Real(out, Current_Action_Index); }

bool GV_ErrorOccurred(CInstance*, int, RValue* out) { return Real(out, Display_Error_Occurred); }
// Unlike the other flags, 0.5 counts as set.
bool SV_ErrorOccurred(CInstance*, int, RValue* value)
{
    // Compared without rounding, since rounding would take 0.5 to 0. NaN reads as not set.
    Display_Error_Occurred = Number(value) >= 0.5;
    return true;
}
bool GV_ErrorLast(CInstance*, int, RValue* out)
{
    // Without a message the variable is an empty string and not undefined.
    return Text(out, Display_Error_Message != nullptr ? Display_Error_Message->get() : "");
}
bool SV_ErrorLast(CInstance*, int, RValue* value)
{
    // Stays null for a value that is no string, so writing a number clears the message.
    RefString* taken = nullptr;
    if ((value->kind & MASK_KIND_RVALUE) == VALUE_STRING) taken = RefString::assign(value->pRefString);
    // The old text is let go only after the new one is taken, so writing the message back to
    // itself does not lose it in between.
    RefString::remove(Display_Error_Message);
    Display_Error_Message = taken;
    return true;
}

bool GV_ApplicationSurface(CInstance*, int, RValue* out) { return Real(out, g_ApplicationSurface); }

bool GV_FontTexturePageSize(CInstance*, int, RValue* out)
{
    FREE_RValue(out);
    // Given as a 64-bit whole number, unlike the other sizes here, which are reals. Widening
    // through the signed type keeps a negative value negative.
    out->v64 = static_cast<uint64_t>(static_cast<int64_t>(g_nFontTextureSize));
    out->flags = 0;
    out->kind = VALUE_INT64;
    return true;
}
bool SV_FontTexturePageSize(CInstance*, int, RValue* value)
{
    g_nFontTextureSize = ZTGetInt32(value, 0);
    return true;
}

bool GV_AudioBusMain(CInstance*, int, RValue* out)
{
    // Tested before the mixer is touched. After the error the result is left as it was.
    if (!g_AudioEffectsFeatureEnabled) {
        ZTError("Audio effects are disabled\n");
        return true;
    }
    // No mixer and no main bus are treated alike: the variable reads as undefined, without an
    // error.
    AudioBus* bus = g_pAudioMixer != nullptr ? g_pAudioMixer->GetMainBus() : nullptr;
    if (bus == nullptr) return GV_Undefined(nullptr, 0, out);
    FREE_RValue(out);
    // Stores the pointer to the mixer's own bus, so changes a script makes through it reach that
    // bus and not a copy.
    out->pObj = bus;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
    return true;
}

// ---------------------------------------------------------------------------
// Registration

namespace {
// Each row gives the script name, the getter and the setter, with null where a variable has no
// setter. The two spellings of colour share their functions and so the same state. Array variables
// such as view_xview use the index passed to the function; the others ignore it.
const SBuiltInVariableRow kGlobalVariables[] = {
    {"argument_relative", GV_ArgumentRelative, nullptr},
    {"argument", GV_Argument, SV_Argument},
    {"argument0", GV_ArgumentK<0>, SV_ArgumentK<0>},
    {"argument1", GV_ArgumentK<1>, SV_ArgumentK<1>},
    {"argument2", GV_ArgumentK<2>, SV_ArgumentK<2>},
    {"argument3", GV_ArgumentK<3>, SV_ArgumentK<3>},
    {"argument4", GV_ArgumentK<4>, SV_ArgumentK<4>},
    {"argument5", GV_ArgumentK<5>, SV_ArgumentK<5>},
    {"argument6", GV_ArgumentK<6>, SV_ArgumentK<6>},
    {"argument7", GV_ArgumentK<7>, SV_ArgumentK<7>},
    {"argument8", GV_ArgumentK<8>, SV_ArgumentK<8>},
    {"argument9", GV_ArgumentK<9>, SV_ArgumentK<9>},
    {"argument10", GV_ArgumentK<10>, SV_ArgumentK<10>},
    {"argument11", GV_ArgumentK<11>, SV_ArgumentK<11>},
    {"argument12", GV_ArgumentK<12>, SV_ArgumentK<12>},
    {"argument13", GV_ArgumentK<13>, SV_ArgumentK<13>},
    {"argument14", GV_ArgumentK<14>, SV_ArgumentK<14>},
    {"argument15", GV_ArgumentK<15>, SV_ArgumentK<15>},
    {"argument_count", GV_ArgumentCount, nullptr},
    {"debug_mode", GV_DebugMode, nullptr},
    {"pointer_invalid", GV_PointerInvalid, nullptr},
    {"pointer_null", GV_PointerNull, nullptr},
    {"undefined", GV_Undefined, nullptr},
    {"NaN", GV_NaN, nullptr},
    {"infinity", GV_Infinity, nullptr},
    {"room", GV_Room, SV_Room},
    {"room_first", GV_RoomFirst, nullptr},
    {"room_last", GV_RoomLast, nullptr},
    {"transition_kind", GV_TransitionKind, SV_TransitionKind},
    {"transition_steps", GV_TransitionSteps, SV_TransitionSteps},
    {"score", GV_Score, SV_Score},
    {"lives", GV_Lives, SV_Lives},
    {"health", GV_Health, SV_Health},
    {"game_id", GV_GameId, nullptr},
    {"game_display_name", GV_GameDisplayName, nullptr},
    {"game_project_name", GV_GameProjectName, nullptr},
    {"game_save_id", GV_GameSaveId, nullptr},
    {"working_directory", GV_WorkingDirectory, nullptr},
    {"temp_directory", GV_TempDirectory, nullptr},
    {"program_directory", GV_ProgramDirectory, nullptr},
    {"instance_count", GV_InstanceCount, nullptr},
    {"instance_id", GV_InstanceId, nullptr},
    {"room_width", GV_RoomWidth, SV_RoomWidth},
    {"room_height", GV_RoomHeight, SV_RoomHeight},
    {"room_caption", GV_RoomCaption, SV_RoomCaption},
    {"room_speed", GV_RoomSpeed, SV_RoomSpeed},
    {"room_persistent", GV_RoomPersistent, SV_RoomPersistent},
    {"background_color", GV_BackgroundColor, SV_BackgroundColor},
    {"background_showcolor", GV_BackgroundShowColor, SV_BackgroundShowColor},
    {"background_colour", GV_BackgroundColor, SV_BackgroundColor},
    {"background_showcolour", GV_BackgroundShowColor, SV_BackgroundShowColor},
    {"background_visible", GV_BackgroundVisible, SV_BackgroundVisible},
    {"background_foreground", GV_BackgroundForeground, SV_BackgroundForeground},
    {"background_index", GV_BackgroundIndex, SV_BackgroundIndex},
    {"background_x", GV_BackgroundX, SV_BackgroundX},
    {"background_y", GV_BackgroundY, SV_BackgroundY},
    {"background_width", GV_BackgroundWidth, nullptr},
    {"background_height", GV_BackgroundHeight, nullptr},
    {"background_htiled", GV_BackgroundHTiled, SV_BackgroundHTiled},
    {"background_vtiled", GV_BackgroundVTiled, SV_BackgroundVTiled},
    {"background_xscale", GV_BackgroundXScale, SV_BackgroundXScale},
    {"background_yscale", GV_BackgroundYScale, SV_BackgroundYScale},
    {"background_hspeed", GV_BackgroundHSpeed, SV_BackgroundHSpeed},
    {"background_vspeed", GV_BackgroundVSpeed, SV_BackgroundVSpeed},
    {"background_blend", GV_BackgroundBlend, SV_BackgroundBlend},
    {"background_alpha", GV_BackgroundAlpha, SV_BackgroundAlpha},
    {"view_enabled", GV_ViewEnable, SV_ViewEnable},
    {"view_current", GV_ViewCurrent, nullptr},
    {"view_visible", GV_ViewVisible, SV_ViewVisible},
    {"view_xview", GV_ViewXview, SV_ViewXview},
    {"view_yview", GV_ViewYview, SV_ViewYview},
    {"view_wview", GV_ViewWview, SV_ViewWview},
    {"view_hview", GV_ViewHview, SV_ViewHview},
    {"view_xport", GV_ViewXport, SV_ViewXport},
    {"view_yport", GV_ViewYport, SV_ViewYport},
    {"view_wport", GV_ViewWport, SV_ViewWport},
    {"view_hport", GV_ViewHport, SV_ViewHport},
    {"view_angle", GV_ViewAngle, SV_ViewAngle},
    {"view_hborder", GV_ViewHBorder, SV_ViewHBorder},
    {"view_vborder", GV_ViewVBorder, SV_ViewVBorder},
    {"view_hspeed", GV_ViewHSpeed, SV_ViewHSpeed},
    {"view_vspeed", GV_ViewVSpeed, SV_ViewVSpeed},
    {"view_object", GV_ViewObject, SV_ViewObject},
    {"view_surface_id", GV_ViewSurfaceId, SV_ViewSurfaceId},
    {"view_camera", GV_ViewCamera, SV_ViewCamera},
    {"mouse_x", GV_MouseX, nullptr},
    {"mouse_y", GV_MouseY, nullptr},
    {"mouse_button", GV_MouseButton, SV_MouseButton},
    {"mouse_lastbutton", GV_MouseLastButton, SV_MouseLastButton},
    {"keyboard_key", GV_KeyboardKey, SV_KeyboardKey},
    {"keyboard_lastkey", GV_KeyboardLastKey, SV_KeyboardLastKey},
    {"keyboard_lastchar", GV_KeyboardLastChar, SV_KeyboardLastChar},
    {"keyboard_string", GV_KeyboardString, SV_KeyboardString},
    {"cursor_sprite", GV_CursorSprite, SV_CursorSprite},
    {"show_score", GV_ShowScore, SV_ShowScore},
    {"show_lives", GV_ShowLives, SV_ShowLives},
    {"show_health", GV_ShowHealth, SV_ShowHealth},
    {"caption_score", GV_CaptionScore, SV_CaptionScore},
    {"caption_lives", GV_CaptionLives, SV_CaptionLives},
    {"caption_health", GV_CaptionHealth, SV_CaptionHealth},
    {"fps", GV_Fps, nullptr},
    {"fps_real", GV_FpsReal, nullptr},
    {"current_time", GV_CurrentTime, nullptr},
    {"current_year", GV_CurrentYear, nullptr},
    {"current_month", GV_CurrentMonth, nullptr},
    {"current_day", GV_CurrentDay, nullptr},
    {"current_weekday", GV_CurrentWeekday, nullptr},
    {"current_hour", GV_CurrentHour, nullptr},
    {"current_minute", GV_CurrentMinute, nullptr},
    {"current_second", GV_CurrentSecond, nullptr},
    {"event_type", GV_EventType, nullptr},
    {"event_number", GV_EventNumber, nullptr},
    {"event_object", GV_EventObject, nullptr},
    {"event_action", GV_EventAction, nullptr},
    {"error_occurred", GV_ErrorOccurred, SV_ErrorOccurred},
    {"error_last", GV_ErrorLast, SV_ErrorLast},
    {"application_surface", GV_ApplicationSurface, nullptr},
    {"font_texture_page_size", GV_FontTexturePageSize, SV_FontTexturePageSize},
    {"audio_bus_main", GV_AudioBusMain, nullptr},
};
// Stops the build when a row is added or lost by accident; a deliberate change has to update the
// number too.
static_assert(sizeof(kGlobalVariables) / sizeof(kGlobalVariables[0]) == 119);
}  // namespace

void InitGlobalVariables()
{
    // Taken before the rows are added, so it is the number of the first global variable; those
    // registered earlier lie below it. Moving this line down would count globals among the others.
    g_nStartGlobalVariables = builtin_numb;
    Variable_BuiltIn_AddRows(kGlobalVariables, sizeof(kGlobalVariables) / sizeof(kGlobalVariables[0]));
    // These two run after the table has been added, so the numbers of its rows do not depend on
    // them.
    InitZantorBuiltInVariables();
    Rollback::InitMultiplayerVariables();
}
