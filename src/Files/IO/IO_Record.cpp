/*
 * Captures the state of mouse and keyboard step by step and later writes it back over the same
 * input globals, by two independent routes. The sink route packs typed words into a memory buffer:
 * StartRecording writes a header, RecordFrame appends one frame, and SaveRecording completes the
 * header and stores the compressed result. LoadPlaybackBuffer reverses that and restores the
 * random generator, after which StartPlayback and PlaybackFrame feed the frames back. The raw
 * route copies the globals at fixed offsets into records of one size, which go straight to and
 * from an open file. Neither format tags its fields, so each writer and its reader must keep the
 * same order and sizes.
 */
#include "Files/IO/IO_Record.h"

#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/RefString.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/LoadSave.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Run/Run_Async.h"
#include "Files/Run/Run_Main.h"

namespace {

cInputSink s_inputSink;

// Asynchronous system event of the input units.
constexpr int kSystemEvent = 75;
// The read stops this many bytes short of the end of a recording.
constexpr int kPlaybackTail = 16;

// Every number travels as a double, which holds any 32-bit integer exactly, so a U32 word such as
// 4294967295 reaches the buffer without rounding.
void WriteWord(IBuffer* buffer, eBuffer_Type type, double value)
{
    RValue v;
    v.val = value;
    v.flags = 0;
    v.kind = VALUE_REAL;
    buffer->Write(type, &v);
}

// Reads one word; false when the buffer ends first.
bool ReadWord(IBuffer* buffer, eBuffer_Type type, int64_t& out)
{
    RValue v;
    SetUndefined(&v);
    if (buffer->Read(type, &v) != 0) return false;
    // The result is 64 bits wide so that U32 words above 2147483647 keep their value; callers
    // narrow it themselves.
    out = INT64_RValue(&v);
    FREE_RValue(&v);
    return true;
}

// On failure out keeps its former value, so a recording that ends early leaves the remaining input
// globals as they were.
bool ReadS32(IBuffer* buffer, int32_t& out)
{
    int64_t word = 0;
    if (!ReadWord(buffer, eBuffer_S32, word)) return false;
    out = static_cast<int32_t>(word);
    return true;
}

// A flag takes a full S32 word in the buffer but a single byte in memory. Testing for nonzero
// instead of casting matters: a word of 256 gives 1, where a cast to uint8_t would give 0.
bool ReadFlag(IBuffer* buffer, uint8_t& out)
{
    int32_t word = 0;
    if (!ReadS32(buffer, word)) return false;
    out = word != 0 ? 1 : 0;
    return true;
}

// --- one frame record: per mouse device, then the keyboard

void WriteMouse(IBuffer* buffer, int device)
{
    // ReadMouse consumes these words in exactly this order. A field added, dropped or moved here
    // needs the same change there and a new INPUT_RECORDING_VERSION, or older files would be read
    // out of step.
    WriteWord(buffer, eBuffer_S32, g_MousePosX[device]);
    WriteWord(buffer, eBuffer_S32, g_MousePosY[device]);
    WriteWord(buffer, eBuffer_S32, _IO_LastButton[device]);
    WriteWord(buffer, eBuffer_S32, _IO_CurrentButton[device]);
    for (int button = 0; button < IO_MOUSE_BUTTONS; ++button) {
        // The button arrays are flat, one run of IO_MOUSE_BUTTONS per device, so button 1 of
        // device 2 sits at 2 * IO_MOUSE_BUTTONS + 1.
        const int slot = device * IO_MOUSE_BUTTONS + button;
        WriteWord(buffer, eBuffer_S32, _IO_ButtonDown[slot]);
        WriteWord(buffer, eBuffer_S32, _IO_ButtonReleased[slot]);
        WriteWord(buffer, eBuffer_S32, _IO_ButtonPressed[slot]);
    }
    WriteWord(buffer, eBuffer_S32, _IO_WheelUp[device]);
    WriteWord(buffer, eBuffer_S32, _IO_WheelDown[device]);
}

// Reads straight into the live globals. The && chains stop at the first missing word, so on false
// the fields before it already hold the new frame and those after it still hold the old one.
bool ReadMouse(IBuffer* buffer, int device)
{
    bool ok = ReadS32(buffer, g_MousePosX[device]) && ReadS32(buffer, g_MousePosY[device]) &&
              ReadS32(buffer, _IO_LastButton[device]) && ReadS32(buffer, _IO_CurrentButton[device]);
    for (int button = 0; ok && button < IO_MOUSE_BUTTONS; ++button) {
        const int slot = device * IO_MOUSE_BUTTONS + button;
        ok = ReadFlag(buffer, _IO_ButtonDown[slot]) && ReadFlag(buffer, _IO_ButtonReleased[slot]) &&
             ReadFlag(buffer, _IO_ButtonPressed[slot]);
    }
    return ok && ReadFlag(buffer, _IO_WheelUp[device]) && ReadFlag(buffer, _IO_WheelDown[device]);
}

void WriteKeyboard(IBuffer* buffer)
{
    WriteWord(buffer, eBuffer_S32, _IO_LastKey);
    WriteWord(buffer, eBuffer_S32, _IO_CurrentKey);
    // The three states of one key are stored side by side, not as three whole arrays, and
    // ReadKeyboard walks them the same way.
    for (int key = 0; key < IO_KEY_COUNT; ++key) {
        WriteWord(buffer, eBuffer_S32, _IO_KeyDown[key]);
        WriteWord(buffer, eBuffer_S32, _IO_KeyReleased[key]);
        WriteWord(buffer, eBuffer_S32, _IO_KeyPressed[key]);
    }
    WriteWord(buffer, eBuffer_S32, _IO_AnySpecialKeysPressed);
    WriteWord(buffer, eBuffer_S32, _IO_AnySpecialKeysReleased);
    WriteWord(buffer, eBuffer_S32, _IO_AnySpecialKeysDown);
}

bool ReadKeyboard(IBuffer* buffer)
{
    bool ok = ReadS32(buffer, _IO_LastKey) && ReadS32(buffer, _IO_CurrentKey);
    for (int key = 0; ok && key < IO_KEY_COUNT; ++key)
        ok = ReadFlag(buffer, _IO_KeyDown[key]) && ReadFlag(buffer, _IO_KeyReleased[key]) &&
             ReadFlag(buffer, _IO_KeyPressed[key]);
    return ok && ReadFlag(buffer, _IO_AnySpecialKeysPressed) && ReadFlag(buffer, _IO_AnySpecialKeysReleased) &&
           ReadFlag(buffer, _IO_AnySpecialKeysDown);
}

// --- raw step record: native memory images at fixed offsets

template <typename T> void Put(uint8_t* record, int offset, const T& value)
{
    // memcpy is used because offsets such as 5138 are not multiples of four, so storing through a
    // cast pointer would be misaligned. For an array argument T is the array type itself, so
    // sizeof(T) copies all its elements.
    std::memcpy(record + offset, &value, sizeof(T));
}
template <typename T> void Take(const uint8_t* record, int offset, T& value)
{
    std::memcpy(&value, record + offset, sizeof(T));
}

void BuildRawRecord(uint8_t* record)
{
    // Each offset must leave room for the whole field before it: _IO_KeyDown has the 256 bytes
    // from 4112 up to 4368. An array that grew past its room would be partly overwritten by the
    // next Put. Values are stored in native byte order, so a file suits only builds with the same
    // layout.
    Put(record, 0, _IO_LastChar);
    Put(record, 4, _IO_InputString);
    Put(record, 4104, _IO_LastKey);
    Put(record, 4108, _IO_CurrentKey);
    Put(record, 4112, _IO_KeyDown);
    Put(record, 4368, _IO_KeyReleased);
    Put(record, 4624, _IO_KeyPressed);
    Put(record, 4880, _IO_LastButton);
    Put(record, 4920, _IO_CurrentButton);
    Put(record, 4960, _IO_ButtonDown);
    Put(record, 5010, _IO_ButtonReleased);
    Put(record, 5060, _IO_ButtonPressed);
    Put(record, 5110, _IO_WheelUp);
    Put(record, 5120, _IO_WheelDown);
    Put(record, 5130, g_IO_MousePos);
    Put(record, 5138, g_MouseX);
    Put(record, 5142, g_MouseY);
}

void ApplyRawRecord(const uint8_t* record)
{
    Take(record, 0, _IO_LastChar);
    Take(record, 4, _IO_InputString);
    // The bytes come from a file and need not contain a terminator, so one is forced into the last
    // place.
    _IO_InputString[IO_STRING_MAX] = 0;
    Take(record, 4104, _IO_LastKey);
    Take(record, 4108, _IO_CurrentKey);
    Take(record, 4112, _IO_KeyDown);
    Take(record, 4368, _IO_KeyReleased);
    Take(record, 4624, _IO_KeyPressed);
    Take(record, 4880, _IO_LastButton);
    Take(record, 4920, _IO_CurrentButton);
    Take(record, 4960, _IO_ButtonDown);
    Take(record, 5010, _IO_ButtonReleased);
    Take(record, 5060, _IO_ButtonPressed);
    Take(record, 5110, _IO_WheelUp);
    Take(record, 5120, _IO_WheelDown);
    Take(record, 5130, g_IO_MousePos);
    Take(record, 5138, g_MouseX);
    Take(record, 5142, g_MouseY);
    // The record carries the view's pointer only; the latched pointer follows
    // it so that a replayed run points where the recorded one did.
    g_MousePosX[0] = g_MouseX;
    g_MousePosY[0] = g_MouseY;
}

// 5142 + 4 gives 5146. Only the end of the last field is checked here; overlaps between earlier
// fields would go unnoticed.
static_assert(5142 + sizeof(int32_t) == IO_RAW_RECORD_SIZE, "the raw record ends with the view's pointer y");

}  // namespace

