// The per-frame input packet of a rollback game: which local sources make it
// up, how they are sampled into bits, each player's packets of the current
// and previous frame, and the script view of one player's input.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class CInstance;
class ZTObjectBase;

namespace Rollback {

// An owned, zeroed byte block; bit b lives in byte b / 8 at position b % 8.
class InputBuffer {
public:
    InputBuffer() = default;
    ~InputBuffer() { delete[] m_bytes; }
    InputBuffer(const InputBuffer&) = delete;
    InputBuffer& operator=(const InputBuffer&) = delete;
    InputBuffer(InputBuffer&& other) noexcept : m_bytes(other.m_bytes), m_size(other.m_size)
    {
        other.m_bytes = nullptr;
        other.m_size = 0;
    }

    // Keeps the block when the size stays; a new block is zeroed.
    void SetSize(int n);
    unsigned char* GetBuffer() const { return m_bytes; }
    int GetSize() const { return m_size; }
    void Clear();
    void SetBit(int bit, bool value);
    bool GetBit(int bit) const;

private:
    unsigned char* m_bytes = nullptr;
    int32_t m_size = 0;
};

using InputEntry = std::pair<std::string, int>;

extern std::vector<InputEntry> definition;
extern std::map<int, std::vector<InputEntry>> input_mocks;
extern int32_t input_size;
extern int32_t num_players;
extern InputBuffer local_input;
extern std::vector<InputBuffer> player_input;
extern std::vector<InputBuffer> player_input_last;
extern InputBuffer combined_input;
extern InputBuffer combined_scratch_buffer;

// Packet values of a pad's axis (-1 to 1 as 0 to 500) and trigger (0 to 1 as 0 to 250).
int EncodeAxis(float value);
int EncodeTrigger(float value);
// Bits a source of that code occupies in the packet.
int GetInputBits(int code);
int BitsNeeded(unsigned n);

void SetInputDefinition(ZTObjectBase* def);
void SetMockInputDefinition(int playerId, ZTObjectBase* def);
// Orders entries by key code.
bool compareInput(const InputEntry& a, const InputEntry& b);
void SortInputDefinitions();
void MakeDefaultInputDefinition();
void InitInputBuffers(int numPlayers);
void ResetInputBuffers();
int GetInputSize();
InputBuffer& GetInputBuffer();
InputBuffer& GetInputState();
InputBuffer& PollInput();
void CommitInputBuffer();
void WriteLocalBits(int value, int n, int pos);
unsigned ReadBits(InputBuffer& buf, int code, int& pos);
void SetIfZeroOrUnset(ZTObjectBase* s, std::map<std::string, float>& seen, const std::string& label, float value);
ZTObjectBase* CreateInputStruct(int playerId, bool useMocks);

}  // namespace Rollback