cInputSink* g_pInputSink = &s_inputSink;

// IO_OpenRawRecording sets at most one of these two flags, and leaves one set only when the file
// was opened.
bool g_IO_Record = false;
bool g_IO_Playback = false;
// Owned copy of the mapped path. It outlives the closing of the file and is released at the next
// IO_OpenRawRecording.
char* g_pIO_RecordFileName = nullptr;
FILE* g_hIOFile = nullptr;

// ---------------------------------------------------------------------------
// The input sink

cInputSink::~cInputSink() { Reset(); }

void cInputSink::Reset()
{
    // Pointers are cleared after their blocks are released, so a second Reset, or the destructor
    // after a Reset, does not release them twice.
    delete m_pRecordBuffer;
    delete m_pPlaybackBuffer;
    m_pRecordBuffer = nullptr;
    m_pPlaybackBuffer = nullptr;
    ZTFree(m_pName);
    m_pName = nullptr;
    m_frameCount = m_frameCountPos = m_playbackLength = m_flags = m_currentFrame = 0;
    m_playing = m_recording = false;
}

int cInputSink::MouseDevices(int flags)
{
    // The all-mice flag wins over the single-mouse flag: flags 3 give IO_MOUSE_DEVICES, 5 gives 1
    // and 4 gives 0.
    if ((flags & INPUT_RECORD_ALL_MICE) != 0) return IO_MOUSE_DEVICES;
    return (flags & INPUT_RECORD_MOUSE0) != 0 ? 1 : 0;
}

void cInputSink::StartRecording(int flags)
{
    if (m_playing) {
        dbg_csol->Output("Input already playing back, can't record\n");
        return;
    }
    if (m_recording) {
        dbg_csol->Output("Input already recording, can't record\n");
        return;
    }
    // A stopped recording that has not been saved still holds its buffer, so it blocks a new one
    // until SaveRecording succeeds or Reset discards it.
    if (m_pRecordBuffer != nullptr) {
        dbg_csol->Output("Record buffer already set, can't record\n");
        return;
    }
    m_pRecordBuffer = new IBuffer(1024, eBuffer_Format_Grow, 1);
    m_recording = true;
    m_flags = flags;

    // The generator's state is taken at the start so that LoadPlaybackBuffer can put it back
    // before the first frame is replayed.
    RndState random;
    GetRndState(random);
    IBuffer* buffer = m_pRecordBuffer;
    WriteWord(buffer, eBuffer_S32, INPUT_RECORDING_VERSION);
    WriteWord(buffer, eBuffer_U32, random.seed);
    WriteWord(buffer, eBuffer_U32, static_cast<uint32_t>(random.index));
    for (uint32_t word : random.state) WriteWord(buffer, eBuffer_U32, word);
    WriteWord(buffer, eBuffer_S32, m_reserved);
    // The number of frames is not known yet, so the position is kept and a zero holds the place
    // until SaveRecording fills it in.
    m_frameCountPos = buffer->Tell();
    m_frameCount = 0;
    WriteWord(buffer, eBuffer_S32, 0);
    WriteWord(buffer, eBuffer_S32, m_flags);
    buffer->Write(m_pName != nullptr ? m_pName : "");
    m_currentFrame = 0;
}

void cInputSink::RecordFrame()
{
    if (!m_recording) {
        dbg_csol->Output("Not recording, can't record frame\n");
        return;
    }
    if (m_pRecordBuffer == nullptr) {
        dbg_csol->Output("Unable to find RecordBuffer, can't record frame\n");
        return;
    }
    ++m_frameCount;
    ++m_currentFrame;
    const int devices = MouseDevices(m_flags);
    for (int device = 0; device < devices; ++device) WriteMouse(m_pRecordBuffer, device);
    if ((m_flags & INPUT_RECORD_KEYBOARD) != 0) WriteKeyboard(m_pRecordBuffer);
}

void cInputSink::SaveRecording(const char* name)
{
    // Recording ends here even if a later step fails; the buffer then stays, and the save can be
    // tried again.
    m_recording = false;
    if (m_pRecordBuffer == nullptr) {
        dbg_csol->Output("Unable to find RecordBuffer, can't save recording\n");
        return;
    }
    IBuffer* buffer = m_pRecordBuffer;
    // The end is measured before seeking back, because writing the frame count moves the cursor
    // into the header. The second seek returns it to the end of the data.
    const int end = buffer->GetUsedSize();
    buffer->Seek(eBuffer_Start, m_frameCountPos);
    WriteWord(buffer, eBuffer_S32, m_frameCount);
    buffer->Seek(eBuffer_Start, end);

    int length = 0;
    uint8_t* compressed = buffer->Compress(0, end, length);
    if (compressed == nullptr || length <= 0) {
        ZTFree(compressed);
        dbg_csol->Output("Unable to Compress buffer\n");
        return;
    }
    // A name that resolves outside the save area is refused; the recording is
    // kept so that it can be saved under another name.
    const bool written = name != nullptr && LoadSave::WriteFile(name, compressed, length, nullptr);
    ZTFree(compressed);
    if (!written) {
        dbg_csol->Output("Unable to save input recording %s\n", name != nullptr ? name : "");
        return;
    }
    delete m_pRecordBuffer;
    m_pRecordBuffer = nullptr;
}

// The buffer is kept, so SaveRecording can still follow.
void cInputSink::StopRecording() { m_recording = false; }

void cInputSink::ClearPlayback()
{
    delete m_pPlaybackBuffer;
    m_pPlaybackBuffer = nullptr;
    m_playbackLength = 0;
    m_playing = false;
    // While a recording holds its buffer the counts are the recording's.
    if (m_pRecordBuffer != nullptr) return;
    m_frameCount = 0;
    m_currentFrame = 0;
}

void cInputSink::LoadPlaybackBuffer(const char* name)
{
    int length = 0;
    char* file = name != nullptr ? LoadSave::ReadBundleFile(name, &length) : nullptr;
    if (file == nullptr && name != nullptr) file = LoadSave::ReadSaveFile(name, &length);
    // A file that cannot be found returns before ClearPlayback, so a recording loaded earlier
    // stays playable; a damaged file does not leave it so.
    if (file == nullptr) {
        dbg_csol->Output("Unable to load file unable to playback input %s\n", name != nullptr ? name : "");
        return;
    }
    IBuffer compressed(length, eBuffer_Format_Grow, 1);
    compressed.Write(file, 1, length);
    ZTFree(file);
    int inflatedLength = 0;
    uint8_t* inflated = compressed.Decompress(inflatedLength);

    // Whatever was loaded before is gone: a failed load leaves nothing to play.
    ClearPlayback();
    if (inflated == nullptr || inflatedLength <= 0) {
        ZTFree(inflated);
        dbg_csol->Output("Input playback %s is damaged and cannot be played\n", name);
        return;
    }
    m_pPlaybackBuffer = new IBuffer(inflated, inflatedLength, eBuffer_Format_Fixed, 1, true);
    IBuffer* buffer = m_pPlaybackBuffer;

    int32_t version = 0;
    if (!ReadS32(buffer, version) || version != INPUT_RECORDING_VERSION) {
        dbg_csol->Output("Version mismatch in input playback %d to %d \n", version, INPUT_RECORDING_VERSION);
        ClearPlayback();
        return;
    }
    int64_t seed = 0, index = 0, word = 0;
    RndState random;
    bool ok = ReadWord(buffer, eBuffer_U32, seed) && ReadWord(buffer, eBuffer_U32, index);
    for (uint32_t& state : random.state) {
        // Once a read has failed, the remaining turns read nothing. The leftover values do no
        // harm, since the generator is set only after the whole header has been read.
        ok = ok && ReadWord(buffer, eBuffer_U32, word);
        state = static_cast<uint32_t>(word);
    }
    int32_t reserved = 0, frames = 0, flags = 0;
    ok = ok && ReadS32(buffer, reserved) && ReadS32(buffer, frames) && ReadS32(buffer, flags);
    char* recordedName = ok ? buffer->ReadString() : nullptr;
    if (!ok || recordedName == nullptr) {
        ZTFree(recordedName);
        dbg_csol->Output("Input playback %s is damaged and cannot be played\n", name);
        ClearPlayback();
        return;
    }
    // The replay draws the same random numbers as the recorded run.
    random.seed = static_cast<uint32_t>(seed);
    // The mask keeps the index between 0 and 15 whatever the file holds: a stored 18 becomes 2,
    // and 4294967295 becomes 15.
    random.index = static_cast<int32_t>(static_cast<uint32_t>(index) & 15u);
    SetRndState(random);
    // This count is only kept and reported; PlaybackFrame decides by byte position when the
    // recording ends.
    m_frameCount = frames;
    m_flags = flags;
    ZTFree(m_pName);
    // The sink takes over the string, and the next StartRecording writes it into its own header.
    m_pName = recordedName;
    m_playbackLength = inflatedLength;
    m_currentFrame = 0;
    dbg_csol->Output("Found input playback of %d frames \n", m_frameCount);
}

void cInputSink::StartPlayback()
{
    if (m_playing) {
        dbg_csol->Output("Input already playing back\n");
        return;
    }
    if (m_recording) {
        dbg_csol->Output("Input already recording, can't playback\n");
        return;
    }
    if (m_pPlaybackBuffer == nullptr) {
        dbg_csol->Output("No input playback loaded, can't playback\n");
        return;
    }
    // The cursor is not rewound. Right after a load it stands just past the header, and after
    // StopPlayback it stands behind the frames already played.
    m_playing = true;
}

void cInputSink::EndPlayback()
{
    // The playback buffer stays loaded. The event tells scripts that the replay stopped, whether
    // it was stopped by a call, ran out or proved damaged.
    m_playing = false;
    const int map = CreateDsMap(1, "type", 0.0, "ReplayPlaybackStopped");
    CreateAsynEventWithDSMap(map, kSystemEvent);
}

void cInputSink::StopPlayback() { EndPlayback(); }

void cInputSink::PlaybackFrame()
{
    if (m_recording) {
        dbg_csol->Output("Recording, can't playback frame\n");
        return;
    }
    if (m_pPlaybackBuffer == nullptr) {
        dbg_csol->Output("Unable to find PlayBuffer, can't playback frame\n");
        return;
    }
    IBuffer* buffer = m_pPlaybackBuffer;
    // With a length of 1000 the replay ends once the cursor reaches 984. The test comes before any
    // read, so the input globals keep the last complete frame.
    if (buffer->Tell() >= m_playbackLength - kPlaybackTail) {
        dbg_csol->Output("Ending playback as we have reached the end of the buffer %d\n", m_playbackLength);
        EndPlayback();
        return;
    }
    ++m_currentFrame;
    bool ok = true;
    // The flags came from the recording's header and fix the size of each frame; reading with
    // other flags would shift every later word.
    const int devices = MouseDevices(m_flags);
    for (int device = 0; ok && device < devices; ++device) ok = ReadMouse(buffer, device);
    if (ok && (m_flags & INPUT_RECORD_KEYBOARD) != 0) ok = ReadKeyboard(buffer);
    if (!ok) {
        dbg_csol->Output("Input playback is damaged at frame %d, ending playback\n", m_currentFrame);
        // The part of the frame read before the failure stays in the input globals.
        EndPlayback();
    }
}

// ---------------------------------------------------------------------------
// Raw step recording

void IO_OpenRawRecording()
{
    // Closing first lets this be called again without leaking the earlier handle.
    IO_CloseRawRecording();
    g_IO_Playback = g_fPlaybackInput;
    // Playback takes precedence when both options are given, so the file to be replayed is not
    // opened for writing.
    g_IO_Record = g_fRecordInput && !g_IO_Playback;
    const char* name = g_IO_Playback ? g_pPlaybackFileName : (g_IO_Record ? g_pRecordFileName : nullptr);
    ZTFree(g_pIO_RecordFileName);
    g_pIO_RecordFileName = nullptr;
    if (name == nullptr) {
        g_IO_Record = g_IO_Playback = false;
        return;
    }
    // The file lives in the save area like every file the runner writes.
    char path[LOADSAVE_PATH_CAPACITY];
    path[0] = '\0';
    LoadSave::_GetSaveFileName(path, sizeof path, name);
    // A refused name leaves the path empty and the handle null, which ends in the same branch as a
    // failed open. Recording truncates an existing file.
    if (path[0] != '\0') g_hIOFile = std::fopen(path, g_IO_Playback ? "rb" : "w+b");
    if (g_hIOFile == nullptr) {
        g_IO_Record = g_IO_Playback = false;
        return;
    }
    // The C library requires setvbuf to come before any other operation on the stream.
    std::setvbuf(g_hIOFile, nullptr, _IONBF, 0);
    g_pIO_RecordFileName = ZTStrDup(path);
}

void IO_CloseRawRecording()
{
    // The mode flags are left alone; IO_Record and IO_Playback_Update also test the handle, so
    // both do nothing after this.
    if (g_hIOFile != nullptr) std::fclose(g_hIOFile);
    g_hIOFile = nullptr;
}

void IO_Record()
{
    if (!g_IO_Record || g_hIOFile == nullptr) return;
    uint8_t record[IO_RAW_RECORD_SIZE];
    BuildRawRecord(record);
    // Records follow each other without a file header, so the third one starts at byte 2 * 5146 =
    // 10292.
    std::fwrite(record, 1, sizeof record, g_hIOFile);
    std::fflush(g_hIOFile);
}

bool IO_Playback_Update()
{
    if (!g_IO_Playback || g_hIOFile == nullptr) return false;
    uint8_t record[IO_RAW_RECORD_SIZE];
    // Only a complete record is applied. At the end of the file, or on a cut-off last record, the
    // input globals keep their values, and the true result still tells the caller that playback is
    // in charge.
    if (std::fread(record, 1, sizeof record, g_hIOFile) == sizeof record) ApplyRawRecord(record);
    return true;
}
